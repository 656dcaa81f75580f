/*
 * Tests the native recording read job from request to checked evidence. A request is made from an
 * open store and a receipt path, a worker reads the files while a scripted wait polls it, and the
 * evidence is then verified against the store, with file locks held for as long as the evidence
 * lives. Two recordings made at the start are shared by many tests, so a test that damages files
 * either records its own session or restores the byte. Locks are probed from a separate process.
 */
#include "evidence/recordingread/NativeRecordingReadJob.h"

#include "DesignedRecording.h"
#include "PreparedSessionFixture.h"
#include "RoomAudioCloseFixture.h"

#include "evidence/JsonDigest.h"
#include "evidence/RoomAudioReadback.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/Store.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "tests/ToolDigests.h"
#include "tests/FifoCall.h"
#include "tests/next/store/SecondOwnerProcess.h"

using ToolDigests::sha256sum;

using namespace PreparedFixture;
using KestrilonNext::Store;
using Request = NativeRecordingReadJob::Request;
using RequestPtr = NativeRecordingReadJob::RequestPtr;
using EvidencePtr = NativeRecordingReadJob::EvidencePtr;

using namespace SecondOwnerProcess;

namespace {

// Compared word for word, so a test can tell a deliberate refusal from an unrelated exception that
// happens to end the same call.
const QString refused = QStringLiteral("Native recording read is unavailable or changed; retain the original evidence");

// The exit code of util-linux's `flock -n -x` on the file: 0 when it could take the lock at once.
int exclusiveLockExit(const QString &path)
{
    // An exclusive request conflicts with shared locks as well, so exit 1 reveals a hold of either
    // kind. The lock ends with the `true` command, so a successful probe leaves nothing locked.
    QProcess process;
    process.start(QStringLiteral("flock"), {QStringLiteral("-n"), QStringLiteral("-x"), path, QStringLiteral("true")});
    // A process that did not start yields -1, which matches neither the 0 nor the 1 the tests
    // expect, so a machine without the tool fails the test instead of passing it.
    if (!process.waitForFinished(-1))
        return -1;
    return process.exitCode();
}

// Stands in for the busy dialog: polls `finished` as the dialog does; leaves when told to.
class ScriptedWait : public NativeAudioFileWork::BusyWait
{
public:
    // Returns true only if a tick saw `finished()` true. The local event loop keeps the
    // application's events running meanwhile, and the timer dies with this call, so the captured
    // references cannot outlive it.
    bool wait(const QString &label, const std::function<bool()> &finished, const std::function<void()> &leave) override
    {
        ++calls;
        shownLabel = label;
        QEventLoop loop;
        QTimer poll;
        bool completed = false;
        QElapsedTimer watchdog;
        watchdog.start();
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Runs before the finished check, so the hook gets its turn on the first tick even
            // when the worker is already done.
            if (onTick)
                onTick();
            // Leaving takes priority over finishing in the same tick. With -1 only the two-minute
            // watchdog leaves; with 300 it is the first 10 ms tick at or after 300 ms.
            if ((leaveAfterMs >= 0 && watchdog.elapsed() >= leaveAfterMs) || watchdog.elapsed() > 120000) {
                leave();
                loop.quit();
            } else if (finished()) {
                completed = true;
                loop.quit();
            }
        });
        poll.start(10);
        loop.exec();
        return completed;
    }

    std::function<void()> onTick;
    qint64 leaveAfterMs = -1;
    int calls = 0;
    QString shownLabel;
};

// Runs one read under a ScriptedWait that stays until the end and returns the evidence, which is
// null when the read is refused. `holding` decides whether the evidence keeps its files locked;
// `answer`, if given, receives the result of execute().
EvidencePtr read(const RequestPtr &request, bool holding, bool *answer = nullptr)
{
    ScriptedWait wait;
    EvidencePtr out;
    const bool ok = NativeRecordingReadJob::execute(wait, request, out, QString(), holding);
    if (answer)
        *answer = ok;
    return out;
}

// The chart is named by the bare session number, without an extension: session 42 lies at
// "<sessions folder>/42".
QString chartOf(const Session &s)
{
    return s.sessionsFolder + QLatin1Char('/') + QString::number(s.sessionId);
}

QString receiptOf(const Session &s)
{
    return preparedReceiptPath(s.sessionsFolder, s.sessionId);
}

// Turns the outcome of a call into text so that refusals can be compared. A normal return gives
// "<no error>", which also lets a test demand success. Exceptions not derived from std::exception
// pass through.
template <typename Call>
QString messageOf(Call &&call)
{
    try {
        call();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

}

// Qt Test runs initTestCase() once, then init() before every test function and data row, and
// cleanupTestCase() at the end. The two recorded sessions are set up once and must be intact
// whenever a test ends.
class tst_NativeRecordingReadJob : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;
    Session m_plain;     // contract 5: source clock, no room audio
    Session m_roomAudio; // contract 6: closed room audio with its host-clock journal

    // Reserves a session, adds closed room audio if asked, then writes the journal and markers
    // before finalizing. Every call gives a new session, so a test may damage the result freely.
    Session recordedSession(const PreparedSessionRequirements &requirements, bool roomAudio)
    {
        Session s = m_exam.reserved(requirements);
        if (roomAudio) {
            RoomAudioCloseFixture::Options options;
            options.writeReceipt = false;
            options.channels = 1;
            RoomAudioCloseFixture::recordClosed(s.sessionsFolder, s.receipt, options);
        }
        writeJournal(s);
        DesignedRecording::writeMarkers(s, 3);
        // A failure is only logged here because QVERIFY and QCOMPARE leave with a plain `return`,
        // which does not compile in a function that returns a Session.
        const QJsonObject result = recordAndFinalize(s, 400);
        if (!result.value(QStringLiteral("success")).toBool())
            qWarning("recording failed");
        return s;
    }

    // makeRequest() throws when it refuses a path, so a test that gets a pointer back has already
    // passed that stage.
    RequestPtr requestFor(Store &store, const Session &s)
    {
        return NativeRecordingReadJob::makeRequest(store, s.examId, receiptOf(s));
    }

private slots:
    void initTestCase()
    {
        m_exam.make(3);
        m_exam.useFolders();
        m_plain = recordedSession(sourceClockRequirements(), false);
        m_roomAudio = recordedSession(allRequirements(), true);
        // Pins which contract each set of requirements produces. The lease counts and the
        // room-audio tests below depend on this difference.
        QCOMPARE(m_plain.receipt.value("contract").toString(), QStringLiteral("native-prepared-session-5"));
        QCOMPARE(m_roomAudio.receipt.value("contract").toString(), QStringLiteral("native-prepared-session-6"));
    }
    void cleanupTestCase() { m_exam.release(); }
    void init()
    {
        m_exam.useFolders();
        // A worker left over from an earlier test would make the next execute() refuse at once, so
        // each test starts only when none is running.
        QVERIFY(NativeAudioFileWork::waitForWorkers(60000));
    }

    void requestIsCanonical()
    {
        Store store;
        store.open(m_plain.prepDatabase, false);
        const RequestPtr request = requestFor(store, m_plain);
        QVERIFY(request);
        QCOMPARE(request->databasePath, QFileInfo(m_plain.prepDatabase).canonicalFilePath());
        QCOMPARE(request->examId, m_plain.examId);
        QCOMPARE(request->receiptPath, receiptOf(m_plain));
        const QJsonObject exam = store.loadRecord(QStringLiteral("exams"), m_plain.examId);
        QCOMPARE(request->personId, exam.value("person_id").toString());
        QCOMPARE(request->caseId, exam.value("case_id").toString());
        // Needed on top of the comparisons: a member missing from the exam record reads as an
        // empty string, and two empty strings would compare equal.
        QVERIFY(!request->personId.isEmpty() && !request->caseId.isEmpty());
    }

    void holdingReadLocksTheFilesUntilTheEvidenceIsDropped_data()
    {
        QTest::addColumn<bool>("roomAudio");
        QTest::newRow("source clock") << false;
        QTest::newRow("room audio, contract 6") << true;
    }

    void holdingReadLocksTheFilesUntilTheEvidenceIsDropped()
    {
        QFETCH(bool, roomAudio);
        const Session &s = roomAudio ? m_roomAudio : m_plain;
        // Taken before the store opens and compared after evidence and store are both gone, so the
        // whole cycle of reading, holding and releasing must leave the session files byte for byte
        // the same.
        const QStringList before = ToolDigests::folderDigests(s.sessionsFolder);
        // Held by pointer so that the store can be closed in the middle of the test, before the
        // last digests are taken.
        auto store = std::make_unique<Store>();
        // Opening writes the owner's audit row; from here on nobody writes.
        store->open(s.prepDatabase, false);
        const QString databaseBefore = sha256sum(s.prepDatabase);
        const RequestPtr request = requestFor(*store, s);

        ScriptedWait wait;
        EvidencePtr evidence;
        QVERIFY(NativeRecordingReadJob::execute(wait, request, evidence, QString(), true));
        QCOMPARE(wait.calls, 1);
        QCOMPARE(wait.shownLabel, NativeRecordingReadJob::progressText());
        QVERIFY(evidence);
        QCOMPARE(evidence->receiptPath(), receiptOf(s));
        QCOMPARE(evidence->evidence().value("session_receipt_digest").toString(), jsonDigest(s.receipt));
        // Receipt, events, save result, chart, camera, source clock; then the room-audio files.
        if (roomAudio)
            QVERIFY(evidence->leaseCount() > 6);
        else
            QCOMPARE(evidence->leaseCount(), std::size_t(6));
        // Reports a mismatch by throwing, so a plain return is the success here. It runs while the
        // evidence still holds its files.
        verifyNativeIndexedEvidence(*store, request, evidence);

        // These are the six files behind the lease count of 6 for a session without room audio.
        const QStringList held = {chartOf(s), s.sessionsFolder + QStringLiteral("/cam") + QString::number(s.sessionId),
                                  receiptOf(s), receiptOf(s) + QStringLiteral(".events"),
                                  receiptOf(s) + QStringLiteral(".save-result"),
                                  s.sessionsFolder + QStringLiteral("/session-%1.native-source-clock").arg(s.sessionId)};
        // Demands exactly 1, the conflict result of `flock`; a probe that could not run gives
        // another value and fails.
        for (const QString &path : held)
            QVERIFY2(exclusiveLockExit(path) == 1, qPrintable(path));
        if (roomAudio) {
            QCOMPARE(exclusiveLockExit(roomAudioWavPath(s.sessionsFolder, s.receipt)), 1);
        }
        // The worker's connection is gone; the owner's lock file still keeps other processes out.
        QVERIFY(!QFile::exists(s.prepDatabase + QStringLiteral("-journal")));
        // Tries the database from a second process while the store is still open, and expects the
        // refusal that names an owner.
        QCOMPARE(childOpen(s.prepDatabase), QString::fromLatin1(ownedMessage));

        // Dropping the evidence has to free every file at once; the probes follow with no waiting
        // in between.
        evidence.reset();
        for (const QString &path : held)
            QVERIFY2(exclusiveLockExit(path) == 0, qPrintable(path));
        QCOMPARE(sha256sum(s.prepDatabase), databaseBefore);
        store.reset();
        QCOMPARE(ToolDigests::folderDigests(s.sessionsFolder), before);
        // Repeated after the store is closed, so closing must not write to the database either.
        QCOMPARE(sha256sum(s.prepDatabase), databaseBefore);
    }

    void readWithoutHoldingKeepsNothingLocked()
    {
        Store store;
        store.open(m_roomAudio.prepDatabase, false);
        const RequestPtr request = requestFor(store, m_roomAudio);
        bool answer = false;
        const EvidencePtr evidence = read(request, false, &answer);
        QVERIFY(answer);
        QVERIFY(evidence);
        // The evidence is complete but carries no leases, and the verification below must accept
        // it all the same: locking is a separate choice from reading.
        QCOMPARE(evidence->leaseCount(), std::size_t(0));
        QCOMPARE(exclusiveLockExit(chartOf(m_roomAudio)), 0);
        verifyNativeIndexedEvidence(store, request, evidence);
    }

    void withoutSourceClockItsFileIsNotHeld()
    {
        PreparedSessionRequirements r;
        // Only these two requirements are asked for, so there is no source-clock file to hold and
        // the count drops from 6 to 5.
        r.finalization = r.contentDigest = true;
        const Session s = recordedSession(r, false);
        Store store;
        store.open(s.prepDatabase, false);
        const EvidencePtr evidence = read(requestFor(store, s), true);
        QVERIFY(evidence);
        QCOMPARE(evidence->leaseCount(), std::size_t(5));
    }

    void realBusyDialogCompletes()
    {
        Store store;
        store.open(m_plain.prepDatabase, false);
        EvidencePtr evidence;
        // No ScriptedWait is handed in, so the job has to supply its own wait and end it without
        // help from the test.
        QVERIFY(NativeRecordingReadJob::runWithoutHoldingEvidence(nullptr, requestFor(store, m_plain), evidence,
                                                                  QStringLiteral("Reading")));
        QVERIFY(evidence);
    }

    // Each change ends in the one message, and the session folder keeps its bytes.
    void badInput_data()
    {
        // Each text selects one branch in badInput(). A new row needs a branch of its own, because
        // an unknown text leaves the recording intact and the read would then succeed.
        QTest::addColumn<QString>("change");
        QTest::newRow("receipt through a link") << QStringLiteral("link");
        QTest::newRow("receipt through a linked folder") << QStringLiteral("folder link");
        QTest::newRow("receipt not canonical") << QStringLiteral("dot");
        QTest::newRow("receipt a FIFO") << QStringLiteral("receipt fifo");
        QTest::newRow("session_id 0") << QStringLiteral("session 0");
        QTest::newRow("receipt renamed to another session") << QStringLiteral("renamed");
        QTest::newRow("source-clock file missing") << QStringLiteral("no source clock");
        QTest::newRow("chart file missing") << QStringLiteral("no chart");
        QTest::newRow("chart file a FIFO") << QStringLiteral("chart fifo");
        QTest::newRow("camera file missing") << QStringLiteral("no camera");
        QTest::newRow("another examinee") << QStringLiteral("person");
        QTest::newRow("another database") << QStringLiteral("database");
        QTest::newRow("database application id 1") << QStringLiteral("app id");
        QTest::newRow("room audio changed") << QStringLiteral("wav");
    }

    void badInput()
    {
        QFETCH(QString, change);
        const bool audio = change == QLatin1String("wav");
        // Recorded anew for every row, since most changes rename or rewrite files that the shared
        // sessions need.
        Session s = recordedSession(audio ? allRequirements() : sourceClockRequirements(), audio);
        const QString receipt = receiptOf(s);
        const QString folder = s.sessionsFolder;
        auto store = std::make_unique<Store>();
        store->open(s.prepDatabase, false);
        // Made while everything is still in order, so for changes to the files the refusal must
        // come from the read and not from making the request.
        RequestPtr request = requestFor(*store, s);
        QVERIFY(request);
        QString chosen = receipt; // a path the examiner chooses instead, refused by makeRequest
        QString fifo;
        if (change == QLatin1String("link")) {
            chosen = folder + QStringLiteral("/chosen.native-prepared");
            QVERIFY(QFile::link(receipt, chosen));
        } else if (change == QLatin1String("folder link")) {
            const QString linked = QFileInfo(folder).path() + QStringLiteral("/linked-sessions");
            // Clears a link left by an earlier run, because QFile::link fails when the name
            // already exists. Removing a link does not touch the folder it points to.
            QFile::remove(linked);
            QVERIFY(QFile::link(folder, linked));
            chosen = linked + QLatin1Char('/') + QFileInfo(receipt).fileName();
        } else if (change == QLatin1String("dot")) {
            // Names the very same file; only the spelling of the path differs from the canonical
            // one.
            chosen = folder + QStringLiteral("/./") + QFileInfo(receipt).fileName();
        } else if (change == QLatin1String("session 0")) {
            QJsonObject record = s.receipt;
            record.insert(QStringLiteral("session_id"), 0);
            RoomAudioCloseFixture::reseal(receipt, record);
        } else if (change == QLatin1String("renamed")) {
            // The copies still describe the old session while their names claim another: session
            // 42 would appear under 1042.
            const QString other = preparedReceiptPath(folder, s.sessionId + 1000);
            for (const QString &suffix : {QString(), QStringLiteral(".events"), QStringLiteral(".save-result")})
                QVERIFY(QFile::copy(receipt + suffix, other + suffix));
            // Requests are shared as const, so a changed one is a copy wrapped anew. This also
            // goes round makeRequest(), leaving the refusal to the read itself.
            Request moved = *request;
            moved.receiptPath = other;
            request = std::make_shared<const Request>(moved);
        } else if (change == QLatin1String("no source clock")) {
            QVERIFY(QFile::rename(folder + QStringLiteral("/session-%1.native-source-clock").arg(s.sessionId),
                                  folder + QStringLiteral("/kept-aside-%1.clock").arg(s.sessionId)));
        } else if (change == QLatin1String("receipt fifo")) {
            chosen = folder + QStringLiteral("/chosen-pipe.native-prepared");
            QFile::remove(chosen);
            QVERIFY(FifoCall::make(chosen));
            fifo = chosen;
        } else if (change == QLatin1String("no chart")) {
            QVERIFY(QFile::rename(chartOf(s), folder + QStringLiteral("/kept-aside-%1.chart").arg(s.sessionId)));
        } else if (change == QLatin1String("chart fifo")) {
            QVERIFY(QFile::rename(chartOf(s), folder + QStringLiteral("/kept-aside-%1.chart").arg(s.sessionId)));
            QVERIFY(FifoCall::make(chartOf(s)));
            fifo = chartOf(s);
        } else if (change == QLatin1String("no camera")) {
            QVERIFY(QFile::rename(folder + QStringLiteral("/cam") + QString::number(s.sessionId),
                                  folder + QStringLiteral("/kept-aside-%1.cam").arg(s.sessionId)));
        } else if (change == QLatin1String("person")) {
            Request other = *request;
            other.personId = QStringLiteral("0123456789abcdef0123456789abcdef");
            request = std::make_shared<const Request>(other);
        } else if (change == QLatin1String("database")) {
            const QString copy = QFileInfo(s.prepDatabase).path() + QStringLiteral("/copy.ksnext");
            QFile::remove(copy);
            // The content is the same as the original's, so only the path tells the two databases
            // apart.
            QVERIFY(QFile::copy(s.prepDatabase, copy));
            Request other = *request;
            other.databasePath = copy;
            request = std::make_shared<const Request>(other);
        } else if (change == QLatin1String("app id")) {
            // The store is closed first, since an outside tool is about to write to the database.
            // That leaves `store` null, which is fine because this row takes the branch below that
            // does not use it.
            store.reset();
            QCOMPARE(StoreTest::sqlite(s.prepDatabase, QStringLiteral("PRAGMA application_id=1")), QString());
        } else if (change == QLatin1String("wav")) {
            QFile file(roomAudioWavPath(folder, s.receipt));
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Changes one byte and keeps the file size, so a check of the length alone would miss
            // it. getChar() moves the position forward, hence the second seek; XOR with a nonzero
            // value is certain to alter the byte.
            file.seek(file.size() - 1);
            char last = 0;
            QVERIFY(file.getChar(&last));
            file.seek(file.size() - 1);
            QVERIFY(file.putChar(char(last ^ 0x55)));
        }
        // Taken after the change was made, so the later comparison covers only what the refused
        // read does.
        const QStringList before = ToolDigests::folderDigests(folder);
        const QString databaseBefore = sha256sum(s.prepDatabase);

        if (!fifo.isEmpty()) {
            // Refused at once: a reader that waited for the FIFO's writer would not return.
            QString message;
            // Picks the call that meets the FIFO: makeRequest() when the pipe is the chosen
            // receipt, the read when it stands in place of the chart. Opening a FIFO for reading
            // normally blocks until a writer appears, hence the time limit.
            QVERIFY(FifoCall::returnsWithin(fifo, [&] {
                message = chosen != receipt
                              ? messageOf([&] { NativeRecordingReadJob::makeRequest(*store, s.examId, chosen); })
                              : messageOf([&] { NativeRecordingReadJob::readPreparedRecording(request, {}, true); });
            }));
            QCOMPARE(message, refused);
        }
        if (chosen != receipt) {
            QCOMPARE(messageOf([&] { NativeRecordingReadJob::makeRequest(*store, s.examId, chosen); }), refused);
        } else {
            // Starts as true so that the check below proves execute() reported the failure. As
            // execute() gives only a bool, the message is checked by calling the read directly.
            bool answer = true;
            QVERIFY(!read(request, true, &answer));
            QVERIFY(!answer);
            QCOMPARE(messageOf([&] { NativeRecordingReadJob::readPreparedRecording(request, {}, true); }), refused);
        }
        QCOMPARE(ToolDigests::folderDigests(folder), before);
        QCOMPARE(sha256sum(s.prepDatabase), databaseBefore);
        // Comes after the digest comparison, because writing the id back changes the database file
        // that `databaseBefore` describes.
        if (change == QLatin1String("app id"))
            QCOMPARE(StoreTest::sqlite(s.prepDatabase, QStringLiteral("PRAGMA application_id=0x4B534E31")), QString());
    }

    void secondReadWhileOneRunsIsRefusedAtOnce()
    {
        Store store;
        store.open(m_plain.prepDatabase, false);
        const RequestPtr request = requestFor(store, m_plain);
        ScriptedWait first;
        // -1 means the second read has not been tried. It becomes 0 if that read is refused before
        // any wait begins, which is what the test expects.
        int secondCalls = -1;
        bool secondAnswer = true;
        // Starts the second read from inside the first one's event loop, on the same thread. The
        // guard limits it to one try, as the hook runs on every tick.
        first.onTick = [&] {
            if (secondCalls >= 0)
                return;
            ScriptedWait second;
            EvidencePtr out;
            secondAnswer = NativeRecordingReadJob::execute(second, request, out, QString(), true);
            secondCalls = second.calls;
        };
        EvidencePtr evidence;
        QVERIFY(NativeRecordingReadJob::execute(first, request, evidence, QString(), true));
        QVERIFY(evidence);
        QCOMPARE(secondCalls, 0);
        QVERIFY(!secondAnswer);
        // Once the first has ended, the next read runs.
        QVERIFY(read(request, false));
    }

    void leftPendingReadKeepsTheNextOutUntilItsWorkerEnds()
    {
        Store store;
        store.open(m_plain.prepDatabase, false);
        const RequestPtr request = requestFor(store, m_plain);
        // The owner holds the database exclusively: the worker, past the files it holds, waits
        // in SQLite's busy handler until the examiner has long left.
        store.execute(QStringLiteral("BEGIN EXCLUSIVE"));
        ScriptedWait left;
        left.leaveAfterMs = 300;
        EvidencePtr evidence;
        // Leaving returns false with no evidence, though the worker itself is still blocked on the
        // database.
        QVERIFY(!NativeRecordingReadJob::execute(left, request, evidence, QString(), true));
        QVERIFY(!evidence);
        ScriptedWait next;
        QVERIFY(!NativeRecordingReadJob::execute(next, request, evidence, QString(), true));
        // Zero calls show that the refusal came before any wait, so the examiner would not be
        // shown a second dialog for a read that cannot start.
        QCOMPARE(next.calls, 0);
        // The abandoned worker still has the chart locked, which is why a new read must stay out
        // until it ends.
        QCOMPARE(exclusiveLockExit(chartOf(m_plain)), 1);
        // Ends the exclusive transaction, so the worker can get past SQLite and finish; only then
        // can waiting for it succeed.
        store.execute(QStringLiteral("ROLLBACK"));
        QVERIFY(NativeAudioFileWork::waitForWorkers(60000));
        // Whatever the worker read was thrown away with its holds.
        QCOMPARE(exclusiveLockExit(chartOf(m_plain)), 0);
        QVERIFY(read(request, true));
    }

    void carelessCallers()
    {
        Store store;
        store.open(m_plain.prepDatabase, false);
        const RequestPtr request = requestFor(store, m_plain);
        // Starts out as real evidence, so the null check below proves that a refused call clears
        // the output and leaves no stale result behind.
        EvidencePtr out = NativeRecordingEvidence::assembleForTesting({}, {}, {}, {});
        ScriptedWait wait;
        QVERIFY(!NativeRecordingReadJob::execute(wait, nullptr, out, QString(), true));
        QVERIFY(!out);
        QCOMPARE(wait.calls, 0);
        // Off the application's thread: refused, nothing started.
        bool answer = true;
        // Joined in the same statement, so the captured references stay valid and `answer` is
        // complete before it is read.
        std::thread([&] {
            ScriptedWait elsewhere;
            EvidencePtr result;
            answer = NativeRecordingReadJob::execute(elsewhere, request, result, QString(), true);
        }).join();
        QVERIFY(!answer);
        // A cancelled read fails; a worker that asks is stopped before the first file.
        QCOMPARE(messageOf([&] { NativeRecordingReadJob::readPreparedRecording(request, [] { return true; }, true); }),
                 refused);
        QCOMPARE(messageOf([&] { NativeRecordingReadJob::readPreparedRecording(nullptr, {}, true); }), refused);
        QCOMPARE(messageOf([&] { verifyNativeIndexedEvidence(store, request, nullptr); }), refused);
        QCOMPARE(messageOf([&] { verifyNativeIndexedEvidence(store, nullptr, read(request, false)); }), refused);
        QCOMPARE(messageOf([&] { NativeRecordingReadJob::makeRequest(store, QStringLiteral("no-such-exam"),
                                                                     receiptOf(m_plain)); }),
                 refused);
        // After all of it the reservation is free again.
        QVERIFY(read(request, false));
    }

    void wavChangedAfterTheRoomAudioProofIsRefused()
    {
        Store store;
        store.open(m_roomAudio.prepDatabase, false);
        const RequestPtr request = requestFor(store, m_roomAudio);
        // A clean read counts the cancel queries; the last two are asked just before and just
        // after the indexed evidence load, long after the read's own room-audio proof.
        int calls = 0;
        // Both reads in this test must ask the cancel question equally often, since the count from
        // this one fixes the moment of the change in the next. With 12 queries, `beforeLoad` is
        // 11, the last but one.
        QVERIFY(NativeRecordingReadJob::readPreparedRecording(request, [&] { ++calls; return false; }, true));
        QVERIFY(calls > 4);
        const int beforeLoad = calls - 1;

        const QString wav = roomAudioWavPath(m_roomAudio.sessionsFolder, m_roomAudio.receipt);
        // Byte 51, the eighth after a 44-byte WAV header, so the header stays valid and only a
        // sample changes.
        const qint64 offset = 44 + 7;
        QFile file(wav);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.seek(offset));
        char original = 0;
        QCOMPARE(file.read(&original, 1), qint64(1));
        file.close();
        // Opens and closes the file on each call, so the byte is written out before the callback
        // returns to the reader. ReadWrite does not truncate. `flock` locks are advisory, so a
        // held file can still be written.
        const auto put = [&](char byte) {
            QFile f(wav);
            if (f.open(QIODevice::ReadWrite) && f.seek(offset))
                f.write(&byte, 1);
        };
        int asked = 0;
        bool changed = false;
        const QString message = messageOf([&] {
            NativeRecordingReadJob::readPreparedRecording(request, [&] {
                // Equality makes the change happen once, at exactly this query. Returning false
                // afterwards lets the read carry on and meet the changed byte.
                if (++asked == beforeLoad) {
                    put(char(original ^ 0x21));
                    changed = true;
                }
                return false;
            }, true);
        });
        // Restored before any check, because a failing QVERIFY returns at once and would leave the
        // shared recording damaged for later tests.
        put(original);
        // Guards the timing: if the chosen query never came, the byte was never changed and the
        // result would say nothing.
        QVERIFY(changed);
        QCOMPARE(message, refused);
        // With its byte back the recording reads again.
        QVERIFY(read(request, true));
    }

    void frozenQuestionsMustMatchTheSnapshot_data()
    {
        QTest::addColumn<QString>("change");
        // The control row: the evidence is taken apart and rebuilt without a change and must still
        // pass, so the refusals in the other rows come from their one edit.
        QTest::newRow("unchanged") << QString();
        QTest::newRow("reordered") << QStringLiteral("reorder");
        QTest::newRow("extra member") << QStringLiteral("extra");
        QTest::newRow("wording") << QStringLiteral("wording");
        QTest::newRow("type") << QStringLiteral("type");
        QTest::newRow("one question fewer") << QStringLiteral("fewer");
        QTest::newRow("another exam") << QStringLiteral("exam");
        QTest::newRow("another contract") << QStringLiteral("contract");
        QTest::newRow("blank snapshot id") << QStringLiteral("snapshot");
        QTest::newRow("another receipt path") << QStringLiteral("receipt");
    }

    void frozenQuestionsMustMatchTheSnapshot()
    {
        QFETCH(QString, change);
        Store store;
        store.open(m_plain.prepDatabase, false);
        const RequestPtr request = requestFor(store, m_plain);
        const EvidencePtr real = read(request, false);
        QVERIFY(real);
        QJsonObject e = real->evidence();
        QJsonArray questions = e.value("frozen_questions").toArray();
        QCOMPARE(questions.size(), 3);
        QString receiptPath = real->receiptPath();
        if (change == QLatin1String("reorder")) {
            // Moves the first question to the end: A, B, C becomes B, C, A. The content is the
            // same, so only the order can cause the refusal.
            const QJsonValue first = questions.takeAt(0);
            questions.append(first);
        } else if (change == QLatin1String("extra")) {
            QJsonObject q = questions.at(1).toObject();
            q.insert(QStringLiteral("note"), QStringLiteral("added"));
            questions.replace(1, q);
        } else if (change == QLatin1String("wording") || change == QLatin1String("type")) {
            QJsonObject q = questions.at(2).toObject();
            const QString key = change == QLatin1String("wording") ? QStringLiteral("text") : QStringLiteral("type");
            // One trailing space is enough, which shows that the text must match exactly and is
            // not trimmed first.
            q.insert(key, q.value(key).toString() + QLatin1Char(' '));
            questions.replace(2, q);
        } else if (change == QLatin1String("fewer")) {
            questions.removeLast();
        } else if (change == QLatin1String("exam")) {
            e.insert(QStringLiteral("exam_id"), QStringLiteral("0123456789abcdef0123456789abcdef"));
        } else if (change == QLatin1String("contract")) {
            e.insert(QStringLiteral("contract"), QStringLiteral("native-indexed-evidence-2"));
        } else if (change == QLatin1String("snapshot")) {
            e.insert(QStringLiteral("snapshot_id"), QString());
        } else if (change == QLatin1String("receipt")) {
            // A genuine receipt path, but of the other session, so it disagrees with the one in
            // the request.
            receiptPath = receiptOf(m_roomAudio);
        }
        // `questions` is a copy of the array, so edits to it count only once it is put back into
        // the object.
        e.insert(QStringLiteral("frozen_questions"), questions);
        const EvidencePtr changed = NativeRecordingEvidence::assembleForTesting(real->chartBytes(), real->sourceClockBytes(),
                                                                                e, real->clock(), receiptPath);
        QCOMPARE(messageOf([&] { verifyNativeIndexedEvidence(store, request, changed); }),
                 change.isEmpty() ? QStringLiteral("<no error>") : refused);
    }

    // The exam and its identities are read again on the owner: a changed examinee fails the check.
    void changedExamFailsTheCheck()
    {
        Store store;
        store.open(m_plain.prepDatabase, false);
        const RequestPtr request = requestFor(store, m_plain);
        const EvidencePtr evidence = read(request, false);
        QVERIFY(evidence);
        Request other = *request;
        // The request is altered here and the store is not: the evidence is genuine, but the case
        // in the request no longer agrees with the exam record.
        other.caseId = QStringLiteral("0123456789abcdef0123456789abcdef");
        QCOMPARE(messageOf([&] { verifyNativeIndexedEvidence(store, std::make_shared<const Request>(other), evidence); }),
                 refused);
        // Starts again from the good request, so the second check differs in the database path
        // alone.
        other = *request;
        other.databasePath = request->databasePath + QStringLiteral("x");
        QCOMPARE(messageOf([&] { verifyNativeIndexedEvidence(store, std::make_shared<const Request>(other), evidence); }),
                 refused);
    }
};

int main(int argc, char **argv)
{
    // Decided before QApplication and Qt Test see the arguments: in this mode the program hands
    // its last argument to runChild() and ends with that result, running no tests.
    if (argc == 3 && std::strcmp(argv[1], childOption) == 0)
        return runChild(argv[2]);
    QApplication app(argc, argv);
    tst_NativeRecordingReadJob test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_NativeRecordingReadJob.moc"
