#pragma once

#include <QWidget>

class AskUser;
class QLabel;
class QTableWidget;
class WorkflowService;

// The office-wide overview: start buttons, ten oversight counters and six work tables, rebuilt
// from every incident's workspace by refresh(). Writes nothing; the shell turns its signals into
// navigation.
class DashboardPage : public QWidget
{
    Q_OBJECT
public:
    // `ask` answers the page's boxes; MessageBoxAskUser when null. Reads nothing until the first
    // refresh(): the shell refreshes a page when it shows it.
    explicit DashboardPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~DashboardPage() override;

    void refresh();

signals:
    void newCaseRequested();
    void openExistingRequested();
    void continueDraftRequested(int incidentId);
    void openIncidentRequested(int incidentId);
    void examsRequested();
    void findingsRequested();
    void reviewQueueRequested();
    void reportsRequested();

private slots:
    void onContinueDraftClicked();
    void onOpenSelectedIncident();

private:
    static constexpr int kTableCount = 6;
    static constexpr int kCounterCount = 10;

    WorkflowService *m_service;
    AskUser *m_ask;
    QLabel *m_counterLabels[kCounterCount] = {};
    QTableWidget *m_tables[kTableCount] = {};
};
