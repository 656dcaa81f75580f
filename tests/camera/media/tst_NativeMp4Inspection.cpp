/*
 * Runs the native MP4 inspections on camera sessions written into temporary folders and holds
 * their answers against ffprobe, wc and sha256sum. A test writes a session, may tamper with it,
 * then calls the inspection through a helper that moves it to a worker thread, because a direct
 * call from the main thread is refused. The failure tests expect one exact code together with an
 * empty payload. The pinned decoder digest, the termination switch, the step hook and the fake
 * decoder's plan are process-wide state: single tests set them and cleanup() resets them before
 * the next test starts.
 */
#include "CameraCloseFixture.h"
#include "CameraReferenceFixture.h"
#include "MediaTools.h"

#include "camera/media/EncodedCameraPacketTimingReadback.h"
#include "camera/media/NativeEncodedCameraInspection.h"
#include "camera/media/OwnedDecoderProcess.h"
#include "platform/DecoderPins.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <thread>
#include <vector>

#include <unistd.h>

using namespace CameraCloseFixture;
namespace RF = CameraReferenceFixture;
using KestrilonNext::NativeEncodedCameraInspection;

class tst_NativeMp4Inspection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void sampleInspectionAgreesWithTools();
    void sampleInspectionFailures_data();
    void sampleInspectionFailures();
    void correspondence_data();
    void correspondence();
    void guiThread();
    void correspondenceFailures_data();
    void correspondenceFailures();
    void trackedEscrowOutlivesTheCall();
    void videoReplacedBeforeTheOwnedReadback();

private:
    // SHA-256 of the fake decoder as lower-case hex, worked out once in initTestCase. Tests that
    // run the fake must pin this digest first.
    QString m_fakeDigest;
    // Lives for the whole run and holds the data and key folders and the escrow test's pid file,
    // apart from the session folder that each test makes for itself.
    QTemporaryDir m_dir;
};

namespace {

// Runs work on a new thread and joins it before returning, so lambdas may capture the caller's
// locals by reference. The result is default-constructed and then assigned, so its type must allow
// both. An exception that escaped work would end the whole program through std::terminate.
template <typename F>
auto onWorkerNativeMp4Inspection(F work) -> decltype(work())
{
    decltype(work()) result;
    std::thread worker([&]() { result = work(); });
    worker.join();
    return result;
}

QMap<QString, QByteArray> sha256sums(const QString &root)
{
    QMap<QString, QByteArray> sums;
    // Hidden files and subfolders are walked too, so a file left behind anywhere under root adds a
    // key and makes the before and after maps differ.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        sums.insert(it.next(), MediaTools::run("sha256sum", {it.filePath()}).left(64));
    return sums;
}

// Looks at the top level only: booleans inside nested objects or arrays are not counted. One flag
// that flips moves both totals, so the callers can pin a whole document with two numbers.
void countBooleans(const QJsonObject &document, int &trues, int &falses)
{
    // Both counters start again at zero here, so what the caller had in them does not matter.
    trues = falses = 0;
    for (auto it = document.begin(); it != document.end(); ++it)
        if (it.value().isBool())
            (it.value().toBool() ? trues : falses) += 1;
}

// Tests the condition before the clock, so one that already holds succeeds even with ms at 0.
// After the last sleep the condition gets one more look before the time limit can fail it.
bool waitForNativeMp4Inspection(const std::function<bool()> &condition, int ms)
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

void tst_NativeMp4Inspection::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Sealing makes a key: in folders of the test's own, never the user's.
    qputenv("KESTRILON_DATA_DIR", m_dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
    // Here KESTRILON_FAKE_DECODER is a macro with the program's path. The environment variable of
    // the same name, used further down, carries the plan that the program acts out.
    QFile fake(QStringLiteral(KESTRILON_FAKE_DECODER));
    QVERIFY(fake.open(QIODevice::ReadOnly));
    m_fakeDigest = QCryptographicHash::hash(fake.readAll(), QCryptographicHash::Sha256).toHex();
}

// Qt Test calls this after each test function and each data row, even one that a failed QVERIFY
// left early, so an override cannot leak into the next row.
void tst_NativeMp4Inspection::cleanup()
{
    EncodedCameraPacketTimingReadback::setPinnedDecoderSha256ForTesting(QString());
    OwnedDecoderProcess::setTerminationDisabledForTesting(false);
    // The hook set by the "rewrite" row captures locals of its test by reference. They are gone
    // once the test returns, so the hook must be dropped before another inspection could call it.
    NativeEncodedCameraInspection::setStepHookForTesting({});
    qunsetenv("KESTRILON_FAKE_DECODER");
}

void tst_NativeMp4Inspection::sampleInspectionAgreesWithTools()
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    // Session id 7 with five capture rows; both numbers come back below and in the media file
    // names.
    const Session s = RF::writeSealed(root, 7, 5);
    const auto before = sha256sums(root);
    const NativeEncodedCameraInspection::SampleResult result =
        onWorkerNativeMp4Inspection([&]() { return NativeEncodedCameraInspection::inspectMp4Samples(root, s.receipt, {}); });
    QCOMPARE(result.code, QString("native_mp4_sample_consistent"));
    QVERIFY(result.consistent);
    const QJsonObject doc = result.payload;
    // Pins the exact shape: 43 entries, of which 7 are true and 25 false, which leaves 11 that are
    // not booleans. Adding a key to the payload means changing these numbers.
    QCOMPARE(doc.size(), 43);
    int trues = 0, falses = 0;
    countBooleans(doc, trues, falses);
    QCOMPARE(trues, 6 + 1); // and "declared_sample_count_equals_capture_rows"
    QCOMPARE(falses, 25);
    const QString video = mediaPaths(s).at(1);
    // With -count_packets ffprobe reads through the stream and counts what it finds, so the
    // expected number does not come from the code under test.
    const int packets = MediaTools::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets",
                                                    "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", video})
                            .trimmed()
                            .toInt();
    QCOMPARE(int(result.samples.size()), packets);
    QCOMPARE(doc.value("declared_sample_count").toInt(), packets);
    QCOMPARE(doc.value("declared_capture_rows").toInt(), 5);
    QCOMPARE(doc.value("sample_table_audit").toObject().value("media_timescale").toInt(), int(result.mediaTimescale));
    // Entry 5 of "inputs" is the video: its digest must equal what sha256sum says of that file.
    QCOMPARE(doc.value("inputs").toArray().at(5).toObject().value("sha256").toString().toLatin1(),
             MediaTools::run("sha256sum", {video}).left(64));
    // The inspection may only read: the folder must look the same after it as before.
    QCOMPARE(sha256sums(root), before);
}

// Each row names one kind of tampering and the code it must lead to. The same enlarged video gives
// two codes, depending on when it appears: put in place before the call it is an invalid
// candidate, swapped in during the call it means changed originals.
void tst_NativeMp4Inspection::sampleInspectionFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("code");
    QTest::newRow("session 0") << "id0" << "native_mp4_sample_invalid_inputs";
    QTest::newRow("session text") << "idtext" << "native_mp4_sample_invalid_inputs";
    QTest::newRow("metadata missing") << "nometa" << "native_mp4_sample_originals_unavailable";
    QTest::newRow("cancelled at once") << "cancel" << "native_mp4_sample_cancelled";
    QTest::newRow("predicate throws in the audit") << "throw-late" << "native_mp4_sample_cancel_callback_failed";
    QTest::newRow("video rewritten during the check") << "rewrite" << "native_mp4_sample_originals_changed";
    QTest::newRow("video grown since it was sealed") << "grown" << "native_mp4_sample_candidate_invalid";
}

void tst_NativeMp4Inspection::sampleInspectionFailures()
{
    QFETCH(QString, kind);
    QFETCH(QString, code);
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = RF::writeSealed(root, 7, 3);
    // The receipt is altered in a copy that goes to the inspection; the session on disk keeps its
    // own.
    QJsonObject receipt = s.receipt;
    if (kind == "id0")
        receipt.insert("session_id", 0);
    // The digit 7 as text is refused: a string is not converted to a session id.
    if (kind == "idtext")
        receipt.insert("session_id", "7");
    if (kind == "nometa")
        QVERIFY(QFile::remove(s.mediaFolder + "/session-7_face_meta.json"));
    // The longer video is written under another name and renamed over the original, so the video's
    // name points at a new file with one byte more than videoBytes(3).
    if (kind == "grown") {
        writeFile(root + "/grown.mp4", videoBytes(3) + "x");
        QCOMPARE(std::rename(QFile::encodeName(root + "/grown.mp4").constData(),
                             QFile::encodeName(mediaPaths(s).at(1)).constData()),
                 0);
    }
    // Stays an empty std::function for the rows that neither cancel nor throw.
    std::function<bool()> predicate;
    if (kind == "cancel")
        predicate = []() { return true; };
    int calls = 0;
    if (kind == "throw-late") {
        // Count the polls of a clean run, then throw at a poll well inside the sample table audit.
        int total = 0;
        onWorkerNativeMp4Inspection([&]() { return NativeEncodedCameraInspection::inspectMp4Samples(root, receipt, [&]() { ++total; return false; }); });
        // The total is captured by value because it goes out of scope with this block, while calls
        // lives on in the test and is counted by reference.
        predicate = [&, total]() -> bool {
            // If the first run polled 100 times, the second throws at its 80th poll. This relies
            // on both runs polling equally often and more than 20 times; with a total of 20 or
            // less the throw would never come and the code comparison would fail.
            if (++calls == total - 20)
                throw std::runtime_error("mine");
            return false;
        };
    }
    // The swap waits for the step just before the originals are checked again, so the inspection
    // has already worked with the old video when the name starts to point at the new one.
    if (kind == "rewrite")
        NativeEncodedCameraInspection::setStepHookForTesting([&](const QString &step) {
            if (step == "before_originals_recheck") {
                writeFile(root + "/replacement.mp4", videoBytes(3) + "x");
                std::rename(QFile::encodeName(root + "/replacement.mp4").constData(),
                            QFile::encodeName(mediaPaths(s).at(1)).constData());
            }
        });
    const NativeEncodedCameraInspection::SampleResult result =
        onWorkerNativeMp4Inspection([&]() { return NativeEncodedCameraInspection::inspectMp4Samples(root, receipt, predicate); });
    QCOMPARE(result.code, code);
    // Whatever the reason for the refusal, no partial samples and no timescale may reach the
    // caller.
    QVERIFY(!result.consistent && result.payload.isEmpty() && result.samples.empty() && result.mediaTimescale == 0);
}

// There is no row for tracked without avc1, since the tracked call exists here only in its AVC
// form and the test body would ignore avc1 for it.
void tst_NativeMp4Inspection::correspondence_data()
{
    QTest::addColumn<bool>("avc1");
    QTest::addColumn<bool>("tracked");
    QTest::newRow("plain") << false << false;
    QTest::newRow("avc1") << true << false;
    QTest::newRow("avc1, tracked") << true << true;
}

void tst_NativeMp4Inspection::correspondence()
{
    QFETCH(bool, avc1);
    QFETCH(bool, tracked);
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = RF::writeSealed(root, 7, 6);
    const auto before = sha256sums(root);
    // The tracked result type derives from the plain one, so a single variable can take the answer
    // of all three calls.
    NativeEncodedCameraInspection::TrackedCorrespondenceResult result = onWorkerNativeMp4Inspection([&]() {
        if (tracked)
            return NativeEncodedCameraInspection::inspectAvcPacketConfigurationCorrespondenceTracked(
                root, s.receipt, DecoderPins::ffmpegPath, {});
        NativeEncodedCameraInspection::TrackedCorrespondenceResult plain;
        // Assigns only the base-class part. The tracked fields of plain keep their defaults and
        // are not looked at unless the row is tracked.
        static_cast<NativeEncodedCameraInspection::CorrespondenceResult &>(plain) =
            avc1 ? NativeEncodedCameraInspection::inspectAvcPacketConfigurationCorrespondence(root, s.receipt,
                                                                                             DecoderPins::ffmpegPath, {})
                 : NativeEncodedCameraInspection::inspectPacketCorrespondence(root, s.receipt, DecoderPins::ffmpegPath, {});
        return plain;
    });
    QCOMPARE(result.code, QString(avc1 ? "native_avc_packet_configuration_consistent" : "native_mp4_correspondence_consistent"));
    QVERIFY(result.consistent && !result.cleanupPending);
    const QJsonObject doc = result.payload;
    int trues = 0, falses = 0;
    countBooleans(doc, trues, falses);
    // The avc1 form adds two entries, one true and one false: 45 entries with 9 + 28 booleans
    // against 43 with 8 + 27. Both leave 8 entries that are not booleans.
    QCOMPARE(doc.size(), avc1 ? 45 : 43);
    QCOMPARE(trues, avc1 ? 9 : 8);
    QCOMPARE(falses, avc1 ? 28 : 27);
    // As many samples and packets as rows in the capture rows file.
    const int rows = MediaTools::run("wc", {"-l", mediaPaths(s).at(0)}).trimmed().split(' ').first().toInt();
    // Six rows were asked of writeSealed, so the count from wc is itself checked before samples
    // and packets are measured against it.
    QCOMPARE(rows, 6);
    QCOMPARE(int(result.samples.size()), rows);
    QCOMPARE(int(result.packets.size()), rows);
    QCOMPARE(result.mediaTimescale, quint32(10240));
    QCOMPARE(doc.value("owned_packet_correspondence").toObject().value("contract").toString(),
             QString(avc1 ? "camera-owned-mp4-avc1-packet-configuration-correspondence-1"
                          : "camera-owned-mp4-packet-correspondence-1"));
    if (tracked) {
        // The lease may be let go after the call has returned, so the test waits for the ticket
        // before it takes the final checksums and the temporary folder is deleted.
        QVERIFY(result.readbackRequested && !result.noDecoderRun && result.ticket);
        QVERIFY(waitForNativeMp4Inspection([&]() { return result.ticket->status().released; }, 10000));
    }
    QCOMPARE(sha256sums(root), before);
}

// The test slots run on the application's main thread, and these calls leave out the worker helper
// on purpose. All three must answer with their worker_required code.
void tst_NativeMp4Inspection::guiThread()
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = write(root, 4);
    QCOMPARE(NativeEncodedCameraInspection::inspectMp4Samples(root, s.receipt, {}).code,
             QString("native_mp4_sample_worker_required"));
    // The path "x" names no usable decoder, yet the answer is still about the thread, so that
    // check has to come before the decoder is looked at.
    QCOMPARE(NativeEncodedCameraInspection::inspectPacketCorrespondence(root, s.receipt, "x", {}).code,
             QString("native_mp4_correspondence_worker_required"));
    const auto tracked =
        NativeEncodedCameraInspection::inspectAvcPacketConfigurationCorrespondenceTracked(root, s.receipt, "x", {});
    QCOMPARE(tracked.code, QString("native_mp4_correspondence_worker_required"));
    // A refused tracked call hands out no ticket, since no decoder ran that could still hold
    // anything.
    QVERIFY(!tracked.readbackRequested && tracked.noDecoderRun && !tracked.ticket);
}

void tst_NativeMp4Inspection::correspondenceFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("code");
    // The id is beyond 2,147,483,647, the largest signed 32-bit value, but a JSON double holds it
    // exactly, so it is a whole number that is refused for its size.
    QTest::newRow("session 3,000,000,000") << "idbig" << "native_mp4_correspondence_invalid_inputs";
    QTest::newRow("receipt missing") << "noreceipt" << "native_mp4_correspondence_originals_unavailable";
    QTest::newRow("predicate throws once") << "throw" << "native_mp4_correspondence_cancel_callback_failed";
    // This code has the prefix of the timing readback: the inspection passes the readback's own
    // failure on to the caller.
    QTest::newRow("decoder exits 1") << "exit1" << "encoded_packet_timing_tool_nonzero_exit";
    QTest::newRow("video grown since it was sealed") << "grown" << "native_mp4_correspondence_candidate_invalid";
}

void tst_NativeMp4Inspection::correspondenceFailures()
{
    QFETCH(QString, kind);
    QFETCH(QString, code);
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = RF::writeSealed(root, 7, 3);
    QJsonObject receipt = s.receipt;
    if (kind == "idbig")
        receipt.insert("session_id", 3000000000.0);
    if (kind == "noreceipt")
        QVERIFY(QFile::remove(mediaPaths(s).at(3)));
    if (kind == "grown") {
        writeFile(root + "/grown.mp4", videoBytes(3) + "x");
        QCOMPARE(std::rename(QFile::encodeName(root + "/grown.mp4").constData(),
                             QFile::encodeName(mediaPaths(s).at(1)).constData()),
                 0);
    }
    QString decoder = DecoderPins::ffmpegPath;
    // The fake is pinned by its own digest, so the run gets past the hash check and reaches the
    // exit code that the row is about.
    if (kind == "exit1") {
        EncodedCameraPacketTimingReadback::setPinnedDecoderSha256ForTesting(m_fakeDigest);
        qputenv("KESTRILON_FAKE_DECODER", "exit=1");
        decoder = KESTRILON_FAKE_DECODER;
    }
    int calls = 0;
    std::function<bool()> predicate;
    if (kind == "throw")
        predicate = [&]() -> bool {
            // Only the first poll throws and later ones would say "go on". The inspection must
            // therefore remember the failure and not simply ask again.
            if (++calls == 1)
                throw std::runtime_error("once");
            return false;
        };
    // Taken after the row's own tampering, so that only changes made by the inspection would show.
    const auto before = sha256sums(root);
    const NativeEncodedCameraInspection::CorrespondenceResult result = onWorkerNativeMp4Inspection([&]() {
        return NativeEncodedCameraInspection::inspectAvcPacketConfigurationCorrespondence(root, receipt, decoder, predicate);
    });
    QCOMPARE(result.code, code);
    QVERIFY(!result.consistent && result.payload.isEmpty() && result.samples.empty() && result.packets.empty());
    QVERIFY(!result.cleanupPending);
    QCOMPARE(sha256sums(root), before);
}

// Follows a decoder that cannot be terminated. The child sleeps for 8 seconds, the call is
// cancelled as soon as the child has started, and the call returns with cleanup pending while the
// ticket reports when the child and its leases are gone.
void tst_NativeMp4Inspection::trackedEscrowOutlivesTheCall()
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = RF::writeSealed(root, 7, 3);
    const QString pidFile = m_dir.filePath("escrow.pid");
    EncodedCameraPacketTimingReadback::setPinnedDecoderSha256ForTesting(m_fakeDigest);
    qputenv("KESTRILON_FAKE_DECODER", ("pidfile=" + pidFile + ",sleep=8000").toUtf8());
    OwnedDecoderProcess::setTerminationDisabledForTesting(true);
    const auto result = onWorkerNativeMp4Inspection([&]() {
        // Cancelling waits for the pid file, so the child is certain to be running by then. An
        // earlier cancel would end the call with no child to leave behind.
        return NativeEncodedCameraInspection::inspectAvcPacketConfigurationCorrespondenceTracked(
            root, s.receipt, KESTRILON_FAKE_DECODER, [&]() { return QFile::exists(pidFile); });
    });
    OwnedDecoderProcess::setTerminationDisabledForTesting(false);
    QCOMPARE(result.code, QString("encoded_packet_timing_cleanup_pending"));
    QVERIFY(result.cleanupPending && !result.consistent && result.payload.isEmpty());
    QVERIFY(result.readbackRequested && !result.noDecoderRun && result.ticket);
    // The child still runs: the eight leases are held by the escrow until it has gone.
    QVERIFY(!result.ticket->status().released);
    const qint64 pid = MediaTools::readAll(pidFile).toLongLong();
    QVERIFY(pid > 0 && QFile::exists(QString("/proc/%1").arg(pid)));
    // Twenty seconds leave ample room for the child's eight to run out.
    QVERIFY(waitForNativeMp4Inspection([&]() { return result.ticket->status().released; }, 20000));
    // A process keeps its /proc entry until its parent has reaped it, so this also shows that no
    // zombie remains after the release.
    QVERIFY(!QFile::exists(QString("/proc/%1").arg(pid)));
}

namespace {

// How many descriptors of this process are open on `path`.
int descriptorsOn(const QString &path)
{
    const QByteArray target = QFile::encodeName(path);
    int count = 0;
    // QDir::System is needed because descriptors on pipes and sockets appear as links whose
    // targets do not exist as files.
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        char link[4096];
        const ssize_t length = ::readlink(QFile::encodeName("/proc/self/fd/" + fd).constData(), link, sizeof link);
        // readlink writes no terminating zero, so the length it returned limits the text. The
        // match is by path: the kernel reports resolved paths, so the caller must pass a canonical
        // one, and a file that was replaced under its name no longer matches.
        if (length > 0 && QByteArray(link, int(length)) == target)
            ++count;
    }
    return count;
}

}

// Another, equally well-formed video is put under the sealed video's name after the inspection
// bound and hashed the originals and before its owned readback opens the media: the readback agrees
// with itself, but not with what was bound, and the inspection refuses it.
void tst_NativeMp4Inspection::videoReplacedBeforeTheOwnedReadback()
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = RF::writeSealed(root, 7, 3);
    const QString video = mediaPaths(s).at(1);
    const QString other = root + "/other.mp4";
    int exitCode = -1;
    // Three frames, as many as the session has rows, so the frame count alone does not give the
    // other video away.
    MediaTools::run(DecoderPins::ffmpegPath,
                    {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-frames:v",
                     "3", "-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-use_editlist", "0", other},
                    &exitCode);
    QCOMPARE(exitCode, 0);
    // If both files were equal, the swap would change nothing and the test would prove nothing.
    QVERIFY(MediaTools::readAll(other) != MediaTools::readAll(video));
    // Both runs go through this lambda, and the predicate serves as a probe inside the inspection:
    // it always answers false and so never cancels.
    const auto inspect = [&](const std::function<bool()> &predicate) {
        return onWorkerNativeMp4Inspection([&]() {
            return NativeEncodedCameraInspection::inspectAvcPacketConfigurationCorrespondence(root, s.receipt,
                                                                                            DecoderPins::ffmpegPath, predicate);
        });
    };
    // A clean run, noting at each poll how many descriptors are open on the video. The last rise
    // from the inspection's own hold alone is the escrow taking its lease; the next rise is the
    // owned readback opening the video by its name: the swap goes just before it.
    std::vector<int> open;
    const auto clean = inspect([&]() {
        open.push_back(descriptorsOn(video));
        return false;
    });
    QVERIFY2(clean.consistent, qPrintable(clean.code));
    int leased = -1;
    // For counts 1, 1, 2, 1, 1, 2, 2, 3 the step from 1 to 2 occurs at index 1 and again at index
    // 4. Later matches overwrite earlier ones, so leased ends as 4.
    for (int i = 0; i + 1 < int(open.size()); ++i)
        if (open[std::size_t(i)] == 1 && open[std::size_t(i) + 1] >= 2)
            leased = i;
    QVERIFY(leased > 0);
    int swapAt = -1;
    // Stops at the first rise after the lease. In the same example the count goes from 2 to 3
    // after index 6, so swapAt is 6, the last poll before the readback has the video open.
    for (int i = leased + 1; swapAt < 0 && i + 1 < int(open.size()); ++i)
        if (open[std::size_t(i) + 1] > open[std::size_t(i)])
            swapAt = i;
    QVERIFY(swapAt > leased);

    int calls = 0;
    bool swapped = false;
    const auto result = inspect([&]() {
        // Counting from zero makes calls match the indices noted in the first run. The rename
        // replaces the name in one step, so the readback finds a whole video there and not a
        // half-written one.
        if (calls++ == swapAt)
            swapped = ::rename(QFile::encodeName(other).constData(), QFile::encodeName(video).constData()) == 0;
        return false;
    });
    // Without this check a second run with fewer polls, or a failed rename, could not be told from
    // an inspection that overlooked the swap.
    QVERIFY(swapped);
    QCOMPARE(result.code, QString("native_mp4_correspondence_cross_binding_failed"));
    QVERIFY(!result.consistent && result.payload.isEmpty() && result.samples.empty() && result.packets.empty());
    QVERIFY(!result.cleanupPending);
}

// Creates a QCoreApplication on the main thread and runs the slots there, which is what guiThread
// depends on.
QTEST_GUILESS_MAIN(tst_NativeMp4Inspection)
#include "tst_NativeMp4Inspection.moc"
