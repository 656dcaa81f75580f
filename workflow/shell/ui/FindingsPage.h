#pragma once

#include "workflow/shell/FindingsPageItems.h"

#include <QVector>
#include <QWidget>

#include <memory>

class AskUser;
class OfficeReadWorker;
class QueueCellStock;
class QComboBox;
class QLineEdit;
class QTableWidget;
class WorkflowService;

// The cross-case findings queue of the office shell: how far each exam's findings have come.
// Reads through the service, writes nothing; its signals ask for the incident's tabs.
class FindingsPage : public QWidget
{
    Q_OBJECT
public:
    // `ask` answers the page's boxes; MessageBoxAskUser when null.
    explicit FindingsPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~FindingsPage() override;

    // Reads the work items again on the page's worker and returns at once; the rows shown stay
    // until its answer, and on a failure after it.
    void refresh();
    // True from a refresh() until its answer is shown (or dropped for a newer one).
    bool isReading() const;

signals:
    // The answer of the newest refresh is on the page.
    void refreshed();
    void openIncidentRequested(int incidentId);
    void openFindingsRequested(int incidentId, int examId);
    void openReportRequested(int incidentId, int examId);

private slots:
    void onSearchTextChanged(const QString &text);
    void onFiltersChanged();
    void onOpenIncident();
    void onOpenFindings();
    void onOpenReport();

private:
    void applyFilters(const QString &searchText, QueueCellStock *cells = nullptr);
    int selectedIncidentId() const;
    int selectedExamId() const;
    void askForSelection();

    WorkflowService *m_service;
    AskUser *m_ask;
    QLineEdit *m_search = nullptr;
    QComboBox *m_stateFilter = nullptr;
    QComboBox *m_governanceFilter = nullptr;
    QComboBox *m_legalFilter = nullptr;
    QTableWidget *m_table = nullptr;
    QVector<FindingsWorkItem> m_items;
    // Made at the first refresh; a page gone waits for a running read's end, without its answer.
    std::unique_ptr<OfficeReadWorker> m_worker;
};
