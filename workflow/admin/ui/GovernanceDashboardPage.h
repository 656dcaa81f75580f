#pragma once

#include "workflow/admin/ReviewQueue.h"

#include <QVector>
#include <QWidget>

#include <memory>

class AskUser;
class OfficeReadWorker;
class OfficeReadSource;
class QueueCellStock;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class WorkflowService;

// The supervisors' review queue: one row per examination of every incident, three filters and a
// search over the rows of the last refresh, drill-down into the incident workspace, supervisor
// acknowledgements and rework requests recorded as workflow overrides, and a CSV export of every
// row; the exams of incidents older than those the office lists are counted, with the way to
// find them. Loads nothing until refresh(). The service checks the supervisor role on every action;
// the buttons only show the state of the last refresh.
class GovernanceDashboardPage : public QWidget
{
    Q_OBJECT
public:
    // `ask` answers the page's boxes, its reason input and its save chooser; the program's boxes
    // when null.
    explicit GovernanceDashboardPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~GovernanceDashboardPage() override;

    // Reads the queue again on the page's worker and returns at once; the rows shown stay until
    // its answer, and on a failure after it.
    void refresh();
    // The same at once from a source the caller shares with other sections.
    void refresh(OfficeReadSource &source);
    // True from a refresh() until its answer is shown (or dropped for a newer one).
    bool isReading() const;

    // For tests: the rows of the last refresh, in derivation order.
    const QVector<ReviewQueueRow> &rows() const { return m_rows; }

signals:
    // The answer of the newest refresh() is on the page.
    void refreshed();
    void openIncidentRequested(int incidentId);
    void openAnalyticsRequested(int incidentId, int examId);
    void openFindingsRequested(int incidentId, int examId);
    void openReportRequested(int incidentId, int examId);

private slots:
    void onOpenIncident();
    void onOpenAnalytics();
    void onOpenFindings();
    void onOpenReport();
    void onFilterChanged();
    void onAcknowledgeWarning();
    void onRequestRework();
    void onExportCsv();

private:
    struct QueueRead;
    static void readQueue(OfficeReadSource &source, QueueRead &read);
    void showQueue(QueueRead &read, QueueCellStock *cells = nullptr);
    void populateTable(QueueCellStock *stock = nullptr);
    void updateSupervisorActions();
    int selectedIncidentId() const;
    int selectedExamId() const;
    void recordSupervisorAction(const char *title, const char *label, const char *overrideType, const char *notes);

    WorkflowService *m_service;
    AskUser *m_ask;
    QLineEdit *m_search = nullptr;
    QComboBox *m_queueFilter = nullptr;
    QComboBox *m_severityFilter = nullptr;
    QComboBox *m_drillFilter = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_cutNotice = nullptr;
    QPushButton *m_acknowledge = nullptr;
    QPushButton *m_rework = nullptr;
    QVector<ReviewQueueRow> m_rows;
    // Made at the first refresh(); a page gone waits for a running read's end, without its answer.
    std::unique_ptr<OfficeReadWorker> m_worker;
};
