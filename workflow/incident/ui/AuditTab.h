#pragma once

#include "workflow/service/IncidentWorkspaceSnapshot.h"

#include <QWidget>

class QComboBox;
class QTableWidget;

// "Audit": the change history of the shown incident and, on request, its governance records,
// read from the snapshot only. The tab writes nothing.
class AuditTab : public QWidget
{
    Q_OBJECT

public:
    explicit AuditTab(QWidget *parent = nullptr);
    ~AuditTab() override;

    // Keeps a copy and refills the table under the current filter. The columns are fitted to
    // their contents when control returns to the event loop.
    void setWorkspace(const IncidentWorkspaceSnapshot &snapshot);

private slots:
    void onFilterChanged();

private:
    void scheduleColumnResize();

    IncidentWorkspaceSnapshot workspace;
    QComboBox *filter;
    QTableWidget *table;
    bool resizePending = false;
};
