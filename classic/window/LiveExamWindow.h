#pragma once

#include "classic/window/WorkflowExamLaunchRequest.h"

#include <QString>

// The office workflow's launch record of a live exam.
using LiveExamLaunch = WorkflowExamLaunchRequest;

// What the office workflow asks of the examination window: start a live recording for one of
// its exams, and open the review of a recorded session. The office pages hold it as a borrowed
// pointer (null: no window) so that they never depend on the window itself.
class LiveExamWindow
{
public:
    virtual ~LiveExamWindow() = default;
    // True when the acquisition session started; `message` (may be null) receives every refusal
    // and the outcome, which the caller shows.
    virtual bool startWorkflowExam(const LiveExamLaunch &launch, QString *message) = 0;
    // True when the review of that classic session opened; `message` may hold the reason or a
    // note either way.
    virtual bool openLegacyReview(int sessionId, QString *message) = 0;
};
