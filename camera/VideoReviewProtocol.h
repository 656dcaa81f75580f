#pragma once

#include <QByteArray>
#include <QJsonObject>

// The lines of the video review helper ("video_review.py"): it is asked for its frame count
// once, then for single frames, and answers one JSON object per line.
struct VideoReviewMessage
{
    bool metadata = false;  // "kind" "video_metadata"
    qint64 frameCount = 0;  // metadata: truncated toward zero; 0 when not above 0
    qint64 frameIndex = -1; // a frame answer: the frame it answers (-1 when absent)
    QByteArray image;       // a frame answer: the encoded still image (Base64 decoded)
};

namespace VideoReviewProtocol {

constexpr qint64 bufferBound = 8388608;

// One line without its line feed. Text that is not a JSON object is a frame answer for -1.
VideoReviewMessage parse(const QByteArray& line);

QByteArray metadataRequest();
QByteArray frameRequest(qint64 frameIndex);

}
