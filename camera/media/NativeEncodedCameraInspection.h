#pragma once

#include "camera/evidence/CameraReferenceInspection.h"

#include <QJsonObject>
#include <QString>

#include <functional>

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

    // Test seam: called with a step name ("before_originals_recheck") while the inputs are held.
    static void setStepHookForTesting(std::function<void(const QString &)> hook);
};

}
