/*
 * Ends a prepared session's recording step by step: the source gate is closed, the room-audio
 * close started, the recorder finalized, its report written as a save result, and the whole then
 * inspected from the files. The window state supplies the receipt, whose flags decide which of
 * these steps apply, and carries the busy flag and the id of the session whose audio close was
 * started. The close job's completion arrives through a signal and is parked in a member until
 * finalizePreparedRecording hands it to the verification. That method can wait through the port
 * while the window is destroyed, so after each wait it checks a weak token before touching a
 * member again.
 */
#include "classic/window/PreparedFinalizer.h"

#include "acquisition/RecordingReport.h"
#include "acquisition/SaverEngine.h"
#include "audio/AudioCloseOutcome.h"
#include "audio/RoomAudioController.h"
#include "classic/window/ClassicWindowState.h"
#include "classic/window/NativeAudioSession.h"
#include "evidence/InterfaceText.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/roomaudio/RoomAudioEvidence.h"
#include "next/handoff/SessionSidecar.h"
#include "next/handoff/finalization/RecordingFinalization.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonValue>

#include <exception>

using KestrilonNext::Error;

namespace {

// Only a real JSON true counts: a missing key, the number 1 or the text "true" all read as false,
// so the step the flag asks for is left out.
bool isTruePreparedFinalizer(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)) == QJsonValue(true);
}

// Counts are whole and far below 2^53: exact as JSON numbers.
QJsonValue count(std::uint64_t value)
{
    return QJsonValue(double(value));
}

qint64 receiptSessionId(const QJsonObject& receipt)
{
    // A missing or non-numeric id reads as 0; finalizePreparedRecording then compares this value
    // with the id the recorder reports.
    return qint64(receipt.value(QStringLiteral("session_id")).toDouble(0));
}

// The folder as the evidence readers name it: absolute, cleaned, no trailing separator.
QString cleanFolder(const QString& folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

}

PreparedFinalizer::PreparedFinalizer(ClassicWindowState& state, SaverEngine* saver, RoomAudioController* roomAudio,
                                     std::shared_ptr<NativeAudioSession>& audioSession,
                                     NativeAudioCloseJob* closeJob, Port& port, const QString& sessionsFolder)
    : m_state(state), m_saver(saver), m_roomAudio(roomAudio), m_audioSession(audioSession), m_closeJob(closeJob),
      m_port(port), m_folder(cleanFolder(sessionsFolder))
{
    // m_context is the connection's receiver, so the lambda's captured this is not called once the
    // finalizer is gone. As the last member declared it is destroyed first, before the completion
    // the slot writes to.
    if (m_closeJob)
        QObject::connect(m_closeJob, &NativeAudioCloseJob::finishedWithEvidence, &m_context,
                         [this](const NativeAudioCloseCompletionPtr& completion) {
                             acceptAudioCloseCompletion(completion);
                         });
}

PreparedFinalizer::~PreparedFinalizer() = default;

QString PreparedFinalizer::roomAudioFailureText()
{
    return interfaceText("Room audio preservation failed or remains incomplete. Keep all session files; no automatic "
                         "retry was performed.");
}

QString PreparedFinalizer::evidenceFailureText()
{
    return interfaceText("Recording finalization evidence could not be persisted or verified. Keep this process and "
                         "all files; do not overwrite or replay.");
}

QString PreparedFinalizer::backgroundText()
{
    return interfaceText("Room audio preservation is finishing in the background. Keep all session files; no complete "
                         "recording is certified yet.");
}

QString PreparedFinalizer::recorderUnavailableText()
{
    return interfaceText("Recorder finalization state is unavailable. Keep this process and all files for recovery.");
}

QString PreparedFinalizer::saveFailedText(const QString& recorderError)
{
    // The error is put in after the lookup, so interfaceText is given the fixed sentence with its
    // %1 still in place.
    return interfaceText("Recording save failed (%1). Partial files and unsaved data were retained; no successful stop "
                         "was certified.")
        .arg(recorderError);
}

QString PreparedFinalizer::saveResultPath(const QString& sessionsFolder, qint64 sessionId)
{
    // Built on the receipt's own path, as the ".audio-result" file is in verifyAudioCompletion, so
    // a session's sealed files share one stem.
    return preparedReceiptPath(sessionsFolder, sessionId) + QStringLiteral(".save-result");
}

QJsonObject PreparedFinalizer::buildSaveResult(const QJsonObject& receipt, const RecordingReport& report)
{
    // The object depends on the receipt and the report alone, with no time or other changing
    // value. Finalizing again with the same report therefore gives an equal object, which
    // keepSaveResult needs to accept the file already there. The receipt's digest ties the result
    // to that one receipt, and a failed save is described here just as a successful one is.
    QJsonObject result{
        {QStringLiteral("contract"), QStringLiteral("native-prepared-save-result-1")},
        {QStringLiteral("session_id"), report.session_id},
        {QStringLiteral("session_digest"), jsonDigest(receipt)},
        {QStringLiteral("finalized"), report.finalized},
        {QStringLiteral("success"), report.success},
        {QStringLiteral("flushed"), report.flushed},
        {QStringLiteral("accepted_chart_records"), count(report.accepted_chart_records)},
        {QStringLiteral("accepted_camera_records"), count(report.accepted_camera_records)},
        {QStringLiteral("chart_bytes"), count(report.chart_bytes)},
        {QStringLiteral("camera_bytes"), count(report.camera_bytes)},
        {QStringLiteral("pending_chart_records"), count(report.pending_chart_records)},
        {QStringLiteral("pending_camera_records"), count(report.pending_camera_records)},
        {QStringLiteral("error"), report.error},
        {QStringLiteral("professional_ready"), false},
    };
    // insert replaces an existing key, so the later block decides the contract. A receipt with
    // both flags ends as contract 3 and still carries the two content digests; one with the source
    // clock alone is contract 3 without them.
    if (isTruePreparedFinalizer(receipt, "recording_content_digest_required")) {
        result.insert(QStringLiteral("contract"), QStringLiteral("native-prepared-save-result-2"));
        result.insert(QStringLiteral("digest_algorithm"), QStringLiteral("sha256"));
        result.insert(QStringLiteral("digest_scope"), QStringLiteral("acknowledged_native_file_bytes"));
        result.insert(QStringLiteral("chart_sha256"), report.chart_sha256);
        result.insert(QStringLiteral("camera_sha256"), report.camera_sha256);
    }
    if (isTruePreparedFinalizer(receipt, "source_clock_required")) {
        result.insert(QStringLiteral("contract"), QStringLiteral("native-prepared-save-result-3"));
        result.insert(QStringLiteral("source_clock_required"), report.source_clock_required);
        result.insert(QStringLiteral("source_clock_bytes"), count(report.source_clock_bytes));
        result.insert(QStringLiteral("source_clock_rows"), count(report.source_clock_rows));
        result.insert(QStringLiteral("pending_source_clock"), count(report.pending_source_clock));
        // A 64-bit counter: text, since a JSON number would round it.
        result.insert(QStringLiteral("source_gate_ticks"), QString::number(report.source_gate_ticks));
        result.insert(QStringLiteral("source_clock_sha256"), report.source_clock_sha256);
    }
    return result;
}

void PreparedFinalizer::keepSaveResult(const QString& path, const QJsonObject& result)
{
    // exists() follows links and answers false for a link whose target is missing. The isSymLink
    // test catches that case, so such a name is read and compared, not taken as free to write.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        if (readSessionSidecar(path) != result)
            throw Error(QStringLiteral("Conflicting finalization evidence"));
        return;
    }
    writeSessionSidecar(path, result);
}

void PreparedFinalizer::acceptAudioCloseCompletion(const NativeAudioCloseCompletionPtr& completion)
{
    if (!completion)
        return;
    const int id = int(completion->result.value(QStringLiteral("session_id")).toDouble(0));
    // Id 0 is what a result without an id reads as, so it is refused even while no close has been
    // recorded. A late delivery for an earlier session fails the comparison and is dropped.
    if (id != 0 && id == m_state.audioCloseSessionId)
        m_completion = completion;
}

bool PreparedFinalizer::finalizePreparedRecording(QString& text)
{
    // 1-3.
    if (!isTruePreparedFinalizer(m_state.preparedReceipt, "recording_finalization_required"))
        return true;
    // The port's waits can let the window handle another Stop or close, which would come back in
    // here. This return stands before Clear is made, so the second call leaves the first one's
    // flag set.
    if (m_state.nativeFileWorkActive) {
        text = backgroundText();
        return false;
    }
    // Weak only: the finalizer dies with its window, possibly during one of the modal waits below.
    const std::weak_ptr<int> watch = m_alive;
    m_state.nativeFileWorkActive = true;
    struct Clear {
        std::weak_ptr<int> watch;
        bool& flag;
        // Runs on every way out, exceptions included. The flag is a reference into the window's
        // state, which may be gone together with the finalizer, so it is written only while the
        // token lives.
        ~Clear()
        {
            if (!watch.expired())
                flag = false;
        }
    } clear{watch, m_state.nativeFileWorkActive};
    // A copy, so that the save result, the audio checks and the worker all see the same receipt
    // even if the state changes during a wait.
    const QJsonObject receipt = m_state.preparedReceipt;
    const qint64 sessionId = receiptSessionId(receipt);

    // 4.
    if (m_saver)
        m_saver->closeSourceGate();

    // 5-6. A failure to start the close only marks the room audio; the recorder is finalized anyway.
    QString audioFailure;
    const bool audioRequired = isTruePreparedFinalizer(receipt, "room_audio_required");
    if (audioRequired) {
        try {
            if (!m_audioSession || !m_roomAudio)
                throw Error(QStringLiteral("Room audio coordinator unavailable"));
            // A timer that was never started has no meaningful elapsed time, so the stop is then
            // given as 0.
            const qint64 stopMs = m_state.sessionElapsed.isValid() ? m_state.sessionElapsed.elapsed() : 0;
            const NativeAudioCloseTicket ticket = m_audioSession->closeTicket(*m_roomAudio, stopMs);
            if (m_state.destroying) {
                // Only the window's end cancels: nobody would wait for the close.
                if (m_closeJob)
                    m_closeJob->requestCancel();
                throw Error(QStringLiteral("Exit cannot start an unbounded file inspection"));
            }
            // The id is recorded before the start, so a close is attempted once per session even
            // when the start fails. For session 12 the first call stores 12 and starts the job; a
            // second Stop finds 12 already there, skips this block and goes on to wait for, or
            // use, that same close. The reset drops a completion left from another session.
            if (int(sessionId) != m_state.audioCloseSessionId) {
                m_state.audioCloseSessionId = int(sessionId);
                m_completion.reset();
                if (!m_closeJob || !m_closeJob->start(ticket))
                    throw Error(QStringLiteral("Audio close attempt did not start"));
            }
        } catch (const std::exception&) {
            // The text doubles as a flag: once it is set, the wait and the verification below are
            // skipped, and it becomes the answer at the end if the recorder itself succeeded.
            audioFailure = roomAudioFailureText();
        }
    }

    // 7-8.
    if (!m_saver) {
        text = recorderUnavailableText();
        return false;
    }
    const RecordingReport report = m_saver->finalizeSession();
    // Checked before anything is written, so a report from another session is never sealed under
    // this receipt. report.success is left out on purpose of this test: a failed save still gets
    // its save result and is answered further down.
    if (!report.open || !report.finalized || qint64(report.session_id) != sessionId) {
        text = recorderUnavailableText();
        return false;
    }

    // 9-10.
    const QJsonObject result = buildSaveResult(receipt, report);
    try {
        // Kept before the audio wait, so the recorder's result is already on disk if the window
        // goes or the examiner leaves the close pending.
        keepSaveResult(saveResultPath(m_folder, sessionId), result);
        if (!audioRequired) {
            inspectRecordingFinalization(m_folder, receipt);
        } else if (!m_state.destroying && audioFailure.isEmpty()) {
            if (m_closeJob && m_closeJob->isRunning()) {
                const Wait waited = m_port.waitForAudioClose(*m_closeJob);
                // Nothing of this object may be touched from here on; the locals, with Clear and
                // its own token, are all that is still used.
                if (waited == Wait::WindowGone || watch.expired())
                    return false;
                // Left pending: the close goes on; a later Stop or close waits for it again.
                if (waited != Wait::Finished)
                    audioFailure = roomAudioFailureText();
            }
            const NativeAudioCloseCompletionPtr completion = m_completion;
            if (audioFailure.isEmpty()) {
                // A completion without an id reads as -1 while a receipt without one reads as 0,
                // so two missing ids do not match. Empty leases are refused as well, since the
                // verification passes them on to keep the evidence held.
                if (!completion || completion->evidenceLeases.empty()
                    || qint64(completion->result.value(QStringLiteral("session_id")).toDouble(-1)) != sessionId
                    || completion->result.value(QStringLiteral("status"))
                           != QJsonValue(QStringLiteral("completed_result_preservation")))
                    throw Error(QStringLiteral("Audio close is incomplete"));
                const QString folder = m_folder;
                NativeAudioFileWork::Result verified;
                // The work runs on another thread and may outlast the finalizer, so it captures
                // copies and not this.
                const Wait ran = m_port.runFileWork(
                    [folder, receipt, completion](const NativeAudioFileWork::CancelQuery& cancelled) {
                        return verifyAudioCompletion(folder, receipt, completion, cancelled);
                    },
                    verified);
                if (ran == Wait::WindowGone || watch.expired())
                    return false;
                if (ran != Wait::Finished || !verified.success)
                    throw Error(QStringLiteral("Audio inspection incomplete"));
                // Let go only after the verification succeeded; on a failure the completion and
                // the audio session stay, and a later call can verify them again. m_audioSession
                // is a reference, so the reset empties the owner's pointer too.
                if (m_closeJob)
                    m_closeJob->releaseCompletion(completion);
                m_completion.reset();
                m_audioSession.reset();
            }
        }
    } catch (const std::exception&) {
        text = audioRequired ? roomAudioFailureText() : evidenceFailureText();
        return false;
    }

    // 11-12. The recorder's own failure is said even when the room audio failed too.
    if (!report.success) {
        text = saveFailedText(report.error);
        return false;
    }
    if (!audioFailure.isEmpty()) {
        text = audioFailure;
        return false;
    }
    return true;
}

NativeAudioFileWork::Result verifyAudioCompletion(const QString& sessionsFolder, const QJsonObject& receipt,
                                                  const NativeAudioCloseCompletionPtr& completion,
                                                  const NativeAudioFileWork::CancelQuery& cancelled)
{
    NativeAudioFileWork::Result out;
    try {
        if (!completion)
            throw Error(QStringLiteral("Audio completion changed"));
        const QJsonObject stored =
            readSessionSidecar(preparedReceiptPath(sessionsFolder, receiptSessionId(receipt)) + QStringLiteral(".audio-result"));
        const QJsonObject outcome = verifyAudioCloseOutcome(sessionsFolder, receipt, stored, cancelled);
        // The outcome proven now from the files must equal the one delivered when the close ended,
        // so a change in between is a failure.
        if (outcome != completion->result)
            throw Error(QStringLiteral("Audio completion changed"));
        // Any contract other than this exact text, a missing one included, takes the separate
        // room-audio check.
        if (receipt.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("native-prepared-session-6")))
            verifyRoomAudioEvidence(sessionsFolder, receipt, cancelled, nullptr);
        out.payload = inspectRecordingFinalizationCancellable(sessionsFolder, receipt, cancelled);
        // The leases are added after the last check and travel with the result, so the evidence
        // stays held for as long as the caller keeps it.
        for (const auto& lease : completion->evidenceLeases)
            out.keptObjects.push_back(lease);
        out.success = true;
    } catch (const std::exception&) {
        // Drops a payload or leases already filled in, so a failed result holds nothing.
        out = NativeAudioFileWork::Result();
    }
    return out;
}
