/*
 * Exercises the reader of finished recordings against real sessions written by SaverEngine and
 * small crafted ones that are broken in one chosen way. A test first puts chart, camera and
 * source-clock files in its own folder, then opens chart and camera through openPreparedRecording.
 * The chart device held by that result is passed on to readSourceClockSidecar, which pairs clock
 * rows with chart records. Refusals are exceptions, which failureOf turns into text for an exact
 * comparison, "<no error>" meaning success. The observer hook of HeldFile is shared by the
 * process, so it is cleared after each test.
 */
#include "RecordingFixture.h"

#include "acquisition/SaverEngine.h"
#include "camera/ClockContracts.h"
#include "evidence/KestrilonNextError.h"
#include "next/evidence/PreparedRecordingReadback.h"
#include "next/evidence/SourceClockHeader.h"
#include "platform/HeldFile.h"
#include "tests/FifoCall.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

using namespace RecordingFixture;

namespace {

// The refusal texts here are compared whole, so a change of wording in the reader must be repeated
// here.
const QString kBusy = QStringLiteral("Prepared recording is unavailable or busy; stop other writers and retry without altering evidence");
// One text covers several causes: an absent file, a link, a folder, a FIFO and a relative path all
// give it.
const QString kMissing = QStringLiteral("Prepared recording file is missing or is not a regular local file; retain all evidence");
// Covers an empty chart as well as a chart or camera whose size is not a whole number of records.
const QString kTruncated = QStringLiteral("Prepared recording is empty or has a truncated record; no partial load is allowed");
const QString kBound = QStringLiteral("Prepared recording exceeds the development reader bound; preserve it for independent review");

// Renames the chart away and puts an identical copy in its place at the second chunk: another
// program's replacement in the middle of a read.
class Replacer : public HeldFile::Observer
{
public:
    QString path;
    // Inode of the file to replace. Reads of other files, such as the camera, pass by untouched.
    quint64 inode = 0;
    // Set once the swap has run, and checked by the test to prove that it did.
    bool done = false;
    void reading(const HeldFile::Identity &opened, qint64 offset, qint64, int &) override
    {
        // Offset 0 is skipped so that the reader has already taken one chunk from the old file.
        // The opened file keeps its inode after the rename, so without the done flag each later
        // chunk would start the swap again.
        if (done || opened.inode != inode || offset == 0)
            return;
        done = true;
        // The bytes must be read before the rename, since the path is gone afterwards.
        const QByteArray bytes = readFile(path);
        // The old file is moved rather than deleted. While it exists its inode number cannot be
        // given to the copy, so the two identities are sure to differ.
        QFile::rename(path, path + QStringLiteral(".moved"));
        writeFile(path, bytes);
    }
};

// Out of line: inlined, GCC takes a detached QByteArray's bytes for its 24-byte header.
__attribute__((noinline)) char *writableBytes(QByteArray &bytes)
{
    // data() detaches an array that is shared, so writes through the pointer change this array and
    // no copy of it.
    return bytes.data();
}

// Uses lstat, so a link would give its own inode and not its target's. Failure gives 0, with which
// Replacer would not find the chart and its done flag would stay false.
quint64 inodeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// QJsonObject keeps its keys sorted by name, so its own order says nothing about columns. This
// walks the column list instead and collects the keys that are present. A key outside the list is
// not reported here, which is why rowObjects also checks the object's size.
QStringList keysInColumnOrder(const QJsonObject &object)
{
    QStringList keys;
    for (const QString &column : sourceClockColumns())
        if (object.contains(column))
            keys << column;
    return keys;
}

}

// Qt Test runs the private slots: initTestCase once, then init and cleanup around each test
// function and each of its data rows. A slot ending in _data supplies the rows for the slot of the
// same name.
class tst_PreparedRecordingReadback : public QObject
{
    Q_OBJECT

private:
    // Holds everything the tests write and is deleted with the test object.
    QTemporaryDir dir;
    // Folder of the current test or data row, set by init.
    QString folder;
    // Shared by the whole run, so a test that uses it must leave its files unchanged.
    Recorded recorded; // 5000 real rows, recorded once

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Both variables are set before the first recording is made, so that they already point
        // into the temporary directory when the recording code runs.
        qputenv("KESTRILON_DATA_DIR", dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", dir.filePath(QStringLiteral("keys")).toUtf8());
        recorded = record(dir.filePath(QStringLiteral("recorded")), 41, 5000);
        // A failure here makes Qt Test skip the remaining tests, so none of them runs on a short
        // recording.
        QCOMPARE(recorded.rows, qint64(5000));
    }

    // Builds a folder name from the function and the row tag, for example
    // "cameraPresence-two_records". Tags within one function must stay distinct after spaces
    // become underscores, because mkpath also succeeds on an existing folder and two rows would
    // then share files.
    void init()
    {
        QString name = QString::fromLatin1(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            name += QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        folder = dir.filePath(name);
        QVERIFY(QDir().mkpath(folder));
    }

    // Replacer is a local variable of its test, so a pointer left behind would dangle. Clearing it
    // here also covers a test that returns early from a failed check.
    void cleanup() { HeldFile::setObserverForTesting(nullptr); }

    // ---- a real recording ------------------------------------------------------------------

    void recordedSessionReadsBack()
    {
        const QString chartPath = recorded.folder + QStringLiteral("/41");
        const QString cameraPath = recorded.folder + QStringLiteral("/cam41");
        const QString clockPath = recorded.folder + QStringLiteral("/session-41.native-source-clock");
        // Digests of all three files, compared again at the end to show that neither the reading
        // nor the refused writer changed a byte.
        const QString before = sha256sum(chartPath) + sha256sum(cameraPath) + sha256sum(clockPath);

        PreparedRecordingHold hold = openPreparedRecording(recorded.folder, 41, PreparedRecording::evidenceByteBound);
        QVERIFY(hold.chart.isValid() && hold.camera.isValid());
        // Opening has read both files through for their digests, so the devices must be rewound
        // before anyone else reads them.
        QCOMPARE(hold.chart.device->pos(), qint64(0));
        QCOMPARE(hold.camera.device->pos(), qint64(0));
        const QJsonObject r = hold.readability;
        QCOMPARE(r.value("contract").toString(), QStringLiteral("native-prepared-recording-readability-1"));
        QCOMPARE(r.value("chart_records").toDouble(), 5000.0);
        QCOMPARE(r.value("legacy_camera_records").toDouble(), 500.0);
        QCOMPARE(r.value("chart_sha256").toString(), sha256sum(chartPath));
        QCOMPARE(r.value("camera_sha256").toString(), sha256sum(cameraPath));
        QCOMPARE(r.value("legacy_camera_status").toString(), QStringLiteral("readable_layout"));
        QCOMPARE(r.value("read_only"), QJsonValue(true));
        // A readable layout says nothing about where the data came from, so these claims stay
        // false even for a real recording.
        QCOMPARE(r.value("origin_verified"), QJsonValue(false));
        QCOMPARE(r.value("professional_ready"), QJsonValue(false));
        // The nine fields checked above are the whole object. A new field fails here until the
        // test covers it.
        QCOMPARE(r.size(), 9);

        const SourceClockReadback back = readSourceClockSidecar(
            recorded.folder, 41, recorded.clock, receiptDigest(), recorded.finalization,
            *hold.chart.device, PreparedRecording::evidenceRecordBound);
        // The sidecar reader has gone through the chart on the same device and must hand it back
        // at the start.
        QCOMPARE(hold.chart.device->pos(), qint64(0));
        QVERIFY(back.handle.isValid());
        QCOMPARE(back.bytes, readFile(clockPath));
        const QJsonObject b = back.readback;
        QCOMPARE(b.value("contract").toString(), QStringLiteral("native-source-clock-readback-1"));
        QCOMPARE(b.value("chart_records").toDouble(), 5000.0);
        QCOMPARE(b.value("decoded_callback_records").toDouble(), 5000.0);
        QCOMPARE(b.value("legacy_interpolated_records").toDouble(), 0.0);
        QCOMPARE(b.value("unknown_callback_records").toDouble(), 0.0);
        QCOMPARE(b.value("simulated_records").toDouble(), 0.0);
        QCOMPARE(b.value("pre_origin_receipts").toDouble(), 0.0);
        QCOMPARE(b.value("clock").toObject(), recorded.clock);
        QCOMPARE(b.value("source_clock_sha256").toString(), sha256sum(clockPath));
        // The gate is compared as a JSON value, so its type must survive as well as its number.
        QCOMPARE(b.value("source_gate_ticks"), recorded.finalization.value("source_gate_ticks"));
        QCOMPARE(b.value("exact_chart_pairing"), QJsonValue(true));
        QCOMPARE(b.value("time_source").toString(), QStringLiteral("host_qpc_receipt_not_device_clock"));
        QCOMPARE(b.value("device_clock_verified"), QJsonValue(false));
        QCOMPARE(b.value("sensor_authenticity_verified"), QJsonValue(false));
        QCOMPARE(b.value("professional_ready"), QJsonValue(false));
        // As with the readability object, the count pins the set of fields checked above.
        QCOMPARE(b.size(), 15);

        // The hold keeps our own writers out.
        {
            // This second saver lives only inside the block, while the hold is still in place, so
            // its attempt to open session 41 has to return false.
            SaverEngine saver(recorded.folder + QLatin1Char('/'));
            QVERIFY(!saver.openPreparedSession(41, recorded.clock, receiptDigest()));
        }
        // The sidecar starts with a 72-byte header followed by 72-byte rows, so row 0 covers bytes
        // 72 to 143.
        const QByteArray firstRow = back.bytes.mid(72, 72);
        const QJsonObject row = sourceClockRowObject(firstRow, recorded.clock);
        QCOMPARE(row.value("source_origin").toString(), QStringLiteral("decoded_callback"));
        QCOMPARE(row.value("counter").toInt(), 0);
        QCOMPARE(row.value("counter_delta").toInt(), 1);
        // Generations are 64-bit and travel as text, because a JSON number held as a double is
        // exact only up to 2^53.
        QCOMPARE(row.value("connection_generation").toString(), QStringLiteral("2"));

        // Assigning an empty hold releases the chart and camera before the final digests are
        // taken.
        hold = PreparedRecordingHold();
        QCOMPARE(sha256sum(chartPath) + sha256sum(cameraPath) + sha256sum(clockPath), before);
    }

    void cameraPresence_data()
    {
        QTest::addColumn<int>("cameraBytes"); // -1: no camera file
        QTest::addColumn<double>("records");
        QTest::addColumn<QString>("status");
        // An absent camera and an empty one both have 0 records, so only the status, the handle
        // and the digest tell them apart.
        QTest::newRow("absent") << -1 << 0.0 << QStringLiteral("not_recorded");
        QTest::newRow("empty") << 0 << 0.0 << QStringLiteral("empty");
        // A camera record is 80 bytes, so 160 bytes make 2 records. The content is filler, as only
        // the layout is judged.
        QTest::newRow("two records") << 160 << 2.0 << QStringLiteral("readable_layout");
    }

    void cameraPresence()
    {
        QFETCH(int, cameraBytes);
        QFETCH(double, records);
        QFETCH(QString, status);
        Crafted c;
        c.add(1000, 1000);
        c.noCamera = cameraBytes < 0;
        // The max keeps the -1 marker from being used as a size.
        c.camera = QByteArray(std::max(cameraBytes, 0), '\x07');
        c.write(folder);
        const PreparedRecordingHold hold = openPreparedRecording(folder, c.sessionId, 1000);
        QCOMPARE(hold.camera.isValid(), cameraBytes >= 0);
        QCOMPARE(hold.readability.value("legacy_camera_records").toDouble(), records);
        QCOMPARE(hold.readability.value("legacy_camera_status").toString(), status);
        // With no camera file the digest is blank. An empty file still gets the digest of zero
        // bytes.
        QCOMPARE(hold.readability.value("camera_sha256").toString(),
                 cameraBytes < 0 ? QString() : sha256sum(folder + QStringLiteral("/cam5")));
    }

    // The kind number selects the case in the switch of recordFileRefusals, so the two lists must
    // be changed together.
    void recordFileRefusals_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("session 0") << 0 << QStringLiteral("Invalid prepared recording selection or development reader bound");
        QTest::newRow("bound 0") << 1 << QStringLiteral("Invalid prepared recording selection or development reader bound");
        QTest::newRow("chart of 0 bytes") << 2 << kTruncated;
        QTest::newRow("chart of 27 bytes") << 3 << kTruncated;
        QTest::newRow("packet type 2") << 4 << QStringLiteral("Prepared recording contains an unsupported chart packet type; no data was repaired");
        QTest::newRow("whole records above the bound") << 5 << kBound;
        QTest::newRow("chart missing") << 6 << kMissing;
        QTest::newRow("chart is a link") << 7 << kMissing;
        QTest::newRow("chart is a folder") << 8 << kMissing;
        QTest::newRow("camera is a folder") << 9 << kMissing;
        QTest::newRow("camera of 81 bytes") << 10 << kTruncated;
        QTest::newRow("camera is a link") << 11 << kMissing;
        QTest::newRow("folder reached through a link") << 12 << QStringLiteral("Prepared recording redirects to an unsupported file");
        QTest::newRow("relative folder") << 13 << kMissing;
        QTest::newRow("chart is a FIFO") << 14 << kMissing;
        QTest::newRow("camera is a FIFO") << 15 << kMissing;
    }

    void recordFileRefusals()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        // The starting point is valid: three chart records of 26 bytes and one camera record of
        // 80. Each case then spoils one thing, so the message can be traced to it.
        Crafted c;
        for (int i = 0; i < 3; ++i)
            c.add(1000 + i, 1000 + i);
        c.camera = QByteArray(80, 'c');
        c.write(folder);
        const QString chart = folder + QStringLiteral("/5");
        const QString camera = folder + QStringLiteral("/cam5");
        qint64 session = 5;
        qint64 bound = 1000;
        QString at = folder;
        switch (kind) {
        case 0: session = 0; break;
        case 1: bound = 0; break;
        case 2: writeFile(chart, QByteArray()); break;
        // 27 bytes are one whole record and one byte over, which must not be read as a single
        // record.
        case 3: writeFile(chart, QByteArray(27, '\0')); break;
        case 4: {
            QByteArray bytes = readFile(chart);
            // Index 51 is the last byte of the second record, where the packet type is stored. The
            // first record stays valid, so the check has to go beyond it.
            bytes[26 + 25] = 2;
            writeFile(chart, bytes);
            break;
        }
        // Three records make 78 bytes, one more than this bound. The size is a whole number of
        // records, so truncation cannot be the reason for the refusal.
        case 5: bound = 77; break;
        case 6: QFile::remove(chart); break;
        case 7:
            // The link leads to a perfectly good chart, so the link itself is the only ground for
            // refusing it.
            QFile::rename(chart, chart + QStringLiteral(".real"));
            QVERIFY(QFile::link(chart + QStringLiteral(".real"), chart));
            break;
        case 8: QFile::remove(chart); QVERIFY(QDir().mkdir(chart)); break;
        case 9: QFile::remove(camera); QVERIFY(QDir().mkdir(camera)); break;
        // One whole camera record and one extra byte.
        case 10: writeFile(camera, QByteArray(81, '\0')); break;
        case 11:
            QFile::rename(camera, camera + QStringLiteral(".real"));
            QVERIFY(QFile::link(camera + QStringLiteral(".real"), camera));
            break;
        case 12:
            // The files inside are regular here and only the folder is reached through a link,
            // which has a message of its own.
            at = folder + QStringLiteral("-link");
            QVERIFY(QFile::link(folder, at));
            break;
        case 13: at = QStringLiteral("relative/folder"); break;
        case 14: QVERIFY(QFile::remove(chart)); QVERIFY(FifoCall::make(chart)); break;
        case 15: QVERIFY(QFile::remove(camera)); QVERIFY(FifoCall::make(camera)); break;
        }
        // Taken after the case has been set up. System and Hidden make the listing include FIFOs
        // and dot files, so any file that a refused open leaves behind or removes will show.
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden);
        QString failure;
        const auto open = [&] { failure = failureOf([&] { openPreparedRecording(at, session, bound); }); };
        // Opening a FIFO for reading can block until a writer appears. These two cases go through
        // FifoCall so that a blocking open is reported as a failure and does not hang the run.
        if (kind == 14 || kind == 15)
            QVERIFY(FifoCall::returnsWithin(kind == 14 ? chart : camera, open));
        else
            open();
        QCOMPARE(failure, message);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden), before);
    }

    // A file the saver still writes (its exclusive lock) is busy, not read.
    void fileOurWriterHoldsIsBusy()
    {
        SaverEngine saver(folder + QLatin1Char('/'));
        // The session must be open first, or there would be no files and the reader would report
        // them as missing instead of busy.
        QVERIFY(saver.openPreparedSession(8, clockObject(qpcNow()), receiptDigest()));
        QCOMPARE(failureOf([&] { openPreparedRecording(folder, 8, 1000); }), kBusy);
        saver.closeSourceGate();
        saver.finalizeSession();
    }

    void sourceClockOfAWriterIsBusy()
    {
        Crafted c;
        c.add(1000, 1000);
        c.write(folder);
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/session-5.native-source-clock"));
        // flock belongs to the open file description, so a lock taken through this separate
        // descriptor conflicts with the reader even within one process. It stands in for a writer.
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        // This succeeds while the sidecar is locked, because the lock is on the sidecar and not on
        // the chart or camera.
        PreparedRecordingHold hold = openPreparedRecording(folder, 5, 1000);
        QCOMPARE(failureOf([&] {
                     readSourceClockSidecar(folder, 5, c.clock(), receiptDigest(), c.finalization(),
                                            *hold.chart.device, 10);
                 }),
                 QStringLiteral("Source clock sidecar is busy or unreadable"));
        ::close(fd);
        // Closing the descriptor drops the lock. The same hold then serves a second attempt, so a
        // busy sidecar does not spoil the opened chart.
        QCOMPARE(failureOf([&] {
                     readSourceClockSidecar(folder, 5, c.clock(), receiptDigest(), c.finalization(),
                                            *hold.chart.device, 10);
                 }),
                 QStringLiteral("<no error>"));
    }

    // Another program replaces the chart between two chunks: the identity re-checks catch it.
    void replacementDuringReadIsCaught()
    {
        // At 26 bytes a record, 5000 rows give 130000 chart bytes. The chart must span more than
        // one chunk or Replacer would never act.
        const Recorded r = record(folder, 3, 5000);
        QCOMPARE(r.rows, qint64(5000));
        Replacer replacer;
        replacer.path = folder + QStringLiteral("/3");
        replacer.inode = inodeOf(replacer.path);
        HeldFile::setObserverForTesting(&replacer);
        QCOMPARE(failureOf([&] { openPreparedRecording(folder, 3, PreparedRecording::evidenceByteBound); }),
                 QStringLiteral("Prepared recording changed during inspection"));
        // Confirms that the swap took place, so the error above was raised with a replaced file
        // and not for some other reason.
        QVERIFY(replacer.done);
    }

    // ---- source-clock rows ------------------------------------------------------------------

    void sourceClockChecks_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        const QString ok = QStringLiteral("<no error>");
        const QString bound = QStringLiteral("Source clock record bound exceeded");
        const QString layout = QStringLiteral("Source clock index/layout/admission mismatch");
        const QString receipt = QStringLiteral("Source receipt clock/provenance mismatch");
        const QString synthesized = QStringLiteral("Invalid synthesized source record");
        QTest::newRow("as written") << "none" << ok;
        // The accepted count must be a whole, non-negative JSON number within the caller's bound.
        // A fraction, a missing value and the text "3" all end in the same refusal.
        QTest::newRow("accepted 2.5") << "accepted 2.5" << bound;
        QTest::newRow("accepted -1") << "accepted -1" << bound;
        QTest::newRow("accepted missing") << "accepted missing" << bound;
        QTest::newRow("accepted as text") << "accepted text" << bound;
        QTest::newRow("accepted above the bound") << "bound 2" << bound;
        QTest::newRow("one extra row") << "extra row" << QStringLiteral("Source clock file layout/size mismatch");
        QTest::newRow("one row short") << "short" << QStringLiteral("Source clock file layout/size mismatch");
        QTest::newRow("sidecar missing") << "missing" << QStringLiteral("Required source clock sidecar is missing or redirects");
        QTest::newRow("sidecar is a link") << "link" << QStringLiteral("Required source clock sidecar is missing or redirects");
        QTest::newRow("digest bit in the header") << "header digest" << QStringLiteral("Source clock belongs to another session/clock");
        QTest::newRow("another session") << "session 6" << QStringLiteral("Source clock belongs to another session/clock");
        QTest::newRow("content digest") << "content digest" << QStringLiteral("Source clock content digest mismatch");
        QTest::newRow("upper-case content digest") << "upper digest" << QStringLiteral("Source clock content digest mismatch");
        QTest::newRow("gate below origin") << "gate 999" << QStringLiteral("Source admission gate precedes session origin");
        QTest::newRow("gate 0100") << "gate 0100" << QStringLiteral("Invalid source-clock integer encoding");
        // The gate is inclusive: an admission equal to it passes and one tick later is refused.
        // Admissions may repeat but not go back.
        QTest::newRow("admission at the gate") << "admission gate" << ok;
        QTest::newRow("admission past the gate") << "admission gate+1" << layout;
        QTest::newRow("equal admissions") << "equal admissions" << ok;
        QTest::newRow("admission moves back") << "admission back" << layout;
        QTest::newRow("admission before origin") << "admission 999" << layout;
        QTest::newRow("index off") << "index" << layout;
        QTest::newRow("packet type differs") << "packet type" << layout;
        QTest::newRow("flags 32") << "flags 32" << layout;
        QTest::newRow("reserved byte") << "reserved" << layout;
        QTest::newRow("chart byte changed") << "chart byte" << QStringLiteral("Source clock row does not match its exact chart bytes");
        QTest::newRow("chart shorter than the rows") << "chart short" << QStringLiteral("Source clock/chart readback incomplete");
        QTest::newRow("receipt at admission") << "receipt = admission" << ok;
        QTest::newRow("receipt after admission") << "receipt > admission" << receipt;
        QTest::newRow("receipt 0") << "receipt 0" << receipt;
        QTest::newRow("receipt moves back") << "receipt back" << receipt;
        QTest::newRow("generation 0") << "generation 0" << receipt;
        QTest::newRow("origin code 3") << "origin 3" << receipt;
        // The pre-origin flag and the receipt must agree in both directions: an early receipt
        // needs the flag, and the flag needs an early receipt.
        QTest::newRow("pre-origin receipt with flag") << "pre-origin" << ok;
        QTest::newRow("pre-origin receipt without flag") << "pre-origin no flag" << receipt;
        QTest::newRow("flag without pre-origin receipt") << "flag no pre-origin" << receipt;
        QTest::newRow("counter without flag") << "counter" << QStringLiteral("Unavailable source counter must remain absent");
        QTest::newRow("delta without flag") << "delta" << QStringLiteral("Unavailable source delta must remain absent");
        QTest::newRow("decoded claims interpolation") << "decoded interpolation" << QStringLiteral("Decoded receipt cannot claim interpolation");
        // An interpolated row needs an index from 1 to one below its total. A total of 4 passes
        // and 5 does not.
        QTest::newRow("interpolation 1 of 2") << "interp 1 2" << ok;
        QTest::newRow("interpolation 3 of 4") << "interp 3 4" << ok;
        QTest::newRow("interpolation 2 of 2") << "interp 2 2" << synthesized;
        QTest::newRow("interpolation 1 of 5") << "interp 1 5" << synthesized;
        QTest::newRow("interpolation 0 of 3") << "interp 0 3" << synthesized;
        QTest::newRow("interpolation with counter") << "interp counter" << synthesized;
        QTest::newRow("unknown origin") << "unknown" << ok;
        QTest::newRow("unknown origin with a generation") << "unknown generation" << QStringLiteral("Unknown callback cannot claim source evidence");
        QTest::newRow("unknown origin with flags") << "unknown flags" << QStringLiteral("Unknown callback cannot claim source evidence");
        QTest::newRow("clock contract") << "clock" << QStringLiteral("Invalid source clock contract");
    }

    void sourceClockChecks()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        Crafted c;
        c.add(1000, 1000);
        // Row 1 is the one most cases edit. Its admission of 2000 and receipt of 1500 lie strictly
        // between those of its neighbours, which leaves room to move either value.
        c.add(2000, 1500, 0);
        c.add(3000, 2500);
        qint64 recordBound = 10;
        QJsonObject clock = c.clock();
        // Fetches a fresh pointer for each edit, so none is kept while the row list changes.
        auto row = [&](int i) { return writableBytes(c.rows[i]); };
        // Cleared by the branches that build their own finalization, so that the common path does
        // not replace it.
        bool refinalize = true;
        QJsonObject fin;
        // These edits come last, after the finalization has been made, so it still describes three
        // good rows.
        const std::function<void()> afterWrite = [&] {
            if (change == "missing")
                QFile::remove(folder + "/session-5.native-source-clock");
            if (change == "link") {
                const QString p = folder + "/session-5.native-source-clock";
                QFile::rename(p, p + ".real");
                QFile::link(p + ".real", p);
            }
            if (change == "chart short")
                writeFile(folder + "/5", readFile(folder + "/5").left(52));
        };
        if (change == "extra row") {
            c.add(3500, 3500);
            c.write(folder);
            // The digest is taken over the file with four rows while the count says 3. Only the
            // size is wrong: 360 bytes where 72 + 3 * 72 = 288 are expected.
            fin = finalizationOf(3, readFile(folder + "/session-5.native-source-clock"), c.gate);
            refinalize = false;
        } else if (change == "short") {
            // The finalization is taken while there are still three rows; one is then removed from
            // both lists. The file has 216 bytes instead of 288, and the size is reported before
            // the digest, which differs too.
            fin = c.finalization();
            c.rows.removeLast();
            c.chart.removeLast();
            c.write(folder);
            refinalize = false;
        } else if (change == "header digest") {
            c.write(folder);
            QByteArray bytes = readFile(folder + "/session-5.native-source-clock");
            bytes[50] = char(bytes.at(50) ^ 0x01);
            writeFile(folder + "/session-5.native-source-clock", bytes);
            // The finalization is built from the altered bytes, so the content digest agrees and
            // the header comparison has to find the flipped bit.
            fin = finalizationOf(3, bytes, c.gate);
            refinalize = false;
        }
        if (refinalize) {
            if (change == "admission gate") qToLittleEndian<quint64>(c.gate, row(2) + 8);
            if (change == "admission gate+1") qToLittleEndian<quint64>(c.gate + 1, row(2) + 8);
            // The receipt was 2500 and is lowered as well, since a receipt later than its
            // admission would be refused for another reason.
            if (change == "equal admissions") { qToLittleEndian<quint64>(2000, row(2) + 8); qToLittleEndian<quint64>(2000, row(2) + 16); }
            // The receipt of 2500 now lies after the admission too, but the backward admission is
            // reported first.
            if (change == "admission back") qToLittleEndian<quint64>(1999, row(2) + 8);
            if (change == "admission 999") qToLittleEndian<quint64>(999, row(0) + 8);
            if (change == "index") qToLittleEndian<qint64>(2, row(1));
            if (change == "packet type") row(1)[33] = 1;
            // 0x23 is the counter flag 0x01 and the delta flag 0x02 plus 0x20, a bit that the
            // reader does not accept.
            if (change == "flags 32") row(1)[34] = char(0x23);
            if (change == "reserved") row(1)[39] = 1;
            // The row was built from the earlier bytes, so it no longer matches. Byte 3 is not the
            // packet type, so the chart itself still opens.
            if (change == "chart byte") c.chart[1][3] = char(c.chart[1][3] ^ 0x40);
            if (change == "receipt = admission") qToLittleEndian<quint64>(2000, row(1) + 16);
            if (change == "receipt > admission") qToLittleEndian<quint64>(2001, row(1) + 16);
            if (change == "receipt 0") qToLittleEndian<quint64>(0, row(1) + 16);
            // 999 lies before the origin of 1000, so the flag 0x10 is set along with it. What
            // remains wrong is that the receipt is earlier than the 1000 of row 0.
            if (change == "receipt back") { qToLittleEndian<quint64>(999, row(1) + 16); row(1)[34] = char(0x13); }
            if (change == "generation 0") qToLittleEndian<quint64>(0, row(1) + 24);
            if (change == "origin 3") row(1)[32] = 3;
            if (change == "pre-origin") { qToLittleEndian<quint64>(500, row(0) + 16); row(0)[34] = char(0x13); }
            if (change == "pre-origin no flag") qToLittleEndian<quint64>(500, row(0) + 16);
            if (change == "flag no pre-origin") row(0)[34] = char(0x13);
            // Leaves out flag 0x01 but keeps the counter byte, so a value is present that the
            // flags call unavailable. The next case does the same for the delta and flag 0x02.
            if (change == "counter") row(1)[34] = char(0x02);
            if (change == "delta") row(1)[34] = char(0x01);
            if (change == "decoded interpolation") row(1)[38] = 2;
            // Turns row 1 into an interpolated one: origin code 2, no counter, and a delta of 1
            // only if the flags announce it. Index and total come from the case, so its fault is
            // the only one in the row.
            auto interpolate = [&](int index, int total, int flags) {
                row(1)[32] = 2;
                row(1)[34] = char(flags);
                row(1)[35] = 0;
                row(1)[36] = char((flags & 0x02) ? 1 : 0);
                row(1)[37] = char(index);
                row(1)[38] = char(total);
            };
            if (change == "interp 1 2") interpolate(1, 2, 0x02);
            if (change == "interp 3 4") interpolate(3, 4, 0x00);
            if (change == "interp 2 2") interpolate(2, 2, 0x02);
            if (change == "interp 1 5") interpolate(1, 5, 0x02);
            if (change == "interp 0 3") interpolate(0, 3, 0x02);
            if (change == "interp counter") interpolate(1, 2, 0x03);
            // Clears receipt and generation (bytes 16 to 31) and flags, counter, delta, index and
            // total (bytes 34 to 38). Byte 33 is left alone, because the packet type must still
            // match the chart.
            auto unknown = [&] {
                std::memset(row(1) + 16, 0, 16);
                row(1)[32] = 0;
                std::memset(row(1) + 34, 0, 5);
            };
            if (change == "unknown") unknown();
            if (change == "unknown generation") { unknown(); qToLittleEndian<quint64>(4, row(1) + 24); }
            if (change == "unknown flags") { unknown(); row(1)[34] = 0x08; }
            c.write(folder);
            fin = c.finalization();
            // Changed after finalization() has filled the object, which would otherwise overwrite
            // it. 999 is one tick below the origin.
            if (change == "gate 999") fin["source_gate_ticks"] = QStringLiteral("999");
            // As a number this gate would lie well after the last admission of 3000, so the
            // leading zero is the only ground for refusing it.
            if (change == "gate 0100") fin["source_gate_ticks"] = QStringLiteral("0100000");
        }
        if (change == "accepted 2.5") fin["accepted_chart_records"] = 2.5;
        if (change == "accepted -1") fin["accepted_chart_records"] = -1;
        if (change == "accepted missing") fin.remove("accepted_chart_records");
        if (change == "accepted text") fin["accepted_chart_records"] = QStringLiteral("3");
        if (change == "bound 2") recordBound = 2;
        if (change == "content digest") fin["source_clock_sha256"] = QString(64, QLatin1Char('0'));
        // The digest is the right one in upper case, so the comparison must be case-sensitive.
        if (change == "upper digest") fin["source_clock_sha256"] = fin.value("source_clock_sha256").toString().toUpper();
        // Only the clock passed to the reader changes; the sidecar was written with the original.
        if (change == "clock") clock["clock_id"] = QStringLiteral("00000000-0000-0000-0000-000000000000");
        const qint64 session = change == "session 6" ? 6 : 5;
        if (session == 6) {
            // The copies carry the name of session 6 while the header inside still names session
            // 5. The chart is copied too, so that session 6 can be opened at all.
            QFile::copy(folder + "/5", folder + "/6");
            QFile::copy(folder + "/session-5.native-source-clock", folder + "/session-6.native-source-clock");
        }
        afterWrite();

        // Opened outside failureOf, because chart and camera must be acceptable in every case. An
        // exception here is an error of the test setup and not the expected refusal.
        PreparedRecordingHold hold = openPreparedRecording(folder, session, 1000);
        SourceClockReadback back;
        const QString failure = failureOf([&] {
            back = readSourceClockSidecar(folder, session, clock, receiptDigest(), fin,
                                          *hold.chart.device, recordBound);
        });
        QCOMPARE(failure, message);
        if (message == QLatin1String("<no error>")) {
            QCOMPARE(hold.chart.device->pos(), qint64(0));
            const QJsonObject b = back.readback;
            const double unknownRows = change.startsWith("unknown") ? 1 : 0;
            const double interpolated = change.startsWith("interp") ? 1 : 0;
            QCOMPARE(b.value("unknown_callback_records").toDouble(), unknownRows);
            QCOMPARE(b.value("legacy_interpolated_records").toDouble(), interpolated);
            // Each of the three rows falls under exactly one origin, so the decoded count is what
            // the other two leave over.
            QCOMPARE(b.value("decoded_callback_records").toDouble(), 3 - unknownRows - interpolated);
            QCOMPARE(b.value("pre_origin_receipts").toDouble(), change == "pre-origin" ? 1.0 : 0.0);
        } else {
            QVERIFY(!back.handle.isValid());
        }
    }

    void noAcceptedRecords()
    {
        Crafted c;
        c.add(1000, 1000);
        c.write(folder);
        // Replaces the sidecar with a bare header. The chart keeps its one record, so a recording
        // with no accepted rows can still have bytes in its chart.
        writeFile(folder + "/session-5.native-source-clock", buildSourceClockHeader(5, c.clock(), receiptDigest()));
        const QJsonObject fin = finalizationOf(0, readFile(folder + "/session-5.native-source-clock"), c.gate);
        PreparedRecordingHold hold = openPreparedRecording(folder, 5, 1000);
        const SourceClockReadback back = readSourceClockSidecar(folder, 5, c.clock(), receiptDigest(), fin,
                                                                *hold.chart.device, 10);
        QCOMPARE(back.bytes.size(), 72);
        for (const char *key : {"chart_records", "decoded_callback_records", "legacy_interpolated_records",
                                "unknown_callback_records", "simulated_records", "pre_origin_receipts"})
            QCOMPARE(back.readback.value(QLatin1String(key)).toDouble(), 0.0);
    }

    void simulatedRowsAreCounted()
    {
        Crafted c;
        c.add(1000, 1000);
        c.add(1100, 1100);
        // 0x0B is the simulated flag 0x08 added to counter 0x01 and delta 0x02. The origin byte is
        // untouched, so simulation is counted separately from the origin.
        c.rows[1][34] = char(0x0B);
        c.write(folder);
        PreparedRecordingHold hold = openPreparedRecording(folder, 5, 1000);
        const SourceClockReadback back = readSourceClockSidecar(folder, 5, c.clock(), receiptDigest(),
                                                                c.finalization(), *hold.chart.device, 10);
        QCOMPARE(back.readback.value("simulated_records").toDouble(), 1.0);
    }

    // ---- helpers -----------------------------------------------------------------------------

    void rowObjects()
    {
        Crafted c;
        c.origin = 1000;
        c.add(1000, 1000);
        QByteArray interpolated = c.rows[0];
        interpolated[32] = 2;
        // 0x06 is the delta flag 0x02 and the increment flag 0x04. Without 0x01 the counter comes
        // out as null and not as 0.
        interpolated[34] = char(0x06);
        interpolated[36] = 3;
        interpolated[37] = 1;
        interpolated[38] = 3;
        // The receipt is 1000 + 1500000001 = 1500001001 ticks, or 1.500000001 seconds after the
        // origin. It is far later than the admission of 1000, yet accepted, because this function
        // only translates a row and leaves the order checks to the sidecar reader.
        qToLittleEndian<quint64>(1000 + 1500000001ull, interpolated.data() + 16);
        const QJsonObject o = sourceClockRowObject(interpolated, c.clock());
        // Together with the size of 12 this shows that the object has each column and nothing
        // more.
        QCOMPARE(keysInColumnOrder(o), sourceClockColumns());
        QCOMPARE(o.size(), 12);
        QCOMPARE(o.value("source_origin").toString(), QStringLiteral("legacy_interpolation"));
        QCOMPARE(o.value("host_admission_ticks").toString(), QStringLiteral("1000"));
        QCOMPARE(o.value("host_receipt_ticks").toString(), QStringLiteral("1500001001"));
        QCOMPARE(o.value("connection_generation").toString(), QStringLiteral("1"));
        QVERIFY(o.value("counter").isNull());
        QCOMPARE(o.value("counter_delta").toInt(), 3);
        QCOMPARE(o.value("legacy_increment_observed"), QJsonValue(true));
        QCOMPARE(o.value("simulated_source"), QJsonValue(false));
        QCOMPARE(o.value("interpolation_index").toInt(), 1);
        QCOMPARE(o.value("interpolation_total").toInt(), 3);
        QCOMPARE(o.value("host_receipt_seconds_from_origin").toDouble(), double(1500000001ull) / 1e9);

        QByteArray unknown(72, '\0');
        // A code with no name of its own is reported as unknown and raises no error. The receipt
        // becomes null, so that a 0 cannot be mistaken for a real time.
        unknown[32] = 7;
        const QJsonObject u = sourceClockRowObject(unknown, c.clock());
        QCOMPARE(u.value("source_origin").toString(), QStringLiteral("unknown_legacy_callback"));
        QVERIFY(u.value("host_receipt_ticks").isNull());
        QVERIFY(u.value("host_receipt_seconds_from_origin").isNull());
        QCOMPARE(sourceClockColumns().size(), 12);
        // One byte short of a row. The width is checked before any field is used.
        QCOMPARE(failureOf([&] { sourceClockRowObject(QByteArray(71, '\0'), c.clock()); }),
                 QStringLiteral("Invalid source clock row width"));
    }

    void secondsFromOrigin_data()
    {
        QTest::addColumn<quint64>("origin");
        QTest::addColumn<quint64>("frequency");
        QTest::addColumn<quint64>("ticks");
        QTest::addColumn<double>("seconds");
        QTest::newRow("origin") << quint64(5) << quint64(10) << quint64(5) << 0.0;
        QTest::newRow("after") << quint64(5) << quint64(10) << quint64(20) << 1.5;
        // (5 - 20) / 10 = -1.5. The ticks are unsigned, so a plain subtraction would wrap round to
        // a huge positive number.
        QTest::newRow("before") << quint64(20) << quint64(10) << quint64(5) << -1.5;
        // The difference is 2^64 - 2, too large for a signed 64-bit value, so the sign has to be
        // handled apart from the size.
        QTest::newRow("whole range") << quint64(1) << quint64(1) << ~quint64(0) << double(~quint64(0) - 1);
        QTest::newRow("below from the top") << ~quint64(0) << quint64(3) << quint64(1)
                                            << -(double(~quint64(0) - 1) / 3.0);
        // The difference of 2^53 + 1 has no exact double. The expected value subtracts in integers
        // and rounds once before dividing.
        QTest::newRow("2^53 + 1") << quint64(1) << quint64(1000000000) << (quint64(1) << 53) + 2
                                  << double((quint64(1) << 53) + 1) / 1e9;
    }

    void secondsFromOrigin()
    {
        QFETCH(quint64, origin);
        QFETCH(quint64, frequency);
        QFETCH(quint64, ticks);
        QFETCH(double, seconds);
        // The leading :: is needed, since this slot has the same name and would hide the free
        // function.
        QCOMPARE(::secondsFromOrigin(ticks, clockObject(origin, frequency)), seconds);
    }

    void readSourceClockBytesBounds()
    {
        QByteArray data(100, 'x');
        QBuffer buffer(&data);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        // A length of 0 gives an empty result and leaves the position alone, so the next read
        // still finds all 100 bytes.
        QCOMPARE(readSourceClockBytes(buffer, 0), QByteArray());
        QCOMPARE(readSourceClockBytes(buffer, 60), QByteArray(60, 'x'));
        // 40 bytes are left after the read of 60, so 41 is one too many. A short read is an error
        // and never a shorter result.
        QCOMPARE(failureOf([&] { readSourceClockBytes(buffer, 41); }), QStringLiteral("Source clock/chart readback incomplete"));
        // One byte above 160 MiB. The bound error comes instead of the incomplete one, so the
        // length is judged before anything is read.
        QCOMPARE(failureOf([&] { readSourceClockBytes(buffer, 167772161); }), QStringLiteral("Source clock read bound exceeded"));
    }

    void regularEvidenceFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("regular") << "file" << true;
        QTest::newRow("link") << "link" << false;
        QTest::newRow("folder") << "sub" << false;
        QTest::newRow("FIFO") << "pipe" << false;
        QTest::newRow("missing") << "none" << false;
        QTest::newRow("through a linked folder") << "sublink/inner" << false;
        // This path leads to the same regular file as the first row but is refused for its form,
        // so a path has to be given in direct form.
        QTest::newRow("dot-dot") << "sub/../file" << false;
        QTest::newRow("relative") << "" << false;
    }

    void regularEvidenceFile()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        // All the entries are made for every row, so the rows differ only in the path they ask
        // for.
        writeFile(folder + "/file", "x");
        QVERIFY(QFile::link(folder + "/file", folder + "/link"));
        QVERIFY(QDir().mkdir(folder + "/sub"));
        writeFile(folder + "/sub/inner", "y");
        QVERIFY(QFile::link(folder + "/sub", folder + "/sublink"));
        QVERIFY(FifoCall::make(folder + "/pipe"));
        // A blank name stands for the relative path, which cannot be formed by adding to the
        // absolute folder.
        const QString path = name.isEmpty() ? QStringLiteral("relative/file") : folder + "/" + name;
        QString result;
        QString failure;
        // Every row runs under the FIFO guard, which matters for "pipe", where a plain open could
        // wait for a writer for ever.
        QVERIFY(FifoCall::returnsWithin(folder + "/pipe", [&] {
            failure = failureOf([&] { result = requireRegularEvidenceFile(path); });
        }));
        if (accepted) {
            QCOMPARE(failure, QStringLiteral("<no error>"));
            // The path comes back exactly as it was given.
            QCOMPARE(result, path);
        } else {
            QCOMPARE(failure, QStringLiteral("A regular local evidence file is required"));
            // failureOf yields only the message, so a second call checks the exception type that
            // callers can catch.
            bool isNextError = false;
            try {
                requireRegularEvidenceFile(path);
            } catch (const KestrilonNext::Error &) {
                isNextError = true;
            }
            QVERIFY(isNextError);
        }
    }
};

// Runs on a QCoreApplication without any GUI, so the tests need no display.
QTEST_GUILESS_MAIN(tst_PreparedRecordingReadback)
#include "tst_PreparedRecordingReadback.moc"
