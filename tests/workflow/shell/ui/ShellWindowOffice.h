/*
 * Builds a complete office around a workflow shell and gives tests the tools to operate it and
 * look at it. For each test setUpOffice() makes a new database and service; the test then signs
 * in, calls makeShell() and works through the helpers below. tearDownOffice() takes the parts down
 * again, the window first, as it uses the service, and the service before its database. The tools
 * include direct database reads and writes beside the service, a comparison of screen and widgets,
 * and a ready-made check of the question asked when unsaved input is left.
 */
#pragma once

// The office the shell window tests run over: a real migrated workflow database with the queue
// pages' office and three users, the shell under test, the boxes it asked and the links it opened.
// The tests are split over several programs so that each finishes well inside its time on a busy
// machine; they share this fixture.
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
#include "workflow/shell/ui/ManagementCenterPage.h"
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

// Has no test slots of its own: a test class derives from it and calls the protected set-up,
// helper and check methods. A QVERIFY or QCOMPARE that fails inside a helper leaves only that
// helper, while the calling test carries on.
class ShellWindowOffice
{
protected:
    // Reads through a separate sqlite3 process, so it sees what has been committed to the file and
    // not the state of the service's own connection.
    static QString sqlite(const QString &path, const QString &query)
    {
        QProcess p;
        // A locked database is retried for up to 10000 ms before sqlite3 gives up.
        p.start(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"), path, query});
        // With -1 there is no time limit; false means that the process could not be waited for,
        // for instance because sqlite3 did not start.
        if (!p.waitForFinished(-1))
            return QStringLiteral("<timeout>");
        // A read lost to a lock is a failed read, never an empty answer.
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QStringLiteral("<sqlite3 failed>");
        // Trimming drops the line end that sqlite3 prints, so a count arrives as "5" and not
        // "5\n".
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // The smallest rectangle holding every pixel where the window on screen differs from what its
    // widgets paint now; empty when they agree.
    static QRect staleArea(QWidget *window)
    {
        // Taken from the screen, whereas grab() below makes the widgets paint afresh. Both become
        // RGB32, so that a pixel is one QRgb word in either picture.
        const QImage shown =
            window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage painted = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Pictures of different size count as stale over their joint extent: 100x80 and 90x90 give
        // 100x90. The loop below relies on equal sizes, as it indexes both rows by the same x.
        if (shown.size() != painted.size())
            return QRect(QPoint(0, 0), shown.size().expandedTo(painted.size()));
        // Starts empty and grows by one pixel at a time: differences at (2,3) and (5,4) alone give
        // the rectangle at (2,3) of size 4x2.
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
        // Session ids in the order of the calls; a session asked for twice is listed twice.
        QList<int> reviewed;
        // Refuses the launch and leaves the error text untouched.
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
            // Recorded before the hook runs, so the entry is there even if the hook destroys the
            // window. Nothing here uses `parent` after the hook.
            RecordingAskUser::informOver(parent, title, text);
            if (informed)
                informed(text);
        }
    };

    // Declared ahead of m_service because members are destroyed in reverse order, so the service
    // goes before the database it works on.
    std::unique_ptr<WorkflowTestDatabase> m_db;
    std::unique_ptr<WorkflowService> m_service;
    // Shells get the address of this object, so it has to outlive them; between tests it is reset
    // by assignment and keeps its address.
    RecordingAskUser m_ask;
    // Does not own the window, but turns null when the window is destroyed, which lets a test
    // check whether it survived.
    QPointer<WorkflowShellWindow> m_shell;
    UrlCatcher m_urls;

    QString path() const { return m_db->path(); }

    // Takes the login of a user added by setUpOffice(), such as "ada"; the users share the
    // fixture's password.
    void signIn(const QString &login)
    {
        QVERIFY(m_service->login(login, QString::fromLatin1(QueuePagesFixture::password)).ok);
    }

    WorkflowShellWindow *makeShell(LiveExamWindow *live = nullptr)
    {
        // Passing m_ask sends the shell's questions to the recorder, so no real box waits for an
        // answer. The pointer to an earlier shell is replaced and not deleted, so a test that
        // makes a second one has to delete the first itself.
        m_shell = new WorkflowShellWindow(m_service.get(), nullptr, live, nullptr, &m_ask);
        return m_shell;
    }

    // Searches the whole shell by object name and gives null when no button has it.
    QPushButton *headerButton(const char *objectName) const
    {
        return m_shell->findChild<QPushButton *>(QLatin1String(objectName));
    }

    void addCompanyRevision()
    {
        // Needs the user "ada" from setUpOffice(). Her id leads to her account, and the row names
        // her both as manager and as the one who saved it, which is why %1 and %2 each occur
        // twice.
        const QString id = ServiceTestSupport::scalar(path(), "SELECT workflow_user_id FROM workflow_users WHERE "
                                                              "login_name='ada'");
        const QString account = ServiceTestSupport::scalar(
            path(), "SELECT account_uuid FROM workflow_account_identities WHERE workflow_user_id=?1", {id});
        // Written straight to the table, past the service, so a page that has already been read
        // does not learn of it from here.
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
        // Seeding comes before the shell is made, so the window starts with the reviewer already
        // signed in and the incident in place.
        const QString seeded = IncidentFormTyping::seedIncident(*m_service, path(), full);
        if (!seeded.isEmpty()) {
            qWarning("%s", qPrintable(seeded));
            // On failure no shell is made and the default record is returned, so callers check
            // that incidentId is above 0 before they touch m_shell.
            return WorkspaceFixture::FullIncident();
        }
        makeShell();
        emit m_shell->incidentsPage()->openIncidentRequested(full.incidentId);
        return full;
    }

    // Works on the incident workspace of the current shell, so openFullIncident() has to come
    // first.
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
        // Only direct children of the page count, so a button with the same text inside a tab is
        // passed over. The text is compared untranslated, which suits a shell shown in English.
        for (QPushButton *b : page->findChildren<QPushButton *>())
            if (b->parentWidget() == page && b->text() == QLatin1String(text))
                return b;
        return nullptr;
    }

    // A click of the mouse on a rail row, as a person chooses a section.
    void clickRailRow(int row)
    {
        QListWidget *list = m_shell->rail()->list();
        // visualItemRect() answers in the viewport's coordinates, so the click has to go to the
        // viewport and not to the list itself.
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }

    void leaveBy(const QString &exit)
    {
        // Changing the current row in code does nothing when that row is already current, so the
        // exit by the current row goes through a real mouse click instead.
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
        // Column names and types have to match the QFETCH lines in checkFormAsksOnTheWayOut().
        // There are 16 rows for each exit, named like "rail / consentNotes".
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

    // Holds only for sections whose number is also their rail row and their index in the stack, as
    // with 3 for Findings. The first mismatch ends the comparison.
    void expectSection(int section, const QString &title)
    {
        QCOMPARE(m_shell->currentSection(), section);
        QCOMPARE(m_shell->rail()->currentSection(), section);
        QCOMPARE(m_shell->pageStack()->currentIndex(), section);
        QCOMPARE(m_shell->pageTitleLabel()->text(), title);
    }

    // Waits until the page's read on its worker (the Dashboard, Incidents, Exams, Findings and
    // Review Queue pages) has answered.
    static void settle(QWidget *page)
    {
        // Asks the page in the terms of its own class; a page of any other type counts as not
        // reading, so settle() returns at once for it.
        const auto reading = [page] {
            if (auto *dashboard = qobject_cast<DashboardPage *>(page))
                return dashboard->isReading();
            if (auto *findings = qobject_cast<FindingsPage *>(page))
                return findings->isReading();
            if (auto *queue = qobject_cast<GovernanceDashboardPage *>(page))
                return queue->isReading();
            if (auto *incidents = qobject_cast<IncidentsPage *>(page))
                return incidents->isSearching();
            if (auto *exams = qobject_cast<ExamsPage *>(page))
                return exams->isSearching();
            return false;
        };
        // qWait() keeps the event loop running, which the worker's answer needs to reach the page.
        // The loop sets no limit of its own and ends only when the page reports that it is done.
        while (reading())
            QTest::qWait(5);
    }

    // The rows shown once the page's read has answered.
    int incidentRows() const
    {
        // Waits first, since the table may still hold the rows of an earlier read.
        settle(m_shell->incidentsPage());
        return m_shell->incidentsPage()->findChild<QTableWidget *>()->rowCount();
    }

    static int tableRows(QWidget *page)
    {
        settle(page);
        // Adds up the tables at any depth below the page, so tables of 3 and 4 rows give 7.
        int rows = 0;
        for (QTableWidget *table : page->findChildren<QTableWidget *>())
            rows += table->rowCount();
        return rows;
    }

    void addIncident(int id)
    {
        // The order of the three inserts matters: last_insert_rowid() in the last one has to give
        // the person added just before, which ties the exam to that person. With id 12 the case
        // number is C-2026-012 and the title "Added 12".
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

    // Input typed into any tab's form is asked about on the way out of the current row, and Cancel
    // keeps it: the page, the typed value and the session stay, and nothing is written.
    void checkFormAsksOnTheWayOut()
    {
        QFETCH(QString, field);
        QFETCH(QString, tab);
        QFETCH(QString, value);
        QFETCH(QString, exit);
        const WorkspaceFixture::FullIncident full = openFullIncident();
        QVERIFY(full.incidentId > 0);
        IncidentWorkspacePage *page = m_shell->incidentWorkspacePage();
        // The page has to start without changes, so that the same question after typing shows the
        // effect of the typing alone.
        QVERIFY(!page->hasUnsavedChanges());
        const QString typed = typeInto(field, value);
        QVERIFY2(!typed.isEmpty(), qPrintable(field));
        QVERIFY(page->hasUnsavedChanges());
        // Counted after the typing and right before the exit, so a different count at the end
        // means that the way out wrote something.
        const QString audit = sqlite(path(), "SELECT COUNT(*) FROM workflow_audit_log;");
        // Drops questions recorded while the incident was opened, as the exact count is checked
        // below.
        m_ask.asked.clear();
        // Set before leaving, because the recorder answers within the call that asks.
        m_ask.saveChoice = AskUser::SaveChoice::Cancel;

        leaveBy(exit);

        QVERIFY(m_shell);
        // One exit must ask exactly once; this also guards the first() calls that follow.
        QCOMPARE(m_ask.asked.size(), 1);
        // The recorder joins the kind of question, the title and the text with bars.
        QVERIFY2(m_ask.asked.first().startsWith(QStringLiteral("save|Incident Workspace|This incident has unsaved "
                                                               "changes.")),
                 qPrintable(m_ask.asked.first()));
        QVERIFY2(m_ask.asked.first().endsWith(QStringLiteral("Unsaved input in: ") + tab),
                 qPrintable(m_ask.asked.first()));
        QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
        // The incident loaded in the page must still be the seeded one, which shows that the other
        // incident did not replace it.
        QCOMPARE(page->snapshot().incident.incident_id, full.incidentId);
        QCOMPARE(fieldText(field), typed);
        QVERIFY(page->hasUnsavedChanges());
        WorkflowSession session;
        // Matters most for the sign-out exit, where Cancel has to leave the session open.
        QVERIFY(m_service->currentSession(session).ok);
        QCOMPARE(sqlite(path(), "SELECT COUNT(*) FROM workflow_audit_log;"), audit);
        // Turns m_shell null, so the delete in tearDownOffice() then has nothing left to do.
        delete m_shell.data();
    }

    void setUpSuite()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
        // Web links stay caught for the whole suite, until tearDownSuite() releases them;
        // setUpOffice() only empties the list between tests.
        m_urls.catchSchemes({"https", "http"});
    
    }

    void tearDownSuite()
    {
        m_urls.release();
    
    }

    void setUpOffice()
    {
        // A new database for each call, so rows written by one test are not there for the next.
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY(m_db->isValid());
        QCOMPARE(QueuePagesFixture::seedOffice(path()), QString());
        // The three users cover an administrator, an examiner and, with sam, a person who holds
        // two roles.
        QCOMPARE(QueuePagesFixture::addUser(path(), "ada", "Ada Admin", {"admin"}), QString());
        QCOMPARE(QueuePagesFixture::addUser(path(), "eve", "Eve Examiner", {"examiner"}), QString());
        QCOMPARE(QueuePagesFixture::addUser(path(), "sam", "Sam Both", {"examiner", "supervisor"}), QString());
        // Made only after the office and its users are in the file. No shell is made here, so a
        // test can sign in or add rows before calling makeShell().
        m_service = std::make_unique<WorkflowService>(path());
        // Clears both the recorded questions and the answers that an earlier test had set.
        m_ask = RecordingAskUser();
        m_urls.opened.clear();
    
    }

    void tearDownOffice()
    {
        // Deleting through a null pointer does nothing, so this also suits tests that made no
        // shell or whose window is already gone.
        delete m_shell.data();
        m_service.reset();
        m_db.reset();
    
    }
};
