// The office shell over a real migrated workflow database with the queue pages' office: its start
// section per role, its header, routes, rail, incident slots, help, nested dialogs and sign-out.
// The audit trail is read back with the sqlite3 shell.
#include "IncidentFormTyping.h"
#include "QueuePagesFixture.h"
#include "RecordingAskUser.h"
#include "UrlCatcher.h"
#include "ServiceTestSupport.h"
#include "UiTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "classic/window/LiveExamWindow.h"
#include "evidence/ui/ScreenFit.h"
#include "workflow/admin/ui/AdminPage.h"
#include "workflow/admin/ui/CompanySetupPage.h"
#include "workflow/exam/ui/QuestionDesignTab.h"
#include "workflow/incident/ui/IncidentWorkflowDialog.h"
#include "workflow/incident/ui/IncidentWorkspacePage.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/OnlineHelp.h"
#include "workflow/admin/ui/GovernanceDashboardPage.h"
#include "workflow/shell/ui/DashboardPage.h"
#include "workflow/shell/ui/ExamsPage.h"
#include "workflow/shell/ui/FindingsPage.h"
#include "workflow/shell/ui/IncidentsPage.h"
#include "workflow/shell/ui/OfficeGuideDialog.h"
#include "workflow/shell/ui/OfficePresentationGuard.h"
#include "workflow/shell/ui/PersonDirectoryDialog.h"
#include "workflow/shell/ui/ReportsPage.h"
#include "workflow/shell/ui/WorkflowNavigationRail.h"
#include "workflow/shell/ui/WorkflowShellWindow.h"

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {

QString sqlite(const QString &path, const QString &query)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {path, query});
    if (!p.waitForFinished(30000))
        return QStringLiteral("<timeout>");
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The smallest rectangle holding every pixel where the window on screen differs from what its
// widgets paint now; empty when they agree.
QRect staleAreaWorkflowShellWindow(QWidget *window)
{
    const QImage shown =
        window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage painted = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (shown.size() != painted.size())
        return QRect(QPoint(0, 0), shown.size().expandedTo(painted.size()));
    QRect stale;
    for (int y = 0; y < shown.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(shown.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(painted.constScanLine(y));
        for (int x = 0; x < shown.width(); ++x)
            if (a[x] != b[x])
                stale |= QRect(x, y, 1, 1);
    }
    return stale;
}

// Stands in for the examination window: records the reviews asked of it.
class FakeExamWindow : public LiveExamWindow
{
public:
    QList<int> reviewed;
    bool startWorkflowExam(const LiveExamLaunch &, QString *) override { return false; }
    bool openLegacyReview(int sessionId, QString *) override
    {
        reviewed << sessionId;
        return true;
    }
};

// Records as RecordingAskUser does and runs `informed` after each information box, where a
// careless caller may destroy the window.
class InformHookAskUser : public RecordingAskUser
{
public:
    std::function<void(const QString &)> informed;
    void informOver(QWidget *parent, const QString &title, const QString &text) override
    {
        RecordingAskUser::informOver(parent, title, text);
        if (informed)
            informed(text);
    }
};

}

class tst_WorkflowShellWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    std::unique_ptr<WorkflowService> m_service;
    RecordingAskUser m_ask;
    QPointer<WorkflowShellWindow> m_shell;
    UrlCatcher m_urls;

    QString path() const { return m_db->path(); }

    void signIn(const QString &login)
    {
        QVERIFY(m_service->login(login, QString::fromLatin1(QueuePagesFixture::password)).ok);
    }

    WorkflowShellWindow *makeShell(LiveExamWindow *live = nullptr)
    {
        m_shell = new WorkflowShellWindow(m_service.get(), nullptr, live, nullptr, &m_ask);
        return m_shell;
    }

    QPushButton *headerButton(const char *objectName) const
    {
        return m_shell->findChild<QPushButton *>(QLatin1String(objectName));
    }

    void addCompanyRevision()
    {
        const QString id = ServiceTestSupport::scalar(path(), "SELECT workflow_user_id FROM workflow_users WHERE "
                                                              "login_name='ada'");
        const QString account = ServiceTestSupport::scalar(
            path(), "SELECT account_uuid FROM workflow_account_identities WHERE workflow_user_id=?1", {id});
        QCOMPARE(ServiceTestSupport::exec(
                     path(), QStringLiteral("INSERT INTO office_company_versions(revision,company_name,"
                                            "registration_reference,email,phone,address,timezone,"
                                            "interface_language,manager_user_id,manager_account_uuid,"
                                            "saved_by_user_id,saved_by_account_uuid,saved_at) VALUES(1,'Office',"
                                            "'REG-1','office@office.test','+972 3 555','1 Main St','Asia/Jerusalem',"
                                            "'en',%1,'%2',%1,'%2','2026-12-10 10:00:00');")
                               .arg(id, account)),
                 QString());
    }

    // The shown page: its section, rail row, stack index and title agree.

    // The seeded incident open in the workspace of a new shell.
    WorkspaceFixture::FullIncident openFullIncident()
    {
        WorkspaceFixture::FullIncident full;
        const QString seeded = IncidentFormTyping::seedIncident(*m_service, path(), full);
        if (!seeded.isEmpty()) {
            qWarning("%s", qPrintable(seeded));
            return WorkspaceFixture::FullIncident();
        }
        makeShell();
        emit m_shell->incidentsPage()->openIncidentRequested(full.incidentId);
        return full;
    }

    QString typeInto(const QString &field, const QString &value)
    {
        return IncidentFormTyping::typeInto(m_shell->incidentWorkspacePage(), field, value);
    }

    QString fieldText(const QString &field) const
    {
        return IncidentFormTyping::fieldText(m_shell->incidentWorkspacePage(), field);
    }

    QPushButton *pageButton(const char *text) const
    {
        IncidentWorkspacePage *page = m_shell->incidentWorkspacePage();
        for (QPushButton *b : page->findChildren<QPushButton *>())
            if (b->parentWidget() == page && b->text() == QLatin1String(text))
                return b;
        return nullptr;
    }

    // A click of the mouse on a rail row, as a person chooses a section.
    void clickRailRow(int row)
    {
        QListWidget *list = m_shell->rail()->list();
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }

    void leaveBy(const QString &exit)
    {
        if (exit == QLatin1String("rail"))
            m_shell->rail()->list()->setCurrentRow(3);
        else if (exit == QLatin1String("rail, current row"))
            clickRailRow(m_shell->rail()->currentSection());
        else if (exit == QLatin1String("other incident"))
            emit m_shell->incidentsPage()->openIncidentRequested(1);
        else if (exit == QLatin1String("reload"))
            pageButton("Reload")->click();
        else if (exit == QLatin1String("sign out"))
            headerButton("officeSignOut")->click();
        else
            m_shell->close();
    }

    // Every form that holds typed input in the incident tabs: field, tab, typed value.
    static void typedFormRows(const QStringList &exits)
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("exit");
        for (const QString &exit : exits)
            for (const IncidentFormTyping::TypedForm &f : IncidentFormTyping::typedForms())
                QTest::newRow(qPrintable(exit + QStringLiteral(" / ") + QLatin1String(f.field)))
                    << QString::fromLatin1(f.field) << QString::fromLatin1(f.tab) << QString::fromLatin1(f.value)
                    << exit;
    }

    void expectSection(int section, const QString &title)
    {
        QCOMPARE(m_shell->currentSection(), section);
        QCOMPARE(m_shell->rail()->currentSection(), section);
        QCOMPARE(m_shell->pageStack()->currentIndex(), section);
        QCOMPARE(m_shell->pageTitleLabel()->text(), title);
    }

    int incidentRows() const
    {
        return m_shell->incidentsPage()->findChild<QTableWidget *>()->rowCount();
    }

    static int tableRows(QWidget *page)
    {
        int rows = 0;
        for (QTableWidget *table : page->findChildren<QTableWidget *>())
            rows += table->rowCount();
        return rows;
    }

    void addIncident(int id)
    {
        QCOMPARE(ServiceTestSupport::exec(
                     path(), QStringLiteral("INSERT INTO incidents (incident_id, case_number, incident_title, "
                                            "incident_type, allegation_summary, case_status) VALUES (%1, "
                                            "'C-2026-0%1', 'Added %1', 'theft', 'Added.', 'draft');"
                                            "INSERT INTO case_persons (incident_id, first_name, last_name, "
                                            "person_role, is_examinee_candidate) VALUES (%1, 'New', 'Person', "
                                            "'suspect', 1);"
                                            "INSERT INTO kestrilon_exams (incident_id, case_person_id, "
                                            "exam_datetime, exam_status, updated_at) VALUES (%1, "
                                            "last_insert_rowid(), '2026-12-01 10:00', 'prepared', "
                                            "'2026-12-01 10:00:00');")
                               .arg(id)),
                 QString());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
        m_urls.catchSchemes({"https", "http"});
    }

    void cleanupTestCase()
    {
        m_urls.release();
    }

    void init()
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY(m_db->isValid());
        QCOMPARE(QueuePagesFixture::seedOffice(path()), QString());
        QCOMPARE(QueuePagesFixture::addUser(path(), "ada", "Ada Admin", {"admin"}), QString());
        QCOMPARE(QueuePagesFixture::addUser(path(), "eve", "Eve Examiner", {"examiner"}), QString());
        QCOMPARE(QueuePagesFixture::addUser(path(), "sam", "Sam Both", {"examiner", "supervisor"}), QString());
        m_service = std::make_unique<WorkflowService>(path());
        m_ask = RecordingAskUser();
        m_urls.opened.clear();
    }

    void cleanup()
    {
        delete m_shell.data();
        m_service.reset();
        m_db.reset();
    }

    void startSectionAndHeader_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<bool>("companySaved");
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("header");
        QTest::newRow("administrator, no company") << "ada" << false << 6 << "Admin" << "Signed in: Ada Admin | Admin";
        QTest::newRow("administrator, company saved")
            << "ada" << true << 7 << "Management center" << "Signed in: Ada Admin | Admin";
        QTest::newRow("examiner") << "eve" << false << 0 << "Dashboard" << "Signed in: Eve Examiner | Examiner";
        QTest::newRow("examiner, company saved")
            << "eve" << true << 0 << "Dashboard" << "Signed in: Eve Examiner | Examiner";
        QTest::newRow("two roles") << "sam" << false << 0 << "Dashboard"
                                   << "Signed in: Sam Both | Examiner, Supervisor";
    }

    void startSectionAndHeader()
    {
        QFETCH(QString, login);
        QFETCH(bool, companySaved);
        QFETCH(int, section);
        QFETCH(QString, title);
        QFETCH(QString, header);
        if (companySaved)
            addCompanyRevision();
        signIn(login);
        makeShell();
        expectSection(section, title);
        QCOMPARE(m_shell->signedInLabel()->text(), header);
        QCOMPARE(m_shell->signedInLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(m_shell->windowTitle(), QStringLiteral("Kestrilon Workflow Shell"));
        QCOMPARE(m_shell->pageStack()->count(), 9);
        QVERIFY(m_shell->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(m_ask.asked.isEmpty());
    }

    // Signing in reads only the first page shown; every other page is read when first shown.
    void signInReadsOnlyTheFirstPage_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<int>("first");
        QTest::newRow("administrator, no company: Admin") << "ada" << 6;
        QTest::newRow("examiner: Dashboard") << "eve" << 0;
    }

    void signInReadsOnlyTheFirstPage()
    {
        QFETCH(QString, login);
        QFETCH(int, first);
        signIn(login);
        makeShell();
        QCOMPARE(m_shell->currentSection(), first);
        QCOMPARE(tableRows(m_shell->incidentsPage()), 0);
        QCOMPARE(tableRows(m_shell->examsPage()), 0);
        const auto dashboardRead = [this] {
            for (const QTableWidget *table : m_shell->dashboardPage()->findChildren<QTableWidget *>())
                if (table->rowCount() > 0)
                    return true;
            return false;
        };
        QCOMPARE(dashboardRead(), first == 0);
        m_shell->rail()->list()->setCurrentRow(1);
        QVERIFY(tableRows(m_shell->incidentsPage()) > 0);
        m_shell->rail()->list()->setCurrentRow(0);
        QVERIFY(dashboardRead());
    }

    // A user deactivated after signing in: the session no longer validates.
    void deactivatedUserHasNoSession()
    {
        signIn("ada");
        QCOMPARE(ServiceTestSupport::exec(path(), "UPDATE workflow_users SET active_flag = 0 WHERE login_name='ada';"),
                 QString());
        makeShell();
        QCOMPARE(m_shell->signedInLabel()->text(), QStringLiteral("No active session"));
        expectSection(0, QStringLiteral("Dashboard"));
    }

    void noSessionAtAll()
    {
        makeShell();
        QCOMPARE(m_shell->signedInLabel()->text(), QStringLiteral("No active session"));
        expectSection(0, QStringLiteral("Dashboard"));
    }

    // Asked 1440 x 900 with a minimum of 1180 x 700: on a smaller screen the window, frame and
    // all, stays inside the free area.
    void theWindowFitsTheFreeScreen()
    {
        makeShell();
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(free.width() < 1440 + ScreenFit::assumedFrameWidth);
        QVERIFY(m_shell->width() <= free.width());
        QVERIFY(m_shell->height() <= free.height());
        m_shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_shell));
        QTRY_VERIFY(free.contains(m_shell->frameGeometry()));
        QVERIFY(m_shell->minimumWidth() <= free.width());
    }

    void signOutWritesLogoutAfterLogin_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Sign Out button") << "button";
        QTest::newRow("window closed") << "close";
    }

    void signOutWritesLogoutAfterLogin()
    {
        QFETCH(QString, how);
        signIn("eve");
        makeShell();
        m_shell->show();
        QSignalSpy closed(m_shell.data(), &WorkflowShellWindow::shellClosed);
        if (how == QLatin1String("button"))
            headerButton("officeSignOut")->click();
        else
            QVERIFY(m_shell->close());
        QCOMPARE(closed.count(), 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(m_shell.isNull());
        QCOMPARE(sqlite(path(), "SELECT action_type, note FROM audit_log ORDER BY audit_id DESC LIMIT 2"),
                 QStringLiteral("logout|Workflow shell logout.\nlogin|Workflow shell login."));
        WorkflowSession session;
        QVERIFY(!m_service->currentSession(session).ok);
    }

    // A careless owner closes the shell again, or deletes it, from its shellClosed handler.
    void closedHandlerClosesOrDeletesAgain_data()
    {
        QTest::addColumn<bool>("deleteIt");
        QTest::newRow("close again") << false;
        QTest::newRow("delete") << true;
    }

    void closedHandlerClosesOrDeletesAgain()
    {
        QFETCH(bool, deleteIt);
        signIn("eve");
        makeShell();
        m_shell->show();
        int emitted = 0;
        connect(m_shell.data(), &WorkflowShellWindow::shellClosed, this, [this, &emitted, deleteIt] {
            ++emitted;
            if (deleteIt)
                delete m_shell.data();
            else
                m_shell->close();
        });
        m_shell->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(emitted, 1);
        QVERIFY(m_shell.isNull());
        QCOMPARE(sqlite(path(), "SELECT COUNT(*) FROM audit_log WHERE action_type='logout'"), QStringLiteral("1"));
    }

    // A shell destroyed with its owner (the program ending) still signs its user out, once.
    void destroyedWithoutClosingSignsOut()
    {
        signIn("eve");
        makeShell();
        delete m_shell.data();
        QCOMPARE(sqlite(path(), "SELECT action_type FROM audit_log ORDER BY audit_id DESC LIMIT 1"),
                 QStringLiteral("logout"));
        WorkflowSession session;
        QVERIFY(!m_service->currentSession(session).ok);
    }

    void routes_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("dialog");
        // Unknown routes, including case variants of known ones, leave everything as it was.
        QTest::newRow("empty") << "" << 3 << "Findings" << "";
        QTest::newRow("Cases") << "Cases" << 3 << "Findings" << "";
        QTest::newRow("admin") << "admin" << 3 << "Findings" << "";
        QTest::newRow("padded people") << " people" << 3 << "Findings" << "";
        QTest::newRow("people") << "people" << 3 << "Findings" << "PersonDirectoryDialog";
        QTest::newRow("cases") << "cases" << 1 << "Incidents" << "";
        QTest::newRow("exams") << "exams" << 2 << "Exams" << "";
        QTest::newRow("review") << "review" << 5 << "Review Queue" << "";
        QTest::newRow("reports") << "reports" << 4 << "Reports" << "";
        QTest::newRow("management") << "management" << 7 << "Management center" << "";
        QTest::newRow("company") << "company" << 6 << "Admin" << "";
        QTest::newRow("users") << "users" << 6 << "Admin" << "";
        QTest::newRow("settings") << "settings" << 6 << "Admin" << "";
        QTest::newRow("backup") << "backup" << 6 << "Admin" << "";
    }

    void routes()
    {
        QFETCH(QString, route);
        QFETCH(int, section);
        QFETCH(QString, title);
        QFETCH(QString, dialog);
        signIn("eve");
        makeShell();
        QStringList dialogs;
        m_ask.dialogAnswer = [&dialogs](QDialog &d) {
            dialogs << QString::fromLatin1(d.metaObject()->className());
            return int(QDialog::Rejected);
        };
        m_shell->rail()->list()->setCurrentRow(3);
        expectSection(3, QStringLiteral("Findings"));
        m_shell->openManagementRoute(route);
        expectSection(section, title);
        QCOMPARE(dialogs, dialog.isEmpty() ? QStringList() : QStringList{dialog});
    }

    // "cases" shows Incidents and re-reads it even when Incidents is already the current row.
    void casesRouteRefreshesTheCurrentSection()
    {
        signIn("eve");
        makeShell();
        m_shell->rail()->list()->setCurrentRow(1);
        QCOMPARE(incidentRows(), 3);
        addIncident(4);
        m_shell->rail()->list()->setCurrentRow(1);
        QCOMPARE(incidentRows(), 3);
        m_shell->openManagementRoute(QStringLiteral("cases"));
        QCOMPARE(incidentRows(), 4);
        expectSection(1, QStringLiteral("Incidents"));
    }

    // Selecting the review queue re-reads it each time.
    void reviewQueueSelectionRefreshes()
    {
        signIn("eve");
        makeShell();
        m_shell->rail()->list()->setCurrentRow(5);
        QCOMPARE(m_shell->pageStack()->currentIndex(), 5);
        QCOMPARE(qobject_cast<QScrollArea *>(m_shell->pageStack()->currentWidget())->widget(),
                 static_cast<QWidget *>(m_shell->reviewQueuePage()));
        const int before = tableRows(m_shell->reviewQueuePage());
        QVERIFY(before > 0);
        addIncident(4);
        m_shell->rail()->list()->setCurrentRow(1);
        QCOMPARE(tableRows(m_shell->reviewQueuePage()), before);
        m_shell->rail()->list()->setCurrentRow(5);
        QCOMPARE(tableRows(m_shell->reviewQueuePage()), before + 1);
        QVERIFY(m_ask.asked.isEmpty());
    }

    // Selecting a section re-reads its page each time.
    void sectionSelectionRefreshes()
    {
        signIn("eve");
        makeShell();
        m_shell->rail()->list()->setCurrentRow(2);
        const int before = tableRows(m_shell->examsPage());
        addIncident(4);
        m_shell->rail()->list()->setCurrentRow(1);
        m_shell->rail()->list()->setCurrentRow(2);
        QCOMPARE(tableRows(m_shell->examsPage()), before + 1);
    }

    // A saved workspace re-reads only the queue page on screen; the dashboard, the other queue
    // pages and the review queue are read when they are shown, with the save in them.
    void savedWorkspaceRefreshesTheQueues()
    {
        signIn("ada");
        addCompanyRevision();
        makeShell();
        m_shell->rail()->list()->setCurrentRow(7);
        QWidget *pages[] = {m_shell->dashboardPage(), m_shell->incidentsPage(), m_shell->examsPage(),
                            m_shell->findingsPage(), m_shell->reportsPage(), m_shell->reviewQueuePage()};
        int before[6];
        for (int i = 0; i < 6; ++i)
            before[i] = tableRows(pages[i]);
        addIncident(4);
        QCOMPARE(ServiceTestSupport::exec(path(), "INSERT INTO report_snapshots (incident_id, exam_id, "
                                                  "report_version, report_status, snapshot_html) SELECT 4, "
                                                  "exam_id, 1, 'draft', '<h1>Added</h1>' FROM kestrilon_exams "
                                                  "WHERE incident_id=4;"),
                 QString());
        emit m_shell->incidentWorkspacePage()->incidentSaved();
        for (int i = 0; i < 6; ++i)
            QCOMPARE(tableRows(pages[i]), before[i]);
        expectSection(7, QStringLiteral("Management center"));
        for (int i = 0; i < 6; ++i) {
            m_shell->rail()->list()->setCurrentRow(i);
            QVERIFY2(tableRows(pages[i]) > before[i], pages[i]->metaObject()->className());
        }
        QVERIFY(m_ask.asked.isEmpty());

        // The page on screen is read again at once.
        m_shell->rail()->list()->setCurrentRow(1);
        const int shown = tableRows(m_shell->incidentsPage());
        addIncident(5);
        emit m_shell->incidentWorkspacePage()->incidentSaved();
        QVERIFY(tableRows(m_shell->incidentsPage()) > shown);
        expectSection(1, QStringLiteral("Incidents"));
    }

    // The page signals open the incident at their tab; the section and rail stay.
    void incidentSlotsOpenTheirTab_data()
    {
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("tab");
        QTest::newRow("exams: preparation") << "examsPreparation" << "Exam Preparation";
        QTest::newRow("exams: exams tab") << "examsExams" << "Exams";
        QTest::newRow("exams: live exam") << "examsLive" << "Exam Preparation";
        QTest::newRow("findings: findings") << "findingsFindings" << "Findings";
        QTest::newRow("findings: report") << "findingsReport" << "Report";
        QTest::newRow("reports: report") << "reportsReport" << "Report";
        QTest::newRow("incidents: open") << "incidentsOpen" << "Incident Details";
        QTest::newRow("dashboard: draft") << "dashboardDraft" << "Incident Details";
        QTest::newRow("review queue: incident") << "queueIncident" << "Incident Details";
        QTest::newRow("review queue: analytics") << "queueAnalytics" << "Post-Exam Analytics";
        QTest::newRow("review queue: findings") << "queueFindings" << "Findings";
        QTest::newRow("review queue: report") << "queueReport" << "Report";
    }

    void incidentSlotsOpenTheirTab()
    {
        QFETCH(QString, signal);
        QFETCH(QString, tab);
        signIn("eve");
        makeShell();
        m_shell->rail()->list()->setCurrentRow(4);
        if (signal == QLatin1String("examsPreparation"))
            emit m_shell->examsPage()->openExamPreparationRequested(2, 3);
        else if (signal == QLatin1String("examsExams"))
            emit m_shell->examsPage()->openExamsRequested(2, 3);
        else if (signal == QLatin1String("examsLive"))
            emit m_shell->examsPage()->openLiveExamRequested(2, 3);
        else if (signal == QLatin1String("findingsFindings"))
            emit m_shell->findingsPage()->openFindingsRequested(2, 3);
        else if (signal == QLatin1String("findingsReport"))
            emit m_shell->findingsPage()->openReportRequested(2, 3);
        else if (signal == QLatin1String("reportsReport"))
            emit m_shell->reportsPage()->openReportRequested(2, 3);
        else if (signal == QLatin1String("incidentsOpen"))
            emit m_shell->incidentsPage()->openIncidentRequested(2);
        else if (signal == QLatin1String("queueIncident"))
            emit m_shell->reviewQueuePage()->openIncidentRequested(2);
        else if (signal == QLatin1String("queueAnalytics"))
            emit m_shell->reviewQueuePage()->openAnalyticsRequested(2, 3);
        else if (signal == QLatin1String("queueFindings"))
            emit m_shell->reviewQueuePage()->openFindingsRequested(2, 3);
        else if (signal == QLatin1String("queueReport"))
            emit m_shell->reviewQueuePage()->openReportRequested(2, 3);
        else
            emit m_shell->dashboardPage()->continueDraftRequested(2);
        QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
        QCOMPARE(m_shell->pageTitleLabel()->text(), QStringLiteral("Incident Workspace"));
        QCOMPARE(m_shell->incidentWorkspacePage()->snapshot().incident.incident_id, 2);
        QCOMPARE(m_shell->incidentWorkspacePage()->currentHelpKey(), tab);
        QCOMPARE(m_shell->currentSection(), 4);
        QCOMPARE(m_shell->rail()->currentSection(), 4);
        QCOMPARE(m_shell->currentHelpPage(), incidentTabHelpPage(tab));
        if (signal == QLatin1String("examsLive")) {
            // The exam preparation tab tries the launch; this exam is not prepared, so the
            // checklist blocks it and the examination window is never reached.
            QCOMPARE(m_ask.asked.size(), 1);
            QVERIFY2(m_ask.asked.at(0).startsWith(QStringLiteral(
                         "warn|Exam Preparation|Workflow launch is blocked until preparation is complete:\n\n")),
                     qPrintable(m_ask.asked.at(0)));
            return;
        }
        QVERIFY2(m_ask.asked.isEmpty(), qPrintable(m_ask.asked.join('\n')));
    }

    // An incident that cannot be loaded: the page warns, the shell shows it all the same.
    void unknownIncidentStillShowsTheWorkspace()
    {
        signIn("eve");
        makeShell();
        emit m_shell->findingsPage()->openFindingsRequested(77, 1);
        QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
        QCOMPARE(m_shell->incidentWorkspacePage()->currentHelpKey(), QStringLiteral("Findings"));
        QCOMPARE(m_ask.asked.size(), 1);
        QVERIFY2(m_ask.asked.first().startsWith(QStringLiteral("warn|Incident Workspace|")),
                 qPrintable(m_ask.asked.first()));
    }

    void newIncidentFromDashboardAndIncidents()
    {
        signIn("eve");
        makeShell();
        emit m_shell->dashboardPage()->newCaseRequested();
        QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
        QCOMPARE(m_shell->incidentWorkspacePage()->snapshot().incident.incident_id, 0);
        m_shell->rail()->list()->setCurrentRow(1);
        emit m_shell->incidentsPage()->newIncidentRequested();
        QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
        QCOMPARE(m_shell->pageTitleLabel()->text(), QStringLiteral("Incident Workspace"));
    }

    // The rail reports only changes: the current row keeps the workspace, another row leaves it.
    void railWhileTheWorkspaceIsShown()
    {
        signIn("eve");
        makeShell();
        m_shell->rail()->list()->setCurrentRow(2);
        emit m_shell->examsPage()->openIncidentRequested(1);
        m_shell->rail()->list()->setCurrentRow(2);
        QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
        m_shell->rail()->list()->setCurrentRow(3);
        expectSection(3, QStringLiteral("Findings"));
    }

    void dashboardShortcutsSelectTheirSections_data()
    {
        QTest::addColumn<QString>("signal");
        QTest::addColumn<int>("section");
        QTest::newRow("open existing") << "existing" << 1;
        QTest::newRow("exams") << "exams" << 2;
        QTest::newRow("findings") << "findings" << 3;
        QTest::newRow("reports") << "reports" << 4;
        QTest::newRow("review queue") << "review" << 5;
    }

    void dashboardShortcutsSelectTheirSections()
    {
        QFETCH(QString, signal);
        QFETCH(int, section);
        signIn("eve");
        makeShell();
        DashboardPage *page = m_shell->dashboardPage();
        if (signal == QLatin1String("existing"))
            emit page->openExistingRequested();
        else if (signal == QLatin1String("exams"))
            emit page->examsRequested();
        else if (signal == QLatin1String("findings"))
            emit page->findingsRequested();
        else if (signal == QLatin1String("reports"))
            emit page->reportsRequested();
        else
            emit page->reviewQueueRequested();
        QCOMPARE(m_shell->currentSection(), section);
        QCOMPARE(m_shell->pageStack()->currentIndex(), section);
    }

    void legacyReview_data()
    {
        QTest::addColumn<int>("exam");
        QTest::addColumn<bool>("withWindow");
        QTest::addColumn<QList<int>>("reviewed");
        QTest::addColumn<bool>("box");
        QTest::newRow("linked session, window") << 1 << true << QList<int>{12} << false;
        QTest::newRow("linked session, no window") << 1 << false << QList<int>() << true;
        QTest::newRow("no session") << 2 << true << QList<int>() << true;
        QTest::newRow("exam of another incident") << 3 << true << QList<int>() << true;
    }

    void legacyReview()
    {
        QFETCH(int, exam);
        QFETCH(bool, withWindow);
        QFETCH(QList<int>, reviewed);
        QFETCH(bool, box);
        FakeExamWindow window;
        signIn("eve");
        makeShell(withWindow ? &window : nullptr);
        emit m_shell->examsPage()->openLegacyReviewRequested(1, exam);
        QCOMPARE(window.reviewed, reviewed);
        QCOMPARE(m_shell->incidentWorkspacePage()->currentHelpKey(), QStringLiteral("Exams"));
        QCOMPARE(m_ask.asked,
                 box ? QStringList{QStringLiteral("inform|Exams|No linked legacy session review is available for "
                                                  "the selected exam yet.")}
                     : QStringList());
    }

    void headerButtonsRunTheirDialogs_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("People") << "officePeople" << "PersonDirectoryDialog";
        QTest::newRow("Open Legacy Workflow Dialog") << "officeLegacyDialog" << "IncidentWorkflowDialog";
    }

    void headerButtonsRunTheirDialogs()
    {
        QFETCH(QString, button);
        QFETCH(QString, dialog);
        signIn("ada");
        makeShell();
        const int section = m_shell->currentSection();
        QStringList dialogs;
        QWidget *parent = nullptr;
        m_ask.dialogAnswer = [&](QDialog &d) {
            dialogs << QString::fromLatin1(d.metaObject()->className());
            parent = d.parentWidget();
            return int(QDialog::Rejected);
        };
        headerButton(qPrintable(button))->click();
        QCOMPARE(dialogs, QStringList{dialog});
        QCOMPARE(parent, static_cast<QWidget *>(m_shell.data()));
        QCOMPARE(m_shell->currentSection(), section);
        // The dialog was destroyed after it ran.
        QVERIFY(m_shell->findChildren<QDialog *>().isEmpty());
    }

    // A careless caller closes and deletes the shell from inside a nested dialog: the dialog
    // goes with it and nothing touches the dead shell afterwards.
    void shellDestroyedFromInsideADialog_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("people") << "officePeople";
        QTest::newRow("legacy dialog") << "officeLegacyDialog";
    }

    void shellDestroyedFromInsideADialog()
    {
        QFETCH(QString, button);
        signIn("ada");
        makeShell();
        m_ask.dialogAnswer = [this](QDialog &) {
            delete m_shell.data();
            return int(QDialog::Rejected);
        };
        headerButton(qPrintable(button))->click();
        QVERIFY(m_shell.isNull());
        QCOMPARE(sqlite(path(), "SELECT COUNT(*) FROM audit_log WHERE action_type='logout'"), QStringLiteral("1"));
    }

    // The guide's "Open related screen" routes through the shell; the shell may be gone by then.
    void officeGuideRoutesThroughTheShell()
    {
        signIn("ada");
        makeShell();
        m_ask.dialogAnswer = [](QDialog &d) {
            auto *guide = dynamic_cast<OfficeGuide::Dialog *>(&d);
            if (!guide)
                return int(QDialog::Rejected);
            guide->openRelatedScreen();
            return int(QDialog::Accepted);
        };
        m_shell->findChild<QAction *>(QStringLiteral("officeGuideAction"))->trigger();
        // The "company" topic leads to the administration route.
        expectSection(6, QStringLiteral("Admin"));
        QCOMPARE(m_shell->findChild<QAction *>(QStringLiteral("officeGuideAction"))->shortcut(),
                 QKeySequence(Qt::Key_F1));
    }

    void contextHelp_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<bool>("workspace");
        QTest::addColumn<QString>("target");
        QTest::newRow("dashboard") << 0 << false << shellPageHelpPage("Dashboard");
        QTest::newRow("incidents") << 1 << false << shellPageHelpPage("Incidents");
        QTest::newRow("exams") << 2 << false << shellPageHelpPage("Exams");
        QTest::newRow("findings") << 3 << false << shellPageHelpPage("Findings");
        QTest::newRow("reports") << 4 << false << shellPageHelpPage("Reports");
        QTest::newRow("review queue") << 5 << false << shellPageHelpPage("Review Queue");
        QTest::newRow("admin") << 6 << false << adminSectionHelpPage("Company & Administrator");
        QTest::newRow("workspace over reports") << 4 << true << incidentTabHelpPage("Findings");
        QTest::newRow("workspace over management") << 7 << true << incidentTabHelpPage("Findings");
    }

    void contextHelp()
    {
        QFETCH(int, section);
        QFETCH(bool, workspace);
        QFETCH(QString, target);
        signIn("eve");
        makeShell();
        m_shell->rail()->list()->setCurrentRow(section);
        if (workspace)
            emit m_shell->findingsPage()->openFindingsRequested(1, 1);
        QCOMPARE(m_shell->currentHelpPage(), target);
        headerButton("officeContextHelp")->click();
        const QUrl expected = composeHelpUrl(configuredHelpBaseUrl(m_service.get()), target, QStringLiteral("en"));
        QVERIFY(expected.isValid());
        QCOMPARE(m_urls.opened, QList<QUrl>{expected});
        m_shell->findChild<QAction *>(QStringLiteral("contextHelpAction"))->trigger();
        QCOMPARE(m_urls.opened.size(), 2);
        QVERIFY(m_ask.asked.isEmpty());
    }

    // The administration routes open their own section of the administration page.
    void administrationRoutesOpenTheirSection_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("key");
        QTest::newRow("company") << "company" << "Company & Administrator";
        QTest::newRow("users") << "users" << "Workflow Users / Roles";
        QTest::newRow("settings") << "settings" << "Controlled Vocabulary";
        QTest::newRow("backup") << "backup" << "System Health / Backup / Sync";
    }
    void administrationRoutesOpenTheirSection()
    {
        QFETCH(QString, route);
        QFETCH(QString, key);
        signIn("ada");
        makeShell();
        m_shell->rail()->list()->setCurrentRow(3);
        m_shell->openManagementRoute(route);
        expectSection(6, QStringLiteral("Admin"));
        QCOMPARE(m_shell->adminPage()->currentSectionKey(), key);
        QCOMPARE(m_shell->currentHelpPage(), adminSectionHelpPage(key));
    }

    // Closing asks the administration page's two questions; Cancel keeps the office open and signed in.
    void closingAsksAboutUnsavedAdministration_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("discard");
        QTest::addColumn<QString>("question");
        QTest::newRow("staff kept") << "staff" << false << "discard|Workflow Users|Discard unsaved staff changes?";
        QTest::newRow("staff discarded") << "staff" << true << "discard|Workflow Users|Discard unsaved staff changes?";
        QTest::newRow("company kept") << "company" << false
                                      << "discard|Company & Administrator|Discard unsaved company changes";
        QTest::newRow("company discarded") << "company" << true
                                           << "discard|Company & Administrator|Discard unsaved company changes";
    }
    void closingAsksAboutUnsavedAdministration()
    {
        QFETCH(QString, draft);
        QFETCH(bool, discard);
        QFETCH(QString, question);
        signIn("ada");
        if (draft == QLatin1String("company"))
            addCompanyRevision();
        makeShell();
        m_shell->openManagementRoute(draft == QLatin1String("staff") ? QStringLiteral("users") : QStringLiteral("company"));
        if (draft == QLatin1String("staff")) {
            auto *password = m_shell->adminPage()->findChild<QLineEdit *>(QStringLiteral("staffPassword"));
            QVERIFY(password);
            password->setText(QStringLiteral("typed"));
        } else {
            QVERIFY(m_shell->adminPage()->findChild<CompanySetupPage *>()->isLoaded());
            auto *name = m_shell->adminPage()->findChild<QLineEdit *>(QStringLiteral("company_company_name"));
            QVERIFY(name);
            name->setText(name->text() + QStringLiteral(" changed"));
            QVERIFY(m_shell->adminPage()->hasUnsavedCompanyChanges());
        }
        m_ask.asked.clear();
        m_ask.discardAnswer = discard;
        m_shell->close();
        QCOMPARE(m_ask.asked.size(), 1);
        QVERIFY2(m_ask.asked.first().startsWith(question), qPrintable(m_ask.asked.first()));
        if (discard) {
            QTRY_VERIFY(m_shell.isNull());
            WorkflowSession session;
            QVERIFY(!m_service->currentSession(session).ok);
        } else {
            QVERIFY(m_shell);
            WorkflowSession session;
            QVERIFY(m_service->currentSession(session).ok);
            delete m_shell.data();
        }
    }

    // Text typed into an incident is never dropped on the way out: every exit asks Save /
    // Discard / Cancel. Cancel stays with the text, Discard reloads the stored incident and
    // leaves, Save stores the text and leaves.
    void leavingAnEditedIncidentAsks_data()
    {
        QTest::addColumn<QString>("exit");
        QTest::addColumn<int>("choice");
        const QStringList exits = {"rail", "other incident", "new incident", "route", "sign out"};
        for (const QString &exit : exits) {
            QTest::newRow(qPrintable(exit + " / cancel")) << exit << int(AskUser::SaveChoice::Cancel);
            QTest::newRow(qPrintable(exit + " / discard")) << exit << int(AskUser::SaveChoice::Discard);
            QTest::newRow(qPrintable(exit + " / save")) << exit << int(AskUser::SaveChoice::Save);
        }
    }
    void leavingAnEditedIncidentAsks()
    {
        QFETCH(QString, exit);
        QFETCH(int, choice);
        // An incident of controlled values without issues, so that Save can store it.
        QCOMPARE(ServiceTestSupport::exec(path(), "INSERT INTO incidents (incident_id, case_number, incident_title, "
                                                  "incident_type, allegation_summary, case_status) SELECT 9, "
                                                  "'C-2026-009', 'Stock count', value_code, 'Count.', 'draft' FROM "
                                                  "workflow_lookup_values WHERE category_key='incident_type' AND "
                                                  "active_flag=1 ORDER BY sort_order LIMIT 1;"),
                 QString());
        signIn("eve");
        makeShell();
        emit m_shell->dashboardPage()->openIncidentRequested(9);
        QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
        IncidentWorkspacePage *page = m_shell->incidentWorkspacePage();
        auto *details = page->findChild<QLineEdit *>(QStringLiteral("detailsLocationDetails"));
        QVERIFY(details);
        QVERIFY(!page->hasUnsavedChanges());
        details->setText(QStringLiteral("Back office, second floor"));
        QVERIFY(page->hasUnsavedChanges());
        m_ask.asked.clear();
        m_ask.saveChoice = AskUser::SaveChoice(choice);

        if (exit == QLatin1String("rail"))
            m_shell->rail()->list()->setCurrentRow(1);
        else if (exit == QLatin1String("other incident"))
            emit m_shell->incidentsPage()->openIncidentRequested(2);
        else if (exit == QLatin1String("new incident"))
            emit m_shell->incidentsPage()->newIncidentRequested();
        else if (exit == QLatin1String("route"))
            m_shell->openManagementRoute(QStringLiteral("cases"));
        else
            headerButton("officeSignOut")->click();

        QVERIFY(!m_ask.asked.isEmpty());
        QCOMPARE(m_ask.asked.first(),
                 QStringLiteral("save|Incident Workspace|This incident has unsaved changes. Save them before "
                                "leaving? Discard loses them.\n\nUnsaved input in: Incident Details"));
        const QString stored = sqlite(path(), "SELECT ifnull(location_details,'') FROM incidents WHERE incident_id=9;");
        if (choice == int(AskUser::SaveChoice::Cancel)) {
            QVERIFY(m_shell);
            QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
            QCOMPARE(m_shell->rail()->currentSection(), 0);
            QCOMPARE(page->snapshot().incident.incident_id, 9);
            QCOMPARE(details->text(), QStringLiteral("Back office, second floor"));
            QCOMPARE(stored, QString());
            WorkflowSession session;
            QVERIFY(m_service->currentSession(session).ok);
            // Asked once: nothing else ran after the refusal.
            QCOMPARE(m_ask.asked.size(), 1);
            return;
        }
        QVERIFY2(stored == (choice == int(AskUser::SaveChoice::Save) ? QStringLiteral("Back office, second floor")
                                                                     : QString()),
                 qPrintable(m_ask.asked.join('\n')));
        if (exit == QLatin1String("sign out")) {
            QTRY_VERIFY(m_shell.isNull());
            return;
        }
        QVERIFY(!page->hasUnsavedChanges());
        // Left once: the next exit does not ask again.
        m_ask.asked.clear();
        m_shell->rail()->list()->setCurrentRow(3);
        QVERIFY2(m_ask.asked.isEmpty(), qPrintable(m_ask.asked.join('\n')));
    }

    // Input typed into any tab's form is asked about on every way out, and Cancel keeps it:
    // the page, the typed value and the session stay, and nothing is written.
    void everyFormAsksOnEveryExit_data()
    {
        typedFormRows({"rail", "rail, current row", "other incident", "reload", "sign out", "close"});
    }
    void everyFormAsksOnEveryExit()
    {
        QFETCH(QString, field);
        QFETCH(QString, tab);
        QFETCH(QString, value);
        QFETCH(QString, exit);
        const WorkspaceFixture::FullIncident full = openFullIncident();
        QVERIFY(full.incidentId > 0);
        IncidentWorkspacePage *page = m_shell->incidentWorkspacePage();
        QVERIFY(!page->hasUnsavedChanges());
        const QString typed = typeInto(field, value);
        QVERIFY2(!typed.isEmpty(), qPrintable(field));
        QVERIFY(page->hasUnsavedChanges());
        const QString audit = sqlite(path(), "SELECT COUNT(*) FROM workflow_audit_log;");
        m_ask.asked.clear();
        m_ask.saveChoice = AskUser::SaveChoice::Cancel;

        leaveBy(exit);

        QVERIFY(m_shell);
        QCOMPARE(m_ask.asked.size(), 1);
        QVERIFY2(m_ask.asked.first().startsWith(QStringLiteral("save|Incident Workspace|This incident has unsaved "
                                                               "changes.")),
                 qPrintable(m_ask.asked.first()));
        QVERIFY2(m_ask.asked.first().endsWith(QStringLiteral("Unsaved input in: ") + tab),
                 qPrintable(m_ask.asked.first()));
        QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
        QCOMPARE(page->snapshot().incident.incident_id, full.incidentId);
        QCOMPARE(fieldText(field), typed);
        QVERIFY(page->hasUnsavedChanges());
        WorkflowSession session;
        QVERIFY(m_service->currentSession(session).ok);
        QCOMPARE(sqlite(path(), "SELECT COUNT(*) FROM workflow_audit_log;"), audit);
        delete m_shell.data();
    }

    // Discard drops the typed input and lets the person go; the next exit does not ask.
    void discardLeavesWithoutTheInput_data()
    {
        typedFormRows({"rail", "reload"});
    }
    void discardLeavesWithoutTheInput()
    {
        QFETCH(QString, field);
        QFETCH(QString, tab);
        QFETCH(QString, value);
        QFETCH(QString, exit);
        QVERIFY(openFullIncident().incidentId > 0);
        IncidentWorkspacePage *page = m_shell->incidentWorkspacePage();
        const QString typed = typeInto(field, value);
        m_ask.asked.clear();
        m_ask.saveChoice = AskUser::SaveChoice::Discard;
        leaveBy(exit);
        QCOMPARE(m_ask.asked.size(), 1);
        QVERIFY2(fieldText(field) != typed, qPrintable(fieldText(field)));
        QVERIFY(!page->hasUnsavedChanges());
        if (exit == QLatin1String("rail"))
            QCOMPARE(m_shell->pageStack()->currentIndex(), 3);
        m_ask.asked.clear();
        m_shell->rail()->list()->setCurrentRow(1);
        QVERIFY2(m_ask.asked.isEmpty(), qPrintable(m_ask.asked.join('\n')));
        delete m_shell.data();
    }

    // Save stores the typed input of the form and then leaves; a refused save keeps the page on
    // the refusing tab with the text.
    void saveStoresTheFormBeforeLeaving_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("details") << "detailsLocationDetails" << "Back office, second floor"
                                 << "SELECT location_details FROM incidents WHERE incident_id=%1" << "";
        QTest::newRow("consent, refused")
            << "consentWitness" << "Officer Amar"
            << "SELECT COUNT(*) FROM consents WHERE witness_name='Officer Amar' AND incident_id=%1"
            << "warn|Consent / Compliance|Consent type is required.";
        QTest::newRow("question design")
            << "questionDesignName" << "Cash box v2, revised"
            << "SELECT set_name FROM question_sets_v2 WHERE incident_id=%1 ORDER BY question_set_id DESC LIMIT 1"
            << "";
        QTest::newRow("pretest notes")
            << "pretestNotes" << "Examinee asked twice about the date."
            << "SELECT r.notes FROM question_set_pretest_reviews_v2 r JOIN question_sets_v2 s USING "
               "(question_set_id) WHERE s.incident_id=%1 AND s.set_name='Cash box v2'"
            << "";
        QTest::newRow("pretest clarification")
            << "pretestClarificationNotes" << "Explained the word removal."
            << "SELECT group_concat(r.clarification_notes) FROM question_pretest_reviews_v2 r JOIN question_sets_v2 s "
               "USING (question_set_id) WHERE s.incident_id=%1 AND s.set_name='Cash box v2'"
            << "";
        QTest::newRow("findings")
            << "findingsLimitations" << "Only one chart was usable."
            << "SELECT f.limitation_summary FROM findings f JOIN kestrilon_exams e USING (exam_id) WHERE "
               "e.incident_id=%1 ORDER BY f.finding_id DESC LIMIT 1"
            << "";
        QTest::newRow("suitability") << "suitabilityReviewer" << "Dana Levi"
                                     << "SELECT group_concat(reviewer) FROM suitability_reviews WHERE incident_id=%1"
                                     << "";
        QTest::newRow("exam preparation without a record, refused")
            << "preparationNotes" << "Bring the signed consent."
            << "SELECT COUNT(*) FROM kestrilon_exams WHERE notes='Bring the signed consent.' AND incident_id=%1"
            << "warn|Exam Preparation|This exam has no record yet and leaving does not create one";
        QTest::newRow("analytics review without an event, refused")
            << "postAnalyticsReviewNote" << "Timing confirmed on replay."
            << "SELECT COUNT(*) FROM analytics_event_reviews WHERE review_note='Timing confirmed on replay.'"
            << "inform|Event Review|Select a question event before saving a review.";
        QTest::newRow("attachment, refused")
            << "attachmentNote" << "Photo of the empty shelf."
            << "SELECT COUNT(*) FROM incident_attachments WHERE note='Photo of the empty shelf.' AND incident_id=%1"
            << "warn|Attachments|";
    }
    void saveStoresTheFormBeforeLeaving()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, query);
        QFETCH(QString, refusal);
        const WorkspaceFixture::FullIncident full = openFullIncident();
        QVERIFY(full.incidentId > 0);
        IncidentWorkspacePage *page = m_shell->incidentWorkspacePage();
        const QString typed = typeInto(field, value);
        QVERIFY(!typed.isEmpty());
        m_ask.asked.clear();
        m_ask.saveChoice = AskUser::SaveChoice::Save;
        m_shell->rail()->list()->setCurrentRow(3);
        const QString stored = sqlite(path(), query.arg(full.incidentId));
        if (!refusal.isEmpty()) {
            QVERIFY2(m_ask.asked.size() == 2 && m_ask.asked.at(1).startsWith(refusal), qPrintable(m_ask.asked.join('\n')));
            QCOMPARE(stored, QStringLiteral("0"));
            QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
            QCOMPARE(m_shell->rail()->currentSection(), 0);
            QVERIFY(page->tabs()->currentWidget()->isAncestorOf(page->findChild<QWidget *>(field)));
            QCOMPARE(fieldText(field), typed);
            QVERIFY(page->hasUnsavedChanges());
        } else {
            QVERIFY2(stored.contains(value), qPrintable(stored + QLatin1Char('\n') + m_ask.asked.join('\n')));
            QCOMPARE(m_shell->pageStack()->currentIndex(), 3);
            QVERIFY(!page->hasUnsavedChanges());
        }
        delete m_shell.data();
    }

    // One Save stores the input of every tab at once: no tab's save drops what another holds.
    void saveStoresEveryFormTogether()
    {
        const WorkspaceFixture::FullIncident full = openFullIncident();
        QVERIFY(full.incidentId > 0);
        IncidentWorkspacePage *page = m_shell->incidentWorkspacePage();
        typeInto(QStringLiteral("detailsLocationDetails"), QStringLiteral("Back office"));
        typeInto(QStringLiteral("consentWitness"), QStringLiteral("Officer Amar"));
        typeInto(QStringLiteral("consentType"), QStringLiteral("@next"));
        typeInto(QStringLiteral("questionDesignScope"), QStringLiteral("Only the night of 3 May."));
        typeInto(QStringLiteral("pretestNotes"), QStringLiteral("Asked twice about the date."));
        typeInto(QStringLiteral("pretestClarificationNotes"), QStringLiteral("Explained removal."));
        m_ask.asked.clear();
        m_ask.saveChoice = AskUser::SaveChoice::Save;
        emit m_shell->incidentsPage()->openIncidentRequested(1);
        QVERIFY2(m_ask.asked.first().endsWith(QStringLiteral("Unsaved input in: Incident Details, Question Design, "
                                                             "Pretest Review, Consent / Compliance")),
                 qPrintable(m_ask.asked.first()));
        const QString id = QString::number(full.incidentId);
        QCOMPARE(sqlite(path(), "SELECT location_details FROM incidents WHERE incident_id=" + id),
                 QStringLiteral("Back office"));
        QCOMPARE(sqlite(path(), "SELECT COUNT(*) FROM consents WHERE witness_name='Officer Amar' AND incident_id=" + id),
                 QStringLiteral("1"));
        QCOMPARE(sqlite(path(), "SELECT scope_statement FROM question_sets_v2 WHERE set_name='Cash box v2'"),
                 QStringLiteral("Only the night of 3 May."));
        QCOMPARE(sqlite(path(), "SELECT r.notes FROM question_set_pretest_reviews_v2 r JOIN question_sets_v2 s USING "
                                "(question_set_id) WHERE s.set_name='Cash box v2'"),
                 QStringLiteral("Asked twice about the date."));
        QVERIFY2(sqlite(path(), "SELECT group_concat(r.clarification_notes) FROM question_pretest_reviews_v2 r JOIN "
                                "question_sets_v2 s USING (question_set_id) WHERE s.set_name='Cash box v2'")
                     == QStringLiteral("Explained removal."),
                 qPrintable(m_ask.asked.join('\n')));
        QCOMPARE(page->snapshot().incident.incident_id, 1);
        QVERIFY(!page->hasUnsavedChanges());
        delete m_shell.data();
    }

    // A tab that stores its own form re-reads the incident; what is typed in the other tabs
    // and in the details stays on screen and still counts as unsaved.
    void oneTabsSaveKeepsTheOthersInput()
    {
        const WorkspaceFixture::FullIncident full = openFullIncident();
        QVERIFY(full.incidentId > 0);
        IncidentWorkspacePage *page = m_shell->incidentWorkspacePage();
        typeInto(QStringLiteral("detailsLocationDetails"), QStringLiteral("Back office"));
        typeInto(QStringLiteral("consentWitness"), QStringLiteral("Officer Amar"));
        typeInto(QStringLiteral("attachmentNote"), QStringLiteral("Photo of the shelf."));
        typeInto(QStringLiteral("pretestNotes"), QStringLiteral("Asked twice about the date."));
        m_ask.asked.clear();
        for (QPushButton *b : page->findChildren<QPushButton *>())
            if (b->text() == QLatin1String("Save Review Notes"))
                b->click();
        QCOMPARE(sqlite(path(), "SELECT r.notes FROM question_set_pretest_reviews_v2 r JOIN question_sets_v2 s USING "
                                "(question_set_id) WHERE s.set_name='Cash box v2'"),
                 QStringLiteral("Asked twice about the date."));
        QCOMPARE(fieldText(QStringLiteral("detailsLocationDetails")), QStringLiteral("Back office"));
        QCOMPARE(fieldText(QStringLiteral("consentWitness")), QStringLiteral("Officer Amar"));
        QCOMPARE(fieldText(QStringLiteral("attachmentNote")), QStringLiteral("Photo of the shelf."));
        QVERIFY(page->hasUnsavedChanges());
        m_ask.asked.clear();
        m_shell->rail()->list()->setCurrentRow(3);
        QVERIFY2(!m_ask.asked.isEmpty()
                     && m_ask.asked.first().endsWith(
                         QStringLiteral("Unsaved input in: Incident Details, Consent / Compliance, Attachments")),
                 qPrintable(m_ask.asked.join('\n')));
        delete m_shell.data();
    }

    // A set chosen and typed against in Question Design or Pretest Review stays chosen, with its
    // text, when another tab's save re-reads the incident (which names another set as current).
    void anotherTabsSaveKeepsTheSetBeingTyped_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::newRow("question design") << "questionDesignScope" << "Only the night of 3 May.";
        QTest::newRow("pretest review") << "pretestNotes" << "Examinee asked twice about the date.";
    }
    void anotherTabsSaveKeepsTheSetBeingTyped()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        const WorkspaceFixture::FullIncident full = openFullIncident();
        QVERIFY(full.incidentId > 0);
        IncidentWorkspacePage *page = m_shell->incidentWorkspacePage();
        const QVector<QuestionSetRecord> &sets = page->snapshot().questionSets;
        QVERIFY(sets.size() >= 2);
        const int current = page->snapshot().selectedQuestionSetId;
        const int other = sets.first().question_set_id == current ? sets.last().question_set_id
                                                                  : sets.first().question_set_id;
        auto chosenSet = [&]() {
            if (field.startsWith(QLatin1String("pretest")))
                return page->findChild<QComboBox *>(QStringLiteral("pretestSet"))->currentData().toInt();
            return page->findChild<QuestionDesignTab *>()->currentSet().question_set_id;
        };
        if (field.startsWith(QLatin1String("pretest"))) {
            auto *combo = page->findChild<QComboBox *>(QStringLiteral("pretestSet"));
            combo->setCurrentIndex(combo->findData(other));
        } else {
            QTableWidget *table = page->findChild<QTableWidget *>(QStringLiteral("questionDesignSets"));
            for (int row = 0; row < table->rowCount(); ++row)
                if (table->item(row, 0)->text().toInt() == other)
                    table->setCurrentCell(row, 0);
        }
        QCOMPARE(chosenSet(), other);
        const QString typed = typeInto(field, value);
        typeInto(QStringLiteral("suitabilityReviewer"), QStringLiteral("Dana Levi"));
        m_ask.asked.clear();
        page->findChild<QPushButton *>(QStringLiteral("suitabilitySave"))->click();
        QCOMPARE(sqlite(path(), "SELECT group_concat(reviewer) FROM suitability_reviews WHERE incident_id="
                                    + QString::number(full.incidentId)),
                 QStringLiteral("Dana Levi"));
        QCOMPARE(chosenSet(), other);
        QCOMPARE(fieldText(field), typed);
        QVERIFY(page->hasUnsavedChanges());
        delete m_shell.data();
    }

    // Another tab's save re-reads the incident while the details hold typed input: the person's
    // own next details save goes through, and one another session made in between is refused.
    void detailsSaveAfterAnotherTabsSave_data()
    {
        QTest::addColumn<QString>("saveButton");
        QTest::addColumn<QString>("otherField");
        QTest::addColumn<QString>("otherValue");
        QTest::addColumn<bool>("otherSession");
        for (bool otherSession : {false, true}) {
            const QString who = otherSession ? QStringLiteral(", other session") : QString();
            QTest::newRow(qPrintable("suitability" + who)) << "suitabilitySave" << "suitabilityReviewer" << "Dana Levi"
                                                          << otherSession;
            QTest::newRow(qPrintable("pretest notes" + who)) << "Save Review Notes" << "pretestNotes"
                                                            << "Asked twice about the date." << otherSession;
        }
    }
    void detailsSaveAfterAnotherTabsSave()
    {
        QFETCH(QString, saveButton);
        QFETCH(QString, otherField);
        QFETCH(QString, otherValue);
        QFETCH(bool, otherSession);
        const WorkspaceFixture::FullIncident full = openFullIncident();
        QVERIFY(full.incidentId > 0);
        IncidentWorkspacePage *page = m_shell->incidentWorkspacePage();
        const QString id = QString::number(full.incidentId);
        const QString title = sqlite(path(), "SELECT incident_title FROM incidents WHERE incident_id=" + id);
        typeInto(QStringLiteral("detailsLocationDetails"), QStringLiteral("Back office, second floor"));
        typeInto(otherField, otherValue);
        QPushButton *save = page->findChild<QPushButton *>(saveButton);
        for (QPushButton *b : page->findChildren<QPushButton *>())
            if (!save && b->text() == saveButton)
                save = b;
        QVERIFY(save);
        save->click();
        QCOMPARE(fieldText(QStringLiteral("detailsLocationDetails")), QStringLiteral("Back office, second floor"));
        if (otherSession) {
            WorkflowService other(path());
            QVERIFY(other.login(QStringLiteral("rev"), QStringLiteral("pw 1")).ok);
            IncidentWorkspaceSnapshot theirs;
            QVERIFY(other.loadIncidentWorkspace(full.incidentId, theirs).ok);
            theirs.incident.incident_title = QStringLiteral("Renamed elsewhere");
            const WorkflowResult saved = other.saveIncidentWorkspace(theirs, {}, {}, {});
            QVERIFY2(saved.ok, qPrintable(saved.message));
        }
        m_ask.asked.clear();
        pageButton("Save Incident Workspace")->click();
        QCOMPARE(m_ask.asked.size(), 1);
        const QString location = sqlite(path(), "SELECT location_details FROM incidents WHERE incident_id=" + id);
        if (otherSession) {
            QCOMPARE(m_ask.asked.first(), QStringLiteral("warn|Incident Workspace|Incident was changed by someone "
                                                         "else. Reload before saving."));
            QVERIFY(location != QLatin1String("Back office, second floor"));
            QCOMPARE(sqlite(path(), "SELECT incident_title FROM incidents WHERE incident_id=" + id),
                     QStringLiteral("Renamed elsewhere"));
        } else {
            QVERIFY2(m_ask.asked.first().startsWith(QStringLiteral("inform|Incident Workspace|Incident workspace saved.")),
                     qPrintable(m_ask.asked.first()));
            QCOMPARE(location, QStringLiteral("Back office, second floor"));
            QCOMPARE(sqlite(path(), "SELECT incident_title FROM incidents WHERE incident_id=" + id), title);
        }
        delete m_shell.data();
    }

    // The highlighted section shows its page when clicked, also while an incident opened from it
    // is on screen; with typed input it asks first.
    void clickingTheHighlightedSectionShowsIt_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<int>("choice");
        QTest::newRow("clean") << false << int(AskUser::SaveChoice::Cancel);
        QTest::newRow("typed, cancel") << true << int(AskUser::SaveChoice::Cancel);
        QTest::newRow("typed, discard") << true << int(AskUser::SaveChoice::Discard);
    }
    void clickingTheHighlightedSectionShowsIt()
    {
        QFETCH(bool, typed);
        QFETCH(int, choice);
        signIn("eve");
        makeShell();
        m_shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_shell.data()));
        clickRailRow(1);
        expectSection(1, QStringLiteral("Incidents"));
        emit m_shell->incidentsPage()->openIncidentRequested(1);
        QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
        if (typed)
            m_shell->incidentWorkspacePage()->findChild<QLineEdit *>(QStringLiteral("detailsLocationDetails"))
                ->setText(QStringLiteral("Back office"));
        m_ask.asked.clear();
        m_ask.saveChoice = AskUser::SaveChoice(choice);
        clickRailRow(1);
        QCOMPARE(m_ask.asked.size(), typed ? 1 : 0);
        if (choice == int(AskUser::SaveChoice::Cancel) && typed) {
            QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
            QCOMPARE(m_shell->rail()->currentSection(), 1);
            return;
        }
        expectSection(1, QStringLiteral("Incidents"));
        // Clicking it again only refreshes the page on screen.
        m_ask.asked.clear();
        clickRailRow(1);
        expectSection(1, QStringLiteral("Incidents"));
        QVERIFY(m_ask.asked.isEmpty());
    }

    // A careless caller deletes the shell from a box that a save shows while the leave question
    // stores the forms one by one: nothing runs on the dead shell and no later form is stored.
    void shellDestroyedWhileSavingOnTheWayOut_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("exit");
        for (const char *exit : {"other incident", "rail", "close"}) {
            QTest::newRow(qPrintable(QStringLiteral("incident saved / ") + exit)) << "Incident workspace saved." << exit;
            QTest::newRow(qPrintable(QStringLiteral("set saved / ") + exit)) << "Question set saved." << exit;
        }
    }
    void shellDestroyedWhileSavingOnTheWayOut()
    {
        QFETCH(QString, box);
        QFETCH(QString, exit);
        const WorkspaceFixture::FullIncident full = openFullIncident();
        QVERIFY(full.incidentId > 0);
        // A shell whose boxes delete it, on the same incident.
        InformHookAskUser ask;
        ask.saveChoice = AskUser::SaveChoice::Save;
        ask.informed = [this, box](const QString &text) {
            if (text.startsWith(box))
                delete m_shell.data();
        };
        delete m_shell.data();
        m_shell = new WorkflowShellWindow(m_service.get(), nullptr, nullptr, nullptr, &ask);
        emit m_shell->incidentsPage()->openIncidentRequested(full.incidentId);
        typeInto(QStringLiteral("detailsLocationDetails"), QStringLiteral("Back office"));
        typeInto(QStringLiteral("questionDesignScope"), QStringLiteral("Only the night of 3 May."));
        typeInto(QStringLiteral("pretestNotes"), QStringLiteral("Asked twice about the date."));
        if (exit == QLatin1String("other incident"))
            emit m_shell->incidentsPage()->openIncidentRequested(1);
        else if (exit == QLatin1String("rail"))
            m_shell->rail()->list()->setCurrentRow(3);
        else
            m_shell->close();
        QVERIFY(m_shell.isNull());
        QCOMPARE(sqlite(path(), "SELECT r.notes FROM question_set_pretest_reviews_v2 r JOIN question_sets_v2 s USING "
                                "(question_set_id) WHERE s.set_name='Cash box v2'"),
                 QString());
    }

    // A failed save keeps the incident open with its text.
    void leavingWithAFailedSaveStays()
    {
        signIn("eve");
        makeShell();
        emit m_shell->dashboardPage()->openIncidentRequested(1);
        auto *title = m_shell->incidentWorkspacePage()->findChild<QLineEdit *>(QStringLiteral("detailsIncidentTitle"));
        QVERIFY(title);
        title->clear();
        m_ask.asked.clear();
        m_ask.saveChoice = AskUser::SaveChoice::Save;
        m_shell->rail()->list()->setCurrentRow(1);
        QVERIFY2(m_ask.asked.size() == 2 && m_ask.asked.at(1).startsWith("warn|Incident Workspace|"),
                 qPrintable(m_ask.asked.join('\n')));
        QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
        QVERIFY(m_shell->incidentWorkspacePage()->hasUnsavedChanges());
        QCOMPARE(sqlite(path(), "SELECT incident_title FROM incidents WHERE incident_id=1;"),
                 QStringLiteral("Warehouse cash shortage"));
    }

    // The administration page's drill-downs lead to the incident workspace.
    void administrationOpensIncidents()
    {
        signIn("ada");
        makeShell();
        m_shell->rail()->list()->setCurrentRow(6);
        emit m_shell->adminPage()->openIncidentRequested(1);
        QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
    }

    // On the Management center the page's help is the office guide at its "company" topic.
    void contextHelpOnManagementCenterOpensTheGuide()
    {
        signIn("eve");
        makeShell();
        m_shell->rail()->list()->setCurrentRow(7);
        QString topic;
        m_ask.dialogAnswer = [&topic](QDialog &d) {
            if (auto *list = d.findChild<QListWidget *>())
                if (list->currentItem())
                    topic = list->currentItem()->data(Qt::UserRole).toString();
            return int(QDialog::Rejected);
        };
        headerButton("officeContextHelp")->click();
        QCOMPARE(m_ask.asked, QStringList{QStringLiteral("dialog||")});
        QCOMPARE(topic, QStringLiteral("company"));
        QVERIFY(m_urls.opened.isEmpty());
    }

    void onlineHelpOpensTheStartPage()
    {
        signIn("eve");
        makeShell();
        m_shell->findChild<QAction *>(QStringLiteral("onlineHelpAction"))->trigger();
        QCOMPARE(m_urls.opened, QList<QUrl>{composeHelpUrl(configuredHelpBaseUrl(m_service.get()), QString(),
                                                           QStringLiteral("en"))});
    }

    // Section pages are guarded; the incident workspace is not.
    void sectionPagesCarryAGuard()
    {
        signIn("eve");
        makeShell();
        for (int index = 0; index < m_shell->pageStack()->count(); ++index) {
            auto *area = qobject_cast<QScrollArea *>(m_shell->pageStack()->widget(index));
            QVERIFY(area);
            QVERIFY(area->widgetResizable());
            QCOMPARE(area->frameShape(), QFrame::NoFrame);
            bool guarded = false;
            for (QObject *child : area->widget()->children())
                guarded = guarded || dynamic_cast<OfficePresentationGuard *>(child);
            QCOMPARE(guarded, index != 8);
        }
    }

    // The dashboard comes back with a table cut off at the bottom of the page and re-reads its
    // rows: nothing of them is left outside the page, there or on the pages after it.
    void dashboardRowsStayOnTheDashboard()
    {
        for (int id = 4; id < 34; ++id)
            addIncident(id);
        signIn("eve");
        makeShell();
        m_shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_shell.data()));
        // The height at which a table straddles the page's bottom (the window shows fitted to the
        // test screen, which is smaller).
        m_shell->resize(1440, 900);
        QTRY_COMPARE(m_shell->size(), QSize(1440, 900));
        QStackedWidget *stack = m_shell->pageStack();
        const int stackBottom = stack->mapTo(m_shell.data(), QPoint(0, stack->height())).y();
        bool cutOff = false;
        for (QTableWidget *table : m_shell->dashboardPage()->findChildren<QTableWidget *>()) {
            const int top = table->mapTo(m_shell.data(), QPoint(0, 0)).y();
            cutOff = cutOff || (top < stackBottom && top + table->height() > stackBottom);
        }
        QVERIFY(cutOff);
        for (int section : {1, 0, 1, 3}) {
            m_shell->rail()->list()->setCurrentRow(section);
            QTest::qWait(50);
            QTRY_COMPARE(staleAreaWorkflowShellWindow(m_shell.data()), QRect());
        }
    }

    // Every section in English and Hebrew; the rail sits on the right in Hebrew. With
    // KESTRILON_SCREENSHOT_DIR set, each is saved as a picture to look at.
    void sectionsInEachLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
    }

    void sectionsInEachLanguage()
    {
        QFETCH(QString, language);
        const ScopedInterfaceLanguage shownLanguage(language);
        signIn("ada");
        addCompanyRevision();
        makeShell();
        m_shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_shell.data()));
        const bool rightToLeft = language == QLatin1String("he");
        QCOMPARE(m_shell->layoutDirection(), rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        const int railX = m_shell->rail()->mapTo(m_shell.data(), QPoint(0, 0)).x();
        const int stackX = m_shell->pageStack()->mapTo(m_shell.data(), QPoint(0, 0)).x();
        QCOMPARE(railX > stackX, rightToLeft);
        if (rightToLeft)
            QCOMPARE(m_shell->rail()->list()->item(1)->text(), QStringLiteral("אירועים"));
        for (int section = 0; section < 8; ++section) {
            m_shell->rail()->list()->setCurrentRow(section);
            QTest::qWait(30);
            saveScreenshot(m_shell.data(), QStringLiteral("shell-%1-%2").arg(section).arg(language));
        }
        emit m_shell->findingsPage()->openFindingsRequested(1, 1);
        QTest::qWait(30);
        saveScreenshot(m_shell.data(), QStringLiteral("shell-workspace-%1").arg(language));
    }
};

QTEST_MAIN(tst_WorkflowShellWindow)
#include "tst_WorkflowShellWindow.moc"
