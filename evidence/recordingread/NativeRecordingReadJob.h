#pragma once

#include "evidence/NativeAudioFileWork.h"

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class NativeRecordingEvidence;
class QWidget;

namespace KestrilonNext {

class Store;

// Reads the indexed evidence of one original prepared recording in the background, over a
// read-only connection of its own to the edition database, and proves that the database, the
// examination with its examinee and case, and the prepared-session receipt are still the ones
// the examiner chose. In the holding mode every file of the recording stays locked for as long
// as the evidence handed back lives. Nothing is written. Every failure is the one message
// "Native recording read is unavailable or changed; retain the original evidence".
//
// Order of use (GUI thread): makeRequest, one of the run functions, verifyNativeIndexedEvidence.
class NativeRecordingReadJob
{
public:
    struct Request
    {
        QString databasePath; // canonical
        QString examId;
        QString receiptPath; // canonical "session-N.native-prepared"
        QString personId;
        QString caseId;
    };
    using RequestPtr = std::shared_ptr<const Request>;
    using EvidencePtr = std::shared_ptr<const NativeRecordingEvidence>;

    // Shared by the GUI thread and the worker; empty until the worker has read successfully.
    class ResultSlot
    {
    public:
        void put(EvidencePtr evidence);
        EvidencePtr take();

    private:
        std::mutex m_mutex;
        EvidencePtr m_evidence;
    };

    // The process-wide token of the one read allowed at a time. It is released when its last
    // holder lets go, which is the worker's copy when the examiner left the read pending.
    class Reservation
    {
    public:
        // Null when another read holds the token.
        static std::shared_ptr<Reservation> acquire();
        ~Reservation();
        Reservation(const Reservation &) = delete;
        Reservation &operator=(const Reservation &) = delete;

    private:
        Reservation() = default;
    };

    static QString failureMessage();
    // Shown untranslated while the worker reads.
    static QString progressText();

    // The examiner's choice, from the dialog's open Store (owner thread).
    static RequestPtr makeRequest(Store &store, const QString &examId, const QString &receiptPath);

    // Both false on any failure, when another read runs, or when the examiner left the read pending.
    static bool runHoldingEvidence(QWidget *parent, const RequestPtr &request, EvidencePtr &out,
                                   const QString &progress);
    static bool runWithoutHoldingEvidence(QWidget *parent, const RequestPtr &request, EvidencePtr &out,
                                          const QString &progress);
    // Never throws; true only with evidence in `out`.
    static bool execute(QWidget *parent, const RequestPtr &request, EvidencePtr &out, const QString &progress,
                        bool holding);
    // The same, waiting through `busyWait` instead of the busy dialog.
    static bool execute(NativeAudioFileWork::BusyWait &busyWait, const RequestPtr &request, EvidencePtr &out,
                        const QString &progress, bool holding);

    // The worker's read, on the calling thread with a Store of its own.
    static EvidencePtr readPreparedRecording(const RequestPtr &request, const NativeAudioFileWork::CancelQuery &cancelled,
                                             bool holding);
};

// The evidence again against the examination's frozen question snapshot, on the dialog's Store
// (owner thread). Throws the read job's message.
void verifyNativeIndexedEvidence(Store &store, const NativeRecordingReadJob::RequestPtr &request,
                                 const NativeRecordingReadJob::EvidencePtr &evidence);

}

using KestrilonNext::NativeRecordingReadJob;
using KestrilonNext::verifyNativeIndexedEvidence;
