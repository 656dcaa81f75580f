#pragma once

#include "audio/AudioCloseFiles.h"
#include "audio/NativeAudioCloseTicket.h"
#include "evidence/NativeAudioFileWork.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>

class LockedEvidenceFile;
class RoomAudioController;

// The room audio of one prepared session: writes the sealed intent before any microphone opens,
// opens the recording, and at the end stops it once and freezes everything the close job needs
// into one ticket. A failed microphone start is recorded as the session's result at once.
// GUI thread only. Never begun twice; the recording is stopped at most once.
class NativeAudioSession
{
public:
    NativeAudioSession();
    ~NativeAudioSession();
    NativeAudioSession(const NativeAudioSession&) = delete;
    NativeAudioSession& operator=(const NativeAudioSession&) = delete;

    // Returns when the recording runs; throws KestrilonNext::Error otherwise.
    void begin(const QString& classicDatabase, const QString& sessionsFolder, const QJsonObject& preparedSession,
               const QJsonObject& audioSetup, bool freshAuthorizationDeclared, qint64 hostRequestMs,
               RoomAudioController& controller, const QJsonArray& inventory);
    // The ticket for the close job; built once (stopping the recording), then copies of it.
    NativeAudioCloseTicket closeTicket(RoomAudioController& controller, qint64 hostStopRequestMs);
    // The result of a recording that never ran, written new (or found equal) beside the receipt.
    QJsonObject finishResult(RoomAudioController& controller, qint64 hostStopRequestMs);

    const QJsonObject& receipt() const { return m_receipt; }
    const QJsonObject& intent() const { return m_intent; }
    const QJsonObject& result() const { return m_result; }
    std::uint64_t generation() const { return m_generation; }
    QString intentSha256() const { return m_intentSha256; }

private:
    QJsonObject m_receipt;
    QJsonObject m_intent;
    QJsonObject m_result;
    QString m_folder;
    std::uint64_t m_generation = 0;
    std::unique_ptr<LockedEvidenceFile> m_intentFile;
    QString m_intentSha256;
    std::shared_ptr<const NativeAudioCloseTicket> m_ticket;
    AudioCloseLeases m_heldLeases;
};

// Worker-thread body of the recorded-session review's room-audio check: {"room_audio": the proof
// of the session's room-audio evidence, "saved": the recording finalization inspection}. Reads only.
NativeAudioFileWork::Result verifyRoomAudioForReview(const QString& sessionsFolder, const QJsonObject& receipt,
                                                     const NativeAudioFileWork::CancelQuery& cancelled);
