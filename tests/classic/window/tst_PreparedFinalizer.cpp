// The finalization of a prepared recording over real sessions: the hand-off's transfer and
// reserved receipt, the saver writing real rows, the room-audio close job over the synthetic
// microphone. The waits are scripted, so "Leave pending" and the window's end can be tried.
#include "classic/window/PreparedFinalizer.h"

#include "PreparedSessionFixture.h"
#include "RoomAudioSessionFixture.h"

#include "acquisition/HostReceipt.h"
#include "acquisition/RecordingReport.h"
#include "acquisition/SaverEngine.h"
#include "audio/NativeAudioCloseJob.h"
#include "audio/RoomAudioController.h"
#include "camera/ClockContracts.h"
#include "classic/window/ClassicWindowState.h"
#include "classic/window/NativeAudioSession.h"
#include "evidence/JsonDigest.h"
#include "next/handoff/SessionSidecar.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>
#include <memory>

using Wait = PreparedFinalizer::Wait;

namespace {

// Lowercase hex, the form in which the save result keeps its digests. A file that cannot be opened
// gives an empty array, which never equals a 64-character digest.
QByteArray fileSha256(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// Events are processed while waiting, so that signals queued by the job's worker reach their
// receivers on this thread. The wait gives up after 60 seconds with the job possibly still
// running.
void waitUntilIdlePreparedFinalizer(NativeAudioCloseJob& job)
{
    QElapsedTimer timer;
    timer.start();
    while (job.isRunning() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The window's waits, scripted: each audio wait answers the next scripted outcome (Finished waits
// for the job for real); the file work runs on the calling thread.
struct ScriptedPort : PreparedFinalizer::Port {
    // Taken from the front, one per wait; once the list is empty the answer is Finished. With
    // {LeftPending} the first finalization is left pending and the second waits for real.
    QList<Wait> audioAnswers;
    // The two counters let a test prove that a wait or a file check did not take place, not only
    // that the outcome was right.
    int audioWaits = 0;
    int fileWorks = 0;
    std::function<void()> duringWait; // what happens to the window while the wait runs
    Wait waitForAudioClose(NativeAudioCloseJob& job) override
    {
        // The hook runs before the answer is chosen and may destroy the finalizer that is calling.
        // That is possible because the port belongs to the Recording and outlives it, and nothing
        // below touches the finalizer.
        ++audioWaits;
        if (duringWait)
            duringWait();
        const Wait answer = audioAnswers.isEmpty() ? Wait::Finished : audioAnswers.takeFirst();
        // LeftPending and WindowGone return at once and leave the job running.
        if (answer == Wait::Finished)
            waitUntilIdlePreparedFinalizer(job);
        return answer;
    }
    Wait runFileWork(const NativeAudioFileWork::Work& work, NativeAudioFileWork::Result& out) override
    {
        // The work runs inline and is never cancelled. Finished says only that it ended: out is
        // filled on success alone, so a failed check leaves the caller's Result as it was.
        ++fileWorks;
        NativeAudioFileWork::Result result = work([] { return false; });
        if (result.success)
            out = result;
        return Wait::Finished;
    }
};

// One prepared session being recorded: the saver open on the reserved receipt, rows admitted with
// host receipts, and, for room audio, the synthetic microphone armed through NativeAudioSession.
struct Recording {
    PreparedFixture::Session session;
    // The members below are destroyed in reverse order. The finalizer, declared last, goes first,
    // while the state, saver, controller, job and port it was given still exist; a new member it
    // depends on belongs above it.
    ClassicWindowState state;
    std::unique_ptr<SaverEngine> saver;
    // Stays null in recordings without room audio, and is declared before the controller so that
    // it outlives it.
    std::unique_ptr<SyntheticRoomMicrophone> mic;
    RoomAudioController controller;
    // Still null when the finalizer is built and filled later by armRoomAudio(). The finalizer
    // works on this very pointer: after a verified close the test finds it reset here.
    std::shared_ptr<NativeAudioSession> audio;
    NativeAudioCloseJob job;
    ScriptedPort port;
    std::unique_ptr<PreparedFinalizer> finalizer;

    explicit Recording(const PreparedFixture::Session& s) : session(s)
    {
        saver = std::make_unique<SaverEngine>(session.sessionsFolder + QLatin1Char('/'));
        // The receipt in the state is what makes the recording a prepared one; with an empty
        // object the finalizer has nothing to do.
        state.preparedReceipt = session.receipt;
        state.sessionId = session.sessionId;
        // Zero point of the host offsets: armRoomAudio() waits on this timer before a stop can be
        // requested.
        state.sessionElapsed.start();
        finalizer = std::make_unique<PreparedFinalizer>(state, saver.get(), &controller, audio, &job, port,
                                                        session.sessionsFolder);
    }
    // Kept apart from the constructor so that a test can leave the recorder unopened. The saver is
    // bound to the session by its id, its clock and the digest of the whole receipt.
    bool open()
    {
        const QJsonObject clock = session.receipt.value(QStringLiteral("source_clock")).toObject();
        return saver->openPreparedSession(session.sessionId, clock, jsonDigest(session.receipt));
    }
    // Each packet becomes one chart record, so 120 rows give a chart of 26 × 120 = 3120 bytes. The
    // value 30000 + i fits its 16 bits up to i = 35535.
    void record(int rows)
    {
        for (int i = 0; i < rows; ++i) {
            HostReceipt receipt = PreparedFixture::decodedReceiptNow(i);
            DevicePacket packet;
            packet.setU16At(0, std::uint16_t(30000 + i));
            saver->notifyKind5Packet(packet, nullptr, &receipt);
        }
    }
    // Call it before finalizing. The microphone is created first because begin() opens the input
    // straight away.
    void armRoomAudio(std::int64_t frames)
    {
        mic = std::make_unique<SyntheticRoomMicrophone>();
        audio = std::make_shared<NativeAudioSession>();
        audio->begin(session.classicDatabase, session.sessionsFolder, session.receipt,
                     RoomAudioSessionFixture::monoSetup(), true, 5, controller, RoomAudioSessionFixture::inventory());
        mic->record(controller, frames);
        // The host's stop request comes after the last recorded frame, as in a live session.
        const qint64 stopAfterMs = 5 + frames * 1000 / 48000 + 100;
        // The sum is start offset, length of the sound and 100 ms of margin: 9600 frames give 5 +
        // 200 + 100 = 305 ms, 4800 give 205. Without the wait the finalizer could ask for a stop
        // that lies before the end of the recorded sound.
        while (state.sessionElapsed.elapsed() < stopAfterMs)
            QTest::qWait(10);
    }
    // The close's worker waits until released, so that what the finalization does to a running
    // close (a cancel would be seen at once) decides its outcome.
    std::shared_ptr<std::atomic<bool>> holdCloseWorker()
    {
        // Shared by the caller, the hook and the thread, so it lives as long as the last of them,
        // even when the test function returns early.
        auto gate = std::make_shared<std::atomic<bool>>(false);
        // The hook must be set before the finalization starts the job; a close already running
        // would not be held.
        job.setThreadStartForTesting([gate](std::thread& thread, std::function<void()> body) {
            thread = std::thread([gate, body] {
                while (!gate->load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                body();
            });
            // Tells the job that its thread was started.
            return true;
        });
        // The caller has to store true at some point, since the worker polls the gate without a
        // time limit and the close cannot end before that.
        return gate;
    }
    QString saveResultPath() const
    {
        return PreparedFinalizer::saveResultPath(session.sessionsFolder, session.sessionId);
    }
};

}

class TestPreparedFinalizer : public QObject {
    Q_OBJECT
    PreparedFixture::TransferredExam exam;

private slots:
    // One exam is made for the whole class, and each test reserves its session from it; init()
    // sets up the folders before every test and data row.
    void initTestCase() { exam.make(3); }
    void cleanupTestCase() { exam.release(); }
    void init() { exam.useFolders(); }

    void saveResultFollowsTheReceipt_data()
    {
        QTest::addColumn<bool>("digest");
        QTest::addColumn<bool>("clock");
        QTest::addColumn<QString>("contract");
        // The source clock decides first: with it the contract is 3, whatever the digest flag
        // says. Without it the digest flag chooses between 2 and 1.
        QTest::newRow("neither") << false << false << "native-prepared-save-result-1";
        QTest::newRow("content digest") << true << false << "native-prepared-save-result-2";
        QTest::newRow("source clock without digest") << false << true << "native-prepared-save-result-3";
        QTest::newRow("both") << true << true << "native-prepared-save-result-3";
    }
    void saveResultFollowsTheReceipt()
    {
        QFETCH(bool, digest);
        QFETCH(bool, clock);
        QFETCH(QString, contract);
        const QJsonObject receipt{{"session_id", 7},
                                  {"recording_content_digest_required", digest},
                                  {"source_clock_required", clock}};
        RecordingReport report;
        // Open, finalized, successful and flushed together describe a recorder that ended well, so
        // the rows differ only in what the receipt requires.
        report.open = report.finalized = report.success = report.flushed = true;
        report.session_id = 7;
        report.accepted_chart_records = 3600 * 60;
        // 26 bytes for each of the 216000 records make 5616000.
        report.chart_bytes = 26 * report.accepted_chart_records;
        report.accepted_camera_records = 5;
        report.camera_bytes = 400;
        report.chart_sha256 = QString(64, QLatin1Char('a'));
        report.camera_sha256 = QString(64, QLatin1Char('b'));
        report.source_clock_required = clock;
        report.source_clock_rows = 216000;
        // 72 bytes plus 72 for each row: 72 + 72 × 216000 = 15552072. finalizesAndSealsOnce checks
        // the same formula on a real file.
        report.source_clock_bytes = 72 + 72 * report.source_clock_rows;
        // Beyond 2^53: a JSON number would round it.
        report.source_gate_ticks = std::numeric_limits<std::uint64_t>::max() - 1;
        report.source_clock_sha256 = QString(64, QLatin1Char('c'));
        const QJsonObject result = PreparedFinalizer::buildSaveResult(receipt, report);

        QCOMPARE(result.value("contract").toString(), contract);
        QCOMPARE(result.value("session_digest").toString(), jsonDigest(receipt));
        QCOMPARE(result.value("professional_ready"), QJsonValue(false));
        QVERIFY(result.value("accepted_chart_records").isDouble());
        QCOMPARE(result.value("accepted_chart_records").toDouble(), 216000.0);
        QCOMPARE(result.value("chart_bytes").toDouble(), 26.0 * 216000);
        QVERIFY(result.value("session_id").isDouble());
        // What the receipt does not require is left out altogether, not stored empty: the report
        // always carries a chart digest here, yet the key appears only when the flag is set.
        QCOMPARE(result.contains("chart_sha256"), digest);
        QCOMPARE(result.contains("digest_scope"), digest);
        QCOMPARE(result.contains("source_clock_sha256"), clock);
        if (clock) {
            // Kept as text because the nearest double to 18446744073709551614 is
            // 18446744073709551616. The row count is far below 2^53 and stays a number.
            QVERIFY(result.value("source_gate_ticks").isString());
            QCOMPARE(result.value("source_gate_ticks").toString(), QStringLiteral("18446744073709551614"));
            QVERIFY(result.value("source_clock_rows").isDouble());
            QCOMPARE(result.value("source_clock_bytes").toDouble(), 72.0 + 72.0 * 216000);
        }
    }

    // A recording with the source clock and no room audio: written once, proven equal afterwards.
    void finalizesAndSealsOnce()
    {
        // These requirements leave out room audio, so no microphone is armed and the finalizer
        // never reaches an audio wait.
        Recording r(exam.reserved(PreparedFixture::sourceClockRequirements()));
        QVERIFY(r.open());
        r.record(120);
        QString text;
        QVERIFY2(r.finalizer->finalizePreparedRecording(text), qPrintable(text));
        QVERIFY(text.isEmpty());
        // The busy flag has to be cleared again on success, or the next finalization would be
        // refused as running in the background.
        QVERIFY(!r.state.nativeFileWorkActive);

        const QJsonObject stored = readSessionSidecar(r.saveResultPath());
        QCOMPARE(stored.value("contract").toString(), QStringLiteral("native-prepared-save-result-3"));
        QCOMPARE(stored.value("accepted_chart_records").toDouble(), 120.0);
        const QString chart = r.saver->chartPath(r.session.sessionId);
        // Recomputed from the file after the finalization, so the stored digest must cover the
        // chart's final bytes and not an earlier state.
        QCOMPARE(stored.value("chart_sha256").toString().toLatin1(), fileSha256(chart));
        QCOMPARE(QFileInfo(chart).size(), qint64(26 * 120));
        const QString clock = r.saver->sourceClockPath(r.session.sessionId);
        QCOMPARE(stored.value("source_clock_sha256").toString().toLatin1(), fileSha256(clock));
        // The row count comes from the result and the size from the disk, which ties the two
        // together.
        QCOMPARE(QFileInfo(clock).size(), qint64(72 + 72 * stored.value("source_clock_rows").toInt()));

        // A repeated Stop builds the same object and leaves the file as it is.
        const QByteArray before = fileSha256(r.saveResultPath());
        QVERIFY2(r.finalizer->finalizePreparedRecording(text), qPrintable(text));
        QCOMPARE(fileSha256(r.saveResultPath()), before);
        QCOMPARE(r.port.audioWaits, 0);
    }

    void classicRecordingNeedsNothing()
    {
        Recording r(exam.reserved(PreparedFixture::sourceClockRequirements()));
        // An empty receipt marks a classic recording: success is reported, the text is not even
        // cleared, and no result is written although the saver was never opened.
        r.state.preparedReceipt = QJsonObject();
        QString text = QStringLiteral("untouched");
        QVERIFY(r.finalizer->finalizePreparedRecording(text));
        QCOMPARE(text, QStringLiteral("untouched"));
        QVERIFY(!QFileInfo::exists(r.saveResultPath()));
    }

    void refusesWhileAnotherFileJobRuns()
    {
        Recording r(exam.reserved(PreparedFixture::sourceClockRequirements()));
        QVERIFY(r.open());
        // Stands for another job that owns the flag. The refused call must leave it set, since
        // clearing it would let further file work start beside that job.
        r.state.nativeFileWorkActive = true;
        QString text;
        QVERIFY(!r.finalizer->finalizePreparedRecording(text));
        QCOMPARE(text, PreparedFinalizer::backgroundText());
        QVERIFY(r.state.nativeFileWorkActive);
        QVERIFY(!QFileInfo::exists(r.saveResultPath()));
    }

    // An existing different save result is never rewritten: the failure text, the file untouched.
    void conflictingSaveResultStays()
    {
        Recording r(exam.reserved(PreparedFixture::sourceClockRequirements()));
        QVERIFY(r.open());
        r.record(30);
        // Same contract but 29 records against the 30 recorded. It is stored before the
        // finalization, which then meets it when it comes to keep its own result.
        QJsonObject other{{"contract", "native-prepared-save-result-3"}, {"accepted_chart_records", 29}};
        writeSessionSidecar(r.saveResultPath(), other);
        const QByteArray before = fileSha256(r.saveResultPath());
        QString text;
        QVERIFY(!r.finalizer->finalizePreparedRecording(text));
        QCOMPARE(text, PreparedFinalizer::evidenceFailureText());
        QCOMPARE(fileSha256(r.saveResultPath()), before);
        QCOMPARE(readSessionSidecar(r.saveResultPath()), other);
    }

    void keepSaveResultComparesWholeObjects()
    {
        Recording r(exam.reserved(PreparedFixture::sourceClockRequirements()));
        const QJsonObject result{{"contract", "native-prepared-save-result-3"}, {"accepted_chart_records", 4},
                                 {"source_gate_ticks", "123"}};
        PreparedFinalizer::keepSaveResult(r.saveResultPath(), result);
        const QByteArray before = fileSha256(r.saveResultPath());
        PreparedFinalizer::keepSaveResult(r.saveResultPath(), result);
        QCOMPARE(fileSha256(r.saveResultPath()), before);
        // One extra key, or a number where text is kept, is a conflict.
        QJsonObject extra = result;
        // Even an empty value counts, because the comparison covers the whole object and not a
        // list of known keys.
        extra.insert("error", "");
        QJsonObject numeric = result;
        numeric.insert("source_gate_ticks", 123);
        for (const QJsonObject& changed : {extra, numeric}) {
            // A conflict is reported by an exception, and the hash shows that the stored file
            // survives the attempt.
            QVERIFY_EXCEPTION_THROWN(PreparedFinalizer::keepSaveResult(r.saveResultPath(), changed), std::exception);
            QCOMPARE(fileSha256(r.saveResultPath()), before);
        }
    }

    void recorderForAnotherSessionIsUnavailable()
    {
        Recording r(exam.reserved(PreparedFixture::sourceClockRequirements()));
        // Nothing was opened: the report is not available.
        QString text;
        QVERIFY(!r.finalizer->finalizePreparedRecording(text));
        QCOMPARE(text, PreparedFinalizer::recorderUnavailableText());
        QVERIFY(!QFileInfo::exists(r.saveResultPath()));
        // The flag is free again after the failure, so a later attempt is not turned away as busy.
        QVERIFY(!r.state.nativeFileWorkActive);
    }

    // "Leave pending" hides the wait only: the close completes, its outcome appears, and the next
    // finalization waits for that same close, verifies it and certifies the recording.
    void leavePendingKeepsTheCloseRunning()
    {
        Recording r(exam.reserved(PreparedFixture::allRequirements()));
        QVERIFY(r.open());
        r.armRoomAudio(9600);
        r.record(60);
        // Only the first wait is scripted; the second finalization finds the list empty and waits
        // for the job.
        r.port.audioAnswers = {Wait::LeftPending};
        // With the worker held, the close is certainly still unfinished when the first call
        // returns. A cancel in that call would show in the outcome once the worker runs.
        const auto gate = r.holdCloseWorker();
        QString text;
        const bool first = r.finalizer->finalizePreparedRecording(text);
        // Opened before any check: a failing QVERIFY returns from the test at once and would
        // otherwise leave the worker waiting for good.
        gate->store(true);
        QVERIFY(!first);
        QCOMPARE(text, PreparedFinalizer::roomAudioFailureText());
        QCOMPARE(r.port.audioWaits, 1);
        QCOMPARE(r.port.fileWorks, 0);
        // The id stays in the state so that the completion arriving later can be matched to this
        // session.
        QCOMPARE(r.state.audioCloseSessionId, r.session.sessionId);
        // The recorder's result is kept before the audio wait is over, so leaving the wait does
        // not cost it.
        QVERIFY(QFileInfo::exists(r.saveResultPath()));
        const QByteArray saved = fileSha256(r.saveResultPath());

        // Processes events as well, which is how the finished completion gets to the finalizer.
        waitUntilIdlePreparedFinalizer(r.job);
        const QString outcome = preparedReceiptPath(r.session.sessionsFolder, r.session.sessionId)
                                + QStringLiteral(".audio-close-outcome");
        QVERIFY(QFileInfo::exists(outcome));
        QVERIFY(r.finalizer->audioCloseCompletion());
        QCOMPARE(r.finalizer->audioCloseCompletion()->result.value("status").toString(),
                 QStringLiteral("completed_result_preservation"));

        text.clear();
        QVERIFY2(r.finalizer->finalizePreparedRecording(text), qPrintable(text));
        QVERIFY(text.isEmpty());
        // One check in all: the first call made none, because it had no completion to verify.
        QCOMPARE(r.port.fileWorks, 1);
        // The second pass meets its own earlier result, finds it equal and leaves the file alone.
        QCOMPARE(fileSha256(r.saveResultPath()), saved);
        // A verified close lets go of the room audio and its completion.
        QVERIFY(!r.audio);
        QVERIFY(!r.finalizer->audioCloseCompletion());
    }

    void waitsForTheCloseAndVerifiesIt()
    {
        Recording r(exam.reserved(PreparedFixture::allRequirements()));
        QVERIFY(r.open());
        r.armRoomAudio(4800);
        r.record(40);
        QString text;
        // Nothing is scripted, so the port waits for the real close and a single call covers stop,
        // close and verification.
        QVERIFY2(r.finalizer->finalizePreparedRecording(text), qPrintable(text));
        QCOMPARE(r.port.fileWorks, 1);
        QVERIFY(readSessionSidecar(r.saveResultPath()).value("success").toBool());
    }

    // The window goes while the close is waited for: the call ends without touching it again.
    void windowGoneDuringTheWait()
    {
        Recording r(exam.reserved(PreparedFixture::allRequirements()));
        QVERIFY(r.open());
        r.armRoomAudio(4800);
        // Holds the close open, so it cannot complete while the finalizer is being destroyed.
        const auto gate = r.holdCloseWorker();
        r.port.audioAnswers = {Wait::WindowGone};
        // Destroys the finalizer while its own member function is still on the stack. After
        // WindowGone that function may use only its locals: any access to a member would reach
        // freed memory.
        r.port.duringWait = [&r] { r.finalizer.reset(); };
        QString text;
        QVERIFY(!r.finalizer->finalizePreparedRecording(text));
        gate->store(true);
        QVERIFY(!r.finalizer);
        QVERIFY(text.isEmpty());
        // The busy flag belongs to the gone window: left as it was.
        QVERIFY(r.state.nativeFileWorkActive);
        QCOMPARE(r.port.fileWorks, 0);
        // The job belongs to the Recording and outlives the finalizer; it is left to finish here
        // before the Recording goes.
        waitUntilIdlePreparedFinalizer(r.job);
    }

    // The window's end: no wait, the close is cancelled, the room-audio text.
    void destroyingDoesNotWait()
    {
        Recording r(exam.reserved(PreparedFixture::allRequirements()));
        QVERIFY(r.open());
        r.armRoomAudio(4800);
        // Set before the call, so the finalizer sees it from the start and never asks the port to
        // wait.
        r.state.destroying = true;
        QString text;
        QVERIFY(!r.finalizer->finalizePreparedRecording(text));
        QCOMPARE(text, PreparedFinalizer::roomAudioFailureText());
        QCOMPARE(r.port.audioWaits, 0);
        // No session is left registered as having a close pending, unlike after "Leave pending".
        QCOMPARE(r.state.audioCloseSessionId, 0);
        // The recorder was still finalized and its result kept.
        QVERIFY(QFileInfo::exists(r.saveResultPath()));
    }

    void missingRoomAudioStillSealsTheRecorder()
    {
        // The receipt requires room audio but armRoomAudio() is never called, so the audio pointer
        // is null. The recording fails as a whole, while the recorder's part is still kept and no
        // close is started.
        Recording r(exam.reserved(PreparedFixture::allRequirements()));
        QVERIFY(r.open());
        r.record(10);
        QString text;
        QVERIFY(!r.finalizer->finalizePreparedRecording(text));
        QCOMPARE(text, PreparedFinalizer::roomAudioFailureText());
        QVERIFY(QFileInfo::exists(r.saveResultPath()));
        QVERIFY(!r.job.isRunning());
    }

    // A completion of another session is not taken for this one.
    void foreignCompletionIsIgnored()
    {
        Recording r(exam.reserved(PreparedFixture::sourceClockRequirements()));
        // The state expects the close of session 5. The completion naming 6 is dropped without an
        // error; the same object renamed to 5 is accepted, so the id alone makes the difference.
        r.state.audioCloseSessionId = 5;
        auto completion = std::make_shared<NativeAudioCloseCompletion>();
        completion->result = QJsonObject{{"session_id", 6}};
        r.finalizer->acceptAudioCloseCompletion(completion);
        QVERIFY(!r.finalizer->audioCloseCompletion());
        completion->result = QJsonObject{{"session_id", 5}};
        r.finalizer->acceptAudioCloseCompletion(completion);
        QVERIFY(r.finalizer->audioCloseCompletion());
    }

    void verificationRefusesAChangedCompletion()
    {
        auto completion = std::make_shared<NativeAudioCloseCompletion>();
        completion->result = QJsonObject{{"session_id", 1}, {"status", "completed_result_preservation"}};
        // The completion claims success, but for session 1 while the receipt names 999. The
        // refusal comes back as a Result without success and with nothing held, unlike
        // verifyRoomAudioForReview, which throws.
        const NativeAudioFileWork::Result result =
            verifyAudioCompletion(exam.base.sessionsFolder, QJsonObject{{"session_id", 999}}, completion,
                                  [] { return false; });
        QVERIFY(!result.success);
        QVERIFY(result.keptObjects.empty());
    }
};

// No window is created here; a core application is enough for the timers and queued signals the
// waits process.
QTEST_GUILESS_MAIN(TestPreparedFinalizer)
#include "tst_PreparedFinalizer.moc"
