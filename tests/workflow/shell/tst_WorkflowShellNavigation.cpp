/*
 * Checks the rules by which the workflow shell finds its way: which target a route name leads to,
 * which section opens first, and what the signed-in line, section titles and help titles say. The
 * first four tests pair a _data() table with a slot that feeds one row to the function under test.
 * The last one loops over the sections instead and ties the section help titles to the manual
 * pages. No window is needed, as the functions take and return plain values.
 */
#include "workflow/shell/OnlineHelp.h"
#include "workflow/shell/WorkflowShellNavigation.h"

#include <QtTest>

using namespace WorkflowShellNavigation;
using Kind = RouteTarget::Kind;
// addColumn<Kind> and QFETCH look the type up as a Qt metatype, so the declaration stands at
// global scope ahead of the class that uses it.
Q_DECLARE_METATYPE(RouteTarget::Kind)

class tst_WorkflowShellNavigation : public QObject
{
    Q_OBJECT

private slots:
    // Section -1 goes with the kinds that name no section, PersonDirectory and Ignored. The four
    // AdminRoute names share section 6, so the section alone does not tell them apart.
    void routes_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("section");
        QTest::newRow("people") << "people" << Kind::PersonDirectory << -1;
        QTest::newRow("company") << "company" << Kind::AdminRoute << 6;
        QTest::newRow("users") << "users" << Kind::AdminRoute << 6;
        QTest::newRow("settings") << "settings" << Kind::AdminRoute << 6;
        QTest::newRow("backup") << "backup" << Kind::AdminRoute << 6;
        QTest::newRow("cases") << "cases" << Kind::Section << 1;
        QTest::newRow("exams") << "exams" << Kind::Section << 2;
        QTest::newRow("review") << "review" << Kind::Section << 5;
        QTest::newRow("reports") << "reports" << Kind::Section << 4;
        QTest::newRow("management") << "management" << Kind::Section << 7;
        QTest::newRow("empty") << "" << Kind::Ignored << -1;
        // Route names are matched whole and in exact case: a capital, a trailing blank or the name
        // of a section is enough to have the route ignored.
        QTest::newRow("capitalised") << "Cases" << Kind::Ignored << -1;
        QTest::newRow("section name, not a route") << "admin" << Kind::Ignored << -1;
        QTest::newRow("trailing space") << "people " << Kind::Ignored << -1;
        QTest::newRow("dashboard") << "dashboard" << Kind::Ignored << -1;
    }

    void routes()
    {
        QFETCH(QString, route);
        QFETCH(Kind, kind);
        QFETCH(int, section);
        const RouteTarget target = routeTarget(route);
        // QCOMPARE leaves the function on a mismatch, so the section is compared only once the
        // kind is right.
        QCOMPARE(target.kind, kind);
        QCOMPARE(target.section, section);
    }

    void startSection_data()
    {
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<int>("section");
        // The cast is needed because the value streamed into a column must have the column's own
        // type, here int and not the enumeration.
        QTest::newRow("administrator, no revision yet") << true << true << int(Admin);
        QTest::newRow("administrator, company saved") << true << false << int(ManagementCenter);
        // When the company record cannot be read, `empty` has no say: both values lead to the
        // Dashboard.
        QTest::newRow("not readable") << false << true << int(Dashboard);
        QTest::newRow("not readable, stale object") << false << false << int(Dashboard);
    }

    void startSection()
    {
        QFETCH(bool, read);
        QFETCH(bool, empty);
        QFETCH(int, section);
        // Qualified because the slot of the same name hides the function that the using directive
        // brings in.
        QCOMPARE(WorkflowShellNavigation::startSection(read, empty), section);
    }

    void signedIn_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<QString>("text");
        QTest::newRow("one role") << true << "Ada Admin" << QStringList{"admin"} << "Signed in: Ada Admin | Admin";
        QTest::newRow("two roles") << true << "Sam" << QStringList{"examiner", "supervisor"}
                                   << "Signed in: Sam | Examiner, Supervisor";
        // A name holding a placeholder is not scanned again.
        QTest::newRow("placeholder in the name") << true << "%2 Smith" << QStringList{"reviewer"}
                                                 << "Signed in: %2 Smith | Reviewer";
        // The separator stays when the role list is empty, so the expected text ends in a blank.
        QTest::newRow("no roles") << true << "Ned" << QStringList() << "Signed in: Ned | ";
        // A role code without a label is shown as it is, and the roles keep the order in which
        // they were given.
        QTest::newRow("unknown role") << true << "Ola" << QStringList{"auditor", "admin"}
                                      << "Signed in: Ola | auditor, Admin";
        // Without an active session the name and roles passed in do not reach the text.
        QTest::newRow("no session") << false << "Ada Admin" << QStringList{"admin"} << "No active session";
    }

    void signedIn()
    {
        QFETCH(bool, active);
        QFETCH(QString, name);
        QFETCH(QStringList, roles);
        QFETCH(QString, text);
        QCOMPARE(signedInText(active, name, roles), text);
    }

    void titlesAndHelp_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("helpTitle");
        QTest::newRow("0") << 0 << "Dashboard" << "Dashboard";
        QTest::newRow("1") << 1 << "Incidents" << "Incidents";
        QTest::newRow("2") << 2 << "Exams" << "Exams";
        QTest::newRow("3") << 3 << "Findings" << "Findings";
        QTest::newRow("4") << 4 << "Reports" << "Reports";
        QTest::newRow("5") << 5 << "Review Queue" << "Review Queue";
        QTest::newRow("6") << 6 << "Admin" << "Admin";
        // Sections 7 and 8 have titles of their own but use the Dashboard's help title, as do the
        // numbers outside 0 to 8, whose title is empty.
        QTest::newRow("7") << 7 << "Management center" << "Dashboard";
        QTest::newRow("8") << 8 << "Incident Workspace" << "Dashboard";
        QTest::newRow("-1") << -1 << "" << "Dashboard";
        QTest::newRow("9") << 9 << "" << "Dashboard";
    }

    void titlesAndHelp()
    {
        QFETCH(int, section);
        QFETCH(QString, title);
        QFETCH(QString, helpTitle);
        // fromLatin1 makes an empty string from a null pointer as well as from "", so the
        // out-of-range rows accept either.
        QCOMPARE(QString::fromLatin1(sectionTitle(section)), title);
        QCOMPARE(sectionHelpTitle(section), helpTitle);
    }

    // Every section the shell can show has its own manual page, except the two that fall back.
    void everyRailSectionHasAHelpPage()
    {
        // Counts through the sections as consecutive integers, so a section inserted between
        // Incidents and Admin is checked too. The Dashboard's page is the one to differ from
        // because it is the fallback; sectionTitle() names the section that failed.
        for (int section = Incidents; section <= Admin; ++section)
            QVERIFY2(shellPageHelpPage(sectionHelpTitle(section)) != shellPageHelpPage(QStringLiteral("Dashboard")),
                     sectionTitle(section));
    }
};

QTEST_GUILESS_MAIN(tst_WorkflowShellNavigation)
#include "tst_WorkflowShellNavigation.moc"
