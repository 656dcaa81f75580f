#pragma once

#include "audio/NativeAudioCloseJob.h"
#include "evidence/NativeAudioFileWork.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

class NativeAudioSession;
class RoomAudioController;
class SaverEngine;
struct ClassicWindowState;
struct RecordingReport;

// Turns the open recording of a prepared session into sealed evidence when it ends: closes source
// admission, starts the room-audio close (once per session), finalizes the recorder, keeps the save
// result beside the receipt (written new, or proven equal to the one already there) and, with room
// audio, waits for the close and verifies it again on a worker thread. Never overwrites, never
// retries on its own; every failure answers one sentence telling the examiner to keep the files.
// GUI thread only; the waits go through the Port, so no widget lives here.
class PreparedFinalizer {
public:
    enum class Wait {
        Finished,    // the work ended and was waited for
        LeftPending, // the examiner chose "Leave pending": the work goes on unseen
        WindowGone,  // the window was destroyed while the wait ran
    };
    class Port {
    public:
        virtual ~Port() = default;
        // The window-modal wait for a running room-audio close; ends when the job delivers.
        // "Leave pending" only hides the wait: the close goes on and is verified by a later call.
        virtual Wait waitForAudioClose(NativeAudioCloseJob& job) = 0;
        // Runs the verification behind the file-work busy wait; `out` filled only on success.
        virtual Wait runFileWork(const NativeAudioFileWork::Work& work, NativeAudioFileWork::Result& out) = 0;
    };

    PreparedFinalizer(ClassicWindowState& state, SaverEngine* saver, RoomAudioController* roomAudio,
                      std::shared_ptr<NativeAudioSession>& audioSession, NativeAudioCloseJob* closeJob, Port& port,
                      const QString& sessionsFolder);
    ~PreparedFinalizer();
    PreparedFinalizer(const PreparedFinalizer&) = delete;
    PreparedFinalizer& operator=(const PreparedFinalizer&) = delete;

    // True when the recording needed no finalization or was finalized and verified; otherwise false
    // with `text` set (left alone on true). False with no text when the window went during a wait.
    bool finalizePreparedRecording(QString& text);

    // The close job's delivery: kept only for the session whose close this window started.
    void acceptAudioCloseCompletion(const NativeAudioCloseCompletionPtr& completion);
    NativeAudioCloseCompletionPtr audioCloseCompletion() const { return m_completion; }
    // Goes false when the finalizer (with its window) is destroyed; callers that resume after a
    // finalization with a modal wait check it before they touch anything.
    std::weak_ptr<void> lifetime() const { return m_alive; }

    // The sealed save result of a recorder report: contract 1, 2 with the content digests, 3 with
    // the source clock; counts as JSON numbers, the source gate tick as decimal text.
    static QJsonObject buildSaveResult(const QJsonObject& receipt, const RecordingReport& report);
    // Writes the save result new, or proves an existing one equal as a whole object; never
    // rewrites it. Throws KestrilonNext::Error ("Conflicting finalization evidence") or the
    // sidecar's own errors.
    static void keepSaveResult(const QString& path, const QJsonObject& result);
    // The file of a session's save result in the sessions folder.
    static QString saveResultPath(const QString& sessionsFolder, qint64 sessionId);

    // Texts answered by the finalization.
    static QString roomAudioFailureText();
    static QString evidenceFailureText();
    static QString backgroundText();
    static QString recorderUnavailableText();
    static QString saveFailedText(const QString& recorderError);

private:
    ClassicWindowState& m_state;
    SaverEngine* m_saver;
    RoomAudioController* m_roomAudio;
    std::shared_ptr<NativeAudioSession>& m_audioSession;
    NativeAudioCloseJob* m_closeJob;
    Port& m_port;
    QString m_folder;
    NativeAudioCloseCompletionPtr m_completion;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    QObject m_context; // the job's delivery connection dies with the finalizer
};

// The worker-thread re-verification of a completed room-audio close: its outcome proven again from
// the files and equal to the delivered one, the room-audio evidence (before contract 6), then the
// recording finalization inspection. Success holds the completion's leases, so the evidence stays
// held until the result is dropped. Reads only; throws nothing (a failure is success false).
NativeAudioFileWork::Result verifyAudioCompletion(const QString& sessionsFolder, const QJsonObject& receipt,
                                                  const NativeAudioCloseCompletionPtr& completion,
                                                  const NativeAudioFileWork::CancelQuery& cancelled);
