#pragma once

#include "workflow/service/IncidentWorkspaceSnapshot.h"

#include <QWidget>

class QHBoxLayout;

// Ten coloured chips from intake to report and the next action; rebuilt on every update.
class WorkflowProgressBanner : public QWidget
{
    Q_OBJECT
public:
    explicit WorkflowProgressBanner(QWidget *parent = nullptr);
    ~WorkflowProgressBanner() override;

    void setWorkspace(const IncidentWorkspaceSnapshot &snapshot);

private:
    QHBoxLayout *m_layout;
};
