#pragma once

#include "workflow/shell/ReportsPageItems.h"

#include <QVector>
#include <QWidget>

class AskUser;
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

    void refresh();

signals:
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
    void applyFilters(const QString &searchText);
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
};
