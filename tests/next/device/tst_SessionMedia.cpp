/*
 * Tests the room media engine by running real captures with copies of the ffmpeg and ffprobe tools
 * and then inspecting the folder each run leaves behind. A test usually starts a capture, waits
 * for the message that packets flow, lets some media time pass, stops, waits for the idle state
 * and compares file names, receipt fields and hashes. The step hook is static and shared by all
 * engines, so it has to be cleared between tests, and the tool copies are renewed because some
 * tests damage them. The same executable also serves as a helper process: main() chooses that role
 * by an environment variable, and one test starts it and kills it just before publication.
 */
#include "RoomMediaTestSupport.h"

#include "evidence/KestrilonNextError.h"
#include "next/device/RoomMediaReceipt.h"
#include "next/device/RoomMediaTools.h"
#include "next/device/SessionMedia.h"
#include "platform/DecoderPins.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace KestrilonNext;
using namespace RoomMediaTest;

namespace {

// Turns a thrown Error into its text so that a test can compare the exact refusal. An action that
// wrongly succeeds yields "<no error>", which then shows up as the actual value in the failed
// comparison. Exceptions of other types pass through.
QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Error &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

// Hidden entries are included so that a stray temporary file makes a comparison fail. The result
// is sorted by name, so the expected lists in the tests have to be written in that order too.
QStringList names(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Returns the first argument of all recorded signals, oldest first, not just the latest one.
// Callers either take last() or join the list and search it, because a later message may already
// have followed the one they wait for.
QStringList lastMessages(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &signal : spy)
        out << signal.at(0).toString();
    return out;
}

// ffprobe prints one codec name per line in stream order. "h264\naac\n" is split, the empty part
// after the final line feed is dropped, and the result is "h264,aac".
QString streamsOf(const QString &path)
{
    return run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path})
        .split('\n', Qt::SkipEmptyParts)
        .join(',');
}

}

// Qt Test runs the private slots in the order of their declaration, and a slot whose name ends in
// _data supplies the rows for the slot of the same name without that ending.
class tst_SessionMedia : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised before use, so the first folder is session-1 and no path is handed out twice within a
    // run.
    int m_folders = 0;

    // Only builds the path and does not create the folder: startCapture refuses a folder that
    // already exists.
    QString newFolder() { return m_dir.filePath(QStringLiteral("session-%1.ksnsession.media").arg(++m_folders)); }

private slots:
    // The data and key folders are redirected into the temporary directory before the first engine
    // exists, so the tests do not work on the user's own ones.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
        QVERIFY(useToolCopies(m_dir.filePath("tools")));
    }

    // Runs before each test function and again before each data row. This puts intact tools back
    // after toolRefusals has removed, altered or linked them.
    void init() { QVERIFY(useToolCopies(m_dir.filePath("tools"))); }
    // Runs even when a test has returned early from a failed check. The hooks set below refer to
    // local variables of their test, so a hook left in place would use dead references in the next
    // capture.
    void cleanup() { SessionMedia::setStepHookForTesting(nullptr); }

    // The user's check: a 5-second capture stopped by the operator.
    void fiveSecondCaptureStoppedByTheOperator()
    {
        const QString folder = newFolder();
        SessionMedia media;
        QSignalSpy activity(&media, &SessionMedia::activityChanged);
        QSignalSpy changed(&media, &SessionMedia::changed);
        QSignalSpy finalized(&media, &SessionMedia::finalized);
        QSignalSpy level(&media, &SessionMedia::levelChanged);
        // reach() takes milliseconds of media while us() gives microseconds, hence the divisions
        // by 1000 further down.
        const MediaTime captured(media);
        media.startCapture(folder, binding(), camera(), microphone(), 1500000, true);
        QCOMPARE(media.state(), QStringLiteral("recording"));
        // Checked without waiting: the intent is already on disk when startCapture returns, ahead
        // of the media files. A capture that is cut off therefore still leaves a record that it
        // began.
        QCOMPARE(names(folder), QStringList({"capture-intent.json"}));
        QCOMPARE(mode(folder), QStringLiteral("700"));
        QVERIFY(waitFor([&] { return lastMessages(changed).join('|').contains("media packets flowing"); }));
        // Five seconds of media as ffmpeg counts them, however long the machine takes for them.
        QVERIFY(captured.reach(5000));
        // Read before stop() because ffmpeg goes on writing for a moment. This value is the lower
        // bound for the duration, and the later reading of captured.us() gives the upper one.
        const qint64 atStopUs = captured.us();
        media.stop();
        // stop() only requests the end. Closing the outputs, verifying and publishing happen while
        // waitIdle lets the event loop run, so the receipt must not be read before that.
        QCOMPARE(media.state(), QStringLiteral("stopping"));
        QVERIFY(waitIdle(media));
        QCOMPARE(finalized.count(), 1);
        QCOMPARE(finalized.at(0).at(0).toString(), QDir::cleanPath(folder));
        QCOMPARE(lastMessages(changed).last(), QStringLiteral("Room media finalized and hash verified. Ready for Review."));
        // The state passes from idle to recording to stopping and back to idle, at least three
        // changes, but activityChanged is emitted only twice. A receiver cannot use it to follow
        // the single states.
        QCOMPARE(activity.count(), 2);
        QVERIFY(level.count() > 10);
        // The test sound must read as a real level between -30 and 0, both excluded. Silence would
        // read as -100, as silenceReadsAsMinus100 shows.
        QVERIFY(level.at(0).at(0).toDouble() < 0 && level.at(0).at(0).toDouble() > -30);

        // No ".part" names may remain: after success the pending files have taken their final
        // names.
        QCOMPARE(names(folder),
                 QStringList({"audio-original.wav", "capture-intent.json", "receipt.json", "recording.mp4"}));
        const QJsonObject receipt = readJson(QDir(folder).filePath("receipt.json"));
        QCOMPARE(receipt.value("state").toString(), QStringLiteral("verified"));
        QCOMPARE(receipt.value("contract").toString(), QStringLiteral("next-room-media-1"));
        QCOMPARE(receipt.value("capture_end_reason").toString(), QStringLiteral("operator_stop_requested"));
        QCOMPARE(receipt.value("stop_requested").toBool(), true);
        // Both hashes are computed again from the files under their final names, so they also show
        // that publication did not change the content.
        QCOMPARE(receipt.value("sha256").toString(), sha256sum(QDir(folder).filePath("recording.mp4")));
        QCOMPARE(receipt.value("audio_sha256").toString(), sha256sum(QDir(folder).filePath("audio-original.wav")));
        QCOMPARE(receipt.value("host_start_request_us").toDouble(), 1500000.0);
        QCOMPARE(receipt.value("tool_profile").toString(), QStringLiteral("room-media-ffmpeg-9.0.2-1"));
        QCOMPARE(receipt.value("metadata_authority").toString(),
                 QStringLiteral("pinned_ffprobe_json_after_complete_decode_not_stderr"));
        QCOMPARE(receipt.value("binding").toObject(), bindingCore(binding()));
        // The file holds what ffmpeg had written when the operator stopped, and about what it
        // wrote in all (its last report, after the stop, lags the container's end by the packets
        // still in the encoders: allowed up to half a second).
        const double durationMs = receipt.value("duration_ms").toDouble();
        // With 5000000 us at the stop and 5200000 us in all, a duration from 4900 to 5700 ms
        // passes. The lower bound allows for 100 ms less than ffmpeg had reported at the stop.
        QVERIFY2(durationMs >= atStopUs / 1000.0 - 100 && durationMs <= captured.us() / 1000.0 + 500,
                 qPrintable(QStringLiteral("%1 ms, %2 us at the stop, %3 us in all")
                                .arg(durationMs).arg(atStopUs).arg(captured.us())));
        QVERIFY(receipt.value("utc").toString().endsWith('Z'));
        QCOMPARE(streamsOf(QDir(folder).filePath("recording.mp4")), QStringLiteral("h264,aac"));
        QCOMPARE(streamsOf(QDir(folder).filePath("audio-original.wav")), QStringLiteral("pcm_s32le"));
        // Files are readable and writable by their owner only, matching mode 700 on the folder.
        for (const QString &name : names(folder))
            QCOMPARE(mode(QDir(folder).filePath(name)), QStringLiteral("600"));
        // Verification of an untouched folder returns the stored receipt unchanged, field for
        // field.
        QCOMPARE(verifyRoomMediaReceipt(folder, binding()), receipt);
        // The intent stays as it was written before the capture.
        const QJsonObject intent = readJson(QDir(folder).filePath("capture-intent.json"));
        // The intent says "recording" even after a successful end, so its state does not tell how
        // a capture turned out. That has to be read from the receipt.
        QCOMPARE(intent.value("state").toString(), QStringLiteral("recording"));
        QVERIFY(!intent.contains("sha256"));
    }

    // A capture without a camera still produces recording.mp4, holding just the aac stream, next
    // to the original WAV. A capture without a microphone has no WAV at all.
    void captureKinds_data()
    {
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("streams");
        QTest::newRow("video only") << true << false
                                    << QStringList({"capture-intent.json", "receipt.json", "recording.mp4"}) << "h264";
        QTest::newRow("audio only") << false << true
                                    << QStringList({"audio-original.wav", "capture-intent.json", "receipt.json",
                                                    "recording.mp4"})
                                    << "aac";
    }

    void captureKinds()
    {
        QFETCH(bool, video);
        QFETCH(bool, audio);
        const QString folder = newFolder();
        const QJsonObject receipt = capture(folder, binding(), video, audio);
        QCOMPARE(receipt.value("state").toString(), QStringLiteral("verified"));
        QCOMPARE(receipt.value("has_video").toBool(), video);
        QCOMPARE(receipt.value("has_audio").toBool(), audio);
        // Without audio the key is absent, not present with an empty value, so readers have to
        // test for its presence.
        QCOMPARE(receipt.contains("audio_sha256"), audio);
        QFETCH(QStringList, files);
        QCOMPARE(names(folder), files);
        QFETCH(QString, streams);
        QCOMPARE(streamsOf(QDir(folder).filePath("recording.mp4")), streams);
        QCOMPARE(verifyRoomMediaReceipt(folder, binding()), receipt);
    }

    // Both inputs are finite and stop() is never called. The capture is still finalized and
    // verifies, but its end reason tells the reader to check whether it covers the whole session.
    void sourceThatEndsByItself()
    {
        const QString folder = newFolder();
        SessionMedia media;
        QSignalSpy finalized(&media, &SessionMedia::finalized);
        media.startCapture(folder, binding(), camera(1.5), microphone(1.5), 0, true);
        QVERIFY(waitIdle(media));
        QCOMPARE(finalized.count(), 1);
        const QJsonObject receipt = readJson(QDir(folder).filePath("receipt.json"));
        QCOMPARE(receipt.value("capture_end_reason").toString(), QStringLiteral("unrequested_process_end_check_coverage"));
        QCOMPARE(receipt.value("stop_requested").toBool(), false);
        QCOMPARE(verifyRoomMediaReceipt(folder, binding()), receipt);
    }

    // Each row breaks one condition and leaves the rest valid, so the expected message belongs to
    // that condition alone.
    void startRefusals_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("microphone");
        QTest::addColumn<qint64>("host");
        QTest::addColumn<bool>("consent");
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("message");
        const QString c = camera(), m = microphone();
        QTest::newRow("no consent") << c << m << qint64(0) << false << "s" << "Explicit room recording/privacy acknowledgement required";
        QTest::newRow("host -1") << c << m << qint64(-1) << true << "s" << "Exact frozen session binding and bounded host offset required";
        // The receipt stores this offset in microseconds, so the value is one microsecond more
        // than three minutes. Together with -1 it probes both ends of the range, while the other
        // tests pass 0 and 1500000 and are accepted.
        QTest::newRow("host 180000001") << c << m << qint64(180000001) << true << "s" << "Exact frozen session binding and bounded host offset required";
        QTest::newRow("no session id") << c << m << qint64(0) << true << "" << "Exact frozen session binding and bounded host offset required";
        QTest::newRow("no device") << "" << "" << qint64(0) << true << "s" << "Select a camera and/or microphone";
        QTest::newRow("quote") << "cam\"era" << "" << qint64(0) << true << "s" << "Unsupported DirectShow device name";
        QTest::newRow("line feed") << "" << "mic\nrophone" << qint64(0) << true << "s" << "Unsupported DirectShow device name";
        QTest::newRow("carriage return") << "" << "mic\rrophone" << qint64(0) << true << "s" << "Unsupported DirectShow device name";
        // DirectShow input for ffmpeg is written as video=NAME:audio=NAME. A device name
        // containing ":video=" or ":audio=" could therefore select a second device that the
        // operator did not choose.
        QTest::newRow(":video=") << c << "x:video=/dev/video0" << qint64(0) << true << "s" << "Unsupported DirectShow device name";
        QTest::newRow(":audio=") << "y:audio=default" << m << qint64(0) << true << "s" << "Unsupported DirectShow device name";
    }

    void startRefusals()
    {
        QFETCH(QString, camera);
        QFETCH(QString, microphone);
        QFETCH(qint64, host);
        QFETCH(bool, consent);
        QFETCH(QString, session);
        QFETCH(QString, message);
        const QString folder = newFolder();
        SessionMedia media;
        QSignalSpy activity(&media, &SessionMedia::activityChanged);
        QCOMPARE(failureOf([&] { media.startCapture(folder, binding(session), camera, microphone, host, consent); }),
                 message);
        // A refusal must leave no trace: the engine stays idle, emits no activity signal and has
        // not created the folder. The arguments thus have to be checked before the first side
        // effect.
        QCOMPARE(media.state(), QStringLiteral("idle"));
        QCOMPARE(activity.count(), 0);
        QVERIFY(!QFileInfo::exists(folder));
    }

    void secondCaptureNeedsANewFolder()
    {
        const QString folder = newFolder();
        QCOMPARE(capture(folder, binding(), false, true).value("state").toString(), QStringLiteral("verified"));
        const QStringList before = names(folder);
        SessionMedia media;
        QCOMPARE(failureOf([&] { media.startCapture(folder, binding(), QString(), microphone(), 0, true); }),
                 QStringLiteral("Use a NEW media folder"));
        // The refused start must not touch the earlier recording in any way that changes the
        // folder's list of files.
        QCOMPARE(names(folder), before);
        // Also when its parent is missing.
        QCOMPARE(failureOf([&] {
                     // The engine does not create missing parent folders. The caller gets the same
                     // message as for a folder that already exists.
                     media.startCapture(m_dir.filePath("missing/x.media"), binding(), QString(), microphone(), 0, true);
                 }),
                 QStringLiteral("Use a NEW media folder"));
    }

    // While a capture runs, other operations throw at once instead of being queued, and the
    // running capture is not disturbed: it can still be stopped and reaches idle.
    void busyEngineRefusesEverything()
    {
        const QString folder = newFolder();
        SessionMedia media;
        media.startCapture(folder, binding(), QString(), microphone(), 0, true);
        QCOMPARE(failureOf([&] { media.startCapture(newFolder(), binding(), QString(), microphone(), 0, true); }),
                 QStringLiteral("Media already active/finalizing"));
        QCOMPARE(failureOf([&] { media.refreshDevices(); }), QStringLiteral("Stop/finalize media first"));
        QCOMPARE(failureOf([&] { media.exportMp4(folder, binding(), m_dir.filePath("x.mp4"), false, true); }),
                 QStringLiteral("Stop media and acknowledge unencrypted export first"));
        media.stop();
        QVERIFY(waitIdle(media));
    }

    void toolRefusals_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("missing ffmpeg") << "missing ffmpeg";
        QTest::newRow("missing ffprobe") << "missing ffprobe";
        QTest::newRow("one byte changed") << "one byte";
        QTest::newRow("empty") << "empty";
        QTest::newRow("over 128 MiB") << "huge";
        QTest::newRow("a link") << "link";
    }

    // Whatever the damage, the result is one and the same message, and both device listing and
    // capture give it. A missing ffprobe is enough to refuse them, even though ffmpeg itself is
    // intact.
    void toolRefusals()
    {
        QFETCH(QString, damage);
        const QString tool = damage == "missing ffprobe" ? ffprobeCopy() : ffmpegCopy();
        if (damage.startsWith("missing")) {
            QVERIFY(QFile::remove(tool));
        } else if (damage == "one byte") {
            QFile f(tool);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Changes one bit in the middle of the file. peek() does not move the position, so the
            // write replaces the byte just read, for example 0x41 by 0x40. The size stays the
            // same, so only a check of the content can notice it.
            f.seek(f.size() / 2);
            const char c = f.peek(1).at(0);
            f.write(QByteArray(1, char(c ^ 1)));
        } else if (damage == "empty") {
            QFile f(tool);
            // Opening with Truncate is enough to empty the file; nothing needs to be written.
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        } else if (damage == "huge") {
            QFile f(tool);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // One byte past the limit, which tests the size bound at its edge.
            QVERIFY(f.resize(roomMediaToolLimit + 1));
        } else if (damage == "link") {
            // The link leads to the genuine tool with the right bytes, so the refusal can only
            // come from the path being a link.
            QVERIFY(QFile::rename(tool, tool + ".real"));
            QVERIFY(QFile::link(tool + ".real", tool));
        }
        SessionMedia media;
        QSignalSpy activity(&media, &SessionMedia::activityChanged);
        const QString unavailable = QStringLiteral("Packaged FFmpeg is unavailable");
        QCOMPARE(failureOf([&] { media.refreshDevices(); }), unavailable);
        const QString folder = newFolder();
        QCOMPARE(failureOf([&] { media.startCapture(folder, binding(), camera(), QString(), 0, true); }), unavailable);
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(activity.count(), 0);
        QCOMPARE(media.state(), QStringLiteral("idle"));
    }

    void toolReplacedDuringACapture_data()
    {
        QTest::addColumn<bool>("ffprobeRewritten");
        QTest::newRow("ffmpeg renamed over") << false;
        QTest::newRow("ffprobe rewritten in place") << true;
    }

    // Tools are checked again after a capture, not only before it. A change in between costs the
    // recording its final name, but the captured media stays under its pending name.
    void toolReplacedDuringACapture()
    {
        QFETCH(bool, ffprobeRewritten);
        const QString folder = newFolder();
        SessionMedia media;
        const MediaTime captured(media);
        QSignalSpy finalized(&media, &SessionMedia::finalized);
        QSignalSpy changed(&media, &SessionMedia::changed);
        media.startCapture(folder, binding(), QString(), microphone(), 0, true);
        QVERIFY(waitFor([&] { return lastMessages(changed).join('|').contains("media packets flowing"); }));
        QVERIFY(captured.reach(500));
        if (ffprobeRewritten) {
            // Same bytes, written again: the lock notices the writer.
            const QByteArray bytes = [&] { QFile f(ffprobeCopy()); f.open(QIODevice::ReadOnly); return f.readAll(); }();
            QFile f(ffprobeCopy());
            // WriteOnly empties the file on opening, which is why its bytes had to be read
            // beforehand.
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(bytes), qint64(bytes.size()));
        } else {
            // A running executable cannot be opened for writing: a copy is renamed over it.
            QVERIFY(QFile::copy(ffmpegCopy(), ffmpegCopy() + ".new"));
            // The POSIX call replaces an existing target in one step, whereas QFile::rename
            // refuses when the target exists. The running ffmpeg keeps its old file, and only the
            // name now leads to the new one.
            QCOMPARE(::rename(QFile::encodeName(ffmpegCopy() + ".new").constData(),
                              QFile::encodeName(ffmpegCopy()).constData()), 0);
        }
        media.stop();
        QVERIFY(waitIdle(media));
        QCOMPARE(finalized.count(), 0);
        const QJsonObject receipt = readJson(QDir(folder).filePath("receipt.json"));
        QCOMPARE(receipt.value("state").toString(), QStringLiteral("failed"));
        QCOMPARE(receipt.value("error_code").toString(),
                 QStringLiteral("media_stream_verification_failed_partial_retained"));
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath("recording.mp4")));
        QVERIFY(QFileInfo::exists(QDir(folder).filePath("recording.part.mp4")));
        // Replacing the tools with the pinned bytes again is accepted at the next operation.
        QVERIFY(useToolCopies(m_dir.filePath("tools")));
        QCOMPARE(capture(newFolder(), binding(), false, true).value("state").toString(), QStringLiteral("verified"));
    }

    void ffmpegKilledDuringACapture()
    {
        const QString folder = newFolder();
        SessionMedia media;
        const MediaTime captured(media);
        QSignalSpy changed(&media, &SessionMedia::changed);
        media.startCapture(folder, binding(), camera(), microphone(), 0, true);
        QVERIFY(waitFor([&] { return lastMessages(changed).join('|').contains("media packets flowing"); }));
        QVERIFY(captured.reach(500));
        // SIGKILL cannot be caught, so ffmpeg has no chance to close its outputs. The engine
        // itself survives and must still write a receipt that records the failure.
        QCOMPARE(::kill(pid_t(media.toolProcessForTesting().processId()), SIGKILL), 0);
        QVERIFY(waitIdle(media));
        QVERIFY(lastMessages(changed).last().startsWith(
            "MEDIA FAILURE: capture_or_export_process_failed_partial_retained."));
        const QJsonObject receipt = readJson(QDir(folder).filePath("receipt.json"));
        QCOMPARE(receipt.value("state").toString(), QStringLiteral("failed"));
        QCOMPARE(receipt.value("error_code").toString(), QStringLiteral("capture_or_export_process_failed_partial_retained"));
        // Both pending files stay for a possible rescue, and neither gets a final name.
        QCOMPARE(names(folder), QStringList({"audio-original.part.wav", "capture-intent.json", "receipt.json",
                                             "recording.part.mp4"}));
        // A failed receipt is refused even with the right binding; the message covers both cases.
        QCOMPARE(failureOf([&] { verifyRoomMediaReceipt(folder, binding()); }),
                 QStringLiteral("Media receipt incomplete or belongs to another frozen session"));
    }

    // The two rows show the order of publication. With recording.mp4 taken, both pending files
    // remain. With the WAV name taken, recording.mp4 has already been published and only the audio
    // is still pending, so a failure can leave one file under its final name.
    void publicationNeverReplaces_data()
    {
        QTest::addColumn<QString>("taken");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("recording.mp4 taken")
            << "recording.mp4"
            << QStringList({"audio-original.part.wav", "capture-intent.json", "receipt.json", "recording.mp4",
                            "recording.part.mp4"});
        QTest::newRow("audio-original.wav taken")
            << "audio-original.wav"
            << QStringList({"audio-original.part.wav", "audio-original.wav", "capture-intent.json", "receipt.json",
                            "recording.mp4"});
    }

    void publicationNeverReplaces()
    {
        QFETCH(QString, taken);
        const QString folder = newFolder();
        const QByteArray planted("somebody else's file");
        SessionMedia::setStepHookForTesting([&](const char *) {
            QFile f(QDir(folder).filePath(taken));
            // NewOnly fails if the file exists, so this also shows that the name was still free
            // when the hook ran. A failed check inside the lambda leaves just the lambda, but the
            // test is still marked as failed.
            QVERIFY(f.open(QIODevice::NewOnly));
            f.write(planted);
        });
        SessionMedia media;
        const MediaTime captured(media);
        QSignalSpy finalized(&media, &SessionMedia::finalized);
        QSignalSpy changed(&media, &SessionMedia::changed);
        media.startCapture(folder, binding(), QString(), microphone(), 0, true);
        QVERIFY(waitFor([&] { return lastMessages(changed).join('|').contains("media packets flowing"); }));
        QVERIFY(captured.reach(500));
        media.stop();
        QVERIFY(waitIdle(media));
        QCOMPARE(finalized.count(), 0);
        QFETCH(QStringList, files);
        QCOMPARE(names(folder), files);
        QFile f(QDir(folder).filePath(taken));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The foreign file must keep its exact bytes, since publication may neither overwrite nor
        // remove it.
        QCOMPARE(f.readAll(), planted);
        const QJsonObject receipt = readJson(QDir(folder).filePath("receipt.json"));
        QCOMPARE(receipt.value("error_code").toString(), QStringLiteral("media_finalize_failed_partial_retained"));
        // The reason why the capture ended is kept separately from the later failure to finalize
        // it.
        QCOMPARE(receipt.value("capture_end_reason").toString(), QStringLiteral("operator_stop_requested"));
    }

    // Another process exchanges a verified pending file with its own right before publication:
    // its file never takes a final name.
    void exchangedPendingFileIsNeverPublished_data()
    {
        QTest::addColumn<QString>("pending");
        QTest::addColumn<QString>("final");
        QTest::newRow("recording") << "recording.part.mp4" << "recording.mp4";
        QTest::newRow("original audio") << "audio-original.part.wav" << "audio-original.wav";
    }

    void exchangedPendingFileIsNeverPublished()
    {
        QFETCH(QString, pending);
        QFETCH(QString, final);
        const QString folder = newFolder();
        const QByteArray forged("somebody else's media");
        SessionMedia::setStepHookForTesting([&](const char *step) {
            if (qstrcmp(step, "before_publish") != 0)
                return;
            QFile f(QDir(folder).filePath("forged"));
            QVERIFY(f.open(QIODevice::NewOnly));
            f.write(forged);
            f.close();
            // RENAME_EXCHANGE swaps the two names in one step, so the pending name is never
            // missing. Afterwards the pending name holds the forged bytes and "forged" holds the
            // genuine media.
            QCOMPARE(::renameat2(AT_FDCWD, QFile::encodeName(QDir(folder).filePath("forged")).constData(), AT_FDCWD,
                                 QFile::encodeName(QDir(folder).filePath(pending)).constData(), RENAME_EXCHANGE),
                     0);
        });
        SessionMedia media;
        const MediaTime captured(media);
        QSignalSpy changed(&media, &SessionMedia::changed);
        media.startCapture(folder, binding(), QString(), microphone(), 0, true);
        QVERIFY(waitFor([&] { return lastMessages(changed).join('|').contains("media packets flowing"); }));
        QVERIFY(captured.reach(500));
        media.stop();
        QVERIFY(waitIdle(media));
        const QString finalPath = QDir(folder).filePath(final);
        // Two outcomes are accepted: the final name does not exist, or it holds exactly the
        // content whose hash is in a verified receipt.
        if (QFileInfo::exists(finalPath)) {
            const QJsonObject receipt = readJson(QDir(folder).filePath("receipt.json"));
            QCOMPARE(receipt.value("state").toString(), QStringLiteral("verified"));
            QCOMPARE(sha256sum(finalPath),
                     receipt.value(final == "recording.mp4" ? "sha256" : "audio_sha256").toString());
        }
        // Searches by content, not by name: the forged bytes may be found under the pending name,
        // where the hook put them, and nowhere else.
        for (const QString &name : names(folder)) {
            QFile f(QDir(folder).filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            if (f.readAll() == forged)
                QCOMPARE(name, pending);
        }
    }

    void noPacketsWithinTheStartupDeadline()
    {
        // A source that never delivers: ffmpeg waits on an empty pipe.
        const QString fifo = m_dir.filePath("silent.fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // The device names are ignored here. startCapture below still needs a name that is not
        // empty, as it would otherwise refuse for want of a device. The path is captured by value
        // so that the function does not depend on a local variable of this test.
        setCaptureInputsForTesting([fifo](const QString &, const QString &) {
            return QStringList{"-f", "s16le", "-ar", "8000", "-ac", "1", "-i", fifo};
        });
        // The deadline this test is about; it passes whatever the machine's speed.
        SessionMedia::Deadlines deadlines = noDeadlines();
        // Only the startup deadline is changed from what noDeadlines() returns, so the capture
        // ends for this reason and not for another.
        deadlines.startupMs = 300;
        SessionMedia::setDeadlinesForTesting(deadlines);
        const QString folder = newFolder();
        SessionMedia media;
        QSignalSpy changed(&media, &SessionMedia::changed);
        media.startCapture(folder, binding(), QString(), "pipe", 0, true);
        // Nobody calls stop(): the engine has to reach idle by itself once the 300 ms have passed.
        QVERIFY(waitIdle(media));
        QCOMPARE(readJson(QDir(folder).filePath("receipt.json")).value("error_code").toString(),
                 QStringLiteral("no_media_packets_within_startup_deadline"));
        QVERIFY(lastMessages(changed).last().contains("no_media_packets_within_startup_deadline"));
    }

    void silenceReadsAsMinus100()
    {
        // anullsrc delivers samples that are all zero, and -re makes ffmpeg read them at their
        // natural speed instead of as fast as it can.
        setCaptureInputsForTesting([](const QString &, const QString &) {
            return QStringList{"-re", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono"};
        });
        SessionMedia media;
        QSignalSpy level(&media, &SessionMedia::levelChanged);
        media.startCapture(newFolder(), binding(), QString(), "silence", 0, true);
        QVERIFY(waitFor([&] { return level.count() > 3; }));
        // Zero samples have no finite level on a logarithmic scale, so receivers get the fixed
        // value -100 instead of an infinity.
        QCOMPARE(level.at(0).at(0).toDouble(), -100.0);
        media.stop();
        QVERIFY(waitIdle(media));
    }

    // A slot may delete the engine while the engine is still emitting. After emitting changed, the
    // engine must therefore not use its own members without first checking that it still exists.
    void receiverDestroysTheEngineFromASignal()
    {
        const QString folder = newFolder();
        QPointer<SessionMedia> media = new SessionMedia;
        qint64 pid = 0;
        connect(media.data(), &SessionMedia::changed, this, [&](const QString &message) {
            if (message.contains("media packets flowing")) {
                // The process id has to be read before the delete, because the process object
                // belongs to the engine and cannot be asked afterwards.
                pid = media->toolProcessForTesting().processId();
                delete media.data();
            }
        });
        media->startCapture(folder, binding(), camera(), microphone(), 0, true);
        QVERIFY(waitFor([&] { return media.isNull(); }));
        QVERIFY(pid > 0);
        // "q" let ffmpeg close its outputs; nothing was published.
        QVERIFY(::kill(pid_t(pid), 0) != 0);
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath("recording.mp4")));
        QCOMPARE(streamsOf(QDir(folder).filePath("recording.part.mp4")), QStringLiteral("h264,aac"));
    }

    // A power cut just before publication: only the intent carries a final name.
    void engineKilledBeforePublication()
    {
        const QString folder = newFolder();
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ROOM_MEDIA_HELPER_FOLDER", folder);
        // The helper gets a tool folder of its own, so its copies do not disturb those of this
        // process.
        environment.insert("ROOM_MEDIA_HELPER_TOOLS", m_dir.filePath("helper-tools"));
        helper.setProcessEnvironment(environment);
        helper.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(helper.waitForStarted());
        QByteArray out;
        // At most 3600 rounds of up to 50 ms each, about three minutes. Output is collected over
        // the rounds because the marker may arrive in pieces.
        for (int waited = 0; !out.contains("at-hook") && waited < 180000; waited += 50) {
            helper.waitForReadyRead(50);
            out += helper.readAllStandardOutput();
        }
        QVERIFY2(out.contains("at-hook"), out.constData());
        QCOMPARE(::kill(pid_t(helper.processId()), SIGKILL), 0);
        // Waits without a limit until the killed helper has gone, so that the folder is not listed
        // while it could still change.
        QVERIFY(helper.waitForFinished(-1));
        // There is no receipt yet, so a receipt is not written ahead of publication. Its absence
        // next to an intent marks a capture that was cut off.
        QCOMPARE(names(folder), QStringList({"audio-original.part.wav", "capture-intent.json", "recording.part.mp4"}));
        QCOMPARE(readJson(QDir(folder).filePath("capture-intent.json")).value("state").toString(),
                 QStringLiteral("recording"));
        // A missing receipt gives a different message from a failed one, which
        // ffmpegKilledDuringACapture checks.
        QCOMPARE(failureOf([&] { verifyRoomMediaReceipt(folder, binding()); }),
                 QStringLiteral("Media evidence unavailable/oversized"));
    }

    // stop() on an idle engine neither throws nor emits, so callers need not ask for the state
    // first.
    void stopOutsideRecordingDoesNothing()
    {
        SessionMedia media;
        QSignalSpy changed(&media, &SessionMedia::changed);
        media.stop();
        QCOMPARE(media.state(), QStringLiteral("idle"));
        QCOMPARE(changed.count(), 0);
    }

    void deviceListingWithoutDevices()
    {
        SessionMedia media;
        QSignalSpy devices(&media, &SessionMedia::devicesReady);
        QSignalSpy changed(&media, &SessionMedia::changed);
        media.refreshDevices();
        QCOMPARE(media.state(), QStringLiteral("scanning"));
        QVERIFY(waitIdle(media));
        QCOMPARE(devices.count(), 1);
        const QJsonObject list = devices.at(0).at(0).toJsonObject();
        // Both keys must hold arrays even when no device is found, so a receiver can go through
        // them without a special case.
        QVERIFY(list.value("video").isArray());
        QVERIFY(list.value("audio").isArray());
        QCOMPARE(lastMessages(changed).last(), QStringLiteral("Device list refreshed. No recording started."));
    }
};

namespace {

// The engine in a process of its own, stopped just before publication, for the test to kill.
int runHelper(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The exit code is not looked at by the test. It notices this failure because "at-hook" never
    // appears in the output.
    if (!useToolCopies(qEnvironmentVariable("ROOM_MEDIA_HELPER_TOOLS")))
        return 3;
    SessionMedia::setStepHookForTesting([](const char *) {
        std::fputs("at-hook\n", stdout);
        // Output to a pipe is buffered in full, so without the flush the marker would stay in this
        // process and the test would wait in vain.
        std::fflush(stdout);
        // pause() returns after a handled signal, so the loop is what keeps the engine at this
        // point until it is killed.
        for (;;)
            ::pause();
    });
    SessionMedia media;
    QObject::connect(&media, &SessionMedia::changed, &media, [&media](const QString &message) {
        // Lets half a second of recording pass before the stop. Passing the engine as the context
        // object drops the timer if the engine is destroyed first.
        if (message.contains(QLatin1String("media packets flowing")))
            QTimer::singleShot(500, &media, [&media] { media.stop(); });
    });
    media.startCapture(qEnvironmentVariable("ROOM_MEDIA_HELPER_FOLDER"), binding(), camera(), microphone(), 0, true);
    return app.exec();
}

}

int main(int argc, char **argv)
{
    // Decided before any test object exists. The variable must not be set when the tests are
    // started normally, or the program would act as the helper and run no tests.
    if (qEnvironmentVariableIsSet("ROOM_MEDIA_HELPER_FOLDER"))
        return runHelper(argc, argv);
    QCoreApplication app(argc, argv);
    tst_SessionMedia test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_SessionMedia.moc"
