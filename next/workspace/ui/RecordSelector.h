#pragma once

#include <QComboBox>

namespace KestrilonNext {

// A record selector whose closed box keeps the short id whole and shortens the name instead:
// a long name must not push the id out of sight, nor the id the name.
class RecordSelector : public QComboBox
{
    Q_OBJECT

public:
    explicit RecordSelector(QWidget *parent = nullptr);

    // What the closed box shows for the current entry at its present width.
    QString shownText() const;

    // `entry` as "<label>  [<id>]"; the label is elided to `width` pixels, the id never is. Each
    // part keeps its own direction inside a right-to-left window.
    static QString fittedText(const QString &entry, const QFontMetrics &metrics, int width);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int labelWidth() const;
};

}
