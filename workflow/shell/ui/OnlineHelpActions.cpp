/*
 * The two shorter calls both end in the three-argument overload, which adds the shared message-box
 * AskUser and passes everything on to the four-argument one that does the work.
 */
#include "workflow/shell/ui/OnlineHelpActions.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "workflow/shell/OnlineHelp.h"

bool openOnlineHelp(WorkflowService *service, QWidget *parent, const QString &target)
{
    return openOnlineHelpTarget(service, parent, target);
}

bool openOnlineHelpHome(WorkflowService *service, QWidget *parent)
{
    return openOnlineHelpTarget(service, parent, QStringLiteral("index.html"));
}

bool openOnlineHelpTarget(WorkflowService *service, QWidget *parent, const QString &target)
{
    return openOnlineHelpTarget(service, parent, target, MessageBoxAskUser::instance());
}
