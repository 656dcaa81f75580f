#pragma once

// The examination window's question and answer marks as the question control dialog calls
// them (the window forwards them to its question marks).
class QuestionControl
{
public:
    virtual ~QuestionControl() = default;
    // Ask button pressed, then released.
    virtual void recordQuestionOnset() = 0;
    virtual void recordQuestionAsked() = 0;
    // The repeat flag does not change what is recorded.
    virtual void markAnswerYes(bool repeat) = 0;
    virtual void markAnswerNo(bool repeat) = 0;
    // Finish control part: the running channel maxima.
    virtual void updateChannelMaxima() = 0;
};
