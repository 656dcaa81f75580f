/*
 * Makes a real recording under a scripted clock. recordHostReplay routes MonotonicClock to one
 * tick counter, opens a prepared session on a SaverEngine, feeds it one packet per admission tick,
 * closes the source gate, finalizes, and reads the clock file back for the caller. The clock
 * source is shared by the whole process, so it is set before the engine exists and reset on both
 * ways out.
 */
#include "HostReplayRecording.h"

#include "acquisition/DevicePacket.h"
#include "acquisition/HostReceipt.h"
#include "acquisition/SaverEngine.h"
#include "platform/MonotonicClock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>

#include <atomic>

namespace {
std::atomic<std::uint64_t> g_now{0};
std::uint64_t scripted() { return g_now.load(); }
}

QJsonObject testSourceClock(std::uint64_t origin, std::uint64_t frequency, const QString &clockId)
{
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-source-clock-1")},
        {QStringLiteral("clock"), QStringLiteral("windows_qpc_host_receipt_not_device_time")},
        {QStringLiteral("clock_id"), clockId},
        {QStringLiteral("origin_ticks"), QString::number(quint64(origin))},
        {QStringLiteral("frequency"), QString::number(quint64(frequency))},
    };
}

QString recordHostReplay(const QString &folder, int sessionId, std::uint64_t origin,
                         const QVector<std::uint64_t> &admissionTicks, std::uint64_t gateTicks,
                         HostReplayRecording &out)
{
    out.sourceClock = testSourceClock(origin);
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash("prepared receipt", QCryptographicHash::Sha256).toHex());
    MonotonicClock::setSourceForTesting(&scripted);
    QString error;
    {
        // The scope ends the engine before the real clock returns and before its clock file is
        // read.
        SaverEngine saver(folder);
        g_now = origin;
        if (!saver.openPreparedSession(sessionId, out.sourceClock, digest)) {
            MonotonicClock::setSourceForTesting(nullptr);
            return QStringLiteral("open refused");
        }
        for (int i = 0; i < admissionTicks.size(); ++i) {
            // The clock stands at the receipt's own tick before the packet goes in, so both
            // sources of time agree.
            g_now = admissionTicks.at(i);
            DevicePacket packet;
            packet.setU16At(0, std::uint16_t(1000 + i)); // BVP
            HostReceipt receipt;
            receipt.hostTicks = admissionTicks.at(i);
            receipt.runGeneration = 1;
            receipt.origin = HostReceipt::Decoded;
            // The counter is one byte: row 256 carries 0 again, still with a delta of 1.
            receipt.counter = std::uint8_t(i);
            receipt.counterDelta = 1;
            receipt.counterAvailable = 1;
            receipt.deltaAvailable = 1;
            receipt.continuitySeen = 1;
            saver.notifyKind5Packet(packet, nullptr, &receipt);
        }
        g_now = gateTicks;
        saver.closeSourceGate();
        out.report = saver.finalizeSession();
        if (!out.report.success)
            error = out.report.error.isEmpty() ? QStringLiteral("not finalised") : out.report.error;
        out.chartPath = saver.chartPath(sessionId);
        out.clockPath = saver.sourceClockPath(sessionId);
    }
    MonotonicClock::setSourceForTesting(nullptr);
    QFile file(out.clockPath);
    // An earlier error is kept, and the file is then not opened, which leaves clockBytes empty.
    if (error.isEmpty() && !file.open(QIODevice::ReadOnly))
        error = QStringLiteral("source clock unreadable");
    out.clockBytes = file.readAll();
    return error;
}

QString sha256sumOf(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {path});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return QString();
    // The program prints the 64 hex digits first and the file name after them.
    return QString::fromLatin1(process.readAllStandardOutput().left(64));
}
