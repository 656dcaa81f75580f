/*
 * Writes an annotation as a new JSON file beside verified media, and checks the bytes of such a
 * file on their own. Writing takes the hash and duration from the verified receipt, never from the
 * caller, and refuses by throwing; checking answers a refusal text instead. Both sides share the
 * speaker codes, the length limit and the fixed declarations, so a change to one must be carried
 * to the other.
 */
#include "next/device/AudioAnnotation.h"

#include "evidence/KestrilonNextError.h"
#include "next/device/RoomMediaLeftovers.h"
#include "next/device/RoomMediaReceipt.h"
#include "next/device/RoomMediaTools.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

#include <cmath>

namespace KestrilonNext {

namespace {

const QStringList &speakers()
{
    // These codes are stored in the files, so removing or renaming one makes existing annotations
    // fail annotationDefect().
    static const QStringList codes{QStringLiteral("unknown"), QStringLiteral("examiner"), QStringLiteral("examinee"),
                                   QStringLiteral("other")};
    return codes;
}

}

QString writeAudioAnnotation(const QString &folder, const QJsonObject &binding, qint64 beginMs, qint64 endMs,
                             const QString &speaker, const QString &text, const QString &actor)
{
    // An annotation a killed save left pending takes its name before the next one is written.
    RoomMediaLeftovers::settle(folder);
    // Verification comes before every check of the arguments, since the audio flag, duration and
    // hash used below are taken from its result.
    const QJsonObject receipt = verifyRoomMediaReceipt(folder, binding);
    requireOrThrow(receipt.value(QStringLiteral("has_audio")).toBool(), "No audio to annotate");
    requireOrThrow(beginMs >= 0 && endMs > beginMs, "Select an interval inside the actual audio duration");
    // The end may equal the duration: with 5000 ms of media, 0 to 5000 passes and 0 to 5001 is
    // refused. A receipt without a numeric duration reads as 0 and refuses every interval.
    requireOrThrow(receipt.value(QStringLiteral("duration_ms")).toDouble() >= double(endMs),
                   "Select an interval inside the actual audio duration");
    requireOrThrow(speakers().contains(speaker), "Explicit speaker declaration required");
    // The limit counts UTF-16 units of the untrimmed text, so surrounding blanks use it up too;
    // exactly 12000 is accepted.
    requireOrThrow(!text.trimmed().isEmpty() && text.size() <= 12000 && !actor.trimmed().isEmpty(),
                   "Attributed transcript/note required");
    // Without braces and in lower case, as the pattern in annotationDefect() requires.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QJsonObject annotation{
        {QStringLiteral("contract"), QStringLiteral("next-audio-annotation-1")},
        {QStringLiteral("id"), id},
        {QStringLiteral("media_sha256"), receipt.value(QStringLiteral("sha256"))},
        {QStringLiteral("binding"), bindingCore(binding)},
        {QStringLiteral("begin_ms"), double(beginMs)},
        {QStringLiteral("end_ms"), double(endMs)},
        {QStringLiteral("speaker_declared"), speaker},
        {QStringLiteral("text"), text},
        {QStringLiteral("actor_declared"), actor},
        {QStringLiteral("source"), QStringLiteral("human_review")},
        {QStringLiteral("utc"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("professional_inference"), false},
    };
    // The same id goes into the file name and the content; annotationDefect() refuses a file where
    // they differ, so a renamed annotation no longer passes.
    writeNewEvidenceJson(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) + QStringLiteral("/annotation-") + id
                             + QStringLiteral(".json"),
                         annotation);
    return id;
}

QString annotationDefect(const QByteArray &bytes, const QString &fileName)
{
    // Size is tested before parsing, and a file of exactly the limit is already refused.
    if (bytes.size() >= roomMediaReceiptLimit)
        return QStringLiteral("Media evidence unavailable/oversized");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QStringLiteral("Invalid media evidence");
    const QJsonObject a = document.object();
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    const QString id = a.value(QStringLiteral("id")).toString();
    // An id that is missing or not a string reads as empty and fails the pattern.
    if (a.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("next-audio-annotation-1"))
        || !uuid.match(id).hasMatch() || fileName != QStringLiteral("annotation-") + id + QStringLiteral(".json"))
        return QStringLiteral("Invalid media evidence");
    const QJsonValue begin = a.value(QStringLiteral("begin_ms"));
    const QJsonValue end = a.value(QStringLiteral("end_ms"));
    if (!begin.isDouble() || !end.isDouble() || !std::isfinite(begin.toDouble()) || !std::isfinite(end.toDouble())
        || begin.toDouble() < 0 || end.toDouble() <= begin.toDouble()
        || std::floor(begin.toDouble()) != begin.toDouble() || std::floor(end.toDouble()) != end.toDouble())
        return QStringLiteral("Select an interval inside the actual audio duration");
    if (!speakers().contains(a.value(QStringLiteral("speaker_declared")).toString()))
        return QStringLiteral("Explicit speaker declaration required");
    const QString text = a.value(QStringLiteral("text")).toString();
    if (text.trimmed().isEmpty() || text.size() > 12000
        || a.value(QStringLiteral("actor_declared")).toString().trimmed().isEmpty())
        return QStringLiteral("Attributed transcript/note required");
    // Comparing with a JSON false refuses a missing member as well as the text "false". The hash
    // is checked for its length alone, the 64 hex digits of a SHA-256.
    if (a.value(QStringLiteral("source")) != QJsonValue(QStringLiteral("human_review"))
        || a.value(QStringLiteral("professional_inference")) != QJsonValue(false)
        || !a.value(QStringLiteral("binding")).isObject()
        || a.value(QStringLiteral("media_sha256")).toString().size() != 64)
        return QStringLiteral("Invalid media evidence");
    return QString();
}

}
