// The exam preparation tab over a fully prepared incident, driven through its buttons: the
// launch with warnings and a recorded reason up to the examination window, the window's three
// answers, a blocked launch that saves nothing, saves that decide draft or prepared, and the
// bad inputs the service or the tab refuse.
#include "ExamTestSupport.h"
#include "RecordingAskUser.h"
#include "ServiceTestSupport.h"
#include "WorkspaceFixture.h"
#include "tests/next/InterfaceRowsTranslator.h"
#include "classic/window/LiveExamWindow.h"
#include "workflow/exam/ui/ExamPreparationTab.h"
#include "workflow/service/GovernanceSummary.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/shell/WorkflowStatusLabels.h"
#include "../../repositories/WorkflowTestDatabase.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Used for the stored hash and for the login in init(), which have to match.
const QString kPasswordExamPreparationTab = QStringLiteral("correct horse 7");

// Answers the override reason as well.
class PreparationAsk : public RecordingAskUser
{
public:
    // False plays a Cancel at the override reason.
    bool textAccepted = true;
    QString textAnswer;
    // The label holds the warning lines of the launch, which depend on the incident. It is kept
    // apart from the recorded line so that tests can compare the sequence of boxes exactly and
    // look into the label separately.
    QString lastLabel;
    // Fills in the text even when the answer is Cancel. The tab has to go by the return value: a
    // typed reason must not count once the dialog was cancelled.
    bool askTextOver(QWidget *, const QString &title, const QString &label, const QString &, bool multiLine,
                     QString &text) override
    {
        asked << QStringLiteral("text|") + title + QLatin1Char('|') + (multiLine ? "multi" : "single");
        lastLabel = label;
        text = textAnswer;
        return textAccepted;
    }
};

// The examination window as the tab sees it: starts and links a session, refuses, or reports
// a failure it caught.
class WindowDouble : public LiveExamWindow
{
public:
    // StartAndLink links session 41 to the exam as a real start would. Refuse and Fail both return
    // false and differ only in the message, so the tab is expected to treat them alike.
    enum class Mode { StartAndLink, Refuse, Fail };
    // Runs in the middle of a launch, after the request is recorded and before the exam's status
    // is read. One test uses it to delete the tab at that moment.
    std::function<void()> during;
    Mode mode = Mode::StartAndLink;
    WorkflowService *service = nullptr;
    QString databasePath;
    // Copies of the requests, so they can still be checked when the tab that sent them is gone.
    QVector<LiveExamLaunch> launches;
    QString statusAtLaunch;

    // Records the request, runs the hook, reads the stored status and only then answers according
    // to the mode.
    bool startWorkflowExam(const LiveExamLaunch &launch, QString *message) override
    {
        launches << launch;
        if (during)
            during();
        // Read before linking can change it, so it shows what the tab had stored at the hand-off.
        // A draft, for example, must read "prepared" here and "in_progress" after the link.
        statusAtLaunch = ServiceTestSupport::scalar(
            databasePath, "SELECT exam_status FROM kestrilon_exams WHERE exam_id=?1", {launch.exam_id});
        switch (mode) {
        case Mode::StartAndLink:
            // The link passes on the row state the tab put into the launch. If the service refuses
            // the link, the start counts as failed and the message is left untouched.
            if (!service->linkLegacySession(launch.exam_id, 41, launch.exam_row_state).ok)
                return false;
            *message = QStringLiteral("Live session 41 started.");
            return true;
        case Mode::Refuse:
            *message = QStringLiteral("No device connected.");
            return false;
        case Mode::Fail:
            *message = QStringLiteral("Acquisition failed: serial port busy");
            return false;
        }
        return false;
    }
    bool openLegacyReview(int, QString *) override { return false; }
};

// Turns the request into a list of strings, so that one comparison covers nine fields and a
// failure names the position that differs. The row state is not part of the list.
QStringList launchFields(const LiveExamLaunch &l)
{
    return {QString::number(l.exam_id),       QString::number(l.incident_id), QString::number(l.case_person_id),
            QString::number(l.issue_id),      QString::number(l.question_set_id), QString::number(l.version_no),
            l.case_number,                    l.incident_title,                  l.person_label};
}

}

// init() gives each test a new database, a signed-in service and a seeded incident. The tests act
// through the tab's buttons and methods and compare the recorded boxes, the window double's
// launches and the database as the sqlite3 shell reads it. The window double works on the same
// service as the tab, so a session it links is a real change that the tab has to pick up.
class tst_ExamPreparationTab : public QObject
{
    Q_OBJECT

    QString m_hash;
    // Declared before the service on purpose: members are destroyed in reverse order, so the
    // service goes before the database it works on.
    std::unique_ptr<WorkflowTestDatabase> m_db;
    std::unique_ptr<WorkflowService> m_service;
    WorkspaceFixture::FullIncident m_full;
    PreparationAsk m_ask;
    WindowDouble m_window;

    QString path() const { return m_db->path(); }
    // The shell is a connection of its own and so sees committed data, not what the service still
    // has open in a transaction.
    QString sql(const QString &statement) { return ExamTestSupport::sqliteShell(path(), statement); }

    IncidentWorkspaceSnapshot snapshot()
    {
        IncidentWorkspaceSnapshot s;
        const WorkflowResult r = m_service->loadIncidentWorkspace(m_full.incidentId, s);
        // The function returns a value, so the Qt Test macros, which leave with a plain return,
        // cannot be used here. A failed load is printed and the caller goes on with what was
        // loaded.
        if (!r.ok)
            qWarning() << r.message;
        return s;
    }

    // Row count and highest rowid of every table but the skipped ones, as the sqlite3 shell sees
    // them.
    QString fingerprint(const QStringList &skipped = {})
    {
        // A table with three rows and a highest rowid of 5 adds "name=3/5", an empty one
        // "name=0/0". Added rows and changed counts show up, a value updated in place does not;
        // tests that care about that read the row itself as well.
        QStringList parts;
        const QStringList tables =
            sql("SELECT name FROM sqlite_master WHERE type='table' AND name NOT IN ('sqlite_sequence') ORDER BY name")
                .split('\n');
        for (const QString &table : tables)
            if (!skipped.contains(table))
                parts << table + '=' + sql(QStringLiteral("SELECT COUNT(*) || '/' || COALESCE(MAX(rowid),0) FROM \"%1\"")
                                               .arg(table));
        return parts.join(' ');
    }

    static QPushButton *button(QWidget *tab, const char *name)
    {
        return tab->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    static QComboBox *combo(QWidget *tab, const char *name)
    {
        return tab->findChild<QComboBox *>(QString::fromLatin1(name));
    }

    // Builds a tab with a freshly loaded snapshot. Changes a test makes in the database must come
    // before this call to be seen. The window may be null, which plays a program without a live
    // window.
    std::unique_ptr<ExamPreparationTab> tab(LiveExamWindow *window)
    {
        auto t = std::make_unique<ExamPreparationTab>(m_service.get(), window, nullptr, &m_ask);
        t->setWorkspace(snapshot());
        return t;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
        // Computed once and stored for the user that each init() creates.
        m_hash = WorkflowPasswordHash::hash(kPasswordExamPreparationTab);
    }

    void init()
    {
        m_ask = PreparationAsk();
        // Also drops the hook of the previous test, whose lambda may refer to variables that no
        // longer exist.
        m_window = WindowDouble();
        // The old service has to go before its database is replaced in the next line.
        m_service.reset();
        m_db = std::make_unique<WorkflowTestDatabase>();
        // The user must be in the database before the login, and the login must come before the
        // seeding, which goes through the signed-in service.
        QVERIFY(ServiceTestSupport::addUser(path(), "rev", "Rick Reviewer", m_hash, "s", true, {"reviewer"}) > 0);
        m_service = std::make_unique<WorkflowService>(path());
        QVERIFY(m_service->login("rev", kPasswordExamPreparationTab).ok);
        m_full = WorkspaceFixture::FullIncident();
        QCOMPARE(WorkspaceFixture::seedFullIncident(*m_service, m_full), QString());
        // Set last, because both the window double and the service were replaced above and the old
        // pointer would lead to a deleted object.
        m_window.service = m_service.get();
        m_window.databasePath = path();
    }

    void cleanup()
    {
        // The service is released before the database file it uses.
        m_service.reset();
        m_db.reset();
    }

    void showsTheIncidentsExam()
    {
        auto t = tab(&m_window);
        t->loadExam(m_full.examId);
        // Loading a stored exam must not open a box.
        QCOMPARE(m_ask.asked, QStringList());
        QCOMPARE(t->currentExam().exam_id, m_full.examId);
        QCOMPARE(combo(t.get(), "preparationExaminee")->currentData().toInt(), m_full.examineeId);
        QCOMPARE(combo(t.get(), "preparationIssue")->currentData().toInt(), m_full.issueId);
        QCOMPARE(combo(t.get(), "preparationQuestionSet")->currentData().toInt(), m_full.questionSetId);
        QCOMPARE(combo(t.get(), "preparationStatus")->currentData().toString(), QStringLiteral("prepared"));
        QCOMPARE(combo(t.get(), "preparationMode")->currentData().toString(), QStringLiteral("workflow_guided"));
        // The expected text is built from the stored row and not from constants, so it follows the
        // fixture.
        const QString incident = sql(QString("SELECT case_number || ' | ' || incident_title FROM incidents WHERE "
                                             "incident_id=%1").arg(m_full.incidentId));
        QCOMPARE(t->findChild<QLineEdit *>("preparationIncident")->text(), incident);
        QCOMPARE(t->findChild<QLineEdit *>("preparationQuestionSetVersion")->text(),
                 sql(QString("SELECT version_no FROM question_sets_v2 WHERE question_set_id=%1").arg(m_full.questionSetId)));

        // The seven checks in service order, each state code kept beside its label.
        const QTableWidget *list = t->findChild<QTableWidget *>("preparationChecklist");
        QCOMPARE(list->rowCount(), 7);
        QCOMPARE(list->item(0, 0)->text(), QStringLiteral("Primary issue"));
        QCOMPARE(list->item(6, 0)->text(), QStringLiteral("Exam record"));
        // Logic can go by the code in the item data while the visible text is free to be
        // translated.
        QCOMPARE(list->item(6, 1)->data(Qt::UserRole).toString(), QStringLiteral("ready"));
        QCOMPARE(list->item(6, 1)->text(), QStringLiteral("Ready"));
        QCOMPARE(list->item(6, 2)->text(), QStringLiteral("Exam record exists for workflow launch."));
        // The primary issue's title is user data and shown as it is.
        QCOMPARE(list->item(0, 2)->text(), QStringLiteral("Cash box removal"));
        const QLabel *governance = t->findChild<QLabel *>("preparationGovernance");
        QVERIFY2(governance->text().startsWith("Governance state: "), qPrintable(governance->text()));
    }

    void launchWithWarningsAndReason()
    {
        auto t = tab(&m_window);
        // Clearing the form leaves exam id 0, so the launch has to create the record itself. That
        // also gives the launch a warning to ask about, the "Exam record" line checked below.
        button(t.get(), "clearPreparation")->click();
        QCOMPARE(t->currentExam().exam_id, 0);
        // The blanks around the date must not reach the database; the stored value is compared
        // below without them.
        t->findChild<QLineEdit *>("preparationDateTime")->setText("  2026-12-20 09:30:00 ");
        QSignalSpy changed(t.get(), &ExamPreparationTab::examsChanged);
        const QString examsBefore = sql("SELECT COUNT(*) FROM kestrilon_exams");
        m_ask.textAnswer = QStringLiteral("  cleared with QA  ");

        QVERIFY(t->launchLiveExam());

        // The order matters: the reason is asked for before the window starts, and the window's
        // message is shown last.
        QCOMPARE(m_ask.asked, QStringList({"text|Workflow Override Required|multi",
                                           "inform|Exam Preparation|Live session 41 started."}));
        const QString prefix = QStringLiteral("The workflow still has warning-level items.\nPlease record why you "
                                              "are proceeding anyway:\n\n");
        QVERIFY(m_ask.lastLabel.startsWith(prefix));
        // What follows the fixed opening is one line per warning, each made of the check's label,
        // a colon and its message. The same lines are looked for in the stored override further
        // down.
        const QString lines = m_ask.lastLabel.mid(prefix.size());
        QVERIFY2(lines.split('\n').contains("Exam record: Exam record will be created or updated at launch."),
                 qPrintable(lines));

        const int examId = t->currentExam().exam_id;
        QCOMPARE(sql("SELECT COUNT(*) FROM kestrilon_exams").toInt(), examsBefore.toInt() + 1);
        // The new exam must already be stored as prepared when the window receives it, because the
        // window works with the stored record.
        QCOMPARE(m_window.statusAtLaunch, QStringLiteral("prepared"));
        QCOMPARE(sql(QString("SELECT exam_datetime || '|' || exam_mode FROM kestrilon_exams WHERE exam_id=%1").arg(examId)),
                 QStringLiteral("2026-12-20 09:30:00|workflow_guided"));
        // The override points to the exam twice, as entity and as exam. Its notes hold the warning
        // lines joined by " | " where the dialog had line breaks. They are appended after arg()
        // has run, so a percent sign in a line cannot be taken for a placeholder.
        QCOMPARE(sql("SELECT entity_name || '|' || entity_id || '|' || exam_id || '|' || override_reason || '|' || notes "
                     "FROM workflow_overrides WHERE override_type='workflow_launch_warning'"),
                 QStringLiteral("kestrilon_exams|%1|%1|cleared with QA|").arg(examId) + QString(lines).replace('\n', " | "));

        QCOMPARE(m_window.launches.size(), 1);
        const QString caseNumber = sql(QString("SELECT case_number FROM incidents WHERE incident_id=%1").arg(m_full.incidentId));
        const QString title = sql(QString("SELECT incident_title FROM incidents WHERE incident_id=%1").arg(m_full.incidentId));
        const QString person = sql(QString("SELECT trim(first_name || ' ' || last_name) FROM case_persons WHERE "
                                           "case_person_id=%1").arg(m_full.examineeId));
        const QString version = sql(QString("SELECT version_no FROM question_sets_v2 WHERE question_set_id=%1")
                                        .arg(m_full.questionSetId));
        // The window gets the ids together with the texts it can show, so these are compared with
        // what the database holds: the version comes from the question set, the person's label
        // from first and last name.
        QCOMPARE(launchFields(m_window.launches.at(0)),
                 QStringList({QString::number(examId), QString::number(m_full.incidentId),
                              QString::number(m_full.examineeId), QString::number(m_full.issueId),
                              QString::number(m_full.questionSetId), version, caseNumber, title, person}));
        // Read again after the window linked its session.
        QCOMPARE(t->currentExam().legacy_session_id, 41);
        // Creating the exam, storing the override and linking the session still add up to a single
        // signal.
        QCOMPARE(changed.count(), 1);
    }

    // What the window answers decides what follows; the prepared exam and the reason stay.
    void windowAnswers_data()
    {
        // An int and not the enum, because the extra case -1 has no enum value.
        QTest::addColumn<int>("mode"); // -1: no window
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("no window") << -1 << QStringList{"warn|Exam Preparation|Live runtime window is not available."};
        QTest::newRow("refused") << int(WindowDouble::Mode::Refuse)
                                 << QStringList{"inform|Exam Preparation|No device connected."};
        QTest::newRow("failure caught by the window")
            << int(WindowDouble::Mode::Fail) << QStringList{"inform|Exam Preparation|Acquisition failed: serial port busy"};
    }

    void windowAnswers()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, boxes);
        // The double keeps its default mode in the "no window" row, where it is never handed to
        // the tab.
        if (mode >= 0)
            m_window.mode = WindowDouble::Mode(mode);
        auto t = tab(mode < 0 ? nullptr : &m_window);
        button(t.get(), "clearPreparation")->click();
        QSignalSpy changed(t.get(), &ExamPreparationTab::examsChanged);
        m_ask.textAnswer = QStringLiteral("Examinee travels tomorrow");
        QVERIFY(!t->launchLiveExam());
        // The reason is asked for even when there is no window, so it is already recorded when the
        // launch fails.
        QCOMPARE(m_ask.asked, QStringList{"text|Workflow Override Required|multi"} + boxes);
        // No signal is expected after a failed start, although a new exam record was stored on the
        // way.
        QCOMPARE(changed.count(), 0);
        const int examId = t->currentExam().exam_id;
        QVERIFY(examId > 0);
        // The record stays at prepared with no session linked, so the examiner can try again
        // without entering anything twice.
        QCOMPARE(sql(QString("SELECT exam_status || '|' || COALESCE(legacy_session_id, 0) FROM kestrilon_exams WHERE "
                             "exam_id=%1").arg(examId)),
                 QStringLiteral("prepared|0"));
        QCOMPARE(sql(QString("SELECT override_reason FROM workflow_overrides WHERE entity_id=%1 AND "
                             "override_type='workflow_launch_warning'").arg(examId)),
                 QStringLiteral("Examinee travels tomorrow"));
        // The tab shows the exam as stored, not the draft it was before the launch.
        QCOMPARE(combo(t.get(), "preparationStatus")->currentData(Qt::UserRole).toString(), QStringLiteral("prepared"));
    }

    // A launch that starts nothing never sets back an exam past preparation: no device, a Cancel at
    // the override reason or a started session, from each stored status. A draft is still stored
    // as prepared before the hand-off. A recording is linked only before completion: a completed
    // exam keeps its status and its recording.
    void launchKeepsAnExamPastPreparation_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("outcome"); // refused, cancelled, started
        QTest::addColumn<QString>("atLaunch");
        QTest::addColumn<QString>("after");
        for (const char *kept : {"in_progress", "completed", "review_pending"}) {
            const QString status = QString::fromLatin1(kept);
            // Of the three statuses in the loop, in_progress is the one in which a session can
            // still be linked.
            const bool linkable = status == QLatin1String("in_progress");
            // A refused start leaves the status as it was, both at the hand-off and afterwards.
            QTest::addRow("%s, no device", kept) << status << "refused" << status << status;
            // The empty expectation stands for a window that was never reached: the double reads
            // the status only when it is called.
            QTest::addRow("%s, cancelled", kept) << status << "cancelled" << QString() << status;
            // "started, link refused" begins with "started", so the double does try to link, but
            // it does not equal "started", so the launch is expected to return false. That is how
            // completed and review_pending exams are covered.
            QTest::addRow("%s, started", kept) << status << (linkable ? "started" : "started, link refused") << status
                                               << (linkable ? "in_progress" : kept);
        }
        QTest::newRow("draft, no device") << "draft" << "refused" << "prepared" << "prepared";
        QTest::newRow("draft, started") << "draft" << "started" << "prepared" << "in_progress";
        // A cancelled exam does not count as past preparation: launching it again prepares it
        // anew, just like a draft.
        QTest::newRow("cancelled exam, no device") << "cancelled" << "refused" << "prepared" << "prepared";
    }

    void launchKeepsAnExamPastPreparation()
    {
        QFETCH(QString, stored);
        QFETCH(QString, outcome);
        QFETCH(QString, atLaunch);
        QFETCH(QString, after);
        // Written straight into the database before the tab is built, since the test needs
        // statuses that the preparation form would not save.
        sql(QString("UPDATE kestrilon_exams SET exam_status='%1' WHERE exam_id=%2").arg(stored).arg(m_full.examId));
        m_window.mode = outcome.startsWith("started") ? WindowDouble::Mode::StartAndLink : WindowDouble::Mode::Refuse;
        m_ask.textAccepted = outcome != "cancelled";
        m_ask.textAnswer = QStringLiteral("Supervisor agreed");
        auto t = tab(&m_window);
        t->loadExam(m_full.examId);
        QCOMPARE(combo(t.get(), "preparationStatus")->currentData().toString(), stored);
        // Remembers the newest audit row, so that the entries made while seeding are left out of
        // the check below.
        const QString auditBefore = sql("SELECT COALESCE(MAX(audit_id), 0) FROM audit_log");

        // True is expected for the plain "started" rows alone, not for those whose link is
        // refused.
        QCOMPARE(t->launchLiveExam(), outcome == "started");

        // A refused link still counts as one launch, because the window was called; only the
        // cancelled dialog stops before it.
        QCOMPARE(m_window.launches.size(), outcome == "cancelled" ? 0 : 1);
        QCOMPARE(m_window.statusAtLaunch, atLaunch);
        const QString where = QString("WHERE exam_id=%1").arg(m_full.examId);
        QCOMPARE(sql("SELECT exam_status FROM kestrilon_exams " + where), after);
        // No audit row records a status the exam was never meant to go back to.
        const QString written = sql(QString("SELECT group_concat(new_value, ',') FROM audit_log WHERE audit_id > %1 "
                                            "AND entity_name='kestrilon_exams' AND entity_id=%2")
                                        .arg(auditBefore).arg(m_full.examId));
        QCOMPARE(written.split(',').contains("prepared"), atLaunch == "prepared");
        // The form must follow the database whatever the outcome, including the change to
        // in_progress made by the window.
        QCOMPARE(combo(t.get(), "preparationStatus")->currentData().toString(), after);
    }

    // The examiner cancels at the override reason: the exam is stored as prepared, and shown so.
    void cancelledLaunchShowsTheStoredState()
    {
        auto t = tab(&m_window);
        button(t.get(), "clearPreparation")->click();
        // The cleared form starts as a draft; the same combo must have moved on after the
        // cancelled launch.
        QCOMPARE(combo(t.get(), "preparationStatus")->currentData(Qt::UserRole).toString(), QStringLiteral("draft"));
        m_ask.textAccepted = false;
        // The exam is saved before the reason is asked for, so a Cancel leaves a new record behind
        // and the form has to take over its id and status.
        QVERIFY(!t->launchLiveExam());
        QCOMPARE(m_window.launches.size(), 0);
        const int examId = t->currentExam().exam_id;
        QVERIFY(examId > 0);
        QCOMPARE(sql(QString("SELECT exam_status FROM kestrilon_exams WHERE exam_id=%1").arg(examId)),
                 QStringLiteral("prepared"));
        QCOMPARE(combo(t.get(), "preparationStatus")->currentData(Qt::UserRole).toString(), QStringLiteral("prepared"));
    }

    // The window closes the page (and the tab) while it starts: nothing touches the tab after.
    void tabDestroyedWhileTheWindowStarts()
    {
        // On the heap, because the hook deletes it while launchLiveExam() is still running.
        auto *t = new ExamPreparationTab(m_service.get(), &m_window, nullptr, &m_ask);
        t->setWorkspace(snapshot());
        t->loadExam(m_full.examId);
        QPointer<ExamPreparationTab> guard(t);
        m_ask.textAnswer = QStringLiteral("Supervisor agreed");
        // Deletes the tab between the recorded request and the linking. From here on the double
        // must work without the tab, and the tab's own method may not touch its members when
        // control comes back.
        m_window.during = [&]() { delete t; };
        // The double reports success, yet the launch returns false, as there is no tab left to
        // carry on with the result.
        QVERIFY(!t->launchLiveExam());
        QVERIFY(guard.isNull());
        QCOMPARE(m_window.launches.size(), 1);
        QVERIFY(!m_ask.asked.contains("inform|Exam Preparation|Live session 41 started."));
        // The window linked its session all the same.
        QCOMPARE(sql(QString("SELECT legacy_session_id FROM kestrilon_exams WHERE exam_id=%1").arg(m_full.examId)),
                 QStringLiteral("41"));
    }

    // The blocker and the warning lines of a refused or questioned launch read as the checklist
    // shows them, in the interface language; the override still stores the service's words.
    void launchLinesReadInHebrew()
    {
        RowsTranslator hebrew(1);
        // Installed before the tabs are built, because widget texts are translated when they are
        // set.
        QCoreApplication::installTranslator(&hebrew);
        auto t = tab(&m_window);
        button(t.get(), "clearPreparation")->click();
        m_ask.textAnswer = QStringLiteral("cleared with QA");
        // The result is kept and checked after the translator is removed, since a failing check
        // leaves the function at once. The label is copied for the same reason and because the
        // second launch uses the same m_ask.
        const bool launched = t->launchLiveExam();
        const QString asked = m_ask.lastLabel;
        // Turns the warning case into a blocked one. The second tab is built afterwards and so
        // loads the changed state.
        QCOMPARE(ServiceTestSupport::exec(path(), "UPDATE suitability_reviews SET final_suitability_status='not_suitable'"),
                 QString());
        auto blocked = tab(&m_window);
        blocked->loadExam(m_full.examId);
        m_ask.asked.clear();
        const bool refused = !blocked->launchLiveExam();
        QCoreApplication::removeTranslator(&hebrew);
        QVERIFY(launched);
        QVERIFY(refused);
        const QString warned = hebrew.value("The workflow still has warning-level items.\nPlease record why you are "
                                            "proceeding anyway:\n\n%1");
        // An empty translation would make the startsWith() check below pass for any text.
        QVERIFY(!warned.isEmpty());
        const QString line = hebrew.value("Exam record") + ": " + hebrew.value("Exam record will be created or updated at launch.");
        QVERIFY2(asked.startsWith(warned.left(warned.indexOf("%1"))), qPrintable(asked));
        // The position of %1 in the translated sentence is also the length of the text before it,
        // so cutting there leaves just the warning lines.
        QVERIFY2(asked.mid(warned.indexOf("%1")).split('\n').contains(line), qPrintable(asked));
        // The stored notes keep the service's English words even though the dialog was in Hebrew,
        // so records read the same in whatever language they were made.
        QCOMPARE(sql("SELECT notes FROM workflow_overrides WHERE override_type='workflow_launch_warning'")
                     .split(" | ").contains("Exam record: Exam record will be created or updated at launch."),
                 true);
        QCOMPARE(m_ask.asked.size(), 1);
        // Every part of the box is translated: the title, the sentence, the label of the check and
        // its message.
        QCOMPARE(m_ask.asked.at(0),
                 "warn|" + hebrew.value("Exam Preparation") + "|"
                     + hebrew.value("Workflow launch is blocked until preparation is complete:\n\n%1")
                           .replace("%1", hebrew.value("Suitability") + ": "
                                              + hebrew.value("Suitability review is not cleared for launch.")));
    }

    void blockedLaunchSavesNothing()
    {
        QCOMPARE(ServiceTestSupport::exec(path(), "UPDATE suitability_reviews SET final_suitability_status='not_suitable'"),
                 QString());
        auto t = tab(&m_window);
        t->loadExam(m_full.examId);
        QSignalSpy changed(t.get(), &ExamPreparationTab::examsChanged);
        // The attempt is recorded as governance rule hits of the exam and nothing else changes.
        const QString before = fingerprint({"workflow_rule_hits"});
        // The fingerprint does not notice a value changed in place, so the exam's whole row is
        // compared as well.
        const QString exam = sql(QString("SELECT * FROM kestrilon_exams WHERE exam_id=%1").arg(m_full.examId));
        QVERIFY(!t->launchLiveExam());
        QCOMPARE(m_ask.asked.size(), 1);
        const QString prefix = "warn|Exam Preparation|Workflow launch is blocked until preparation is complete:\n\n";
        QVERIFY2(m_ask.asked.at(0).startsWith(prefix), qPrintable(m_ask.asked.at(0)));
        const QStringList blockers = m_ask.asked.at(0).mid(prefix.size()).split('\n');
        // An exact comparison: warnings must not be mixed into the list of blockers.
        QCOMPARE(blockers, QStringList{"Suitability: Suitability review is not cleared for launch."});
        QCOMPARE(fingerprint({"workflow_rule_hits"}), before);
        QCOMPARE(sql(QString("SELECT * FROM kestrilon_exams WHERE exam_id=%1").arg(m_full.examId)), exam);
        // The same message the examiner saw is stored as an active rule hit of this exam, which is
        // why workflow_rule_hits is left out of the fingerprint.
        QCOMPARE(sql(QString("SELECT severity || '|' || message_text FROM workflow_rule_hits WHERE is_active=1 AND "
                             "entity_name='workflow_readiness_exam' AND entity_id=%1 AND rule_name='suitability_readiness'")
                         .arg(m_full.examId)),
                 QStringLiteral("blocked|Suitability review is not cleared for launch."));
        QVERIFY(m_window.launches.isEmpty());
        QCOMPARE(changed.count(), 0);

        // Saving the preparation of a blocked exam stores it as a draft, without a box.
        m_ask.asked.clear();
        // Launching and saving treat the blocker differently: the launch refuses, while saving
        // goes through quietly and lets the status say that the preparation is not complete.
        button(t.get(), "savePreparation")->click();
        QCOMPARE(m_ask.asked, QStringList());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(sql(QString("SELECT exam_status FROM kestrilon_exams WHERE exam_id=%1").arg(m_full.examId)),
                 QStringLiteral("draft"));
    }

    void savesDecideDraftOrPrepared()
    {
        auto t = tab(&m_window);
        t->loadExam(m_full.examId);
        QSignalSpy changed(t.get(), &ExamPreparationTab::examsChanged);
        const QString count = sql("SELECT COUNT(*) FROM kestrilon_exams");
        // A saved exam is updated, not copied, and goes back to draft.
        button(t.get(), "createExamRecord")->click();
        QCOMPARE(m_ask.asked, QStringList());
        QCOMPARE(t->currentExam().exam_id, m_full.examId);
        QCOMPARE(sql("SELECT COUNT(*) FROM kestrilon_exams"), count);
        QCOMPARE(sql(QString("SELECT exam_status FROM kestrilon_exams WHERE exam_id=%1").arg(m_full.examId)),
                 QStringLiteral("draft"));
        // Nothing blocks this exam: the preparation is saved as prepared.
        button(t.get(), "savePreparation")->click();
        QCOMPARE(m_ask.asked, QStringList());
        QCOMPARE(sql(QString("SELECT exam_status FROM kestrilon_exams WHERE exam_id=%1").arg(m_full.examId)),
                 QStringLiteral("prepared"));
        // One signal for each of the two saves.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(combo(t.get(), "preparationStatus")->currentData().toString(), QStringLiteral("prepared"));
    }

    // Each bad input answers with its text; the overrides and the rows listed as untouched stay
    // exactly as they were.
    void badInput_data()
    {
        QTest::addColumn<QString>("setup");
        // "launch" works on a cleared form and "create" on the loaded exam. The reason "<cancel>"
        // is a marker for a cancelled dialog, not a text to enter. The last column lists the
        // tables the fingerprint may ignore.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QStringList>("mayChange");
        // A launch stores the exam and its checks before it asks for the reason, so these tables
        // may change even when the reason is then refused.
        const QStringList launchWrites{"kestrilon_exams", "audit_log", "workflow_rule_hits"};
        QTest::newRow("blank launch reason")
            << "" << "launch" << " \n\t "
            << QStringList{"text|Workflow Override Required|multi",
                           "warn|Exam Preparation|Override reason is required to continue with warnings."}
            << launchWrites;
        QTest::newRow("override dialog cancelled")
            << "" << "launch" << "<cancel>" << QStringList{"text|Workflow Override Required|multi"} << launchWrites;
        QTest::newRow("exam record without examinee")
            << "UPDATE case_persons SET is_examinee_candidate=0" << "create" << ""
            << QStringList{"warn|Exam Preparation|Exam record requires a selected examinee."} << QStringList();
        // The save must fail and leave the strange mode in place, not replace it quietly with a
        // known one. An empty last column means that no table may gain or lose a row.
        QTest::newRow("stored mode outside the vocabulary is not replaced")
            << "UPDATE kestrilon_exams SET exam_mode='wizard_mode'" << "create" << ""
            << QStringList{"warn|Exam Preparation|Exam mode must use a controlled value."} << QStringList();
    }

    void badInput()
    {
        QFETCH(QString, setup);
        QFETCH(QString, action);
        QFETCH(QString, reason);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, mayChange);
        if (!setup.isEmpty())
            QCOMPARE(ServiceTestSupport::exec(path(), setup), QString());
        auto t = tab(&m_window);
        // A cleared form guarantees the missing-record warning, so the launch does reach the
        // question about the reason.
        if (action == "launch")
            button(t.get(), "clearPreparation")->click();
        else
            t->loadExam(m_full.examId);
        QSignalSpy changed(t.get(), &ExamPreparationTab::examsChanged);
        // Taken after the tab is loaded, so the comparison covers nothing but the button press or
        // the launch.
        const QString before = fingerprint(mayChange);
        const QString overrides = sql("SELECT COUNT(*) FROM workflow_overrides");
        m_ask.textAccepted = reason != "<cancel>";
        m_ask.textAnswer = reason;
        if (action == "launch")
            QVERIFY(!t->launchLiveExam());
        else
            button(t.get(), "createExamRecord")->click();
        QCOMPARE(m_ask.asked, boxes);
        QCOMPARE(fingerprint(mayChange), before);
        QCOMPARE(sql("SELECT COUNT(*) FROM workflow_overrides"), overrides);
        QCOMPARE(changed.count(), 0);
        QVERIFY(m_window.launches.isEmpty());
        // The form shows the stored code with a remark, so the examiner can see why the save was
        // refused.
        if (setup.contains("wizard_mode"))
            QCOMPARE(combo(t.get(), "preparationMode")->currentText(),
                     QStringLiteral("Unrecognized stored code: wizard_mode (review required)"));
    }

    void governanceLine_data()
    {
        QTest::addColumn<bool>("withOverrides");
        QTest::addColumn<int>("warningRows");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("style");
        // Shared by the last two rows: remaining warnings and recorded overrides look alike and
        // differ from the green line of the first row.
        const QString amber = QStringLiteral("color: #8a6d1f; font-weight: bold;");
        QTest::newRow("nothing recorded, only blockers")
            << false << 0
            << "Governance state: ready. No workflow overrides are currently recorded for this exam path."
            << "color: #2f7d32;";
        QTest::newRow("warnings remain") << false << 1
                                         << "Governance state: Ready. Workflow warnings remain and legal/policy "
                                            "review may still apply."
                                         << amber;
        // The placeholders are filled in by the test itself, because the status and the number of
        // overrides depend on the seeded incident.
        QTest::newRow("overrides recorded") << true << 1
                                            << "Governance state: %1 | %2 override(s), 0 approval exception(s), 0 "
                                               "pretest unlock event(s)."
                                            << amber;
    }

    void governanceLine()
    {
        QFETCH(bool, withOverrides);
        QFETCH(int, warningRows);
        QFETCH(QString, text);
        QFETCH(QString, style);
        IncidentWorkspaceSnapshot s = snapshot();
        // Stored rule hits are removed so that the rows depend only on the overrides and on the
        // number of warnings passed in.
        s.ruleHits.clear();
        if (!withOverrides)
            s.overrides.clear();
        GovernanceSummary summary;
        // Built from the same edited snapshot that the line is made from below, so the expected
        // count cannot drift away from the fixture.
        QVERIFY(m_service->buildGovernanceSummary(s, m_full.examId, "exam_preparation", summary).ok);
        if (withOverrides) {
            // Without a seeded override the third row would not test the case it is named after.
            QVERIFY(summary.overrideCount > 0);
            text = text.arg(governanceStatusLabel(summary.status)).arg(summary.overrideCount);
        }
        // A free function, so the line can be checked without building a tab. The number of
        // warning rows is handed in by the caller.
        const GovernanceLine line = examPreparationGovernanceLine(m_service.get(), s, m_full.examId, warningRows);
        QCOMPARE(line.text, text);
        QCOMPARE(line.styleSheet, style);
    }

    void unknownStoredStatusIsShown()
    {
        QCOMPARE(ServiceTestSupport::exec(path(), "UPDATE kestrilon_exams SET exam_status='on_hold'"), QString());
        auto t = tab(&m_window);
        t->loadExam(m_full.examId);
        QCOMPARE(combo(t.get(), "preparationStatus")->currentText(),
                 QStringLiteral("Unrecognized stored code: on_hold (review required)"));
        // The unknown code stays in the item data unchanged, while the visible text explains it.
        QCOMPARE(combo(t.get(), "preparationStatus")->currentData().toString(), QStringLiteral("on_hold"));
    }

    void unknownExamIsReported()
    {
        auto t = tab(&m_window);
        t->loadExam(m_full.examId);
        // A failed load must leave the form on the exam it showed before and not half empty.
        t->loadExam(987654);
        QCOMPARE(m_ask.asked.size(), 1);
        QVERIFY(m_ask.asked.at(0).startsWith("warn|Exam Preparation|"));
        QCOMPARE(t->currentExam().exam_id, m_full.examId);
    }
    // Typed preparation input is stored on the way out only for an exam that has a record:
    // leaving never creates an exam, and the refusal keeps the text.
    void typedInputSavedOnlyForAStoredExam_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("stored exam") << true;
        QTest::newRow("no record yet") << false;
    }
    void typedInputSavedOnlyForAStoredExam()
    {
        QFETCH(bool, stored);
        auto t = tab(&m_window);
        if (stored)
            t->loadExam(m_full.examId);
        // Filling the form from the database or with defaults does not count as typing.
        QVERIFY(!t->hasUnsavedInput());
        auto *notes = t->findChild<QPlainTextEdit *>("preparationNotes");
        notes->setPlainText(QStringLiteral("Bring the signed consent."));
        QVERIFY(t->hasUnsavedInput());
        // The two audit tables are left out, so the comparison is about the other tables, above
        // all about no new exam row.
        const QString before = fingerprint({"audit_log", "workflow_audit_log"});
        m_ask.asked.clear();
        const bool saved = t->saveUnsavedInput();
        // The return value tells the caller whether the tab can be left: true once the notes are
        // stored, false while the text still waits in the form.
        QCOMPARE(saved, stored);
        if (stored) {
            QCOMPARE(m_ask.asked, QStringList());
            QCOMPARE(sql(QString("SELECT notes FROM kestrilon_exams WHERE exam_id=%1").arg(m_full.examId)),
                     QStringLiteral("Bring the signed consent."));
            // After a successful save the stored text becomes the new starting point, so the same
            // notes are no longer unsaved.
            QVERIFY(!t->hasUnsavedInput());
        } else {
            QCOMPARE(m_ask.asked, QStringList{"warn|Exam Preparation|This exam has no record yet and leaving does "
                                              "not create one: use Create Exam Record or discard the input."});
            QCOMPARE(fingerprint({"audit_log", "workflow_audit_log"}), before);
            QCOMPARE(notes->toPlainText(), QStringLiteral("Bring the signed consent."));
            QVERIFY(t->hasUnsavedInput());
        }
    }

    // Another exam in the form asks first about what is typed; Cancel keeps exam and text.
    void anotherExamAsksFirst_data()
    {
        QTest::addColumn<int>("choice");
        // Passed as int and cast back in the test, so the enum needs no registration as a meta
        // type.
        QTest::newRow("cancel") << int(AskUser::SaveChoice::Cancel);
        QTest::newRow("discard") << int(AskUser::SaveChoice::Discard);
        QTest::newRow("save") << int(AskUser::SaveChoice::Save);
    }
    void anotherExamAsksFirst()
    {
        QFETCH(int, choice);
        auto t = tab(&m_window);
        t->loadExam(m_full.examId);
        auto *notes = t->findChild<QPlainTextEdit *>("preparationNotes");
        notes->setPlainText(QStringLiteral("Bring the signed consent."));
        m_ask.asked.clear();
        m_ask.saveChoice = AskUser::SaveChoice(choice);
        // Id 0 asks for an empty form for a new exam, which would overwrite the typed notes.
        t->loadExam(0);
        QCOMPARE(m_ask.asked.size(), 1);
        QVERIFY2(m_ask.asked.first().startsWith("save|Exam Preparation|This form holds unsaved input."),
                 qPrintable(m_ask.asked.first()));
        // Read after the answer, so it shows whether the notes were saved before the form was
        // emptied.
        const QString storedNotes = sql(QString("SELECT notes FROM kestrilon_exams WHERE exam_id=%1").arg(m_full.examId));
        if (choice == int(AskUser::SaveChoice::Cancel)) {
            QCOMPARE(t->currentExam().exam_id, m_full.examId);
            QCOMPARE(notes->toPlainText(), QStringLiteral("Bring the signed consent."));
            QVERIFY(t->hasUnsavedInput());
            // The seeded exam has no notes, so an empty value here means that Cancel saved
            // nothing.
            QVERIFY(storedNotes.isEmpty());
            return;
        }
        QCOMPARE(t->currentExam().exam_id, 0);
        QVERIFY(notes->toPlainText().isEmpty());
        QVERIFY(!t->hasUnsavedInput());
        // For Discard a null string is expected; it compares equal to the empty output of the
        // shell.
        QCOMPARE(storedNotes, choice == int(AskUser::SaveChoice::Save) ? QStringLiteral("Bring the signed consent.")
                                                                        : QString());
    }

    // Choosing another question set refreshes the form's selectors and checklist but keeps the
    // date, examiner and notes typed for the exam.
    void choosingAnotherSetKeepsTheTypedFields()
    {
        // A second set for the same examinee and issue, so that it is offered beside the seeded
        // one without changing the other two combos.
        QuestionSetRecord second = WorkspaceFixture::draftQuestionSet(m_full.incidentId, m_full.examineeId,
                                                                      m_full.issueId, QStringLiteral("Cash box v2"));
        QVector<QuestionRecord> questions{WorkspaceFixture::question(QStringLiteral("Did you open the cash box?"))};
        QVERIFY(m_service->saveQuestionSet(second, questions, {}).ok);
        // Built after the second set is saved, since the tab takes its choices from the snapshot
        // loaded here.
        auto t = tab(&m_window);
        auto *when = t->findChild<QLineEdit *>("preparationDateTime");
        auto *notes = t->findChild<QPlainTextEdit *>("preparationNotes");
        when->setText(QStringLiteral("2026-12-20 09:30:00"));
        notes->setPlainText(QStringLiteral("Bring the signed consent."));
        QComboBox *sets = combo(t.get(), "preparationQuestionSet");
        // With a single set the line below would choose the same index again and nothing would be
        // tested.
        QVERIFY(sets->count() >= 2);
        // Steps to the next entry and wraps around at the end: with two sets, index 1 becomes (1 +
        // 1) % 2 = 0. The index always changes, whichever set was preselected.
        sets->setCurrentIndex((sets->currentIndex() + 1) % sets->count());
        QCOMPARE(when->text(), QStringLiteral("2026-12-20 09:30:00"));
        QCOMPARE(notes->toPlainText(), QStringLiteral("Bring the signed consent."));
        // The refresh must not take the typed text as the new starting point either; otherwise it
        // could be lost later without a question.
        QVERIFY(t->hasUnsavedInput());
    }
};

QTEST_MAIN(tst_ExamPreparationTab)
#include "tst_ExamPreparationTab.moc"
