/*
 * Takes a room-audio session from its intent to its checked result, and through the points where
 * it is refused. begin() leaves an intent file beside the receipt and starts the input on a
 * controller; closeTicket() stops that input and gives the ticket a NativeAudioCloseJob turns into
 * a result file and a WAV. Each test reserves sessions of its own from one exam shared by the
 * class, with a synthetic microphone as the input. Refusals are compared by their exception text,
 * and the presence or hash of the files beside the receipt shows how far begin() got before it
 * threw.
 */
#include "classic/window/NativeAudioSession.h"

#include "AudioTestSupport.h"
#include "PreparedSessionFixture.h"
#include "RoomAudioSessionFixture.h"
#include "audio/NativeAudioCloseJob.h"
#include "audio/RoomAudioController.h"
#include "audio/WaveInputRing.h"
#include "classic/window/RoomAudioSetup.h"
#include "evidence/JsonDigest.h"
#include "evidence/RoomAudioReadback.h"
#include "evidence/roomaudio/RoomAudioEvidence.h"
#include "next/handoff/SessionSidecar.h"
#include "platform/SyntheticAudioInput.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace PreparedFixture;

namespace {

// Expected from failureOf when the call does not throw, so rows for accepted and refused values
// can share one comparison.
const QString noError = QStringLiteral("<no error>");

using Microphone = SyntheticRoomMicrophone;
using RoomAudioSessionFixture::inventory;
using RoomAudioSessionFixture::monoSetup;

// The intent and the result lie beside the receipt under this path plus a suffix, so the tests
// append ".audio-intent" or ".audio-result" to it.
QString receiptPath(const Session& s)
{
    return preparedSessionFilePath(s.sessionsFolder, s.receipt);
}

}

class tst_NativeAudioSession : public QObject {
    Q_OBJECT
private:
    // Made once for the class and released after the last test; init() runs before every test and
    // every data row.
    TransferredExam m_exam;

    // Each call reserves a further session, which is how inputAlreadyOwned gets two with separate
    // receipts and intent paths.
    Session fresh() { return m_exam.reserved(allRequirements()); }

private slots:
    void initTestCase() { m_exam.make(2); }
    void init() { m_exam.useFolders(); }
    void cleanupTestCase() { m_exam.release(); }

    // The whole road: intent, capture from the synthetic microphone, ticket, the close job, and
    // the review's check, as the window's callers run them.
    void wholeSession()
    {
        Session s = fresh();
        QCOMPARE(s.receipt.value("contract").toString(), QStringLiteral("native-prepared-session-6"));
        // Declared before the controller so that it is destroyed after it, locals being destroyed
        // in reverse order.
        Microphone mic;
        RoomAudioController controller;
        QCOMPARE(inventory(), (QJsonArray{QJsonObject{{"id", 0}, {"label", "Room microphone"}}}));
        NativeAudioSession audio;
        // The folder has a trailing slash here and none in the other tests; the intent must land
        // on the same path either way. The flag true is the recording authorization, and 1500 is
        // the host offset in milliseconds that reappears as host_request_ms.
        audio.begin(s.classicDatabase, s.sessionsFolder + "/", s.receipt, monoSetup(), true, 1500, controller,
                    inventory());
        QVERIFY(audio.generation() != 0);
        QVERIFY(!controller.hasNoRecording());
        QVERIFY(!controller.isIdleFor(0));

        // Reading the file back and comparing it with the object in memory first lets the field
        // checks below hold for both.
        const QJsonObject intent = readSessionSidecar(receiptPath(s) + ".audio-intent");
        QCOMPARE(intent, audio.intent());
        QCOMPARE(intent.value("contract").toString(), QStringLiteral("native-room-audio-intent-2"));
        QCOMPARE(intent.value("host_clock_file").toString(),
                 QStringLiteral("audio-%1.native-host-clock.jsonl").arg(s.sessionId));
        // The digest covers the receipt object, which ties the intent to this one reservation.
        QCOMPARE(intent.value("session_digest").toString(), jsonDigest(s.receipt));
        QCOMPARE(intent.value("device_label").toString(), QStringLiteral("Room microphone"));
        QCOMPARE(intent.value("channels").toInt(), 1);
        QCOMPARE(intent.value("host_request_ms").toInt(), 1500);
        // The window keeps the intent held until the ticket takes its lease.
        QVERIFY(AudioTestSupport::lockedByAReader(receiptPath(s) + ".audio-intent"));

        // At 48000 Hz this is one second of sound; the same number must come back as the ticket's
        // frame count and as the WAV's duration.
        mic.record(controller, 48000);
        // The stop offset lies on the same host scale as the start: 1500 plus 1000 ms of sound
        // ends at 2500, well before 4000.
        const NativeAudioCloseTicket ticket = audio.closeTicket(controller, 4000);
        QVERIFY(ticket.pcm.success);
        QVERIFY(ticket.inputReleased);
        QCOMPARE(ticket.pcm.frames, std::uint64_t(48000));
        QVERIFY(ticket.closeError.isEmpty());
        QVERIFY(ticket.intentLease);
        QCOMPARE(ticket.originalIntentCiphertextSha256, audio.intentSha256());
        // Hashing the file itself shows that the digest in the ticket names the bytes on disk, not
        // the decoded JSON.
        QCOMPARE(ticket.originalIntentCiphertextSha256,
                 AudioTestSupport::sha256sumOf(receiptPath(s) + ".audio-intent"));
        QVERIFY(!ticket.writerSummary.isEmpty());
        QVERIFY(controller.hasNoRecording());

        // Asked again, the ticket is the same and nothing is stopped twice.
        mic.backend.deliverFrames(4800);
        // The 4800 frames delivered after the stop get a worker pass in which they could be taken
        // in; the equal pcm below shows that they are not.
        controller.runWorkerTickForTesting();
        const NativeAudioCloseTicket again = audio.closeTicket(controller, 9999);
        QCOMPARE(again.pcm, ticket.pcm);
        QCOMPARE(again.generation, ticket.generation);
        // The first stop time stands: 9999 from the second call is dropped and 4000 is returned
        // again.
        QCOMPARE(again.hostStopRequestMs, qint64(4000));
        QCOMPARE(again.intentLease, ticket.intentLease);

        NativeAudioCloseJob job;
        // The spy has to exist before start(), since it records only signals emitted after its
        // construction.
        QSignalSpy done(&job, &NativeAudioCloseJob::finishedWithEvidence);
        QVERIFY(job.start(ticket));
        QVERIFY(done.wait(60000));
        // The completion travels as the signal's first argument; this same pointer is given back
        // to releaseCompletion() further down.
        const auto completion = done.first().first().value<NativeAudioCloseCompletionPtr>();
        QCOMPARE(completion->result.value("status").toString(), QStringLiteral("completed_result_preservation"));

        const QJsonObject result = readSessionSidecar(receiptPath(s) + ".audio-result");
        const QString wav = roomAudioWavPath(s.sessionsFolder, s.receipt);
        // The result's digest must match the finished WAV, and ffprobe then reads the format
        // independently of the code that wrote it.
        QCOMPARE(AudioTestSupport::sha256sumOf(wav), result.value("wav_sha256").toString());
        const QJsonObject probe = AudioTestSupport::ffprobeAudio(wav);
        QCOMPARE(probe.value("channels").toString(), QStringLiteral("1"));
        QCOMPARE(probe.value("sample_rate").toString(), QStringLiteral("48000"));
        QCOMPARE(probe.value("codec_name").toString(), QStringLiteral("pcm_s16le"));
        // For this file the duration is counted in units of one sample, so one second at 48000 Hz
        // gives 48000, the number of frames recorded.
        QCOMPARE(probe.value("duration_ts").toString(), QStringLiteral("48000"));
        QVERIFY(job.releaseCompletion(completion));

        // The recorded-session review's check, once the recording was finalized.
        QVERIFY(!recordAndFinalize(s, 40).isEmpty());
        // The last argument is asked whether to cancel; returning false lets the check run to its
        // end.
        const NativeAudioFileWork::Result review =
            verifyRoomAudioForReview(s.sessionsFolder, s.receipt, [] { return false; });
        QVERIFY(review.success);
        QVERIFY(!review.payload.value("room_audio").toObject().isEmpty());
        QVERIFY(!review.payload.value("saved").toObject().isEmpty());
        QVERIFY(!review.keptObjects.empty());
    }

    // The review's check refuses a session whose recording was never finalized, and a cancel.
    void reviewCheckRefuses()
    {
        Session s = fresh();
        // The refusal arrives as an exception, not as a Result with success false, so a caller has
        // to catch it.
        QVERIFY_EXCEPTION_THROWN(verifyRoomAudioForReview(s.sessionsFolder, s.receipt, [] { return false; }),
                                 std::exception);
        QVERIFY_EXCEPTION_THROWN(verifyRoomAudioForReview(s.sessionsFolder, s.receipt, [] { return true; }),
                                 std::exception);
    }

    void hostRequestBound_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("error");
        // Seven days are 7 × 24 × 3600 × 1000 = 604800000 ms. Both ends of the range, 0 and this
        // value, are accepted; one millisecond beyond either is refused.
        QTest::newRow("seven days") << qint64(604800000) << noError;
        QTest::newRow("one more") << qint64(604800001) << QStringLiteral("Invalid room audio host offset");
        QTest::newRow("negative") << qint64(-1) << QStringLiteral("Invalid room audio host offset");
        QTest::newRow("zero") << qint64(0) << noError;
    }
    void hostRequestBound()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, error);
        Session s = fresh();
        Microphone mic;
        RoomAudioController controller;
        NativeAudioSession audio;
        QCOMPARE(failureOf([&] {
                     audio.begin(s.classicDatabase, s.sessionsFolder, s.receipt, monoSetup(), true, ms, controller,
                                 inventory());
                 }),
                 error);
        // The offset is checked before anything is written, so the intent exists exactly in the
        // rows without an error.
        QCOMPARE(QFileInfo::exists(receiptPath(s) + ".audio-intent"), error == noError);
        if (error == noError)
            QCOMPARE(audio.intent().value("host_request_ms").toDouble(), double(ms));
    }

    // Every refusal before the intent leaves no file behind.
    void refusedBeforeIntent_data()
    {
        // Each row spoils one input and keeps the others valid, so the expected text can have only
        // that cause.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("error");
        QTest::newRow("receipt differs") << "receipt" << QStringLiteral("Room audio session binding changed");
        QTest::newRow("no authorization") << "authorization"
                                          << QStringLiteral("Fresh session recording authorization is required");
        QTest::newRow("microphone relabelled")
            << "label" << QStringLiteral("Selected room microphone changed; refresh setup before recording");
        QTest::newRow("off setup") << "off" << QStringLiteral("Room audio setup is unavailable");
        QTest::newRow("other database") << "database" << QStringLiteral("An existing local database/file is required");
    }
    void refusedBeforeIntent()
    {
        QFETCH(QString, change);
        QFETCH(QString, error);
        Session s = fresh();
        Microphone mic;
        RoomAudioController controller;
        QJsonObject receipt = s.receipt;
        // Only the copy passed to begin() moves by one; the reserved receipt keeps its
        // session_time, and the mismatch breaks the binding.
        if (change == "receipt")
            receipt.insert("session_time", receipt.value("session_time").toDouble() + 1);
        QJsonObject setup = monoSetup();
        // Device id 0 still matches the inventory. The label alone differs from "Room microphone",
        // so a matching id is not enough.
        if (change == "label")
            setup = preparedAudioSetup(0, QStringLiteral("Other microphone"), 1, 48000);
        if (change == "off")
            setup = offAudioSetup();
        const QString database = change == "database" ? s.classicDatabase + ".missing" : s.classicDatabase;
        NativeAudioSession audio;
        // The authorization argument is false only in the "authorization" row.
        QCOMPARE(failureOf([&] {
                     audio.begin(database, s.sessionsFolder, receipt, setup, change != "authorization", 10,
                                 controller, inventory());
                 }),
                 error);
        QVERIFY(!QFileInfo::exists(receiptPath(s) + ".audio-intent"));
        // A refusal must also leave the controller free, or the next session could not take the
        // input.
        QVERIFY(controller.hasNoRecording());
    }

    // A second session on a controller that still records the first is refused before its intent.
    void inputAlreadyOwned()
    {
        Session first = fresh();
        Session second = fresh();
        Microphone mic;
        RoomAudioController controller;
        NativeAudioSession a;
        a.begin(first.classicDatabase, first.sessionsFolder, first.receipt, monoSetup(), true, 10, controller,
                inventory());
        NativeAudioSession b;
        // b has never begun, so the refusal comes from the controller's ownership and not from a
        // reused session object.
        QCOMPARE(failureOf([&] {
                     b.begin(second.classicDatabase, second.sessionsFolder, second.receipt, monoSetup(), true, 10,
                             controller, inventory());
                 }),
                 QStringLiteral("Room input already owned"));
        QVERIFY(!QFileInfo::exists(receiptPath(second) + ".audio-intent"));
        // The first recording is untouched and still closes cleanly.
        mic.record(controller, 9600);
        QVERIFY(a.closeTicket(controller, 100).pcm.success);
        // After its ticket, a has given the input back, yet it still refuses: a NativeAudioSession
        // serves one recording, and the next one needs a new object.
        QCOMPARE(failureOf([&] {
                     a.begin(first.classicDatabase, first.sessionsFolder, first.receipt, monoSetup(), true, 10,
                             controller, inventory());
                 }),
                 QStringLiteral("Room audio coordinator cannot be reused"));
    }

    // A microphone that does not open leaves the intent and the failed result, and the error.
    void microphoneDoesNotStart()
    {
        Session s = fresh();
        // With false the synthetic input fails to open, so begin() gets past its checks and the
        // intent, and fails at the start itself.
        Microphone mic(false);
        RoomAudioController controller;
        NativeAudioSession audio;
        QCOMPARE(failureOf([&] {
                     audio.begin(s.classicDatabase, s.sessionsFolder, s.receipt, monoSetup(), true, 10, controller,
                                 inventory());
                 }),
                 QStringLiteral("Room microphone did not start; failed session evidence retained"));
        QVERIFY(QFileInfo::exists(receiptPath(s) + ".audio-intent"));
        QVERIFY(QFileInfo::exists(receiptPath(s) + ".audio-result"));
        const QJsonObject result = readSessionSidecar(receiptPath(s) + ".audio-result");
        // The failed result is on disk by the time begin() throws, and the object kept in memory
        // equals it.
        QCOMPARE(result, audio.result());
        QCOMPARE(result.value("success"), QJsonValue(false));
        // Neither file stays held, and no further ticket exists for a finished session.
        QVERIFY(!AudioTestSupport::lockedByAReader(receiptPath(s) + ".audio-intent"));
        QCOMPARE(failureOf([&] { audio.closeTicket(controller, 20); }),
                 QStringLiteral("Room audio close state is unavailable"));
        // Finishing again finds the equal result and keeps it.
        const QString before = AudioTestSupport::sha256sumOf(receiptPath(s) + ".audio-result");
        // The call returns the stored result instead of throwing, and the unchanged hash shows
        // that the file was not written again.
        QCOMPARE(audio.finishResult(controller, 20), result);
        QCOMPARE(AudioTestSupport::sha256sumOf(receiptPath(s) + ".audio-result"), before);
    }

    // A different result already on disk is never replaced.
    void conflictingResult()
    {
        Session s = fresh();
        const QString resultPath = receiptPath(s) + ".audio-result";
        // Planted before begin(), whose failing microphone then makes it store a failed result on
        // the same path. The conflict text replaces the one about the microphone.
        writeSessionSidecar(resultPath, QJsonObject{{"contract", "someone else's"}});
        const QString before = AudioTestSupport::sha256sumOf(resultPath);
        Microphone mic(false);
        RoomAudioController controller;
        NativeAudioSession audio;
        QCOMPARE(failureOf([&] {
                     audio.begin(s.classicDatabase, s.sessionsFolder, s.receipt, monoSetup(), true, 10, controller,
                                 inventory());
                 }),
                 QStringLiteral("Conflicting room audio evidence; retain all files"));
        QCOMPARE(AudioTestSupport::sha256sumOf(resultPath), before);
        // The intent is written before the conflict is met and stays as evidence.
        QVERIFY(QFileInfo::exists(receiptPath(s) + ".audio-intent"));
    }

    void ticketBeforeBegin()
    {
        // Without begin() there is nothing to stop, and the call throws instead of returning an
        // empty ticket.
        RoomAudioController controller;
        NativeAudioSession audio;
        QCOMPARE(failureOf([&] { audio.closeTicket(controller, 0); }),
                 QStringLiteral("Room audio close state is unavailable"));
    }
};

// Supplies the application object that the event loop inside done.wait() needs.
QTEST_MAIN(tst_NativeAudioSession)
#include "tst_NativeAudioSession.moc"
