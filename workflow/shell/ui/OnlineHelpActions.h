#pragma once

#include <QString>

class QWidget;
class WorkflowService;

// The help buttons' entry points, with the program's own message boxes. An empty target means
// the manual's start page; true when a URL was handed to the system browser.
bool openOnlineHelp(WorkflowService *service, QWidget *parent, const QString &target);
bool openOnlineHelpHome(WorkflowService *service, QWidget *parent);
bool openOnlineHelpTarget(WorkflowService *service, QWidget *parent, const QString &target);
