#pragma once

#include "workflow/shell/IncidentsPageItems.h"

#include <QHash>
#include <QString>
#include <QVector>
#include <QWidget>

#include <memory>

class AskUser;
class OfficeReadWorker;
class QueueCellStock;
class QLabel;
class QLineEdit;
class QTableWidget;
class WorkflowService;

// The office's list of all incidents with their issue and question readiness and a free-text
// search. Reads through the service, writes nothing; the shell opens what its signals ask for.
class IncidentsPage : public QWidget
{
    Q_OBJECT
public:
    // `ask` answers the page's boxes; MessageBoxAskUser when null. Reads nothing until the first
    // refresh(): the shell refreshes a page when it shows it.
    explicit IncidentsPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~IncidentsPage() override;

    // Reads the list again for the search field's text on the page's worker and returns at once;
    // the rows shown stay until its answer, and on a failure after it.
    void refresh();
    // Searches every incident of the office for the text on the calling thread and fills the
    // table with the newest matches; a list cut short says so. On a failure the table is emptied.
    void applyFilter(const QString &text);
    // True while a refresh or a search typed into the field runs on the page's worker; its answer
    // is shown when it comes unless a newer one was asked for first.
    bool isSearching() const;
    // Ends a search in flight without its answer (the office is signing out).
    void stopReading();

signals:
    // The table shows the matches of `text` (as typed).
    void searchShown(const QString &text);
    void newIncidentRequested();
    void openIncidentRequested(int incidentId);

private slots:
    void onSearchTextChanged(const QString &text);
    void onOpenClicked();

private:
    bool search(const QString &text);
    void submitSearch(const QString &text, bool keepRowsOnFailure);
    bool showFound(const WorkflowResult &found, QVector<IncidentListItem> &items, int total);
    void fillTable(QueueCellStock *cells = nullptr);

    WorkflowService *m_service;
    AskUser *m_ask;
    QLineEdit *m_search = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_cutNotice = nullptr;
    QVector<IncidentListItem> m_items;
    // "category\ncode" -> shown label of the incident type and case status codes.
    QHash<QString, QString> m_codeLabels;
    // Refreshes and typed searches run here, made at the first; a page gone waits for a running
    // one's end.
    std::unique_ptr<OfficeReadWorker> m_worker;
};
