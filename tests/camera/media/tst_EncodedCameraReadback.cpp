/*
 * Checks that a closed camera session's video can be decoded and counted against its capture rows,
 * and that failures come back as exact codes with an empty payload. The session tests write a
 * session into a temporary folder, run the readback or the wider inspection on a worker thread,
 * and compare the result code, the payload and a hash of each regular file before and after.
 * External tools supply independent answers for the good case, while a fake decoder and test hooks
 * produce failures that real media cannot. The hooks, timeouts, pinned digest and environment
 * variables are shared by the whole process, so a test sets them before its run and cleanup() puts
 * them back.
 */
#include "CameraCloseFixture.h"
#include "CameraReferenceFixture.h"

#include "camera/evidence/CameraHelperOutputs.h"
#include "camera/evidence/CameraReferenceInspection.h"
#include "camera/media/EncodedCameraReadback.h"
#include "camera/media/NativeEncodedCameraInspection.h"
#include "camera/media/OwnedDecoderProcess.h"
#include "evidence/LockedEvidenceFile.h"
#include "evidence/NativeAudioFileWork.h"
#include "platform/DecoderPins.h"
#include "tests/FifoCall.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

using namespace CameraCloseFixture;
namespace RF = CameraReferenceFixture;
using KestrilonNext::NativeEncodedCameraInspection;

// Qt Test calls the private slots in declared order. A slot ending in _data supplies the rows for
// the slot of the same name, so the two must keep the same column names and types.
class tst_EncodedCameraReadback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void readbackAgreesWithTools();
    void inspectionSucceeds();
    void guiThreadAndConfiguration();
    void badMedia_data();
    void badMedia();
    void fakeDecoder_data();
    void fakeDecoder();
    void decoderOutlivesItsTermination();
    void limitRule_data();
    void limitRule();
    void mediaDuration();
    void inspectionFailures_data();
    void inspectionFailures();
    void originalsRewrittenMidCheck();
    void windowCallsThroughFileWork();

private:
    // Hex SHA-256 of the fake decoder, computed once in initTestCase(). Tests that run the fake
    // pin this digest first, because an executable with another digest is refused.
    QString m_fakeDigest;
    // Holds the data and key folders for the whole run. It must outlive each test, so it is a
    // member and not a local; the folders go when the test object does.
    QTemporaryDir m_folders;
};

namespace {

// Runs the work on a fresh thread and blocks until it ends, so callers may capture their locals by
// reference. The result type must be default-constructible and assignable. An exception that
// leaves the work ends the process, since nothing catches it on that thread.
template <typename F>
auto onWorkerEncodedCameraReadback(F work) -> decltype(work())
{
    decltype(work()) result;
    std::thread worker([&]() { result = work(); });
    worker.join();
    return result;
}

// Runs the readback with no cancel predicate and a gate 50 ticks after the fixture's origin. The
// decoder path is a parameter so that a test can name the fake or none.
EncodedCameraReadback::Result readback(const Session &s, const QString &decoder = DecoderPins::ffmpegPath)
{
    EncodedCameraReadback::Request request;
    request.folder = s.root;
    request.cameraClockContext = s.context;
    request.sourceGateTicks = originTicks + 50;
    request.decoderExecutable = decoder;
    return onWorkerEncodedCameraReadback([&]() { return EncodedCameraReadback::run(request, {}); });
}

// Maps each file path to the hash of its content, so an added, removed, renamed or altered file
// makes two snapshots differ. Hidden files count too. A FIFO is not listed, because QDir::System
// is not asked for; opening one here could block.
QMap<QString, QByteArray> snapshotEncodedCameraReadback(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        file.open(QIODevice::ReadOnly);
        files.insert(it.filePath(), QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return files;
}

// Waits without a time limit and returns standard output only. A program that cannot start gives
// an empty array, which toInt() turns into 0, so the caller's comparison with a real count then
// fails.
QByteArray tool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1))
        return QByteArray();
    return process.readAllStandardOutput();
}

// The file extension follows the requested container. The output path comes last because ffmpeg
// applies options to the file named after them. The bytes are read before return, when the
// temporary folder is deleted. A failed encode aborts the whole test program, as no row could mean
// anything without its input.
QByteArray encode(const QStringList &arguments)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(arguments.contains("matroska") ? "v.mkv" : "v.mp4");
    QProcess ffmpeg;
    ffmpeg.start(DecoderPins::ffmpegPath, QStringList{"-nostdin", "-loglevel", "error"} + arguments + QStringList{out});
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0)
        qFatal("ffmpeg failed: %s", ffmpeg.readAllStandardError().constData());
    QFile file(out);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// A closed session whose four media files are written by hand: `rows` capture rows, the given video.
Session sessionWithVideoEncodedCameraReadback(const QString &root, int id, int rows, const QByteArray &video)
{
    Options options;
    options.media = false;
    Session s = write(root, id, options);
    QDir().mkdir(s.mediaFolder);
    // The path order is fixed: capture rows, video, metadata, receipt. Rows, metadata and receipt
    // all take the same row count, so the video is the only part that can disagree with it.
    const QStringList paths = mediaPaths(s);
    writeFile(paths.at(0), rowsBytes(captureRows(s.context, rows)));
    writeFile(paths.at(1), video);
    writeFile(paths.at(2), QJsonDocument(metadata(id, rows)).toJson());
    writeFile(paths.at(3), QJsonDocument(recordingReceipt(s.context, rows)).toJson());
    return s;
}

} // namespace

void tst_EncodedCameraReadback::initTestCase()
{
    QVERIFY(m_folders.isValid());
    // Sealing makes a key: in folders of the test's own, never the user's.
    qputenv("KESTRILON_DATA_DIR", m_folders.filePath(QStringLiteral("data")).toUtf8());
    qputenv("KESTRILON_KEY_DIR", m_folders.filePath(QStringLiteral("keys")).toUtf8());
    QFile fake(QStringLiteral(KESTRILON_FAKE_DECODER));
    QVERIFY(fake.open(QIODevice::ReadOnly));
    m_fakeDigest = QCryptographicHash::hash(fake.readAll(), QCryptographicHash::Sha256).toHex();
}

// Runs after each test and each data row, failed ones included. The hooks capture test locals by
// reference, so one left installed would reach into a finished stack frame on the next run.
void tst_EncodedCameraReadback::cleanup()
{
    EncodedCameraReadback::setPinnedDecoderSha256ForTesting(QString());
    EncodedCameraReadback::setDecoderTimeoutForTesting(0);
    NativeEncodedCameraInspection::setStepHookForTesting({});
    NativeEncodedCameraInspection::setReadbackHookForTesting({});
    qunsetenv("KESTRILON_FAKE_DECODER");
}

void tst_EncodedCameraReadback::readbackAgreesWithTools()
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = write(root, 7, Options{6, 8, true, true});
    const auto before = snapshotEncodedCameraReadback(root);
    const EncodedCameraReadback::Result result = readback(s);
    QCOMPARE(result.code, QString("encoded_camera_readback_consistent"));
    QVERIFY(result.consistent && !result.cleanupPending);
    const QJsonObject payload = result.payload;
    // The key count is pinned, so adding or dropping a payload field fails here until the test is
    // changed too.
    QCOMPARE(payload.size(), 47);
    QCOMPARE(payload.value("owned_process_exit_code").toInt(), 0);
    QCOMPARE(payload.value("decoder_profile").toObject().size(), 4);

    const QString video = mediaPaths(s).at(1);
    // With -count_frames, ffprobe decodes the stream and counts what comes out, so the 8 does not
    // depend on the code under test or on a number stored in the container.
    const int frames = tool("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                        "stream=nb_read_frames", "-of", "csv=p=0", video})
                           .trimmed()
                           .toInt();
    QCOMPARE(frames, 8);
    QCOMPARE(payload.value("selected_output_packet_count").toInt(), frames);
    QCOMPARE(payload.value("expected_capture_submissions").toInt(), frames);

    // The same 36 arguments by hand.
    const QByteArray report = tool("ffmpeg", EncodedCameraReadback::framehashDecoderArguments(video));
    const QJsonObject audit = payload.value("output_packet_audit").toObject();
    // The audit hashes the decoder's raw output, so a second run with the same arguments must give
    // the same bytes. The report has 10 lines besides one per frame: 8 frames make 18 newlines.
    QCOMPARE(audit.value("input_sha256").toString(), QString(QCryptographicHash::hash(report, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(report.count('\n'), frames + 10);
    // sha256sum prints the digest, then spaces, then the path; section 0 keeps the digest.
    const QString decoderSum = QString::fromUtf8(tool("sha256sum", {DecoderPins::ffmpegPath})).section(' ', 0, 0);
    QCOMPARE(payload.value("decoder_profile").toObject().value("executable_sha256").toString(), decoderSum);
    QCOMPARE(snapshotEncodedCameraReadback(root), before);
}

void tst_EncodedCameraReadback::inspectionSucceeds()
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = RF::writeSealed(root, 7, 5);
    const auto before = snapshotEncodedCameraReadback(root);
    const NativeEncodedCameraInspection::Result result = onWorkerEncodedCameraReadback([&]() {
        return NativeEncodedCameraInspection::inspectEncodedReadback(root, s.receipt, DecoderPins::ffmpegPath, {});
    });
    QCOMPARE(result.code, QString("native_encoded_camera_consistent"));
    QVERIFY(result.consistent);
    const QJsonObject payload = result.payload;
    QCOMPARE(payload.size(), 36);
    // Only top-level booleans are counted. 7 true and 21 false make 28 of the 36 fields, so a flag
    // that flips, appears or disappears changes a total even when the result code stays the same.
    int trues = 0, falses = 0;
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        if (it.value().isBool())
            (it.value().toBool() ? trues : falses) += 1;
    }
    QCOMPARE(trues, 7);
    QCOMPARE(falses, 21);
    // Ticks travel as text, since a JSON number read as a double is exact for whole numbers only
    // up to 2^53. The session id stays a number.
    QVERIFY(payload.value("source_gate_ticks").isString());
    QVERIFY(payload.value("session_id").isDouble());
    const QJsonObject readbackPayload = payload.value("encoded_readback").toObject();
    QCOMPARE(readbackPayload.value("selected_output_packet_count").toInt(), 5);
    // Input paths are relative to the session root and their order is part of the result: the
    // video sits at index 5.
    QCOMPARE(payload.value("inputs").toArray().at(5).toObject().value("file").toString(),
             QString("camera-media-7/session-7_face.mp4"));
    QCOMPARE(snapshotEncodedCameraReadback(root), before);
}

void tst_EncodedCameraReadback::guiThreadAndConfiguration()
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = write(root, 4);
    EncodedCameraReadback::Request request;
    request.folder = root;
    request.cameraClockContext = s.context;
    // This test body runs on the main thread, and both direct calls are refused for that reason.
    // The second also passes a useless decoder path, yet the thread code is what comes back, so
    // that check is made first.
    QCOMPARE(EncodedCameraReadback::run(request, {}).code, QString("encoded_camera_readback_worker_required"));
    QCOMPARE(NativeEncodedCameraInspection::inspectEncodedReadback(root, s.receipt, "x", {}).code,
             QString("native_encoded_camera_worker_required"));
    // Here the call does go through a worker, so the missing decoder path is the reason left to
    // report.
    QCOMPARE(readback(s, QString()).code, QString("encoded_camera_readback_decoder_not_configured"));
}

// The codes tell the stages apart: the decoder's exit, the shape of its report, the count against
// the rows, and the set of files in the media folder. A row that moves to another code means the
// order or reach of those checks has changed.
void tst_EncodedCameraReadback::badMedia_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("code");
    QTest::newRow("video cut in half") << "cut" << "encoded_camera_readback_decoder_nonzero_exit";
    QTest::newRow("Matroska in its place") << "mkv" << "encoded_camera_readback_decoder_nonzero_exit";
    QTest::newRow("one frame fewer than rows") << "short" << "encoded_camera_readback_output_count_mismatch";
    QTest::newRow("4096x2304") << "large" << "encoded_camera_readback_framehash_invalid";
    QTest::newRow("a fifth file") << "fifth" << "encoded_camera_readback_closed_media_invalid";
    QTest::newRow("video a FIFO") << "fifo" << "encoded_camera_readback_closed_media_invalid";
}

void tst_EncodedCameraReadback::badMedia()
{
    QFETCH(QString, kind);
    QFETCH(QString, code);
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const QStringList source{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10"};
    QByteArray video;
    // Six rows match the six frames of the default video. Only the kind under test should break
    // that: "short" keeps 6 rows with 5 frames, while "large" lowers both to 2 so that the count
    // cannot be the cause.
    int rows = 6;
    if (kind == "cut") {
        video = videoBytes(6);
        video.truncate(video.size() / 2);
    } else if (kind == "mkv") {
        video = encode(source + QStringList{"-frames:v", "6", "-c:v", "libx264", "-f", "matroska"});
    } else if (kind == "short") {
        video = videoBytes(5);
    } else if (kind == "large") {
        rows = 2;
        video = encode({"-f", "lavfi", "-i", "color=size=4096x2304:rate=10", "-frames:v", "2", "-c:v", "libx264",
                        "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-use_editlist", "0"});
    } else {
        video = videoBytes(6);
    }
    const Session s = sessionWithVideoEncodedCameraReadback(root, 3, rows, video);
    if (kind == "fifth")
        writeFile(s.mediaFolder + "/extra.txt", "x");
    const QString videoPath = mediaPaths(s).at(1);
    if (kind == "fifo") {
        // The regular file must go first, as a FIFO cannot be made under a name that exists.
        QVERIFY(QFile::remove(videoPath));
        QVERIFY(FifoCall::make(videoPath));
    }
    // Taken after the damage is done, so the damaged session is the baseline and only changes made
    // by the readback would show.
    const auto before = snapshotEncodedCameraReadback(root);
    EncodedCameraReadback::Result result;
    if (kind == "fifo")
        QVERIFY(FifoCall::returnsWithin(videoPath, [&] { result = readback(s); }));
    else
        result = readback(s);
    QCOMPARE(result.code, code);
    QVERIFY(!result.consistent);
    QVERIFY(result.payload.isEmpty());
    QCOMPARE(snapshotEncodedCameraReadback(root), before);
}

// Each plan reaches the fake decoder through an environment variable. The flood is 67,000,000
// bytes, about 63.9 MiB. The sleep of 30000 must stay far above the limit of 1000 set in the test
// body, or the row would no longer time out. "exit=0" shows that a zero exit without a report is
// still refused.
void tst_EncodedCameraReadback::fakeDecoder_data()
{
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QString>("code");
    QTest::newRow("floods") << "write=67000000" << "encoded_camera_readback_output_limit";
    QTest::newRow("outlives its limit") << "sleep=30000" << "encoded_camera_readback_timeout";
    QTest::newRow("exits 1") << "exit=1" << "encoded_camera_readback_decoder_nonzero_exit";
    QTest::newRow("writes nothing") << "exit=0" << "encoded_camera_readback_framehash_invalid";
}

void tst_EncodedCameraReadback::fakeDecoder()
{
    QFETCH(QString, plan);
    QFETCH(QString, code);
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = write(root, 5);
    // Without this pin the fake would be refused before it ran, and no row would reach its own
    // code.
    EncodedCameraReadback::setPinnedDecoderSha256ForTesting(m_fakeDigest);
    // The flood needs time to pass 63 MiB through a 64 KiB pipe.
    EncodedCameraReadback::setDecoderTimeoutForTesting(plan.startsWith("write") ? 60000 : 1000);
    // The child inherits its environment when it starts, so the plan must be set before the
    // readback.
    qputenv("KESTRILON_FAKE_DECODER", plan.toUtf8());
    const auto before = snapshotEncodedCameraReadback(root);
    const EncodedCameraReadback::Result result = readback(s, KESTRILON_FAKE_DECODER);
    QCOMPARE(result.code, code);
    // Even after a flood or a timeout, the decoder's end has to be confirmed before the result is
    // returned.
    QVERIFY(!result.cleanupPending);
    QCOMPARE(snapshotEncodedCameraReadback(root), before);
    // The real decoder is not the pinned one now.
    QCOMPARE(readback(s).code, QString("encoded_camera_readback_decoder_unavailable"));
}

// A decoder that is still alive after its time ran out and it was told to end: the readback says
// so with its own code and pending clean-up, never as a plain failure; the originals stay as they were.
void tst_EncodedCameraReadback::decoderOutlivesItsTermination()
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = write(root, 6);
    QTemporaryDir side; // the child's own files, apart from the session's
    const QString pidFile = side.filePath("decoder.pid");
    const QString hold = side.filePath("decoder.hold");
    // The hold file must exist before the decoder starts, because the fake stays alive while it is
    // there. Should a check fail early, the temporary folder's destructor removes the file and so
    // still releases the child.
    QVERIFY(QFile(hold).open(QIODevice::WriteOnly));
    EncodedCameraReadback::setPinnedDecoderSha256ForTesting(m_fakeDigest);
    EncodedCameraReadback::setDecoderTimeoutForTesting(300);
    qputenv("KESTRILON_FAKE_DECODER", QStringLiteral("pidfile=%1,hold=%2").arg(pidFile, hold).toUtf8());
    const auto before = snapshotEncodedCameraReadback(root);
    // Termination is off for this one run only. It is switched back before the first check,
    // because a failed QCOMPARE returns at once and cleanup() does not reset this flag.
    OwnedDecoderProcess::setTerminationDisabledForTesting(true);
    const EncodedCameraReadback::Result result = readback(s, KESTRILON_FAKE_DECODER);
    OwnedDecoderProcess::setTerminationDisabledForTesting(false);
    QCOMPARE(result.code, QString("encoded_camera_readback_cleanup_pending"));
    QVERIFY(result.cleanupPending);
    QCOMPARE(snapshotEncodedCameraReadback(root), before);
    // The child really outlived the run; let it end and check that it goes.
    QFile pid(pidFile);
    QVERIFY(pid.open(QIODevice::ReadOnly));
    const qint64 child = pid.readAll().trimmed().toLongLong();
    QVERIFY(child > 0);
    // Signal 0 delivers nothing; it only tells whether the process exists.
    QCOMPARE(::kill(pid_t(child), 0), 0);
    QVERIFY(QFile::remove(hold));
    // An exited child that has not been reaped still answers signal 0, so ESRCH means it has been
    // collected as well as ended. The macro polls for up to 20 seconds and keeps events running
    // meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(child), 0) != 0 && errno == ESRCH, 20000);
}

// The rows fit 120000 ms plus twice the duration, capped at 3600000 ms. One second gives 120000 +
// 2000 = 122000; two hours would give 14520000 and is cut to the cap. An unreadable duration of -1
// counts as 0, not as 119998.
void tst_EncodedCameraReadback::limitRule_data()
{
    QTest::addColumn<qint64>("durationMs");
    QTest::addColumn<int>("limitMs");
    QTest::newRow("unreadable") << qint64(-1) << 120000;
    QTest::newRow("0") << qint64(0) << 120000;
    QTest::newRow("1 s") << qint64(1000) << 122000;
    QTest::newRow("10 min") << qint64(600000) << 1320000;
    QTest::newRow("2 h") << qint64(7200000) << 3600000;
    QTest::newRow("1 ms") << qint64(1) << 120002;
    // 120000 + 2 x 1739999 = 3599998, the last value below the cap; one millisecond more of media
    // reaches it exactly.
    QTest::newRow("just under the cap") << qint64(1739999) << 3599998;
}

void tst_EncodedCameraReadback::limitRule()
{
    QFETCH(qint64, durationMs);
    QFETCH(int, limitMs);
    QCOMPARE(EncodedCameraReadback::decoderTimeoutMs(durationMs), limitMs);
}

void tst_EncodedCameraReadback::mediaDuration()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("v.mp4");
    writeFile(path, videoBytes(10));
    LockedEvidenceFile file(QDir(dir.path()).canonicalPath() + "/v.mp4", 1 << 30);
    const qint64 ms = EncodedCameraReadback::mp4DurationMs(file);
    const double probed = tool("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path})
                              .trimmed()
                              .toDouble();
    // ffprobe prints seconds with a fraction, so one millisecond of difference is allowed for
    // rounding.
    QVERIFY2(qAbs(ms - probed * 1000) <= 1, qPrintable(QString::number(ms)));
    // Reading the duration must leave the position at the start, so that whoever reads the file
    // next gets all of it.
    QCOMPARE(file.pos(), qint64(0));
    QByteArray garbage("not an mp4 at all");
    QBuffer buffer(&garbage);
    buffer.open(QIODevice::ReadOnly);
    // -1 is the same "unreadable" value that limitRule feeds to decoderTimeoutMs.
    QCOMPARE(EncodedCameraReadback::mp4DurationMs(buffer), qint64(-1));
}

// The rows cover the receipt's session id, the files, the cancel predicate, the decoder and the
// binding between the audits. A readback failure keeps its own code, as the timeout row shows,
// while the inspection's own refusals use the native prefix.
void tst_EncodedCameraReadback::inspectionFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("code");
    QTest::newRow("session 0") << "id0" << "native_encoded_camera_invalid_inputs";
    QTest::newRow("session 12.5") << "id12.5" << "native_encoded_camera_invalid_inputs";
    // Above 2147483647, the largest 32-bit signed integer, though still a whole number.
    QTest::newRow("session 3,000,000,000") << "idbig" << "native_encoded_camera_invalid_inputs";
    QTest::newRow("session text") << "idtext" << "native_encoded_camera_invalid_inputs";
    QTest::newRow("metadata missing") << "nometa" << "native_encoded_camera_originals_unavailable";
    QTest::newRow("cancelled at once") << "cancel" << "native_encoded_camera_cancelled";
    QTest::newRow("predicate throws once") << "throw" << "native_encoded_camera_cancel_callback_failed";
    QTest::newRow("decoder times out") << "timeout" << "encoded_camera_readback_timeout";
    QTest::newRow("receipt other than the sealed one") << "otherReceipt" << "native_encoded_camera_candidate_invalid";
    QTest::newRow("metadata rewritten after sealing") << "rewritten" << "native_encoded_camera_candidate_invalid";
    QTest::newRow("sealed sidecar the reference audit refuses") << "secondHeader"
                                                                << "native_encoded_camera_native_reference_invalid";
    // No real decoder run succeeds with its end unconfirmed, and no real reference audit counts
    // other dense rows than the seal: these rows go through the seam.
    QTest::newRow("readback succeeds with its decoder's end unconfirmed") << "cleanupPending"
                                                                          << "native_encoded_camera_owned_readback_failed";
    QTest::newRow("reference audit of other dense rows") << "denseRows" << "native_encoded_camera_cross_binding_failed";
}

void tst_EncodedCameraReadback::inspectionFailures()
{
    QFETCH(QString, kind);
    QFETCH(QString, code);
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    QByteArray sidecarBytes;
    if (kind == "secondHeader") {
        // The extra header goes in before sealing, so the seal covers it and agrees with the file.
        // Only the audit of the row order is left to refuse it. The context must come from session
        // 7, the id sealed below.
        const QJsonObject c = context(preparedSession(7));
        QList<QJsonObject> rows = RF::rows(c, closeRequest(c), 3);
        rows.insert(2, RF::header(c));
        sidecarBytes = RF::bytes(rows);
    }
    const Session s = RF::writeSealed(root, 7, 3, sidecarBytes);
    // A copy: the edits below change what the caller hands in, not what was sealed.
    QJsonObject receipt = s.receipt;
    if (kind == "otherReceipt") receipt.insert("note", "changed");
    if (kind == "rewritten") {
        // Same size, other bytes, under the same name.
        const QString meta = s.mediaFolder + "/session-7_face_meta.json";
        QFile file(meta);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        const int at = bytes.indexOf("7");
        QVERIFY(at >= 0);
        bytes[at] = '8';
        // readAll() left the position at the end. Without this seek the write would append and
        // change the size, which is not the case this row is for.
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        file.close();
    }
    // Set inside the hook, so it also proves that the hook was reached. The hook runs on the
    // worker, and the join before the checks makes the value visible here.
    bool readbackWasConsistent = false;
    if (kind == "cleanupPending" || kind == "denseRows") {
        NativeEncodedCameraInspection::setReadbackHookForTesting(
            [&](QJsonObject &reference, NativeEncodedCameraInspection::Result &read) {
                readbackWasConsistent = read.consistent;
                if (kind == "cleanupPending") {
                    read.cleanupPending = true;
                    return;
                }
                // QJsonObject hands out copies, so each changed level has to be inserted back into
                // its parent: audit into consistency, consistency into reference. Skipping one
                // would lose the change.
                QJsonObject consistency = reference.value("reference_consistency").toObject();
                QJsonObject audit = consistency.value("reference_audit").toObject();
                audit.insert("dense_rows", audit.value("dense_rows").toDouble() + 1);
                consistency.insert("reference_audit", audit);
                reference.insert("reference_consistency", consistency);
            });
    }
    // These edits also make the receipt differ from the sealed one, yet the expected code is
    // invalid inputs and not invalid candidate: the id is checked before the seal.
    if (kind == "id0") receipt.insert("session_id", 0);
    if (kind == "id12.5") receipt.insert("session_id", 12.5);
    if (kind == "idbig") receipt.insert("session_id", 3000000000.0);
    if (kind == "idtext") receipt.insert("session_id", "7");
    if (kind == "nometa")
        QVERIFY(QFile::remove(s.mediaFolder + "/session-7_face_meta.json"));
    QString decoder = DecoderPins::ffmpegPath;
    if (kind == "timeout") {
        EncodedCameraReadback::setPinnedDecoderSha256ForTesting(m_fakeDigest);
        EncodedCameraReadback::setDecoderTimeoutForTesting(500);
        qputenv("KESTRILON_FAKE_DECODER", "sleep=30000");
        decoder = KESTRILON_FAKE_DECODER;
    }
    // The predicate throws on its first call only and then answers false. A check that swallowed
    // the exception and asked again would be told to carry on and would succeed, so this row
    // proves that one throw ends the run.
    int calls = 0;
    std::function<bool()> predicate;
    if (kind == "cancel")
        predicate = []() { return true; };
    if (kind == "throw")
        predicate = [&]() -> bool {
            if (++calls == 1)
                throw std::runtime_error("once");
            return false;
        };
    const auto before = snapshotEncodedCameraReadback(root);
    const NativeEncodedCameraInspection::Result result = onWorkerEncodedCameraReadback(
        [&]() { return NativeEncodedCameraInspection::inspectEncodedReadback(root, receipt, decoder, predicate); });
    QCOMPARE(result.code, code);
    QVERIFY(!result.consistent && result.payload.isEmpty());
    QCOMPARE(snapshotEncodedCameraReadback(root), before);
    if (kind == "cleanupPending" || kind == "denseRows") {
        // The seam changed only what the real readback had already found consistent.
        QVERIFY(readbackWasConsistent);
        QCOMPARE(result.cleanupPending, kind == "cleanupPending");
    }
}

void tst_EncodedCameraReadback::originalsRewrittenMidCheck()
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = RF::writeSealed(root, 7, 4);
    const QString video = mediaPaths(s).at(1);
    // The hook is called with a step name and acts at one step only, after the earlier reading is
    // done. A failed QCOMPARE inside it records the failure but leaves just the lambda.
    NativeEncodedCameraInspection::setStepHookForTesting([&](const QString &step) {
        if (step != "before_originals_recheck")
            return;
        // Another program puts different bytes under the video's name.
        const QString replacement = root + "/replacement.mp4";
        writeFile(replacement, videoBytes(4) + "x");
        // A rename within one folder tree swaps the file in a single step, so the video's name
        // never goes missing. No snapshot is compared in this test, since the test itself changes
        // the folder.
        QCOMPARE(std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(video).constData()), 0);
    });
    const NativeEncodedCameraInspection::Result result = onWorkerEncodedCameraReadback([&]() {
        return NativeEncodedCameraInspection::inspectEncodedReadback(root, s.receipt, DecoderPins::ffmpegPath, {});
    });
    QCOMPARE(result.code, QString("native_encoded_camera_originals_changed"));
    QVERIFY(!result.consistent && result.payload.isEmpty());
}

namespace {

// The window's wait: a local event loop that polls the work, or leaves it after `leaveAfterMs`.
class ScriptedWait : public NativeAudioFileWork::BusyWait
{
public:
    // A negative time means wait until the work is finished; 0 means leave at the first look that
    // finds it unfinished.
    explicit ScriptedWait(int leaveAfterMs = -1) : m_leaveAfterMs(leaveAfterMs) {}
    // Returns true when the work finished and false when it was left. Finished is asked first, so
    // work that is already done counts as done even if the time is up. leave() is called before
    // returning.
    bool wait(const QString &, const std::function<bool()> &finished, const std::function<void()> &leave) override
    {
        QElapsedTimer clock;
        clock.start();
        while (!finished()) {
            if (m_leaveAfterMs >= 0 && clock.elapsed() >= m_leaveAfterMs) {
                leave();
                return false;
            }
            // Each round runs events for 40 ms, so anything queued for this thread is delivered
            // while it waits; a plain sleep would hold those events back.
            QEventLoop loop;
            QTimer::singleShot(40, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

private:
    int m_leaveAfterMs;
};

} // namespace

// How the examination window runs both checks: background file work, one at a time, with the
// work's cancel query as the checks' predicate.
void tst_EncodedCameraReadback::windowCallsThroughFileWork()
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = RF::writeSealed(root, 7, 5);
    const auto before = snapshotEncodedCameraReadback(root);

    ScriptedWait wait;
    NativeAudioFileWork::Result out;
    QVERIFY(NativeAudioFileWork::run(
        wait,
        [&](const NativeAudioFileWork::CancelQuery &cancelled) {
            NativeAudioFileWork::Result result;
            result.payload = buildCameraHostClock(root, s.receipt, cancelled);
            result.success = true;
            return result;
        },
        out, QStringLiteral("Checking recorded camera references in the background.")));
    // Taken now because the next run writes into the same result. The work above reports success
    // whatever the payload holds, so this count of 5 is the actual check.
    const QJsonObject audit = out.payload.value("reference_consistency").toObject().value("reference_audit").toObject();
    QCOMPARE(audit.value("anchored_rows").toInt(), 5);

    // Captures the folder and the session by reference and is used for two runs, one of which is
    // abandoned. Both locals must stay alive until the workers have ended.
    const auto videoCheck = [&](const NativeAudioFileWork::CancelQuery &cancelled) {
        const NativeEncodedCameraInspection::Result inspection =
            NativeEncodedCameraInspection::inspectEncodedReadback(root, s.receipt, DecoderPins::ffmpegPath, cancelled);
        NativeAudioFileWork::Result result;
        result.payload = inspection.payload;
        result.success = inspection.consistent;
        return result;
    };
    QVERIFY(NativeAudioFileWork::run(wait, videoCheck, out, QStringLiteral("Checking recorded video.")));
    const QJsonObject readbackPayload = out.payload.value("encoded_readback").toObject();
    QCOMPARE(readbackPayload.value("selected_output_packet_count").toInt(),
             readbackPayload.value("expected_capture_submissions").toInt());

    // "Leave pending": the caller learns nothing; the work stops at its next poll.
    ScriptedWait leaving(0);
    QVERIFY(!NativeAudioFileWork::run(leaving, videoCheck, out, QStringLiteral("Checking recorded video.")));
    // The abandoned work may still be reading the folder through those references. Waiting for it
    // keeps them valid and makes the last snapshot cover everything it did.
    QVERIFY(NativeAudioFileWork::waitForWorkers(60000));
    QCOMPARE(snapshotEncodedCameraReadback(root), before);
}

// The guiless main gives a QCoreApplication, enough for event loops and timers without a display.
// The moc file is included afterwards because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(tst_EncodedCameraReadback)
#include "tst_EncodedCameraReadback.moc"
