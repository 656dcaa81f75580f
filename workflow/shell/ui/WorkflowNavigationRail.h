#pragma once

#include <QWidget>

class QListWidget;

// The shell's list of its eight sections. It reports every change of row, and a click on the row
// that is already current too: that section may not be the page on screen (an incident opened
// from it is), and choosing it must show it.
class WorkflowNavigationRail : public QWidget
{
    Q_OBJECT
public:
    explicit WorkflowNavigationRail(QWidget *parent = nullptr);

    void setCurrentSection(int row);
    int currentSection() const;
    QListWidget *list() const { return m_list; }

signals:
    void sectionSelected(int section);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onCurrentRowChanged(int row);

private:
    QListWidget *m_list;
    // The current row when the mouse went down: a click that did not change it reports here.
    int m_rowAtPress = -1;
};
