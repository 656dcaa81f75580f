#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QTreeWidget;

namespace KestrilonNext {

class Store;

// The "Workflow" page: the saved workflow steps of one exam with their guidance. Opening a step
// is only a request to the workspace (openStep); the page saves, approves and starts nothing.
// The Store is borrowed and must outlive the page.
class ExamWorkflowWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ExamWorkflowWidget(Store *store, QWidget *parent = nullptr);

    void setExam(const QString &examId);
    void refresh();
    // The workspace refused the last request.
    void showDestinationLocked();

signals:
    void openStep(int tabIndex);

private:
    void showCurrentGuidance();
    void openSelected();
    void openNext();

    Store *m_store;
    QString m_examId;
    int m_nextTab = -1;
    QTreeWidget *m_steps;
    QLabel *m_guidance;
    QLabel *m_status;
};

}
