// A prepared recording read back: chart file, camera file and source-clock file of one session.
// Input: a flag byte (bit 0: the source clock starts with the session's true header; bit 1: the
// finalization carries the file's true digest; bit 2: a camera file of the chart's first bytes;
// bit 3: the finalization claims one row more than the file holds), two bytes of chart length L,
// eight bytes of gate ticks, L chart bytes, then the source-clock file.
#include "FuzzSupport.h"

#include "acquisition/SaverEngine.h"
#include "camera/ClockContracts.h"
#include "next/evidence/HostTimeline.h"
#include "next/evidence/PreparedRecordingReadback.h"
#include "next/evidence/SourceClockHeader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QtEndian>

#include <stdexcept>

namespace {

// Replays a session folder built from fuzz bytes through the readback, checking that it is either
// refused with one of the messages listed here or proved consistent. The input's leading fields
// choose how honest the folder is: header, digest, camera file and claimed row count. The seeds
// come from a real saver run, so mutation starts from files that belong together. Opening the
// recording yields a hold whose chart device is passed to the source-clock reader, and the bytes
// that reader returns then feed the timeline. A new refusal text in the readback has to be added
// to this set too.
const QSet<QString> kMessages = {
    QStringLiteral("Prepared recording file is missing or is not a regular local file; retain all evidence"),
    QStringLiteral("Prepared recording is empty or has a truncated record; no partial load is allowed"),
    QStringLiteral("Prepared recording contains an unsupported chart packet type; no data was repaired"),
    QStringLiteral("Source clock record bound exceeded"),
    QStringLiteral("Source clock file layout/size mismatch"),
    QStringLiteral("Source clock belongs to another session/clock"),
    QStringLiteral("Source clock content digest mismatch"),
    QStringLiteral("Source clock/chart readback incomplete"),
    QStringLiteral("Source admission gate precedes session origin"),
    QStringLiteral("Source clock index/layout/admission mismatch"),
    QStringLiteral("Source clock row does not match its exact chart bytes"),
    QStringLiteral("Unknown callback cannot claim source evidence"),
    QStringLiteral("Source receipt clock/provenance mismatch"),
    QStringLiteral("Unavailable source counter must remain absent"),
    QStringLiteral("Unavailable source delta must remain absent"),
    QStringLiteral("Decoded receipt cannot claim interpolation"),
    QStringLiteral("Invalid synthesized source record"),
    QStringLiteral("Invalid source-clock integer encoding"),
};

const qint64 kSession = 5;

// Ticks travel as decimal strings because a JSON number is a double and loses whole-number
// exactness above 2^53.
QJsonObject clockObject(quint64 origin)
{
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-source-clock-1")},
        {QStringLiteral("clock"), QStringLiteral("windows_qpc_host_receipt_not_device_time")},
        {QStringLiteral("clock_id"), QStringLiteral("5b1d2f2e-9a0c-4d6b-8f3e-1c2d3e4f5a6b")},
        {QStringLiteral("origin_ticks"), QString::number(origin)},
        {QStringLiteral("frequency"), QStringLiteral("1000000000")},
    };
}

// The saver, the rebuilt header and the readback must all be given this same value, or the session
// identity would not match.
QString digest()
{
    return QString(64, QLatin1Char('d'));
}

QString folder(const char *name)
{
    const QString path = Fuzz::workFolder() + QLatin1Char('/') + QLatin1String(name);
    QDir().mkpath(path);
    return path;
}

// Builds the layout the target parses: flags at byte 0, chart length at 1 to 2, gate at 3 to 10,
// both little-endian, then the two files. The length field is 16 bits wide, so the chart must stay
// within 65535 bytes.
QByteArray input(int flags, const QByteArray &chart, quint64 gate, const QByteArray &sourceClock)
{
    QByteArray head(11, '\0');
    head[0] = char(flags);
    qToLittleEndian<quint16>(quint16(chart.size()), head.data() + 1);
    qToLittleEndian<quint64>(gate, head.data() + 3);
    return head + chart + sourceClock;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    // A recording made by the saver, as it lies on disk.
    const QString dir = folder("seed-recording");
    // The origin is taken before the receipts below, so their ticks count from a session start
    // that is already past.
    const QJsonObject clock = clockObject(qpcNow());
    SaverEngine saver(dir + QLatin1Char('/'));
    saver.openPreparedSession(int(kSession), clock, digest());
    // Forty receipts with rising counters, whose kind4 flag alternates in step with the notify
    // call chosen below: i = 0 goes to kind 5, i = 1 to kind 4.
    for (int i = 0; i < 40; ++i) {
        DevicePacket packet;
        for (int w = 0; w < 12; ++w)
            packet.setU16At(2 * w, std::uint16_t(w * 31 + i));
        HostReceipt receipt;
        receipt.hostTicks = qpcNow();
        receipt.runGeneration = 1;
        receipt.origin = HostReceipt::Decoded;
        receipt.kind4 = std::uint8_t(i % 2);
        receipt.counter = std::uint8_t(i);
        receipt.counterAvailable = 1;
        if (i % 2)
            saver.notifyKind4Packet(packet, nullptr, &receipt);
        else
            saver.notifyKind5Packet(packet, nullptr, &receipt);
    }
    // The gate closes before finalizing, and its ticks come from the report. The files are read
    // only after shutdown.
    saver.closeSourceGate();
    const RecordingReport report = saver.finalizeSession();
    saver.shutdown();
    const QByteArray chart = Fuzz::readFile(dir + QStringLiteral("/5"));
    const QByteArray sourceClock = Fuzz::readFile(dir + QStringLiteral("/session-5.native-source-clock"));
    // Its header names the saver's origin; the replayed header is rebuilt from the row ticks'
    // origin, which the flag byte asks for.
    return {{QStringLiteral("recorded.bin"), input(0x03, chart, report.source_gate_ticks, sourceClock)},
            {QStringLiteral("recorded-with-camera.bin"), input(0x07, chart, report.source_gate_ticks, sourceClock)},
            {QStringLiteral("one-row-short.bin"), input(0x0B, chart, report.source_gate_ticks, sourceClock)},
            {QStringLiteral("empty.bin"), input(0x03, QByteArray(26, '\0'), 1, QByteArray(72, '\0'))}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 11)
        return 0;
    const int flags = data[0];
    const int chartLength = qFromLittleEndian<quint16>(data + 1);
    const quint64 gate = qFromLittleEndian<quint64>(data + 3);
    // Both lengths are proved here, so the pointer arithmetic below stays inside the input; an
    // empty source-clock part is still allowed.
    if (size < std::size_t(11 + chartLength))
        return 0;
    const QByteArray chart = Fuzz::bytes(data + 11, std::size_t(chartLength));
    QByteArray sourceClock = Fuzz::bytes(data + 11 + chartLength, size - 11 - std::size_t(chartLength));

    // The clock's origin: the one the header names when it holds a plausible one, else 1.
    quint64 origin = sourceClock.size() >= 32 ? qFromLittleEndian<quint64>(sourceClock.constData() + 24) : 1;
    // Zero and anything above 2^62 fall back to 1, so the clock object keeps a usable origin
    // whatever the header bytes hold.
    if (origin == 0 || origin > (quint64(1) << 62))
        origin = 1;
    const QJsonObject clock = clockObject(origin);
    // This has to come before the digest is computed below, since the finalization's true digest
    // covers the file as written, rebuilt header included. With the flag off, the raw header stays
    // and the header refusals can be reached.
    if ((flags & 1) && sourceClock.size() >= 72)
        sourceClock.replace(0, 72, buildSourceClockHeader(kSession, clock, digest()));

    const QString dir = folder("input");
    // Files of the previous input are cleared first; otherwise an old cam5 would remain when bit 2
    // is off.
    for (const QString &name : QDir(dir).entryList(QDir::Files))
        QFile::remove(dir + QLatin1Char('/') + name);
    FUZZ_REQUIRE(Fuzz::writeFile(dir + QStringLiteral("/5"), chart));
    // The length is rounded down to a multiple of 80 bytes: a 200-byte chart gives a 160-byte
    // camera file, and one under 80 bytes gives an empty file.
    if (flags & 4)
        FUZZ_REQUIRE(Fuzz::writeFile(dir + QStringLiteral("/cam5"), chart.left(80 * (chart.size() / 80))));
    FUZZ_REQUIRE(Fuzz::writeFile(dir + QStringLiteral("/session-5.native-source-clock"), sourceClock));

    // A 72-byte header is followed by 72-byte rows, and a partial last row is not counted. For
    // example 2952 bytes give (2952 - 72) / 72 = 40 rows, or a claim of 41 with bit 3. Below 72
    // bytes the claim is 0 even with bit 3.
    const qint64 rows = sourceClock.size() >= 72 ? (sourceClock.size() - 72) / 72 + ((flags & 8) ? 1 : 0) : 0;
    const QJsonObject finalization{
        {QStringLiteral("accepted_chart_records"), double(rows)},
        {QStringLiteral("source_clock_sha256"),
         (flags & 2) ? QString::fromLatin1(QCryptographicHash::hash(sourceClock, QCryptographicHash::Sha256).toHex())
                     : QString(64, QLatin1Char('0'))},
        {QStringLiteral("source_gate_ticks"), QString::number(gate)},
    };

    const QStringList before = Fuzz::listing(dir);
    try {
        PreparedRecordingHold hold = openPreparedRecording(dir, kSession, 40000000);
        FUZZ_REQUIRE(hold.readability.value(QStringLiteral("chart_records")).toDouble() == double(chart.size() / 26));
        // The source-clock reader below is handed this same device, so it has to start at the
        // first chart byte.
        FUZZ_REQUIRE(hold.chart.device->pos() == 0);
        const SourceClockReadback back = readSourceClockSidecar(dir, kSession, clock, digest(), finalization,
                                                                *hold.chart.device, 500000);
        const QJsonObject r = back.readback;
        FUZZ_REQUIRE(r.value(QStringLiteral("chart_records")).toDouble() == double(rows));
        // Each row counts under exactly one callback origin, so the three counters must add up to
        // the total.
        FUZZ_REQUIRE(r.value(QStringLiteral("decoded_callback_records")).toDouble()
                         + r.value(QStringLiteral("legacy_interpolated_records")).toDouble()
                         + r.value(QStringLiteral("unknown_callback_records")).toDouble()
                     == double(rows));
        // The reader has gone through the chart by now and must leave the device rewound for the
        // next user of the hold.
        FUZZ_REQUIRE(hold.chart.device->pos() == 0);
        FUZZ_REQUIRE(back.bytes == sourceClock);
        // What the readback proved, the timeline accepts.
        const HostTimeline timeline(clock, back.bytes, gate);
        FUZZ_REQUIRE(qint64(timeline.admissions().size()) == rows);
        // Row i starts at 72 + 72 * i, so row 0 is at byte 72 and row 1 at 144; each must decode
        // to an object of 12 fields.
        for (qint64 i = 0; i < rows; ++i)
            FUZZ_REQUIRE(sourceClockRowObject(back.bytes.mid(int(72 + 72 * i), 72), clock).size() == 12);
    } catch (const std::runtime_error &e) {
        // Only runtime errors with a listed text count as a refusal; an exception of another type
        // leaves the target and is reported as a crash.
        FUZZ_REQUIRE(kMessages.contains(QString::fromUtf8(e.what())));
    }
    // The hold has gone out of scope by now, so this also covers what releasing it does to the
    // folder.
    FUZZ_REQUIRE(Fuzz::listing(dir) == before);
    return 0;
}
