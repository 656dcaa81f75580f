#pragma once

#include <QWidget>

class QListWidget;

// The shell's list of its eight sections. It reports only changes of row, so choosing the row
// that is already current reports nothing.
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

private slots:
    void onCurrentRowChanged(int row);

private:
    QListWidget *m_list;
};
