/*
 * Runs OwnedDecoderProcess against a fake decoder that acts out a comma-separated plan from an
 * environment variable: write so many bytes, sleep, exit, raise a signal. A test sets the plan,
 * builds a request with the right digest, starts it on a worker thread and checks the result code,
 * often looking at the child itself through /proc. The plan stays set until another test replaces
 * it, so it has to be set before the run it is meant for. The program has a second role: started
 * again with a runner variable set, main() performs one long decode as a process that is going to
 * be killed.
 */
#include "camera/media/OwnedDecoderProcess.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <future>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

using namespace OwnedDecoderProcess;

class tst_OwnedDecoderProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void guiThreadRefused();
    void childIsContained();
    void argumentsReachTheChild();
    void requestBounds_data();
    void requestBounds();
    void endings_data();
    void endings();
    void hashMismatchStartsNothing();
    void cancelDuringHash();
    void execFailureReported();
    void concurrentRunIsBusy();
    void ownerKilledTakesTheDecoder();
    void escrowKeepsUnkillableChildren();

private:
    // Path of the fake decoder and its SHA-256 in lower-case hex, filled in by initTestCase.
    // Requests with this pair pass the hash check.
    QString m_decoder;
    QString m_digest;
    // Collects the pid and hold files of the tests and is removed with the test object.
    QTemporaryDir m_dir;
};

namespace {

const char planVariable[] = "KESTRILON_FAKE_DECODER";

// run() refuses the main thread, hence the extra one. Joining it makes the call blocking, so tests
// that need to watch the child while it runs use std::async instead.
Result runOnWorker(const Request &request, const std::function<bool()> &cancel = std::function<bool()>())
{
    Result result;
    std::thread worker([&]() { result = run(request, cancel); });
    worker.join();
    return result;
}

Request request(const QString &decoder, const QString &digest)
{
    Request r;
    r.executablePath = decoder;
    r.expectedExecutableSha256 = digest;
    // An int is enough to be retained, but the pointer must not be empty, or the request is
    // refused. The escrow test watches when the last reference to it goes away.
    r.retainedResources = std::make_shared<int>(1);
    r.timeoutMs = 20000;
    return r;
}

// The child writes this file itself, so its appearance shows that the program is really running.
// Gives -1 if no file turns up in time, which the callers' check for a pid above 0 turns into a
// failure.
qint64 waitForPid(const QString &file, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QFile pid(file);
        if (pid.open(QIODevice::ReadOnly))
            return pid.readAll().toLongLong();
        QThread::msleep(10);
    }
    return -1;
}

// Waits without a time limit and returns standard output only. The exit code matters just to the
// pgrep call, so the pointer may be left out.
QString output(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// An ended process keeps its /proc entry until it is reaped, so a zombie still counts as present
// here.
bool processGone(qint64 pid, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (!QFile::exists(QStringLiteral("/proc/%1").arg(pid)))
            return true;
        QThread::msleep(20);
    }
    return false;
}

} // namespace

void tst_OwnedDecoderProcess::initTestCase()
{
    m_decoder = QStringLiteral(KESTRILON_FAKE_DECODER);
    QFile file(m_decoder);
    QVERIFY(file.open(QIODevice::ReadOnly));
    m_digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
    QVERIFY(m_dir.isValid());
}

void tst_OwnedDecoderProcess::guiThreadRefused()
{
    // Called directly, because test slots run on the main thread and that is the case under test.
    const Result result = run(request(m_decoder, m_digest), std::function<bool()>());
    QCOMPARE(result.code, QString("owned_process_worker_required"));
    QCOMPARE(result.outcome, Outcome::RequestInvalid);
    QVERIFY(!result.started);
}

// Looks at the containment from both sides: from outside through /proc, prlimit and ps while the
// child sleeps, and then from inside through what the child printed about its own attempts to fork
// and to allocate.
void tst_OwnedDecoderProcess::childIsContained()
{
    const QString pidFile = m_dir.filePath("contained.pid");
    // The sleep of 1500 ms is the window in which all the outside checks must find the child
    // alive.
    qputenv(planVariable, QStringLiteral("pidfile=%1,fork,alloc,sleep=1500,fds").arg(pidFile).toUtf8());
    // std::launch::async forces a separate thread; a deferred call would run inside get() on the
    // main thread and be refused. If a check below returns early, the future's destructor waits
    // for the run, so the captured references stay valid.
    auto future = std::async(std::launch::async, [&]() { return run(request(m_decoder, m_digest), {}); });
    const qint64 pid = waitForPid(pidFile);
    QVERIFY(pid > 0);

    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    QVERIFY(status.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(status.readAll());
    // In /proc, Seccomp 2 means that a system call filter is active, and NoNewPrivs 1 that an exec
    // cannot gain privileges.
    QVERIFY2(text.contains(QRegularExpression("Seccomp:\\s+2\\n")), qPrintable(text));
    QVERIFY(text.contains(QRegularExpression("NoNewPrivs:\\s+1\\n")));
    const QString limit = output("prlimit", {"--pid", QString::number(pid), "--data", "--raw", "--noheadings"});
    // 512 MiB as both the soft and the hard limit. With the two equal, the child has no room to
    // raise its own limit.
    QVERIFY2(limit.contains("536870912 536870912"), qPrintable(limit));
    // A group id equal to the pid means that the child leads its own process group. The orphan
    // test uses this to search the group by the decoder's pid.
    QCOMPARE(output("ps", {"-o", "pgid=", "-p", QString::number(pid)}).trimmed().toLongLong(), pid);
    const QStringList fds = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::System | QDir::NoDotAndDotDot);
    // Just the three standard streams, and each must be a pipe: no descriptor of the test process
    // may have leaked into the child.
    QCOMPARE(fds, QStringList({"0", "1", "2"}));
    for (const QString &fd : fds)
        QVERIFY(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd)).contains("pipe:"));

    const Result result = future.get();
    QCOMPARE(result.code, QString("owned_process_completed"));
    QVERIFY(result.started && result.resumed && result.exited && result.exitCodeKnown && result.completed);
    QCOMPARE(result.exitCode, 0);
    const QString out = QString::fromUtf8(result.stdoutBytes);
    QVERIFY2(out.contains("fork:refused"), qPrintable(out));
    QVERIFY2(out.contains("alloc:failed"), qPrintable(out));
    // The multiline option lets ^ match at every line start, so this counts the lines on which the
    // child lists a descriptor.
    QCOMPARE(out.count(QRegularExpression("^fd:", QRegularExpression::MultilineOption)), 3);
    QVERIFY(processGone(pid, 5000));
}

void tst_OwnedDecoderProcess::argumentsReachTheChild()
{
    qputenv(planVariable, "echo");
    Request r = request(m_decoder, m_digest);
    // After C++ escaping these hold one backslash in the middle and two at the end. With the
    // quote, the space, the empty string and the non-ASCII text they are the arguments that a
    // command line joined and split again would be likely to damage.
    r.arguments = QStringList{"plain", "with space", "quote\"inside", "back\\slash", "trailing\\\\", "", "ünïcode"};
    const Result result = runOnWorker(r);
    QCOMPARE(result.code, QString("owned_process_completed"));
    // The first line is the child's argv[0], which must be the decoder path from the request.
    QStringList expected{"arg:" + m_decoder};
    for (const QString &argument : r.arguments)
        expected << "arg:" + argument;
    // The empty argument survives SkipEmptyParts because its line still reads "arg:". Comparing
    // whole lists also catches arguments that were split, merged or reordered.
    QCOMPARE(QString::fromUtf8(result.stdoutBytes).split('\n', Qt::SkipEmptyParts), expected);
}

void tst_OwnedDecoderProcess::requestBounds_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("code");
    // A wrong digest past validation shows that the request itself was accepted.
    QTest::newRow("timeout 0") << "timeout0" << "owned_process_invalid_request";
    QTest::newRow("timeout 3,600,001") << "timeoutHigh" << "owned_process_invalid_request";
    QTest::newRow("timeout 3,600,000") << "timeoutMax" << "owned_process_executable_hash_mismatch";
    QTest::newRow("no retained resources") << "noRetained" << "owned_process_invalid_request";
    QTest::newRow("upper-case digest") << "upper" << "owned_process_invalid_request";
    QTest::newRow("three-character path") << "shortPath" << "owned_process_invalid_request";
    QTest::newRow("4,097 arguments") << "manyArgs" << "owned_process_invalid_request";
    // The limit applies to the sum of both caps: 67,108,863 + 1 is exactly 64 MiB and is accepted,
    // while one byte more is refused, although neither cap alone is above 64 MiB.
    QTest::newRow("caps 67,108,863 + 1") << "capsFit" << "owned_process_executable_hash_mismatch";
    QTest::newRow("caps 67,108,864 + 1") << "capsOver" << "owned_process_invalid_request";
    QTest::newRow("argument of 32,767") << "arg32767" << "owned_process_invalid_argument";
    // One character less passes the check on single arguments, but together with the decoder path
    // the command is too long as a whole, hence the other code.
    QTest::newRow("argument of 32,766") << "arg32766" << "owned_process_command_bound";
    QTest::newRow("argument with NUL") << "argNul" << "owned_process_invalid_argument";
}

void tst_OwnedDecoderProcess::requestBounds()
{
    QFETCH(QString, change);
    QFETCH(QString, code);
    // Well-formed but wrong: 64 lower-case hex digits. A request that passes validation then stops
    // at the hash comparison, so no row starts a child.
    Request r = request(m_decoder, QString(64, 'a'));
    if (change == "timeout0") r.timeoutMs = 0;
    if (change == "timeoutHigh") r.timeoutMs = 3600001;
    if (change == "timeoutMax") r.timeoutMs = 3600000;
    if (change == "noRetained") r.retainedResources.reset();
    // The right digest in the wrong case, so nothing but the letter case can be the reason for the
    // refusal.
    if (change == "upper") r.expectedExecutableSha256 = m_digest.toUpper();
    if (change == "shortPath") r.executablePath = "/ab";
    if (change == "manyArgs") r.arguments = QVector<QString>(4097, "x").toList();
    if (change == "capsFit") { r.maxStdoutBytes = 67108863; r.maxStderrBytes = 1; }
    if (change == "capsOver") { r.maxStdoutBytes = 67108864; r.maxStderrBytes = 1; }
    if (change == "arg32767") r.arguments = QStringList{QString(32767, 'a')};
    if (change == "arg32766") r.arguments = QStringList{QString(32766, 'a')};
    // Programs receive their arguments as zero-terminated strings, so an embedded NUL would cut
    // the text short without notice.
    if (change == "argNul") r.arguments = QStringList{QString("a") + QChar(0)};
    const Result result = runOnWorker(r);
    QCOMPARE(result.code, code);
    QVERIFY(!result.started);
}

void tst_OwnedDecoderProcess::endings_data()
{
    QTest::addColumn<QString>("plan");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("code");
    QTest::addColumn<qint64>("exitCode");
    QTest::addColumn<bool>("completed");
    // A non-zero exit still counts as completed: the child ended by itself, and what the code
    // means is left to the caller.
    QTest::newRow("exit code 3") << "write=10,exit=3" << 20000 << "owned_process_completed" << qint64(3) << true;
    // A death by signal is reported as 128 plus the signal number, so 128 + 15 gives 143.
    QTest::newRow("killed by SIGTERM") << "raise=15" << 20000 << "owned_process_completed" << qint64(143) << true;
    // Two million bytes are over the default cap, while the last row's 1,048,576 fit. When run()
    // has to end the child, the exit code is jobTerminationExitCode and completed stays false.
    QTest::newRow("flood") << "write=2000000" << 20000 << "owned_process_output_limit"
                           << qint64(jobTerminationExitCode) << false;
    QTest::newRow("stderr flood") << "err=2000000" << 20000 << "owned_process_output_limit"
                                  << qint64(jobTerminationExitCode) << false;
    QTest::newRow("never ends") << "sleep=600000" << 400 << "owned_process_timeout" << qint64(jobTerminationExitCode)
                                << false;
    QTest::newRow("large output within the cap") << "write=1048576" << 20000 << "owned_process_completed" << qint64(0)
                                                 << true;
}

void tst_OwnedDecoderProcess::endings()
{
    QFETCH(QString, plan);
    QFETCH(int, timeoutMs);
    QFETCH(QString, code);
    QFETCH(qint64, exitCode);
    QFETCH(bool, completed);
    qputenv(planVariable, plan.toUtf8());
    Request r = request(m_decoder, m_digest);
    r.timeoutMs = timeoutMs;
    QElapsedTimer clock;
    clock.start();
    const Result result = runOnWorker(r);
    QCOMPARE(result.code, code);
    QVERIFY(result.started && result.resumed);
    QCOMPARE(result.completed, completed);
    // This holds for killed children as well: run() returns only after the child has ended and its
    // exit code is known, with nothing left pending.
    QVERIFY(result.exited && result.exitCodeKnown);
    QCOMPARE(qint64(result.exitCode), exitCode);
    QVERIFY(!result.cleanupPending);
    // Output kept from a flooding child must stay within the caps too.
    QVERIFY(result.stdoutBytes.size() <= r.maxStdoutBytes);
    QVERIFY(result.stderrBytes.size() <= r.maxStderrBytes);
    if (code == "owned_process_timeout")
        QVERIFY(clock.elapsed() >= timeoutMs && clock.elapsed() < timeoutMs + 30000); // not the child's ten minutes
    // Within the cap not a byte may be lost, even though the output is much larger than a pipe
    // holds by default.
    if (plan == "write=1048576")
        QCOMPARE(result.stdoutBytes.size(), 1048576);
}

void tst_OwnedDecoderProcess::hashMismatchStartsNothing()
{
    QTemporaryDir dir;
    const QString copy = dir.filePath("decoder");
    QVERIFY(QFile::copy(m_decoder, copy));
    QFile file(copy);
    QVERIFY(file.open(QIODevice::Append));
    file.write("x");  // one byte more
    file.close();
    // The digest belongs to the unchanged decoder, so the one added byte in the copy must be
    // enough to keep it from starting.
    const Result result = runOnWorker(request(copy, m_digest));
    QCOMPARE(result.code, QString("owned_process_executable_hash_mismatch"));
    QCOMPARE(result.outcome, Outcome::Unavailable);
    QVERIFY(!result.started);
}

// A predicate that throws and one that returns true are told apart by their codes. The throw comes
// at the second poll, after one normal answer, and still before any child has been started.
void tst_OwnedDecoderProcess::cancelDuringHash()
{
    int calls = 0;
    const Result result = runOnWorker(request(m_decoder, m_digest), [&]() -> bool {
        if (++calls == 2)
            throw std::runtime_error("gone");
        return false;
    });
    QCOMPARE(result.code, QString("owned_process_cancel_callback_failed"));
    QCOMPARE(result.outcome, Outcome::Cancelled);
    QVERIFY(!result.started);
    const Result cancelled = runOnWorker(request(m_decoder, m_digest), []() { return true; });
    QCOMPARE(cancelled.code, QString("owned_process_cancelled"));
}

void tst_OwnedDecoderProcess::execFailureReported()
{
    QTemporaryDir dir;
    const QString bogus = dir.filePath("not-a-program");
    QFile file(bogus);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // These bytes form neither an ELF header nor a script line, so the kernel refuses to execute
    // the file.
    file.write(QByteArray(4096, '\x7f'));
    file.close();
    // With the execute permission set and the right digest below, the earlier hurdles are passed
    // and only the exec itself can fail.
    file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    QFile read(bogus);
    QVERIFY(read.open(QIODevice::ReadOnly));
    const QString digest = QCryptographicHash::hash(read.readAll(), QCryptographicHash::Sha256).toHex();
    const Result result = runOnWorker(request(bogus, digest));
    QCOMPARE(result.code, QString("owned_process_create_failed"));
    // The child process was created, hence started, but the program never took over in it, hence
    // not resumed.
    QVERIFY(result.started && !result.resumed && !result.completed);
    QVERIFY(!result.cleanupPending);
}

void tst_OwnedDecoderProcess::concurrentRunIsBusy()
{
    const QString pidFile = m_dir.filePath("busy.pid");
    qputenv(planVariable, QStringLiteral("pidfile=%1,sleep=800").arg(pidFile).toUtf8());
    auto first = std::async(std::launch::async, [&]() { return run(request(m_decoder, m_digest), {}); });
    // Once the pid file exists the first run has its child, so the second request is sure to meet
    // a run in progress.
    QVERIFY(waitForPid(pidFile) > 0);
    const Result second = runOnWorker(request(m_decoder, m_digest));
    QCOMPARE(second.code, QString("owned_process_busy"));
    QCOMPARE(second.outcome, Outcome::Busy);
    // The refused request must not disturb the first run, which still ends normally.
    QCOMPARE(first.get().code, QString("owned_process_completed"));
}

// SIGKILL cannot be caught, so the owner gets no chance to stop its decoder. The decoder has to go
// down anyway, without help from any code in the owner.
void tst_OwnedDecoderProcess::ownerKilledTakesTheDecoder()
{
    const QString pidFile = m_dir.filePath("orphan.pid");
    QProcess owner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Path and digest go in one variable with a newline between them; runAsOwner splits them
    // again.
    environment.insert("KESTRILON_OWNED_DECODER_RUNNER", m_decoder + "\n" + m_digest);
    environment.insert(planVariable, QStringLiteral("pidfile=%1,sleep=60000").arg(pidFile));
    owner.setProcessEnvironment(environment);
    owner.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(owner.waitForStarted());
    const qint64 pid = waitForPid(pidFile);
    QVERIFY(pid > 0);
    QVERIFY(QFile::exists(QStringLiteral("/proc/%1").arg(pid)));
    ::kill(pid_t(owner.processId()), SIGKILL);
    QVERIFY(owner.waitForFinished(-1));
    // The decoder was told to sleep for 60 seconds, so if it is gone within 5 it did not end by
    // itself.
    QVERIFY(processGone(pid, 5000));
    int exitCode = 0;
    output("pgrep", {"-g", QString::number(pid)}, &exitCode);
    // pgrep returns 1 when nothing matched.
    QCOMPARE(exitCode, 1);  // nothing left in the decoder's group
}

void tst_OwnedDecoderProcess::escrowKeepsUnkillableChildren()
{
    // Four runs whose children ignore termination stay in escrow with what they retain.
    setTerminationDisabledForTesting(true);
    // Weak pointers watch the resources without keeping them alive. The request goes out of scope
    // at the end of each round, so whatever is still alive afterwards is held by the escrow.
    std::vector<std::weak_ptr<void>> retained;
    std::vector<qint64> pids;
    // Each child waits for its hold file to go, so none ends on its own while the test runs slowly.
    QStringList holds;
    for (int i = 0; i < 4; ++i) {
        const QString pidFile = m_dir.filePath(QStringLiteral("escrow%1.pid").arg(i));
        const QString hold = m_dir.filePath(QStringLiteral("escrow%1.hold").arg(i));
        // The temporary QFile closes at once; only the empty file is wanted, as a sign for the
        // child to keep waiting.
        QVERIFY(QFile(hold).open(QIODevice::WriteOnly));
        holds << hold;
        qputenv(planVariable, QStringLiteral("pidfile=%1,hold=%2").arg(pidFile, hold).toUtf8());
        Request r = request(m_decoder, m_digest);
        // A short timeout, since each of the four runs has to reach it before it can end as
        // cleanup pending.
        r.timeoutMs = 200;
        retained.push_back(r.retainedResources);
        const Result result = runOnWorker(r);
        QCOMPARE(result.code, QString("owned_process_cleanup_pending"));
        QCOMPARE(result.outcome, Outcome::CleanupPending);
        QVERIFY(result.cleanupPending && !result.exited);
        pids.push_back(waitForPid(pidFile));
    }
    for (const auto &weak : retained)
        QVERIFY(!weak.expired());
    const QString fifthPid = m_dir.filePath("escrow-fifth.pid");
    qputenv(planVariable, QStringLiteral("pidfile=%1").arg(fifthPid).toUtf8());
    // With four children in escrow a fifth run is refused before it starts. Its plan has no hold,
    // so a child started by mistake would have written the pid file and ended.
    const Result fifth = runOnWorker(request(m_decoder, m_digest));
    QCOMPARE(fifth.code, QString("owned_process_escrow_unavailable"));
    QVERIFY(!fifth.started);
    QVERIFY(!QFile::exists(fifthPid));
    setTerminationDisabledForTesting(false);
    // Removing the hold files is what lets the four children finish.
    for (const QString &hold : holds)
        QVERIFY(QFile::remove(hold));

    // Once the children end on their own, the escrow lets go of everything.
    QElapsedTimer clock;
    clock.start();
    bool released = false;
    while (!released && clock.elapsed() < 40000) {
        // Assumes success on each round, and a single resource that is still alive turns it back
        // to false. The loop therefore ends only when all four are gone or 40 seconds have passed.
        released = true;
        for (const auto &weak : retained)
            released = released && weak.expired();
        QThread::msleep(50);
    }
    QVERIFY(released);
    for (qint64 pid : pids)
        QVERIFY(processGone(pid, 2000));
    // With the escrow empty again, an ordinary run must be accepted and complete.
    qputenv(planVariable, "exit=0");
    QCOMPARE(runOnWorker(request(m_decoder, m_digest)).code, QString("owned_process_completed"));
}

// Started by ownerKilledTakesTheDecoder: runs one long decode and waits to be killed.
static int runAsOwner(const QByteArray &setup)
{
    const QList<QByteArray> parts = setup.split('\n');
    Request r = request(QString::fromUtf8(parts.value(0)), QString::fromUtf8(parts.value(1)));
    // Longer than the 60 seconds the decoder sleeps, so the timeout cannot end the decoder before
    // the owner is killed.
    r.timeoutMs = 120000;
    runOnWorker(r);
    return 0;
}

int main(int argc, char **argv)
{
    // The role is chosen before any Qt application or test object exists. In an ordinary run the
    // variable is not set and the tests start.
    const QByteArray runner = qgetenv("KESTRILON_OWNED_DECODER_RUNNER");
    if (!runner.isEmpty())
        return runAsOwner(runner);
    QCoreApplication app(argc, argv);
    tst_OwnedDecoderProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_OwnedDecoderProcess.moc"
