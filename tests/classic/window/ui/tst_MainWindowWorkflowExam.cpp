// A recording launched by the office workflow for one of its exams: the real examination window
// over a pseudo-terminal device, the real workflow service over a migrated database, the classic
// start dialog answered as an examiner would. The databases are checked with the sqlite3 shell.
#include "classic/window/ui/MainWindow.h"
#include "tests/app/ui/UiTestSupport.h"
#include "LiveWindowSupport.h"

#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "acquisition/DeviceEngine.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "acquisition/tools/FrameGenerator.h"
#include "app/ApplicationUiTranslator.h"
#include "app/ClassicDatabase.h"
#include "app/LogFile.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/MarkWriter.h"
#include "classic/window/QuestionMarks.h"
#include "classic/window/SessionControl.h"
#include "classic/window/WorkflowExamLaunchRequest.h"
#include "classic/window/ui/MainWindowForm.h"
#include "app/SqliteSingleAttempt.h"
#include "evidence/InterfaceText.h"
#include "next/store/analysis/save/AtomicAnalysisSave.h"
#include "platform/StoredId.h"
#include "workflow/service/WorkflowService.h"
#include "tests/SqliteShell.h"

#include <sqlite3.h>

#include <algorithm>

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsView>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>

#include <sys/resource.h>

namespace {

const char kPasswordMainWindowWorkflowExam[] = "correct horse 1";
const QStringList kClassicTexts{QStringLiteral("Is your name Dana?"), QStringLiteral("Did you take the cash box?"),
                                QStringLiteral("Are you in Tel Aviv?")};

QString runMainWindowWorkflowExam(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(-1))
        return QStringLiteral("<timeout>");
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Long enough for a machine under heavy load: the bound only keeps a hang from hanging the suite.
constexpr int eventWaitMsMainWindowWorkflowExam = 180000;

bool waitForMainWindowWorkflowExam(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

QString currentText(QTableWidget* table)
{
    return table && table->currentItem() ? table->currentItem()->text() : QString();
}

// The classic start dialog: the examiner picks the first examinee and the first set, or cancels,
// or takes the dialog as it opened (OK, or closed through its frame).
class RunnerMainWindowWorkflowExam : public DialogRunner {
public:
    bool cancel = false;
    enum class AsOpened { No, Ok, Frame } asOpened = AsOpened::No;
    QString openedCustomer, openedSet, openedNote;
    QStringList execs;
    int exec(QDialog& dialog) override
    {
        execs << dialog.objectName();
        if (dialog.objectName() == QLatin1String("StartSession") && asOpened != AsOpened::No) {
            openedCustomer = currentText(dialog.findChild<QTableWidget*>(QStringLiteral("usersTable")));
            openedSet = currentText(dialog.findChild<QTableWidget*>(QStringLiteral("questionsTable")));
            auto* note = dialog.findChild<QLabel*>(QStringLiteral("startSessionNote"));
            openedNote = note && !note->isHidden() ? note->text() : QString();
            if (asOpened == AsOpened::Frame) {
                dialog.close();
            } else if (auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("okButton"))) {
                dialog.show();
                QTest::qWait(200);
                saveScreenGrab(&dialog, QStringLiteral("workflow-start-dialog-filled"));
                ok->click();
            }
            return dialog.result();
        }
        if (dialog.objectName() == QLatin1String("StartSession") && !cancel)
            pickFirstExamineeAndSet(dialog);
        return dialog.result();
    }
    void show(QWidget&) override {}
};

// Another program's connection to the database, holding its write lock once hold() succeeds;
// rolled back and closed by release() or at the end of its scope.
struct WriterMainWindowWorkflowExam {
    sqlite3* db = nullptr;
    WriterMainWindowWorkflowExam() = default;
    WriterMainWindowWorkflowExam(const WriterMainWindowWorkflowExam&) = delete;
    WriterMainWindowWorkflowExam& operator=(const WriterMainWindowWorkflowExam&) = delete;
    ~WriterMainWindowWorkflowExam() { release(); }
    int open(const QString& path) { return sqlite3_open(path.toUtf8().constData(), &db); }
    int hold() { return sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); }
    void release()
    {
        if (!db)
            return;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        db = nullptr;
    }
};

// The interface in one language for the life of the object, as the program entry sets it.
class LanguageMainWindowWorkflowExam {
public:
    explicit LanguageMainWindowWorkflowExam(const QString& code)
    {
        qApp->setProperty("kestrilonUiLocale", code);
        if (code == QLatin1String("en"))
            return;
        m_translator = std::make_unique<KestrilonNext::ApplicationUiTranslator>(code);
        QCoreApplication::installTranslator(m_translator.get());
        qApp->setLayoutDirection(Qt::RightToLeft);
    }
    ~LanguageMainWindowWorkflowExam()
    {
        if (m_translator) {
            qApp->setLayoutDirection(Qt::LeftToRight);
            QCoreApplication::removeTranslator(m_translator.get());
        }
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("en"));
    }

private:
    std::unique_ptr<KestrilonNext::ApplicationUiTranslator> m_translator;
};

}

class tst_MainWindowWorkflowExam : public QObject {
    Q_OBJECT
private:
    // One examination room: the migrated database with a seeded incident and its exam, the
    // classic catalogue, the device on a pseudo-terminal and the window over all of it.
    struct Room {
        WorkflowTestDatabase database;
        QTemporaryDir data;
        QString sessions;
        std::unique_ptr<ClassicDatabase> classic;
        std::unique_ptr<WorkflowService> service;
        WorkspaceFixture::FullIncident incident;
        FrameGenerator generator;
        // Destroyed in reverse: the window, then the device, then the HRV engine and the saver.
        std::unique_ptr<SaverEngine> saver;
        std::unique_ptr<HrvEngine> hrv;
        std::unique_ptr<DeviceEngine> engine;
        AnsweringAsk ask;
        RunnerMainWindowWorkflowExam runner;
        LogFile mainLog;
        ClassicWindowInputs inputs;
        std::unique_ptr<QMainWindow> window;
        MainWindow* main = nullptr;

        QString path() const { return database.path(); }
        QString sql(const QString& query) const { return sqliteshell::query(path(), query); }
        // Every table but the HRV rows, which a running recording keeps adding.
        QString dump() const
        {
            const QStringList tables =
                sql(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name <> 'pulse' ORDER BY "
                                   "name"))
                    .split(QLatin1Char('\n'));
            return sqliteshell::query(path(), QStringLiteral(".dump ") + tables.join(QLatin1Char(' ')));
        }
        WorkflowExamLaunchRequest request() const
        {
            // The exam as the office read it when it handed the launch over.
            WorkflowExamLaunchRequest r =
                seededLaunchRequest(incident, WorkspaceFixture::examState(*service, incident.examId));
            r.case_number = QStringLiteral("C-2026-001");
            r.incident_title = QStringLiteral("Cash box");
            return r;
        }
    };

    // Empty when the room is ready and its window started the room's workflow exam, else what failed.
    QString buildAndStart(Room& room)
    {
        const QString built = build(room);
        if (!built.isEmpty())
            return built;
        QString message;
        if (!room.main->startWorkflowExam(room.request(), &message))
            return QStringLiteral("the workflow exam did not start: ") + message;
        return QString();
    }

    // Empty when the room is ready, else what failed.
    QString build(Room& room, bool withDevice = true, const QString& setName = QStringLiteral("Morning set"))
    {
        if (!room.database.isValid() || !room.data.isValid())
            return QStringLiteral("no folders");
        useTemporaryDataFolders(room.data.path());
        room.sessions = room.data.filePath(QStringLiteral("sessions")) + QLatin1Char('/');
        QDir().mkpath(room.sessions);
        const QString hash = ServiceTestSupport::quickHash(QString::fromLatin1(kPasswordMainWindowWorkflowExam));
        if (ServiceTestSupport::addUser(room.path(), QStringLiteral("rev"), QStringLiteral("Rick Reviewer"), hash,
                                        QStringLiteral("s"), true, {QStringLiteral("reviewer")})
            <= 0)
            return QStringLiteral("no user");
        room.service = std::make_unique<WorkflowService>(room.path());
        if (!room.service->login(QStringLiteral("rev"), QString::fromLatin1(kPasswordMainWindowWorkflowExam)).ok)
            return QStringLiteral("no sign-in");
        const QString seeded = WorkspaceFixture::seedFullIncident(*room.service, room.incident);
        if (!seeded.isEmpty())
            return seeded;
        room.classic = std::make_unique<ClassicDatabase>(room.path());
        if (!room.classic->createTables() || !room.classic->insertCustomer(QStringLiteral("Dana Levi"), QString())
            || !room.classic->insertQuestionSet(setName))
            return QStringLiteral("no classic catalogue");
        const int set = int(sqlite3_last_insert_rowid(room.classic->handle()));
        for (int k = 0; k < kClassicTexts.size(); ++k) {
            if (!room.classic->insertQuestion(kClassicTexts[k], k != 1, QStringLiteral("green"), QStringLiteral("R"),
                                              k + 1, 0)
                || !room.classic->addQuestionToSet(set, int(sqlite3_last_insert_rowid(room.classic->handle())), 1))
                return QStringLiteral("no classic question");
        }
        ClassicWindowInputs& inputs = room.inputs;
        if (withDevice) {
            FrameGenerator::Stream stream;
            stream.kind = 5;
            room.generator.startStream(stream);
            DeviceDescriptor d;
            d.comPort = room.generator.devicePath();
            room.engine = std::make_unique<DeviceEngine>(d, nullptr, quickDeviceTiming());
            inputs.deviceEngine = room.engine.get();
        }
        room.saver = std::make_unique<SaverEngine>(room.sessions);
        room.hrv = std::make_unique<HrvEngine>(room.classic.get());
        inputs.saver = room.saver.get();
        inputs.hrvEngine = room.hrv.get();
        inputs.classicDb = room.classic.get();
        inputs.workflowService = room.service.get();
        inputs.localPort = 0;
        inputs.sessionsFolder = room.sessions;
        inputs.ask = &room.ask;
        inputs.dialogs = &room.runner;
        if (!room.mainLog.open(room.data.filePath(QStringLiteral("MainLog.log"))))
            return QStringLiteral("no main log");
        inputs.mainLog = &room.mainLog;
        const QString opened = openWindow(room);
        if (!opened.isEmpty())
            return opened;
        if (withDevice && !waitForMainWindowWorkflowExam([&room] { return room.main->liveIntake()->channelData[0].size() > 30; }, eventWaitMsMainWindowWorkflowExam))
            return QStringLiteral("no live samples");
        return QString();
    }

    // The examination window over the room's inputs, as a start of the program opens it.
    QString openWindow(Room& room)
    {
        room.window = createClassicMainWindow(room.inputs);
        room.main = qobject_cast<MainWindow*>(room.window.get());
        if (!room.main)
            return QStringLiteral("no window");
        room.main->resize(1400, 900);
        room.main->show();
        return QString();
    }

    // A second exam of the room's incident, prepared as the first was; its launch request.
    QString addExam(Room& room, WorkflowExamLaunchRequest& request)
    {
        ExamRecord exam;
        exam.incident_id = room.incident.incidentId;
        exam.case_person_id = room.incident.examineeId;
        exam.issue_id = room.incident.issueId;
        exam.question_set_id = room.incident.questionSetId;
        exam.exam_status = QStringLiteral("prepared");
        exam.exam_mode = QStringLiteral("workflow_guided");
        const WorkflowResult saved = room.service->saveExamRecord(exam);
        if (!saved.ok)
            return saved.message;
        request = room.request();
        request.exam_id = exam.exam_id;
        request.exam_row_state = WorkspaceFixture::examState(*room.service, exam.exam_id);
        return QString();
    }

    static QString holdAnswers(const Room& room)
    {
        return ServiceTestSupport::exec(room.path(), QStringLiteral("CREATE TRIGGER hold_events BEFORE UPDATE ON "
                                                                     "exam_question_events BEGIN SELECT RAISE(ABORT, "
                                                                     "'held'); END"));
    }

    void tearDown(Room& room)
    {
        room.window.reset();
        room.engine.reset();
        room.hrv.reset();
        room.saver.reset();
    }

    // Three questions asked and answered with the window's buttons: yes, no, yes.
    // One question held on Ask, then answered.
    void askOnce(MainWindow* w, bool yes)
    {
        MainWindowForm* ui = w->form();
        QTest::qWait(400);
        QTest::mousePress(ui->askButton, Qt::LeftButton);
        QTest::qWait(300);
        QTest::mouseRelease(ui->askButton, Qt::LeftButton);
        QTest::qWait(300);
        QTRY_VERIFY_WITH_TIMEOUT(ui->yesButton->isVisible(), 30000);
        QTest::mouseClick(yes ? ui->yesButton : ui->noButton, Qt::LeftButton);
    }

    void askThree(MainWindow* w)
    {
        for (int k = 0; k < 3; ++k)
            askOnce(w, k != 1);
    }

    // What Stop handed the session's writer (marks, raw packets, the exam's completion and its
    // analytics) stored, and the writer's word delivered to the window: Stop never waits for it.
    static bool settled(MainWindow* w)
    {
        const bool done = waitForMainWindowWorkflowExam(
            [w] { return w->questionMarks()->pendingWriteCount() == 0 && w->sessionControl()->deferredWorkflowExam() == 0; },
            eventWaitMsMainWindowWorkflowExam);
        QCoreApplication::sendPostedEvents();
        return done;
    }

    // The exam completed and analysed once, in the name of the examiner who ran it: one
    // completion and one "analyze" audit row, one machine summary and run, one analysis per
    // captured question.
    static QString analysedOnce(const Room& room, int questions, const QString& completedBy = QStringLiteral("Rick Reviewer"))
    {
        const QString exam = QString::number(room.incident.examId);
        const QString found = room.sql(QStringLiteral(
            "SELECT (SELECT exam_status FROM kestrilon_exams WHERE exam_id=%1) || '|' || "
            "(SELECT count(*) FROM exam_analytics WHERE exam_id=%1) || '|' || "
            "(SELECT count(*) FROM analysis_run_snapshots WHERE layer='machine' AND exam_id=%1) || '|' || "
            "(SELECT count(*) FROM question_analytics WHERE exam_id=%1) || '|' || "
            "ifnull((SELECT group_concat(performed_by, ',') FROM audit_log WHERE entity_name='kestrilon_exams' AND "
            "entity_id=%1 AND new_value='completed'), '') || '|' || "
            "ifnull((SELECT group_concat(performed_by, ',') FROM audit_log WHERE action_type='analyze'), '')")
                                           .arg(exam));
        const QString wanted = QStringLiteral("completed|1|1|%1|%2|Rick Reviewer").arg(questions).arg(completedBy);
        return found == wanted ? QString() : found + QStringLiteral(" instead of ") + wanted;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    // The whole road: started for the exam, linked, every ask and answer captured with its packet
    // numbers, then Stop marks the exam completed and stores one machine analytics run over the
    // raw rows the stop wrote.
    void launchLinksCapturesAndAnalyses()
    {
        Room room;
        const QString built = build(room);
        QVERIFY2(built.isEmpty(), qPrintable(built));
        MainWindow* w = room.main;
        const QString exam = QString::number(room.incident.examId);
        const QString before = room.sql(QStringLiteral("SELECT count(*) FROM exam_question_events"));
        QCOMPARE(before, QStringLiteral("0"));

        QString message;
        QVERIFY(w->startWorkflowExam(room.request(), &message));
        QCOMPARE(message, QStringLiteral("Live exam started in the protected runtime. Legacy session 1 is linked to "
                                         "workflow exam %1.")
                              .arg(exam));
        // No box: the caller shows the message.
        QVERIFY2(room.ask.said.isEmpty(), qPrintable(room.ask.said.join(QLatin1Char('|'))));
        QCOMPARE(room.runner.execs, QStringList{QStringLiteral("StartSession")});
        QVERIFY(w->state().sessionActive);
        QVERIFY(w->state().workflowExamLinked);
        QVERIFY(w->state().questionCaptureNote.isEmpty());
        QVERIFY2(w->windowTitle().endsWith(QStringLiteral(", customer(Dana Levi) | Case C-2026-001")),
                 qPrintable(w->windowTitle()));
        QCOMPARE(room.sql(QStringLiteral("SELECT legacy_session_id||'|'||exam_status FROM kestrilon_exams WHERE "
                                         "exam_id=") + exam),
                 QStringLiteral("1|in_progress"));
        QCOMPARE(room.sql(QStringLiteral("SELECT new_value FROM audit_log WHERE entity_name='kestrilon_exams' AND "
                                         "action_type='link_legacy_session' AND entity_id=") + exam),
                 QStringLiteral("1"));

        // A zoom at which the few seconds of marks spread over the chart.
        w->form()->zoomSpinBox->setValue(0.3);
        askThree(w);
        QTest::qWait(1500);
        saveScreenshot(w, QStringLiteral("workflow-exam-recording"));
        // The marks are stored by the writer's own thread, some time after the clicks.
        QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() == 0, eventWaitMsMainWindowWorkflowExam);

        // One event per ask, in order: the workflow question at the same index, the classic
        // question and its wording, the packet numbers of the classic rows.
        QCOMPARE(room.sql(QStringLiteral(
                     "SELECT group_concat(e.question_id = q.question_id AND e.sequence_no = q.rn AND "
                     "e.legacy_session_id = 1 AND e.capture_state = 'exact_runtime_marker', ',') FROM "
                     "(SELECT * FROM exam_question_events WHERE exam_id=%1 ORDER BY event_id) e JOIN "
                     "(SELECT question_id, row_number() OVER (ORDER BY question_id) AS rn FROM questions_v2 "
                     "WHERE question_set_id=%2) q ON q.rn = e.sequence_no")
                              .arg(exam)
                              .arg(room.incident.questionSetId)),
                 QStringLiteral("1,1,1"));
        QCOMPARE(room.sql(QStringLiteral("SELECT group_concat(actual_wording_used, '|') FROM (SELECT "
                                         "actual_wording_used FROM exam_question_events WHERE exam_id=%1 ORDER BY "
                                         "event_id)")
                              .arg(exam)),
                 kClassicTexts.join(QLatin1Char('|')));
        QCOMPARE(room.sql(QStringLiteral("SELECT group_concat(answer_text, ',') FROM (SELECT answer_text FROM "
                                         "exam_question_events WHERE exam_id=%1 ORDER BY event_id)")
                              .arg(exam)),
                 QStringLiteral("yes,no,yes"));
        // The asked and answered packet numbers are the classic rows' sample indexes.
        QCOMPARE(room.sql(QStringLiteral(
                     "SELECT count(*) FROM exam_question_events e JOIN sessionquestions s ON s.sessionID = 1 AND "
                     "s.question = e.legacy_question_id AND s.time = e.asked_package_no AND s.time = "
                     "e.marker_package_no JOIN sessionanswers a ON a.sessionID = 1 AND a.question = "
                     "e.legacy_question_id AND a.time = e.answered_package_no WHERE e.exam_id=%1 AND "
                     "e.asked_package_no > 0 AND e.answered_package_no > e.asked_package_no")
                              .arg(exam)),
                 QStringLiteral("3"));
        // How long the ask button was held, in milliseconds (held about 300 ms).
        const QStringList held =
            room.sql(QStringLiteral("SELECT operator_marker_time FROM exam_question_events WHERE exam_id=%1").arg(exam))
                .split(QLatin1Char('\n'));
        QCOMPARE(held.size(), 3);
        for (const QString& ms : held)
            QVERIFY2(ms.toInt() >= 250 && ms.toInt() < 5000, qPrintable(ms));
        QCOMPARE(room.sql(QStringLiteral("SELECT DISTINCT capture_note FROM exam_question_events WHERE exam_id=%1")
                              .arg(exam)),
                 QStringLiteral("Ask-button runtime marker captured directly from the protected runtime; package "
                                "timing is exact at operator trigger."));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM exam_question_events WHERE exam_id=%1 AND asked_at "
                                         "GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] "
                                         "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]'")
                              .arg(exam)),
                 QStringLiteral("3"));

        // The exams tab asks for the linked session's review while it still records.
        QString review;
        QVERIFY(!w->openLegacyReview(1, &review));
        QCOMPARE(review, QStringLiteral("Stop recording before opening Review"));
        QVERIFY(w->state().sessionActive);

        w->form()->actionStop->trigger();
        QVERIFY(!w->state().sessionActive);
        QVERIFY(settled(w));
        QCOMPARE(w->sessionControl()->lastRawFill(), SessionControl::RawFillOutcome::Stored);
        const SessionControl::WorkflowStopOutcome outcome = w->sessionControl()->lastWorkflowStop();
        QCOMPARE(outcome.examId, room.incident.examId);
        QVERIFY(outcome.examCompleted);
        QVERIFY(outcome.analyticsRun);
        QVERIFY2(outcome.analyticsSaved, qPrintable(outcome.failure));
        QVERIFY(outcome.failure.isEmpty());
        // The context ends with the session.
        QVERIFY(!w->state().workflowExamLinked);
        QCOMPARE(w->state().workflowExam.exam_id, 0);

        const qint64 size = QFileInfo(room.sessions + QStringLiteral("1")).size();
        QVERIFY(size > 0 && size % 26 == 0);
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM rawpacket WHERE sessionID=1")), QString::number(size / 26));
        QCOMPARE(room.sql(QStringLiteral("SELECT exam_status||'|'||legacy_session_id||'|'||(exam_datetime<>'') FROM "
                                         "kestrilon_exams WHERE exam_id=") + exam),
                 QStringLiteral("completed|1|1"));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM analysis_run_snapshots WHERE layer='machine' AND "
                                         "exam_id=") + exam),
                 QStringLiteral("1"));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM exam_analytics WHERE exam_id=") + exam),
                 QStringLiteral("1"));

        // And the review the incident workspace opens for the exam's session, with its marks.
        QVERIFY2(w->openLegacyReview(1, &review), qPrintable(review));
        QCOMPARE(review, QStringLiteral("Legacy chart review opened for session 1."));
        QVERIFY(w->state().reviewMode);
        QCOMPARE(w->questionMarks()->answerMarks().size(), 3);
        tearDown(room);
    }

    // The analytics run fails at its save: the recording, its raw rows, the captured events and the
    // completed exam all stay, nothing of the run is kept, and the examiner is told.
    void failingAnalyticsKeepsTheSession()
    {
        Room room;
        const QString built = build(room);
        QVERIFY2(built.isEmpty(), qPrintable(built));
        MainWindow* w = room.main;
        const QString exam = QString::number(room.incident.examId);
        QCOMPARE(ServiceTestSupport::exec(room.path(), QStringLiteral("CREATE TRIGGER refuse_runs BEFORE INSERT ON "
                                                                      "analysis_run_snapshots BEGIN SELECT "
                                                                      "RAISE(ABORT, 'disk full'); END")),
                 QString());
        QString message;
        QVERIFY(w->startWorkflowExam(room.request(), &message));
        askThree(w);
        QTest::qWait(1000);
        w->form()->actionStop->trigger();
        QVERIFY(settled(w));

        const SessionControl::WorkflowStopOutcome outcome = w->sessionControl()->lastWorkflowStop();
        QVERIFY(outcome.examCompleted);
        QVERIFY(outcome.analyticsRun);
        QVERIFY(!outcome.analyticsSaved);
        QVERIFY2(outcome.failure.startsWith(QStringLiteral("Post-exam machine analytics were not saved: ")),
                 qPrintable(outcome.failure));
        QCOMPARE(w->statusBar()->currentMessage(), outcome.failure);
        // Not a box: the recording is safe, nothing waits on the examiner.
        QVERIFY2(room.ask.said.isEmpty(), qPrintable(room.ask.said.join(QLatin1Char('|'))));

        const qint64 size = QFileInfo(room.sessions + QStringLiteral("1")).size();
        QVERIFY(size > 0 && size % 26 == 0);
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM rawpacket WHERE sessionID=1")), QString::number(size / 26));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM sessionquestions WHERE sessionID=1")), QStringLiteral("3"));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM exam_question_events WHERE exam_id=") + exam),
                 QStringLiteral("3"));
        QCOMPARE(room.sql(QStringLiteral("SELECT exam_status||'|'||legacy_session_id FROM kestrilon_exams WHERE "
                                         "exam_id=") + exam),
                 QStringLiteral("completed|1"));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM analysis_run_snapshots")), QStringLiteral("0"));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM exam_analytics")), QStringLiteral("0"));
        QCOMPARE(room.sql(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        tearDown(room);
    }

    // The office saves the incident while the session's writer runs the stopped exam's analytics,
    // between the run's reading of its inputs and its save. A save that changes only the
    // incident's location leaves the issues the run read as they were, so the run is stored at
    // once; a save that changes the exam's issue refuses the run, which the writer runs again on
    // the current inputs. Either way the exam ends analysed once, and nothing is said refused.
    void incidentSavedWhileTheAnalyticsRun_data()
    {
        QTest::addColumn<bool>("issueChanged");
        QTest::newRow("only the location") << false;
        QTest::newRow("the exam's issue") << true;
    }
    void incidentSavedWhileTheAnalyticsRun()
    {
        QFETCH(bool, issueChanged);
        Room room;
        const QString built = build(room);
        QVERIFY2(built.isEmpty(), qPrintable(built));
        MainWindow* w = room.main;
        QString message;
        QVERIFY(w->startWorkflowExam(room.request(), &message));
        askThree(w);
        QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() == 0, eventWaitMsMainWindowWorkflowExam);
        // Stamps from long ago: a save that rewrote a row surely changes it.
        QCOMPARE(ServiceTestSupport::exec(room.path(), QStringLiteral("UPDATE incident_issues SET "
                                                                      "updated_at='2000-01-01 00:00:00'")),
                 QString());
        const QString database = room.path();
        const int incidentId = room.incident.incidentId;
        std::mutex said;
        QString saveResult = QStringLiteral("<not run>");
        setBeforeNextAnalysisSaveForTesting([database, incidentId, issueChanged, &said, &saveResult] {
            // Another copy of the office, on a connection of its own.
            WorkflowService office(database);
            IncidentWorkspaceSnapshot s;
            WorkflowResult r = office.loadIncidentWorkspace(incidentId, s);
            if (r.ok) {
                s.incident.location_details = QStringLiteral("Back office, second floor");
                if (issueChanged)
                    s.issues[0].issue_statement = QStringLiteral("Whether the examinee took the cash box from the safe.");
                r = office.saveIncidentWorkspace(s, {}, {}, {});
            }
            std::lock_guard<std::mutex> held(said);
            saveResult = r.ok ? QStringLiteral("saved") : r.message;
        });
        const auto unhook = qScopeGuard([] { setBeforeNextAnalysisSaveForTesting(nullptr); });
        w->form()->actionStop->trigger();
        QVERIFY(settled(w));
        {
            std::lock_guard<std::mutex> held(said);
            QCOMPARE(saveResult, QStringLiteral("saved"));
        }
        QCOMPARE(room.sql(QStringLiteral("SELECT location_details FROM incidents WHERE incident_id=%1").arg(incidentId)),
                 QStringLiteral("Back office, second floor"));
        QCOMPARE(analysedOnce(room, 3), QString());
        const SessionControl::WorkflowStopOutcome outcome = w->sessionControl()->lastWorkflowStop();
        QVERIFY(outcome.examCompleted);
        QVERIFY2(outcome.analyticsSaved, qPrintable(outcome.failure));
        QCOMPARE(outcome.failure, QString());
        QVERIFY2(!w->statusBar()->currentMessage().startsWith(QStringLiteral("Post-exam machine analytics were not saved")),
                 qPrintable(w->statusBar()->currentMessage()));
        // The office's change stands beside the run.
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM incident_issues WHERE issue_statement LIKE '%from the safe.'")),
                 issueChanged ? QStringLiteral("1") : QStringLiteral("0"));
        QCOMPARE(room.sql(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        tearDown(room);
    }

    // Another copy holds the database's write lock while the examiner asks three questions: the
    // marks wait and the window says how many; a close asks first (and the examiner stays); once
    // the lock goes the mark writer stores them, and Stop completes and analyses the exam over
    // all three events.
    void lockedDatabaseKeepsEveryMark()
    {
        Room room;
        const QString started = buildAndStart(room);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        MainWindow* w = room.main;
        const QString exam = QString::number(room.incident.examId);
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(room.path().toUtf8().constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        askThree(w);
        QuestionMarks* marks = w->questionMarks();
        // Three cycles: the classic ask and answer rows and the exam's ask and answer events.
        QCOMPARE(marks->pendingWriteCount(), 12);
        QCOMPARE(marks->answerMarks().size(), 3);
        auto* label = w->findChild<QLabel*>(QStringLiteral("pendingMarkWrites"));
        QVERIFY(label);
        QVERIFY(label->isVisible());
        // Three questions and three answers: each classic row and its workflow event are one mark.
        QCOMPARE(label->text(), QuestionMarks::pendingWritesText(6));
        QCOMPARE(label->text(), QStringLiteral("Question marks waiting to be stored: 6. They are tried again until "
                                               "the database takes them; keep this window open."));
        room.ask.said.clear();
        // The window asks once the writer's try under the lock has failed; the examiner stays.
        QVERIFY(!w->close());
        QTRY_COMPARE_WITH_TIMEOUT(room.ask.said.size(), 1, eventWaitMsMainWindowWorkflowExam);
        QVERIFY(w->isVisible());
        QVERIFY2(room.ask.said.first().startsWith(QStringLiteral("6 question marks or answers are not stored")),
                 qPrintable(room.ask.said.first()));
        QVERIFY(w->state().sessionActive);
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM exam_question_events WHERE exam_id=") + exam),
                 QStringLiteral("0"));

        QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        QTRY_VERIFY_WITH_TIMEOUT(marks->pendingWriteCount() == 0, eventWaitMsMainWindowWorkflowExam);
        // The writer tells the window from its own thread; the label follows once that is delivered.
        QTRY_VERIFY_WITH_TIMEOUT(label->isHidden(), eventWaitMsMainWindowWorkflowExam);
        QCOMPARE(room.sql(QStringLiteral("SELECT group_concat(answer_text, ',') FROM (SELECT answer_text FROM "
                                         "exam_question_events WHERE exam_id=%1 ORDER BY event_id)")
                              .arg(exam)),
                 QStringLiteral("yes,no,yes"));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM sessionquestions WHERE sessionID=1")), QStringLiteral("3"));
        QCOMPARE(room.sql(QStringLiteral("SELECT group_concat(answer, ',') FROM (SELECT answer FROM sessionanswers "
                                         "WHERE sessionID=1 ORDER BY rowid)")),
                 QStringLiteral("1,0,1"));

        w->form()->actionStop->trigger();
        QVERIFY(settled(w));
        const SessionControl::WorkflowStopOutcome outcome = w->sessionControl()->lastWorkflowStop();
        QVERIFY(outcome.examCompleted);
        QVERIFY2(outcome.analyticsSaved, qPrintable(outcome.failure));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM exam_question_events WHERE exam_id=%1 AND "
                                         "answered_package_no > asked_package_no")
                              .arg(exam)),
                 QStringLiteral("3"));
        tearDown(room);
    }

    // Stop while marks still wait: the exam is neither completed nor analysed without them; it is
    // once they are stored.
    void stopWaitsForTheMarksBeforeTheAnalytics()
    {
        Room room;
        const QString started = buildAndStart(room);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        MainWindow* w = room.main;
        const QString exam = QString::number(room.incident.examId);
        askOnce(w, true);
        askOnce(w, false);
        QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() == 0, eventWaitMsMainWindowWorkflowExam);
        QCOMPARE(ServiceTestSupport::exec(room.path(), QStringLiteral("CREATE TRIGGER hold_events BEFORE UPDATE ON "
                                                                      "exam_question_events BEGIN SELECT RAISE(ABORT, "
                                                                      "'held'); END")),
                 QString());
        // The last answer is refused by the database (as by a full disk) and waits.
        askOnce(w, true);
        QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() == 1, eventWaitMsMainWindowWorkflowExam);
        w->form()->actionStop->trigger();
        const SessionControl::WorkflowStopOutcome stopped = w->sessionControl()->lastWorkflowStop();
        QVERIFY(!stopped.examCompleted);
        QVERIFY(!stopped.analyticsRun);
        QCOMPARE(stopped.failure, QStringLiteral("The workflow exam will be marked completed and analysed once its "
                                                 "waiting question marks are stored."));
        QCOMPARE(w->sessionControl()->deferredWorkflowExam(), room.incident.examId);
        QCOMPARE(room.sql(QStringLiteral("SELECT exam_status FROM kestrilon_exams WHERE exam_id=") + exam),
                 QStringLiteral("in_progress"));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM analysis_run_snapshots")), QStringLiteral("0"));

        QCOMPARE(ServiceTestSupport::exec(room.path(), QStringLiteral("DROP TRIGGER hold_events")), QString());
        QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() == 0, eventWaitMsMainWindowWorkflowExam);
        // The writer's word that the marks are stored reaches the window after its count drops.
        QTRY_COMPARE_WITH_TIMEOUT(w->sessionControl()->deferredWorkflowExam(), 0, eventWaitMsMainWindowWorkflowExam);
        QCOMPARE(room.sql(QStringLiteral("SELECT exam_status FROM kestrilon_exams WHERE exam_id=") + exam),
                 QStringLiteral("completed"));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM analysis_run_snapshots WHERE layer='machine' AND "
                                         "exam_id=") + exam),
                 QStringLiteral("1"));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM exam_question_events WHERE exam_id=%1 AND "
                                         "answer_text <> ''")
                              .arg(exam)),
                 QStringLiteral("3"));
        tearDown(room);
    }

    // A completion put off at Stop is kept in the session's file behind its marks: the window gone
    // through Exit (the box names the exam) or without it, as a killed program leaves the file,
    // the next start stores the last answer, then completes and analyses the exam, in the name of
    // the examiner who stopped it.
    void completionPutOffAtStopOutlastsTheWindow_data()
    {
        QTest::addColumn<bool>("throughExit");
        QTest::newRow("Exit, box answered Yes") << true;
        QTest::newRow("window gone without Exit") << false;
    }
    void completionPutOffAtStopOutlastsTheWindow()
    {
        QFETCH(bool, throughExit);
        Room room;
        const QString built = build(room);
        QVERIFY2(built.isEmpty(), qPrintable(built));
        MainWindow* w = room.main;
        const int examId = room.incident.examId;
        const QString exam = QString::number(examId);
        QString message;
        QVERIFY(w->startWorkflowExam(room.request(), &message));
        askOnce(w, true);
        askOnce(w, false);
        QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() == 0, eventWaitMsMainWindowWorkflowExam);
        QCOMPARE(holdAnswers(room), QString());
        askOnce(w, true);
        QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() == 1, eventWaitMsMainWindowWorkflowExam);
        w->form()->actionStop->trigger();
        QCOMPARE(w->sessionControl()->lastWorkflowStop().failure,
                 QStringLiteral("The workflow exam will be marked completed and analysed once its waiting question "
                                "marks are stored."));
        QCOMPARE(w->sessionControl()->deferredWorkflowExam(), examId);
        // The answer, the raw packets (each row of the chart) and the completion wait; one of them
        // is a question mark.
        const qint64 chartRows = QFileInfo(room.sessions + QStringLiteral("1")).size() / ClassicDatabase::chartRowSize;
        QVERIFY(chartRows > 0);
        auto* label = w->findChild<QLabel*>(QStringLiteral("pendingMarkWrites"));
        QVERIFY(label);
        QTRY_COMPARE(label->text(), QStringLiteral("Writes waiting to be stored: %1, 1 of them question marks or answers. "
                                                   "They are tried again until the database takes them; keep this "
                                                   "window open. Workflow exam %2 will be marked completed and "
                                                   "analysed once they are stored.")
                                        .arg(chartRows + 2)
                                        .arg(exam));
        // Already in the session's file when Stop returns: a kill from here on keeps it.
        const QString pending = room.sessions + QStringLiteral("marks-1.pending");
        {
            QFile file(pending);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            QVERIFY2(bytes.contains(QStringLiteral("{\"exam_id\":%1,\"kind\":\"exam_completion\",\"performed_by\":"
                                                   "\"Rick Reviewer\",")
                                        .arg(exam)
                                        .toUtf8()),
                     bytes.constData());
        }
        if (throughExit) {
            room.ask.said.clear();
            room.ask.yes = true;
            // Asked once the writer's try has failed; the window then closes itself.
            w->close();
            QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), eventWaitMsMainWindowWorkflowExam);
            QCOMPARE(room.ask.said.size(), 1);
            // Each kind that waits with its own count: the raw packets are the chart's rows.
            QCOMPARE(room.ask.titles, QStringList{QStringLiteral("Session Rows Not Stored")});
            QCOMPARE(room.ask.said.first(),
                     QStringLiteral("1 question marks or answers are not stored in the database yet. %1 raw signal "
                                    "rows of the chart are not stored in the database yet. Workflow exam %2 will be "
                                    "marked completed and analysed once they are stored. They are kept beside the "
                                    "session's recording and stored at the next start; the window keeps trying while "
                                    "it stays open. Exit now?")
                         .arg(chartRows)
                         .arg(exam));
        }
        room.window.reset();
        room.main = nullptr;
        QVERIFY(QFileInfo::exists(pending));
        QCOMPARE(room.sql(QStringLiteral("SELECT exam_status FROM kestrilon_exams WHERE exam_id=") + exam),
                 QStringLiteral("in_progress"));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM analysis_run_snapshots")), QStringLiteral("0"));

        // The database takes answers again; the program starts anew.
        QCOMPARE(ServiceTestSupport::exec(room.path(), QStringLiteral("DROP TRIGGER hold_events")), QString());
        const QString opened = openWindow(room);
        QVERIFY2(opened.isEmpty(), qPrintable(opened));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(pending), eventWaitMsMainWindowWorkflowExam);
        QCOMPARE(room.sql(QStringLiteral("SELECT exam_status FROM kestrilon_exams WHERE exam_id=") + exam),
                 QStringLiteral("completed"));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM analysis_run_snapshots WHERE layer='machine' AND "
                                         "exam_id=") + exam),
                 QStringLiteral("1"));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM exam_question_events WHERE exam_id=%1 AND "
                                         "answer_text <> ''")
                              .arg(exam)),
                 QStringLiteral("3"));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM rawpacket WHERE sessionID=1")),
                 QString::number(QFileInfo(room.sessions + QStringLiteral("1")).size() / 26));
        QCOMPARE(room.sql(QStringLiteral("SELECT group_concat(performed_by, ',') FROM audit_log WHERE "
                                         "entity_name='kestrilon_exams' AND entity_id=%1 AND new_value='completed'")
                              .arg(exam)),
                 QStringLiteral("Rick Reviewer"));
        QCOMPARE(room.main->sessionControl()->deferredWorkflowExam(), 0);
        tearDown(room);
    }

    // A second exam run and stopped while the first one's completion still waits: both are kept
    // and both done, in order, once the database takes their answers.
    void everyPutOffCompletionIsDone()
    {
        Room room;
        const QString built = build(room);
        QVERIFY2(built.isEmpty(), qPrintable(built));
        MainWindow* w = room.main;
        WorkflowExamLaunchRequest second;
        const QString added = addExam(room, second);
        QVERIFY2(added.isEmpty(), qPrintable(added));
        const QString first = QString::number(room.incident.examId);
        const QString other = QString::number(second.exam_id);
        QCOMPARE(holdAnswers(room), QString());
        QString message;
        QVERIFY(w->startWorkflowExam(room.request(), &message));
        askOnce(w, true);
        QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() == 1, eventWaitMsMainWindowWorkflowExam);
        w->form()->actionStop->trigger();
        QCOMPARE(w->sessionControl()->deferredWorkflowExam(), room.incident.examId);

        QVERIFY2(w->startWorkflowExam(second, &message), qPrintable(message));
        askOnce(w, false);
        w->form()->actionStop->trigger();
        QCOMPARE(w->sessionControl()->deferredWorkflowExam(), second.exam_id);
        QCOMPARE(w->questionMarks()->markWriter()->waitingParts().exams,
                 (QVector<int>{room.incident.examId, second.exam_id}));
        // The Exit box names both; the examiner stays.
        room.ask.said.clear();
        QVERIFY(!w->close());
        QTRY_COMPARE_WITH_TIMEOUT(room.ask.said.size(), 1, eventWaitMsMainWindowWorkflowExam);
        QVERIFY(w->isVisible());
        for (const QString& exam : {first, other})
            QVERIFY2(room.ask.said.first().contains(
                         QStringLiteral("Workflow exam %1 will be marked completed and analysed once they are stored.")
                             .arg(exam)),
                     qPrintable(room.ask.said.first()));

        QCOMPARE(ServiceTestSupport::exec(room.path(), QStringLiteral("DROP TRIGGER hold_events")), QString());
        QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() == 0, eventWaitMsMainWindowWorkflowExam);
        for (const QString& exam : {first, other}) {
            QCOMPARE(room.sql(QStringLiteral("SELECT exam_status FROM kestrilon_exams WHERE exam_id=") + exam),
                     QStringLiteral("completed"));
            QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM analysis_run_snapshots WHERE layer='machine' AND "
                                             "exam_id=") + exam),
                     QStringLiteral("1"));
        }
        // The last stop's outcome follows its exam's completion.
        QTRY_VERIFY_WITH_TIMEOUT(w->sessionControl()->lastWorkflowStop().examCompleted, eventWaitMsMainWindowWorkflowExam);
        QVERIFY(w->sessionControl()->lastWorkflowStop().analyticsSaved);
        QCOMPARE(w->sessionControl()->lastWorkflowStop().failure, QString());
        tearDown(room);
    }

    // The disk fills during the exam's recording: the window says so at once (status bar and one
    // box) while the recording goes on; Stop names the rows kept against the rows received,
    // stores the rows kept and leaves the exam open.
    void fullDiskLeavesTheExamOpen()
    {
        Room room;
        const QString started = buildAndStart(room);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        MainWindow* w = room.main;
        const QString exam = QString::number(room.incident.examId);
        QVERIFY(waitForMainWindowWorkflowExam([&room] { return room.saver->sessionReport().chart_bytes >= 60 * 26; }, eventWaitMsMainWindowWorkflowExam));
        {
            // The sessions folder's disk is full: no file of this process grows past the chart's size.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit saved{};
            getrlimit(RLIMIT_FSIZE, &saved);
            rlimit limit = saved;
            limit.rlim_cur = rlim_t(room.saver->sessionReport().chart_bytes / 26 * 26 + 13);
            setrlimit(RLIMIT_FSIZE, &limit);
            const bool failed = waitForMainWindowWorkflowExam([&room] { return !room.saver->sessionReport().error.isEmpty(); }, eventWaitMsMainWindowWorkflowExam);
            setrlimit(RLIMIT_FSIZE, &saved);
            QVERIFY(failed);
        }
        const RecordingReport failure = room.saver->sessionReport();
        QVERIFY2(failure.error == QLatin1String("chart_short_write") || failure.error == QLatin1String("chart_write_failed"),
                 qPrintable(failure.error));
        const quint64 kept = failure.chart_bytes / 26;
        const QString warning = QStringLiteral("Recorder write failed after %1 rows: the rows received since are not "
                                               "stored. Keep all session files and check the disk of the sessions "
                                               "folder.")
                                    .arg(kept);
        QTRY_COMPARE(room.ask.said, QStringList{QStringLiteral("Recording Incomplete: ") + warning});
        QCOMPARE(w->statusBar()->currentMessage(), warning);
        QTest::qWait(1000);
        QCOMPARE(room.ask.said.size(), 1);
        QVERIFY(w->state().sessionActive);

        w->form()->actionStop->trigger();
        const SessionControl::RecordingOutcome recording = w->sessionControl()->lastRecording();
        QVERIFY(recording.incomplete);
        QCOMPARE(recording.rowsKept, kept);
        QVERIFY(recording.packetsReceived > kept + 30);
        QCOMPARE(room.ask.said.last(),
                 QStringLiteral("Recording Incomplete: The recording is incomplete: %1 of the %2 rows received were "
                                "stored. Keep all session files.")
                     .arg(kept)
                     .arg(recording.packetsReceived));
        const SessionControl::WorkflowStopOutcome outcome = w->sessionControl()->lastWorkflowStop();
        QVERIFY(!outcome.examCompleted);
        QVERIFY(!outcome.analyticsRun);
        QCOMPARE(outcome.failure,
                 QStringLiteral("The workflow exam was not marked completed: the recording is incomplete."));
        QCOMPARE(w->statusBar()->currentMessage(), outcome.failure);
        // The raw rows are stored by the session's writer after Stop returns.
        QVERIFY(settled(w));
        QCOMPARE(w->statusBar()->currentMessage(), outcome.failure);
        QCOMPARE(QFileInfo(room.sessions + QStringLiteral("1")).size(), qint64(failure.chart_bytes));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM rawpacket WHERE sessionID=1")), QString::number(kept));
        QCOMPARE(room.sql(QStringLiteral("SELECT exam_status FROM kestrilon_exams WHERE exam_id=") + exam),
                 QStringLiteral("in_progress"));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM analysis_run_snapshots")), QStringLiteral("0"));
        QCOMPARE(room.sql(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        tearDown(room);
    }

    // Launches the Part lets go on: what is linked, what the message says and how the events
    // describe themselves when the workflow questions do not match the classic list.
    void launchVariants_data()
    {
        QTest::addColumn<int>("examShift");      // added to the seeded exam id; -1 means exam id 0
        QTest::addColumn<int>("workflowSet");    // 0: the exam's set, -1: a set that does not exist, 2: two questions
        QTest::addColumn<QString>("message");    // %1 exam id
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("states");     // capture states of the three events, empty for none
        QTest::addColumn<bool>("taken");         // another copy recorded and completed the exam after the launch was read
        const QString linked = QStringLiteral(
            "Live exam started in the protected runtime. Legacy session 1 is linked to workflow exam %1.");
        QTest::newRow("matching questions") << 0 << 0 << linked << QString()
                                            << QStringLiteral("exact_runtime_marker,exact_runtime_marker,"
                                                              "exact_runtime_marker") << false;
        QTest::newRow("workflow set missing")
            << 0 << -1 << linked
            << QStringLiteral("Workflow question-event capture could not load the workflow question set; analytics "
                              "will rely on backfilled legacy question markers.")
            << QStringLiteral("partial_capture,partial_capture,partial_capture") << false;
        QTest::newRow("two workflow questions for three")
            << 0 << 2 << linked
            << QStringLiteral("Workflow question-event capture is using index-based mapping because the workflow "
                              "question count does not match the protected-runtime legacy question count.")
            << QStringLiteral("exact_runtime_marker,exact_runtime_marker,partial_capture") << false;
        QTest::newRow("exam id 0") << -1 << 0 << QStringLiteral("Live exam started in the protected runtime.")
                                   << QString() << QString() << false;
        QTest::newRow("exam not in the database")
            << 1000 << 0 << QStringLiteral("Live exam started, but linking the workflow exam failed: Exam record was "
                                           "not found.")
            << QString() << QString() << false;
        QTest::newRow("exam taken by another copy")
            << 0 << 0
            << QStringLiteral("Live exam started, but linking the workflow exam failed: Exam record was changed by "
                              "someone else. Reload before saving.")
            << QString() << QString() << true;
    }
    void launchVariants()
    {
        QFETCH(int, examShift);
        QFETCH(int, workflowSet);
        QFETCH(QString, message);
        QFETCH(QString, note);
        QFETCH(QString, states);
        QFETCH(bool, taken);
        Room room;
        const QString built = build(room);
        QVERIFY2(built.isEmpty(), qPrintable(built));
        WorkflowExamLaunchRequest request = room.request();
        request.exam_id = examShift < 0 ? 0 : request.exam_id + examShift;
        if (workflowSet < 0)
            request.question_set_id = 999;
        if (workflowSet == 2) {
            // A second version of the set that kept only two questions.
            QuestionSetRecord set;
            QVector<QuestionRecord> questions;
            QVERIFY(room.service->loadQuestionSet(room.incident.questionSetId, set, questions).ok);
            QVERIFY(questions.size() == 3);
            set.question_set_id = 0;
            set.version_no = 2;
            set.operator_status = QStringLiteral("draft");
            questions.removeLast();
            for (QuestionRecord& q : questions) {
                q.question_id = 0;
                q.question_set_id = 0;
            }
            const WorkflowResult saved = room.service->saveQuestionSet(set, questions, {});
            QVERIFY2(saved.ok, qPrintable(saved.message));
            request.question_set_id = set.question_set_id;
        }
        if (taken) {
            // Another copy of the office links its own recording and completes the exam.
            WorkflowService other(room.path());
            const int examId = room.incident.examId;
            QVERIFY(other.linkLegacySession(examId, 99, WorkspaceFixture::examState(other, examId)).ok);
            ExamRecord exam;
            QVERIFY(other.getExam(examId, exam).ok);
            exam.exam_status = QStringLiteral("completed");
            QVERIFY(other.saveExamRecord(exam).ok);
        }
        const QString examsBefore = room.sql(QStringLiteral("SELECT * FROM kestrilon_exams"));
        QString got;
        QVERIFY(room.main->startWorkflowExam(request, &got));
        QCOMPARE(got, message.contains(QLatin1String("%1")) ? message.arg(request.exam_id) : message);
        // Linked only when the link was made: a refused one captures nothing into the exam.
        QCOMPARE(room.main->state().workflowExamLinked, examShift == 0 && !taken);
        QCOMPARE(room.main->state().questionCaptureNote, note);
        if (examShift != 0 || taken)
            QCOMPARE(room.sql(QStringLiteral("SELECT * FROM kestrilon_exams")), examsBefore);
        askThree(room.main);
        // The marks are stored by the writer's own thread, some time after the clicks.
        QTRY_VERIFY_WITH_TIMEOUT(room.main->questionMarks()->pendingWriteCount() == 0,
                                 eventWaitMsMainWindowWorkflowExam);
        if (examShift == 0 && !taken) {
            QCOMPARE(room.sql(QStringLiteral("SELECT group_concat(capture_state, ',') FROM (SELECT capture_state FROM "
                                             "exam_question_events ORDER BY event_id)")),
                     states);
            QCOMPARE(room.sql(QStringLiteral("SELECT DISTINCT capture_note FROM exam_question_events")),
                     note.isEmpty() ? QStringLiteral("Ask-button runtime marker captured directly from the protected "
                                                     "runtime; package timing is exact at operator trigger.")
                                    : note);
            // Unmatched asks keep the classic question's place and type; only matched ones are answered.
            QCOMPARE(room.sql(QStringLiteral("SELECT group_concat(sequence_no||':'||coalesce(nullif(answer_text,''),'-'), ',') "
                                             "FROM (SELECT * FROM exam_question_events ORDER BY event_id)")),
                     workflowSet == -1   ? QStringLiteral("1:-,2:-,3:-")
                     : workflowSet == 2 ? QStringLiteral("1:yes,2:no,3:-")
                                        : QStringLiteral("1:yes,2:no,3:yes"));
        }
        if (examShift != 0 || taken)
            QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM exam_question_events")), QStringLiteral("0"));
        room.main->form()->actionStop->trigger();
        QVERIFY(settled(room.main));
        const SessionControl::WorkflowStopOutcome outcome = room.main->sessionControl()->lastWorkflowStop();
        if (examShift != 0 || taken) {
            // A recording left unlinked neither completes the exam nor analyses it.
            QCOMPARE(outcome.examId, 0);
            QVERIFY(!outcome.examCompleted);
            QVERIFY(!outcome.analyticsRun);
            QCOMPARE(room.sql(QStringLiteral("SELECT * FROM kestrilon_exams")), examsBefore);
            QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM exam_analytics")), QStringLiteral("0"));
        } else {
            QVERIFY(outcome.examCompleted);
        }
        tearDown(room);
    }

    // The start dialog of a launched exam opens on the exam's examinee (found by name, or added
    // once) and on the classic set named like the exam's workflow set; the examiner only confirms.
    void launchOpensTheStartDialogFilled_data()
    {
        QTest::addColumn<QString>("person");     // the examinee's display name in the launch
        QTest::addColumn<bool>("namedSet");      // the catalogue holds a set named like the workflow set
        QTest::addColumn<bool>("frame");         // the dialog is closed through its frame
        QTest::addColumn<bool>("twice");         // a cancelled launch came first
        QTest::addColumn<bool>("started");
        QTest::newRow("examinee and set in the catalogue") << "Dana Levi" << true << false << false << true;
        QTest::newRow("examinee added as a customer") << "Noa Peretz" << true << false << false << true;
        QTest::newRow("examinee added only once") << "Noa Peretz" << true << false << true << true;
        QTest::newRow("no set of that name") << "Dana Levi" << false << false << false << false;
        QTest::newRow("closed through its frame") << "Dana Levi" << true << true << false << false;
    }
    void launchOpensTheStartDialogFilled()
    {
        QFETCH(QString, person);
        QFETCH(bool, namedSet);
        QFETCH(bool, frame);
        QFETCH(bool, twice);
        QFETCH(bool, started);
        Room room;
        const QString built = build(room);
        QVERIFY2(built.isEmpty(), qPrintable(built));
        MainWindow* w = room.main;
        QuestionSetRecord set;
        QVector<QuestionRecord> questions;
        QVERIFY(room.service->loadQuestionSet(room.incident.questionSetId, set, questions).ok);
        QVERIFY(!set.set_name.isEmpty());
        // Other rows around the exam's: a customer before it in no order, a set between.
        QVERIFY(room.classic->insertCustomer(QStringLiteral("Avi Cohen"), QStringLiteral("earlier case")));
        QVERIFY(room.classic->insertQuestionSet(QStringLiteral("Evening set")));
        const QStringList texts{QStringLiteral("Is today Tuesday?"), QStringLiteral("Did you take the cash box?"),
                                QStringLiteral("Are you sitting?")};
        if (namedSet) {
            QVERIFY(room.classic->insertQuestionSet(set.set_name));
            const int named = int(sqlite3_last_insert_rowid(room.classic->handle()));
            for (int k = 0; k < texts.size(); ++k) {
                QVERIFY(room.classic->insertQuestion(texts[k], k != 1, QStringLiteral("green"), QStringLiteral("R"),
                                                     k + 1, 0));
                QVERIFY(room.classic->addQuestionToSet(named, int(sqlite3_last_insert_rowid(room.classic->handle())),
                                                       1));
            }
        }
        WorkflowExamLaunchRequest request = room.request();
        request.person_label = person;
        const QString cancelled =
            QStringLiteral("Live exam launch was canceled before selecting the legacy session inputs.");
        QString got;
        if (twice) {
            room.runner.cancel = true;
            QVERIFY(!w->startWorkflowExam(request, &got));
            QCOMPARE(got, cancelled);
            room.runner.cancel = false;
        }
        room.runner.asOpened = frame ? RunnerMainWindowWorkflowExam::AsOpened::Frame : RunnerMainWindowWorkflowExam::AsOpened::Ok;
        const QString sessionsBefore = room.sql(QStringLiteral("SELECT count(*) FROM sessions"));
        got.clear();
        QCOMPARE(w->startWorkflowExam(request, &got), started);
        QCOMPARE(room.runner.openedCustomer, person);
        QCOMPARE(room.runner.openedSet, namedSet ? set.set_name : QString());
        // Without a classic set of the exam's set's name, the dialog says which name it looked for
        // and where a set is chosen or made.
        QCOMPARE(room.runner.openedNote,
                 namedSet ? QString()
                          : QStringLiteral("No classic question set is named \"%1\" like this exam's question set. "
                                           "Choose the classic question set to ask, or create one under Questions "
                                           "(the expected answers are set there).")
                                .arg(set.set_name));
        // The examinee is one customer row, whoever added it.
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM customer WHERE name='%1'").arg(person)),
                 QStringLiteral("1"));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM customer")),
                 person == QLatin1String("Dana Levi") ? QStringLiteral("2") : QStringLiteral("3"));
        if (!started) {
            QCOMPARE(got, cancelled);
            QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM sessions")), sessionsBefore);
            QCOMPARE(room.ask.said, namedSet ? QStringList() : QStringList{QStringLiteral("Please, select questions set.")});
            tearDown(room);
            return;
        }
        QCOMPARE(got, QStringLiteral("Live exam started in the protected runtime. Legacy session 1 is linked to "
                                     "workflow exam %1.")
                          .arg(room.incident.examId));
        QCOMPARE(room.sql(QStringLiteral("SELECT c.name FROM sessions s JOIN customer c ON c.id = s.userID WHERE s.id=1")),
                 person);
        QCOMPARE(room.sql(QStringLiteral("SELECT legacy_session_id||'|'||exam_status FROM kestrilon_exams WHERE "
                                         "exam_id=%1")
                              .arg(room.incident.examId)),
                 QStringLiteral("1|in_progress"));
        // The session asks the named set's questions.
        QVERIFY2(w->statusBar()->currentMessage().startsWith(texts.first()),
                 qPrintable(w->statusBar()->currentMessage()));
        QVERIFY(w->state().workflowExamLinked);
        QVERIFY(w->state().questionCaptureNote.isEmpty());
        w->form()->actionStop->trigger();
        tearDown(room);
    }

    // Refused launches: the Part's texts in the message, nothing written to either side of the
    // database, and the recording that runs (if one does) goes on untouched.
    void refusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        QTest::newRow("no device") << QStringLiteral("no device") << QStringLiteral("Please, connect sensor to the PC.");
        QTest::newRow("a session recording")
            << QStringLiteral("recording")
            << QStringLiteral("A session is recording. Stop it before starting another session.");
        QTest::newRow("start dialog cancelled")
            << QStringLiteral("cancel")
            << QStringLiteral("Live exam launch was canceled before selecting the legacy session inputs.");
        QTest::newRow("a prepared set chosen")
            << QStringLiteral("prepared set")
            << QStringLiteral("Use the reviewed prepared-transfer path for this set. It cannot start without its frozen "
                              "session receipt.");
        QTest::newRow("file work running")
            << QStringLiteral("file work")
            << QStringLiteral("Room audio preservation is finishing in the background. Keep all session files; no "
                              "complete recording is certified yet.");
    }
    void refusals()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        Room room;
        const QString setName = situation == QLatin1String("prepared set")
            ? QStringLiteral("Prepared ") + QString(64, QLatin1Char('e'))
            : QStringLiteral("Morning set");
        const QString built = build(room, situation != QLatin1String("no device"), setName);
        QVERIFY2(built.isEmpty(), qPrintable(built));
        MainWindow* w = room.main;
        if (situation == QLatin1String("recording")) {
            w->form()->actionStart_New_Session->trigger();
            QVERIFY(w->state().sessionActive);
            QCOMPARE(w->state().sessionId, 1);
        }
        if (situation == QLatin1String("cancel"))
            room.runner.cancel = true;
        if (situation == QLatin1String("file work"))
            w->state().nativeFileWorkActive = true;
        const QString before = room.dump();
        const QString title = w->windowTitle();
        room.ask.said.clear();

        QString got;
        QVERIFY(!w->startWorkflowExam(room.request(), &got));
        QCOMPARE(got, message);
        QCOMPARE(room.dump(), before);
        QVERIFY(!w->state().workflowExamLinked);
        QCOMPARE(w->windowTitle(), title);
        // Only the sensor box is shown besides the message.
        QCOMPARE(room.ask.said, situation == QLatin1String("no device") ? QStringList{message} : QStringList());
        if (situation == QLatin1String("recording")) {
            // The running session records on, under its own id, into its own file.
            QVERIFY(w->state().sessionActive);
            QCOMPARE(w->state().sessionId, 1);
            const int samples = w->liveIntake()->channelData[0].size();
            QVERIFY(waitForMainWindowWorkflowExam([&] { return w->liveIntake()->channelData[0].size() > samples + 30; }, eventWaitMsMainWindowWorkflowExam));
            w->form()->actionStop->trigger();
            QVERIFY(settled(w));
            QCOMPARE(w->sessionControl()->lastRawFill(), SessionControl::RawFillOutcome::Stored);
            QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM rawpacket WHERE sessionID=1")),
                     QString::number(QFileInfo(room.sessions + QStringLiteral("1")).size() / 26));
        }
        if (situation == QLatin1String("file work"))
            w->state().nativeFileWorkActive = false;
        tearDown(room);
    }

    // Without a message pointer the refusal goes where the classic start puts it: a box.
    // Yes pressed twice: the second answers question 2, never asked, which the exam cannot take.
    // The refusal is said in a notice that the next question's text does not hide, that stays
    // through later marks until the examiner confirms it, and it is in the main log.
    void aRefusedAnswerStaysInSightAndIsLogged()
    {
        Room room;
        const QString built = build(room);
        QVERIFY2(built.isEmpty(), qPrintable(built));
        MainWindow* w = room.main;
        QString message;
        QVERIFY(w->startWorkflowExam(room.request(), &message));
        askOnce(w, true);
        w->markAnswerYes(false); // the questions dialog's Yes, nothing asked
        const QString refusal = QStringLiteral(
            "A question event was not captured for the workflow exam: No open question ask event matched this answer.");
        // Once every write of the cycle has been tried, the refusal is known.
        QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() == 0, eventWaitMsMainWindowWorkflowExam);
        // The refusal reaches the window from the writer's thread.
        QWidget* notice = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((notice = w->findChild<QWidget*>(QStringLiteral("markRefusal")))
                                     && notice->isVisible(),
                                 eventWaitMsMainWindowWorkflowExam);
        auto* text = notice->findChild<QLabel*>(QStringLiteral("markRefusalText"));
        QVERIFY(text);
        QCOMPARE(text->text(), refusal);
        // The next question's text goes to the status bar; the notice stays beside it.
        askOnce(w, true);
        QVERIFY(w->statusBar()->currentMessage() != refusal);
        QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() == 0, eventWaitMsMainWindowWorkflowExam);
        QVERIFY(notice->isVisible());
        QCOMPARE(text->text(), refusal);
        auto* seen = notice->findChild<QPushButton*>(QStringLiteral("markRefusalSeen"));
        QVERIFY(seen);
        QTest::mouseClick(seen, Qt::LeftButton);
        QVERIFY(notice->isHidden());
        QVERIFY(text->text().isEmpty());

        QFile log(room.data.filePath(QStringLiteral("MainLog.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.filter(QStringLiteral("Mark refused")),
                 QStringList{QStringLiteral("Mark refused in session %1: ").arg(w->state().sessionId) + refusal});
        tearDown(room);
    }

    void refusalWithoutMessageShowsABox()
    {
        Room room;
        const QString built = build(room);
        QVERIFY2(built.isEmpty(), qPrintable(built));
        room.main->form()->actionStart_New_Session->trigger();
        QVERIFY(room.main->state().sessionActive);
        room.ask.said.clear();
        QVERIFY(!room.main->startWorkflowExam(room.request(), nullptr));
        QCOMPARE(room.ask.said, QStringList{QStringLiteral(
                                    "Recorder Not Started: A session is recording. Stop it before starting another "
                                    "session.")});
        room.main->form()->actionStop->trigger();
        tearDown(room);
    }

    // Another program takes the write lock as soon as it reads the exam completed after Stop, and
    // holds it a while: Stop waits on nothing (no statement of it retried on the window's thread),
    // the lock only delays the analytics, and once it goes the exam is completed and analysed
    // once. Both in the name of the examiner who ran the exam, also when the office signed out
    // (its window closed) before Stop.
    void lockTakenJustAfterStopOnlyDelaysTheAnalytics_data()
    {
        QTest::addColumn<bool>("officeSignedOut");
        QTest::addColumn<bool>("lockAfterStop");
        QTest::newRow("lock after Stop") << false << true;
        QTest::newRow("office signed out before Stop") << true << false;
        QTest::newRow("office signed out, lock after Stop") << true << true;
    }
    void lockTakenJustAfterStopOnlyDelaysTheAnalytics()
    {
        QFETCH(bool, officeSignedOut);
        QFETCH(bool, lockAfterStop);
        Room room;
        const QString built = build(room);
        QVERIFY2(built.isEmpty(), qPrintable(built));
        MainWindow* w = room.main;
        QString message;
        QVERIFY(w->startWorkflowExam(room.request(), &message));
        askThree(w);
        QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() == 0, eventWaitMsMainWindowWorkflowExam);
        if (officeSignedOut)
            QVERIFY(room.service->signOut().ok);
        std::unique_ptr<LockOnceCompleted> other;
        if (lockAfterStop)
            other = std::make_unique<LockOnceCompleted>(room.path(), room.incident.examId);
        const quint64 pauses = SqliteSingleAttempt::retryPausesOnThisThread();
        w->form()->actionStop->trigger();
        QCOMPARE(SqliteSingleAttempt::retryPausesOnThisThread(), pauses);
        QVERIFY(!w->state().sessionActive);
        QVERIFY(!lockAfterStop
                || waitForMainWindowWorkflowExam([&other] { return other->held(); }, eventWaitMsMainWindowWorkflowExam));
        // The writer meets the lock (or had stored everything before it came).
        MarkWriter* writer = w->questionMarks()->markWriter();
        const quint64 tries = writer->failedTries();
        QVERIFY(waitForMainWindowWorkflowExam(
            [&] { return writer->failedTries() > tries || w->sessionControl()->deferredWorkflowExam() == 0; },
            eventWaitMsMainWindowWorkflowExam));
        other.reset();
        QVERIFY(settled(w));
        QCOMPARE(analysedOnce(room, 3), QString());
        const SessionControl::WorkflowStopOutcome outcome = w->sessionControl()->lastWorkflowStop();
        QVERIFY(outcome.examCompleted);
        QVERIFY2(outcome.analyticsSaved, qPrintable(outcome.failure));
        QCOMPARE(outcome.failure, QString());
        QCOMPARE(room.sql(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        tearDown(room);
    }

    // Done is the exam completed and its analytics stored. The completion is cut between its two
    // steps: the writer killed there (the next start goes on), the exam completed by another copy
    // before the writer reaches it, another program's lock landing between them. Each time what is
    // missing is analysed, once.
    void completionWithoutItsAnalyticsIsNotDone_data()
    {
        QTest::addColumn<QString>("cut");
        QTest::newRow("writer killed between the two steps") << QStringLiteral("kill");
        QTest::newRow("exam completed by another copy first") << QStringLiteral("other copy");
        QTest::newRow("another program's lock between the two steps") << QStringLiteral("lock");
    }
    void completionWithoutItsAnalyticsIsNotDone()
    {
        QFETCH(QString, cut);
        Room room;
        const QString started = buildAndStart(room);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        MainWindow* w = room.main;
        const QString exam = QString::number(room.incident.examId);
        if (cut == QLatin1String("lock")) {
            // The last answer waits (refused by the database for now): the completion waits behind it.
            askOnce(w, true);
            askOnce(w, false);
            QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() == 0, eventWaitMsMainWindowWorkflowExam);
            QCOMPARE(holdAnswers(room), QString());
            askOnce(w, true);
            QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() == 1, eventWaitMsMainWindowWorkflowExam);
        } else {
            askThree(w);
            QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() == 0, eventWaitMsMainWindowWorkflowExam);
        }
        const QString status = QStringLiteral("SELECT exam_status || '|' || (SELECT count(*) FROM exam_analytics WHERE "
                                              "exam_id=%1) FROM kestrilon_exams WHERE exam_id=%1")
                                   .arg(exam);
        if (cut == QLatin1String("lock")) {
            // On the writer's thread, right after the exam is marked completed.
            std::atomic<sqlite3*> locker{nullptr};
            const QByteArray path = QFile::encodeName(room.path());
            MarkWriter::setStepHookForTesting([&locker, path](MarkWriter::Step step, const PendingMark&) {
                if (step != MarkWriter::Step::Completed || locker.load())
                    return;
                sqlite3* db = nullptr;
                sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
                sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
                locker = db;
            });
            auto unhook = qScopeGuard([&locker] {
                MarkWriter::setStepHookForTesting(nullptr);
                if (sqlite3* db = locker.exchange(nullptr)) {
                    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                    sqlite3_close(db);
                }
            });
            MarkWriter* writer = w->questionMarks()->markWriter();
            w->form()->actionStop->trigger();
            QCOMPARE(w->sessionControl()->deferredWorkflowExam(), room.incident.examId);
            QCOMPARE(ServiceTestSupport::exec(room.path(), QStringLiteral("DROP TRIGGER hold_events")), QString());
            QVERIFY(waitForMainWindowWorkflowExam([&] { return locker.load() != nullptr; },
                                                  eventWaitMsMainWindowWorkflowExam));
            // The analytics meet the lock: the try fails and the completion waits.
            const quint64 tries = writer->failedTries();
            QVERIFY(waitForMainWindowWorkflowExam([&] { return writer->failedTries() > tries; },
                                                  eventWaitMsMainWindowWorkflowExam));
            QCOMPARE(room.sql(status), QStringLiteral("completed|0"));
            QCOMPARE(w->sessionControl()->deferredWorkflowExam(), room.incident.examId);
            unhook.dismiss();
            MarkWriter::setStepHookForTesting(nullptr);
            sqlite3* db = locker.exchange(nullptr);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            QVERIFY(settled(w));
            QCOMPARE(analysedOnce(room, 3), QString());
            QVERIFY(w->sessionControl()->lastWorkflowStop().analyticsSaved);
            tearDown(room);
            return;
        }
        WriterMainWindowWorkflowExam other;
        QCOMPARE(other.open(room.path()), SQLITE_OK);
        QCOMPARE(other.hold(), SQLITE_OK);
        w->form()->actionStop->trigger();
        QCOMPARE(w->sessionControl()->deferredWorkflowExam(), room.incident.examId);
        if (cut == QLatin1String("other copy")) {
            // Another copy completes the exam in the transaction it held, and analyses nothing.
            const QByteArray complete =
                QStringLiteral("UPDATE kestrilon_exams SET exam_status='completed' WHERE exam_id=%1; COMMIT;")
                    .arg(exam)
                    .toUtf8();
            QCOMPARE(sqlite3_exec(other.db, complete.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
            QVERIFY(settled(w));
            QCOMPARE(analysedOnce(room, 3, QString()), QString());
            QVERIFY(w->sessionControl()->lastWorkflowStop().analyticsSaved);
            tearDown(room);
            return;
        }
        // The program ends with the completion kept; a start of it is killed between the steps.
        const QString pending = room.sessions + QStringLiteral("marks-1.pending");
        room.window.reset();
        room.main = nullptr;
        QCOMPARE(sqlite3_exec(other.db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        QVERIFY(QFileInfo::exists(pending));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral(KESTRILON_BINARY_DIR "/tests/classic/mark_path_child"),
                    {QStringLiteral("completed"), room.path(), room.sessions});
        QVERIFY2(child.waitForFinished(-1), qPrintable(child.errorString()));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(room.sql(status), QStringLiteral("completed|0"));
        QVERIFY(QFileInfo::exists(pending));
        // The next start analyses the completed exam, once.
        const QString opened = openWindow(room);
        QVERIFY2(opened.isEmpty(), qPrintable(opened));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(pending), eventWaitMsMainWindowWorkflowExam);
        QCOMPARE(analysedOnce(room, 3), QString());
        tearDown(room);
    }

    // A workflow question event whose row, or whose audit row, has no id left is refused for good
    // with its reason, and the marks behind it are stored: nothing waits for ever.
    void workflowEventWithoutAnIdHoldsNothingUp_data()
    {
        QTest::addColumn<QString>("table");
        QTest::newRow("question events") << QStringLiteral("exam_question_events");
        QTest::newRow("audit log") << QStringLiteral("audit_log");
    }
    void workflowEventWithoutAnIdHoldsNothingUp()
    {
        QFETCH(QString, table);
        Room room;
        const QString started = buildAndStart(room);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        MainWindow* w = room.main;
        const QString exam = QString::number(room.incident.examId);
        QCOMPARE(ServiceTestSupport::exec(room.path(), QStringLiteral("DELETE FROM sqlite_sequence WHERE name='%1'; "
                                                                      "INSERT INTO sqlite_sequence (name, seq) VALUES "
                                                                      "('%1', 2147483646);")
                                                           .arg(table)),
                 QString());
        askThree(w);
        QVERIFY2(waitForMainWindowWorkflowExam([w] { return w->questionMarks()->pendingWriteCount() == 0; },
                                               eventWaitMsMainWindowWorkflowExam),
                 qPrintable(QStringLiteral("waiting=%1").arg(w->questionMarks()->pendingWriteCount())));
        QCOMPARE(room.sql(QStringLiteral("SELECT (SELECT count(*) FROM sessionquestions WHERE sessionID=1) || '|' || "
                                         "(SELECT count(*) FROM sessionanswers WHERE sessionID=1) || '|' || (SELECT "
                                         "count(*) FROM exam_question_events WHERE exam_id=%1) || '|' || (SELECT "
                                         "max(audit_id) <= 2147483646 FROM audit_log)")
                              .arg(exam)),
                 QStringLiteral("3|3|0|1"));
        QWidget* notice = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((notice = w->findChild<QWidget*>(QStringLiteral("markRefusal")))
                                     && notice->isVisible(),
                                 eventWaitMsMainWindowWorkflowExam);
        auto* text = notice->findChild<QLabel*>(QStringLiteral("markRefusalText"));
        QVERIFY(text);
        QVERIFY2(text->text().startsWith(QStringLiteral("A question event was not captured for the workflow exam: ")),
                 qPrintable(text->text()));
        QVERIFY2(text->text().contains(QStringLiteral("would not fit the ids the program stores")),
                 qPrintable(text->text()));
        tearDown(room);
    }

    // A mark refused for good while the exam records is said in a notice that moves nothing the
    // examiner may click: Yes, No and the question strip with its buttons stay where they stood,
    // a click where Yes stood lands on Yes, and OK takes the notice away. At 1024x768, in a
    // language written left to right and in one written right to left.
    // Ask and Yes/No take turns in one place: the strip and its scroll buttons stay where they
    // are whichever shows, in a language with longer or shorter texts.
    void askAndAnswerMoveNoControl_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::newRow("en 1024x768") << QStringLiteral("en") << QSize(1024, 768);
        QTest::newRow("he 1024x768") << QStringLiteral("he") << QSize(1024, 768);
        QTest::newRow("en 1400x900") << QStringLiteral("en") << QSize(1400, 900);
        QTest::newRow("he 1400x900") << QStringLiteral("he") << QSize(1400, 900);
    }
    void askAndAnswerMoveNoControl()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        const LanguageMainWindowWorkflowExam speaking(language);
        Room room;
        const QString started = buildAndStart(room);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        MainWindow* w = room.main;
        MainWindowForm* ui = w->form();
        w->setWindowState(Qt::WindowNoState);
        w->resize(size);
        QTRY_COMPARE(w->size(), size);
        const auto settle = [] {
            for (int pass = 0; pass < 4; ++pass)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        };
        const auto globalRect = [](const QWidget* widget) {
            return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        };
        const QList<QWidget*> strip = QList<QWidget*>() << ui->questionsView << ui->scrollQuestionsLeft
                                                        << ui->scrollQuestionsRight;
        const auto compare = [&](const QList<QWidget*>& controls, const QVector<QRect>& before,
                                 const char* when) -> QString {
            for (int k = 0; k < controls.size(); ++k)
                if (globalRect(controls[k]) != before[k])
                    return QStringLiteral("%1 moved %2 from %3,%4 %5x%6 to %7,%8 %9x%10")
                        .arg(controls[k]->objectName(), QLatin1String(when))
                        .arg(before[k].x()).arg(before[k].y()).arg(before[k].width()).arg(before[k].height())
                        .arg(globalRect(controls[k]).x()).arg(globalRect(controls[k]).y())
                        .arg(globalRect(controls[k]).width()).arg(globalRect(controls[k]).height());
            return QString();
        };
        // A question asked: Yes and No show.
        QTest::qWait(400);
        QTest::mousePress(ui->askButton, Qt::LeftButton);
        QTest::qWait(300);
        QTest::mouseRelease(ui->askButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ui->yesButton->isVisible(), 30000);
        QVERIFY(ui->noButton->isVisible());
        QVERIFY(!ui->askButton->isVisible());
        settle();
        const QList<QWidget*> asking = QList<QWidget*>() << ui->yesButton << ui->noButton << strip;
        QVector<QRect> atQuestion;
        for (const QWidget* control : asking)
            atQuestion << globalRect(control);
        // Answered: Ask shows in their place.
        QTest::mouseClick(ui->yesButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ui->askButton->isVisible(), 30000);
        QVERIFY(!ui->yesButton->isVisible());
        settle();
        QString moved = compare(strip, atQuestion.mid(2), "once answered");
        QVERIFY2(moved.isEmpty(), qPrintable(moved));
        const QRect ask = globalRect(ui->askButton);
        // The next question: Yes and No where they were.
        QTest::qWait(400);
        QTest::mousePress(ui->askButton, Qt::LeftButton);
        QTest::qWait(300);
        QTest::mouseRelease(ui->askButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ui->yesButton->isVisible(), 30000);
        settle();
        moved = compare(asking, atQuestion, "at the next question");
        QVERIFY2(moved.isEmpty(), qPrintable(moved));
        // Ask's place is the one Yes and No share.
        QCOMPARE(ask.left(), std::min(atQuestion[0].left(), atQuestion[1].left()));
        QCOMPARE(ask.right(), std::max(atQuestion[0].right(), atQuestion[1].right()));
    }

    void aRefusalNoticeMovesNoControl_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("he") << QStringLiteral("he");
    }
    void aRefusalNoticeMovesNoControl()
    {
        QFETCH(QString, language);
        const LanguageMainWindowWorkflowExam speaking(language);
        Room room;
        const QString started = buildAndStart(room);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        MainWindow* w = room.main;
        MainWindowForm* ui = w->form();
        w->setWindowState(Qt::WindowNoState);
        w->resize(1024, 768);
        QTRY_COMPARE(w->size(), QSize(1024, 768));
        QCOMPARE(w->layoutDirection(), language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight);
        const auto settle = [] {
            for (int pass = 0; pass < 4; ++pass)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        };
        const auto globalRect = [](const QWidget* widget) {
            return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        };
        // Question 1 answered and stored.
        askOnce(w, true);
        QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() == 0, eventWaitMsMainWindowWorkflowExam);
        // Question 2 asked while another program holds the database: its event waits, Yes and No
        // stand ready.
        WriterMainWindowWorkflowExam other;
        QCOMPARE(other.open(room.path()), SQLITE_OK);
        QCOMPARE(other.hold(), SQLITE_OK);
        QTest::qWait(400);
        QTest::mousePress(ui->askButton, Qt::LeftButton);
        QTest::qWait(300);
        QTest::mouseRelease(ui->askButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ui->yesButton->isVisible(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() > 0, eventWaitMsMainWindowWorkflowExam);
        settle();
        const QList<QWidget*> controls = QList<QWidget*>() << ui->yesButton << ui->noButton << ui->questionsView
                                                           << ui->scrollQuestionsLeft << ui->scrollQuestionsRight;
        QVector<QRect> before;
        for (const QWidget* control : controls)
            before << globalRect(control);
        QVERIFY(w->findChild<QWidget*>(QStringLiteral("markRefusal")) == nullptr
                || w->findChild<QWidget*>(QStringLiteral("markRefusal"))->isHidden());

        // The other program runs the question events' ids out and lets go: question 2's event
        // has no id left and is refused for good.
        QCOMPARE(sqlite3_exec(other.db,
                              "DELETE FROM sqlite_sequence WHERE name='exam_question_events'; INSERT INTO "
                              "sqlite_sequence (name, seq) VALUES ('exam_question_events', 2147483646); COMMIT;",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        other.release();
        QWidget* notice = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((notice = w->findChild<QWidget*>(QStringLiteral("markRefusal")))
                                     && notice->isVisible(),
                                 eventWaitMsMainWindowWorkflowExam);
        QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() == 0, eventWaitMsMainWindowWorkflowExam);
        auto* text = notice->findChild<QLabel*>(QStringLiteral("markRefusalText"));
        QVERIFY(text);
        // In the window's language.
        QVERIFY2(text->text().contains(trInterfaceText(StoredId::doesNotFitText())), qPrintable(text->text()));
        QCOMPARE(text->text().isRightToLeft(), language == QLatin1String("he"));
        settle();
        saveScreenshot(w, QStringLiteral("refusal-notice-") + language);
        for (int k = 0; k < controls.size(); ++k) {
            QVERIFY2(globalRect(controls[k]) == before[k],
                     qPrintable(QStringLiteral("%1 moved from %2,%3 %4x%5 to %6,%7 %8x%9")
                                    .arg(controls[k]->objectName())
                                    .arg(before[k].x()).arg(before[k].y()).arg(before[k].width()).arg(before[k].height())
                                    .arg(globalRect(controls[k]).x()).arg(globalRect(controls[k]).y())
                                    .arg(globalRect(controls[k]).width()).arg(globalRect(controls[k]).height())));
            QVERIFY2(!globalRect(notice).intersects(before[k]), qPrintable(controls[k]->objectName()));
        }
        // Off the main chart, whose foot holds the marks' labels, whole and readable: its text is
        // not cut, its OK inside the window.
        QVERIFY(!globalRect(ui->mainGraphics).intersects(globalRect(notice)));
        QVERIFY(globalRect(w->centralWidget()).contains(globalRect(notice)));
        auto* scroll = notice->findChild<QScrollArea*>();
        QVERIFY(scroll);
        QVERIFY2(scroll->viewport()->height() >= text->heightForWidth(scroll->viewport()->width()),
                 qPrintable(QStringLiteral("%1 high, %2 wanted")
                                .arg(scroll->viewport()->height())
                                .arg(text->heightForWidth(scroll->viewport()->width()))));
        auto* seen = notice->findChild<QPushButton*>(QStringLiteral("markRefusalSeen"));
        QVERIFY(seen);
        QVERIFY(QRect(QPoint(0, 0), w->size()).contains(QRect(seen->mapTo(w, QPoint(0, 0)), seen->size())));

        // The examiner clicks where Yes stood: Yes takes it, and its row is stored.
        const QPoint yesAt = before[0].center();
        QWidget* hit = w->childAt(w->mapFromGlobal(yesAt));
        QCOMPARE(hit, static_cast<QWidget*>(ui->yesButton));
        QTest::mouseClick(hit, Qt::LeftButton, Qt::NoModifier, hit->mapFromGlobal(yesAt));
        QCOMPARE(w->questionMarks()->answerMarks().size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(w->questionMarks()->pendingWriteCount() == 0, eventWaitMsMainWindowWorkflowExam);
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM sessionanswers WHERE sessionID=%1")
                              .arg(w->state().sessionId)),
                 QStringLiteral("2"));
        // The answer to a question whose event was refused is refused too: it joins the first,
        // the newest in sight. OK takes both away and moves nothing.
        QTRY_VERIFY_WITH_TIMEOUT(text->text().contains(QLatin1Char('\n')), eventWaitMsMainWindowWorkflowExam);
        settle();
        QVERIFY(notice->isVisible());
        saveScreenshot(w, QStringLiteral("refusal-notice-two-") + language);
        QScrollBar* bar = scroll->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(text->mapTo(scroll->viewport(), QPoint(0, text->height())).y() <= scroll->viewport()->height());
        QVERIFY(!globalRect(ui->mainGraphics).intersects(globalRect(notice)));
        const QList<QWidget*> next = QList<QWidget*>() << ui->askButton << ui->questionsView
                                                       << ui->scrollQuestionsLeft << ui->scrollQuestionsRight;
        QVector<QRect> withNotice;
        for (const QWidget* control : next)
            withNotice << globalRect(control);
        QTest::mouseClick(seen, Qt::LeftButton);
        QVERIFY(notice->isHidden());
        QVERIFY(text->text().isEmpty());
        settle();
        for (int k = 0; k < next.size(); ++k)
            QCOMPARE(globalRect(next[k]), withNotice[k]);
        tearDown(room);
    }

    // Stop while another program holds the database: on a 1024-wide window the status bar says
    // the exam will be completed and analysed once its marks are stored, readable in one line,
    // and the waiting label in its own row above it names the exam too, its whole text shown.
    void stopUnderALockSaysTheCompletionBesideTheWaitingLabel()
    {
        Room room;
        const QString built = build(room);
        QVERIFY2(built.isEmpty(), qPrintable(built));
        MainWindow* w = room.main;
        w->resize(1024, 740);
        const QString exam = QString::number(room.incident.examId);
        QString message;
        QVERIFY(w->startWorkflowExam(room.request(), &message));
        WriterMainWindowWorkflowExam other;
        QCOMPARE(other.open(room.path()), SQLITE_OK);
        QCOMPARE(other.hold(), SQLITE_OK);
        askOnce(w, true);
        w->form()->actionStop->trigger();
        const QString said = QStringLiteral("The workflow exam will be marked completed and analysed once its waiting "
                                            "question marks are stored.");
        QCOMPARE(w->statusBar()->currentMessage(), said);
        auto* label = w->findChild<QLabel*>(QStringLiteral("pendingMarkWrites"));
        QVERIFY(label);
        QTRY_VERIFY(label->isVisible());
        QTRY_VERIFY2(label->text().endsWith(
                         QStringLiteral(" Workflow exam %1 will be marked completed and analysed once they are stored.")
                             .arg(exam)),
                     qPrintable(label->text()));
        QTest::qWait(200);
        saveScreenshot(w, QStringLiteral("workflow-exam-stop-under-a-lock"));
        // The label is a row of its own, its whole text shown; the status bar's message keeps the
        // whole bar and is drawn in one line there.
        QStatusBar* bar = w->statusBar();
        QVERIFY(!bar->isAncestorOf(label));
        QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                 qPrintable(QStringLiteral("%1 high, %2 wanted").arg(label->height()).arg(label->heightForWidth(label->width()))));
        const int needed = bar->fontMetrics().horizontalAdvance(said);
        QVERIFY2(needed < bar->width() - 40, qPrintable(QStringLiteral("%1 needed, %2 wide").arg(needed).arg(bar->width())));
        other.release();
        QVERIFY(settled(w));
        tearDown(room);
    }

    // Exit while a sign-out row the office kept behind another program's lock waits: the window
    // says it is written at the next start.
    void exitSaysAWaitingSignOutRowIsWrittenAtTheNextStart()
    {
        Room room;
        const QString built = build(room, false);
        QVERIFY2(built.isEmpty(), qPrintable(built));
        WriterMainWindowWorkflowExam other;
        QCOMPARE(other.open(room.path()), SQLITE_OK);
        QCOMPARE(other.hold(), SQLITE_OK);
        QVERIFY(room.service->signOut().ok);
        QCOMPARE(room.service->waitingAuditRows(), 1);
        room.ask.said.clear();
        room.ask.yes = true;
        QVERIFY(room.main->close());
        QCOMPARE(room.ask.said,
                 QStringList{QStringLiteral("1 sign-in or sign-out rows are not written to the audit log yet. They are "
                                            "kept beside the database and written at the next start.")});
        other.release();
        QTRY_COMPARE_WITH_TIMEOUT(room.service->waitingAuditRows(), 0, eventWaitMsMainWindowWorkflowExam);
        tearDown(room);
    }
};

QTEST_MAIN(tst_MainWindowWorkflowExam)
#include "tst_MainWindowWorkflowExam.moc"
