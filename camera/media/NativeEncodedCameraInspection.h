#pragma once

#include "camera/evidence/CameraReferenceInspection.h"
#include "camera/media/FfmpegCopiedPacketAudit.h"
#include "camera/media/Mp4SampleTableAudit.h"
#include "camera/media/OwnedDecoderProcess.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace KestrilonNext {

// The inspections of a closed camera recording and what they share: the result record, the
// eight protected inputs (cameraProtectedInputs) and the cancellation state. They never throw:
// one handler turns every failure into the running stage's code (or a cancellation code).
class NativeEncodedCameraInspection
{
public:
    struct Result
    {
        bool consistent = false;
        bool cleanupPending = false;
        QString code;
        QJsonObject payload;
    };

    // The MP4 sample inspection's result; it starts no child process.
    struct SampleResult
    {
        bool consistent = false;
        QString code;
        QJsonObject payload;
        std::vector<Mp4SampleTableAudit::Sample> samples;
        quint32 mediaTimescale = 0;
    };

    struct CorrespondenceResult
    {
        bool consistent = false;
        bool cleanupPending = false;
        QString code;
        QJsonObject payload;
        std::vector<Mp4SampleTableAudit::Sample> samples;
        std::vector<CopiedPacket> packets;
        quint32 mediaTimescale = 0;
    };

    struct TrackedCorrespondenceResult : CorrespondenceResult
    {
        std::shared_ptr<const OwnedDecoderProcess::LifecycleTicket> ticket;
        bool readbackRequested = false;
        bool noDecoderRun = true;
    };

    // The caller's predicate polled on the inspection's thread; once it answered true (or threw)
    // the state stays cancelled for the rest of the call.
    class InspectionCancelState
    {
    public:
        explicit InspectionCancelState(const std::function<bool()> &predicate) : m_predicate(predicate) {}
        bool poll();
        bool cancelled() const { return m_cancelled; }
        bool callbackFailed() const { return m_callbackFailed; }
        // A predicate for sub-operations that polls this state.
        std::function<bool()> derived() { return [this]() { return poll(); }; }

    private:
        std::function<bool()> m_predicate;
        bool m_callbackFailed = false;
        bool m_cancelled = false;
    };

    // "Check Recorded Video": the sealed camera evidence, the reference inspection and one owned
    // decode of the video, bound together over the same eight held files. Refuses the GUI thread.
    static Result inspectEncodedReadback(const QString &folder, const QJsonObject &receipt,
                                         const QString &decoderExecutable, const std::function<bool()> &isCancelled);

    // The stored MP4's sample tables, bound to the sealed evidence; the sample count beside the
    // capture rows is a diagnostic only. Refuses the GUI thread.
    static SampleResult inspectMp4Samples(const QString &folder, const QJsonObject &receipt,
                                          const std::function<bool()> &isCancelled);

    // The stored samples are byte for byte the packets the owned stream copy emits (and, in the avc1
    // forms, the avcC body is the copy's extradata). The eight inputs stay held while a decoder
    // child may still run; the tracked form hands over the run's lifecycle ticket.
    static CorrespondenceResult inspectPacketCorrespondence(const QString &folder, const QJsonObject &receipt,
                                                            const QString &decoderExecutable,
                                                            const std::function<bool()> &isCancelled);
    static CorrespondenceResult inspectAvcPacketConfigurationCorrespondence(const QString &folder,
                                                                            const QJsonObject &receipt,
                                                                            const QString &decoderExecutable,
                                                                            const std::function<bool()> &isCancelled);
    static TrackedCorrespondenceResult inspectAvcPacketConfigurationCorrespondenceTracked(
        const QString &folder, const QJsonObject &receipt, const QString &decoderExecutable,
        const std::function<bool()> &isCancelled);

    // Test seam: called with a step name ("before_originals_recheck") while the inputs are held.
    static void setStepHookForTesting(std::function<void(const QString &)> hook);
    // Test seam for "Check Recorded Video": sees the checked reference document and the readback's
    // result before they are bound together, so that a pairing no real files make (a readback that
    // succeeds with its decoder's end unconfirmed, a reference audit of other dense rows) reaches
    // the checks behind them. Empty: no hook.
    static void setReadbackHookForTesting(
        std::function<void(QJsonObject &reference, Result &readback)> hook);

private:
    static CorrespondenceResult inspectPacketCorrespondenceImpl(
        const QString &folder, const QJsonObject &receipt, const QString &decoderExecutable,
        const std::function<bool()> &isCancelled, bool avc1,
        std::shared_ptr<const OwnedDecoderProcess::LifecycleTicket> *ticket, bool *readbackRequested,
        bool *noDecoderRun);
};

}
