// Stop and Exit of a classic recording while the program's workers are busy or another program
// holds the database's write lock: the real window over a pseudo-terminal device playing a pulse
// wave, the HRV engine on its own connection as the program runs it, the office's workflow
// service over a migrated database. Workers are held inside their stores with their test seams;
// the databases are read with the sqlite3 shell.
#include "classic/window/ui/MainWindow.h"
#include "LiveWindowSupport.h"
#include "tests/app/ui/UiTestSupport.h"

#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "acquisition/DeviceEngine.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "acquisition/tools/FrameGenerator.h"
#include "acquisition/tools/PulseWave.h"
#include "app/ApplicationDataFolder.h"
#include "app/ApplicationUiTranslator.h"
#include "app/ClassicDatabase.h"
#include "app/SqliteSingleAttempt.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/MarkWriter.h"
#include "classic/window/QuestionMarks.h"
#include "classic/window/SessionCsvExport.h"
#include "classic/window/ui/MainWindowForm.h"
#include "evidence/InterfaceText.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/ui/WorkflowLoginDialog.h"
#include "workflow/shell/ui/WorkflowShellWindow.h"
#include "tests/SqliteShell.h"

#include <sqlite3.h>

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const char kPasswordStopExit[] = "correct horse 1";
constexpr int kWaitMs = 120000;

// Statements begun on the window's thread while counting: every connection the test opens is
// traced (registered before the first one).
std::atomic<bool> countingStatements{false};
std::atomic<int> windowThreadStatements{0};
QThread* windowThread = nullptr;

int onStatement(unsigned, void*, void*, void* statement)
{
    if (countingStatements && QThread::currentThread() == windowThread) {
        ++windowThreadStatements;
        qWarning("statement on the window's thread: %s", sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
    }
    return 0;
}

int onConnection(sqlite3* db, const char**, const sqlite3_api_routines*)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, onStatement, nullptr);
    return SQLITE_OK;
}

// A worker held at its seam until released; a guard lets it go after hangMs whatever happens, so
// that code which waits for the worker ends the test as a failure instead of hanging it.
class Latch {
public:
    explicit Latch(int hangMs = 90000)
        : m_guard([this, hangMs] {
              std::unique_lock<std::mutex> held(m_lock);
              if (!m_changed.wait_for(held, std::chrono::milliseconds(hangMs), [this] { return m_released; }))
                  m_released = true;
              m_changed.notify_all();
          })
    {
    }
    ~Latch()
    {
        release();
        m_guard.join();
    }
    void arm()
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_armed = true;
    }
    // Called by the worker: parks it once, when armed.
    void pass()
    {
        std::unique_lock<std::mutex> held(m_lock);
        if (!m_armed || m_parked)
            return;
        m_parked = true;
        m_changed.notify_all();
        m_changed.wait(held, [this] { return m_released; });
    }
    bool parked()
    {
        std::lock_guard<std::mutex> held(m_lock);
        return m_parked && !m_released;
    }
    void release()
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_parked = false;
    bool m_released = false;
    std::thread m_guard;
};

// Another program's connection holding the database's write lock until released.
struct OtherProgram {
    sqlite3* db = nullptr;
    explicit OtherProgram(const QString& path)
    {
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db, kWaitMs);
    }
    ~OtherProgram() { release(); }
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

// The classic start dialog takes the first examinee and set; the workflow login signs in "eve".
class RunnerStopExit : public DialogRunner {
public:
    int exec(QDialog& dialog) override
    {
        if (pickFirstExamineeAndSet(dialog))
            return dialog.result();
        // The data export, with every column.
        if (dialog.objectName() == QLatin1String("Export")) {
            for (const char* button : {"markAllBtn", "exportButton"})
                if (auto* push = dialog.findChild<QPushButton*>(QLatin1String(button)))
                    push->click();
            return dialog.result();
        }
        auto* login = qobject_cast<WorkflowLoginDialog*>(&dialog);
        if (!login)
            return QDialog::Rejected;
        dialog.findChild<QLineEdit*>(QStringLiteral("workflowLoginName"))->setText(QStringLiteral("eve"));
        dialog.findChild<QLineEdit*>(QStringLiteral("workflowLoginPassword"))
            ->setText(QString::fromLatin1(kPasswordStopExit));
        QSignalSpy answered(login, &WorkflowLoginDialog::signInAnswered);
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        while (answered.isEmpty())
            answered.wait(1000);
        return dialog.result();
    }
    void show(QWidget&) override {}
};

bool hasHebrewLetter(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x05D0 && c.unicode() <= 0x05EA)
            return true;
    return false;
}

}

class tst_MainWindowStopExit : public QObject {
    Q_OBJECT

    struct Room {
        WorkflowTestDatabase database;
        QTemporaryDir data;
        QString sessions;
        std::unique_ptr<ClassicDatabase> classic;
        std::unique_ptr<ClassicDatabase> pulses; // the HRV engine's own connection, as the program has it
        std::unique_ptr<WorkflowService> service;
        FrameGenerator generator;
        std::unique_ptr<SaverEngine> saver;
        std::unique_ptr<HrvEngine> hrv;
        std::unique_ptr<DeviceEngine> engine;
        AnsweringAsk ask;
        RunnerStopExit runner;
        std::unique_ptr<QMainWindow> window;
        MainWindow* main = nullptr;

        QString path() const { return database.path(); }
        QString sql(const QString& query) const { return sqliteshell::query(path(), query); }
        ~Room()
        {
            window.reset();
            engine.reset();
            hrv.reset();
            saver.reset();
        }
    };

    QString build(Room& room)
    {
        if (!room.database.isValid() || !room.data.isValid())
            return QStringLiteral("no folders");
        useTemporaryDataFolders(room.data.path());
        room.sessions = room.data.filePath(QStringLiteral("sessions")) + QLatin1Char('/');
        QDir().mkpath(room.sessions);
        if (ServiceTestSupport::addUser(room.path(), QStringLiteral("eve"), QStringLiteral("Eve Examiner"),
                                        ServiceTestSupport::quickHash(QString::fromLatin1(kPasswordStopExit)),
                                        QStringLiteral("s"), true, {QStringLiteral("examiner")})
            <= 0)
            return QStringLiteral("no user");
        room.service = std::make_unique<WorkflowService>(room.path());
        room.classic = std::make_unique<ClassicDatabase>(room.path());
        if (!room.classic->createTables() || !room.classic->insertCustomer(QStringLiteral("Dana Levi"), QString())
            || !room.classic->insertQuestionSet(QStringLiteral("Morning set")))
            return QStringLiteral("no classic catalogue");
        const int set = int(sqlite3_last_insert_rowid(room.classic->handle()));
        for (int k = 0; k < 3; ++k) {
            if (!room.classic->insertQuestion(QStringLiteral("Question %1").arg(k + 1), k != 1,
                                              QStringLiteral("green"), QStringLiteral("R"), k + 1, 0)
                || !room.classic->addQuestionToSet(set, int(sqlite3_last_insert_rowid(room.classic->handle())), 1))
                return QStringLiteral("no classic question");
        }
        room.pulses = std::make_unique<ClassicDatabase>(room.path());
        FrameGenerator::Stream stream;
        stream.kind = 5;
        stream.bvp = PulseWave::regular(400, 7).samples;
        room.generator.startStream(stream);
        DeviceDescriptor device;
        device.comPort = room.generator.devicePath();
        room.engine = std::make_unique<DeviceEngine>(device, nullptr, quickDeviceTiming());
        room.saver = std::make_unique<SaverEngine>(room.sessions);
        room.hrv = std::make_unique<HrvEngine>(room.pulses.get());
        ClassicWindowInputs inputs = liveWindowInputs(room.engine.get(), room.saver.get(), room.hrv.get(),
                                                      room.classic.get(), room.sessions, &room.ask, &room.runner);
        inputs.workflowService = room.service.get();
        room.window = createClassicMainWindow(inputs);
        room.main = qobject_cast<MainWindow*>(room.window.get());
        if (!room.main)
            return QStringLiteral("no window");
        room.main->resize(1400, 900);
        room.main->show();
        QElapsedTimer waited;
        waited.start();
        while (room.main->liveIntake()->channelData[0].size() <= 30 && waited.elapsed() < kWaitMs)
            QTest::qWait(20);
        if (room.main->liveIntake()->channelData[0].size() <= 30)
            return QStringLiteral("no live samples");
        return QString();
    }

    // A classic session started, two questions asked and answered, their rows and some beats stored.
    QString record(Room& room)
    {
        MainWindowForm* ui = room.main->form();
        ui->actionStart_New_Session->trigger();
        if (!room.main->state().sessionActive)
            return QStringLiteral("no session: ") + room.ask.said.join(QLatin1Char('|'));
        for (int k = 0; k < 2; ++k) {
            QTest::qWait(300);
            QTest::mousePress(ui->askButton, Qt::LeftButton);
            QTest::qWait(200);
            QTest::mouseRelease(ui->askButton, Qt::LeftButton);
            QTest::qWait(200);
            QTest::mouseClick(k == 0 ? ui->yesButton : ui->noButton, Qt::LeftButton);
        }
        QElapsedTimer waited;
        waited.start();
        while ((room.main->questionMarks()->pendingWriteCount() > 0
                || room.sql(QStringLiteral("SELECT count(*) FROM pulse WHERE sessionID=1")).toInt() < 3)
               && waited.elapsed() < kWaitMs)
            QTest::qWait(50);
        if (room.main->questionMarks()->pendingWriteCount() > 0)
            return QStringLiteral("marks not stored");
        if (room.sql(QStringLiteral("SELECT count(*) FROM pulse WHERE sessionID=1")).toInt() < 3)
            return QStringLiteral("no beats stored");
        return QString();
    }

    // Empty when the room is built and its session recorded, else what failed.
    QString buildAndRecord(Room& room)
    {
        const QString built = build(room);
        return built.isEmpty() ? record(room) : built;
    }

    // Stop, with the session's writer held inside its store of the raw packets until writerStore
    // is released.
    static void stopWithTheWriterHeldInItsStore(Room& room, Latch& writerStore)
    {
        MarkWriter::setStepHookForTesting([&writerStore](MarkWriter::Step step, const PendingMark& mark) {
            if (step == MarkWriter::Step::Stored && mark.kind == PendingMark::Kind::RawFill)
                writerStore.pass();
        });
        writerStore.arm();
        room.main->form()->actionStop->trigger();
    }

    // What the stopped session left in the database, each row once.
    static void checkStoredOnce(Room& room)
    {
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM sessionquestions WHERE sessionID=1")),
                 QStringLiteral("2"));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM sessionanswers WHERE sessionID=1")), QStringLiteral("2"));
        const qint64 chartRows = QFileInfo(room.sessions + QStringLiteral("1")).size() / ClassicDatabase::chartRowSize;
        QVERIFY(chartRows > 0);
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM rawpacket WHERE sessionID=1")),
                 QString::number(chartRows));
        // Every beat once, in the order it was made.
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM (SELECT time FROM pulse WHERE sessionID=1 GROUP BY "
                                         "time HAVING count(*) > 1)")),
                 QStringLiteral("0"));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM pulse a JOIN pulse b ON a.sessionID=b.sessionID AND "
                                         "a.rowid < b.rowid AND a.time >= b.time WHERE a.sessionID=1")),
                 QStringLiteral("0"));
    }

private slots:
    void initTestCase()
    {
        windowThread = QThread::currentThread();
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(onConnection));
    }

    void cleanupTestCase() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(onConnection)); }

    void cleanup()
    {
        HrvEngine::setStoreHookForTesting(nullptr);
        MarkWriter::setStepHookForTesting(nullptr);
        countingStatements = false;
    }

    // Stop while another program holds the write lock and the HRV engine's worker is inside its
    // hand-over of a pulse row to the session's writer (held there): Stop returns while the worker
    // is still held, with no statement and no retry pause on the window's thread. Once the lock
    // goes, every row is stored once, in order.
    void stopUnderAnotherProgramsLockWaitsForNoWorker()
    {
        Room room;
        const QString ready = buildAndRecord(room);
        QVERIFY2(ready.isEmpty(), qPrintable(ready));

        Latch hrvStore;
        MarkWriter::setStepHookForTesting([&hrvStore](MarkWriter::Step step, const PendingMark& mark) {
            if (step == MarkWriter::Step::Kept && mark.kind == PendingMark::Kind::Pulse)
                hrvStore.pass();
        });
        OtherProgram other(room.path());
        QCOMPARE(other.hold(), SQLITE_OK);
        hrvStore.arm();
        QTRY_VERIFY_WITH_TIMEOUT(hrvStore.parked(), kWaitMs);

        const quint64 pauses = SqliteSingleAttempt::retryPausesOnThisThread();
        windowThreadStatements = 0;
        countingStatements = true;
        room.main->form()->actionStop->trigger();
        countingStatements = false;
        QVERIFY2(hrvStore.parked(), "Stop waited for the HRV engine's store");
        QVERIFY(!room.main->state().sessionActive);
        QCOMPARE(windowThreadStatements.load(), 0);
        QCOMPARE(SqliteSingleAttempt::retryPausesOnThisThread(), pauses);

        hrvStore.release();
        other.release();
        MarkWriter::setStepHookForTesting(nullptr);
        MarkWriter* writer = room.main->questionMarks()->markWriter();
        QTRY_COMPARE_WITH_TIMEOUT(writer->waiting(), 0, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(room.hrv->unstoredRecords(), std::size_t(0), kWaitMs);
        checkStoredOnce(room);
    }

    // Under another program's lock a question is asked and answered and beats are made; Stop,
    // then Review of the session: the review loads what is stored, says that rows wait, and makes
    // no export. Once the lock goes the rows land and the review takes them up: the export holds
    // every stored question, answer and beat.
    void reviewOfAStoppedSessionTakesUpItsWaitingRows()
    {
        Room room;
        const QString ready = buildAndRecord(room);
        QVERIFY2(ready.isEmpty(), qPrintable(ready));
        MainWindowForm* ui = room.main->form();
        OtherProgram other(room.path());
        QCOMPARE(other.hold(), SQLITE_OK);
        QTest::qWait(300);
        QTest::mousePress(ui->askButton, Qt::LeftButton);
        QTest::qWait(200);
        QTest::mouseRelease(ui->askButton, Qt::LeftButton);
        QTest::qWait(200);
        QTest::mouseClick(ui->yesButton, Qt::LeftButton);
        // Beats made under the lock wait in the session's writer with the question marks.
        QTRY_VERIFY_WITH_TIMEOUT(room.main->questionMarks()->markWriter()->waitingParts().pulses > 0, kWaitMs);
        ui->actionStop->trigger();
        QVERIFY(!room.main->state().sessionActive);

        QString error;
        QVERIFY2(room.main->openReview(1, &error), qPrintable(error));
        QCOMPARE(room.main->reviewRows(), MainWindow::ReviewRows::Waiting);
        QCOMPARE(room.main->statusBar()->currentMessage(),
                 QStringLiteral("Session 1 has rows that are not stored in the database yet; the review takes them up "
                                "once they are."));
        QCOMPARE(room.main->reviewMarkers().questionMarks.size(), 2);
        const QString exports = SessionCsvExport::defaultFolder(applicationDataFolder());
        const QString refused = QStringLiteral("Nothing was exported: session 1 has rows that are not stored in the "
                                               "database yet. Export it once the review shows them.");
        room.ask.said.clear();
        ui->actionExport->trigger();
        QCOMPARE(room.ask.said, QStringList{refused});
        QVERIFY(!room.main->exportCompleteCsv());
        ui->actionActionSaveJpeg->trigger();
        ui->actionexport_from_DB->trigger();
        QCOMPARE(room.ask.said, (QStringList{refused, refused, refused, refused}));
        QCOMPARE(QDir(exports).entryList(QDir::Files), QStringList());

        other.release();
        QTRY_COMPARE_WITH_TIMEOUT(room.main->reviewRows(), MainWindow::ReviewRows::Stored, kWaitMs);
        QCOMPARE(room.main->statusBar()->currentMessage(),
                 QStringLiteral("The waiting rows of session 1 were stored; the review shows them now."));
        QCOMPARE(room.main->questionMarks()->markWriter()->waitingFor(1), 0);
        QCOMPARE(room.hrv->unstoredRecordsOf(1), std::size_t(0));
        QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM sessionquestions WHERE sessionID=1")), QStringLiteral("3"));
        QCOMPARE(room.main->reviewMarkers().questionMarks.size(), 3);
        QCOMPARE(room.main->reviewMarkers().answerMarks.size(), 3);
        const int beats = room.sql(QStringLiteral("SELECT count(*) FROM pulse WHERE sessionID=1")).toInt();
        QVERIFY(beats > 0);
        QCOMPARE(int(room.main->liveIntake()->pulseRecords.size()), beats);

        room.ask.said.clear();
        ui->actionExport->trigger();
        QVERIFY2(room.ask.said.isEmpty(), qPrintable(room.ask.said.join(QLatin1Char('|'))));
        QCOMPARE(room.main->statusBar()->currentMessage(), QStringLiteral("Export process is finished."));
        const SessionCsvExport::Paths paths = SessionCsvExport::filePaths(exports, room.main->state().sessionLabel);
        QFile all(paths.combined);
        QVERIFY2(all.open(QIODevice::ReadOnly), qPrintable(all.fileName()));
        int questions = 0;
        QStringList answers;
        for (const QByteArray& line : all.readAll().split('\n')) {
            const QList<QByteArray> cells = line.trimmed().split(',');
            if (cells.size() < 3)
                continue;
            questions += cells.at(cells.size() - 2).startsWith("Question ") ? 1 : 0;
            if (cells.last() == "Yes" || cells.last() == "No")
                answers << QString::fromLatin1(cells.last());
        }
        QCOMPARE(questions, 3);
        QCOMPARE(answers, (QStringList{QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Yes")}));
        QFile hrv(paths.hrv);
        QVERIFY2(hrv.open(QIODevice::ReadOnly), qPrintable(hrv.fileName()));
        // A header, a row a stored beat, and nothing after the last line end.
        QCOMPARE(hrv.readAll().split('\n').size(), beats + 2);
    }

    // Exit right after Stop while the session's writer still stores the raw packets (held inside
    // its store): the close request returns at once, the window says what it finishes and closes
    // itself once the writer is done; nothing is lost or stored twice.
    void exitAfterStopFinishesWithoutWaitingForTheWriter()
    {
        Room room;
        const QString ready = buildAndRecord(room);
        QVERIFY2(ready.isEmpty(), qPrintable(ready));

        Latch writerStore;
        stopWithTheWriterHeldInItsStore(room, writerStore);
        QTRY_VERIFY_WITH_TIMEOUT(writerStore.parked(), kWaitMs);

        room.ask.said.clear();
        QVERIFY(!room.main->close());
        QVERIFY2(writerStore.parked(), "Exit waited for the session's writer");
        QVERIFY(room.main->isVisible());
        QVERIFY(room.main->exitFinishing());
        QCOMPARE(room.main->statusBar()->currentMessage(),
                 QStringLiteral("Finishing: the session's rows are being stored in the database. The window closes "
                                "when they are."));
        QCOMPARE(room.ask.said, QStringList());

        writerStore.release();
        QTRY_VERIFY_WITH_TIMEOUT(!room.main->isVisible(), kWaitMs);
        QCOMPARE(room.ask.said, QStringList());
        QCOMPARE(room.main->questionMarks()->markWriter()->waiting(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(room.hrv->unstoredRecords(), std::size_t(0), kWaitMs);
        checkStoredOnce(room);
    }

    // A second Exit while the window finishes lets the examiner leave at once: the rows wait in
    // the session's file for the next start.
    void secondExitWhileFinishingAsksTheExaminer_data()
    {
        QTest::addColumn<bool>("leave");
        QTest::newRow("stays") << false;
        QTest::newRow("leaves") << true;
    }
    void secondExitWhileFinishingAsksTheExaminer()
    {
        QFETCH(bool, leave);
        Room room;
        const QString ready = buildAndRecord(room);
        QVERIFY2(ready.isEmpty(), qPrintable(ready));
        Latch writerStore;
        stopWithTheWriterHeldInItsStore(room, writerStore);
        QTRY_VERIFY_WITH_TIMEOUT(writerStore.parked(), kWaitMs);
        QVERIFY(!room.main->close());
        room.ask.said.clear();
        room.ask.yes = leave;
        QCOMPARE(room.main->close(), leave);
        QCOMPARE(room.ask.said.size(), 1);
        QVERIFY2(room.ask.said.first().endsWith(QStringLiteral("Exit now?")), qPrintable(room.ask.said.first()));
        QCOMPARE(room.main->isVisible(), !leave);
        writerStore.release();
        if (!leave) {
            // Still finishing: it closes itself once the writer is done.
            QTRY_VERIFY_WITH_TIMEOUT(!room.main->isVisible(), kWaitMs);
            QCOMPARE(room.ask.said.size(), 1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(room.main->questionMarks()->markWriter()->waiting(), 0, kWaitMs);
        checkStoredOnce(room);
    }

    // Exit while another program holds the write lock, after Stop or while recording: the beats
    // made under the lock wait with the session's rows, and the box names each kind with its count
    // (the raw fill as its chart's rows) under a title that fits. The program ends while the lock
    // is still held (its HRV engine too); the next start stores every beat the live page showed,
    // each once and in beat order.
    void exitUnderAnotherProgramsLockKeepsEveryPulseRow_data()
    {
        QTest::addColumn<bool>("stopFirst");
        QTest::newRow("after Stop") << true;
        QTest::newRow("while recording") << false;
    }
    void exitUnderAnotherProgramsLockKeepsEveryPulseRow()
    {
        QFETCH(bool, stopFirst);
        Room room;
        const QString ready = buildAndRecord(room);
        QVERIFY2(ready.isEmpty(), qPrintable(ready));
        LiveIntake* intake = room.main->liveIntake();
        const auto shownTimes = [intake] {
            std::lock_guard<std::mutex> held(intake->pulseMutex);
            QVector<qint64> times;
            for (const PulseRecord& record : intake->pulseRecords)
                times << record.time;
            return times;
        };

        OtherProgram other(room.path());
        QCOMPARE(other.hold(), SQLITE_OK);
        const int before = shownTimes().size();
        QTRY_VERIFY_WITH_TIMEOUT(shownTimes().size() >= before + 3, kWaitMs);
        const QVector<qint64> shown = shownTimes();
        // The waiting line counts the beats that wait.
        auto* line = room.main->findChild<QLabel*>(QStringLiteral("pendingMarkWrites"));
        QVERIFY(line);
        const QRegularExpression waitingBeats(QStringLiteral("^Writes waiting to be stored: (\\d+)\\. "));
        QTRY_VERIFY2_WITH_TIMEOUT(waitingBeats.match(line->text()).captured(1).toInt() >= 3, qPrintable(line->text()),
                                  kWaitMs);
        if (stopFirst)
            room.main->form()->actionStop->trigger();
        room.ask.said.clear();
        room.ask.titles.clear();
        room.ask.yes = true;
        room.main->close();
        QTRY_VERIFY_WITH_TIMEOUT(!room.main->isVisible(), kWaitMs);
        QCOMPARE(room.ask.titles, QStringList{QStringLiteral("Session Rows Not Stored")});
        QCOMPARE(room.ask.said.size(), 1);
        const QString box = room.ask.said.first();
        const QRegularExpressionMatch beats =
            QRegularExpression(QStringLiteral("^(\\d+) pulse rows are not stored in the database yet\\. ")).match(box);
        QVERIFY2(beats.hasMatch(), qPrintable(box));
        QVERIFY2(beats.captured(1).toInt() >= 3, qPrintable(box));
        if (stopFirst) {
            const qint64 chartRows = QFileInfo(room.sessions + QStringLiteral("1")).size() / ClassicDatabase::chartRowSize;
            QVERIFY2(box.contains(QStringLiteral(" %1 raw signal rows of the chart are not stored in the database yet. ")
                                      .arg(chartRows)),
                     qPrintable(box));
        }
        QVERIFY2(!box.contains(QStringLiteral("question marks")), qPrintable(box));
        QVERIFY2(box.endsWith(QStringLiteral("Exit now?")), qPrintable(box));

        // The program ends under the lock.
        room.window.reset();
        room.engine.reset();
        room.hrv.reset();
        other.release();

        MarkWriter next(room.path(), room.sessions);
        next.setRetryPauseMs(-1);
        QVERIFY(next.adoptLeftovers() > 0);
        QVERIFY(next.drain());
        QStringList storedList =
            room.sql(QStringLiteral("SELECT group_concat(time, ',') FROM (SELECT time FROM pulse WHERE sessionID=1 "
                                    "ORDER BY id)"))
                .split(QLatin1Char(','));
        QSet<qint64> stored;
        for (const QString& time : qAsConst(storedList))
            stored.insert(time.toLongLong());
        for (qint64 time : shown)
            QVERIFY2(stored.contains(time), qPrintable(QStringLiteral("beat at row %1 shown live, not stored").arg(time)));
        if (stopFirst) {
            checkStoredOnce(room);
        } else {
            QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM (SELECT time FROM pulse WHERE sessionID=1 GROUP BY "
                                             "time HAVING count(*) > 1)")),
                     QStringLiteral("0"));
            QCOMPARE(room.sql(QStringLiteral("SELECT count(*) FROM pulse a JOIN pulse b ON a.sessionID=b.sessionID AND "
                                             "a.rowid < b.rowid AND a.time >= b.time WHERE a.sessionID=1")),
                     QStringLiteral("0"));
        }
    }

    // The writer finishes while the second Exit's box is open (its answer arrives inside the box's
    // loop, during the close): Yes closes the window at once; No lets it close itself, as the
    // status bar promised, since every row is stored.
    void writerFinishingWhileTheSecondExitAsks_data()
    {
        QTest::addColumn<bool>("leave");
        QTest::newRow("stays") << false;
        QTest::newRow("leaves") << true;
    }
    void writerFinishingWhileTheSecondExitAsks()
    {
        QFETCH(bool, leave);
        Room room;
        const QString ready = buildAndRecord(room);
        QVERIFY2(ready.isEmpty(), qPrintable(ready));
        Latch writerStore;
        stopWithTheWriterHeldInItsStore(room, writerStore);
        QTRY_VERIFY_WITH_TIMEOUT(writerStore.parked(), kWaitMs);
        QVERIFY(!room.main->close());
        QVERIFY(room.main->exitFinishing());

        room.ask.said.clear();
        room.ask.yes = leave;
        bool answeredInBox = false;
        room.ask.whileAsking = [&] {
            writerStore.release();
            QElapsedTimer waited;
            waited.start();
            while (room.main->exitFinishing() && waited.elapsed() < kWaitMs)
                QTest::qWait(20);
            answeredInBox = !room.main->exitFinishing();
        };
        const bool closed = room.main->close();
        room.ask.whileAsking = nullptr;
        QVERIFY2(answeredInBox, "the writer never answered while the box was open");
        QCOMPARE(room.ask.said.size(), 1);
        QCOMPARE(room.main->questionMarks()->markWriter()->waiting(), 0);
        QCOMPARE(closed, true);
        QVERIFY(!room.main->isVisible());
        QVERIFY(room.main->statusBar()->currentMessage().isEmpty());
        checkStoredOnce(room);
    }

    // Exit with the office open while another program holds the write lock, right after a Stop
    // whose rows wait: every box speaks the examiner's language, never the database engine's
    // words, in English and in Hebrew; the examiner leaves and the rows wait for the next start.
    void exitUnderAnotherProgramsLockSpeaksTheExaminersLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Hebrew") << QStringLiteral("he");
    }
    void exitUnderAnotherProgramsLockSpeaksTheExaminersLanguage()
    {
        QFETCH(QString, language);
        std::unique_ptr<KestrilonNext::ApplicationUiTranslator> translator;
        if (language != QLatin1String("en")) {
            qApp->setProperty("kestrilonUiLocale", language);
            translator = std::make_unique<KestrilonNext::ApplicationUiTranslator>(language);
            QCoreApplication::installTranslator(translator.get());
        }
        const auto restore = qScopeGuard([&translator] {
            if (translator)
                QCoreApplication::removeTranslator(translator.get());
            qApp->setProperty("kestrilonUiLocale", QStringLiteral("en"));
        });
        Room room;
        const QString ready = buildAndRecord(room);
        QVERIFY2(ready.isEmpty(), qPrintable(ready));
        room.main->officeAction()->trigger();
        QPointer<WorkflowShellWindow> shell = room.main->workflowShell();
        QVERIFY(shell);

        OtherProgram other(room.path());
        QCOMPARE(other.hold(), SQLITE_OK);
        room.main->form()->actionStop->trigger();
        room.ask.said.clear();
        room.ask.yes = true;
        room.main->close();
        QTRY_VERIFY_WITH_TIMEOUT(!room.main->isVisible(), kWaitMs);
        QVERIFY(shell.isNull() || !shell->isVisible());
        // The sign-out row kept, the rows the writer could not store, and where the kept sign-out
        // row goes from here.
        QVERIFY2(room.ask.said.size() == 3, qPrintable(room.ask.said.join(QLatin1Char('|'))));
        for (const QString& text : qAsConst(room.ask.said)) {
            QVERIFY2(!text.contains(QStringLiteral("database is locked"), Qt::CaseInsensitive), qPrintable(text));
            QVERIFY2(!text.contains(QStringLiteral("Failed to insert")), qPrintable(text));
            QVERIFY2(!text.contains(QStringLiteral("locked"), Qt::CaseInsensitive), qPrintable(text));
            if (language == QLatin1String("he"))
                QVERIFY2(hasHebrewLetter(text), qPrintable(text));
        }
        if (language == QLatin1String("en")) {
            QCOMPARE(room.ask.said.first(), QStringLiteral("The sign-out row waits to be written to the audit log; it "
                                                           "is written as soon as the database allows."));
            QVERIFY2(room.ask.said.at(1).endsWith(QStringLiteral("Exit now?")), qPrintable(room.ask.said.at(1)));
            QCOMPARE(room.ask.said.at(2), QStringLiteral("1 sign-in or sign-out rows are not written to the audit log "
                                                         "yet. They are kept beside the database and written at the "
                                                         "next start."));
        }
        other.release();
    }
};

QTEST_MAIN(tst_MainWindowStopExit)
#include "tst_MainWindowStopExit.moc"
