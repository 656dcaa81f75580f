#pragma once

#include "workflow/service/IncidentWorkspaceSnapshot.h"

#include <QWidget>

class QLabel;

// The overall Ready / Warning / Blocked badge with governance counts, the next action and one
// state word per work area.
class WorkspaceReadinessBanner : public QWidget
{
    Q_OBJECT
public:
    explicit WorkspaceReadinessBanner(QWidget *parent = nullptr);
    ~WorkspaceReadinessBanner() override;

    void setWorkspace(const IncidentWorkspaceSnapshot &snapshot);

private:
    QLabel *m_badge;
    QLabel *m_detail;
};
