/*
 * Stateless translation between byte lines and VideoReviewMessage values; the caller splits the
 * input into lines and sends the requests, which already end in a line feed.
 */
#include "camera/VideoReviewProtocol.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace VideoReviewProtocol {

VideoReviewMessage parse(const QByteArray& line)
{
    VideoReviewMessage message;
    const QJsonDocument document = QJsonDocument::fromJson(line);
    const QJsonObject object = document.isObject() ? document.object() : QJsonObject();
    // Only this exact kind selects metadata; anything else, a parse failure included, goes on as a
    // frame answer.
    if (object.value(QLatin1String("kind")) == QJsonValue(QStringLiteral("video_metadata"))) {
        message.metadata = true;
        const double count = object.value(QLatin1String("frame_count")).toDouble();
        // Beyond 2^53 frames no video exists; the bound keeps the conversion defined.
        message.frameCount = count > 0 && count < 9.0e15 ? qint64(count) : 0;
        return message;
    }
    const QJsonValue index = object.value(QLatin1String("frame_index"));
    const double value = index.isDouble() ? index.toDouble() : -1.0;
    // Fractions are cut off, so 7.9 answers frame 7; a missing, non-numeric or huge index gives
    // -1.
    message.frameIndex = std::isfinite(value) && std::fabs(value) < 9.0e15 ? qint64(value) : -1;
    const QJsonValue image = object.value(QLatin1String("preview_jpeg"));
    if (image.isString())
        message.image = QByteArray::fromBase64(image.toString().toLatin1());
    return message;
}

QByteArray metadataRequest()
{
    return QByteArrayLiteral("{\"metadata\":true}\n");
}

QByteArray frameRequest(qint64 frameIndex)
{
    // Frame 12 becomes {"frame_index":12} and a line feed; the index is not range-checked.
    return "{\"frame_index\":" + QByteArray::number(frameIndex) + "}\n";
}

}
