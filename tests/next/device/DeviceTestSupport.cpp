/*
 * Produces device frames and session bindings for the device tests, along with small helpers for
 * errors and files. Frame bytes come from FrameGenerator, so equal arguments are meant to describe
 * the same frame.
 */
#include "DeviceTestSupport.h"

#include "acquisition/tools/FrameGenerator.h"
#include "evidence/KestrilonNextError.h"

#include <QCryptographicHash>
#include <QFile>

namespace DeviceTest {

QByteArray frame(int kind, int counter, int serial, int seed)
{
    // The casts keep the low bits only: a counter of 256 becomes 0, and serial and seed wrap at
    // 65536.
    return FrameGenerator::frame(std::uint8_t(kind), std::uint16_t(serial),
                                 FrameGenerator::payload(std::uint8_t(kind), std::uint8_t(counter), std::uint16_t(seed)));
}

QByteArray frames(int count, int firstCounter, int kind)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += frame(kind, (firstCounter + i) % 256, 0x1234, 7 + i);
    return out;
}

QJsonObject binding(int questions, const QString &examId, const QString &snapshot)
{
    QJsonArray list;
    for (int i = 1; i <= questions; ++i)
        list.append(QJsonObject{{"id", QStringLiteral("q%1").arg(i)}, {"text", QStringLiteral("Question %1").arg(i)}});
    return QJsonObject{{"contract", "next-session-binding-1"},
                       {"exam_id", examId},
                       {"snapshot_digest", snapshot},
                       {"questions", list},
                       {"actor", "Examiner One"}};
}

QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const KestrilonNext::Error &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

// A file that cannot be opened and an empty file both give an empty array.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray sha256(const QString &path)
{
    // Because of that, a missing file yields the digest of zero bytes, not an empty result.
    return QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
}

}
