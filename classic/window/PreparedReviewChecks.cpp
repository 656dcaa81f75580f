/*
 * Proves a recorded prepared session fit for review and gathers the proof in one evidence object.
 * The stored receipt comes first, and its flags decide whether room audio, finalization, content
 * digests and the source clock are checked. The save result found early is the reference for the
 * later count and digest comparisons and for the host replay. A failed check throws, so the caller
 * gets a complete result or an exception, apart from the early return when the window has gone.
 * Open files and leases travel inside the result, so they last as long as it does.
 */
#include "classic/window/PreparedReviewChecks.h"

#include "app/ClassicDatabase.h"
#include "classic/NativeHostReplay.h"
#include "classic/window/NativeAudioSession.h"
#include "evidence/InterfaceText.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/StrictEvidenceJson.h"
#include "next/handoff/NativeSessionEvents.h"
#include "next/handoff/PreparedMarkers.h"
#include "next/handoff/PreparedSessionReceipt.h"
#include "next/handoff/SessionSidecar.h"
#include "next/handoff/finalization/RecordingFinalization.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <limits>

namespace {

// A strict test: a missing key, the number 1 or the text "true" all count as not required, because
// just a JSON boolean true compares equal.
bool isTruePreparedReviewChecks(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)) == QJsonValue(true);
}

[[noreturn]] void refuse(const QString& message)
{
    throw KestrilonNext::Error(message);
}

QString roomAudioFailure()
{
    return trInterface("Room audio preservation failed or remains incomplete. Keep all session files; no automatic "
                       "retry was performed.");
}

}

PreparedReviewEvidence PreparedReviewChecks::check(const Inputs& in)
{
    PreparedReviewEvidence out;
    const QString folder = QDir::cleanPath(in.sessionsFolder);
    // The same reader serves both receipt reads below, so a difference between them comes from the
    // stored data and not from the way it was read.
    const ReceiptReader readReceipt = in.readReceipt
        ? in.readReceipt
        : [](const QString& database, const QString& sessions, int id) {
              return loadVerifiedPreparedReceipt(database, sessions, qint32(id));
          };
    const QJsonObject receipt = readReceipt(in.classicDatabase, in.sessionsFolder, in.sessionId);
    const QString receiptPath = preparedReceiptPath(folder, in.sessionId);

    QJsonObject roomAudio;
    QJsonObject saveResult;
    if (isTruePreparedReviewChecks(receipt, "room_audio_required")) {
        NativeAudioFileWork::Result verified;
        // Captures copies of the folder and the receipt because the runner executes this away from
        // the GUI thread.
        const NativeAudioFileWork::Work work = [folder, receipt](const NativeAudioFileWork::CancelQuery& cancelled) {
            return verifyRoomAudioForReview(folder, receipt, cancelled);
        };
        // Without a runner the work counts as not completed, so required room audio is refused
        // rather than skipped.
        const bool completed = in.runRoomAudio && in.runRoomAudio(work, verified);
        // Asked before the outcome is looked at: once the window has gone, an unfinished
        // verification is no defect to report. The result then carries just the abandoned flag, so
        // callers must test that flag before using the evidence.
        if (in.windowGone && in.windowGone()) {
            out.abandoned = true;
            return out;
        }
        if (!completed || !verified.success)
            refuse(roomAudioFailure());
        // The proof holds only for the receipt it was made against.
        if (readReceipt(in.classicDatabase, folder, in.sessionId) != receipt)
            refuse(roomAudioFailure());
        roomAudio = verified.payload.value(QStringLiteral("room_audio")).toObject();
        // This save result spares the inspection in the finalization step below, which runs only
        // while the object is still empty.
        saveResult = verified.payload.value(QStringLiteral("saved")).toObject();
        // Moved into the result so that the leases outlive this function; left in the local they
        // would be dropped on return.
        out.roomAudioLeases = std::move(verified.keptObjects);
    }

    if (isTruePreparedReviewChecks(receipt, "recording_finalization_required")) {
        // Tested apart from the inspection so that a missing finalization receipt and a failed
        // finalization give different refusals.
        if (!QFileInfo::exists(receiptPath + QStringLiteral(".save-result")))
            refuse(QStringLiteral(
                "Required recording finalization receipt is missing; retain all files for independent recovery"));
        if (saveResult.isEmpty())
            saveResult = inspectRecordingFinalization(folder, receipt);
        if (!isTruePreparedReviewChecks(saveResult, "success"))
            refuse(QStringLiteral("Recording finalization failed; normal Review is blocked. Retain this process and "
                                  "files for independent recovery"));
    }

    // The journal object is the base of the evidence; the later results are added to it under
    // their own keys.
    QJsonObject evidence = readPreparedEventJournal(receiptPath + QStringLiteral(".events"), receipt);
    evidence.insert(QStringLiteral("receipt"), receipt);
    if (!roomAudio.isEmpty())
        evidence.insert(QStringLiteral("room_audio"), roomAudio);
    if (!saveResult.isEmpty())
        evidence.insert(QStringLiteral("save_result"), saveResult);

    const QJsonArray questions = questionMarkers(in.classicDb, in.sessionId);
    const QJsonArray answers = answerMarkers(in.classicDb, in.sessionId);
    // Runs after the receipt, room audio and save result were inserted, because the reconciliation
    // is handed the evidence gathered so far.
    evidence.insert(QStringLiteral("marker_reconciliation"),
                    reconcilePreparedMarkers(receipt, evidence, questions, answers));

    // The hold is stored in the result at once: a later refusal releases the files as the result
    // is destroyed, and success hands them on still open.
    out.hold = std::make_unique<PreparedRecordingHold>(openPreparedRecording(folder, in.sessionId, recordingByteBound));
    const QJsonObject readability = out.hold->readability;
    evidence.insert(QStringLiteral("recording_readability"), readability);

    // A session that needed neither room audio nor finalization may have no save result, and then
    // there is nothing to compare the counts with.
    if (!saveResult.isEmpty())
        requireRecordCounts(readability, saveResult);
    // An empty save result is not skipped here: a receipt that requires digests is refused when
    // there are none to match.
    if (isTruePreparedReviewChecks(receipt, "recording_content_digest_required")) {
        requireContentDigests(readability, saveResult);
        evidence.insert(QStringLiteral("recording_content_check"), QStringLiteral("matched_sha256"));
    }

    if (isTruePreparedReviewChecks(receipt, "source_clock_required")) {
        const QJsonObject clock = receipt.value(QStringLiteral("source_clock")).toObject();
        // Must come before the read below, which dereferences the chart device.
        if (!out.hold->chart.isValid())
            refuse(QStringLiteral("Prepared recording chart file is unavailable"));
        // Takes the digest of the whole receipt along with its clock section, and reads the chart
        // through the device already held, not through a newly opened file.
        out.sourceClock = std::make_unique<SourceClockReadback>(readSourceClockSidecar(
            folder, in.sessionId, clock, jsonDigest(receipt), saveResult, *out.hold->chart.device,
            sourceClockRecordBound));
        evidence.insert(QStringLiteral("source_clock"), out.sourceClock->readback);
        out.hostReplay = buildHostReplay(clock, out.sourceClock->bytes, saveResult);
        // The chart rows are read again by the sample load, from the start.
        out.hold->chart.device->rewind();
    }
    out.evidence = evidence;
    return out;
}

// Compares JSON values under different key names: 1200 stored chart records against 1199 accepted
// ones refuse, and so does a number against a text.
void PreparedReviewChecks::requireRecordCounts(const QJsonObject& readability, const QJsonObject& saveResult)
{
    if (readability.value(QStringLiteral("chart_records")) != saveResult.value(QStringLiteral("accepted_chart_records"))
        || readability.value(QStringLiteral("legacy_camera_records"))
            != saveResult.value(QStringLiteral("accepted_camera_records")))
        refuse(QStringLiteral("Stored record counts differ from acknowledged finalization; no automatic repair is "
                              "allowed"));
}

void PreparedReviewChecks::requireContentDigests(const QJsonObject& readability, const QJsonObject& saveResult)
{
    const QJsonValue chart = readability.value(QStringLiteral("chart_sha256"));
    const QJsonValue camera = readability.value(QStringLiteral("camera_sha256"));
    // The string tests matter because two absent values would compare equal; without them a digest
    // missing on both sides would pass as a match.
    if (!chart.isString() || chart != saveResult.value(QStringLiteral("chart_sha256")) || !camera.isString()
        || camera != saveResult.value(QStringLiteral("camera_sha256")))
        refuse(QStringLiteral("Recording content digest differs from acknowledged bytes; retain all files for "
                              "independent recovery. No automatic repair is allowed"));
}

QJsonArray PreparedReviewChecks::questionMarkers(ClassicDatabase* db, int sessionId)
{
    QVector<int> times, ids, toAsk, sinceAnswer;
    // Equal lengths are required because the loop pairs times and ids by index. A session with no
    // questions is not refused and gives an empty array.
    if (!db || !db->sessionQuestions(sessionId, times, ids, toAsk, sinceAnswer) || times.size() != ids.size())
        refuse(QStringLiteral("Original question evidence unavailable"));
    QJsonArray markers;
    for (int i = 0; i < times.size(); ++i)
        markers.append(QJsonObject{{QStringLiteral("legacy_question_id"), ids[i]},
                                   {QStringLiteral("display_position"), times[i]}});
    return markers;
}

QJsonArray PreparedReviewChecks::answerMarkers(ClassicDatabase* db, int sessionId)
{
    QVector<int> times, ids, toAnswer;
    QVector<bool> answers;
    // Three parallel lists are read by one index here, so the answers must match the times in
    // length as well.
    if (!db || !db->sessionAnswers(sessionId, times, ids, answers, toAnswer) || times.size() != ids.size()
        || times.size() != answers.size())
        refuse(QStringLiteral("Original answer evidence unavailable"));
    QJsonArray markers;
    for (int i = 0; i < times.size(); ++i)
        markers.append(QJsonObject{{QStringLiteral("legacy_question_id"), ids[i]},
                                   {QStringLiteral("display_position"), times[i]},
                                   {QStringLiteral("answer"), bool(answers[i])}});
    return markers;
}

std::shared_ptr<const NativeHostReplay> PreparedReviewChecks::buildHostReplay(const QJsonObject& sourceClock,
                                                                              const QByteArray& sourceClockFile,
                                                                              const QJsonObject& saveResult)
{
    // A missing count reads as -1, which the replay's own bound refuses.
    const double accepted = saveResult.value(QStringLiteral("accepted_chart_records")).toDouble(-1);
    std::int64_t count = -1;
    // Guards the conversion, which is undefined for values outside the integer's range. The
    // largest 64-bit integer rounds up to 2^63 as a double, so the upper test has to be strict. An
    // accepted value of 1500 gives 1500; an infinite one leaves -1.
    if (std::isfinite(accepted) && accepted > double(std::numeric_limits<std::int64_t>::min())
        && accepted < double(std::numeric_limits<std::int64_t>::max()))
        count = std::int64_t(accepted);
    const std::uint64_t gate = readCanonicalTicks(saveResult, QStringLiteral("source_gate_ticks"));
    return std::make_shared<const NativeHostReplay>(sourceClock, sourceClockFile, gate, count);
}
