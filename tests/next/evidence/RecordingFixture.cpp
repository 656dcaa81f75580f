/*
 * Produces recordings in two ways. One drives a real SaverEngine through open, notify, gate close,
 * finalize and shutdown, then copies the saver's report into JSON. The other assembles chart
 * records and 72-byte source-clock rows in memory, so a test can alter them before write() puts
 * them on disk. The crafted finalization is computed from the current rows at each call, so take
 * it after the last change.
 */
#include "RecordingFixture.h"

#include "acquisition/SaverEngine.h"
#include "camera/ClockContracts.h"
#include "next/evidence/SourceClockHeader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>
#include <QtTest>

#include <cstring>

namespace RecordingFixture {

QJsonObject clockObject(std::uint64_t origin, std::uint64_t frequency, const QString &clockId)
{
    // Ticks travel as decimal strings because a QJsonObject number may be held as a double, which
    // is exact only up to 2^53.
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-source-clock-1")},
        {QStringLiteral("clock"), QStringLiteral("windows_qpc_host_receipt_not_device_time")},
        {QStringLiteral("clock_id"), clockId},
        {QStringLiteral("origin_ticks"), QString::number(origin)},
        {QStringLiteral("frequency"), QString::number(frequency)},
    };
}

QString receiptDigest()
{
    return QString::fromLatin1(
        QCryptographicHash::hash("prepared receipt record", QCryptographicHash::Sha256).toHex());
}

QJsonObject finalizationOf(qint64 acceptedRecords, const QByteArray &sourceClockFile, std::uint64_t gate)
{
    return QJsonObject{
        {QStringLiteral("accepted_chart_records"), double(acceptedRecords)},
        {QStringLiteral("source_clock_sha256"),
         QString::fromLatin1(QCryptographicHash::hash(sourceClockFile, QCryptographicHash::Sha256).toHex())},
        {QStringLiteral("source_gate_ticks"), QString::number(gate)},
    };
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failed check marks the test as failed but returns from this function only; the caller
    // carries on.
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QByteArray readFile(const QString &path)
{
    // An unreadable file and an empty one both come back as an empty array.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Recorded record(const QString &folder, qint64 sessionId, int rows)
{
    Recorded out;
    QDir().mkpath(folder);
    out.folder = folder;
    out.sessionId = sessionId;
    out.clock = clockObject(qpcNow());
    SaverEngine saver(folder + QLatin1Char('/'));
    // On this early return, and on a failed report below, rows stays 0 and finalization stays
    // empty, which is how a caller can tell.
    if (!saver.openPreparedSession(int(sessionId), out.clock, receiptDigest()))
        return out;
    for (int i = 0; i < rows; ++i) {
        const bool kind4 = i % 2 == 0;
        DevicePacket packet;
        for (int w = 0; w < 12; ++w)
            packet.setU16At(2 * w, std::uint16_t(977 * w + 13 * i));
        HostReceipt receipt;
        receipt.hostTicks = qpcNow();
        receipt.runGeneration = 2;
        receipt.origin = HostReceipt::Decoded;
        receipt.kind4 = kind4 ? 1 : 0;
        receipt.counter = std::uint8_t(i);
        receipt.counterDelta = 1;
        receipt.counterAvailable = 1;
        receipt.deltaAvailable = 1;
        receipt.continuitySeen = 1;
        CameraRow camera;
        for (int b = 0; b < CameraRow::size; ++b)
            camera.bytes[std::size_t(b)] = std::uint8_t(i + b);
        // Multiples of ten are even, so camera rows arrive only with kind-4 packets.
        const CameraRow *cam = i % 10 == 0 ? &camera : nullptr;
        if (kind4)
            saver.notifyKind4Packet(packet, cam, &receipt);
        else
            saver.notifyKind5Packet(packet, cam, &receipt);
    }
    saver.closeSourceGate();
    const RecordingReport report = saver.finalizeSession();
    saver.shutdown();
    if (!report.success)
        return out;
    out.rows = qint64(report.accepted_chart_records);
    out.finalization = QJsonObject{
        {QStringLiteral("accepted_chart_records"), double(report.accepted_chart_records)},
        {QStringLiteral("source_clock_sha256"), report.source_clock_sha256},
        {QStringLiteral("source_gate_ticks"), QString::number(report.source_gate_ticks)},
    };
    return out;
}

QByteArray Crafted::decodedRow(int i, std::uint64_t admission, std::uint64_t receipt) const
{
    // Layout: index at 0, admission at 8, receipt at 16, a constant 1 at 24, single-byte fields
    // from 32 to 36, digest at 40 to 71. Bytes 37 to 39 stay zero. The chart record must already
    // exist, since its type byte and digest are copied from it.
    char r[72] = {};
    qToLittleEndian<qint64>(i, r);
    qToLittleEndian<quint64>(admission, r + 8);
    qToLittleEndian<quint64>(receipt, r + 16);
    qToLittleEndian<quint64>(1, r + 24);
    r[32] = 1;
    r[33] = chart.at(i).at(25);
    // With origin 1000, a receipt of 999 gives 0x13 and one of 1000 gives 0x03. The flag is fixed
    // here, so a later change of origin doesn't update it.
    r[34] = char(0x03 | (receipt < origin ? 0x10 : 0));
    r[35] = char(i);
    r[36] = 1;
    const QByteArray digest = QCryptographicHash::hash(chart.at(i), QCryptographicHash::Sha256);
    std::memcpy(r + 40, digest.constData(), 32);
    return QByteArray(r, 72);
}

void Crafted::add(std::uint64_t admission, std::uint64_t receipt, int type)
{
    QByteArray record(26, '\0');
    const int i = chart.size();
    // The words fill bytes 0 to 23: word 3 of record 2 holds 3002. Byte 24 stays zero and byte 25
    // takes the type.
    for (int w = 0; w < 12; ++w)
        qToLittleEndian<quint16>(quint16(1000 * w + i), record.data() + 2 * w);
    record[25] = char(type);
    // Append the chart record first, because decodedRow reads chart.at(i).
    chart.append(record);
    rows.append(decodedRow(i, admission, receipt));
}

void Crafted::rebind(int i)
{
    // Only the digest is refreshed; the type copied to byte 33 of the row keeps its old value.
    const QByteArray digest = QCryptographicHash::hash(chart.at(i), QCryptographicHash::Sha256);
    std::memcpy(rows[i].data() + 40, digest.constData(), 32);
}

QByteArray Crafted::sourceClockFile() const
{
    QByteArray file = buildSourceClockHeader(sessionId, clock(), receiptDigest());
    for (const QByteArray &row : rows)
        file += row;
    return file;
}

QJsonObject Crafted::finalization() const
{
    // Counts rows, not chart records, and hashes the file as it stands, so a bent row still
    // matches its digest.
    return finalizationOf(rows.size(), sourceClockFile(), gate);
}

void Crafted::write(const QString &folder) const
{
    QDir().mkpath(folder);
    QByteArray chartBytes;
    for (const QByteArray &record : chart)
        chartBytes += record;
    writeFile(folder + QLatin1Char('/') + QString::number(sessionId), chartBytes);
    // An empty camera array still creates an empty file; noCamera skips the write but doesn't
    // remove an earlier file.
    if (!noCamera)
        writeFile(folder + QStringLiteral("/cam") + QString::number(sessionId), camera);
    writeFile(folder + QStringLiteral("/session-%1.native-source-clock").arg(sessionId), sourceClockFile());
}

}
