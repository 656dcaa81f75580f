#pragma once

#include <QWidget>

#include <array>
#include <memory>

class AskUser;
class OfficeReadWorker;
class QueueCellStock;
struct DashboardTally;
struct WorkflowResult;
class QLabel;
class QPushButton;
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

    // Reads the whole dashboard again on the page's worker and returns at once; what is shown
    // stays until its answer, and on a failure after it.
    void refresh();
    // True from a refresh() until its answer is shown (or dropped for a newer one).
    bool isReading() const;
    // True from a click on Continue Draft Case until its draft is found (or not).
    bool isFindingDraft() const;

signals:
    // The answer of the newest refresh is on the page.
    void refreshed();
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
    // Cells made ahead on the worker for each table's new rows.
    using TableCells = std::array<std::unique_ptr<QueueCellStock>, kTableCount>;

    void showTally(const WorkflowResult &built, const DashboardTally &tally, TableCells *cells = nullptr);

    static constexpr int kCounterCount = 10;

    WorkflowService *m_service;
    AskUser *m_ask;
    QLabel *m_counterLabels[kCounterCount] = {};
    QTableWidget *m_tables[kTableCount] = {};
    // Made at the first refresh; a page gone waits for a running read's end, without its answer.
    std::unique_ptr<OfficeReadWorker> m_worker;
    // Made at the first Continue Draft Case.
    std::unique_ptr<OfficeReadWorker> m_draftWorker;
    QPushButton *m_continueDraft = nullptr;
};
