/*
 * Decides where the shell goes and what it shows there: section titles, help titles, targets of
 * management routes, the section after sign-in and the signed-in line. The functions keep no
 * state; callers pass in what they know and act on the result.
 */
#include "workflow/shell/WorkflowShellNavigation.h"

#include "evidence/InterfaceText.h"
#include "workflow/shell/OfficeGuide.h"
#include "workflow/service/WorkflowRoleLabels.h"

namespace WorkflowShellNavigation {

// The titles stay untranslated because sectionHelpTitle passes them on as keys for the help
// tables.
const char *sectionTitle(int section)
{
    switch (section) {
    case Dashboard: return "Dashboard";
    case Incidents: return "Incidents";
    case Exams: return "Exams";
    case Findings: return "Findings";
    case Reports: return "Reports";
    case ReviewQueue: return "Review Queue";
    case Admin: return "Admin";
    case ManagementCenter: return "Management center";
    case IncidentWorkspace: return "Incident Workspace";
    default: return "";
    }
}

// Relies on the section values from Incidents to Admin being contiguous; sections outside that
// range use the dashboard's help.
QString sectionHelpTitle(int section)
{
    if (section >= Incidents && section <= Admin)
        return QString::fromLatin1(sectionTitle(section));
    return QStringLiteral("Dashboard");
}

RouteTarget routeTarget(const QString &route)
{
    RouteTarget target;
    // An unknown route returns the target with its default values, so callers can tell it from a
    // real one.
    if (!isKnownManagementRoute(route))
        return target;
    if (route == QLatin1String("people")) {
        target.kind = RouteTarget::PersonDirectory;
        return target;
    }
    if (route == QLatin1String("company") || route == QLatin1String("users") || route == QLatin1String("settings")
        || route == QLatin1String("backup")) {
        target.kind = RouteTarget::AdminRoute;
        target.section = Admin;
        return target;
    }
    // A known route not named below opens the management center.
    target.kind = RouteTarget::Section;
    if (route == QLatin1String("cases"))
        target.section = Incidents;
    else if (route == QLatin1String("exams"))
        target.section = Exams;
    else if (route == QLatin1String("review"))
        target.section = ReviewQueue;
    else if (route == QLatin1String("reports"))
        target.section = Reports;
    else
        target.section = ManagementCenter;
    return target;
}

int startSection(bool companySetupRead, bool companySetupEmpty)
{
    // Unread setup data says nothing about being empty, so it must be tested first.
    if (!companySetupRead)
        return Dashboard;
    return companySetupEmpty ? Admin : ManagementCenter;
}

QString signedInText(bool sessionActive, const QString &displayName, const QStringList &roleCodes)
{
    if (!sessionActive)
        return trInterface("No active session");
    return fillPlaceholders(trInterface("Signed in: %1 | %2"), {displayName, workflowRoleLabels(roleCodes)});
}

}
