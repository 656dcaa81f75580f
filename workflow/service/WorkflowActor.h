#pragma once

#include <QString>
#include <QStringList>

// Who is acting, as the last revalidation of the session found it.
struct WorkflowActor
{
    int workflowUserId = 0;
    QString displayName;
    QString loginName;
    QStringList roleCodes;
    bool authenticated = false;
    bool developerBypass = false;
};
