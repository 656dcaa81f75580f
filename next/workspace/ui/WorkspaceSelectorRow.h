#pragma once

#include <QList>
#include <QWidget>

class QHBoxLayout;

namespace KestrilonNext {

// The workspace's selector row in two groups, the selection (examinee, case, examination) and
// the attribution with the actions. It stays one line while both groups fit at their minimum
// widths and puts the second group on a line of its own when they do not, so that a narrow
// window squeezes no control below its minimum and lays none over another.
class WorkspaceSelectorRow : public QWidget
{
public:
    explicit WorkspaceSelectorRow(QWidget *parent = nullptr);

    void addSelection(QWidget *widget);
    void addTrailing(QWidget *widget);
    bool isWrapped() const { return m_wrapped; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int spacing() const;
    int minimumWidthOf(const QList<QWidget *> &group) const;
    void place(bool wrapped);

    QHBoxLayout *m_firstLine;
    QHBoxLayout *m_secondLine;
    QList<QWidget *> m_selection;
    QList<QWidget *> m_trailing;
    bool m_wrapped = false;
};

}
