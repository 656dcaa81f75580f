// An analysis's preserved recording as the recording review page takes it: the checks, every
// channel, and the cutting of each channel into polylines over its whole extent.
#include "FuzzSupport.h"

#include "evidence/KestrilonNextError.h"
#include "next/workspace/RecordingReview.h"
#include "tests/next/workspace/RecordingFixture.h"

#include <QJsonDocument>
#include <QSet>

#include <cmath>

namespace {

// Turns bytes that parse as a JSON object into recording review data and checks both ways out of
// the reader. A refusal must carry one of the messages in this set, compared by exact text, so
// rewording one in the reader means changing it here as well. Accepted data must lie within fixed
// bounds, and each of its channels is then cut into polylines over the whole duration and checked
// point by point.
const QSet<QString> kMessages = {
    QStringLiteral("Unsupported recording review contract"),
    QStringLiteral("Invalid recording chart channel metadata"),
    QStringLiteral("Chart sample limit exceeded"),
    QStringLiteral("Invalid chart sample or source time (supported range 0..1e9 seconds)"),
    QStringLiteral("Duplicate chart channel"),
    QStringLiteral("Total chart sample limit exceeded"),
    QStringLiteral("Invalid presentation time for chart"),
    QStringLiteral("Invalid presentation duration for chart")};

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}

Fuzz::Seeds Fuzz::seeds()
{
    QJsonObject gappy = RecordingFixture::channel("Gaps", "u", 12, 0.4, 0);
    gappy.insert("max_gap_seconds", 0.3);
    QJsonObject p = RecordingFixture::presentation("p1", "q", 1);
    // Both values are 5, so the time between the question's end and the answer's start is 5 - 5 =
    // 0.
    p.insert("answer_onset", 5);
    p.insert("question_offset", 5);
    return {{QStringLiteral("analysis.json"), compact(RecordingFixture::analysis())},
            {QStringLiteral("gaps.json"),
             compact(RecordingFixture::withRecording(RecordingFixture::analysis(), "channels", QJsonArray{gappy}))},
            {QStringLiteral("no-wait.json"),
             compact(RecordingFixture::withRecording(RecordingFixture::analysis(), "presentations", QJsonArray{p}))}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(Fuzz::bytes(data, size));
    // Malformed text gives a null document, so this turns away broken JSON as well as arrays
    // before the reader is called.
    if (!document.isObject())
        return 0;
    KestrilonNext::RecordingReviewData review;
    try {
        review = KestrilonNext::readRecordingReview(document.object());
    } catch (const KestrilonNext::Error &error) {
        FUZZ_REQUIRE(kMessages.contains(QString::fromUtf8(error.what())));
        return 0;
    }
    FUZZ_REQUIRE(std::isfinite(review.duration) && review.duration >= 0.001 && review.duration <= 1e9);
    FUZZ_REQUIRE(!review.channels.empty() && review.channels.size() <= 32);
    for (const KestrilonNext::ChartChannel &channel : review.channels) {
        const int columns = 97;
        int points = 0;
        const QList<QPolygonF> lines = channel.polylinesInWindow(0, review.duration, columns);
        for (const QPolygonF &line : lines) {
            FUZZ_REQUIRE(!line.isEmpty());
            // Starting at 1 lets a line of a single point pass. Equal x values are allowed, so a
            // line may run straight up or down but never back.
            for (int i = 1; i < line.size(); ++i)
                FUZZ_REQUIRE(line.at(i).x() >= line.at(i - 1).x());
            for (const QPointF &point : line)
                FUZZ_REQUIRE(std::isfinite(point.x()) && std::isfinite(point.y()));
            points += line.size();
        }
        // The budget is per channel, summed over its lines: 4 * (97 + 3) = 400 points, however
        // many samples the channel holds.
        FUZZ_REQUIRE(points <= 4 * (columns + 3));
    }
    return 0;
}
