/*
 * Turns run data into stable bytes and hashes them with SHA-256. resolvedAnalysisEvents() hashes
 * what resolvedAnalysisEventsStream() writes, so the layout belongs to the digest: another field
 * order, width or leading tag gives other digests for the same events.
 */
#include "next/store/analysis/AnalysisRunDigests.h"

#include "platform/Sha256Digest.h"

#include <QDataStream>
#include <QJsonDocument>

namespace {

// QDataStream writes a null QString as the marker 0xFFFFFFFF; texts read back from the
// database are never null, so a null text is written as an empty one.
void writeText(QDataStream &stream, const QString &text)
{
    if (text.isNull())
        stream << QString(QLatin1String(""));
    else
        stream << text;
}

}

QByteArray resolvedAnalysisEventsStream(const QVector<ExamQuestionEventRecord> &events)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Fixed so that the default format of a newer Qt cannot change the bytes.
    stream.setVersion(QDataStream::Qt_5_12);
    stream.setByteOrder(QDataStream::BigEndian);
    writeText(stream, QStringLiteral("resolved-analysis-events-1"));
    // With the tag and a 64-bit count in front, an empty list still hashes to a defined value.
    stream << qint64(events.size());
    for (const ExamQuestionEventRecord &e : events) {
        // The casts hold each number at four bytes whatever the member's own type, so the ten
        // numbers take 40 bytes per event.
        stream << qint32(e.exam_id) << qint32(e.legacy_session_id) << qint32(e.chart_id)
               << qint32(e.sequence_no) << qint32(e.question_id) << qint32(e.legacy_question_id)
               << qint32(e.issue_id) << qint32(e.asked_package_no)
               << qint32(e.answered_package_no) << qint32(e.marker_package_no);
        writeText(stream, e.question_type);
        writeText(stream, e.actual_wording_used);
        writeText(stream, e.answer_text);
        writeText(stream, e.capture_state);
        writeText(stream, e.asked_at);
        writeText(stream, e.answered_at);
    }
    return bytes;
}

QString resolvedAnalysisEvents(const QVector<ExamQuestionEventRecord> &events)
{
    return sha256HexOfBytes(resolvedAnalysisEventsStream(events));
}

QString sha256HexOfBytes(const QByteArray &bytes)
{
    return Sha256Digest::hexOf(bytes);
}

QString compactJsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
