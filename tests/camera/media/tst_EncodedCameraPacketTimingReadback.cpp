/*
 * Tests the readback that runs a pinned decoder over a recorded session and checks its packet
 * report against the recording. The sessions lie in temporary folders, and nearly every readback
 * goes through a worker thread, because the main thread is refused. Some tests run the real ffmpeg
 * and compare with independent tools; others pin the digest of a fake decoder, which takes its
 * plan from an environment variable and leaves a pid file as the sign that it started. Pin, plan
 * and the termination switch are process-wide, so cleanup() resets them after each test.
 */
#include "CameraCloseFixture.h"
#include "MediaTools.h"

#include "camera/media/EncodedCameraPacketTimingReadback.h"
#include "camera/media/OwnedDecoderProcess.h"
#include "evidence/LockedEvidenceFile.h"
#include "platform/DecoderPins.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <thread>

using namespace CameraCloseFixture;
namespace R = EncodedCameraPacketTimingReadback;

class tst_EncodedCameraPacketTimingReadback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void threeFormsAgreeWithTools_data();
    void threeFormsAgreeWithTools();
    void guiThreadAndConfiguration();
    void fakeDecoder_data();
    void fakeDecoder();
    void tablesRefusedBeforeAnyDecoder();
    void countDifferenceIsDiagnosticOnly();
    void inputChangedAfterTheDecoderRan_data();
    void inputChangedAfterTheDecoderRan();
    void pendingChildKeepsTheLeases();

private:
    // SHA-256 of the fake decoder in hex. Tests hand it to the pin hook so that the readback
    // accepts the fake in place of ffmpeg.
    QString m_fakeDigest;
    // Lives as long as the test object and lies outside the session folders, so reports and pid
    // files put here do not disturb the snapshots. Files stay from one test to the next, which is
    // why their names differ by test or row.
    QTemporaryDir m_dir;
};

namespace {

// Runs work on a new thread and waits for it, so lambdas may capture the caller's locals by
// reference. The result type must be default-constructible and assignable. An exception that
// leaves work ends the whole program, since nothing catches it on that thread.
template <typename F>
auto onWorkerEncodedCameraPacketTimingReadback(F work) -> decltype(work())
{
    decltype(work()) result;
    std::thread worker([&]() { result = work(); });
    worker.join();
    return result;
}

// The default decoder is the real ffmpeg. Tests pass the path of the fake instead, or an empty
// string for a decoder that is not configured.
R::Request requestFor(const Session &s, const QString &decoder = DecoderPins::ffmpegPath)
{
    R::Request request;
    request.folder = s.root;
    request.cameraClockContext = s.context;
    request.sourceGateTicks = originTicks + 50;
    request.decoderExecutable = decoder;
    return request;
}

// Maps each file path to the digest of its content, hidden files included. Comparing two snapshots
// shows a file that was added, removed, renamed or rewritten, but not a new empty folder or a
// changed timestamp.
QMap<QString, QByteArray> snapshotEncodedCameraPacketTimingReadback(const QString &root)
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

// Builds a session around a video of the caller's choice. The capture rows, the metadata and the
// receipt agree on rows; nothing checks that the video has as many frames, which
// countDifferenceIsDiagnosticOnly() makes use of. The order of mediaPaths() matters: 0 is the
// rows, 1 the video, 2 the metadata, 3 the receipt.
Session sessionWithVideoEncodedCameraPacketTimingReadback(const QString &root, int id, int rows, const QByteArray &video)
{
    Options options;
    options.media = false;
    Session s = write(root, id, options);
    QDir().mkdir(s.mediaFolder);
    const QStringList paths = mediaPaths(s);
    writeFile(paths.at(0), rowsBytes(captureRows(s.context, rows)));
    writeFile(paths.at(1), video);
    writeFile(paths.at(2), QJsonDocument(metadata(id, rows)).toJson());
    writeFile(paths.at(3), QJsonDocument(recordingReceipt(s.context, rows)).toJson());
    return s;
}

// Polls every 20 ms and returns false once more than ms have passed with the condition still
// unmet. A condition that already holds returns true without a sleep.
bool waitForEncodedCameraPacketTimingReadback(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace

void tst_EncodedCameraPacketTimingReadback::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Sealing makes a key: in folders of the test's own, never the user's.
    qputenv("KESTRILON_DATA_DIR", m_dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
    // Without quotes KESTRILON_FAKE_DECODER is a macro that holds the path of the compiled fake;
    // in quotes, as in qputenv, it names the environment variable with the fake's plan.
    QFile fake(QStringLiteral(KESTRILON_FAKE_DECODER));
    QVERIFY(fake.open(QIODevice::ReadOnly));
    m_fakeDigest = QCryptographicHash::hash(fake.readAll(), QCryptographicHash::Sha256).toHex();
}

// Qt Test calls this after each test function and each data row, failed ones included, so an
// override cannot leak into the next. The empty digest makes the real decoder acceptable again.
void tst_EncodedCameraPacketTimingReadback::cleanup()
{
    R::setPinnedDecoderSha256ForTesting(QString());
    OwnedDecoderProcess::setTerminationDisabledForTesting(false);
    qunsetenv("KESTRILON_FAKE_DECODER");
}

void tst_EncodedCameraPacketTimingReadback::threeFormsAgreeWithTools_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("members");
    // members is the exact number of top-level payload keys, so adding or removing a key means
    // changing the number here: 53, then 6 more, then 5 more.
    QTest::newRow("plain") << 0 << "encoded_packet_timing_observed" << 53;
    QTest::newRow("correspondence") << 1 << "encoded_packet_correspondence_observed" << 59;
    QTest::newRow("avc1 configuration") << 2 << "encoded_avc_packet_configuration_observed" << 64;
}

void tst_EncodedCameraPacketTimingReadback::threeFormsAgreeWithTools()
{
    QFETCH(int, form);
    QFETCH(QString, code);
    QFETCH(int, members);
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = write(root, 7, Options{6, 8, true, true});
    // Compared again at the end, to show that the readback leaves the session folder as it found
    // it.
    const auto before = snapshotEncodedCameraPacketTimingReadback(root);
    const R::Request request = requestFor(s);
    const R::Result result = onWorkerEncodedCameraPacketTimingReadback([&]() {
        return form == 0 ? R::readPacketTiming(request, {})
               : form == 1 ? R::readPacketCorrespondence(request, nullptr, {})
                           : R::readAvcPacketConfiguration(request, nullptr, {});
    });
    QCOMPARE(result.code, code);
    QVERIFY(result.consistent && !result.cleanupPending);
    const QJsonObject p = result.payload;
    QCOMPARE(p.size(), members);
    const QString video = mediaPaths(s).at(1);
    // ffprobe counts the packets on its own, so the expected number does not come from the code
    // under test.
    const int packets = MediaTools::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets",
                                                    "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", video})
                            .trimmed()
                            .toInt();
    QCOMPARE(packets, 8);
    QCOMPARE(p.value("copied_output_packet_count").toInt(), packets);
    QCOMPARE(int(result.packets.size()), packets);
    QCOMPARE(p.value("dense_capture_submissions").toInt(), 8);
    QCOMPARE(p.value("copied_packet_count_equals_dense_submissions"), QJsonValue(true));
    // sha256sum prints 64 hex digits and then the file name, hence left(64).
    QCOMPARE(p.value("tool_profile").toObject().value("executable_sha256").toString().toLatin1(),
             MediaTools::run("sha256sum", {DecoderPins::ffmpegPath}).left(64));
    // Runs the decoder by hand with the readback's own arguments. Digest and length can only match
    // because the report holds nothing that changes from run to run.
    const QByteArray byHand = MediaTools::run(DecoderPins::ffmpegPath, R::streamCopyPacketArguments(video));
    const QString byHandSha = QCryptographicHash::hash(byHand, QCryptographicHash::Sha256).toHex();
    QCOMPARE(p.value("copied_packet_audit").toObject().value("input_sha256").toString(), byHandSha);
    QCOMPARE(p.value("owned_stdout_bytes").toInt(), byHand.size());
    // The plain form reads no samples, so the fields about the source must stay at their empty
    // values; the other two forms fill them.
    if (form == 0) {
        QVERIFY(result.samples.empty() && result.sourceSha256.isEmpty() && result.mediaTimescale == 0);
    } else {
        QCOMPARE(int(result.samples.size()), packets);
        QCOMPARE(result.sourceSha256.toLatin1(), MediaTools::run("sha256sum", {video}).left(64));
        QCOMPARE(result.mediaTimescale, quint32(10240));
        QCOMPARE(p.value("ordered_compressed_bytes_equal"), QJsonValue(true));
    }
    if (form == 2)
        QCOMPARE(p.value("supplied_report_sha256").toString(), byHandSha);
    QCOMPARE(snapshotEncodedCameraPacketTimingReadback(root), before);
}

void tst_EncodedCameraPacketTimingReadback::guiThreadAndConfiguration()
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = write(root, 4);
    // Called directly, not through the worker: the test function runs on the main thread, which is
    // the case to be refused. No decoder has started, so there is no ticket to follow either.
    const R::TrackedResult gui = R::readAvcPacketConfigurationTracked(requestFor(s), nullptr, {});
    QCOMPARE(gui.code, QString("encoded_packet_timing_worker_required"));
    QVERIFY(!gui.consistent && gui.noDecoderRun && !gui.ticket);
    const R::TrackedResult unset =
        onWorkerEncodedCameraPacketTimingReadback([&]() { return R::readAvcPacketConfigurationTracked(requestFor(s, QString()), nullptr, {}); });
    QCOMPARE(unset.code, QString("encoded_packet_timing_tool_not_configured"));
    QVERIFY(unset.noDecoderRun && !unset.ticket);
    // A stop asked before anything.
    QCOMPARE(onWorkerEncodedCameraPacketTimingReadback([&]() { return R::readPacketTiming(requestFor(s), []() { return true; }); }).code,
             QString("encoded_packet_timing_cancelled"));
}

void tst_EncodedCameraPacketTimingReadback::fakeDecoder_data()
{
    QTest::addColumn<QString>("plan");
    QTest::addColumn<bool>("throwing");
    QTest::addColumn<QString>("code");
    // The complete report must not count when the exit code says failure.
    QTest::newRow("exits 1 after a full report") << "file=REPORT,exit=1" << false << "encoded_packet_timing_tool_nonzero_exit";
    QTest::newRow("writes nothing") << "exit=0" << false << "encoded_avc_packet_configuration_bytes_invalid";
    // The plan has no exit step, so the fake returns 0 after copying the report.
    QTest::newRow("full report") << "file=REPORT" << false << "encoded_avc_packet_configuration_observed";
    QTest::newRow("callback throws during the run") << "pidfile=PID,sleep=3000" << true
                                                    << "encoded_packet_timing_cancel_callback_failed";
}

void tst_EncodedCameraPacketTimingReadback::fakeDecoder()
{
    QFETCH(QString, plan);
    QFETCH(bool, throwing);
    QFETCH(QString, code);
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = write(root, 5, Options{6, 6, true, true});
    const QString report = m_dir.filePath("report-5.framehash");
    // The report comes from the real decoder and this session's own video, so the fake can deliver
    // exactly what the readback expects. This run bypasses the readback, so the pin does not
    // matter to it.
    QVERIFY(MediaTools::writeAll(report, MediaTools::run(DecoderPins::ffmpegPath, R::streamCopyPacketArguments(mediaPaths(s).at(1)))));
    const QString pidFile = m_dir.filePath(QString("pid-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    R::setPinnedDecoderSha256ForTesting(m_fakeDigest);
    // REPORT and PID in the plan are placeholders. The replacement is case-sensitive, so the step
    // name pidfile stays whole.
    qputenv("KESTRILON_FAKE_DECODER", QString(plan).replace("REPORT", report).replace("PID", pidFile).toUtf8());
    const auto before = snapshotEncodedCameraPacketTimingReadback(root);
    std::function<bool()> cancel;
    if (throwing)
        cancel = [&]() -> bool {
            // Throws only once the fake has started and sleeps for 3 s, so the failure falls
            // within the run. The readback has to turn the exception into a code; if it escaped,
            // the worker thread would end the program.
            if (QFile::exists(pidFile))
                throw std::runtime_error("mine");
            return false;
        };
    const R::TrackedResult result =
        onWorkerEncodedCameraPacketTimingReadback([&]() { return R::readAvcPacketConfigurationTracked(requestFor(s, KESTRILON_FAKE_DECODER), nullptr, cancel); });
    QCOMPARE(result.code, code);
    QVERIFY(!result.cleanupPending);
    QVERIFY(!result.noDecoderRun && result.ticket);
    // The expected code decides the rest: only one ending in "observed" may come with a consistent
    // result, a payload and packets.
    QCOMPARE(result.consistent, code.endsWith("observed"));
    QCOMPARE(result.payload.isEmpty(), !result.consistent);
    QCOMPARE(result.packets.empty(), !result.consistent);
    QCOMPARE(snapshotEncodedCameraPacketTimingReadback(root), before);
    // The ticket must report release after failed runs too, within ten seconds.
    QVERIFY(waitForEncodedCameraPacketTimingReadback([&]() { return result.ticket->status().released; }, 10000));
    // The real decoder is not the pinned one now.
    QCOMPARE(onWorkerEncodedCameraPacketTimingReadback([&]() { return R::readPacketTiming(requestFor(s), {}); }).code,
             QString("encoded_packet_timing_tool_unavailable"));
}

void tst_EncodedCameraPacketTimingReadback::tablesRefusedBeforeAnyDecoder()
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const QString edited = m_dir.filePath("edited.mp4");
    // Leaves out the options of MediaTools::baseline(), so the encoder may use B-frames and the
    // muxer an edit list. The two forms that read the sample tables must refuse such a file.
    MediaTools::make(edited, MediaTools::testSource(6) + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    const Session s = sessionWithVideoEncodedCameraPacketTimingReadback(root, 3, 6, MediaTools::readAll(edited));
    const QString pidFile = m_dir.filePath("tables.pid");
    R::setPinnedDecoderSha256ForTesting(m_fakeDigest);
    // The fake would leave its pid file at once, so a missing file proves that it never started.
    qputenv("KESTRILON_FAKE_DECODER", ("pidfile=" + pidFile).toUtf8());
    const R::TrackedResult tracked =
        onWorkerEncodedCameraPacketTimingReadback([&]() { return R::readAvcPacketConfigurationTracked(requestFor(s, KESTRILON_FAKE_DECODER), nullptr, {}); });
    QCOMPARE(tracked.code, QString("encoded_packet_correspondence_tables_invalid"));
    QVERIFY(tracked.noDecoderRun && !tracked.ticket);
    QCOMPARE(onWorkerEncodedCameraPacketTimingReadback([&]() { return R::readPacketCorrespondence(requestFor(s, KESTRILON_FAKE_DECODER), nullptr, {}); }).code,
             QString("encoded_packet_correspondence_tables_invalid"));
    // Must stay ahead of the plain read below, which does start the fake and creates this file.
    QVERIFY(!QFile::exists(pidFile));
    // The plain form does not read the tables: the decoder runs.
    QCOMPARE(onWorkerEncodedCameraPacketTimingReadback([&]() { return R::readPacketTiming(requestFor(s, KESTRILON_FAKE_DECODER), {}); }).code,
             QString("encoded_packet_timing_report_invalid"));
    // The plan prints nothing, so the plain form failed on an empty report, after the start that
    // this file proves.
    QVERIFY(QFile::exists(pidFile));
}

void tst_EncodedCameraPacketTimingReadback::countDifferenceIsDiagnosticOnly()
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    // Six capture rows against a video of five frames: the readback still succeeds and only
    // reports the difference.
    const Session s = sessionWithVideoEncodedCameraPacketTimingReadback(root, 3, 6, videoBytes(5));
    const R::Result result = onWorkerEncodedCameraPacketTimingReadback([&]() { return R::readPacketCorrespondence(requestFor(s), nullptr, {}); });
    QCOMPARE(result.code, QString("encoded_packet_correspondence_observed"));
    QCOMPARE(result.payload.value("copied_packet_count_equals_dense_submissions"), QJsonValue(false));
    QCOMPARE(result.payload.value("dense_capture_submissions").toInt(), 6);
    QCOMPARE(result.payload.value("copied_output_packet_count").toInt(), 5);
}

void tst_EncodedCameraPacketTimingReadback::inputChangedAfterTheDecoderRan_data()
{
    QTest::addColumn<int>("file");
    // The number is an index into mediaPaths().
    QTest::newRow("recording receipt rewritten") << 3;
    // The same bytes under a new file, while the correspondence reads the held recording.
    QTest::newRow("recording replaced") << 1;
}

void tst_EncodedCameraPacketTimingReadback::inputChangedAfterTheDecoderRan()
{
    QFETCH(int, file);
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = write(root, 6, Options{6, 5, true, true});
    const QString report = m_dir.filePath("report-6.framehash");
    QVERIFY(MediaTools::writeAll(report, MediaTools::run(DecoderPins::ffmpegPath, R::streamCopyPacketArguments(mediaPaths(s).at(1)))));
    const QString pidFile = m_dir.filePath(QString("changed-%1.pid").arg(file));
    // Without this, a file left from an earlier run of the row would let the callback act before
    // the decoder starts.
    QFile::remove(pidFile);
    R::setPinnedDecoderSha256ForTesting(m_fakeDigest);
    // The pid file comes first, so the input can change as soon as the fake has started; the full
    // report that follows leaves the change as the only reason to refuse.
    qputenv("KESTRILON_FAKE_DECODER", ("pidfile=" + pidFile + ",file=" + report).toUtf8());
    bool changed = false;
    // Once the decoder has run, another program rewrites the recording receipt.
    const auto cancel = [&]() {
        // The flag limits the exchange to one, however often the readback calls back.
        if (!changed && QFile::exists(pidFile)) {
            changed = true;
            const QString target = mediaPaths(s).at(file);
            if (file == 3) {
                writeFile(target + ".new", QJsonDocument(recordingReceipt(s.context, 5)).toJson(QJsonDocument::Compact));
            } else {
                // Copies the bytes unchanged, so a comparison of content alone would miss the
                // exchange; only the identity of the file differs.
                QFile current(target);
                current.open(QIODevice::ReadOnly);
                writeFile(target + ".new", current.readAll());
            }
            // std::rename replaces an existing target in one step, so the name never points to a
            // missing or half-written file. QFile::rename would refuse because the target exists.
            std::rename(QFile::encodeName(target + ".new").constData(), QFile::encodeName(target).constData());
        }
        return false;
    };
    const R::Result result =
        onWorkerEncodedCameraPacketTimingReadback([&]() { return R::readAvcPacketConfiguration(requestFor(s, KESTRILON_FAKE_DECODER), nullptr, cancel); });
    // Shows that the callback really was called after the start and made the exchange.
    QVERIFY(changed);
    QCOMPARE(result.code, QString("encoded_packet_timing_source_changed"));
    QVERIFY(!result.consistent && result.payload.isEmpty() && result.samples.empty() && result.packets.empty());
}

void tst_EncodedCameraPacketTimingReadback::pendingChildKeepsTheLeases()
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = write(root, 8, Options{6, 4, true, true});
    const QString video = mediaPaths(s).at(1);
    const QString pidFile = m_dir.filePath("escrow.pid");
    R::setPinnedDecoderSha256ForTesting(m_fakeDigest);
    // The sleep must outlast the checks on the living child below, and end well within the 20 s
    // that the last wait allows.
    qputenv("KESTRILON_FAKE_DECODER", ("pidfile=" + pidFile + ",sleep=8000").toUtf8());
    OwnedDecoderProcess::setTerminationDisabledForTesting(true);
    // What the caller keeps alive through the run: here a lease of the video of its own.
    LockedEvidenceFile mine(video, 1 << 30);
    std::shared_ptr<LockedEvidenceFile::HeldLease> lease = mine.holdLease();
    // A weak pointer sees whether the lease is still owned without owning it. The shared pointer
    // is moved into the call, so after that only the readback's side can keep the lease alive.
    std::weak_ptr<LockedEvidenceFile::HeldLease> watched = lease;
    // Asks for the stop only after the fake has started; an earlier stop would leave no child to
    // wait for.
    const auto stopOnceStarted = [&]() { return QFile::exists(pidFile); };
    const R::TrackedResult result = onWorkerEncodedCameraPacketTimingReadback([&]() {
        return R::readAvcPacketConfigurationTracked(requestFor(s, KESTRILON_FAKE_DECODER), std::move(lease), stopOnceStarted);
    });
    // Restored before the checks, because a failing QCOMPARE returns from the function at once.
    OwnedDecoderProcess::setTerminationDisabledForTesting(false);
    QCOMPARE(result.code, QString("encoded_packet_timing_cleanup_pending"));
    QVERIFY(result.cleanupPending && !result.consistent && result.payload.isEmpty());
    QVERIFY(result.ticket && !result.noDecoderRun);
    // The child is alive: the escrow holds the readback's leases and the caller's owner.
    QVERIFY(!result.ticket->status().released);
    // The call has returned and the test gave its own pointer away, so what still holds the lease
    // is the escrow.
    QVERIFY(!watched.expired());
    // Replacing the video under its name now is seen by the next identity check of the held lease.
    writeFile(root + "/other.mp4", videoBytes(4) + "x");
    // Both names lie under the session root, so the rename stays on one file system and puts a new
    // file under the video's name.
    QCOMPARE(std::rename(QFile::encodeName(root + "/other.mp4").constData(), QFile::encodeName(video).constData()), 0);
    QString code;
    try {
        // held lives only inside this if. Were it kept longer, the test itself would own the lease
        // and the expiry check at the end would fail.
        if (auto held = watched.lock())
            held->verifyIdentity();
    } catch (const LockedEvidenceFile::Error &error) {
        code = QString::fromLatin1(error.what());
    }
    // code stays empty when the lease is gone or verifyIdentity() does not throw, so both cases
    // fail here.
    QVERIFY2(code.startsWith("evidence_"), qPrintable(code));
    // Released only after the child has gone on its own.
    QVERIFY(waitForEncodedCameraPacketTimingReadback([&]() { return result.ticket->status().released; }, 20000));
    // Once the ticket says released, the caller's lease must be gone as well, although mine is
    // still in scope.
    QVERIFY(watched.expired());
    QVERIFY(result.ticket->status().escrowThreadStarted);
}

// Starts a QCoreApplication without a GUI; its main thread is the one that
// guiThreadAndConfiguration() calls from.
QTEST_GUILESS_MAIN(tst_EncodedCameraPacketTimingReadback)
#include "tst_EncodedCameraPacketTimingReadback.moc"
