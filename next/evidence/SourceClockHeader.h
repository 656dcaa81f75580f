#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The 72-byte header of a prepared recording's source-clock file: "KSCLK01\n", u32 1, u32 0,
// the session id (i64), the clock's origin ticks and frequency (u64), the 32 digest bytes; all
// little-endian. The recorder writes it and the reader compares a file's first bytes with it.
//
// Throws std::runtime_error: the source-clock contract errors of requireNativeSourceClock, then
// "Invalid source clock binding" when the session id is not positive or the digest is not 64
// lower-case hexadecimal characters.
QByteArray buildSourceClockHeader(qint64 sessionId, const QJsonObject &clock,
                                  const QString &sessionDigest);

namespace SourceClockFile {
constexpr int headerSize = 72;
constexpr int rowSize = 72;
constexpr char magic[] = "KSCLK01\n";
}
