/*
 * Builds the header that ties a source-clock file to one session, clock and digest. The reader
 * rebuilds it from its own inputs and compares bytes, so a change here makes existing files
 * unreadable.
 */
#include "next/evidence/SourceClockHeader.h"

#include "camera/ClockContracts.h"
#include "evidence/StrictEvidenceJson.h"

#include <QtEndian>

#include <cstring>
#include <stdexcept>

QByteArray buildSourceClockHeader(qint64 sessionId, const QJsonObject &clock,
                                  const QString &sessionDigest)
{
    requireNativeSourceClock(clock);
    bool lowerHex = sessionDigest.size() == 64;
    for (int i = 0; lowerHex && i < sessionDigest.size(); ++i) {
        const QChar c = sessionDigest.at(i);
        lowerHex = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                   || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    }
    const QByteArray digest = lowerHex ? QByteArray::fromHex(sessionDigest.toLatin1()) : QByteArray();
    // QByteArray::fromHex skips characters that are not hexadecimal, so the text is checked
    // beforehand and the decoded bytes are turned back for comparison.
    if (!lowerHex || sessionId <= 0 || digest.size() != 32
        || QString::fromLatin1(digest.toHex()) != sessionDigest)
        throw std::runtime_error("Invalid source clock binding");

    char out[SourceClockFile::headerSize] = {};
    // Copies eight bytes, leaving out the literal's terminating zero. The fields then fill offsets
    // 8 to 71 without a gap.
    std::memcpy(out, SourceClockFile::magic, 8);
    qToLittleEndian<quint32>(1, out + 8);
    qToLittleEndian<quint32>(0, out + 12);
    qToLittleEndian<qint64>(sessionId, out + 16);
    qToLittleEndian<quint64>(readCanonicalTicks(clock, QStringLiteral("origin_ticks")), out + 24);
    qToLittleEndian<quint64>(readCanonicalTicks(clock, QStringLiteral("frequency")), out + 32);
    std::memcpy(out + 40, digest.constData(), 32);
    return QByteArray(out, SourceClockFile::headerSize);
}
