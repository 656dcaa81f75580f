#pragma once

#include "workflow/shell/ReportsPageItems.h"

#include <QVector>
#include <QWidget>

#include <memory>

class AskUser;
class OfficeReadWorker;
class QueueCellStock;
class QComboBox;
class QLineEdit;
class QTableWidget;
class QTextBrowser;
class QTimer;
class WorkflowService;

// The cross-case report output queue: saved report snapshots of every incident, a preview of the
// selected one, its PDF export and its print preview. Pinned report evidence is role-gated: the
// page works only while the signed-in user holds that access, checks it before every action and
// once a second, and empties and disables itself as soon as the access is gone.
class ReportsPage : public QWidget
{
    Q_OBJECT
public:
    // `ask` answers the page's boxes, its save chooser and print preview; MessageBoxAskUser when
    // null. Starts the access timer; loads no data.
    explicit ReportsPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~ReportsPage() override;

    // Checks the access, then reads the queue again on the page's worker and returns at once; the
    // rows shown stay until its answer, which is shown only while the access still holds.
    void refresh();
    // True from a refresh() until its answer is shown (or dropped for a newer one or an emptied
    // page).
    bool isReading() const;
    // Ends a read in flight without its answer (the office is signing out).
    void stopReading();

signals:
    // The answer of the newest refresh is on the page (or was refused for want of access).
    void refreshed();
    void openIncidentRequested(int incidentId);
    void openReportRequested(int incidentId, int examId);

private slots:
    void onSearchTextChanged(const QString &text);
    void onFiltersChanged();
    void onOpenIncident();
    void onOpenReport();
    void onSnapshotSelectionChanged();
    void onExportPdf();
    void onPrintPreview();

private:
    bool checkAccess();
    void onAccessTick();
    void showQueue(const WorkflowResult &built, QVector<ReportQueueItem> &items, QueueCellStock *cells);
    void applyFilters(const QString &searchText, QueueCellStock *cells = nullptr);
    void clearReportQueue();
    const ReportQueueItem *selectedReportItem() const;
    void showSnapshotPreview(const ReportQueueItem *item);
    bool loadSelectedPinnedSnapshot(ReportSnapshotRecord &record);

    WorkflowService *m_service;
    AskUser *m_ask;
    QLineEdit *m_search = nullptr;
    QComboBox *m_statusFilter = nullptr;
    QComboBox *m_governanceFilter = nullptr;
    QComboBox *m_finalizationFilter = nullptr;
    QTableWidget *m_table = nullptr;
    QTextBrowser *m_preview = nullptr;
    QTimer *m_accessTimer = nullptr;
    QVector<ReportQueueItem> m_items;
    // Made at the first refresh; a page gone does not wait for a running read, whose answer is
    // dropped.
    std::unique_ptr<OfficeReadWorker> m_worker;
};
