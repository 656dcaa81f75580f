/*
 * Exercises a recorder that accepts packets on the caller's thread and writes them at its own
 * writer's ticks to a chart file (26 bytes a row), a camera file (80 bytes a row) and, when a
 * clock binding is given, a source-clock file (a 72-byte header, then 72 bytes a row). Packets are
 * built from an index, so the tests can recompute each expected row and compare files, hashes and
 * report. A prepared recording goes through openPreparedSession, rows, closeSourceGate and
 * finalizeSession; a classic one through openLegacySession, rows and closeSession. Failures come
 * from a scripted clock, a fault hook on file operations, a file size limit, and killing a forked
 * child.
 */
#include "acquisition/SaverEngine.h"
#include "tests/WriteSizeLimit.h"
#include "camera/ClockContracts.h"
#include "next/evidence/SourceClockHeader.h"
#include "platform/MonotonicClock.h"
#include "platform/NewFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/ToolDigests.h"

using ToolDigests::sha256sum;

namespace {

// Read by both clock functions below. The value survives from one test to the next, so a test that
// depends on it sets it first.
std::atomic<std::uint64_t> g_ticks{0};
std::uint64_t scriptedClock() { return g_ticks.load(); }
// Answers the value before the addition: from 10000 on, successive reads give 10000, 11000, 12000.
// No two reads agree, which lets a test see whether the clock was read again.
std::uint64_t steppingClock() { return g_ticks.fetch_add(1000); }

// Ticks and frequency are decimal strings, not JSON numbers. The default origin of 1 lies before
// practically any reading of the real clock, so ordinary rows are not refused for preceding it;
// admissionBeforeTheOriginIsRefused passes a far later origin instead.
QJsonObject binding(std::uint64_t origin = 1)
{
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-source-clock-1")},
        {QStringLiteral("clock"), QStringLiteral("windows_qpc_host_receipt_not_device_time")},
        {QStringLiteral("clock_id"), QStringLiteral("5b1d2f2e-9a0c-4d6b-8f3e-1c2d3e4f5a6b")},
        {QStringLiteral("origin_ticks"), QString::number(origin)},
        {QStringLiteral("frequency"), QStringLiteral("1000000000")},
    };
}

// 64 lowercase hex digits of a fixed text. The case matters: refusedOpeningsChangeNothing expects
// the same digits in upper case to be turned down.
QString digest()
{
    return QString::fromLatin1(
        QCryptographicHash::hash("prepared receipt", QCryptographicHash::Sha256).toHex());
}

// A file that cannot be opened reads as empty, so callers notice a missing file by its size or row
// count and not by an error.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Word w holds 1000 * w + i, so a value names both its channel and its packet: word 3 of packet 7
// is 3007. The largest word is 11000 + i, which fits 16 bits for the indexes used here. Byte 31
// keeps only the low eight bits of i.
DevicePacket kind4Packet(int i)
{
    DevicePacket p;
    for (int w = 0; w < 12; ++w)
        p.setU16At(2 * w, std::uint16_t(1000 * w + i));
    p.setU8At(31, std::uint8_t(i));
    return p;
}

// Only the first word depends on i; the other fields hold fixed values that differ from one
// another, so a channel read from the wrong offset shows up. Packet 1 starts with 30001.
DevicePacket kind5Packet(int i)
{
    DevicePacket p;
    p.setU16At(0, std::uint16_t(30000 + i)); // BVP
    p.setU16At(4, 4);                        // GSR
    p.setU16At(8, 8);                        // TEMP
    p.setU16At(12, 12);                      // RESP1
    p.setU16At(17, 17);                      // RESP2
    p.setU16At(22, 22);                      // BPHEG
    p.setU16At(24, 24);                      // PRESSURE1
    p.setU16At(26, 500);                     // PRESSURE2: not recorded
    p.setU8At(28, 97);                       // SPO2: not recorded
    p.setU16At(29, 40);                      // CO2
    return p;
}

// The expected bytes come from the recorder's own buildChartRow with key mark 0. Comparisons with
// them prove order and completeness, while the layout itself is pinned by the two row tests below.
// Rows recorded under another key mark would not match.
QByteArray rowBytes(int i, bool kind4)
{
    const SaverEngine::ChartRowBytes row = SaverEngine::buildChartRow(kind4 ? kind4Packet(i) : kind5Packet(i), kind4, 0);
    return QByteArray(reinterpret_cast<const char *>(row.data()), int(row.size()));
}

// Describes a receipt that passes validation as long as its ticks do not lie after the row's
// admission; failing cases are made by spoiling a field of it. The counter is cut to eight bits,
// so 300 is stored as 44.
HostReceipt decodedReceipt(bool kind4, int counter, std::uint64_t ticks)
{
    HostReceipt r;
    r.hostTicks = ticks;
    r.runGeneration = 3;
    r.origin = HostReceipt::Decoded;
    r.kind4 = kind4 ? 1 : 0;
    r.counter = std::uint8_t(counter);
    r.counterDelta = 1;
    r.counterAvailable = 1;
    r.deltaAvailable = 1;
    r.continuitySeen = 1;
    return r;
}

// Byte b holds (i + b) modulo 256, so byte 10 of row 250 is 4. Rows 256 apart are identical, which
// means a shift by exactly that many rows would not be seen.
CameraRow cameraRow(int i)
{
    CameraRow row;
    for (int b = 0; b < CameraRow::size; ++b)
        row.bytes[std::size_t(b)] = std::uint8_t(i + b);
    return row;
}

// The examination window as far as the recorder sees it: hands each packet to the recorder inside
// the dispatch, and at one packet stops the recording from the handler (on the device's thread).
class SaverEngineStoppingListener : public PackageNotify
{
public:
    // Close calls closeSession alone, Finalize closes the source gate and then finalises, and
    // Destroy deletes the recorder. All three happen inside the handler, while the dispatch that
    // delivered the packet is still on the stack.
    enum class Action { Close, Finalize, Destroy };
    // Takes ownership of the recorder, which must already have a recording open. The dispatch runs
    // on this listener and not on the recorder, so the recorder can be deleted from within a
    // handler.
    SaverEngineStoppingListener(std::unique_ptr<SaverEngine> saver, int stopAt, Action action)
        : m_saver(std::move(saver)), m_stopAt(stopAt), m_action(action)
    {
    }
    void onKind4Packet(const DevicePacket &payload, const CameraRow *cameraRow) override
    {
        // Called directly and not through a second dispatch: the receipt published by the
        // listener's own dispatch is still current here.
        if (m_saver)
            m_saver->onKind4Packet(payload, cameraRow);
        afterPacket();
    }
    void onKind5Packet(const DevicePacket &payload, const CameraRow *cameraRow) override
    {
        if (m_saver)
            m_saver->onKind5Packet(payload, cameraRow);
        afterPacket();
    }
    // Null once the Destroy action has run.
    SaverEngine *saver() const { return m_saver.get(); }
    // Written on the device thread, so a test reads it only after joining that thread.
    RecordingReport reportAtStop;

private:
    void afterPacket()
    {
        // The count goes up on each call before it is compared, so it equals m_stopAt once and the
        // action runs once. Packets after the stop are still passed to a recorder that was kept,
        // which must refuse them.
        if (++m_seen != m_stopAt || !m_saver)
            return;
        switch (m_action) {
        case Action::Close:
            m_saver->closeSession();
            break;
        case Action::Finalize:
            m_saver->closeSourceGate();
            m_saver->finalizeSession();
            break;
        case Action::Destroy:
            // The report has to be copied before the reset. Rows may still be waiting for the
            // writer at this moment, so its byte and pending counts are not final; its accepted
            // count is.
            reportAtStop = m_saver->sessionReport();
            m_saver.reset();
            // Leaves before the shared line below, which would go through the pointer that was
            // just emptied.
            return;
        }
        reportAtStop = m_saver->sessionReport();
    }

    std::unique_ptr<SaverEngine> m_saver;
    int m_seen = 0;
    const int m_stopAt;
    const Action m_action;
};

// Checks a recording's files as a reader would: whole rows only, the chart rows 0.. in order, a
// camera row for every chart row, and (prepared) one source-clock row per chart row with its index
// and the digest of that row. 'chartRows' is set to the chart's rows.
bool savedRowsAreWholeAndInOrder(const QString &folder, int session, bool prepared, int &chartRows, QString &why)
{
    const QString id = QString::number(session);
    // A missing or empty chart yields zero rows and can pass the checks below, so callers also
    // compare chartRows with the number they expect.
    const QByteArray chart = readAll(folder + id);
    const QByteArray camera = readAll(folder + QStringLiteral("cam") + id);
    chartRows = chart.size() / 26;
    // The remainders find torn rows: 60 chart bytes are two whole rows and 8 bytes over, which is
    // refused before any row is compared.
    if (chart.size() % 26 != 0 || camera.size() % 80 != 0) {
        why = QStringLiteral("a torn row: chart %1 bytes, camera %2 bytes").arg(chart.size()).arg(camera.size());
        return false;
    }
    for (int i = 0; i < chartRows; ++i) {
        // Holds for recordings made with key mark 0 in which even indexes are kind 4 and odd ones
        // kind 5, as admitSaverEnginePacket produces them.
        if (QByteArray(chart.constData() + 26 * i, 26) != rowBytes(i, i % 2 == 0)) {
            why = QStringLiteral("chart row %1 is not the packet admitted %1th").arg(i);
            return false;
        }
    }
    // Rows are written chart first: the camera and source-clock files may lag it by one take.
    if (camera.size() / 80 > chartRows) {
        why = QStringLiteral("more camera rows (%1) than chart rows (%2)").arg(camera.size() / 80).arg(chartRows);
        return false;
    }
    // Compares the camera rows that are present; how many there must be is left to the caller,
    // since they may trail the chart. Row i is expected to belong to packet i, so this does not
    // fit recordings in which some packets had no camera row.
    for (int i = 0; i < camera.size() / 80; ++i) {
        const CameraRow expected = cameraRow(i);
        if (QByteArray(camera.constData() + 80 * i, 80) != QByteArray(reinterpret_cast<const char *>(expected.bytes.data()), 80)) {
            why = QStringLiteral("camera row %1 out of place").arg(i);
            return false;
        }
    }
    if (!prepared)
        return true;
    const QByteArray clock = readAll(folder + QStringLiteral("session-") + id + QStringLiteral(".native-source-clock"));
    // The header takes up one 72-byte unit, hence the minus one: for 7 chart rows the file may
    // hold at most 8 units, 576 bytes. An empty file is refused too, because its first 72 bytes
    // are not the header.
    if (clock.size() % 72 != 0 || clock.size() / 72 - 1 > chartRows || clock.left(72) != buildSourceClockHeader(session, binding(), digest())) {
        why = QStringLiteral("source-clock file of %1 bytes for %2 chart rows").arg(clock.size()).arg(chartRows);
        return false;
    }
    for (int i = 0; i < clock.size() / 72 - 1; ++i) {
        const char *row = clock.constData() + 72 * (i + 1);
        // Bytes 0 to 7 of a clock row hold the chart row's index and bytes 40 to 71 the SHA-256 of
        // its 26 bytes. Checking both catches a clock row that has the right number but was paired
        // with another row's content.
        if (qFromLittleEndian<quint64>(row) != quint64(i)
            || QByteArray(row + 40, 32) != QCryptographicHash::hash(rowBytes(i, i % 2 == 0), QCryptographicHash::Sha256)) {
            why = QStringLiteral("source-clock row %1 does not pair chart row %1").arg(i);
            return false;
        }
    }
    return true;
}

// The division drops a row that is still being written, and a file that does not exist counts as
// zero rows, so this can be polled while the writer works.
int cameraRowsSaved(const QString &folder, int session)
{
    return int(QFileInfo(folder + QStringLiteral("cam") + QString::number(session)).size() / 80);
}

// The first 72 bytes are the header: 432 bytes make 5 rows. Without the lower bound an empty file
// would give -1 and not 0.
int sourceClockRowsSaved(const QString &folder, int session)
{
    const qint64 size = QFileInfo(folder + QStringLiteral("session-") + QString::number(session)
                                  + QStringLiteral(".native-source-clock")).size();
    return size >= 72 ? int(size / 72 - 1) : 0;
}

// Hands the recorder packet 'i' as the device thread does: inside a dispatch with its receipt, a
// camera row with every packet.
void admitSaverEnginePacket(PackageNotify &listener, int i)
{
    // Even indexes are kind 4 and odd ones kind 5; savedRowsAreWholeAndInOrder relies on the same
    // rule.
    const bool kind4 = i % 2 == 0;
    // The time is taken before the dispatch, so it cannot follow the admission time the recorder
    // reads during it. A receipt later than its admission would be refused.
    const HostReceipt receipt = decodedReceipt(kind4, i, qpcNow());
    const CameraRow camera = cameraRow(i);
    if (kind4)
        listener.notifyKind4Packet(kind4Packet(i), &camera, &receipt);
    else
        listener.notifyKind5Packet(kind5Packet(i), &camera, &receipt);
}

// Compares the listed fields only. Camera counts, pending and lost counts, and the hashes of the
// camera and source-clock files are not among them.
bool sameReport(const RecordingReport &a, const RecordingReport &b)
{
    return a.open == b.open && a.finalized == b.finalized && a.success == b.success
           && a.flushed == b.flushed && a.session_id == b.session_id
           && a.accepted_chart_records == b.accepted_chart_records
           && a.chart_bytes == b.chart_bytes && a.error == b.error
           && a.chart_sha256 == b.chart_sha256 && a.source_clock_required == b.source_clock_required
           && a.source_clock_bytes == b.source_clock_bytes && a.source_gate_ticks == b.source_gate_ticks;
}

}

class tst_SaverEngine : public QObject
{
    Q_OBJECT

private:
    // One temporary directory serves the whole run and is removed with the test object; init()
    // adds a subfolder to it for each test and data row.
    QTemporaryDir dir;
    // Ends with a slash, because the tests append bare file names to it.
    QString folder;

    // Records 'rows' packets inside a dispatch, alternating kinds, a camera row every tenth.
    void record(SaverEngine &saver, int rows, int firstCounter = 0)
    {
        // Packet contents and kinds start again at 0 with each call; only the receipt's counter
        // goes on from firstCounter. A second call therefore writes the same chart rows as the
        // first, apart from the key mark.
        for (int i = 0; i < rows; ++i) {
            const bool kind4 = i % 2 == 0;
            const HostReceipt receipt = decodedReceipt(kind4, firstCounter + i, qpcNow());
            const CameraRow camera = cameraRow(i);
            // The pointer is to a local that dies with this round of the loop, so a recorder must
            // have taken the bytes by the time the dispatch returns.
            const CameraRow *cam = i % 10 == 0 ? &camera : nullptr;
            if (kind4)
                saver.notifyKind4Packet(kind4Packet(i), cam, &receipt);
            else
                saver.notifyKind5Packet(kind5Packet(i), cam, &receipt);
        }
    }

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        // Set again before each test, to paths inside the temporary directory.
        qputenv("KESTRILON_DATA_DIR", dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", dir.filePath(QStringLiteral("keys")).toUtf8());
        // The folder is named after the test and its data row, with spaces turned into
        // underscores, as in creationFailuresAreRecorded-source_clock. Data rows can thus reuse a
        // session number without meeting each other's files, which matters because an existing
        // chart makes an opening fail.
        QString name = QString::fromLatin1(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            name += QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        folder = dir.filePath(name) + QLatin1Char('/');
        QVERIFY(QDir().mkpath(folder));
    }

    void cleanup()
    {
        // Both hooks are global. Qt Test calls cleanup after a failed test as well, so a check
        // that returns early does not leave a scripted clock or a fault behind for the next test.
        MonotonicClock::setSourceForTesting(nullptr);
        NewFile::setFaultForTesting(nullptr);
    }

    void kind5RowKeepsSevenChannelsAndCo2()
    {
        const SaverEngine::ChartRowBytes row = SaverEngine::buildChartRow(kind5Packet(1), false, 0);
        // Seven channels fill words 0 to 6, words 7 to 10 stay zero and word 11 takes the 40 set
        // at packet offset 29. The 500 at offset 26 and the 97 at offset 28 must not turn up
        // anywhere.
        const quint16 expected[12] = {30001, 4, 8, 12, 17, 22, 24, 0, 0, 0, 0, 40};
        for (int w = 0; w < 12; ++w)
            QCOMPARE(qFromLittleEndian<quint16>(row.data() + 2 * w), expected[w]);
        // Byte 24 carries the key mark, passed as 0 here, and byte 25 is 1 for kind 4 and 0 for
        // kind 5.
        QCOMPARE(int(row[24]), 0);
        QCOMPARE(int(row[25]), 0);
    }

    void kind4RowKeepsTwelveChannelsAndTheKey()
    {
        const SaverEngine::ChartRowBytes row = SaverEngine::buildChartRow(kind4Packet(7), true, 0x41);
        // Word 11 of packet 7 is 11007. Together with the two bytes below this covers all 26
        // bytes, so the packet's byte 31 has no place in the row.
        for (int w = 0; w < 12; ++w)
            QCOMPARE(int(qFromLittleEndian<quint16>(row.data() + 2 * w)), 1000 * w + 7);
        QCOMPARE(int(row[24]), 0x41);
        QCOMPARE(int(row[25]), 1);
    }

    void preparedRecordingOfAThousandRows()
    {
        SaverEngine saver(folder);
        QVERIFY(saver.openPreparedSession(9, binding(), digest()));
        // Set before the first row, since a row carries the mark that holds when it is admitted.
        saver.setKeyMark(0x35);
        record(saver, 500);
        // The key mark changes from another thread while rows arrive.
        std::thread keys([&saver] { saver.exchangeKeyMark(0); });
        // Joining here puts the change between the two batches. The loop below relies on it: rows
        // 0 to 499 must carry 0x35 and rows 500 to 999 must carry 0.
        keys.join();
        record(saver, 500, 500);
        // The gate is closed before finalising, so that no admission time can lie after
        // source_gate_ticks.
        saver.closeSourceGate();
        const RecordingReport report = saver.finalizeSession();

        QVERIFY2(report.success, qPrintable(report.error));
        QVERIFY(report.open && report.finalized && report.flushed);
        QCOMPARE(report.session_id, 9);
        QCOMPARE(report.accepted_chart_records, std::uint64_t(1000));
        // Each batch of 500 brings a camera row at 0, 10 and so on up to 490, which makes 50, and
        // two batches make 100. At 80 bytes each that is 8000.
        QCOMPARE(report.accepted_camera_records, std::uint64_t(100));
        QCOMPARE(report.chart_bytes, std::uint64_t(26000));
        QCOMPARE(report.camera_bytes, std::uint64_t(8000));
        // 72 bytes of header and 1000 rows of 72 bytes: 72 + 72000.
        QCOMPARE(report.source_clock_bytes, std::uint64_t(72072));
        QCOMPARE(report.source_clock_rows, std::uint64_t(1000));
        QCOMPARE(report.pending_chart_records, std::uint64_t(0));
        QCOMPARE(report.pending_source_clock, std::uint64_t(0));
        QVERIFY(report.source_clock_required);

        const QString chartPath = folder + QStringLiteral("9");
        const QString clockPath = folder + QStringLiteral("session-9.native-source-clock");
        QCOMPARE(QFileInfo(chartPath).size(), qint64(26000));
        QCOMPARE(QFileInfo(folder + QStringLiteral("cam9")).size(), qint64(8000));
        QCOMPARE(QFileInfo(clockPath).size(), qint64(72072));
        // The reported digests are compared with digests taken from the finished files by path, so
        // a report that hashed something other than what reached the disk would fail.
        QCOMPARE(sha256sum(chartPath), report.chart_sha256);
        QCOMPARE(sha256sum(folder + QStringLiteral("cam9")), report.camera_sha256);
        QCOMPARE(sha256sum(clockPath), report.source_clock_sha256);

        const QByteArray chart = readAll(chartPath);
        const QByteArray clock = readAll(clockPath);
        QCOMPARE(clock.left(72), buildSourceClockHeader(9, binding(), digest()));
        quint64 previousAdmission = 0;
        for (int i = 0; i < 1000; ++i) {
            const char *c = chart.constData() + 26 * i;
            const char *r = clock.constData() + 72 + 72 * i;
            // Rows are addressed by position: chart row i starts at 26 * i, and its clock row at
            // 72 + 72 * i, just past the header.
            QCOMPARE(int(quint8(c[24])), i < 500 ? 0x35 : 0);
            QCOMPARE(int(quint8(c[25])), i % 2 == 0 ? 1 : 0);
            QCOMPARE(qFromLittleEndian<quint64>(r), quint64(i));
            const quint64 admission = qFromLittleEndian<quint64>(r + 8);
            const quint64 receipt = qFromLittleEndian<quint64>(r + 16);
            // Neighbouring rows may share an admission time, but it must not go down or pass the
            // gate. The receipt's time must be set and not later than the admission.
            QVERIFY(admission >= previousAdmission && admission <= report.source_gate_ticks);
            QVERIFY(receipt > 0 && receipt <= admission);
            previousAdmission = admission;
            QCOMPARE(qFromLittleEndian<quint64>(r + 24), quint64(3));
            QCOMPARE(int(r[32]), 1);
            // The kind is stored in both files, and the two copies must agree.
            QCOMPARE(r[33], c[25]);
            // 0x01, 0x02 and 0x04 together: the counter, the delta and the continuity mark are all
            // set in decodedReceipt. The receipt is neither simulated nor earlier than the origin,
            // which receiptFlagsAndRowWithoutReceipt shows as 0x08 and 0x10.
            QCOMPARE(int(quint8(r[34])), 0x07);
            // The second batch passes 500 as its first counter, so the counter follows the row
            // index across both batches: row 300 carries 300 - 256 = 44.
            QCOMPARE(int(quint8(r[35])), i % 256);
            // The delta of 1 from the receipt. The next two bytes are the interpolation index and
            // gap, both zero for a decoded frame.
            QCOMPARE(int(r[36]), 1);
            QCOMPARE(int(r[37]), 0);
            QCOMPARE(int(r[38]), 0);
            QCOMPARE(int(r[39]), 0);
            QCOMPARE(QByteArray(r + 40, 32),
                     QCryptographicHash::hash(QByteArray(c, 26), QCryptographicHash::Sha256));
        }
        // Finalising again changes nothing.
        QVERIFY(sameReport(saver.finalizeSession(), report));
    }

    void emptyBindingRecordsWithoutSourceClock()
    {
        SaverEngine saver(folder);
        // An empty binding asks for a prepared recording without a source clock, so chart and
        // camera are the only files created.
        QVERIFY(saver.openPreparedSession(4, QJsonObject(), QString()));
        record(saver, 30);
        saver.closeSourceGate();
        const RecordingReport report = saver.finalizeSession();
        QVERIFY2(report.success, qPrintable(report.error));
        QVERIFY(!report.source_clock_required);
        QCOMPARE(report.source_clock_bytes, std::uint64_t(0));
        // The gate was closed above, yet it leaves no time behind, because there is no source
        // clock for it to bound.
        QCOMPARE(report.source_gate_ticks, std::uint64_t(0));
        QVERIFY(report.source_clock_sha256.isEmpty());
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("session-4.native-source-clock")));
        QCOMPARE(QFileInfo(folder + QStringLiteral("4")).size(), qint64(30 * 26));
        QCOMPARE(sha256sum(folder + QStringLiteral("4")), report.chart_sha256);
    }

    void receiptChecks_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("message");
        // The switch in receiptChecks uses these positions as bare numbers, from HostTicks as 0 to
        // InterpolatedCounter as 9; None is 10 and falls to its default. A name added in the
        // middle shifts the cases after it.
        enum { HostTicks, RunGeneration, Kind, Origin, Interpolated, CounterWithoutFlag,
               DeltaWithoutFlag, Later, DecodedIndex, InterpolatedCounter, None };
        QTest::newRow("accepted") << int(None) << 0 << QString();
        QTest::newRow("host ticks 0") << int(HostTicks) << 0 << QStringLiteral("Invalid source receipt identity/layout");
        QTest::newRow("run generation 0") << int(RunGeneration) << 0 << QStringLiteral("Invalid source receipt identity/layout");
        QTest::newRow("kind differs") << int(Kind) << 0 << QStringLiteral("Invalid source receipt identity/layout");
        QTest::newRow("origin 0") << int(Origin) << 0 << QStringLiteral("Invalid source receipt identity/layout");
        QTest::newRow("origin 3") << int(Origin) << 3 << QStringLiteral("Invalid source receipt identity/layout");
        // The value packs the index into the high byte and the gap into the low one: 0x0102 is
        // index 1 in a gap of 2, and 0x0304 is index 3 in a gap of 4.
        QTest::newRow("index 1 of 2") << int(Interpolated) << 0x0102 << QString();
        QTest::newRow("index 3 of 4") << int(Interpolated) << 0x0304 << QString();
        // This row and the three after it mark the limits: the index must be above 0 and below the
        // gap, and a gap of 5 is too wide even with a valid index.
        QTest::newRow("index 2 of 2") << int(Interpolated) << 0x0202 << QStringLiteral("Invalid interpolation provenance");
        QTest::newRow("index 0 of 3") << int(Interpolated) << 0x0003 << QStringLiteral("Invalid interpolation provenance");
        QTest::newRow("gap 5") << int(Interpolated) << 0x0105 << QStringLiteral("Invalid interpolation provenance");
        QTest::newRow("gap 1") << int(Interpolated) << 0x0001 << QStringLiteral("Invalid interpolation provenance");
        QTest::newRow("interpolated with counter") << int(InterpolatedCounter) << 0
                                                   << QStringLiteral("Invalid interpolation provenance");
        QTest::newRow("decoded with index") << int(DecodedIndex) << 0x0100 << QStringLiteral("Decoded frame cannot claim interpolation");
        QTest::newRow("decoded with gap") << int(DecodedIndex) << 0x0002 << QStringLiteral("Decoded frame cannot claim interpolation");
        // The base receipt has counter 9 and delta 1, so clearing just the flag leaves a value
        // standing that the flag says is not there.
        QTest::newRow("counter without flag") << int(CounterWithoutFlag) << 0 << QStringLiteral("Unavailable counter/delta cannot carry values");
        QTest::newRow("delta without flag") << int(DeltaWithoutFlag) << 0 << QStringLiteral("Unavailable counter/delta cannot carry values");
        QTest::newRow("receipt after admission") << int(Later) << 0 << QStringLiteral("Receipt clock follows source admission");
    }

    void receiptChecks()
    {
        QFETCH(int, field);
        QFETCH(int, value);
        QFETCH(QString, message);
        const SaverEngine::ChartRowBytes row = SaverEngine::buildChartRow(kind4Packet(1), true, 0);
        // The valid starting point: kind 4 like the row, and a time of 5000 that lies between the
        // origin 100 and the admission 6000 used below. Each case then spoils it in one respect.
        HostReceipt r = decodedReceipt(true, 9, 5000);
        switch (field) {
        case 0: r.hostTicks = 0; break;
        case 1: r.runGeneration = 0; break;
        case 2: r.kind4 = 0; break;
        case 3: r.origin = std::uint8_t(value); break;
        // Cases 4 and 9 both turn the receipt into an interpolated one. Case 4 drops the counter
        // and tries the packed index and gap; case 9 uses the valid pair 1 and 2 but keeps the
        // counter flag, so the flag alone can be the reason for the refusal.
        case 4:
        case 9:
            r.origin = HostReceipt::Interpolated;
            r.counterAvailable = field == 9 ? 1 : 0;
            r.counter = 0;
            r.interpolationIndex = std::uint8_t(field == 9 ? 1 : value >> 8);
            r.interpolationGap = std::uint8_t(field == 9 ? 2 : value & 0xFF);
            break;
        case 5: r.counterAvailable = 0; break;
        case 6: r.deltaAvailable = 0; break;
        // One tick after the admission time of 6000, the smallest step that must be refused.
        case 7: r.hostTicks = 6001; break;
        // The origin stays Decoded, so a nonzero index or a nonzero gap is each enough to be
        // refused.
        case 8:
            r.interpolationIndex = std::uint8_t(value >> 8);
            r.interpolationGap = std::uint8_t(value & 0xFF);
            break;
        default: break;
        }
        try {
            // The arguments after the receipt are the row index 12, the admission time 6000 and
            // the origin 100; the first two come back at bytes 0 and 8. If nothing is thrown
            // although a message was expected, the next line fails the case.
            const QByteArray out = SaverEngine::validateReceipt(row, &r, 12, 6000, 100);
            QVERIFY2(message.isEmpty(), "accepted");
            QCOMPARE(out.size(), 72);
            QCOMPARE(qFromLittleEndian<quint64>(out.constData()), quint64(12));
            QCOMPARE(qFromLittleEndian<quint64>(out.constData() + 8), quint64(6000));
            QCOMPARE(qFromLittleEndian<quint64>(out.constData() + 16), r.hostTicks);
            QCOMPARE(int(out[32]), int(r.origin));
            QCOMPARE(int(out[37]), int(r.interpolationIndex));
            QCOMPARE(int(out[38]), int(r.interpolationGap));
        } catch (const std::runtime_error &error) {
            // Also catches a wrong refusal: the accepted cases carry an empty message, which no
            // thrown text equals.
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
    }

    void receiptFlagsAndRowWithoutReceipt()
    {
        const SaverEngine::ChartRowBytes row = SaverEngine::buildChartRow(kind5Packet(2), false, 7);
        // The time 50 lies before the origin 100. For a receipt this is not an error, only
        // something to be flagged, unlike an admission before the origin, which the end of this
        // test expects to be refused.
        HostReceipt r = decodedReceipt(false, 0, 50);
        r.simulated = 1;
        r.continuitySeen = 0;
        const QByteArray early = SaverEngine::validateReceipt(row, &r, 0, 6000, 100);
        // 0x04 is missing because continuitySeen was cleared, and 0x08 stands for the simulated
        // receipt.
        QCOMPARE(int(quint8(early[34])), 0x01 | 0x02 | 0x08 | 0x10); // receipt before the origin
        const QByteArray none = SaverEngine::validateReceipt(row, nullptr, 4, 6000, 100);
        QCOMPARE(qFromLittleEndian<quint64>(none.constData()), quint64(4));
        // Bytes 16 to 39 are filled from the receipt and stay zero without one. Byte 33 is the
        // row's kind, which is 0 for this kind 5 row.
        for (int b = 16; b < 40; ++b)
            QCOMPARE(int(none[b]), b == 33 ? 0 : 0);
        QCOMPARE(QByteArray(none.constData() + 40, 32),
                 QCryptographicHash::hash(QByteArray(reinterpret_cast<const char *>(row.data()), 26),
                                          QCryptographicHash::Sha256));
        try {
            // An admission at 99 is one tick before the origin at 100.
            SaverEngine::validateReceipt(row, nullptr, 0, 99, 100);
            QFAIL("accepted");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("Source admission clock precedes session origin"));
        }
    }

    void packetOutsideADispatchHasNoReceipt()
    {
        SaverEngine saver(folder);
        QVERIFY(saver.openPreparedSession(5, binding(), digest()));
        // The handler is called without a dispatcher, so no receipt is current. The row is still
        // admitted and gets its clock row.
        saver.onKind4Packet(kind4Packet(1), nullptr);
        saver.closeSourceGate();
        const RecordingReport report = saver.finalizeSession();
        QVERIFY2(report.success, qPrintable(report.error));
        const QByteArray clock = readAll(folder + QStringLiteral("session-5.native-source-clock"));
        // One header and one row, 72 bytes each.
        QCOMPARE(clock.size(), 144);
        const char *r = clock.constData() + 72;
        // Without a receipt the bytes from 16 on stay zero, except for byte 33, which takes its
        // kind from the chart row and is 1 for kind 4.
        for (int b = 16; b < 40; ++b)
            QCOMPARE(int(r[b]), b == 33 ? 1 : 0);
    }

    void refusedReceiptStopsTheRecording()
    {
        SaverEngine saver(folder);
        QVERIFY(saver.openPreparedSession(6, binding(), digest()));
        record(saver, 3);
        // Far enough ahead that the clock cannot catch up before the packet is admitted: at the
        // frequency in binding() it is 1000 seconds.
        HostReceipt late = decodedReceipt(true, 3, qpcNow() + 1000000000000ULL);
        // This packet must be refused as a whole and not recorded without its clock row, which is
        // why the accepted count stays at 3 below.
        saver.notifyKind4Packet(kind4Packet(3), nullptr, &late);
        record(saver, 3, 4); // no longer admitted
        QCOMPARE(saver.sessionReport().error, QStringLiteral("source_clock_admission_failed"));
        saver.closeSourceGate();
        const RecordingReport report = saver.finalizeSession();
        QVERIFY(!report.success);
        // A failed recording still ends as finalised; success alone tells it from a complete one,
        // and no chart digest is given.
        QVERIFY(report.finalized);
        QCOMPARE(report.error, QStringLiteral("source_clock_admission_failed"));
        QCOMPARE(report.accepted_chart_records, std::uint64_t(3));
        QVERIFY(report.chart_sha256.isEmpty());
        // Writing stops at the error: rows the writer had not taken yet stay pending.
        QCOMPARE(QFileInfo(folder + QStringLiteral("6")).size(), qint64(report.chart_bytes));
        // Written and waiting rows must add up to the three accepted ones, wherever the writer
        // stopped: with two rows on disk this is 52 + 26 * 1 = 78.
        QCOMPARE(report.chart_bytes + 26 * report.pending_chart_records, std::uint64_t(3 * 26));
        // The files keep what was written; a new prepared recording is refused.
        QVERIFY(!saver.openPreparedSession(7, binding(), digest()));
        // After a failed prepared recording this recorder takes no further recording, not even a
        // classic one.
        QVERIFY(!saver.openLegacySession(7));
    }

    void clockThatRunsBackwardsIsRefused()
    {
        MonotonicClock::setSourceForTesting(&scriptedClock);
        SaverEngine saver(folder);
        QVERIFY(saver.openPreparedSession(8, binding(), digest()));
        g_ticks = 5000;
        // Called directly, without receipts, so the admission clock alone can cause the error.
        saver.onKind5Packet(kind5Packet(1), nullptr);
        // One tick back is enough. The second row is refused, and the first remains the only
        // accepted one.
        g_ticks = 4999;
        saver.onKind5Packet(kind5Packet(2), nullptr);
        QCOMPARE(saver.sessionReport().error, QStringLiteral("source_clock_admission_failed"));
        QCOMPARE(saver.sessionReport().accepted_chart_records, std::uint64_t(1));
    }

    void receiptClockThatRunsBackwardsIsRefused()
    {
        MonotonicClock::setSourceForTesting(&scriptedClock);
        SaverEngine saver(folder);
        QVERIFY(saver.openPreparedSession(8, binding(), digest()));
        // The admission clock stands still at 5000, which is allowed. Both receipts lie before it,
        // so what is refused is their order among themselves, 4000 and then 3999.
        g_ticks = 5000;
        HostReceipt first = decodedReceipt(true, 1, 4000);
        saver.notifyKind4Packet(kind4Packet(1), nullptr, &first);
        HostReceipt second = decodedReceipt(true, 2, 3999);
        saver.notifyKind4Packet(kind4Packet(2), nullptr, &second);
        QCOMPARE(saver.sessionReport().error, QStringLiteral("source_clock_admission_failed"));
    }

    void admissionBeforeTheOriginIsRefused()
    {
        SaverEngine saver(folder);
        // The origin is put far into the future, so the first row admitted by the real clock
        // already lies before it.
        QVERIFY(saver.openPreparedSession(8, binding(qpcNow() + 1000000000000ULL), digest()));
        record(saver, 1);
        QCOMPARE(saver.sessionReport().error, QStringLiteral("source_clock_admission_failed"));
    }

    void gateIsFixedOnce()
    {
        g_ticks = 10000;
        // With a clock that moves on at each reading, a second closeSourceGate that took the time
        // again would show as a different gate.
        MonotonicClock::setSourceForTesting(&steppingClock);
        SaverEngine saver(folder);
        QVERIFY(saver.openPreparedSession(10, binding(), digest()));
        saver.onKind4Packet(kind4Packet(1), nullptr);
        saver.closeSourceGate();
        const std::uint64_t gate = saver.sessionReport().source_gate_ticks;
        // The first reading answers 10000 and goes to something earlier than the gate, such as the
        // packet's admission, so the gate itself must be later.
        QVERIFY(gate > 10000);
        saver.closeSourceGate();
        QCOMPARE(saver.sessionReport().source_gate_ticks, gate);
        const RecordingReport report = saver.finalizeSession();
        QVERIFY2(report.success, qPrintable(report.error));
        QCOMPARE(report.source_gate_ticks, gate);
        // Rows handed over after the gate are not admitted.
        saver.onKind4Packet(kind4Packet(2), nullptr);
        QCOMPARE(saver.sessionReport().accepted_chart_records, std::uint64_t(1));
    }

    void gateWithoutAClockFails()
    {
        SaverEngine saver(folder);
        QVERIFY(saver.openPreparedSession(11, binding(), digest()));
        record(saver, 2);
        // A reading of zero stands for a clock that gives no time, and the gate cannot be fixed
        // with it.
        g_ticks = 0;
        MonotonicClock::setSourceForTesting(&scriptedClock);
        saver.closeSourceGate();
        // The real clock is back before finalising, so the error reported below can only come from
        // the gate.
        MonotonicClock::setSourceForTesting(nullptr);
        const RecordingReport report = saver.finalizeSession();
        QCOMPARE(report.error, QStringLiteral("source_clock_gate_failed"));
        QVERIFY(!report.success);
    }

    void gateReplacesAnEarlierError()
    {
        g_ticks = 5000;
        MonotonicClock::setSourceForTesting(&scriptedClock);
        SaverEngine saver(folder);
        QVERIFY(saver.openPreparedSession(12, binding(), digest()));
        saver.onKind4Packet(kind4Packet(1), nullptr);
        // The next packet is refused, so 5000 remains the last admission time, and the gate is
        // measured against it.
        g_ticks = 4000;
        saver.onKind4Packet(kind4Packet(2), nullptr); // clock reversed
        QCOMPARE(saver.sessionReport().error, QStringLiteral("source_clock_admission_failed"));
        saver.closeSourceGate(); // gate 4000 precedes the admitted row at 5000
        // The failure at the gate takes the place of the admission error that was already
        // recorded.
        QCOMPARE(saver.finalizeSession().error, QStringLiteral("source_clock_gate_failed"));
    }

    void secondOpenOfTheSameIdLeavesTheFileUntouched()
    {
        {
            // The inner block destroys the first recorder, so the second one meets only its files.
            SaverEngine saver(folder);
            QVERIFY(saver.openPreparedSession(7, binding(), digest()));
            record(saver, 40);
            saver.closeSourceGate();
            QVERIFY(saver.finalizeSession().success);
        }
        const QString chart = folder + QStringLiteral("7");
        const QString before = sha256sum(chart);
        const QString clockBefore = sha256sum(folder + QStringLiteral("session-7.native-source-clock"));
        QVERIFY(!before.isEmpty());

        SaverEngine saver(folder);
        QVERIFY(!saver.openPreparedSession(7, binding(), digest()));
        const RecordingReport report = saver.sessionReport();
        // The chart is the first file to be created, so an id that is already taken is reported
        // under its name, before the camera and source-clock files are tried.
        QCOMPARE(report.error, QStringLiteral("chart_create_failed"));
        // A failed creation still replaces the report: the session counts as opened and, in the
        // same step, as ended without success.
        QVERIFY(report.open && report.finalized && !report.success);
        QCOMPARE(sha256sum(chart), before);
        QCOMPARE(QFileInfo(chart).size(), qint64(40 * 26));
        QCOMPARE(sha256sum(folder + QStringLiteral("session-7.native-source-clock")), clockBefore);
        // A classic recording under that id is refused as well.
        SaverEngine classic(folder);
        QVERIFY(!classic.openLegacySession(7));
        QCOMPARE(classic.sessionReport().error, QStringLiteral("chart_create_failed"));
        QCOMPARE(sha256sum(chart), before);
    }

    void refusedOpeningsChangeNothing_data()
    {
        QTest::addColumn<int>("sessionId");
        QTest::addColumn<QJsonObject>("clock");
        QTest::addColumn<QString>("sessionDigest");
        QTest::newRow("session 0") << 0 << binding() << digest();
        // Refused for its number alone, since an empty binding is otherwise acceptable.
        QTest::newRow("negative session") << -2 << QJsonObject() << QString();
        QJsonObject wrong = binding();
        wrong.insert(QStringLiteral("clock"), QStringLiteral("device"));
        QTest::newRow("wrong clock") << 3 << wrong << digest();
        QTest::newRow("bad digest") << 3 << binding() << digest().toUpper();
        QJsonObject ticks = binding();
        // Leading zeros are not accepted, although the text would read as the number 7.
        ticks.insert(QStringLiteral("origin_ticks"), QStringLiteral("007"));
        QTest::newRow("bad ticks") << 3 << ticks << digest();
    }

    void refusedOpeningsChangeNothing()
    {
        QFETCH(int, sessionId);
        QFETCH(QJsonObject, clock);
        QFETCH(QString, sessionDigest);
        SaverEngine saver(folder);
        // A finished recording comes first, so that there is a report which a refused opening
        // could spoil.
        QVERIFY(saver.openPreparedSession(2, QJsonObject(), QString()));
        record(saver, 5);
        // Finalised without closing the gate first, which is enough when there is no source clock.
        QVERIFY(saver.finalizeSession().success);
        const RecordingReport before = saver.sessionReport();
        QVERIFY(!saver.openPreparedSession(sessionId, clock, sessionDigest));
        // Arguments are judged before anything is touched, so the earlier report stays. This
        // differs from a file that cannot be created, which does replace the report.
        QVERIFY(sameReport(saver.sessionReport(), before));
        // The chart "2" and the camera file "cam2" of the first recording; the refused openings
        // add none.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
    }

    void creationFailuresAreRecorded_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("error");
        // The files that exist afterwards show the order of creation: chart, camera, source clock.
        // Those made before the failing one are left in place, empty.
        QTest::addColumn<QStringList>("left");
        QTest::newRow("camera") << QStringLiteral("cam3") << QStringLiteral("camera_create_failed")
                                << QStringList{QStringLiteral("3")};
        QTest::newRow("source clock") << QStringLiteral("session-3.native-source-clock")
                                      << QStringLiteral("source_clock_create_failed")
                                      << QStringList{QStringLiteral("3"), QStringLiteral("cam3")};
    }

    void creationFailuresAreRecorded()
    {
        QFETCH(QString, failing);
        QFETCH(QString, error);
        QFETCH(QStringList, left);
        // Bytes and not a QString, because the hook is handed the bare file name as a QByteArray.
        const QByteArray name = failing.toUtf8();
        NewFile::setFaultForTesting([name](NewFile::Operation op, const QByteArray &file) {
            // The hook answers the errno with which the operation shall fail, or 0 to let it go
            // ahead.
            return op == NewFile::Operation::Create && file == name ? EACCES : 0;
        });
        SaverEngine saver(folder);
        QVERIFY(!saver.openPreparedSession(3, binding(), digest()));
        RecordingReport report = saver.sessionReport();
        QCOMPARE(report.error, error);
        QVERIFY(report.open && report.finalized && !report.success);
        QStringList files = QDir(folder).entryList(QDir::Files);
        // Sorted so that the order matches the expected list, where "3" comes before "cam3".
        files.sort();
        QCOMPARE(files, left);
        for (const QString &f : left)
            QCOMPARE(QFileInfo(folder + f).size(), qint64(0));
        // Nothing is admitted, and finalising keeps the error.
        saver.onKind4Packet(kind4Packet(1), nullptr);
        report = saver.finalizeSession();
        QCOMPARE(report.error, error);
        QCOMPARE(report.accepted_chart_records, std::uint64_t(0));
    }

    void headerWriteFailures_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("error");
        // The header is 72 bytes long. A limit of 0 lets none of it through, so the write itself
        // fails; 50 lets part of it through, which is reported as a short write.
        QTest::newRow("no room") << 0 << QStringLiteral("source_clock_header_write_failed");
        QTest::newRow("short") << 50 << QStringLiteral("source_clock_header_short_write");
    }

    void headerWriteFailures()
    {
        QFETCH(int, limit);
        QFETCH(QString, error);
        SaverEngine saver(folder);
        {
            // The limit object lives only in this block, so the checks that follow run without it.
            // The chart and camera files are still empty while the recording opens, so the header
            // is the first write to hit the limit.
            WriteSizeLimit fileSize{rlim_t(limit)};
            QVERIFY(!saver.openPreparedSession(13, binding(), digest()));
        }
        const RecordingReport report = saver.sessionReport();
        QCOMPARE(report.error, error);
        QVERIFY(report.finalized);
        // The part that did reach the file is counted and stays there, 50 bytes of 72 in the
        // second case.
        QCOMPARE(report.source_clock_bytes, std::uint64_t(limit));
        QCOMPARE(QFileInfo(folder + QStringLiteral("session-13.native-source-clock")).size(), qint64(limit));
    }

    void rowWriteFailures_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("error");
        QTest::newRow("no room") << 0 << QStringLiteral("chart_write_failed");
        // Half of a 26-byte row.
        QTest::newRow("short") << 13 << QStringLiteral("chart_short_write");
    }

    void rowWriteFailures()
    {
        QFETCH(int, limit);
        QFETCH(QString, error);
        SaverEngine saver(folder);
        // Opened without a source clock; with one, its header would already hit the limit and the
        // recording would not open.
        QVERIFY(saver.openPreparedSession(14, QJsonObject(), QString()));
        {
            WriteSizeLimit fileSize{rlim_t(limit)};
            record(saver, 20);
            // The writer works at its own ticks, so the test has to wait for the error inside the
            // block. Leaving it earlier could lift the limit before the write takes place.
            QTRY_COMPARE(saver.sessionReport().error, error);
        }
        const RecordingReport report = saver.finalizeSession();
        QCOMPARE(report.error, error);
        QVERIFY(!report.success);
        QCOMPARE(report.chart_bytes, std::uint64_t(limit));
        // What could not be written is still counted as pending.
        QVERIFY(report.accepted_chart_records >= 1);
        // With 20 accepted rows and 13 bytes written this is (520 - 13) / 26 = 19, so the torn row
        // is not among the pending ones. The formula uses the accepted count because rows offered
        // after the error are not admitted.
        QCOMPARE(report.pending_chart_records,
                 (report.accepted_chart_records * 26 - std::uint64_t(limit)) / 26);
        // A prepared recording keeps the torn bytes in its file; classic recordings are cut back
        // to whole rows, as further tests show.
        QCOMPARE(QFileInfo(folder + QStringLiteral("14")).size(), qint64(limit));
    }

    void flushFailureIsRecorded()
    {
        // Only flushing the camera file fails. The rows were written before that, so the chart
        // below still holds its 10 * 26 = 260 bytes while the recording counts as unsuccessful.
        NewFile::setFaultForTesting([](NewFile::Operation op, const QByteArray &file) {
            return op == NewFile::Operation::SyncFile && file == "cam15" ? EIO : 0;
        });
        SaverEngine saver(folder);
        QVERIFY(saver.openPreparedSession(15, binding(), digest()));
        record(saver, 10);
        saver.closeSourceGate();
        const RecordingReport report = saver.finalizeSession();
        QCOMPARE(report.error, QStringLiteral("flush_failed"));
        QVERIFY(!report.flushed && !report.success);
        QCOMPARE(QFileInfo(folder + QStringLiteral("15")).size(), qint64(260));
    }

    void classicRecordingWritesEveryRowBeforeClosing()
    {
        SaverEngine saver(folder);
        QVERIFY(saver.openLegacySession(21));
        saver.setKeyMark(0x5A);
        for (int i = 0; i < 2000; ++i) {
            const CameraRow camera = cameraRow(i);
            // A camera row comes with every fourth packet, 500 for 2000 packets. The handler is
            // called without a dispatcher, since this recording keeps no source clock and needs no
            // receipt.
            saver.onKind5Packet(kind5Packet(i), i % 4 == 0 ? &camera : nullptr);
        }
        // Closing has to write the rows still waiting; the files are read right afterwards without
        // any further delay.
        saver.closeSession();
        const QByteArray chart = readAll(folder + QStringLiteral("21"));
        QCOMPARE(chart.size(), 2000 * 26);
        QCOMPARE(QFileInfo(folder + QStringLiteral("cam21")).size(), qint64(500 * 80));
        for (int i = 0; i < 2000; ++i) {
            // The first word counts up with the packet, from 30000 to 31999, so a lost, doubled or
            // swapped row is found at its place.
            QCOMPARE(int(qFromLittleEndian<quint16>(chart.constData() + 26 * i)), 30000 + i);
            QCOMPARE(int(quint8(chart[26 * i + 24])), 0x5A);
        }
        const RecordingReport report = saver.sessionReport();
        QVERIFY(report.error.isEmpty());
        QCOMPARE(report.session_id, 21);
        QCOMPARE(report.chart_bytes, std::uint64_t(2000 * 26));
        // Packets after the close are not taken.
        saver.onKind5Packet(kind5Packet(1), nullptr);
        QCOMPARE(saver.sessionReport().pending_chart_records, std::uint64_t(0));
        // Readable and writable by the owner alone. Qt reports the rights of the current user as
        // separate bits, which are set here because the test's user owns the file.
        QVERIFY(QFileInfo(folder + QStringLiteral("21")).permissions()
                == (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                    | QFileDevice::WriteUser));
    }

    void classicWriteFailureIsRecordedAndResetByTheNextSession()
    {
        SaverEngine saver(folder);
        QVERIFY(saver.openLegacySession(22));
        {
            WriteSizeLimit fileSize{13};
            for (int i = 0; i < 10; ++i)
                saver.onKind4Packet(kind4Packet(i), nullptr);
            // Waited for while the limit still holds, as the failing write happens on the writer's
            // side some time after the packets were handed over.
            QTRY_COMPARE(saver.sessionReport().error, QStringLiteral("chart_short_write"));
        }
        saver.closeSession();
        QCOMPARE(saver.sessionReport().error, QStringLiteral("chart_short_write"));
        // Unlike a failed prepared recording, a failed classic one does not block the recorder:
        // the next opening works and starts with an empty error.
        QVERIFY(saver.openLegacySession(23));
        QVERIFY(saver.sessionReport().error.isEmpty());
        QCOMPARE(saver.sessionReport().session_id, 23);
        saver.onKind4Packet(kind4Packet(1), nullptr);
        saver.closeSession();
        QCOMPARE(QFileInfo(folder + QStringLiteral("23")).size(), qint64(26));
    }

    // A full disk stops a write part-way through a row of either file: both end on their last
    // whole row, and the report counts what they hold.
    void classicWriteFailureLeavesWholeRows_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("packets");
        QTest::addColumn<bool>("withCamera");
        // 272 bytes: three camera rows take 240 and the fourth stops after 32. The ten chart rows
        // need 260 and fit.
        QTest::newRow("camera row torn after three rows") << 3 * 80 + 32 << 10 << true;
        // 117 bytes: one camera row and 37 bytes of the next. The chart, too, would be torn there,
        // after four rows and 13 bytes.
        QTest::newRow("camera row torn after one row") << 4 * 26 + 13 << 10 << true;
        // 870 camera rows take 69600 bytes, and the next stops after 32. The limit is 17 * 4096,
        // so the cut falls on a block boundary but not on a row boundary. The chart needs 26000
        // bytes and fits.
        QTest::newRow("camera file at a block boundary") << 69632 << 1000 << true;
        // 1047 bytes: 40 chart rows and 7 bytes of the next, with no camera rows written at all.
        QTest::newRow("chart row torn") << 26 * 40 + 7 << 200 << false;
    }

    void classicWriteFailureLeavesWholeRows()
    {
        QFETCH(int, limit);
        QFETCH(int, packets);
        QFETCH(bool, withCamera);
        SaverEngine saver(folder);
        QVERIFY(saver.openLegacySession(29));
        {
            WriteSizeLimit fileSize{rlim_t(limit)};
            for (int i = 0; i < packets; ++i) {
                const CameraRow camera = cameraRow(i);
                saver.onKind5Packet(kind5Packet(i), withCamera ? &camera : nullptr);
            }
            // Any error will do here, since which file fails first depends on the limit.
            QTRY_VERIFY(!saver.sessionReport().error.isEmpty());
        }
        saver.closeSession();
        const RecordingReport report = saver.sessionReport();
        const qint64 chart = QFileInfo(folder + QStringLiteral("29")).size();
        const qint64 camera = QFileInfo(folder + QStringLiteral("cam29")).size();
        QCOMPARE(chart % 26, qint64(0));
        QCOMPARE(camera % 80, qint64(0));
        // Cutting a torn row off must lower the reported count as well, or report and file would
        // disagree.
        QCOMPARE(std::uint64_t(chart), report.chart_bytes);
        QCOMPARE(std::uint64_t(camera), report.camera_bytes);
        QVERIFY(camera <= limit && chart <= limit);
        // At least one file has to be full up to less than a row. This shows that only the torn
        // row was removed: at a limit of 272 the camera file must hold more than 192 bytes, and
        // its 240 do.
        QVERIFY(camera > limit - 80 || chart > limit - 26);
        // The rows kept are the first ones, unchanged.
        const QByteArray cameraBytes = readAll(folder + QStringLiteral("cam29"));
        for (int i = 0; i < int(camera / 80); ++i)
            QCOMPARE(quint8(cameraBytes[80 * i + 5]), quint8(i + 5));
    }

    void classicCreationFailureIsRecorded()
    {
        NewFile::setFaultForTesting([](NewFile::Operation op, const QByteArray &file) {
            // The chart has already been created when the camera file fails, yet the recorder must
            // not accept packets for it.
            return op == NewFile::Operation::Create && file == "cam24" ? ENOSPC : 0;
        });
        SaverEngine saver(folder);
        QVERIFY(!saver.openLegacySession(24));
        QCOMPARE(saver.sessionReport().error, QStringLiteral("camera_create_failed"));
        saver.onKind4Packet(kind4Packet(1), nullptr);
        QCOMPARE(saver.sessionReport().accepted_chart_records, std::uint64_t(0));
    }

    // A classic recording whose writer fails goes on receiving: every packet offered from the
    // failure to the close is counted as lost, none after the close or in the next recording.
    void classicWriteFailureCountsLostPackets()
    {
        SaverEngine saver(folder);
        QVERIFY(saver.openLegacySession(25));
        for (int i = 0; i < 4; ++i)
            saver.onKind4Packet(kind4Packet(i), nullptr);
        // The four rows must be on disk before the limit is set, so that the failing write begins
        // at byte 104 and tears the fifth row.
        QTRY_COMPARE(saver.sessionReport().chart_bytes, std::uint64_t(4 * 26));
        {
            // Room for 13 more bytes after the four rows, half a row.
            WriteSizeLimit fileSize{4 * 26 + 13};
            for (int i = 0; i < 6; ++i)
                saver.onKind4Packet(kind4Packet(i), nullptr);
            QTRY_COMPARE(saver.sessionReport().error, QStringLiteral("chart_short_write"));
        }
        // Offered when the failure is already known, so each of these 30 counts as lost.
        for (int i = 0; i < 30; ++i)
            saver.onKind5Packet(kind5Packet(i), nullptr);
        saver.closeSession();
        saver.onKind5Packet(kind5Packet(1), nullptr);
        const RecordingReport report = saver.sessionReport();
        // 4 + 6 + 30 packets. How many of the middle six were still accepted depends on the moment
        // the writer failed, so only the sum is fixed; the packet after the close is not part of
        // it.
        QCOMPARE(report.accepted_chart_records + report.lost_chart_records, std::uint64_t(40));
        QVERIFY(report.lost_chart_records >= 30);
        // The torn fifth row is cut off again.
        QCOMPARE(report.chart_bytes, std::uint64_t(4 * 26));
        QCOMPARE(QFileInfo(folder + QStringLiteral("25")).size(), qint64(4 * 26));
        QVERIFY(saver.openLegacySession(26));
        saver.onKind5Packet(kind5Packet(1), nullptr);
        saver.closeSession();
        QCOMPARE(saver.sessionReport().lost_chart_records, std::uint64_t(0));
        QCOMPARE(saver.sessionReport().accepted_chart_records, std::uint64_t(1));
    }

    // A classic recording that cannot create a file answers the system's reason; a refusal that
    // creates nothing leaves the caller's value alone.
    void classicCreationFailureGivesTheReason_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("code");
        QTest::newRow("read-only chart") << QByteArray("27") << EROFS << QStringLiteral("chart_create_failed");
        QTest::newRow("no room for camera") << QByteArray("cam27") << ENOSPC << QStringLiteral("camera_create_failed");
        QTest::newRow("no permission") << QByteArray("27") << EACCES << QStringLiteral("chart_create_failed");
    }
    void classicCreationFailureGivesTheReason()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, error);
        QFETCH(QString, code);
        // The data is captured by copy, so the hook does not depend on locals of this function.
        NewFile::setFaultForTesting([file, error](NewFile::Operation op, const QByteArray &name) {
            return op == NewFile::Operation::Create && name == file ? error : 0;
        });
        SaverEngine saver(folder);
        // No errno is negative, so -1 shows whether the recorder wrote a reason at all.
        int createError = -1;
        QVERIFY(!saver.openLegacySession(27, &createError));
        QCOMPARE(createError, error);
        QCOMPARE(saver.sessionReport().error, code);
        QCOMPARE(saver.sessionReport().session_id, 27);
        NewFile::setFaultForTesting(nullptr);
        // The chart file left by a failed camera file is never replaced: the system's "exists".
        const bool chartLeft = file == "cam27";
        // The chart is created before the camera file, so it remains only when the camera file was
        // the one to fail.
        QCOMPARE(QFileInfo::exists(folder + QStringLiteral("27")), chartLeft);
        createError = -1;
        // Without the fault the same id can be opened again, unless the chart left by the first
        // try stands in the way. A successful opening does not write to createError.
        QCOMPARE(saver.openLegacySession(27, &createError), !chartLeft);
        QCOMPARE(createError, chartLeft ? EEXIST : -1);
        saver.closeSession();
        // A refusal creates nothing and leaves the caller's value alone.
        QVERIFY(saver.openPreparedSession(29, QJsonObject(), QString()));
        createError = -1;
        // Refused because the prepared recording above is not finished. No file is tried, so there
        // is no system error to pass on.
        QVERIFY(!saver.openLegacySession(30, &createError));
        QCOMPARE(createError, -1);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("30")));
        saver.finalizeSession();
    }

    void classicWaitsForAnUnfinishedPreparedRecording()
    {
        SaverEngine saver(folder);
        QVERIFY(saver.openPreparedSession(25, binding(), digest()));
        record(saver, 3);
        // The refusal must come before anything is created; the file check below confirms it.
        QVERIFY(!saver.openLegacySession(26));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("26")));
        saver.closeSourceGate();
        QVERIFY(saver.finalizeSession().success);
        // Allowed now because the prepared recording ended successfully. The open mark in the
        // report belongs to prepared recordings and is false during a classic one.
        QVERIFY(saver.openLegacySession(26));
        QVERIFY(!saver.sessionReport().open);
    }

    // The writer is not woken by rows: rows left waiting still reach the file at its next tick while
    // the recording goes on without another packet, and a stop right after a packet writes it.
    void rowsBetweenWakeUpsReachTheFileWithoutAnotherPacket()
    {
        SaverEngine saver(folder);
        QVERIFY(saver.openLegacySession(41));
        for (int i = 0; i < 6; ++i)
            saver.onKind5Packet(kind5Packet(i), nullptr);
        // Looks at the file while the recording is still open, so nothing but the writer's own
        // tick can have written the rows. The long timeout leaves room for a slow machine.
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(folder + QStringLiteral("41")).size(), qint64(6 * 26), 30000);
        QCOMPARE(saver.sessionReport().pending_chart_records, std::uint64_t(0));
        saver.closeSession();
    }

    void aStopRightAfterAPacketWritesIt_data()
    {
        QTest::addColumn<bool>("prepared");
        QTest::addColumn<int>("rows");
        for (int rows : {1, 2, 5, 7}) {
            QTest::addRow("classic, %d", rows) << false << rows;
            QTest::addRow("prepared, %d", rows) << true << rows;
        }
    }

    void aStopRightAfterAPacketWritesIt()
    {
        QFETCH(bool, prepared);
        QFETCH(int, rows);
        SaverEngine saver(folder);
        if (prepared)
            QVERIFY(saver.openPreparedSession(42, binding(), digest()));
        else
            QVERIFY(saver.openLegacySession(42));
        record(saver, rows);
        // Works for both kinds of recording: a prepared one that is closed without an explicit
        // gate must still write its rows and end without an error.
        saver.closeSession();
        const RecordingReport report = saver.sessionReport();
        QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
        QCOMPARE(report.chart_bytes, std::uint64_t(rows * 26));
        const QByteArray chart = readAll(folder + QStringLiteral("42"));
        QCOMPARE(chart.size(), rows * 26);
        // The sizes alone would not show a swapped row, so each row is compared with the one built
        // from its index.
        for (int i = 0; i < rows; ++i)
            QCOMPARE(QByteArray(chart.constData() + 26 * i, 26), rowBytes(i, i % 2 == 0));
        if (prepared)
            QCOMPARE(QFileInfo(saver.sourceClockPath(42)).size(), qint64(72 * (rows + 1)));
    }

    // A recorder killed between two takes of its writer: the chart holds whole rows, in order,
    // and once the writer's tick has passed, every row it was handed.
    void aKillLeavesWholeRowsInOrder_data()
    {
        QTest::addColumn<int>("waitMs");
        QTest::newRow("killed at once") << 0;
        // Long enough for a tick of the writer to pass; only then may the test demand every row.
        QTest::newRow("killed after the writer's timeout") << 700;
    }

    void aKillLeavesWholeRowsInOrder()
    {
        QFETCH(int, waitMs);
        const int rows = 1002;
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        // The recorder is created after the fork, inside the child, because a forked child has
        // only the thread that called fork and a writer thread started earlier would be missing
        // there.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(ready[0]);
            SaverEngine saver(folder);
            // The child leaves through _exit, which runs no destructors or exit handlers of the
            // test program it was copied from. The codes 3 and 4 tell a failed opening from a
            // failed pipe.
            if (!saver.openLegacySession(43))
                ::_exit(3);
            for (int i = 0; i < rows; ++i)
                saver.onKind5Packet(kind5Packet(i), nullptr);
            const char one = 1;
            // The byte tells the parent that all rows have been handed over, not that they are on
            // disk.
            if (::write(ready[1], &one, 1) != 1)
                ::_exit(4);
            // Keeps the recorder alive and unclosed until the kill, so its destructor cannot write
            // the remaining rows.
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char one = 0;
        // Blocks until the child is ready. The parent has closed its own writing end, so a child
        // that exits early ends the read with 0 bytes and the test does not hang.
        const ssize_t got = ::read(ready[0], &one, 1);
        ::close(ready[0]);
        if (waitMs > 0)
            QTest::qWait(waitMs);
        ::kill(child, SIGKILL);
        int status = 0;
        // Collecting the child also makes sure that it is gone before its files are read.
        QCOMPARE(::waitpid(child, &status, 0), child);
        // Checked only after the kill and the wait, so that a failure here leaves no child behind.
        QCOMPARE(got, ssize_t(1));
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const QByteArray chart = readAll(folder + QStringLiteral("43"));
        // A process killed inside a write may leave the row it was writing cut at a page boundary
        // (the kernel stops a write between pages); every whole row before it is intact and in order.
        QVERIFY(chart.size() / 26 <= rows);
        // The division leaves a torn last row out of the comparison. These packets are all kind 5,
        // hence false for each row.
        for (int i = 0; i < chart.size() / 26; ++i)
            QCOMPARE(QByteArray(chart.constData() + 26 * i, 26), rowBytes(i, false));
        if (waitMs > 0)
            QCOMPARE(chart.size(), rows * 26);
    }

    // Each row, admitted alone, is written (with its camera and source-clock rows) at the writer's
    // next tick while the recording goes on; a kill afterwards leaves every one of them byte-exact.
    void aKillAfterRowsAdmittedOneByOneLosesNone_data()
    {
        QTest::addColumn<bool>("prepared");
        QTest::addColumn<int>("rows");
        for (int rows : {1, 2, 5}) {
            QTest::addRow("classic, %d", rows) << false << rows;
            QTest::addRow("prepared, %d", rows) << true << rows;
        }
    }

    void aKillAfterRowsAdmittedOneByOneLosesNone()
    {
        QFETCH(bool, prepared);
        QFETCH(int, rows);
        const QString chartPath = folder + QStringLiteral("44");
        const QString cameraPath = folder + QStringLiteral("cam44");
        const QString clockPath = folder + QStringLiteral("session-44.native-source-clock");
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(ready[0]);
            SaverEngine saver(folder);
            if (!(prepared ? saver.openPreparedSession(44, binding(), digest()) : saver.openLegacySession(44)))
                ::_exit(3);
            // Camera rows come with indexes 0, 10, 20 and so on, so n rows bring (n + 9) / 10 of
            // them: 1 for n = 1 to 10, 2 for n = 11. The clock file has its header as one unit
            // more.
            const auto written = [&](int n) {
                return QFileInfo(chartPath).size() == 26 * n
                       && QFileInfo(cameraPath).size() == 80 * ((n + 9) / 10)
                       && (!prepared || QFileInfo(clockPath).size() == 72 * (n + 1));
            };
            for (int i = 0; i < rows; ++i) {
                const bool kind4 = i % 2 == 0;
                const HostReceipt receipt = decodedReceipt(kind4, i, qpcNow());
                const CameraRow camera = cameraRow(i);
                const CameraRow *cam = i % 10 == 0 ? &camera : nullptr;
                if (kind4)
                    saver.notifyKind4Packet(kind4Packet(i), cam, &receipt);
                else
                    saver.notifyKind5Packet(kind5Packet(i), cam, &receipt);
                QElapsedTimer waited;
                waited.start();
                // The next row is admitted only when this one is in all its files, so each row
                // waits for a tick of its own. After ten seconds the child gives up with code 5.
                while (!written(i + 1)) {
                    if (waited.elapsed() > 10000)
                        ::_exit(5);
                    QThread::msleep(1);
                }
            }
            const char one = 1;
            if (::write(ready[1], &one, 1) != 1)
                ::_exit(4);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char one = 0;
        const ssize_t got = ::read(ready[0], &one, 1);
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // A child that ended by itself was not killed by a signal; its exit code in the message
        // then names the step that failed.
        QVERIFY2(WIFSIGNALED(status), qPrintable(QStringLiteral("child exit %1").arg(WEXITSTATUS(status))));
        QCOMPARE(WTERMSIG(status), SIGKILL);
        QCOMPARE(got, ssize_t(1));

        const QByteArray chart = readAll(chartPath);
        QCOMPARE(chart.size(), rows * 26);
        for (int i = 0; i < rows; ++i)
            QCOMPARE(QByteArray(chart.constData() + 26 * i, 26), rowBytes(i, i % 2 == 0));
        const QByteArray camera = readAll(cameraPath);
        const CameraRow first = cameraRow(0);
        // At most five rows are recorded, so row 0 is the only one that brought a camera row.
        QCOMPARE(camera, QByteArray(reinterpret_cast<const char *>(first.bytes.data()), CameraRow::size));
        if (prepared) {
            const QByteArray clock = readAll(clockPath);
            QCOMPARE(clock.size(), 72 * (rows + 1));
            QCOMPARE(clock.left(72), buildSourceClockHeader(44, binding(), digest()));
            for (int i = 0; i < rows; ++i) {
                const char *row = clock.constData() + 72 * (i + 1);
                QCOMPARE(qFromLittleEndian<quint64>(row), quint64(i));
                // Ties each clock row to the chart row with the same index, so the pairing must
                // survive the kill as well.
                QCOMPARE(QByteArray(row + 40, 32),
                         QCryptographicHash::hash(rowBytes(i, i % 2 == 0), QCryptographicHash::Sha256));
            }
        }
    }

    // Rows admitted on another thread, a few at a time, are taken by the writer's ticks: every row
    // reaches the files in the order admitted, without a close or another packet to push them.
    void rowsGatheredBetweenTicksKeepTheirOrder_data()
    {
        QTest::addColumn<bool>("prepared");
        QTest::newRow("classic") << false;
        QTest::newRow("prepared") << true;
    }

    void rowsGatheredBetweenTicksKeepTheirOrder()
    {
        QFETCH(bool, prepared);
        const int rows = 400;
        SaverEngine saver(folder);
        QVERIFY(prepared ? saver.openPreparedSession(61, binding(), digest()) : saver.openLegacySession(61));
        std::thread device([&saver] {
            // rows is a constant known at compile time, which lets the lambda read it without
            // capturing it.
            for (int i = 0; i < rows; ++i) {
                admitSaverEnginePacket(saver, i);
                // Pausing after every seventh packet makes 57 pauses in 400 rows, at least 114 ms
                // in all, so rows are spread over time and not handed over in one burst.
                if (i % 7 == 6)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        device.join();
        QCOMPARE(saver.acceptedChartRows(), std::uint64_t(rows));
        // Waits for the count of written rows without closing the recording. Camera and clock rows
        // are polled separately because they are written after the chart and may trail it.
        QTRY_COMPARE(saver.chartRowsWritten(), std::uint64_t(rows));
        QTRY_COMPARE(cameraRowsSaved(folder, 61), rows);
        if (prepared)
            QTRY_COMPARE(sourceClockRowsSaved(folder, 61), rows);
        int saved = 0;
        QString why;
        QVERIFY2(savedRowsAreWholeAndInOrder(folder, 61, prepared, saved, why), qPrintable(why));
        QCOMPARE(saved, rows);
        QCOMPARE(saver.sessionReport().pending_chart_records, std::uint64_t(0));
        if (prepared) {
            saver.closeSourceGate();
            const RecordingReport report = saver.finalizeSession();
            QVERIFY2(report.success, qPrintable(report.error));
            // The reported digest must cover the rows of all the writer's ticks, so it is compared
            // with a hash of the whole file.
            QCOMPARE(report.chart_sha256, QString::fromLatin1(QCryptographicHash::hash(readAll(folder + QStringLiteral("61")),
                                                                                        QCryptographicHash::Sha256).toHex()));
        } else {
            saver.closeSession();
            QVERIFY(saver.sessionReport().error.isEmpty());
        }
    }

    // A handler on the device's thread that stops the recording (closes it, finalises it, or
    // destroys the recorder) right after handing it a packet: every row admitted until then is in
    // the files, none after.
    void stopFromAHandlerWritesEveryAdmittedRow_data()
    {
        QTest::addColumn<bool>("prepared");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("stopAt");
        using A = SaverEngineStoppingListener::Action;
        // One packet, a few, and enough to leave a longer queue behind when the stop comes.
        for (int stopAt : {1, 3, 50}) {
            QTest::addRow("classic, closed after %d", stopAt) << false << int(A::Close) << stopAt;
            QTest::addRow("classic, destroyed after %d", stopAt) << false << int(A::Destroy) << stopAt;
            QTest::addRow("prepared, closed after %d", stopAt) << true << int(A::Close) << stopAt;
            QTest::addRow("prepared, finalised after %d", stopAt) << true << int(A::Finalize) << stopAt;
            QTest::addRow("prepared, destroyed after %d", stopAt) << true << int(A::Destroy) << stopAt;
        }
    }

    void stopFromAHandlerWritesEveryAdmittedRow()
    {
        QFETCH(bool, prepared);
        QFETCH(int, action);
        QFETCH(int, stopAt);
        auto saver = std::make_unique<SaverEngine>(folder);
        QVERIFY(prepared ? saver->openPreparedSession(62, binding(), digest()) : saver->openLegacySession(62));
        // Hands the recorder over to the listener; saver is empty from here on. The action travels
        // through the data table as an int and is turned back here.
        SaverEngineStoppingListener window(std::move(saver), stopAt, SaverEngineStoppingListener::Action(action));
        std::thread device([&window, stopAt] {
            // Twenty packets more than the stop needs, to show that what arrives afterwards leaves
            // no row.
            for (int i = 0; i < stopAt + 20; ++i)
                admitSaverEnginePacket(window, i);
        });
        device.join();
        // The destroyed recorder's report is read just before it goes; the others' after the stop.
        QCOMPARE(window.reportAtStop.accepted_chart_records, std::uint64_t(stopAt));
        QVERIFY2(window.reportAtStop.error.isEmpty(), qPrintable(window.reportAtStop.error));
        // Null when the recorder was destroyed. Its report was taken before the last rows were
        // written, so the pending and byte counts are checked only for a recorder that was kept.
        if (SaverEngine *kept = window.saver()) {
            QCOMPARE(window.reportAtStop.pending_chart_records, std::uint64_t(0));
            QCOMPARE(window.reportAtStop.chart_bytes, std::uint64_t(26 * stopAt));
            QCOMPARE(window.reportAtStop.camera_bytes, std::uint64_t(80 * stopAt));
            if (prepared)
                QVERIFY(window.reportAtStop.success);
            // Shutting down after the stop must be harmless and must not change the accepted
            // count.
            kept->shutdown();
            QCOMPARE(kept->sessionReport().accepted_chart_records, std::uint64_t(stopAt));
        }
        int saved = 0;
        QString why;
        QVERIFY2(savedRowsAreWholeAndInOrder(folder, 62, prepared, saved, why), qPrintable(why));
        // Holds for the destroyed recorder too: its destructor has to write the waiting rows.
        QCOMPARE(saved, stopAt);
        QCOMPARE(cameraRowsSaved(folder, 62), stopAt);
        if (prepared)
            QCOMPARE(sourceClockRowsSaved(folder, 62), stopAt);
    }

    // A process killed between two ticks of the writer loses only the rows admitted since its
    // last take: the rows it had taken are in the files, whole and in order, with their camera and
    // source-clock rows, and the files read as a recording that ends early.
    void aKillBetweenTicksLosesOnlyTheRowsSinceTheLastTake_data()
    {
        QTest::addColumn<bool>("prepared");
        QTest::newRow("classic") << false;
        QTest::newRow("prepared") << true;
    }

    void aKillBetweenTicksLosesOnlyTheRowsSinceTheLastTake()
    {
        QFETCH(bool, prepared);
        const int taken = 15;   // in three rounds, each left to the writer's tick alone
        // Handed over without waiting for the writer, so these rows may or may not be on disk when
        // the kill comes.
        const int lastBurst = 7;
        int report[2];
        QCOMPARE(::pipe(report), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(report[0]);
            SaverEngine saver(folder);
            if (!(prepared ? saver.openPreparedSession(63, binding(), digest()) : saver.openLegacySession(63)))
                ::_exit(3);
            int admitted = 0;
            while (admitted < taken) {
                for (int k = 0; k < 5; ++k)
                    admitSaverEnginePacket(saver, admitted++);
                QElapsedTimer waited;
                waited.start();
                // Each round of five waits until chart, camera and, if there is one, clock file
                // have caught up. The first 15 rows are therefore complete in all files before the
                // last burst begins.
                while (saver.chartRowsWritten() != std::uint64_t(admitted) || cameraRowsSaved(folder, 63) != admitted
                       || (prepared && sourceClockRowsSaved(folder, 63) != admitted)) {
                    if (waited.elapsed() > 100000)
                        ::_exit(5);
                    QThread::msleep(1);
                }
            }
            for (int k = 0; k < lastBurst; ++k)
                admitSaverEnginePacket(saver, admitted++);
            // Tells the parent how many rows were handed over and how many the writer had written
            // by then; the parent uses the second number as a lower bound.
            const int counts[2] = {admitted, int(saver.chartRowsWritten())};
            if (::write(report[1], counts, sizeof counts) != ssize_t(sizeof counts))
                ::_exit(4);
            for (;;)
                ::pause();
        }
        ::close(report[1]);
        int counts[2] = {0, 0};
        // Reads both numbers in one go; a child that exits early gives 0 bytes, which the check on
        // got reports after the child has been collected.
        const ssize_t got = ::read(report[0], counts, sizeof counts);
        ::close(report[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status), qPrintable(QStringLiteral("child exit %1").arg(WEXITSTATUS(status))));
        QCOMPARE(got, ssize_t(sizeof counts));
        // 15 + 7 = 22 rows handed over.
        QCOMPARE(counts[0], taken + lastBurst);
        int saved = 0;
        QString why;
        QVERIFY2(savedRowsAreWholeAndInOrder(folder, 63, prepared, saved, why), qPrintable(why));
        // Nothing taken before the kill is lost; at most the last burst, admitted since, is.
        QVERIFY2(saved >= std::max(taken, counts[1]) && saved <= taken + lastBurst,
                 qPrintable(QStringLiteral("%1 rows saved, %2 taken before the kill").arg(saved).arg(counts[1])));
        // Measured against the first 15 and not against the chart, since camera and clock rows of
        // the last burst may not have been written yet.
        QVERIFY(cameraRowsSaved(folder, 63) >= taken);
        if (prepared)
            QVERIFY(sourceClockRowsSaved(folder, 63) >= taken);
    }

    // A write that fails at a later tick than the first is still reported, and the rows it could
    // not write stay counted as pending (prepared) or cut back to whole rows (classic).
    void writeFailureAtALaterTickIsReported_data()
    {
        QTest::addColumn<bool>("prepared");
        QTest::newRow("classic") << false;
        QTest::newRow("prepared") << true;
    }

    void writeFailureAtALaterTickIsReported()
    {
        QFETCH(bool, prepared);
        SaverEngine saver(folder);
        // The prepared case has no source clock either, so both cases fail in the chart file, at
        // the same byte.
        QVERIFY(prepared ? saver.openPreparedSession(64, QJsonObject(), QString()) : saver.openLegacySession(64));
        for (int i = 0; i < 4; ++i)
            saver.onKind4Packet(kind4Packet(i), nullptr);
        // The first four rows are out before the limit is set, so the failure falls into a later
        // take of the writer.
        QTRY_COMPARE(saver.chartRowsWritten(), std::uint64_t(4));
        {
            WriteSizeLimit fileSize{4 * 26 + 13};
            for (int i = 4; i < 10; ++i)
                saver.onKind5Packet(kind5Packet(i), nullptr);
            QTRY_COMPARE(saver.sessionReport().error, QStringLiteral("chart_short_write"));
        }
        // The comma expression closes the classic recording first and then reads its report; read
        // before the close, it might not show the final state.
        const RecordingReport report = prepared ? saver.finalizeSession() : (saver.closeSession(), saver.sessionReport());
        QCOMPARE(report.error, QStringLiteral("chart_short_write"));
        QCOMPARE(report.accepted_chart_records, std::uint64_t(10));
        if (prepared) {
            QVERIFY(report.finalized && !report.success);
            QCOMPARE(report.chart_bytes, std::uint64_t(4 * 26 + 13));
            // (260 - 117) / 26 = 143 / 26 = 5. The fifth row, torn after 13 bytes, counts neither
            // as written nor as pending.
            QCOMPARE(report.pending_chart_records, std::uint64_t((10 * 26 - (4 * 26 + 13)) / 26));
        } else {
            // The classic recording removes the 13 torn bytes, from both the file and the count.
            QCOMPARE(report.chart_bytes, std::uint64_t(4 * 26));
            QCOMPARE(QFileInfo(folder + QStringLiteral("64")).size(), qint64(4 * 26));
        }
        QCOMPARE(saver.chartRowsWritten(), std::uint64_t(4));
    }

    void shutdownIgnoresLaterPackets()
    {
        SaverEngine saver(folder);
        QVERIFY(saver.openPreparedSession(27, QJsonObject(), QString()));
        record(saver, 4);
        // Finalises the open prepared recording on its own; no gate or finalise call comes before
        // it.
        saver.shutdown();
        const RecordingReport report = saver.sessionReport();
        QVERIFY(report.finalized && report.success);
        QCOMPARE(QFileInfo(folder + QStringLiteral("27")).size(), qint64(4 * 26));
        record(saver, 4);
        QCOMPARE(saver.sessionReport().accepted_chart_records, std::uint64_t(4));
        // Shutting down is final: the recorder accepts no further recording of either kind.
        QVERIFY(!saver.openPreparedSession(28, QJsonObject(), QString()));
        QVERIFY(!saver.openLegacySession(28));
    }
};

// Runs the tests with a QCoreApplication and no window system. The moc file is included below
// because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(tst_SaverEngine)
#include "tst_SaverEngine.moc"
