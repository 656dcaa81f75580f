#pragma once

#include <QString>
#include <QStringList>

// The shell's sections, its management routes and its header text, kept apart from the widgets
// so that the choices can be checked without a window.
namespace WorkflowShellNavigation {

// The rail row, the page stack index and the section number are the same number.
enum Section {
    Dashboard = 0,
    Incidents = 1,
    Exams = 2,
    Findings = 3,
    Reports = 4,
    ReviewQueue = 5,
    Admin = 6,
    ManagementCenter = 7,
    // Stack index of the incident workspace; it has no rail row.
    IncidentWorkspace = 8
};

constexpr int railSectionCount = 8;

// The untranslated English title of a section (rail item and page title), the incident
// workspace's included; empty for any other number.
const char *sectionTitle(int section);

// The English title whose help page the shell opens for a section: the rail sections 1 to 6 by
// their titles, everything else as "Dashboard".
QString sectionHelpTitle(int section);

// What a management route leads to.
struct RouteTarget
{
    enum Kind {
        Ignored,         // not one of the ten route codes
        PersonDirectory, // the people directory; the section stays
        AdminRoute,      // the Admin section with the route handed to its page
        Section          // the section, refreshed even when it is already current
    };
    Kind kind = Ignored;
    int section = -1;
};
RouteTarget routeTarget(const QString &route);

// Where the shell starts, from the company setup read under the administrator gate: Admin when
// it was read and no revision exists yet, Management center when a revision exists, Dashboard
// when it could not be read (not an administrator, or a failed read).
int startSection(bool companySetupRead, bool companySetupEmpty);

// "Signed in: <name> | <roles joined with ', '>" in the interface language, or
// "No active session" when there is none.
QString signedInText(bool sessionActive, const QString &displayName, const QStringList &roleCodes);

}
