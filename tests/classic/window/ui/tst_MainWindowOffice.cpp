// The examination window's office action: the workflow login in front of one office shell, the
// charts paused while the office is open, and the user signed out when it closes. The real
// window and workflow service over a migrated database; the audit trail is read with sqlite3.
#include "classic/window/ui/MainWindow.h"
#include "LiveWindowSupport.h"
#include "tests/app/ui/UiTestSupport.h"

#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "acquisition/DeviceEngine.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "acquisition/tools/FrameGenerator.h"
#include "app/ClassicDatabase.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/ui/EditSessions.h"
#include "classic/window/HeldKeys.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/SessionControl.h"
#include "classic/window/ui/MainWindowForm.h"
#include "workflow/admin/ui/CompanySetupPage.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/ui/WorkflowLoginDialog.h"
#include "workflow/shell/ui/WorkflowShellWindow.h"
#include "tests/SqliteShell.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QSignalSpy>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTableWidget>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Password of the account "eve" that build() adds. The database gets its hash, and a test that
// wants to sign in hands this plain text to m_runner.password.
const char kPasswordMainWindowOffice[] = "correct horse 1";

QString sqlite(const QString& path, const QString& query)
{
    return sqliteshell::query(path, query);
}

// Answers the window's questions without showing anything. Warnings, information and questions all
// go into `said` in the order they come, so a test can compare the whole list, or check that it
// stayed empty.
class AskMainWindowOffice : public AskUser {
public:
    QStringList said;
    // Runs inside confirm(), before the answer is returned, so a test can look at the windows
    // while the question is still open.
    std::function<void()> onConfirm;
    void warn(const QString& text) override { said << text; }
    void inform(const QString& text) override { said << text; }
    bool confirmAnswer = false;
    bool confirm(const QString& text) override
    {
        said << text;
        if (onConfirm)
            onConfirm();
        return confirmAnswer;
    }
    bool chooseFolder(const QString&, QString&) override { return false; }
};

// Every message printed while a window starts, passed on to the handler before it.
QStringList messagesMainWindowOffice;
// The handler that was in place before collectMainWindowOffice. It is assigned only once
// qInstallMessageHandler has returned, so a message arriving before that finds null here and is
// collected without being passed on.
QtMessageHandler previousHandlerMainWindowOffice = nullptr;

void collectMainWindowOffice(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    messagesMainWindowOffice << message;
    if (previousHandlerMainWindowOffice)
        previousHandlerMainWindowOffice(type, context, message);
}

// The workflow login: signs in with `password` (empty: cancels). `during` runs while it is open.
// The session start takes the first subject and set, the review list its first session.
class RunnerMainWindowOffice : public DialogRunner {
public:
    // Empty stands for a cancelled login; anything else is typed into the login dialog as it is,
    // right or wrong.
    QString password;
    QStringList execs;
    std::function<void()> during;
    int exec(QDialog& dialog) override
    {
        // Noted before anything else happens, so a dialog that is then cancelled or destroyed
        // still counts as opened. The name is the one moc gives, with its namespace, as in
        // "KestrilonNext::NativePreparationDialog".
        execs << QString::fromLatin1(dialog.metaObject()->className());
        // The session start and the review list are told by the object names of their tables, not
        // by their types: both usersTable and questionsTable for the first, sessionsTable for the
        // second.
        auto* customers = dialog.findChild<QTableWidget*>(QStringLiteral("usersTable"));
        auto* sets = dialog.findChild<QTableWidget*>(QStringLiteral("questionsTable"));
        auto* sessions = dialog.findChild<QTableView*>(QStringLiteral("sessionsTable"));
        // The session list's rows come from its worker.
        if (auto* list = qobject_cast<EditSessions*>(&dialog)) {
            // A timeout after two minutes does not stop the run: it leaves its own line in execs
            // and goes on with whatever rows the list has.
            if (!QTest::qWaitFor([list] { return !list->isSearching(); }, 120000))
                execs << QStringLiteral("the session list never answered");
        }
        if ((customers && sets) || sessions) {
            if (sessions && sessions->model()->rowCount() > 0) {
                sessions->setCurrentIndex(sessions->model()->index(0, 0));
            } else if (customers && sets && customers->rowCount() > 0 && sets->rowCount() > 0) {
                customers->setCurrentCell(0, 0);
                sets->setCurrentCell(0, 0);
            }
            if (auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("okButton")))
                ok->click();
            // A dialog with a session list is reported as accepted outright. The session start
            // returns the result its own OK button left, so a start the dialog turned down is not
            // passed off as accepted.
            return sessions ? int(QDialog::Accepted) : dialog.result();
        }
        // `during` may destroy the window and the dialog with it, as windowDestroyedDuringLogin
        // does. The reference would then dangle, so the dialog is asked for nothing more unless
        // this pointer still holds it.
        const QPointer<QDialog> alive(&dialog);
        if (during)
            during();
        if (!alive)
            return QDialog::Rejected;
        // Any dialog other than the login ends here, rejected, after `during` has run. The
        // preparation dialog is therefore open just for the length of this call.
        if (!qobject_cast<WorkflowLoginDialog*>(&dialog) || password.isEmpty())
            return QDialog::Rejected;
        dialog.findChild<QLineEdit*>(QStringLiteral("workflowLoginName"))->setText(QStringLiteral("eve"));
        dialog.findChild<QLineEdit*>(QStringLiteral("workflowLoginPassword"))->setText(password);
        // The password is checked on a worker: the answer comes through the event loop.
        QSignalSpy answered(qobject_cast<WorkflowLoginDialog*>(&dialog), &WorkflowLoginDialog::signInAnswered);
        // The spy is connected before this click, so an answer cannot slip by between the click
        // and the wait.
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        // Each round runs the event loop for up to a second and a timeout merely starts the next,
        // so a slow password check is no failure. After a refused password the dialog has not been
        // accepted, and result() still reads Rejected.
        while (answered.isEmpty())
            answered.wait(1000);
        return dialog.result();
    }
    void show(QWidget&) override {}
};

}

class tst_MainWindowOffice : public QObject {
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // One folder for the whole run, while the database is made anew by each build().
    QTemporaryDir m_data;
    std::unique_ptr<ClassicDatabase> m_classic;
    std::unique_ptr<WorkflowService> m_service;
    std::unique_ptr<SaverEngine> m_saver;
    std::unique_ptr<HrvEngine> m_hrv;
    // The window is handed plain pointers to m_ask and m_runner. They are declared before
    // m_window, so they outlive it even when the members are destroyed without cleanup().
    AskMainWindowOffice m_ask;
    RunnerMainWindowOffice m_runner;
    std::unique_ptr<QMainWindow> m_window;
    // The same object as m_window, not owned. A test that resets m_window itself must set this to
    // null as well, since guards and cleanup() run later.
    MainWindow* m_main = nullptr;

    QString path() const { return m_db->path(); }

    // Makes the database, the account, the engines and the shown window, in the order in which
    // each needs the one before. The workflow service is created either way; `withService` decides
    // whether the window is told of it. `device` stays the caller's and must outlive the window.
    void build(bool withService, DeviceEngine* device = nullptr,
               const QStringList& roles = {QStringLiteral("examiner")})
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY(m_db->isValid());
        useTemporaryDataFolders(m_data.path());
        const QString sessions = m_data.filePath(QStringLiteral("sessions")) + QLatin1Char('/');
        QDir().mkpath(sessions);
        QVERIFY(ServiceTestSupport::addUser(path(), QStringLiteral("eve"), QStringLiteral("Eve Examiner"),
                                            WorkflowPasswordHash::hash(QString::fromLatin1(kPasswordMainWindowOffice)),
                                            QStringLiteral("s"), true, roles)
                > 0);
        // The service and the classic database open the same file, so the classic tables lie
        // beside the workflow ones and sqlite() reads both through path().
        m_service = std::make_unique<WorkflowService>(path());
        m_classic = std::make_unique<ClassicDatabase>(path());
        QVERIFY(m_classic->createTables());
        m_saver = std::make_unique<SaverEngine>(sessions);
        m_hrv = std::make_unique<HrvEngine>(m_classic.get());
        ClassicWindowInputs inputs;
        inputs.deviceEngine = device;
        inputs.saver = m_saver.get();
        inputs.hrvEngine = m_hrv.get();
        inputs.classicDb = m_classic.get();
        inputs.workflowService = withService ? m_service.get() : nullptr;
        inputs.localPort = 0;
        inputs.sessionsFolder = sessions;
        inputs.ask = &m_ask;
        inputs.dialogs = &m_runner;
        m_window = createClassicMainWindow(inputs);
        m_main = qobject_cast<MainWindow*>(m_window.get());
        QVERIFY(m_main);
        m_main->show();
    }

private slots:
    void init()
    {
        // Replaced as a whole, so no password, hook or dialog name of the previous test remains;
        // the tests compare execs from its first entry on.
        m_runner = RunnerMainWindowOffice();
        m_ask.said.clear();
        m_ask.onConfirm = nullptr;
        m_ask.confirmAnswer = false;
    }

    void cleanup()
    {
        // The window goes first because it holds plain pointers to everything below. The HRV
        // engine goes before the classic database it was given, and the database file last, after
        // both of its users. Resetting an empty pointer does nothing, so this may run twice in a
        // test, as it does after the one with a simulated device.
        m_window.reset();
        m_main = nullptr;
        m_hrv.reset();
        m_saver.reset();
        m_classic.reset();
        m_service.reset();
        m_db.reset();
    }

    // The window connects each of its slots named after a form object; no start warns of a slot
    // that found no signal, and the office action still opens the workflow login.
    void startWarnsOfNoUnmatchedSlot_data()
    {
        QTest::addColumn<bool>("withService");
        QTest::newRow("with the workflow service") << true;
        QTest::newRow("without it") << false;
    }

    void startWarnsOfNoUnmatchedSlot()
    {
        QFETCH(bool, withService);
        messagesMainWindowOffice.clear();
        previousHandlerMainWindowOffice = qInstallMessageHandler(collectMainWindowOffice);
        // Puts the old handler back if a check below returns early. On the normal path that is
        // done by hand as soon as the window is exposed, so the login's messages are not
        // collected, and the guard is dismissed.
        auto restore = qScopeGuard([] { qInstallMessageHandler(previousHandlerMainWindowOffice); });
        build(withService);
        QVERIFY(QTest::qWaitForWindowExposed(m_main));
        qInstallMessageHandler(previousHandlerMainWindowOffice);
        restore.dismiss();
        // The words of the warning QMetaObject::connectSlotsByName prints for a slot named
        // on_<object>_<signal> that it cannot connect.
        const QStringList unmatched = messagesMainWindowOffice.filter(QStringLiteral("No matching signal"));
        QVERIFY2(unmatched.isEmpty(), qPrintable(unmatched.join(QLatin1Char('\n'))));
        QCOMPARE(m_main->officeAction()->isEnabled(), withService);
        // Triggering a disabled action does nothing, so without the service the list of dialogs
        // must stay empty.
        m_main->officeAction()->trigger();
        QCOMPARE(m_runner.execs, withService ? QStringList{QStringLiteral("WorkflowLoginDialog")} : QStringList());
    }

    // A login that opens nothing leaves the charts' hold as it was: a review stays closed to live
    // packets.
    void cancelledLoginOpensNothing_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("review");
        QTest::newRow("cancelled") << QString() << false;
        QTest::newRow("wrong password") << QStringLiteral("wrong") << false;
        QTest::newRow("cancelled in a review") << QString() << true;
        QTest::newRow("wrong password in a review") << QStringLiteral("wrong") << true;
    }

    void cancelledLoginOpensNothing()
    {
        QFETCH(QString, password);
        QFETCH(bool, review);
        build(true);
        // Both flags are set by hand, as they stand in a review, without loading a session.
        m_main->state().reviewMode = review;
        m_main->state().paused = review;
        auto leaveReview = qScopeGuard([this] {
            if (m_main)
                m_main->state().reviewMode = false;
        });
        m_runner.password = password;
        bool pausedWhileAsked = false;
        // Read while the login is up. In a live row `paused` goes false, true, false; in a review
        // row it is true throughout. A window that simply cleared it after the login would pass
        // the live rows and fail the review ones.
        m_runner.during = [this, &pausedWhileAsked] { pausedWhileAsked = m_main->state().paused; };
        m_main->officeAction()->trigger();
        QCOMPARE(m_runner.execs, QStringList{QStringLiteral("WorkflowLoginDialog")});
        QVERIFY(pausedWhileAsked);
        QCOMPARE(bool(m_main->state().paused), review);
        QVERIFY(!m_main->workflowShell());
        QVERIFY(m_main->findChildren<WorkflowShellWindow*>().isEmpty());
        QVERIFY(m_main->findChildren<WorkflowLoginDialog*>().isEmpty());
    }

    // The Prepare action asks the workflow accounts who prepares: with a credentialed account the
    // workflow login comes first and the preparation dialog opens for the signed-in user; a
    // cancelled login opens nothing.
    void preparationOpensForTheSignedInAccount_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("dialogs");
        QTest::newRow("signed in") << QString::fromLatin1(kPasswordMainWindowOffice)
                                   << QStringList{"WorkflowLoginDialog", "KestrilonNext::NativePreparationDialog"};
        QTest::newRow("login cancelled") << QString() << QStringList{"WorkflowLoginDialog"};
    }
    void preparationOpensForTheSignedInAccount()
    {
        QFETCH(QString, password);
        QFETCH(QStringList, dialogs);
        build(true);
        m_runner.password = password;
        QAction* prepare = m_main->findChild<QAction*>(QStringLiteral("nativePreparationAction"));
        QVERIFY(prepare);
        prepare->trigger();
        // The runner rejects the preparation dialog as soon as it opens, so its name in this list
        // is the proof that it was opened, and preparationDialog() must be null again below.
        QCOMPARE(m_runner.execs, dialogs);
        QVERIFY(m_main->statusBar()->currentMessage() != QStringLiteral("Preparation cannot verify workflow accounts."));
        QVERIFY(!m_main->preparationDialog());
    }

    // Without any account holding a password anyone at the window may prepare, without signing in.
    void preparationWithoutAccountsNeedsNoLogin()
    {
        build(true);
        // Takes the password from the one account there is. The empty string compared with here
        // means that the statement ran without an error.
        QCOMPARE(ServiceTestSupport::exec(path(), QStringLiteral("UPDATE workflow_users SET password_hash=NULL")),
                 QString());
        m_main->findChild<QAction*>(QStringLiteral("nativePreparationAction"))->trigger();
        QCOMPARE(m_runner.execs, QStringList{QStringLiteral("KestrilonNext::NativePreparationDialog")});
    }

    // One shell while it exists; closing it signs out, forgets it and resumes the charts.
    void loginOpensOneShellUntilItCloses()
    {
        build(true);
        m_runner.password = QString::fromLatin1(kPasswordMainWindowOffice);
        // The login runs inside this call, the wait for the password check included, so the shell
        // can be read on the next line.
        m_main->officeAction()->trigger();
        QPointer<WorkflowShellWindow> shell = m_main->workflowShell();
        QVERIFY(shell);
        // The cast gives both sides the same type, which QCOMPARE needs.
        QCOMPARE(shell->parentWidget(), static_cast<QWidget*>(m_main));
        QVERIFY(shell->isVisible());
        QVERIFY(m_main->state().paused);
        QCOMPARE(shell->signedInLabel()->text(), QStringLiteral("Signed in: Eve Examiner | Examiner"));

        // With the shell still there the action asks for no second login: execs stays at one entry
        // and the same shell is returned.
        m_main->officeAction()->trigger();
        QCOMPARE(m_runner.execs.size(), 1);
        QCOMPARE(m_main->workflowShell(), shell.data());
        QCOMPARE(m_main->findChildren<WorkflowShellWindow*>().size(), 1);
        QVERIFY(m_main->state().paused);

        QVERIFY(shell->close());
        QVERIFY(!m_main->workflowShell());
        QVERIFY(!m_main->state().paused);
        // The window forgets the shell at once, but the object itself goes through deleteLater,
        // which waits for an event loop. This delivers the pending deletions, so that the QPointer
        // can be checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(shell.isNull());
        // Newest first, so the logout stands before the login. The shell parts columns with "|"
        // and rows with a line break.
        QCOMPARE(sqlite(path(), "SELECT action_type, note FROM audit_log ORDER BY audit_id DESC LIMIT 2"),
                 QStringLiteral("logout|Workflow shell logout.\nlogin|Workflow shell login."));

        // A new request asks again.
        m_main->officeAction()->trigger();
        QCOMPARE(m_runner.execs.size(), 2);
        QVERIFY(m_main->workflowShell());
    }

    // Exit, or the window's own close, with typed input in the office: the office asks before
    // anything closes. Cancel keeps both windows as they were; Discard closes the office, then the
    // window.
    void closingAsksTheOfficeFirst_data()
    {
        QTest::addColumn<bool>("exitAction");
        QTest::addColumn<bool>("discard");
        QTest::newRow("exit, cancelled") << true << false;
        QTest::newRow("exit, discarded") << true << true;
        QTest::newRow("window close, cancelled") << false << false;
        QTest::newRow("window close, discarded") << false << true;
    }

    void closingAsksTheOfficeFirst()
    {
        QFETCH(bool, exitAction);
        QFETCH(bool, discard);
        // The admin role instead of the default one: the test types into the company page, which
        // it looks for in this user's shell.
        build(true, nullptr, {QStringLiteral("admin")});
        m_runner.password = QString::fromLatin1(kPasswordMainWindowOffice);
        m_main->officeAction()->trigger();
        QPointer<WorkflowShellWindow> shell = m_main->workflowShell();
        QVERIFY(shell);
        auto* company = shell->findChild<CompanySetupPage*>();
        QVERIFY(company);
        // Loaded before the field is looked up and typed into, so that the reload cannot replace
        // the typed text.
        company->reload();
        auto* name = shell->findChild<QLineEdit*>(QStringLiteral("company_company_name"));
        QVERIFY(name);
        name->setText(QStringLiteral("Typed, not saved"));
        QVERIFY(company->hasUnsavedCompanyChanges());
        QVERIFY(m_main->isVisible());
        QVERIFY(shell->isVisible());

        // The question is answered while both windows are still shown.
        bool mainShownWhenAsked = false;
        bool officeShownWhenAsked = false;
        m_ask.confirmAnswer = discard;
        // Whatever was said before the close is left out of the comparison, which then wants
        // exactly one question.
        const int before = m_ask.said.size();
        m_ask.onConfirm = [&] {
            mainShownWhenAsked = m_main->isVisible();
            officeShownWhenAsked = shell && shell->isVisible();
        };
        if (exitAction)
            m_main->findChild<QAction*>(QStringLiteral("actionExit"))->trigger();
        else
            m_main->close();
        // The exit's close runs from the event loop.
        QCoreApplication::processEvents();
        // The order matters: the exit's queued close has to run first, since it is what asks for
        // the shell's deletion that is delivered here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QCOMPARE(m_ask.said.mid(before),
                 QStringList{QStringLiteral("Discard unsaved company changes and close the office? Saved revisions "
                                            "are kept.")});
        QVERIFY(mainShownWhenAsked);
        QVERIFY(officeShownWhenAsked);
        if (discard) {
            QVERIFY(shell.isNull());
            QVERIFY(!m_main->workflowShell());
            QVERIFY(!m_main->isVisible());
            QCOMPARE(sqlite(path(), "SELECT action_type FROM audit_log ORDER BY audit_id DESC LIMIT 1"),
                     QStringLiteral("logout"));
        } else {
            QVERIFY(m_main->isVisible());
            QVERIFY(shell);
            QVERIFY(shell->isVisible());
            QCOMPARE(m_main->workflowShell(), shell.data());
            // `name` belongs to the shell, so it may be read in this branch alone, where the shell
            // was kept.
            QCOMPARE(name->text(), QStringLiteral("Typed, not saved"));
            QVERIFY(m_main->state().paused);
        }
    }

    // The examination window goes while the login is open: nothing runs on it afterwards.
    void windowDestroyedDuringLogin()
    {
        build(true);
        m_runner.password = QString::fromLatin1(kPasswordMainWindowOffice);
        // Destroys the window from inside its own action, while the login is open. The dialog goes
        // with it, so the runner finds its pointer empty and returns Rejected without typing the
        // password.
        m_runner.during = [this] {
            m_window.reset();
            m_main = nullptr;
        };
        // A guarded pointer of the test's own, because the hook sets m_main to null before
        // trigger() returns.
        QPointer<QMainWindow> window = m_window.get();
        static_cast<MainWindow*>(window.data())->officeAction()->trigger();
        QVERIFY(window.isNull());
        QCOMPARE(sqlite(path(), "SELECT COUNT(*) FROM audit_log WHERE action_type='login'"), QStringLiteral("0"));
    }

    // The window going with the office open ends the session too.
    void windowDestroyedWithTheShellOpen()
    {
        build(true);
        m_runner.password = QString::fromLatin1(kPasswordMainWindowOffice);
        m_main->officeAction()->trigger();
        QVERIFY(m_main->workflowShell());
        // Destroyed without a close(). The workflow service lives until cleanup(), so the logout
        // can still be written to the audit log.
        m_window.reset();
        m_main = nullptr;
        QCOMPARE(sqlite(path(), "SELECT action_type FROM audit_log ORDER BY audit_id DESC LIMIT 1"),
                 QStringLiteral("logout"));
    }

    // Closing the office during a review keeps the charts paused: live packets never reach a
    // recorded session's charts.
    void closingTheOfficeKeepsAReviewPaused_data()
    {
        QTest::addColumn<bool>("review");
        QTest::newRow("review") << true;
        QTest::newRow("live") << false;
    }
    void closingTheOfficeKeepsAReviewPaused()
    {
        QFETCH(bool, review);
        build(true);
        m_runner.password = QString::fromLatin1(kPasswordMainWindowOffice);
        m_main->officeAction()->trigger();
        QPointer<WorkflowShellWindow> shell = m_main->workflowShell();
        QVERIFY(shell);
        // Set after the office was opened live. On closing, the charts must follow the state of
        // that moment: going back to what held when the office opened would let live packets into
        // the review.
        m_main->state().reviewMode = review;
        QVERIFY(shell->close());
        QCOMPARE(m_main->state().paused, review);
        m_main->state().reviewMode = false;
    }

    // The examiner's Pause outlasts the office: closing the office during a paused recording keeps
    // it paused (no key marks reach its rows, Resume still reads Resume) until Resume; a review
    // loaded afterwards stays closed to the live packets through the office as well. A simulated
    // device records into a real session; its rows are read back with sqlite3.
    void closingTheOfficeKeepsTheExaminersPause()
    {
        FrameGenerator generator;
        FrameGenerator::Stream stream;
        generator.startStream(stream);
        DeviceDescriptor d;
        d.comPort = generator.devicePath();
        DeviceEngine engine(d, nullptr, quickDeviceTiming());
        // The window and its engines hold pointers to the local device engine, so they are taken
        // down first, then the engine, then the simulator. Declared after those locals, the guard
        // runs before their destructors, also when a check fails halfway.
        auto stopDevice = qScopeGuard([&] {
            cleanup();
            engine.stop();
            generator.stopStream();
        });
        build(true, &engine);
        QVERIFY(m_classic->insertCustomer(QStringLiteral("Dana Levi"), QString()));
        QVERIFY(m_classic->insertQuestionSet(QStringLiteral("Set")));
        MainWindowForm* ui = m_main->form();
        LiveIntake* intake = m_main->liveIntake();
        QTRY_VERIFY_WITH_TIMEOUT(intake->channelData[0].size() > 30 && engine.isConnected(), 15000);

        ui->actionStart_New_Session->trigger();
        QVERIFY2(m_main->state().sessionActive, qPrintable(m_ask.said.join('|')));
        const int session = m_main->state().sessionId;
        // The number of chart rows taken so far, which is also the number of the next row. The
        // test uses these counts as bounds on the `time` column.
        const auto rows = [this] { return int(m_saver->sessionReport().accepted_chart_records); };
        m_main->heldKeys()->press(Qt::Key_K);
        QTRY_COMPARE(int(m_saver->keyMark()), int(Qt::Key_K));
        // Rows written while the key is held, however slowly the device's packets come in.
        const int markedFrom = rows();
        // At least four more rows while the key is held, counted and not timed, so that the query
        // for marked rows before the pause has something to find.
        QTRY_VERIFY_WITH_TIMEOUT(rows() > markedFrom + 3, 15000);

        ui->actionPause->trigger();
        QCOMPARE(ui->actionPause->text(), QStringLiteral("Resume"));
        QTRY_COMPARE(int(m_saver->keyMark()), 0);
        // Leaves time for rows under way when the mark was cleared; from pausedFrom on, no row may
        // carry a key.
        QTest::qWait(100);
        const int pausedFrom = rows();

        m_runner.password = QString::fromLatin1(kPasswordMainWindowOffice);
        m_main->officeAction()->trigger();
        QPointer<WorkflowShellWindow> shell = m_main->workflowShell();
        QVERIFY(shell);
        QVERIFY(m_main->state().paused);
        QVERIFY(shell->close());
        QVERIFY(!m_main->workflowShell());
        QVERIFY(m_main->state().paused);
        QCOMPARE(ui->actionPause->text(), QStringLiteral("Resume"));

        // A key held while still paused marks nothing.
        m_main->heldKeys()->press(Qt::Key_K);
        QTest::qWait(600);
        QCOMPARE(int(m_saver->keyMark()), 0);
        const int pausedTo = rows();
        QVERIFY(pausedTo > pausedFrom + 10); // the recording itself goes on while paused

        ui->actionPause->trigger();
        QVERIFY(!m_main->state().paused);
        QCOMPARE(ui->actionPause->text(), QStringLiteral("Pause"));
        // Pressed anew after Resume: the press made during the pause left no mark, and marks are
        // wanted again now.
        m_main->heldKeys()->press(Qt::Key_K);
        QTRY_COMPARE(int(m_saver->keyMark()), int(Qt::Key_K));
        const int resumedFrom = rows();
        QTRY_VERIFY_WITH_TIMEOUT(rows() > resumedFrom + 3, 15000);
        ui->actionStop->trigger();
        QVERIFY(!m_main->state().sessionActive);
        // Stored by the session's writer after Stop.
        QTRY_COMPARE(m_main->sessionControl()->lastRawFill(), SessionControl::RawFillOutcome::Stored);

        const QString where = QStringLiteral(" FROM rawpacket WHERE sessionID=%1").arg(session);
        // The recording has no hole across the pause: with pausedFrom 200 and pausedTo 240, the
        // rows 200 to 239 must all be there, 40 of them. Each arg() here applies to the last
        // literal alone; `where` already has its session number filled in.
        QCOMPARE(sqlite(path(), QStringLiteral("SELECT count(*)") + where + QStringLiteral(" AND time>=%1 AND time<%2")
                                                                             .arg(pausedFrom)
                                                                             .arg(pausedTo)),
                 QString::number(pausedTo - pausedFrom));
        QCOMPARE(sqlite(path(), QStringLiteral("SELECT count(*)") + where
                                    + QStringLiteral(" AND time>=%1 AND time<%2 AND key<>0").arg(pausedFrom).arg(pausedTo)),
                 QStringLiteral("0"));
        // A failed query gives text that toInt() turns into 0, so it fails the check and does not
        // pass unseen.
        QVERIFY(sqlite(path(), QStringLiteral("SELECT count(*)") + where
                                   + QStringLiteral(" AND time<%1 AND key=%2").arg(pausedFrom).arg(int(Qt::Key_K)))
                    .toInt()
                > 0);
        QVERIFY(sqlite(path(), QStringLiteral("SELECT count(*)") + where
                                   + QStringLiteral(" AND time>=%1 AND key=%2").arg(pausedTo).arg(int(Qt::Key_K)))
                    .toInt()
                > 0);
        m_main->heldKeys()->releaseAll();

        // The recording opened for review: the office's close lets no live packet in.
        ui->actionReview_Session->trigger();
        QVERIFY(m_main->state().reviewMode);
        QCOMPARE(m_main->state().sessionId, session);
        const int loaded = intake->cameraChannelData[0].size();
        QVERIFY(loaded > 0);
        m_main->officeAction()->trigger();
        shell = m_main->workflowShell();
        QVERIFY(shell);
        QVERIFY(shell->close());
        QVERIFY(m_main->state().paused);
        // The simulator is still sending, so a chart open to live packets would grow during this
        // wait.
        QTest::qWait(400);
        QCOMPARE(intake->cameraChannelData[0].size(), loaded);
        QVERIFY2(m_ask.said.isEmpty(), qPrintable(m_ask.said.join('|')));
    }

    // The room-audio setup stays shut while the office or the preparation is open.
    void audioSetupWaitsForOtherWorkspaces_data()
    {
        QTest::addColumn<bool>("office");
        QTest::newRow("office shell") << true;
        QTest::newRow("preparation dialog") << false;
    }
    void audioSetupWaitsForOtherWorkspaces()
    {
        QFETCH(bool, office);
        build(true);
        QAction* audio = m_main->nativeAudioSetupAction();
        QVERIFY(audio && audio->isEnabled());
        const QString refused =
            QStringLiteral("Stop the session and close other workspaces before audio setup. No microphone was opened.");
        QString shown;
        if (office) {
            m_runner.password = QString::fromLatin1(kPasswordMainWindowOffice);
            m_main->officeAction()->trigger();
            QVERIFY(m_main->workflowShell());
            audio->trigger();
            shown = m_main->statusBar()->currentMessage();
        } else {
            // With no password in the accounts no login comes first, and the preparation dialog is
            // the one the runner gets.
            QCOMPARE(ServiceTestSupport::exec(path(), QStringLiteral("UPDATE workflow_users SET password_hash=NULL")),
                     QString());
            // The hook runs for any dialog that is neither a session start nor a list. The audio
            // action is triggered in here because the preparation is open no longer than the
            // runner's call; outside it there would be nothing to refuse.
            m_runner.during = [&] {
                if (!m_main->preparationDialog())
                    return;
                audio->trigger();
                shown = m_main->statusBar()->currentMessage();
            };
            m_main->findChild<QAction*>(QStringLiteral("nativePreparationAction"))->trigger();
        }
        QCOMPARE(shown, refused);
        // The refusal must come before any dialog is made: the status bar text alone would not
        // show that the setup stayed shut.
        QVERIFY(!m_runner.execs.contains(QStringLiteral("NativeAudioSetupDialog")));
    }

    void withoutWorkflowServiceTheActionIsOff()
    {
        build(false);
        QVERIFY(!m_main->officeAction()->isEnabled());
        // trigger() is tried on the disabled action as well, to show that neither a login nor a
        // pause of the charts comes of it.
        m_main->officeAction()->trigger();
        QVERIFY(m_runner.execs.isEmpty());
        QVERIFY(!m_main->state().paused);
    }
};

QTEST_MAIN(tst_MainWindowOffice)
#include "tst_MainWindowOffice.moc"
