/*
 * Carries one prepared session's room recording from the start request to a stored result. begin()
 * checks the request, writes the intent and opens the microphone; closeTicket() stops the input
 * and gathers what is known about the attempt; finishResult() has that ticket verified and writes
 * the outcome beside the session's files. The receipt, intent, generation, ticket and result
 * members mark how far this has got, and each stage relies on the ones before it. A free function
 * at the end verifies the stored evidence again, without a live session.
 */
#include "classic/window/NativeAudioSession.h"

#include "audio/RoomAudioController.h"
#include "audio/RoomAudioIntent.h"
#include "audio/RoomAudioResult.h"
#include "classic/window/RoomAudioSetup.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"
#include "evidence/RoomAudioReadback.h"
#include "evidence/RoomAudioSession.h"
#include "evidence/roomaudio/RoomAudioEvidence.h"
#include "next/handoff/PreparedSessionReceipt.h"
#include "next/handoff/SessionSidecar.h"
#include "next/handoff/finalization/RecordingFinalization.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr quint64 hostOffsetBound = 604800000; // seven days

QString key(const char* name) { return QString::fromLatin1(name); }

}

NativeAudioSession::NativeAudioSession() = default;
NativeAudioSession::~NativeAudioSession() = default;

void NativeAudioSession::begin(const QString& classicDatabase, const QString& sessionsFolder,
                               const QJsonObject& preparedSession, const QJsonObject& audioSetup,
                               bool freshAuthorizationDeclared, qint64 hostRequestMs, RoomAudioController& controller,
                               const QJsonArray& inventory)
{
    using KestrilonNext::Error;
    // The receipt is set only after the checks below pass, so a begin() refused by one of them may
    // be called again. Once it is set, even a failed start uses up the object.
    if (!m_receipt.isEmpty())
        throw Error(QStringLiteral("Room audio coordinator cannot be reused"));
    requireProtectedRoomAudioSession(preparedSession);
    if (!freshAuthorizationDeclared)
        throw Error(QStringLiteral("Fresh session recording authorization is required"));
    // The cast turns a negative offset into a huge one, so one comparison covers both ends: -1
    // becomes 18446744073709551615 and is refused, while 604800000 itself still passes.
    if (quint64(hostRequestMs) > hostOffsetBound)
        throw Error(QStringLiteral("Invalid room audio host offset"));
    const QString folder = QDir::cleanPath(sessionsFolder);
    const qint32 sessionId = qint32(preparedSession.value(key("session_id")).toDouble());
    // Compares the whole object with the receipt loaded again for this session, so a difference in
    // any field stops the start before anything is written.
    if (loadVerifiedPreparedReceipt(classicDatabase, folder, sessionId) != preparedSession)
        throw Error(QStringLiteral("Room audio session binding changed"));
    requireBoundRoomMicrophone(audioSetup, inventory);
    if (!controller.isIdleFor(0) || !controller.hasNoRecording())
        throw Error(QStringLiteral("Room input already owned"));

    // The format goes into the intent exactly as the examiner kept it.
    QJsonObject format;
    for (const char* k : {"device_id", "device_label", "channels", "sample_rate", "bits_per_sample"})
        format.insert(key(k), audioSetup.value(key(k)));
    m_folder = folder;
    m_receipt = preparedSession;
    // Written before the device is opened, so an attempt whose microphone fails still has an
    // intent for closeTicket() to work from.
    RoomAudioIntentAdmission admission =
        writeRoomAudioIntent(folder, preparedSession, format, hostRequestMs, freshAuthorizationDeclared);
    m_intent = admission.intent;
    m_intentFile = std::move(admission.reservation);
    m_intentSha256 = admission.admissionSha256;

    const int deviceId = int(audioSetup.value(key("device_id")).toDouble());
    const int channels = audioSetup.value(key("channels")).toInt();
    const int sampleRate = audioSetup.value(key("sample_rate")).toInt();
    const QString wavPath = roomAudioWavPath(folder, preparedSession);
    std::uint64_t generation = 0;
    const bool opened = isNativePreparedSession6(preparedSession)
        ? controller.openOwned(deviceId, wavPath, channels, sampleRate, 16, true,
                               audioObservationBinding(preparedSession, m_intent),
                               audioJournalPath(folder, preparedSession), &generation)
        : controller.open(deviceId, wavPath, channels, sampleRate, 16, true, &generation);
    // Kept even when opening failed: closeTicket() stops the input for any value but 0, and takes
    // 0 to mean that nothing was started.
    m_generation = generation;
    if (!opened) {
        // A failed start takes the normal closing path, with the request offset doubling as the
        // stop offset, so its result is stored before the caller sees the exception.
        finishResult(controller, hostRequestMs);
        throw Error(QStringLiteral("Room microphone did not start; failed session evidence retained"));
    }
}

NativeAudioCloseTicket NativeAudioSession::closeTicket(RoomAudioController& controller, qint64 hostStopRequestMs)
{
    if (m_receipt.isEmpty() || m_intent.isEmpty() || !m_result.isEmpty())
        throw KestrilonNext::Error(QStringLiteral("Room audio close state is unavailable"));
    // The input is stopped for the first ticket only. Later calls return that ticket and ignore
    // their own offset: after a call with 5000, one with 9000 still yields 5000.
    if (!m_ticket) {
        auto ticket = std::make_shared<NativeAudioCloseTicket>();
        ticket->root = m_folder;
        ticket->session = m_receipt;
        ticket->intent = m_intent;
        ticket->generation = m_generation;
        ticket->hostStopRequestMs = hostStopRequestMs;
        ticket->originalIntentCiphertextSha256 = m_intentSha256;
        if (m_generation != 0) {
            bool released = false;
            ticket->pcm = controller.stopOwned(m_generation, &released);
            ticket->inputReleased = released;
        } else {
            ticket->pcm.finalized = true;
            ticket->pcm.error = QStringLiteral("audio_start_failed");
        }
        if (isNativePreparedSession6(m_receipt)) {
            if (m_generation != 0)
                ticket->writerSummary = controller.statusFor(m_generation);
            if (m_intentFile) {
                try {
                    // A lease that cannot be taken is noted in the ticket instead of thrown, so
                    // the close still completes.
                    ticket->intentLease = m_intentFile->holdLease();
                } catch (...) {
                    ticket->closeError = QStringLiteral("audio_intent_lease_failed");
                }
            }
            if (!ticket->intentLease && ticket->pcm.success && ticket->inputReleased)
                ticket->closeError = QStringLiteral("audio_intent_lease_unavailable");
        }
        // Stored only once filled in, so an exception further up leaves the next call to build the
        // ticket again.
        m_ticket = ticket;
        m_intentFile.reset(); // the lease, when taken, keeps the intent held
    }
    return *m_ticket;
}

QJsonObject NativeAudioSession::finishResult(RoomAudioController& controller, qint64 hostStopRequestMs)
{
    // If storing fails below, the result stays in memory, and another call retries only the
    // storing, without a second stop or verification.
    if (m_result.isEmpty()) {
        const NativeAudioCloseTicket ticket = closeTicket(controller, hostStopRequestMs);
        RoomAudioVerification verification = verifyRoomAudioResult(ticket, AudioCloseCancel());
        m_result = verification.result;
        m_heldLeases = std::move(verification.leases);
    }
    const QString path = preparedSessionFilePath(m_folder, m_receipt) + QStringLiteral(".audio-result");
    // exists() follows links and is false for a dangling one, hence the separate link test.
    const QFileInfo existing(path);
    if (existing.exists() || existing.isSymLink()) {
        // An equal result already on disk is accepted, which lets finishResult() be repeated; a
        // different one is never overwritten.
        if (readSessionSidecar(path) != m_result)
            throw KestrilonNext::Error(QStringLiteral("Conflicting room audio evidence; retain all files"));
    } else {
        writeSessionSidecar(path, m_result);
    }
    // Let go only after the result is on disk; an exception above leaves the verified leases held.
    m_intentFile.reset();
    m_ticket.reset();
    m_heldLeases.clear();
    return m_result;
}

NativeAudioFileWork::Result verifyRoomAudioForReview(const QString& sessionsFolder, const QJsonObject& receipt,
                                                     const NativeAudioFileWork::CancelQuery& cancelled)
{
    NativeAudioFileWork::Result out;
    RoomAudioEvidenceLeases leases;
    const QJsonObject roomAudio = verifyRoomAudioEvidence(sessionsFolder, receipt, cancelled, &leases);
    // Proved just above, with its files still held.
    const QJsonObject saved = inspectRecordingFinalizationAfterRoomAudio(sessionsFolder, receipt, cancelled);
    // Handed to the returned result, so the leases outlast the local list.
    for (const auto& lease : leases)
        out.keptObjects.push_back(lease);
    out.payload = QJsonObject{{QStringLiteral("room_audio"), roomAudio}, {QStringLiteral("saved"), saved}};
    out.success = true;
    return out;
}
