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

// While one lives on a thread, verifyClosedRoomAudio on that thread keeps each proof it completes
// together with leases on the journal and WAV it read, and a later call with equal arguments takes
// the kept outcome instead of reading both files again, but only when those leases still hold the
// very files it now opens, unchanged, under kernel read leases that no writer has broken. Any doubt
// sends the call through the full readback. Proofs kept by enclosing ones on the thread count too.
// Lets a caller that needs one recording proved several
// times within one read (each caller's own step) pay for the reading once.
class ClosedRoomAudioProofReuse
{
public:
    ClosedRoomAudioProofReuse();
    ~ClosedRoomAudioProofReuse();
    ClosedRoomAudioProofReuse(const ClosedRoomAudioProofReuse &) = delete;
    ClosedRoomAudioProofReuse &operator=(const ClosedRoomAudioProofReuse &) = delete;

    // Full readbacks made and kept outcomes taken while this one was the thread's innermost.
    int readbacks() const { return m_readbacks; }
    int reuses() const { return m_reuses; }

private:
    friend QJsonObject verifyClosedRoomAudio(const QString &, const QJsonObject &, const QJsonObject &,
                                             const QString &, const QJsonObject &, const QJsonObject &,
                                             const AudioObservationJournal::CancelCheck &,
                                             std::vector<std::shared_ptr<LockedEvidenceFile::HeldLease>> *);
    struct Proof
    {
        QJsonObject arguments;
        QJsonObject result;
        std::shared_ptr<LockedEvidenceFile::HeldLease> journal;
        std::shared_ptr<LockedEvidenceFile::HeldLease> wav;
    };
    static ClosedRoomAudioProofReuse *current();
    bool take(const QJsonObject &arguments, LockedEvidenceFile &journal, LockedEvidenceFile &wav,
              QJsonObject &result);
    void keep(const QJsonObject &arguments, const QJsonObject &result, LockedEvidenceFile &journal,
              LockedEvidenceFile &wav);

    std::vector<Proof> m_proofs;
    ClosedRoomAudioProofReuse *m_outer = nullptr;
    int m_readbacks = 0;
    int m_reuses = 0;
};

// Reads a WAV file of a recording without journal again and checks it against its final state.
// Reports every failure as a code and throws nothing.
RoomAudioReadback verifyRoomAudioReadback(const QString &wavPath, int channels, int sampleRate, int bitsPerSample,
                                          const PcmFinalState &state,
                                          const AudioObservationJournal::CancelCheck &cancel);

// True when the check is set and answers true, or throws.
bool audioReadbackCancelRequested(const AudioObservationJournal::CancelCheck &cancel);
