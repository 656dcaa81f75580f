/*
 * Decides whether an earlier picture of a loaded recording still matches what is loaded now, and
 * turns an evidence marker into the tick and row to show. captureEvidenceSnapshot copies the
 * review's state and digests its events; isSnapshotCurrent and resolveEvidenceMarkerSeek later
 * compare that copy with the review as it then stands. The receipt's contract picks one of two
 * marker paths, clock ticks or display position, and neither falls back to the other. The code
 * only answers: moving the playhead is left to the caller.
 */
#include "classic/EvidenceReviewSnapshot.h"

#include "camera/ClockContracts.h"
#include "classic/ReviewText.h"
#include "evidence/StrictEvidenceJson.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <cmath>
#include <exception>

namespace {

const char changedText[] = "The loaded recording changed. Reopen the evidence dialog; no seek was performed.";
const char unavailableText[] = "Marker unavailable or outside the loaded recording. No seek performed.";
const char clockText[] = "The marker clock is missing or does not match this recording. No legacy-position fallback or seek was performed.";
const char intervalText[] = "The marker is outside the closed host-admission interval. No seek was performed.";

// Answers false so that a rejecting branch is a single return; the text is looked up only when the
// caller gave somewhere to put it.
bool refuse(QString *message, const char *text)
{
    if (message)
        *message = reviewText(text);
    return false;
}

// Exact matches only: a contract in neither this list nor the legacy one is refused at the end of
// resolveEvidenceMarkerSeek.
bool hostTimedContract(const QString &contract)
{
    return contract == QLatin1String("native-prepared-session-5")
           || contract == QLatin1String("native-prepared-session-6");
}

bool legacyContract(const QString &contract)
{
    return contract == QLatin1String("native-prepared-session-1")
           || contract == QLatin1String("native-prepared-session-2")
           || contract == QLatin1String("native-prepared-session-3")
           || contract == QLatin1String("native-prepared-session-4");
}

bool reviewOpen(const LoadedReview &loaded)
{
    return loaded.reviewLoaded && !loaded.recordingInProgress && loaded.sessionId > 0
           && loaded.sampleCount > 0;
}

// Every check of a host-timed marker; false (or a throw) means the clock does not match.
bool hostMarkerClockMatches(const LoadedReview &loaded, const QJsonObject &marker,
                            const EvidenceReviewSnapshot &snapshot, std::uint64_t &tick)
{
    // A missing member reads as an empty object here, so absent evidence fails the checks below.
    const QJsonObject receipt = snapshot.evidence.value(QStringLiteral("receipt")).toObject();
    const QJsonObject clock = receipt.value(QStringLiteral("source_clock")).toObject();
    const QJsonObject save = snapshot.evidence.value(QStringLiteral("save_result")).toObject();
    requireNativeSourceClock(clock);
    // Only a JSON true passes; a missing member, 1 or "true" does not.
    if (receipt.value(QStringLiteral("source_clock_required")) != QJsonValue(true))
        return false;
    // The caller dereferences hostReplay after a true answer and relies on this null check.
    const NativeHostReplay *replay = snapshot.hostReplay.get();
    if (!replay || loaded.sampleCount != replay->recordCount())
        return false;
    const QJsonValue clockId = clock.value(QStringLiteral("clock_id"));
    if (!clockId.isString() || clockId.toString() != replay->clockId())
        return false;
    if (readCanonicalTicks(clock, QStringLiteral("origin_ticks")) != replay->originTicks()
        || readCanonicalTicks(clock, QStringLiteral("frequency")) != replay->frequency())
        return false;
    if (save.value(QStringLiteral("success")) != QJsonValue(true)
        || save.value(QStringLiteral("source_clock_required")) != QJsonValue(true))
        return false;
    // JSON numbers are doubles, so the counts are compared as such. The default of -1 for a
    // missing or non-numeric count cannot match, because reviewOpen already required a positive
    // sample count.
    const double rows = double(replay->recordCount());
    if (save.value(QStringLiteral("accepted_chart_records")).toDouble(-1) != rows
        || save.value(QStringLiteral("source_clock_rows")).toDouble(-1) != rows)
        return false;
    if (readCanonicalTicks(save, QStringLiteral("source_gate_ticks")) != replay->gateTicks())
        return false;
    if (marker.value(QStringLiteral("source_clock_id")) != clockId)
        return false;
    // Read last, once the clock is known to match. Whether the tick lies inside the recording is
    // left to the caller.
    tick = readCanonicalTicks(marker, QStringLiteral("host_counter_ticks"));
    return true;
}

}

QByteArray eventIdentityDigest(const QJsonObject &event, bool hostTimed)
{
    QJsonObject identity;
    const QStringList keys = hostTimed
        ? QStringList{QStringLiteral("source_clock_id"), QStringLiteral("host_counter_ticks")}
        : QStringList{QStringLiteral("display_position")};
    // Other members do not count: an event with display_position 120 and a label has the same
    // digest as one with display_position 120 alone.
    for (const QString &key : keys) {
        if (event.contains(key))
            identity.insert(key, event.value(key));
    }
    // QJsonObject keeps its keys sorted, so the compact text has them in ascending order.
    return QCryptographicHash::hash(QJsonDocument(identity).toJson(QJsonDocument::Compact),
                                    QCryptographicHash::Sha256);
}

namespace EvidenceReviewRules {

EvidenceReviewSnapshot captureEvidenceSnapshot(const LoadedReview &loaded)
{
    EvidenceReviewSnapshot snapshot;
    snapshot.sessionId = loaded.sessionId;
    snapshot.evidence = loaded.evidence;
    snapshot.hostReplay = loaded.hostReplay;
    snapshot.reviewGeneration = loaded.reviewGeneration;
    // Must select the same keys as the later lookup. It does: the host-timed path demands this
    // flag as true, and the legacy path refuses a receipt that has it at all.
    const bool hostTimed = snapshot.evidence.value(QStringLiteral("receipt")).toObject()
                               .value(QStringLiteral("source_clock_required")) == QJsonValue(true);
    const QJsonArray events = snapshot.evidence.value(QStringLiteral("events")).toArray();
    // All or nothing: 100000 events are digested, but with 100001 the set stays empty and every
    // marker is later refused as unavailable.
    if (!events.isEmpty() && events.size() <= eventIdentityBound) {
        snapshot.eventIdentities.reserve(events.size());
        for (const QJsonValue &event : events)
            snapshot.eventIdentities.insert(eventIdentityDigest(event.toObject(), hostTimed));
    }
    return snapshot;
}

bool isSnapshotCurrent(const LoadedReview &loaded, const EvidenceReviewSnapshot &snapshot,
                       std::int64_t sampleCount, const QString &sessionFolder)
{
    if (!reviewOpen(loaded))
        return false;
    // A null generation is never current, even if both sides are null. Generation and replay
    // compare by pointer, the evidence by content.
    if (!snapshot.reviewGeneration || snapshot.reviewGeneration != loaded.reviewGeneration
        || snapshot.sessionId != loaded.sessionId || snapshot.evidence != loaded.evidence
        || snapshot.hostReplay != loaded.hostReplay || sampleCount != loaded.sampleCount
        || sessionFolder != loaded.sessionFolder)
        return false;
    // The playhead tick counts only when a host replay is loaded.
    if (const NativeHostReplay *replay = loaded.hostReplay.get()) {
        if (replay->recordCount() != sampleCount || !replay->contains(loaded.playheadTick))
            return false;
    }
    return true;
}

// The checks run from stale recording to unusable marker, so the message names the first failure.
// tick and sampleIndex are written only on success.
bool resolveEvidenceMarkerSeek(const LoadedReview &loaded, const QJsonObject &marker,
                               const EvidenceReviewSnapshot &snapshot, std::uint64_t &tick,
                               std::int32_t &sampleIndex, QString *message)
{
    if (!reviewOpen(loaded))
        return refuse(message, changedText);
    if (!snapshot.reviewGeneration || snapshot.reviewGeneration != loaded.reviewGeneration
        || snapshot.sessionId != loaded.sessionId || snapshot.evidence.isEmpty()
        || snapshot.evidence != loaded.evidence || snapshot.hostReplay != loaded.hostReplay)
        return refuse(message, changedText);
    const QJsonObject receipt = snapshot.evidence.value(QStringLiteral("receipt")).toObject();
    const QJsonValue receiptSession = receipt.value(QStringLiteral("session_id"));
    if (!receiptSession.isDouble() || receiptSession.toDouble() != double(snapshot.sessionId))
        return refuse(message, changedText);
    if (marker.isEmpty())
        return refuse(message, unavailableText);

    const QString contract = receipt.value(QStringLiteral("contract")).toString();
    if (hostTimedContract(contract)) {
        std::uint64_t markerTick = 0;
        bool matches = false;
        // Turns a throw from the clock checks into an ordinary refusal, so malformed ticks in a
        // marker do not escape to the caller.
        try {
            matches = hostMarkerClockMatches(loaded, marker, snapshot, markerTick);
        } catch (const std::exception &) {
            matches = false;
        }
        if (!matches)
            return refuse(message, clockText);
        const NativeHostReplay &replay = *snapshot.hostReplay;
        // Tested before the identity, so a tick outside the interval gets its own message even if
        // no captured event has it.
        if (!replay.contains(markerTick))
            return refuse(message, intervalText);
        if (!snapshot.eventIdentities.contains(eventIdentityDigest(marker, true)))
            return refuse(message, unavailableText);
        tick = markerTick;
        sampleIndex = replay.locate(markerTick).heldRecord;
        return true;
    }
    if (legacyContract(contract)) {
        // A legacy receipt must carry no trace of a host clock; the key's mere presence refuses
        // it, even with a null or false value.
        if (receipt.contains(QStringLiteral("source_clock_required"))
            || receipt.contains(QStringLiteral("source_clock")) || snapshot.hostReplay)
            return refuse(message, clockText);
        const QJsonValue position = marker.value(QStringLiteral("display_position"));
        const double value = position.toDouble(-1);
        // With 3600 samples, 0 and 3599 pass, while 3600, 12.5 and a non-number are refused. The
        // last bound keeps the cast to 32 bits below in range.
        if (!position.isDouble() || !std::isfinite(value) || value < 0 || std::floor(value) != value
            || value >= double(loaded.sampleCount) || value > 2147483647.0)
            return refuse(message, unavailableText);
        if (!snapshot.eventIdentities.contains(eventIdentityDigest(marker, false)))
            return refuse(message, unavailableText);
        tick = 0;
        sampleIndex = std::int32_t(value);
        return true;
    }
    return refuse(message, clockText);
}

}
