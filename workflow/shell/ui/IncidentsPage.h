#pragma once

#include "workflow/shell/IncidentsPageItems.h"

#include <QHash>
#include <QString>
#include <QVector>
#include <QWidget>

class AskUser;
class QLineEdit;
class QTableWidget;
class WorkflowService;

// The office's list of all incidents with their issue and question readiness and a free-text
// search. Reads through the service, writes nothing; the shell opens what its signals ask for.
class IncidentsPage : public QWidget
{
    Q_OBJECT
public:
    // `ask` answers the page's boxes; MessageBoxAskUser when null. Ends with one refresh().
    explicit IncidentsPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~IncidentsPage() override;

    void refresh();
    // Refills the table from the items of the last refresh; never reads the database.
    void applyFilter(const QString &text);

signals:
    void newIncidentRequested();
    void openIncidentRequested(int incidentId);

private slots:
    void onSearchTextChanged(const QString &text);
    void onOpenClicked();

private:
    WorkflowService *m_service;
    AskUser *m_ask;
    QLineEdit *m_search = nullptr;
    QTableWidget *m_table = nullptr;
    QVector<IncidentListItem> m_items;
    // "category\ncode" -> shown label of the incident type and case status codes.
    QHash<QString, QString> m_codeLabels;
};
