#pragma once

#include "classic/NativeHostReplay.h"

#include <QByteArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>

// Renewed by every review load; compared by identity only, so even reopening the same session
// makes older snapshots stale.
struct ReviewGeneration
{
};
using ReviewGenerationToken = std::shared_ptr<const ReviewGeneration>;

// What a dialog or an export saw loaded when it started. Copies share the replay and token.
struct EvidenceReviewSnapshot
{
    int sessionId = 0;
    QJsonObject evidence;
    std::shared_ptr<const NativeHostReplay> hostReplay;
    ReviewGenerationToken reviewGeneration;
    QSet<QByteArray> eventIdentities;
};

// The window's review as the snapshot rules read it.
struct LoadedReview
{
    bool reviewLoaded = false;
    bool recordingInProgress = false;
    int sessionId = -1;
    std::int64_t sampleCount = 0;
    QString sessionFolder;
    QJsonObject evidence;
    std::shared_ptr<const NativeHostReplay> hostReplay;
    ReviewGenerationToken reviewGeneration;
    std::uint64_t playheadTick = 0;
};

// SHA-256 (32 raw bytes) of the event's identity in compact JSON, keys in ascending order:
// "source_clock_id" and "host_counter_ticks" when host-timed, else "display_position"; a member
// the event lacks is left out.
QByteArray eventIdentityDigest(const QJsonObject &event, bool hostTimed);

namespace EvidenceReviewRules {

constexpr int eventIdentityBound = 100000;

EvidenceReviewSnapshot captureEvidenceSnapshot(const LoadedReview &loaded);

bool isSnapshotCurrent(const LoadedReview &loaded, const EvidenceReviewSnapshot &snapshot,
                       std::int64_t sampleCount, const QString &sessionFolder);

// Where a marker of the snapshot's recording may be sought: tick (0 for a legacy position) and
// the row to show (-1 when none is held). On false the translated reason goes into message
// when one is given; nothing is thrown.
bool resolveEvidenceMarkerSeek(const LoadedReview &loaded, const QJsonObject &marker,
                               const EvidenceReviewSnapshot &snapshot, std::uint64_t &tick,
                               std::int32_t &sampleIndex, QString *message);

}
