// The examination window's question cycle while another program holds SQLite's write lock on
// the same database (BEGIN IMMEDIATE, as a second copy saving or an outside sqlite3 does): the
// window's longest stall (the largest gap between two runs of a 5 ms timer on its thread, beside
// its own 50 ms tick) while the lock is held, and the delay from an answer's click to its stored
// row, with and without the lock. A question is asked and answered every 900 ms (press, release
// 300 ms later, answer 300 ms after that) through the window's own buttons.
//
// Then the same for a prepared session's road, whose marks are evidence: every click also
// appends its operator event to the session's journal at once (here a file appended and synced
// with fdatasync per event, as the journal does), and its row goes to the same writer.
//
// Then the Stop of a workflow exam launched as the office launches it (a simulated device playing
// a pulse wave, the HRV engine on its own connection as the program has it, three questions, the
// real workflow service): Stop's own handling and the window's longest stall from Stop until the
// writer has completed and analysed the exam, with the database free, with another program taking
// the write lock as soon as the exam reads completed and holding it for lockSeconds, and with
// another program holding the write lock when Stop is pressed (released lockSeconds later).
//
// Last, Exit right after Stop of a two-hour recording (432,000 chart rows, whose raw packets the
// session's writer stores after Stop): the close request's own handling and the window's longest
// stall until it has closed, with the database free and with another program holding the lock
// (the examiner answers the box that the rows wait with Exit).
//
//   bench_mark_writer [lockSeconds=5] [--load N]
//
// --load N runs it beside N busy processes (see BusyLoad.h).

#include "BenchTarget.h"
#include "BusyLoad.h"

#include "WorkflowBenchDatabase.h"

#include "acquisition/DeviceEngine.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "acquisition/tools/FrameGenerator.h"
#include "acquisition/tools/PulseWave.h"
#include "app/ClassicDatabase.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/SessionControl.h"
#include "classic/window/WorkflowExamLaunchRequest.h"
#include "workflow/service/WorkflowService.h"

#include "tests/workflow/service/ServiceTestSupport.h"
#include "tests/workflow/service/WorkspaceFixture.h"
#include "tests/classic/window/ui/LiveWindowSupport.h"

#include <QDialog>
#include <QTableWidget>
#include "classic/window/ClassicWindowInputs.h"
#include "classic/window/MarkWriter.h"
#include "classic/window/QuestionMarks.h"
#include "classic/window/ui/MainWindow.h"
#include "classic/window/ui/MainWindowForm.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

struct Phase {
    double longestStallMs = 0;
    double longestClickMs = 0; // the handling of one press, release or answer (the mark kept and synced)
    std::vector<double> clickToStoredMs;
    int answers = 0;
};

// Runs the cycle for `seconds` on the window; with `locked`, another connection holds the write
// lock from the start until `seconds` have passed.
Phase run(QApplication& app, MainWindow& window, const QString& database, double seconds, bool locked)
{
    Phase phase;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread other;
    if (locked) {
        other = std::thread([&] {
            sqlite3* db = nullptr;
            sqlite3_open(database.toUtf8().constData(), &db);
            sqlite3_busy_timeout(db, 60000);
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            held = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        });
        while (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    MainWindowForm* ui = window.form();
    MarkWriter* writer = window.questionMarks()->markWriter();
    QElapsedTimer clock;
    clock.start();
    qint64 lastBeat = clock.elapsed();
    QTimer beat;
    beat.setInterval(5);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (now / 1000.0 < seconds)
            phase.longestStallMs = std::max(phase.longestStallMs, double(now - lastBeat));
        lastBeat = now;
    });
    beat.start();
    std::vector<std::pair<qint64, int>> clicks; // time of each answer and the marks handed over by then
    int step = 0;
    QTimer cycle;
    cycle.setInterval(300);
    QObject::connect(&cycle, &QTimer::timeout, [&] {
        if (clock.elapsed() / 1000.0 >= seconds)
            return;
        const int phaseStep = step++ % 3;
        QElapsedTimer handling;
        handling.start();
        struct Done {
            QElapsedTimer& t;
            Phase& p;
            ~Done() { p.longestClickMs = std::max(p.longestClickMs, t.nsecsElapsed() / 1e6); }
        } done{handling, phase};
        if (phaseStep == 0) {
            ui->askButton->pressed();
        } else if (phaseStep == 1) {
            ui->askButton->released();
        } else {
            ui->yesButton->clicked();
            clicks.emplace_back(clock.elapsed(), 0);
            ++phase.answers;
        }
    });
    cycle.start();
    // Every mark of a click stored: the writer's count falls to the ones handed over later.
    int storedAnswers = 0;
    while (clock.elapsed() / 1000.0 < seconds || (writer && writer->waiting() > 0)) {
        app.processEvents(QEventLoop::AllEvents, 5);
        if (locked && clock.elapsed() / 1000.0 >= seconds)
            release = true;
        if (writer && writer->waiting() == 0) {
            while (storedAnswers < int(clicks.size())) {
                phase.clickToStoredMs.push_back(double(clock.elapsed() - clicks[size_t(storedAnswers)].first));
                ++storedAnswers;
            }
        }
    }
    cycle.stop();
    beat.stop();
    release = true;
    if (other.joinable())
        other.join();
    return phase;
}

// The classic start dialog answered with its first examinee and set.
class FirstChoiceRunner : public DialogRunner {
public:
    int exec(QDialog& dialog) override
    {
        pickFirstExamineeAndSet(dialog);
        return dialog.result();
    }
    void show(QWidget&) override {}
};

// Runs the event loop until `done` (or 300 s), keeping the longest gap between two runs of a
// 5 ms timer from now on.
double longestStallUntil(QApplication& app, const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    double longest = 0;
    QTimer beat;
    beat.setInterval(5);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, double(now - last));
        last = now;
    });
    beat.start();
    while (!done() && clock.elapsed() < 300000)
        app.processEvents(QEventLoop::AllEvents, 5);
    longest = std::max(longest, double(clock.elapsed() - last));
    return longest;
}

// One launched exam stopped: its Stop's handling and the window's longest stall until the exam is
// completed and analysed; with `lockMs`, another program takes the write lock as soon as the exam
// reads completed and holds it that long. Negative figures: the exam could not be run.
struct StopFigures {
    double stopMs = -1;
    double stallMs = -1;
    bool analysed = false;
};

// Another program holding the write lock from its construction until `holdMs` after start().
class HeldLock {
public:
    explicit HeldLock(const QString& path) : m_path(path.toUtf8()) {}
    ~HeldLock()
    {
        m_release = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool take()
    {
        std::atomic<int> taken{-1};
        m_thread = std::thread([this, &taken] {
            sqlite3* db = nullptr;
            sqlite3_open(m_path.constData(), &db);
            sqlite3_busy_timeout(db, 60000);
            taken = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            while (!m_release && (m_until < 0 || m_clock.elapsed() < m_until))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        });
        while (taken < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return taken == SQLITE_OK;
    }
    void releaseAfter(int ms)
    {
        m_clock.start();
        m_until = ms;
    }

private:
    QByteArray m_path;
    std::thread m_thread;
    std::atomic<bool> m_release{false};
    QElapsedTimer m_clock;
    std::atomic<qint64> m_until{-1};
};

StopFigures workflowStop(QApplication& app, int lockMs, bool lockHeldAtStop = false)
{
    StopFigures figures;
    QTemporaryDir dir;
    const QString path = benchDatabaseIn(dir);
    if (!migrateBenchDatabase(path))
        return figures;
    const QString password = QStringLiteral("bench pass 1");
    if (ServiceTestSupport::addUser(path, QStringLiteral("rev"), QStringLiteral("Rick Reviewer"),
                                    ServiceTestSupport::quickHash(password), QStringLiteral("s"), true,
                                    {QStringLiteral("reviewer")})
        <= 0)
        return figures;
    WorkflowService service(path);
    if (!service.login(QStringLiteral("rev"), password).ok)
        return figures;
    WorkspaceFixture::FullIncident incident;
    const QString seeded = WorkspaceFixture::seedFullIncident(service, incident);
    if (!seeded.isEmpty()) {
        std::fprintf(stderr, "seed: %s\n", qPrintable(seeded));
        return figures;
    }
    ClassicDatabase classic(path);
    if (!classic.createTables() || !classic.insertCustomer(QStringLiteral("Dana Levi"), QString())
        || !classic.insertQuestionSet(QStringLiteral("Morning set")))
        return figures;
    const int set = int(sqlite3_last_insert_rowid(classic.handle()));
    for (int k = 0; k < 3; ++k) {
        if (!classic.insertQuestion(QStringLiteral("Question %1").arg(k + 1), k != 1, QStringLiteral("green"),
                                    QStringLiteral("R"), k + 1, 0)
            || !classic.addQuestionToSet(set, int(sqlite3_last_insert_rowid(classic.handle())), 1))
            return figures;
    }
    const QString sessions = dir.filePath(QStringLiteral("sessions")) + QLatin1Char('/');
    QDir().mkpath(sessions);
    FrameGenerator generator;
    FrameGenerator::Stream stream;
    stream.kind = 5;
    // A pulse: the HRV engine stores a beat about every second, as in a real recording.
    stream.bvp = PulseWave::regular(600, 3).samples;
    generator.startStream(stream);
    DeviceDescriptor device;
    device.comPort = generator.devicePath();
    SaverEngine saver(sessions);
    ClassicDatabase pulses(path);
    HrvEngine hrv(&pulses);
    DeviceEngine engine(device, nullptr, quickDeviceTiming());
    FirstChoiceRunner runner;
    ClassicWindowInputs inputs;
    inputs.deviceEngine = &engine;
    inputs.saver = &saver;
    inputs.hrvEngine = &hrv;
    inputs.classicDb = &classic;
    inputs.workflowService = &service;
    inputs.localPort = 0;
    inputs.sessionsFolder = sessions;
    inputs.dialogs = &runner;
    {
        MainWindow window(inputs);
        window.resize(1280, 800);
        window.show();
        QElapsedTimer wait;
        wait.start();
        while (window.liveIntake()->channelData[0].size() < 30 && wait.elapsed() < 60000)
            app.processEvents(QEventLoop::AllEvents, 20);
        ExamRecord exam;
        if (!service.getExam(incident.examId, exam).ok)
            return figures;
        const WorkflowExamLaunchRequest request = seededLaunchRequest(incident, exam.row_state);
        QString message;
        if (!window.startWorkflowExam(request, &message)) {
            std::fprintf(stderr, "start: %s\n", qPrintable(message));
            return figures;
        }
        MainWindowForm* ui = window.form();
        const auto pause = [&app](int ms) {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < ms)
                app.processEvents(QEventLoop::AllEvents, 5);
        };
        for (int k = 0; k < 3; ++k) {
            pause(400);
            ui->askButton->pressed();
            pause(300);
            ui->askButton->released();
            pause(300);
            (k == 1 ? ui->noButton : ui->yesButton)->clicked();
        }
        MarkWriter* writer = window.questionMarks()->markWriter();
        while (writer->waiting() > 0)
            app.processEvents(QEventLoop::AllEvents, 5);
        pause(1000);
        std::unique_ptr<LockOnceCompleted> other;
        std::unique_ptr<HeldLock> held;
        if (lockHeldAtStop) {
            held = std::make_unique<HeldLock>(path);
            if (!held->take())
                return figures;
            // Long enough for the HRV engine to meet it with a beat to store.
            pause(1500);
        } else if (lockMs > 0) {
            other = std::make_unique<LockOnceCompleted>(path, incident.examId, lockMs);
        }
        SessionControl* control = window.sessionControl();
        QElapsedTimer handling;
        QTimer::singleShot(0, [&] {
            handling.start();
            ui->actionStop->trigger();
            figures.stopMs = handling.nsecsElapsed() / 1e6;
            if (held)
                held->releaseAfter(lockMs);
        });
        const double stall = longestStallUntil(app, [&] {
            return figures.stopMs >= 0 && writer->waiting() == 0 && control->deferredWorkflowExam() == 0
                   && (!other || other->held());
        });
        other.reset();
        held.reset();
        figures.stallMs = std::max(stall, figures.stopMs);
        window.state().sessionActive = false;
    }
    ExamRecord after;
    QVector<ExamQuestionEventRecord> events;
    QVector<QuestionSignalFeatureRecord> features;
    QVector<QuestionAnalyticsRecord> questions;
    QVector<IssueAnalyticsRecord> issues;
    ExamAnalyticsRecord analytics;
    figures.analysed = service.getExam(incident.examId, after).ok && after.exam_status == QLatin1String("completed")
                       && service.loadExamAnalytics(incident.examId, events, features, questions, issues, analytics).ok
                       && analytics.exam_analytics_id > 0;
    return figures;
}

// Answers every question of the window with Exit (the examiner leaves), counting them.
class LeavingAsk : public AskUser {
public:
    int asked = 0;
    void warn(const QString&) override { ++asked; }
    void inform(const QString&) override { ++asked; }
    bool confirm(const QString&) override
    {
        ++asked;
        return true;
    }
    bool chooseFolder(const QString&, QString&) override { return false; }
};

struct ExitFigures {
    double closeMs = -1;   // the close request's own handling
    double stallMs = -1;   // the window's longest stall from the request until it has closed
    bool closed = false;
    int boxes = 0;
    qint64 rawRows = -1;   // raw packets stored once the writer was done
};

// Exit right after Stop of a recording of `rows` chart rows; with `locked`, another program holds
// the write lock from before Stop until the window has closed.
ExitFigures exitAfterStop(QApplication& app, qint64 rows, bool locked)
{
    ExitFigures figures;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kestrilon.db"));
    ClassicDatabase classic(path);
    if (!classic.createTables() || !classic.insertCustomer(QStringLiteral("Dana Levi"), QString()))
        return figures;
    const QString sessions = dir.filePath(QStringLiteral("sessions")) + QLatin1Char('/');
    QDir().mkpath(sessions);
    const int session = classic.insertSession(1);
    {
        // The recording's chart as the recorder left it: whole rows.
        QFile chart(sessions + QString::number(session));
        if (!chart.open(QIODevice::WriteOnly))
            return figures;
        QByteArray row(int(ClassicDatabase::chartRowSize), '\0');
        QByteArray block;
        for (int k = 0; k < 4096; ++k) {
            row[0] = char(k);
            row[1] = char(k >> 8);
            block += row;
        }
        for (qint64 written = 0; written < rows; written += 4096) {
            const qint64 n = std::min<qint64>(4096, rows - written);
            if (chart.write(block.constData(), n * ClassicDatabase::chartRowSize) != n * ClassicDatabase::chartRowSize)
                return figures;
        }
    }
    LeavingAsk ask;
    ClassicWindowInputs inputs;
    inputs.localPort = 0;
    inputs.classicDb = &classic;
    inputs.sessionsFolder = sessions;
    inputs.ask = &ask;
    MainWindow window(inputs);
    window.resize(1280, 800);
    window.show();
    app.processEvents();
    window.state().sessionId = session;
    window.state().sessionActive = true;
    MarkWriter* writer = window.questionMarks()->markWriter();
    writer->openSession(session);
    std::unique_ptr<HeldLock> held;
    if (locked) {
        held = std::make_unique<HeldLock>(path);
        if (!held->take())
            return figures;
    }
    window.form()->actionStop->trigger();
    QElapsedTimer handling;
    QTimer::singleShot(0, [&] {
        handling.start();
        window.close();
        figures.closeMs = handling.nsecsElapsed() / 1e6;
    });
    figures.stallMs = longestStallUntil(app, [&] { return figures.closeMs >= 0 && !window.isVisible(); });
    figures.stallMs = std::max(figures.stallMs, figures.closeMs);
    figures.closed = !window.isVisible();
    figures.boxes = ask.asked;
    held.reset();
    QElapsedTimer wait;
    wait.start();
    while (writer->waiting() > 0 && wait.elapsed() < 120000)
        app.processEvents(QEventLoop::AllEvents, 20);
    if (writer->waiting() == 0) {
        sqlite3_stmt* count = nullptr;
        sqlite3_prepare_v2(classic.handle(), "SELECT count(*) FROM rawpacket WHERE sessionID=?1", -1, &count, nullptr);
        sqlite3_bind_int(count, 1, session);
        if (sqlite3_step(count) == SQLITE_ROW)
            figures.rawRows = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
    }
    return figures;
}

void print(const char* name, const Phase& p)
{
    std::vector<double> v = p.clickToStoredMs;
    std::sort(v.begin(), v.end());
    std::printf("  %s: longest stall of the window's thread %.0f ms (target <= 100 ms)%s, longest click handling "
                "%.1f ms; %d answers; click to stored row: median %.0f ms, max %.0f ms\n",
                name, p.longestStallMs, BenchTarget::missed(p.longestStallMs <= 100), p.longestClickMs, p.answers, v.empty() ? 0.0 : v[v.size() / 2],
                v.empty() ? 0.0 : v.back());
}

}

int main(int argc, char** argv)
{
    const int load = BusyLoad::takeArgument(argc, argv);
    BusyLoad busy(load);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("KESTRILON_DATA_DIR", dir.path().toUtf8());
    qputenv("KESTRILON_KEY_DIR", dir.filePath(QStringLiteral("keys")).toUtf8());
    QApplication app(argc, argv);
    const double lockSeconds = argc > 1 ? std::atof(argv[1]) : 5.0;

    const QString database = dir.filePath(QStringLiteral("Kestrilon.db"));
    ClassicDatabase classic(database);
    QVector<int> ids;
    for (int k = 0; k < 200; ++k) {
        if (!classic.insertQuestion(QStringLiteral("Question %1").arg(k + 1), k % 2, QStringLiteral("green"),
                                    QStringLiteral("R"), k + 1, 0))
            return 1;
        ids << int(sqlite3_last_insert_rowid(classic.handle()));
    }
    ClassicWindowInputs inputs;
    inputs.localPort = 0;
    inputs.classicDb = &classic;
    inputs.sessionsFolder = dir.path() + QStringLiteral("/sessions/");
    QDir().mkpath(inputs.sessionsFolder);
    MainWindow window(inputs);
    window.resize(1280, 800);
    window.show();
    app.processEvents();
    // A recording of session 1 with the set loaded, as the start leaves it.
    const int session = classic.insertSession(1);
    window.state().sessionId = session;
    window.state().sessionActive = true;
    window.questionMarks()->load(ids);
    window.questionMarks()->markWriter()->openSession(session);
    window.form()->askButton->setEnabled(true);
    window.form()->yesButton->setEnabled(true);

    BusyLoad::printLoadAverage("at the start");
    std::printf("question cycle every 900 ms through the window's buttons, another connection holding BEGIN "
                "IMMEDIATE for %.1f s\n",
                lockSeconds);
    // The first draws and the first statements warm up before anything is measured.
    run(app, window, database, 2, false);
    print("without the lock", run(app, window, database, lockSeconds, false));
    print("lock held", run(app, window, database, lockSeconds, true));

    // The prepared road: a new session with its journal.
    const int prepared = classic.insertSession(1);
    window.state().sessionId = prepared;
    window.questionMarks()->load(ids);
    window.questionMarks()->markWriter()->openSession(prepared);
    const QByteArray journalPath = QFile::encodeName(dir.filePath(QStringLiteral("prepared.events")));
    const int journal = ::open(journalPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (journal < 0) {
        std::perror("journal");
        return 1;
    }
    window.questionMarks()->setJournal([journal](const QString& kind, int index, qint64 position, qint64 elapsed,
                                                 const QString& answer) {
        const QByteArray line = kind.toUtf8() + ' ' + QByteArray::number(index) + ' ' + QByteArray::number(position)
                                + ' ' + QByteArray::number(elapsed) + ' ' + answer.toUtf8() + '\n';
        if (::write(journal, line.constData(), size_t(line.size())) != line.size() || ::fdatasync(journal) != 0)
            throw std::runtime_error("journal");
    });
    window.form()->askButton->setEnabled(true);
    window.form()->yesButton->setEnabled(true);
    std::printf("prepared session (journal synced per event):\n");
    print("without the lock", run(app, window, database, lockSeconds, false));
    print("lock held", run(app, window, database, lockSeconds, true));
    std::printf("  prepared session halted: %s\n", window.state().evidenceHalted ? "yes" : "no");
    window.questionMarks()->setJournal(QuestionMarks::Journal());
    ::close(journal);
    window.state().sessionActive = false;

    std::printf("workflow exam launched and stopped (simulated device with a pulse, three questions):\n");
    for (const int variant : {0, 1, 2}) {
        const int lockMs = variant == 0 ? 0 : int(lockSeconds * 1000);
        const StopFigures f = workflowStop(app, lockMs, variant == 2);
        const char* name = variant == 0   ? "without the lock"
                           : variant == 1 ? "lock taken once the exam reads completed"
                                          : "another program holding the lock at Stop";
        std::printf("  %s: Stop's handling %.1f ms (target <= 100 ms)%s; longest stall of the window's thread from "
                    "Stop until the exam was completed and analysed %.0f ms (target <= 100 ms)%s; completed and "
                    "analysed: %s\n",
                    name, f.stopMs, BenchTarget::missed(f.stopMs >= 0 && f.stopMs <= 100), f.stallMs,
                    BenchTarget::missed(f.stallMs >= 0 && f.stallMs <= 100), f.analysed ? "yes" : "no");
    }
    std::printf("Exit right after Stop of a two-hour recording (432,000 chart rows for the writer to store):\n");
    for (const bool locked : {false, true}) {
        const ExitFigures f = exitAfterStop(app, 432000, locked);
        std::printf("  %s: the close request's handling %.1f ms; longest stall of the window's thread until it "
                    "closed %.0f ms (target <= 100 ms)%s; closed: %s; boxes: %d; raw rows stored: %lld\n",
                    locked ? "another program holding the lock" : "without the lock", f.closeMs, f.stallMs,
                    BenchTarget::missed(f.stallMs >= 0 && f.stallMs <= 100), f.closed ? "yes" : "no", f.boxes,
                    static_cast<long long>(f.rawRows));
    }
    std::printf("  busy processes beside it: %d\n", load);
    BusyLoad::printLoadAverage("at the end");
    return 0;
}
