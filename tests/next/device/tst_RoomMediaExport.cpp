/*
 * Records short room media sessions once, then exports, annotates and damages them, and checks the
 * files and receipts left on disk. Exports are refused at once by an exception or run on after the
 * call returns, so a helper folds both outcomes into one message. Three shared recordings, with
 * video and audio, video only and audio only, serve as sources and must keep their media bytes;
 * tests that harm a source or need another probe result record their own. The media tools are
 * copies that tests may remove or replace, and they are put back before the next test runs.
 */
#include "RoomMediaTestSupport.h"

#include "evidence/KestrilonNextError.h"
#include "next/device/AudioAnnotation.h"
#include "next/device/RoomMediaReceipt.h"
#include "next/device/RoomMediaTools.h"
#include "next/device/SessionMedia.h"
#include "platform/DecoderPins.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace KestrilonNext;
using namespace RoomMediaTest;

namespace {

// Turns a refusal into text that can be compared with a table row. Only the project's own Error is
// caught; another exception type leaves the helper and fails the test.
QString failureOfRoomMediaExport(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Error &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

QString streamsOf(const QString &path)
{
    // The probe prints one codec name per line, and the join makes the order of the streams part
    // of the result: video and audio give "h264,aac".
    return run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path})
        .split('\n', Qt::SkipEmptyParts)
        .join(',');
}

QByteArray bytesOfRoomMediaExport(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty result as an empty file, so callers that
    // need the file check its existence or contents as well.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}

class tst_RoomMediaExport : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_both, m_video, m_audio;
    int m_names = 0;

    // The running number keeps targets apart, so an export is refused for an existing file only
    // where a test puts one there or uses a name twice.
    QString exportName(const QString &suffix = QStringLiteral(".mp4"))
    {
        return m_dir.filePath(QStringLiteral("exports/export-%1%2").arg(++m_names).arg(suffix));
    }

    QString exportAndWait(const QString &folder, const QString &target, bool withAudio, QStringList *messages = nullptr)
    {
        SessionMedia media;
        // The spies are connected before the export starts, because signals sent during the call
        // itself would otherwise be missed.
        QSignalSpy changed(&media, &SessionMedia::changed);
        QSignalSpy finalized(&media, &SessionMedia::finalized);
        const QString refusal = failureOfRoomMediaExport([&] { media.exportMp4(folder, binding(), target, withAudio, true); });
        // A refusal is thrown before any work starts, so there is nothing to wait for and its
        // message is the result.
        if (refusal != "<no error>")
            return refusal;
        if (media.state() != "exporting" || !waitIdle(media))
            return QStringLiteral("<not idle>");
        // An export must not announce a finished recording; that signal belongs to the end of a
        // capture.
        if (finalized.count() != 0)
            return QStringLiteral("<finalized sent>");
        if (messages) {
            for (const auto &s : changed)
                *messages << s.at(0).toString();
        }
        return changed.isEmpty() ? QString() : changed.last().at(0).toString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The directories and the tool copies have to be in place before the captures below, which
        // already use them.
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
        QVERIFY(QDir().mkpath(m_dir.filePath("exports")));
        QVERIFY(useToolCopies(m_dir.filePath("tools")));
        m_both = m_dir.filePath("both.media");
        m_video = m_dir.filePath("video.media");
        m_audio = m_dir.filePath("audio.media");
        // The last two arguments choose video and audio. If one of these captures is not verified,
        // initTestCase fails and no test runs on a poor source.
        QCOMPARE(capture(m_both, binding(), true, true).value("state").toString(), QStringLiteral("verified"));
        QCOMPARE(capture(m_video, binding(), true, false).value("state").toString(), QStringLiteral("verified"));
        QCOMPARE(capture(m_audio, binding(), false, true).value("state").toString(), QStringLiteral("verified"));
    }

    // Runs before each test and each data row. It repairs what an earlier one did to the tools,
    // such as a removed ffprobe or the script put in its place.
    void init() { QVERIFY(useToolCopies(m_dir.filePath("tools"))); }
    // Qt calls this after a failed test too, so a step hook cannot reach into the next one.
    void cleanup() { SessionMedia::setStepHookForTesting(nullptr); }

    void exports_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("withAudio");
        QTest::addColumn<QString>("streams");
        QTest::newRow("with audio") << "both" << true << "h264,aac";
        QTest::newRow("without audio") << "both" << false << "h264";
        QTest::newRow("video-only recording") << "video" << false << "h264";
        QTest::newRow("audio-only recording") << "audio" << true << "aac";
    }

    void exports()
    {
        QFETCH(QString, source);
        QFETCH(bool, withAudio);
        QFETCH(QString, streams);
        const QString folder = source == "both" ? m_both : source == "video" ? m_video : m_audio;
        const QByteArray mp4Before = bytesOfRoomMediaExport(QDir(folder).filePath("recording.mp4"));
        // The upper-case suffix in the rows with audio shows that the export accepts .MP4 as well
        // as .mp4.
        const QString target = exportName(withAudio ? ".MP4" : ".mp4");
        QCOMPARE(exportAndWait(folder, target, withAudio), QStringLiteral("Export verified. Original media unchanged."));
        QVERIFY(QFileInfo::exists(target));
        // The partial file has to be gone after success, so the target and its receipt are what
        // remains.
        QVERIFY(!QFileInfo::exists(target + ".part.mp4"));
        const QJsonObject receipt = readJson(target + ".json");
        QCOMPARE(receipt.value("contract").toString(), QStringLiteral("next-room-media-export-1"));
        QCOMPARE(receipt.value("state").toString(), QStringLiteral("verified"));
        QCOMPARE(receipt.value("source_unchanged").toBool(), true);
        QCOMPARE(receipt.value("with_audio").toBool(), withAudio);
        // The receipt holds two digests, one for the exported file and one for the source. Both
        // are computed again here from the files, so neither is taken from the receipt's own word.
        QCOMPARE(receipt.value("sha256").toString(), sha256sum(target));
        QCOMPARE(receipt.value("source_sha256").toString(), sha256sum(QDir(folder).filePath("recording.mp4")));
        // This describes the export and not its source: the recording with both streams, exported
        // without audio, must say false.
        QCOMPARE(receipt.value("has_audio").toBool(), withAudio);
        QCOMPARE(receipt.value("binding").toObject(), bindingCore(binding()));
        QVERIFY(receipt.value("duration_ms").toDouble() > 0);
        QCOMPARE(streamsOf(target), streams);
        QCOMPARE(mode(target), QStringLiteral("600"));
        QCOMPARE(mode(target + ".json"), QStringLiteral("600"));
        QCOMPARE(bytesOfRoomMediaExport(QDir(folder).filePath("recording.mp4")), mp4Before);
        QVERIFY(!receipt.contains("capture_end_reason"));
    }

    void exportRefusals_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("withAudio");
        QTest::addColumn<QString>("taken");
        QTest::addColumn<QString>("message");
        QTest::newRow(".mov") << "both" << ".mov" << false << "" << "Use an MP4 export filename";
        QTest::newRow("no suffix") << "both" << "" << false << "" << "Use an MP4 export filename";
        // The rows whose name contains "exists" get a file planted before the export. An empty
        // "taken" means the target name itself, the other two mean the receipt and the partial
        // file beside it.
        QTest::newRow("E exists") << "both" << ".mp4" << false << "" << "Export files already exist";
        QTest::newRow("E.json exists") << "both" << ".mp4" << false << ".json" << "Export files already exist";
        QTest::newRow("E.part.mp4 exists") << "both" << ".mp4" << false << ".part.mp4" << "Export files already exist";
        QTest::newRow("audio from a video-only recording") << "video" << ".mp4" << true << "" << "No recorded audio; it cannot be fabricated";
        QTest::newRow("no stream from an audio-only recording") << "audio" << ".mp4" << false << "" << "No selected media stream";
    }

    void exportRefusals()
    {
        QFETCH(QString, source);
        QFETCH(QString, suffix);
        QFETCH(bool, withAudio);
        QFETCH(QString, taken);
        QFETCH(QString, message);
        const QString folder = source == "both" ? m_both : source == "video" ? m_video : m_audio;
        const QString target = exportName(suffix);
        QByteArray planted;
        // The row name decides whether a file is planted, so renaming a row can switch this step
        // off. NewOnly makes the setup fail if the name is already in use.
        if (QString(QTest::currentDataTag()).contains("exists")) {
            planted = "an examiner's earlier file";
            QFile f(target + taken);
            QVERIFY(f.open(QIODevice::NewOnly));
            f.write(planted);
        }
        // Taken after planting, so that the list also shows that a refused export neither adds nor
        // removes a file.
        const QStringList before = QDir(m_dir.filePath("exports")).entryList(QDir::Files);
        SessionMedia media;
        QSignalSpy activity(&media, &SessionMedia::activityChanged);
        QCOMPARE(failureOfRoomMediaExport([&] { media.exportMp4(folder, binding(), target, withAudio, true); }), message);
        QCOMPARE(media.state(), QStringLiteral("idle"));
        // Besides the message, a refusal must leave no trace in the object: it stays idle and
        // sends no activity signal.
        QCOMPARE(activity.count(), 0);
        QCOMPARE(QDir(m_dir.filePath("exports")).entryList(QDir::Files), before);
        if (!planted.isEmpty())
            QCOMPARE(bytesOfRoomMediaExport(target + taken), planted);
    }

    void exportNeedsConsentAndVerifiedMedia()
    {
        SessionMedia media;
        // The last argument is the user's consent to an unencrypted copy. Everything else is valid
        // here, so the refusal rests on it alone.
        QCOMPARE(failureOfRoomMediaExport([&] { media.exportMp4(m_both, binding(), exportName(), false, false); }),
                 QStringLiteral("Stop media and acknowledge unencrypted export first"));
        // The media is intact but asked for under another session's binding, and the export is
        // blocked with the message for changed bytes.
        QCOMPARE(failureOfRoomMediaExport([&] { media.exportMp4(m_both, binding("other"), exportName(), false, true); }),
                 QStringLiteral("Media bytes changed; review/export blocked"));
        // Without the ffprobe copy the export is refused before it starts. The next init() puts
        // the copy back.
        QVERIFY(QFile::remove(ffprobeCopy()));
        QCOMPARE(failureOfRoomMediaExport([&] { media.exportMp4(m_both, binding(), exportName(), false, true); }),
                 QStringLiteral("Packaged FFmpeg is unavailable"));
    }

    void exportingTwiceToOneName()
    {
        const QString target = exportName();
        QCOMPARE(exportAndWait(m_both, target, true), QStringLiteral("Export verified. Original media unchanged."));
        const QByteArray first = bytesOfRoomMediaExport(target);
        // The second call asks for no audio, so its output would differ from the first. Equal
        // bytes afterwards therefore show that the first export was not written over.
        QCOMPARE(exportAndWait(m_both, target, false), QStringLiteral("Export files already exist"));
        QCOMPARE(bytesOfRoomMediaExport(target), first);
    }

    // The source is re-verified at every step: a rewritten recording.mp4 blocks the export.
    void sourceRewrittenDuringTheExport()
    {
        // A recording of its own, because the test writes to the source and the shared ones must
        // stay as captured.
        const QString folder = m_dir.filePath("rewritten.media");
        QCOMPARE(capture(folder, binding(), true, true).value("state").toString(), QStringLiteral("verified"));
        const QString target = exportName();
        SessionMedia::setStepHookForTesting([&](const char *) {});
        SessionMedia media;
        QSignalSpy changed(&media, &SessionMedia::changed);
        media.exportMp4(folder, binding(), target, true, true);
        // Same bytes written again: the held lock notices the writer.
        const QString mp4 = QDir(folder).filePath("recording.mp4");
        // The export has started and the call has returned, so this write falls between its start
        // and its end. The block closes the file before the wait lets the export go on.
        const QByteArray bytes = bytesOfRoomMediaExport(mp4);
        {
            QFile f(mp4);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(bytes), qint64(bytes.size()));
        }
        QVERIFY(waitIdle(media));
        // The failed export leaves no file under the target name, but the receipt is still written
        // and records the failure and its code.
        QVERIFY(!QFileInfo::exists(target));
        const QJsonObject receipt = readJson(target + ".json");
        QCOMPARE(receipt.value("state").toString(), QStringLiteral("failed"));
        QCOMPARE(receipt.value("source_unchanged").toBool(), false);
        QVERIFY(receipt.value("error_code").toString().endsWith("_partial_retained"));
        QVERIFY(changed.last().at(0).toString().startsWith("MEDIA FAILURE: "));
    }

    void ffprobeDurations_data()
    {
        QTest::addColumn<QString>("probe");
        QTest::addColumn<QString>("code");
        const QString streams = R"("streams": [{"codec_type": "video"}, {"codec_type": "audio"}])";
        auto doc = [&](const QString &duration, const QString &s) {
            // Both parts are inserted in one arg() call, streams as %1 and duration as %2. In
            // chained calls, a percent sign in the first text could be taken for a place to fill.
            return QStringLiteral("{%1, \"format\": {\"duration\": %2}}").arg(s, duration);
        };
        QTest::newRow("12.5") << doc("\"12.5\"", streams) << "";
        QTest::newRow("180.000000") << doc("\"180.000000\"", streams) << "";
        QTest::newRow("N/A") << doc("\"N/A\"", streams) << "media_finalize_failed_partial_retained";
        // Qt would read this text as 100, so the refusal shows that the text is matched against a
        // stricter pattern before it is used as a number.
        QTest::newRow("1e2") << doc("\"1e2\"", streams) << "media_finalize_failed_partial_retained";
        QTest::newRow("1234567") << doc("\"1234567\"", streams) << "media_finalize_failed_partial_retained";
        QTest::newRow("185.0000001") << doc("\"185.0000001\"", streams) << "media_finalize_failed_partial_retained";
        // The value is the same as in the first row but written as a JSON number. Only a string is
        // accepted.
        QTest::newRow("a number") << doc("12.5", streams) << "media_finalize_failed_partial_retained";
        // The whole text must be the number: a trailing line feed is not part of the pattern.
        QTest::newRow("12.5 and a line feed") << doc("\"12.5\\n\"", streams) << "media_finalize_failed_partial_retained";
        QTest::newRow("second audio stream")
            << doc("\"2.0\"", R"("streams": [{"codec_type": "video"}, {"codec_type": "audio"}, {"codec_type": "audio"}])")
            << "media_finalize_failed_partial_retained";
        QTest::newRow("data stream")
            << doc("\"2.0\"", R"("streams": [{"codec_type": "video"}, {"codec_type": "audio"}, {"codec_type": "data"}])")
            << "media_finalize_failed_partial_retained";
        QTest::newRow("not JSON") << "duration=2.0" << "media_finalize_failed_partial_retained";
        // The padding is white space, so the JSON stays valid and only its size is wrong: 70,000
        // spaces alone exceed 65,536 bytes. The error code differs from that of the other rows.
        QTest::newRow("over 64 KiB") << doc("\"2.0\"", streams) + QString(70000, ' ') << "media_metadata_limit_partial_retained";
    }

    // A stand-in ffprobe, pinned by its own digest through the test seam, prints the metadata.
    void ffprobeDurations()
    {
        QFETCH(QString, probe);
        QFETCH(QString, code);
        const QString output = m_dir.filePath("probe-output.json");
        QFile::remove(output);
        QFile o(output);
        QVERIFY(o.open(QIODevice::WriteOnly));
        o.write(probe.toUtf8());
        o.close();
        const QString script = m_dir.filePath("tools/fake-ffprobe");
        // The previous row left the script without write permission, so it is removed first;
        // opening it again for writing would fail for an ordinary user.
        QFile::remove(script);
        QFile s(script);
        QVERIFY(s.open(QIODevice::WriteOnly));
        // The script ignores its arguments and prints the prepared text, whatever file it is asked
        // about.
        s.write("#!/bin/sh\nexec cat '" + QFile::encodeName(output) + "'\n");
        s.close();
        QVERIFY(s.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // The digest is taken after the file is closed, so it covers the full script. Taken
        // earlier, it could miss buffered bytes and the tool would not match it.
        const QString digest = sha256sum(script);
        // Only ffprobe is replaced. ffmpeg stays the real copy with its pinned digest, so the
        // capture itself works as usual.
        setRoomMediaToolsForTesting(ffmpegCopy(), QString::fromLatin1(DecoderPins::ffmpegSha256), script, digest);

        const QString folder = m_dir.filePath(QStringLiteral("probe-%1.media").arg(++m_names));
        SessionMedia media;
        QSignalSpy finalized(&media, &SessionMedia::finalized);
        QSignalSpy changed(&media, &SessionMedia::changed);
        const MediaTime captured(media);
        media.startCapture(folder, binding(), camera(), microphone(), 0, true);
        // Enough media must have arrived before the stop, or the finalizing could fail for lack of
        // packets and not for the probe text under test.
        QVERIFY(captured.reach(400));
        QStringList said;
        for (const QList<QVariant> &signal : changed)
            said << signal.at(0).toString();
        QVERIFY2(said.join('|').contains("media packets flowing"), qPrintable(said.join('|')));
        media.stop();
        QVERIFY(waitIdle(media));
        const QJsonObject receipt = readJson(QDir(folder).filePath("receipt.json"));
        if (code.isEmpty()) {
            QCOMPARE(finalized.count(), 1);
            QCOMPARE(receipt.value("state").toString(), QStringLiteral("verified"));
            const QString duration = QRegularExpression("\"duration\": \"([^\"]+)\"").match(probe).captured(1);
            // The receipt takes the duration from the probe: "12.5" must become 12500 ms although
            // the capture itself was stopped much earlier.
            QCOMPARE(receipt.value("duration_ms").toDouble(), duration.toDouble() * 1000);
        } else {
            QCOMPARE(finalized.count(), 0);
            QCOMPARE(receipt.value("error_code").toString(), code);
            // After a refused probe no file may stand under the final name, where it would look
            // like a finished recording.
            QVERIFY(!QFileInfo::exists(QDir(folder).filePath("recording.mp4")));
        }
    }

    void annotations_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<qint64>("begin");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<QString>("speaker");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("actor");
        QTest::addColumn<QString>("message");
        const QString ok = "<no error>";
        const QString interval = "Select an interval inside the actual audio duration";
        const QString note = "Attributed transcript/note required";
        QTest::newRow("accepted") << "both" << qint64(0) << qint64(500) << "examinee" << "Yes." << "Examiner One" << ok;
        // An end of -1 stands for the recording's real duration and -2 for one millisecond more,
        // because the length is known only after the capture. Together the two rows fix the limit:
        // an end equal to the duration is accepted, a later one is not.
        QTest::newRow("end at the duration") << "both" << qint64(10) << qint64(-1) << "other" << "n" << " E " << ok;
        QTest::newRow("end after the duration") << "both" << qint64(10) << qint64(-2) << "other" << "n" << "E" << interval;
        // The interval must have a length, so an end equal to the begin is refused.
        QTest::newRow("equal bounds") << "both" << qint64(100) << qint64(100) << "examiner" << "n" << "E" << interval;
        QTest::newRow("negative begin") << "both" << qint64(-1) << qint64(100) << "examiner" << "n" << "E" << interval;
        // The speaker is matched exactly: "examiner" is accepted as a speaker elsewhere, but the
        // capital letter makes this one unknown.
        QTest::newRow("Examiner") << "both" << qint64(0) << qint64(100) << "Examiner" << "n" << "E" << "Explicit speaker declaration required";
        // The limit includes its own value, so 12,000 characters pass and the next row with one
        // more is refused.
        QTest::newRow("12,000 characters") << "both" << qint64(0) << qint64(100) << "unknown" << QString(12000, 'x') << "E" << ok;
        QTest::newRow("12,001 characters") << "both" << qint64(0) << qint64(100) << "unknown" << QString(12001, 'x') << "E" << note;
        // Not empty, but nothing is left once the blanks are taken away, so it counts as a missing
        // note. The same holds for the actor in the next row.
        QTest::newRow("blanks only") << "both" << qint64(0) << qint64(100) << "unknown" << "  \n " << "E" << note;
        QTest::newRow("no actor") << "both" << qint64(0) << qint64(100) << "unknown" << "n" << "  " << note;
        QTest::newRow("no audio") << "video" << qint64(0) << qint64(100) << "unknown" << "n" << "E" << "No audio to annotate";
        QTest::newRow("another session") << "other session" << qint64(0) << qint64(100) << "unknown" << "n" << "E"
                                         << "Media receipt incomplete or belongs to another frozen session";
    }

    void annotations()
    {
        QFETCH(QString, source);
        QFETCH(qint64, begin);
        QFETCH(qint64, end);
        QFETCH(QString, speaker);
        QFETCH(QString, text);
        QFETCH(QString, actor);
        QFETCH(QString, message);
        const QString folder = source == "video" ? m_video : m_both;
        const QJsonObject b = source == "other session" ? binding("other") : binding();
        // Read from the recording with both streams, the one used by the rows that ask for the
        // real duration.
        const qint64 duration = qint64(readJson(QDir(m_both).filePath("receipt.json")).value("duration_ms").toDouble());
        if (end == -1)
            end = duration;
        if (end == -2)
            end = duration + 1;
        // Accepted rows leave their annotations in the shared folder, so the list is taken anew
        // for each row and not compared with a fixed one.
        const QStringList before = QDir(folder).entryList(QDir::Files);
        const QByteArray receiptBefore = bytesOfRoomMediaExport(QDir(folder).filePath("receipt.json"));
        QString id;
        QCOMPARE(failureOfRoomMediaExport([&] { id = writeAudioAnnotation(folder, b, begin, end, speaker, text, actor); }), message);
        QCOMPARE(bytesOfRoomMediaExport(QDir(folder).filePath("receipt.json")), receiptBefore);
        if (message != "<no error>") {
            QCOMPARE(QDir(folder).entryList(QDir::Files), before);
            return;
        }
        const QString name = "annotation-" + id + ".json";
        // The id is a lower-case UUID without braces, and it becomes part of the file name.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(id).hasMatch());
        const QByteArray bytes = bytesOfRoomMediaExport(QDir(folder).filePath(name));
        QCOMPARE(annotationDefect(bytes, name), QString());
        const QJsonObject a = QJsonDocument::fromJson(bytes).object();
        QCOMPARE(a.value("contract").toString(), QStringLiteral("next-audio-annotation-1"));
        QCOMPARE(a.value("media_sha256").toString(), sha256sum(QDir(folder).filePath("recording.mp4")));
        QCOMPARE(a.value("text").toString(), text);
        // The actor is stored as given: the row with " E " keeps its blanks, although blanks alone
        // would have been refused.
        QCOMPARE(a.value("actor_declared").toString(), actor);
        QCOMPARE(a.value("begin_ms").toDouble(), double(begin));
        QCOMPARE(a.value("end_ms").toDouble(), double(end));
        // The default of true makes a missing key fail as well, so the annotation has to state
        // false itself.
        QCOMPARE(a.value("professional_inference").toBool(true), false);
        QCOMPARE(mode(QDir(folder).filePath(name)), QStringLiteral("600"));
        // Annotations take no part in the verification.
        QCOMPARE(failureOfRoomMediaExport([&] { verifyRoomMediaReceipt(folder, binding()); }), QStringLiteral("<no error>"));
    }

    void sameIntervalTwiceGivesTwoFiles()
    {
        const QString a = writeAudioAnnotation(m_both, binding(), 0, 200, "unknown", "first", "E");
        const QString b = writeAudioAnnotation(m_both, binding(), 0, 200, "unknown", "first", "E");
        // All arguments are equal, so the id cannot come from the contents. A repeated note gets a
        // file of its own and does not replace the earlier one.
        QVERIFY(a != b);
        QVERIFY(QFileInfo::exists(QDir(m_both).filePath("annotation-" + a + ".json")));
        QVERIFY(QFileInfo::exists(QDir(m_both).filePath("annotation-" + b + ".json")));
    }
};

// Starts the tests with a QCoreApplication, so they need no display while still having the event
// loop that signals and waiting rely on.
QTEST_GUILESS_MAIN(tst_RoomMediaExport)
#include "tst_RoomMediaExport.moc"
