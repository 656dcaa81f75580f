#pragma once

#include "classic/window/WorkflowExamLaunchRequest.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <atomic>
#include <cstdint>

// The state the window's parts share. The three flags read on the device and HRV threads are
// atomics; everything else belongs to the GUI thread.
struct ClassicWindowState {
    std::atomic<bool> sessionActive{false};
    // Holds the redraw and the live-data feed; while no session records, packets are dropped.
    std::atomic<bool> paused{false};
    std::atomic<bool> reviewMode{false};
    // What `paused` is made of, on the GUI thread: the examiner's Pause toggle and the office
    // window's hold. Either one holds the charts; letting go of one keeps the other.
    bool examinerPaused = false;
    bool officeHold = false;

    int sessionId = -1;
    bool nativeFileWorkActive = false;
    bool destroying = false;
    bool evidenceHalted = false;
    QJsonObject pendingPreparedSelection;
    QJsonObject preparedReceipt;
    QJsonObject reviewJson;
    QElapsedTimer sessionElapsed;
    int audioCloseSessionId = 0;
    QString deviceModel;
    QString deviceModelText;
    double lineThickness = 1.0;
    int checkedChannelCount = 1;
    bool cameraModeReview = false;
    bool uiModeReview = true;
    bool reviewVideoAllowed = false;
    bool recordedCameraVideoVerified = false; // the camera support's verdict on the reviewed video
    bool noChannels = false;
    int secondsSinceAnswer = 0;
    // The session last stopped or opened for review, as the data export names and dates it.
    QString sessionLabel;
    std::uint32_t sessionStartTime = 0;
    // Monotonic milliseconds at the start of the recording, 0 for none.
    quint64 sessionStartTick = 0;

    // The workflow exam a workflow-launched session records for, and its question-event capture.
    WorkflowExamLaunchRequest workflowExam;
    bool workflowExamLinked = false;
    QVector<WorkflowQuestionRef> workflowQuestions;
    QString questionCaptureNote;
    void clearWorkflowExam()
    {
        workflowExam = WorkflowExamLaunchRequest();
        workflowExamLinked = false;
        workflowQuestions.clear();
        questionCaptureNote.clear();
    }
};
