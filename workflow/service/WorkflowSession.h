#pragma once

#include <QString>
#include <QStringList>

// The one signed-in session of a workflow service; inactive by default.
struct WorkflowSession
{
    bool active = false;
    // The setup session offered while no credentialed user exists.
    bool developerBypass = false;
    int workflowUserId = 0;
    QString displayName;
    QString loginName;
    // Active role codes, in role-code order.
    QStringList roleCodes;
    // Local time of sign-in, "yyyy-MM-dd HH:mm:ss".
    QString startedAt;
};
