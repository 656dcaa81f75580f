/*
 * Drives a shell window through its rail, header buttons, routes and page signals, and checks
 * which page is on screen, what the user was asked, which help addresses were opened and which
 * audit rows were written. A test usually calls signIn() and then makeShell(), in that order,
 * because the shell takes its header and start section from the session it finds. Message boxes
 * and dialogs are answered by m_ask, and opened help addresses are collected in m_urls, so nothing
 * waits for a person. Rail rows and the first eight stack pages share the same numbers, 0 to 7;
 * the incident workspace is stack page 8 and has no rail row. Incidents added during a test reach
 * the pages only when the shell reads them again, which is how the refresh tests tell a re-read
 * from a page left alone.
 */
#include "ShellWindowOffice.h"

#include "workflow/admin/ui/OperationalAnalyticsPage.h"

#include <sqlite3.h>

#include <atomic>
#include <future>
#include <memory>

// The office shell: its start section per role, its header, routes, rail, incident slots, help,
// nested dialogs and sign-out. The audit trail is read back with the sqlite3 shell.
class tst_WorkflowShellWindow : public QObject, public ShellWindowOffice
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpSuite(); }
    void cleanupTestCase() { tearDownSuite(); }
    // Qt Test runs init() and cleanup() around each data row, not just each function. Many rows
    // end with the shell already deleted, so cleanup() must cope with a null m_shell. It also runs
    // after a failed check, when a test may have stopped halfway.
    void init() { setUpOffice(); }
    void cleanup() { tearDownOffice(); }

    // Only the administrator's start depends on the saved company: ada opens on 6 without one and
    // on 7 with one, while eve opens on 0 in both cases. The "two roles" row fixes how several
    // roles are joined in the header, with a comma and in this order.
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
        // The company is saved before the shell is made, because the start section is checked
        // straight after makeShell() and nothing in this test would move the shell later.
        if (companySaved)
            addCompanyRevision();
        signIn(login);
        makeShell();
        expectSection(section, title);
        QCOMPARE(m_shell->signedInLabel()->text(), header);
        // Plain text keeps a user name that contains markup characters from being rendered as rich
        // text in the header.
        QCOMPARE(m_shell->signedInLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(m_shell->windowTitle(), QStringLiteral("Kestrilon Workflow Shell"));
        // Nine pages are the eight rail sections, 0 to 7, plus the incident workspace at index 8.
        // Adding a section shifts the workspace index that other tests here spell out as 8.
        QCOMPARE(m_shell->pageStack()->count(), 9);
        // Other tests depend on this attribute: they close the shell, deliver the deferred
        // deletion and then expect m_shell to be null.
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
        // Asking for a page through its accessor builds it if need be but must not read it. Zero
        // rows here therefore show that building and reading are separate steps, since the same
        // table has rows once its section is selected below.
        QCOMPARE(tableRows(m_shell->incidentsPage()), 0);
        QCOMPARE(tableRows(m_shell->examsPage()), 0);
        // The dashboard counts as read as soon as one of its tables has a row. The page is settled
        // before counting, so that a read still under way is not taken for no read at all.
        const auto dashboardRead = [this] {
            settle(m_shell->dashboardPage());
            for (const QTableWidget *table : m_shell->dashboardPage()->findChildren<QTableWidget *>())
                if (table->rowCount() > 0)
                    return true;
            return false;
        };
        // For eve the first page is 0, so the dashboard must already hold rows; for ada it is 6,
        // so the dashboard must still be empty although it has just been built by the accessor.
        QCOMPARE(dashboardRead(), first == 0);
        m_shell->rail()->list()->setCurrentRow(1);
        QVERIFY(tableRows(m_shell->incidentsPage()) > 0);
        // Coming back to row 0 is the dashboard's first showing for ada, and that showing has to
        // fill it. For eve it is simply shown again.
        m_shell->rail()->list()->setCurrentRow(0);
        QVERIFY(dashboardRead());
    }

    void signInBuildsOnlyTheFirstPage_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<bool>("companySaved");
        QTest::addColumn<int>("first");
        QTest::newRow("administrator, no company: Admin") << "ada" << false << 6;
        QTest::newRow("administrator, company saved: Management center") << "ada" << true << 7;
        QTest::newRow("examiner: Dashboard") << "eve" << false << 0;
    }

    // Signing in builds the widgets of the first page shown alone; a section's page is built when
    // it is first shown, and the incident workspace when an incident is first opened.
    void signInBuildsOnlyTheFirstPage()
    {
        QFETCH(QString, login);
        QFETCH(bool, companySaved);
        QFETCH(int, first);
        if (companySaved)
            addCompanyRevision();
        signIn(login);
        makeShell();
        m_shell->show();
        // Pages are tested with isPageBuilt(), which does not create them. Calling an accessor
        // such as incidentsPage() here would build the very page whose absence is being checked.
        const auto built = [this] {
            QList<int> indexes;
            for (int index = 0; index < m_shell->pageStack()->count(); ++index)
                if (m_shell->isPageBuilt(index))
                    indexes << index;
            return indexes;
        };
        QCOMPARE(built(), QList<int>{first});
        QVERIFY(m_shell->pageStack()->currentWidget()->isVisible());
        // The next section has to differ from the first. The rows start at 6, 7 and 0, so next is
        // 1 each time, which is also what lets the page be cast to IncidentsPage further down; a
        // row starting at 1 would need another cast.
        const int next = first == 1 ? 2 : 1;
        m_shell->rail()->list()->setCurrentRow(next);
        // built() lists indexes in ascending order, so the expected pair is sorted as well: with
        // first 6 and next 1 it is {1, 6}, with first 0 it is {0, 1}.
        QCOMPARE(built(), (QList<int>{std::min(first, next), std::max(first, next)}));
        // The page is reached through the stack's scroll area instead of its accessor, which shows
        // that selecting the row alone built it and put it in place.
        auto *area = qobject_cast<QScrollArea *>(m_shell->pageStack()->currentWidget());
        QVERIFY(area && area->widget() && area->widget()->isVisible());
        settle(area->widget());
        QVERIFY(tableRows(area->widget()) > 0);
        // Neither signing in nor showing a section may build the workspace at index 8. The signal
        // on the next line is the first thing that needs it.
        QVERIFY(!m_shell->isPageBuilt(8));
        emit qobject_cast<IncidentsPage *>(area->widget())->openIncidentRequested(1);
        QVERIFY(m_shell->isPageBuilt(8));
        QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
        QVERIFY(m_shell->incidentWorkspaceArea()->widget()->isVisible());
        QVERIFY(m_ask.asked.isEmpty());
    }

    // A user deactivated after signing in: the session no longer validates.
    void deactivatedUserHasNoSession()
    {
        signIn("ada");
        // The user row is changed after signIn(), so the session was good when it was made and has
        // to be found invalid when the shell looks at it. The shell must still come up, on the
        // Dashboard, without naming a user. An empty result from exec() means the statement ran
        // without error.
        QCOMPARE(ServiceTestSupport::exec(path(), "UPDATE workflow_users SET active_flag = 0 WHERE login_name='ada';"),
                 QString());
        makeShell();
        QCOMPARE(m_shell->signedInLabel()->text(), QStringLiteral("No active session"));
        expectSection(0, QStringLiteral("Dashboard"));
    }

    void noSessionAtAll()
    {
        // There is no signIn() here on purpose: the shell must be constructible without a session
        // and then behaves as it does for one that no longer validates.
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
        // This is a precondition of the test, not a rule of the shell. On a screen wide enough for
        // 1440 plus the frame nothing would have to shrink, so the test fails there instead of
        // passing without having tried anything.
        QVERIFY(free.width() < 1440 + ScreenFit::assumedFrameWidth);
        QVERIFY(m_shell->width() <= free.width());
        QVERIFY(m_shell->height() <= free.height());
        m_shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_shell));
        // The check is retried because the frame's final size and place may only be known some
        // time after the window is first exposed.
        QTRY_VERIFY(free.contains(m_shell->frameGeometry()));
        // A fixed minimum of 1180 would push the window past a narrower screen, so the minimum has
        // to give way too.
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
        // The spy is set up while the shell exists and keeps its records after the shell is gone.
        // The count is read before the deferred deletion is delivered.
        QSignalSpy closed(m_shell.data(), &WorkflowShellWindow::shellClosed);
        if (how == QLatin1String("button"))
            headerButton("officeSignOut")->click();
        else
            QVERIFY(m_shell->close());
        QCOMPARE(closed.count(), 1);
        // Closing only schedules the deletion. Deferred deletes are not handled until control
        // returns to the event loop, so the test asks for them by type; without this line m_shell
        // would still point to a live object.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(m_shell.isNull());
        // Rows come newest first, so the logout line above the login line means that the logout
        // was written last. The shell tool separates columns with a bar, as the expected text
        // does.
        QCOMPARE(sqlite(path(), "SELECT action_type, note FROM audit_log ORDER BY audit_id DESC LIMIT 2"),
                 QStringLiteral("logout|Workflow shell logout.\nlogin|Workflow shell login."));
        // Deleting the window is not enough: the service, which outlives the shell, must also
        // refuse to hand out a session any more.
        WorkflowSession session;
        QVERIFY(!m_service->currentSession(session).ok);
    }

    // The sign-out's audit row cannot be written (refused as by a full disk, or another copy holds
    // the write lock): the user is told it waits (a lock in the interface's words only), the session
    // still ends and the shell closes; the row is written once the database takes it, after the
    // shell has gone.
    void refusedSignOutRowIsSaidAndWrittenLater_data()
    {
        // The expected reason is read in two ways. For the refused row the warning must contain
        // "disk full"; for the locked row it must not contain "locked", since the comparison
        // further down is against !locked.
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << false << "disk full";
        QTest::newRow("another copy holds the lock") << true << "locked";
    }

    void refusedSignOutRowIsSaidAndWrittenLater()
    {
        QFETCH(bool, locked);
        QFETCH(QString, reason);
        signIn("eve");
        makeShell();
        m_shell->show();
        sqlite3 *other = nullptr;
        if (locked) {
            QCOMPARE(sqlite3_open(path().toUtf8().constData(), &other), SQLITE_OK);
            // As another program would: the program's own writers are waited out.
            QCOMPARE(sqlite3_busy_timeout(other, 120000), SQLITE_OK);
            // BEGIN IMMEDIATE takes SQLite's write lock at once, without changing anything, and
            // keeps it until the ROLLBACK below. From here on no other connection can write, so
            // the logout row has nowhere to go.
            QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        } else {
            // The trigger aborts only inserts whose action is "logout". Other audit rows still go
            // in, so the test sees the refusal of that one row and not a broken table.
            QCOMPARE(ServiceTestSupport::exec(path(), "CREATE TRIGGER no_logout BEFORE INSERT ON audit_log WHEN "
                                                      "NEW.action_type = 'logout' BEGIN SELECT RAISE(ABORT, 'disk full'); "
                                                      "END;"),
                     QString());
        }
        // Cleared so that the one message counted below can only come from signing out.
        m_ask.asked.clear();
        headerButton("officeSignOut")->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The shell must be gone while the row is still unwritten. A shell that stayed open until
        // the database gave way would fail here.
        QVERIFY(m_shell.isNull());
        QCOMPARE(m_ask.asked.size(), 1);
        QVERIFY2(m_ask.asked.first().startsWith(
                     QStringLiteral("warn||The sign-out row waits to be written to the audit log")),
                 qPrintable(m_ask.asked.first()));
        // Another program's lock is said in the examiner's words only (the engine's are the log's);
        // any other refusal with its reason.
        QCOMPARE(m_ask.asked.first().contains(reason), !locked);
        QCOMPARE(m_ask.asked.first().contains(QStringLiteral("Failed to insert")), !locked);
        WorkflowSession session;
        QVERIFY(!m_service->currentSession(session).ok);
        QCOMPARE(sqlite(path(), "SELECT COUNT(*) FROM audit_log WHERE action_type='logout'"), QStringLiteral("0"));
        // The row now lives in the service and not in the window, which is why it can still be
        // written after the window has been deleted. Exactly one row waits: a second would mean
        // that the sign-out was recorded twice.
        QCOMPARE(m_service->waitingAuditRows(), 1);
        if (locked) {
            QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(other);
        } else {
            QCOMPARE(ServiceTestSupport::exec(path(), "DROP TRIGGER no_logout;"), QString());
        }
        // Nothing in the test asks for the write again; it only runs the event loop, for up to two
        // minutes, until the service has emptied its waiting rows by itself.
        QTRY_COMPARE_WITH_TIMEOUT(m_service->waitingAuditRows(), 0, 120000);
        // The late row must read exactly like one written at once, with the same note and in its
        // place after the login.
        QCOMPARE(sqlite(path(), "SELECT action_type, note FROM audit_log ORDER BY audit_id DESC LIMIT 2"),
                 QStringLiteral("logout|Workflow shell logout.\nlogin|Workflow shell login."));
    }

    // Sign Out while the office analytics compute: the computation is held on a gate the test
    // controls, yet the shell signs out, writes its row and goes without waiting for it; the
    // computation ends on its own thread once let go, and shows nothing.
    void signOutDoesNotWaitForTheAnalytics()
    {
        signIn("ada");
        makeShell();
        m_shell->show();
        // The analytics section is built when first asked for (row 3 of Administration).
        QVERIFY(m_shell->adminPage()->section(3));
        auto *analytics = m_shell->adminPage()->findChild<OperationalAnalyticsPage *>();
        QVERIFY(analytics);
        // These objects are shared and not plain locals because the computation runs on another
        // thread and may outlast both the page and this function, for instance when a check fails
        // and the test returns early.
        auto entered = std::make_shared<std::promise<void>>();
        // The hook may be called more than once, but setting a promise twice throws. The exchange
        // lets only the first call report that the computation has begun.
        auto enteredOnce = std::make_shared<std::atomic<bool>>(false);
        auto gate = std::make_shared<std::promise<void>>();
        // The hook captures the shared future and not the gate itself. If the test returns early,
        // destroying the promise also makes the future ready, so the worker is let go at once and
        // does not sit out its two minutes.
        std::shared_future<void> opened = gate->get_future().share();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        analytics->setBeforeComputeForTesting([entered, enteredOnce, opened, ended] {
            if (!enteredOnce->exchange(true))
                entered->set_value();
            // Bounded, so that a shell that waits for the read fails this test rather than hangs it.
            opened.wait_for(std::chrono::minutes(2));
            *ended = true;
        });
        analytics->reload();
        // The sign-out only proves something once the computation is really running, so the test
        // waits until the hook has been entered before it clicks.
        QVERIFY(entered->get_future().wait_for(std::chrono::minutes(2)) == std::future_status::ready);
        QSignalSpy shown(analytics, &OperationalAnalyticsPage::analyticsShown);
        headerButton("officeSignOut")->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(m_shell.isNull());
        // The gate is still shut here, so ended can be true only if somebody waited long enough
        // for the hook's own two-minute limit to run out. That is how a blocking shell is told
        // from one that simply leaves.
        QVERIFY2(!ended->load(), "the shell waited for the office analytics");
        QCOMPARE(sqlite(path(), "SELECT action_type FROM audit_log ORDER BY audit_id DESC LIMIT 1"),
                 QStringLiteral("logout"));
        gate->set_value();
        QTRY_VERIFY_WITH_TIMEOUT(ended->load(), 120000);
        // A result posted from the worker to the interface thread would be delivered here. Only
        // after that does a count of zero show that the finished computation displayed nothing.
        QCoreApplication::processEvents();
        QCOMPARE(shown.count(), 0);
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
        // The counter would reach 2 if the second close() were treated as a fresh one. Together
        // with the single logout row below it pins that closing from inside the handler is
        // absorbed.
        int emitted = 0;
        connect(m_shell.data(), &WorkflowShellWindow::shellClosed, this, [this, &emitted, deleteIt] {
            ++emitted;
            // The shell is deleted while it is still emitting its own signal, so after shellClosed
            // the closing code may not touch any member without first checking that the window is
            // alive.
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

    // Each page that reads on a worker is left in two ways: by Sign Out, which closes the window
    // and emits shellClosed, and by plain deletion, which skips closing altogether.
    void signedOutWhileAPageReads_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<bool>("destroy");
        QTest::newRow("Incidents, Sign Out") << 1 << false;
        QTest::newRow("Exams, Sign Out") << 2 << false;
        QTest::newRow("Reports, Sign Out") << 4 << false;
        QTest::newRow("Incidents, destroyed") << 1 << true;
        QTest::newRow("Exams, destroyed") << 2 << true;
        QTest::newRow("Reports, destroyed") << 4 << true;
    }

    // The user signs out, or the shell goes with its owner, while the page just shown still reads
    // on its worker: the shell closes at once, signs out once, and nothing of the read comes after.
    void signedOutWhileAPageReads()
    {
        QFETCH(int, section);
        QFETCH(bool, destroy);
        signIn("eve");
        makeShell();
        m_shell->show();
        m_shell->rail()->list()->setCurrentRow(section);
        // The state is taken straight after the row is selected, before the test runs any event
        // loop. If the read had already ended, the check below would stop the test, because there
        // would be nothing left to interrupt.
        const bool reading = section == 1   ? m_shell->incidentsPage()->isSearching()
                             : section == 2 ? m_shell->examsPage()->isSearching()
                                            : m_shell->reportsPage()->isReading();
        QVERIFY(reading);
        QSignalSpy closed(m_shell.data(), &WorkflowShellWindow::shellClosed);
        if (destroy)
            delete m_shell.data();
        else
            headerButton("officeSignOut")->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(m_shell.isNull());
        // A destroyed shell announces nothing, so its owner cannot count on shellClosed in that
        // case; a signed-out shell announces it once. Both leave exactly one logout row.
        QCOMPARE(closed.count(), destroy ? 0 : 1);
        // Whatever the interrupted read had queued for the interface thread is delivered now, with
        // the page already gone. A late result that still reached the user would show up in m_ask.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(m_ask.asked.isEmpty());
        QCOMPARE(sqlite(path(), "SELECT COUNT(*) FROM audit_log WHERE action_type='logout'"), QStringLiteral("1"));
        WorkflowSession session;
        QVERIFY(!m_service->currentSession(session).ok);
    }

    // A shell destroyed with its owner (the program ending) still signs its user out, once.
    void destroyedWithoutClosingSignsOut()
    {
        signIn("eve");
        makeShell();
        // Deleting directly means no close event is sent, so the logout has to come from the
        // shell's destruction and not only from its close handling.
        delete m_shell.data();
        QCOMPARE(sqlite(path(), "SELECT action_type FROM audit_log ORDER BY audit_id DESC LIMIT 1"),
                 QStringLiteral("logout"));
        WorkflowSession session;
        QVERIFY(!m_service->currentSession(session).ok);
    }

    // Every row starts from section 3, Findings, because no known route leads there: staying on 3
    // can only mean that the route was ignored or, for "people", that it opened a dialog without
    // changing the section. Matching is exact, so "Cases" and " people" with a leading space count
    // as unknown.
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
        // The answer is given in place of a person: it notes the dialog's class and rejects it. A
        // route that opens an unexpected dialog is caught because the list of class names is
        // compared as a whole.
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
        // Selecting the row that is already current changes nothing in the rail, so no refresh
        // follows: the table still shows 3 although a fourth incident exists. Only the route, on
        // the next step, brings it to 4.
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
        // The stack holds a scroll area around each page, so currentWidget() is never the page
        // itself and has to be unwrapped before the two are compared.
        QCOMPARE(qobject_cast<QScrollArea *>(m_shell->pageStack()->currentWidget())->widget(),
                 static_cast<QWidget *>(m_shell->reviewQueuePage()));
        const int before = tableRows(m_shell->reviewQueuePage());
        QVERIFY(before > 0);
        addIncident(4);
        m_shell->rail()->list()->setCurrentRow(1);
        // With Incidents on screen the queue must keep its old rows. The new one may appear only
        // when row 5 is selected again, which separates reading on selection from reading in the
        // background.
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
        // The added incident brings an exam with it, hence the one extra row expected on the Exams
        // page. The detour through row 1 is needed because selecting row 2 while it is current
        // would not count as a change.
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
        // Position in this array equals rail row and stack index, 0 to 5, which the loop below
        // relies on when it selects row i and then looks at pages[i].
        QWidget *pages[] = {m_shell->dashboardPage(), m_shell->incidentsPage(), m_shell->examsPage(),
                            m_shell->findingsPage(), m_shell->reportsPage(), m_shell->reviewQueuePage()};
        int before[6];
        for (int i = 0; i < 6; ++i)
            before[i] = tableRows(pages[i]);
        addIncident(4);
        // A report is added for the new incident's exam as well, so that the Reports page also has
        // something new to show; the loop below demands strictly more rows on each of the six
        // pages.
        QCOMPARE(ServiceTestSupport::exec(path(), "INSERT INTO report_snapshots (incident_id, exam_id, "
                                                  "report_version, report_status, snapshot_html) SELECT 4, "
                                                  "exam_id, 1, 'draft', '<h1>Added</h1>' FROM kestrilon_exams "
                                                  "WHERE incident_id=4;"),
                 QString());
        // The signal is emitted by hand in place of a real save. Section 7 is on screen and is
        // none of the six pages, so not one of the row counts may move yet.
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
        // The start is Reports, row 4, whichever page sends the signal. A slot that also switched
        // to the sender's section would therefore be noticed, except for the reports signal, whose
        // own section is 4.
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
        // The signals carry incident 2 and, where they have a second number, exam 3. Reading the
        // incident back from the workspace catches a slot that passes the two the wrong way round.
        QCOMPARE(m_shell->incidentWorkspacePage()->snapshot().incident.incident_id, 2);
        QCOMPARE(m_shell->incidentWorkspacePage()->currentHelpKey(), tab);
        QCOMPARE(m_shell->currentSection(), 4);
        QCOMPARE(m_shell->rail()->currentSection(), 4);
        // While the workspace is shown, help follows its open tab and not the section still
        // highlighted in the rail.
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

    // An incident that cannot be read: the page says why and the shell stays where it was,
    // never showing the incident opened before nor running the asked operation on it. Under
    // another program's write lock an incident is read and opens, without a box.
    void openingLeavesTheShellWhereItWasUnlessRead_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("unknown incident from Findings") << "findings";
        QTest::newRow("unknown incident while another was open") << "other open";
        QTest::newRow("another program's lock") << "lock";
    }
    void openingLeavesTheShellWhereItWasUnlessRead()
    {
        QFETCH(QString, road);
        signIn("eve");
        makeShell();
        if (road == QLatin1String("findings")) {
            m_shell->rail()->list()->setCurrentRow(3);
            // No incident 77 exists. The workspace is built to try it, but the shell may switch
            // pages only after a successful read, so Findings stays on screen.
            emit m_shell->findingsPage()->openFindingsRequested(77, 1);
            QCOMPARE(m_ask.asked, QStringList{QStringLiteral("warn|Incident Workspace|Incident was not found.")});
            expectSection(3, QStringLiteral("Findings"));
            QVERIFY(m_shell->pageStack()->currentWidget() != m_shell->incidentWorkspaceArea());
            // The workspace, built for the attempt, holds no incident and was not turned to Findings.
            QCOMPARE(m_shell->incidentWorkspacePage()->snapshot().incident.incident_id, 0);
            QVERIFY(m_shell->incidentWorkspacePage()->currentHelpKey() != QLatin1String("Findings"));
            return;
        }
        m_shell->rail()->list()->setCurrentRow(1);
        if (road == QLatin1String("other open")) {
            emit m_shell->incidentsPage()->openIncidentRequested(1);
            QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
            // Row 1 is still the current row while the workspace is open, so selecting it has no
            // effect. Going through row 2 gives the rail a real change, and row 1 then shows
            // Incidents again.
            m_shell->rail()->list()->setCurrentRow(1);
            m_shell->rail()->list()->setCurrentRow(2);
            m_shell->rail()->list()->setCurrentRow(1);
            expectSection(1, QStringLiteral("Incidents"));
            m_ask.asked.clear();
            emit m_shell->incidentsPage()->openIncidentRequested(77);
            QCOMPARE(m_ask.asked, QStringList{QStringLiteral("warn|Incident Workspace|Incident was not found.")});
            expectSection(1, QStringLiteral("Incidents"));
            // The failed attempt must not disturb what the workspace already holds: incident 1 is
            // still loaded, though hidden, and the shell must not bring it up as if it were the
            // one asked for.
            QCOMPARE(m_shell->incidentWorkspacePage()->snapshot().incident.incident_id, 1);
            return;
        }
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open(path().toUtf8().constData(), &other), SQLITE_OK);
        // The guard gives the lock back and closes the connection however the test ends, including
        // when a check returns early. It is created only once the connection is open, because it
        // copies the pointer.
        const auto release = qScopeGuard([other] {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        });
        QCOMPARE(sqlite3_busy_timeout(other, 120000), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        // Another connection's BEGIN IMMEDIATE shuts out writers but not readers. Opening must
        // therefore get by with reads alone: a write on the way would run into the lock.
        emit m_shell->incidentsPage()->openIncidentRequested(2);
        QVERIFY2(m_ask.asked.isEmpty(), qPrintable(m_ask.asked.join('|')));
        QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
        QCOMPARE(m_shell->incidentWorkspacePage()->snapshot().incident.incident_id, 2);
    }

    void newIncidentFromDashboardAndIncidents()
    {
        signIn("eve");
        makeShell();
        emit m_shell->dashboardPage()->newCaseRequested();
        QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
        // Incident number 0 stands for an incident that has not been saved, the same value that
        // the workspace reports when a read has failed and nothing is loaded.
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
        // Row 2 stayed current when the incident was opened, so this selection is no change and
        // must not close the workspace. A real mouse click on the same row behaves differently and
        // is tested separately.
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

    // The review opens only when two things hold: the exam has a linked session that belongs to
    // the opened incident, and there is an exam window to show it. Exam 1 with a window gives
    // session 12; taking away either one gives the message box instead.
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
        // The workspace is turned to its Exams tab in every row, also when the review itself
        // cannot be shown, so the user ends up next to the exam in question.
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
            // The parent is noted while the dialog is alive, since the dialog is destroyed after
            // it has run. It must be the shell, so that the dialog belongs to that window and goes
            // with it.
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
        // The dialog is a child of the shell, so it is already destroyed when this returns; the
        // answer therefore leaves its argument unnamed and returns a plain value. The code that
        // ran the dialog must then check that the shell still exists before it continues.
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
        // The answer acts as the user inside the guide and calls openRelatedScreen() while the
        // dialog is still open. Any other dialog is just rejected.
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

    // Section 7 appears here only with the workspace over it. By itself the Management center
    // opens the guide dialog and no address, which a separate test covers.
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
        // Opening an incident covers the section's page but leaves the rail row alone, so the same
        // row number can expect two different help pages: row 4 gives Reports without the
        // workspace and the Findings tab with it.
        if (workspace)
            emit m_shell->findingsPage()->openFindingsRequested(1, 1);
        QCOMPARE(m_shell->currentHelpPage(), target);
        headerButton("officeContextHelp")->click();
        const QUrl expected = composeHelpUrl(configuredHelpBaseUrl(m_service.get()), target, QStringLiteral("en"));
        QVERIFY(expected.isValid());
        QCOMPARE(m_urls.opened, QList<QUrl>{expected});
        // The action must do the same as the button, so the list of opened addresses grows from
        // one to two.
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
        // Without a saved company ada starts on Admin already. Moving to Findings first makes the
        // route prove that it changes the section as well as choosing the part of the
        // administration page.
        m_shell->rail()->list()->setCurrentRow(3);
        m_shell->openManagementRoute(route);
        expectSection(6, QStringLiteral("Admin"));
        QCOMPARE(m_shell->adminPage()->currentSectionKey(), key);
        QCOMPARE(m_shell->currentHelpPage(), adminSectionHelpPage(key));
    }

    // The highlighted section shows its page when clicked, also while an incident opened from it
    // is on screen; with typed input it asks first.
    void clickingTheHighlightedSectionShowsIt_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<int>("choice");
        // The clean row is set to answer Cancel on purpose: if the shell asked without need, that
        // answer would keep the workspace open and the check for Incidents would fail.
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
        // Text set in a workspace field makes it hold unsaved input, which is what leads to the
        // question. The field is found by its object name, so renaming it breaks this line.
        if (typed)
            m_shell->incidentWorkspacePage()->findChild<QLineEdit *>(QStringLiteral("detailsLocationDetails"))
                ->setText(QStringLiteral("Back office"));
        m_ask.asked.clear();
        m_ask.saveChoice = AskUser::SaveChoice(choice);
        clickRailRow(1);
        // One question when something was typed and none otherwise. The earlier messages were
        // cleared just before, so this counts the click alone.
        QCOMPARE(m_ask.asked.size(), typed ? 1 : 0);
        // Cancel must leave everything as it was: the workspace stays on screen and the rail still
        // highlights row 1. Discard and the clean case go on to show Incidents.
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
        // The chosen topic has to be read from inside the answer, while the guide's list still
        // exists. If no list or no current item is found, topic stays empty and the comparison
        // below fails.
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
        // An empty page name asks for the start page of the configured help, in contrast to the
        // context help, which names a page.
        QCOMPARE(m_urls.opened, QList<QUrl>{composeHelpUrl(configuredHelpBaseUrl(m_service.get()), QString(),
                                                           QStringLiteral("en"))});
    }

    // Section pages are guarded; the incident workspace is not.
    void sectionPagesCarryAGuard()
    {
        signIn("eve");
        makeShell();
        // Each page as it is built when first shown or asked for.
        const QWidget *pages[] = {m_shell->dashboardPage(),       m_shell->incidentsPage(),
                                  m_shell->examsPage(),           m_shell->findingsPage(),
                                  m_shell->reportsPage(),         m_shell->reviewQueuePage(),
                                  m_shell->adminPage(),           m_shell->managementCenterPage(),
                                  m_shell->incidentWorkspacePage()};
        for (int index = 0; index < m_shell->pageStack()->count(); ++index) {
            auto *area = qobject_cast<QScrollArea *>(m_shell->pageStack()->widget(index));
            QVERIFY(area);
            QVERIFY(area->widgetResizable());
            QCOMPARE(area->frameShape(), QFrame::NoFrame);
            QCOMPARE(area->widget(), pages[index]);
            bool guarded = false;
            // Only direct children of the page are looked at, so a guard placed deeper in the page
            // would not count.
            for (QObject *child : area->widget()->children())
                guarded = guarded || dynamic_cast<OfficePresentationGuard *>(child);
            QCOMPARE(guarded, index != 8);
        }
    }

    // The dashboard comes back with a table cut off at the bottom of the page and re-reads its
    // rows: nothing of them is left outside the page, there or on the pages after it.
    void dashboardRowsStayOnTheDashboard()
    {
        // Ids 4 to 33 add thirty incidents to the three already there, which gives the dashboard's
        // tables plenty of rows.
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
        settle(m_shell->dashboardPage());
        QStackedWidget *stack = m_shell->pageStack();
        // Both the stack's bottom and each table's top are converted to shell coordinates, because
        // positions inside a scrolled page cannot be compared with the stack directly.
        const int stackBottom = stack->mapTo(m_shell.data(), QPoint(0, stack->height())).y();
        bool cutOff = false;
        for (QTableWidget *table : m_shell->dashboardPage()->findChildren<QTableWidget *>()) {
            const int top = table->mapTo(m_shell.data(), QPoint(0, 0)).y();
            // A table is cut off when it starts above the stack's bottom and ends below it. With
            // the bottom at 860, for instance, a table at 700 that is 300 high ends at 1000 and
            // counts; one starting at 900 does not.
            cutOff = cutOff || (top < stackBottom && top + table->height() > stackBottom);
        }
        // Without a table across the bottom edge the rest of the test would pass without trying
        // the case it is meant for, so a layout change that removes the overlap has to fail here.
        QVERIFY(cutOff);
        // Leaving for 1 and returning to 0 makes the dashboard read its rows again while one table
        // is cut off; the steps to 1 and 3 then look for remains on the pages that follow.
        for (int section : {1, 0, 1, 3}) {
            m_shell->rail()->list()->setCurrentRow(section);
            QWidget *shown = m_shell->pageStack()->currentWidget();
            if (auto *area = qobject_cast<QScrollArea *>(shown))
                shown = area->widget();
            settle(shown);
            // The short wait lets pending painting finish before the window is examined. An empty
            // rectangle from staleArea() means that nothing was left behind.
            QTest::qWait(50);
            QTRY_COMPARE(staleArea(m_shell.data()), QRect());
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
        // The language is set before the shell is made, so that its texts and layout direction are
        // built in it, and the object has to live until the end of the test for the language to
        // stay in force.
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
        // One comparison covers both languages: the rail must lie to the right of the pages for
        // Hebrew and must not for English. Both positions are taken in shell coordinates.
        QCOMPARE(railX > stackX, rightToLeft);
        if (rightToLeft)
            QCOMPARE(m_shell->rail()->list()->item(1)->text(), QStringLiteral("אירועים"));
        for (int section = 0; section < 8; ++section) {
            m_shell->rail()->list()->setCurrentRow(section);
            // The pause gives the page time to read and paint before its picture is taken.
            QTest::qWait(30);
            saveScreenshot(m_shell.data(), QStringLiteral("shell-%1-%2").arg(section).arg(language));
        }
        // The workspace has no rail row, so the loop over rows 0 to 7 does not reach it; it is
        // opened through a page signal for the last picture.
        emit m_shell->findingsPage()->openFindingsRequested(1, 1);
        QTest::qWait(30);
        saveScreenshot(m_shell.data(), QStringLiteral("shell-workspace-%1").arg(language));
    }
};

// QTEST_MAIN supplies main() with the application object that widgets need. The .moc include has
// to follow because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(tst_WorkflowShellWindow)
#include "tst_WorkflowShellWindow.moc"
