// A notice laid over one edge of a chart, where it covers chart lines only: its coming, growing
// and going move nothing the examiner may click while a session records.
#pragma once

#include <QColor>
#include <QFrame>
#include <QList>

class QLabel;
class QPushButton;
class QScrollArea;

class ChartNotice : public QFrame {
public:
    enum class Edge { Top, Bottom };

    // A child of the chart's parent, hidden until it has something to say; `textName` names its
    // text.
    ChartNotice(QWidget* chart, Edge edge, const QString& textName, const QColor& background,
                const QColor& foreground);

    // A button after the text; the notice keeps room for it.
    void addButton(QPushButton* button);
    // While the chart is hidden the notice lies over `room` instead: a hidden widget of the
    // chart's layout that the notice shows, as high as itself, while it has something to say.
    void setRoomWhileHidden(QWidget* room);
    QString text() const;
    // Shows `text` over the chart, the newest lines in sight.
    void showText(const QString& text);
    // Empties the notice and hides it.
    void clear();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Across the chart's edge, as high as its texts up to a few lines and never beyond the chart.
    void place();

    QWidget* m_chart;
    QWidget* m_room = nullptr;
    Edge m_edge;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_text = nullptr;
    QList<QPushButton*> m_buttons;
};
