#pragma once

#include "workflow/shell/ExamsPageItems.h"

#include <QVector>
#include <QWidget>

#include <memory>

class AskUser;
class MainWindow;
class OfficeReadWorker;
class QueueCellStock;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class WorkflowService;

// The cross-case exam queue of the office shell. It reads through the service, writes nothing
// and only asks, through its signals, for places of the incident workspace to be opened. The
// classic window is carried for the shell and never called.
class ExamsPage : public QWidget
{
    Q_OBJECT
public:
    // `ask` answers the page's boxes; MessageBoxAskUser when null.
    ExamsPage(WorkflowService *service, MainWindow *classicWindow, QWidget *parent = nullptr,
              AskUser *ask = nullptr);
    ~ExamsPage() override;

    // Reads the queue again for the search text and filters shown, over every exam of the office,
    // on the page's worker and returns at once; the rows shown stay until its answer, and on a
    // failure after it.
    void refresh();
    // True while a refresh, a filter or a search typed into the field runs on the page's worker;
    // its answer is shown when it comes unless a newer one was asked for first.
    bool isSearching() const;
    // Ends a search in flight without its answer (the office is signing out).
    void stopReading();

signals:
    // The table shows the queue for `text` (as typed) and the filters then set.
    void searchShown(const QString &text);
    void openIncidentRequested(int incidentId);
    void openExamPreparationRequested(int incidentId, int examId);
    void openExamsRequested(int incidentId, int examId);
    void openLiveExamRequested(int incidentId, int examId);
    void openLegacyReviewRequested(int incidentId, int examId);

private slots:
    void onSearchTextChanged(const QString &text);
    void onFiltersChanged();
    void onOpenIncident();
    void onOpenPreparation();
    void onOpenExamsTab();
    void onOpenLiveExam();
    void onOpenLegacyReview();

private:
    // Searches every exam of the office for the text and the filters on the worker and refills the
    // table with the answer. On a failure no work item remains; the table keeps its rows with
    // `keepOnFailure`, else empties.
    void applyFilters(const QString &searchText, bool keepOnFailure = false);
    ExamQueueFilter currentFilter() const;
    void showFound(const WorkflowResult &built, QVector<ExamWorkItem> &items, const QString &notice,
                   bool keepOnFailure, QueueCellStock *cells = nullptr);
    void fillTable(QueueCellStock *cells = nullptr);
    int selectedIncidentId() const;
    int selectedExamId() const;
    bool selectedExam(int &incidentId, int &examId);
    void askForSelection();

    WorkflowService *m_service;
    MainWindow *m_classicWindow;
    AskUser *m_ask;
    QLineEdit *m_search = nullptr;
    QComboBox *m_statusFilter = nullptr;
    QComboBox *m_governanceFilter = nullptr;
    QComboBox *m_legalFilter = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_cutNotice = nullptr;
    QVector<ExamWorkItem> m_items;
    // Every read of the queue runs here, made at the first; a page gone waits for a running one's
    // end.
    std::unique_ptr<OfficeReadWorker> m_worker;
};
