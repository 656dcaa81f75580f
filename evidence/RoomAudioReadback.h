#pragma once

#include "evidence/AudioObservationJournal.h"
#include "evidence/LockedEvidenceFile.h"
#include "evidence/PcmFinalState.h"

#include <QJsonObject>
#include <QString>

#include <memory>
#include <vector>

// Readback of a closed room-audio recording: its WAV file and, for sessions that require the host
// clock, its observation journal, proved against the final state and the writer's summary.

// Result of verifyRoomAudioReadback: ok, or the failure code; the WAV file's SHA-256 when ok.
struct RoomAudioReadback
{
    bool ok = false;
    QString code;
    QString wav_sha256;
};

// <folder>/audio-<session_id>.native-host-clock.jsonl and <folder>/audio-<session_id>.native.wav,
// the id read as an integer (0 when absent).
QString audioJournalPath(const QString &folder, const QJsonObject &sessionRecord);
QString roomAudioWavPath(const QString &folder, const QJsonObject &sessionRecord);

// The native-audio-observation-binding-1 object of a session and its room-audio intent, without
// "controller_generation" (the capture controller adds it).
QJsonObject audioObservationBinding(const QJsonObject &preparedSession, const QJsonObject &audioIntent);

// The "pcm_final_state" a journal's closed row must carry for this final state.
QJsonObject expectedPcmFinalState(const PcmFinalState &state, const QJsonObject &writerSummary);

// Holds the journal and the WAV file locked, reads both back through the journal rules and compares
// the totals with the writer's summary. Returns the reader's result (with "pcm_sha256" and
// "wav_sha256"); appends the journal's and then the WAV file's lease when a list is given. Throws
// KestrilonNext::Error for the writer summary and its comparison, and lets the locked file's and
// the journal's errors pass.
QJsonObject verifyClosedRoomAudio(const QString &sessionFolder, const QJsonObject &preparedSession,
                                  const QJsonObject &audioIntent, const QString &controllerGeneration,
                                  const QJsonObject &writerSummary, const QJsonObject &expectedFinalState,
                                  const AudioObservationJournal::CancelCheck &cancel,
                                  std::vector<std::shared_ptr<LockedEvidenceFile::HeldLease>> *leases);

// Reads a WAV file of a recording without journal again and checks it against its final state.
// Reports every failure as a code and throws nothing.
RoomAudioReadback verifyRoomAudioReadback(const QString &wavPath, int channels, int sampleRate, int bitsPerSample,
                                          const PcmFinalState &state,
                                          const AudioObservationJournal::CancelCheck &cancel);

// True when the check is set and answers true, or throws.
bool audioReadbackCancelRequested(const AudioObservationJournal::CancelCheck &cancel);
