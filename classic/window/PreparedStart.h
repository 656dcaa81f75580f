#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

class AskUser;
class HrvEngine;
class NativeAudioSession;
class QuestionMarks;
class RoomAudioController;
class SaverEngine;
class SessionControl;
struct ClassicWindowState;
namespace KestrilonNext {
class NativeSessionEvents;
}

// The prepared branch of the session start, without widgets: the Start Prepared confirmation, the
// re-check of the pending transfer, the room-recording authorization, the reserved receipt and the
// operator-event journal of the new session row, and the prepared recorder with its source clock
// and, when the audio setup asks for it, its room audio. GUI thread only.
class PreparedStart {
public:
    class Port {
    public:
        virtual ~Port() = default;
        // The kept room-audio setup ("mode" "prepared_metadata_only" asks for room audio).
        virtual QJsonObject audioSetup() = 0;
        virtual QJsonArray microphoneInventory() = 0;
        virtual RoomAudioController* roomAudio() = 0;
        virtual std::shared_ptr<NativeAudioSession>& nativeAudioSession() = 0;
        // The chart reset (it also closes the recorder's open files) and the idle session controls.
        virtual void resetLiveView() = 0;
        virtual void resetSessionControls() = 0;
        virtual bool finalizePreparedRecording(QString& text) = 0;
        virtual bool preparationDialogOpen() { return false; }
        virtual void showStatus(const QString& text, int timeoutMs) = 0;
        // The classic customer's name for the confirmation, empty when unknown.
        virtual QString customerName(int customerId) = 0;
    };

    PreparedStart(ClassicWindowState& state, SessionControl& session, QuestionMarks& marks, SaverEngine* saver,
                  HrvEngine* hrv, AskUser& ask, Port& port, const QString& sessionsFolder,
                  const QString& workflowDatabase);
    ~PreparedStart();
    PreparedStart(const PreparedStart&) = delete;
    PreparedStart& operator=(const PreparedStart&) = delete;

    // The Start action with a pending transfer: the "Start Prepared Session" question, then the
    // start; its outcome goes to the status bar or a "Prepared Session Not Started" box.
    void startFromAction();
    // Refuses unless the window is stopped and a transfer waits; re-checks the transfer, asks for
    // the room-recording authorization when the setup records room audio, then starts the session.
    bool startPreparedSession(QString& message);
    // Within the session start, once the session row exists: the reserved receipt and the journal.
    // False with the reason in `error` (nothing kept) when either fails.
    bool reserveSession(int sessionId, QString& error);
    // Opens the prepared recorder for the reserved session; arms room audio when the receipt asks.
    bool openPreparedRecorder(QString& error);
    // The operator-event journal's end at Stop and close: "operator_stopped" unless the evidence
    // is halted (a failure halts it), then the journal is released in every case.
    void stopJournal(qint64 displayPosition, qint64 elapsedMs, quint64 ticks);
    // Drops the journal and the room audio of the previous session (the start's reset).
    void releaseSession();

    bool roomAudioAuthorized() const { return m_roomAudioAuthorized; }
    bool hasJournal() const { return bool(m_events); }

    // Which recorder a receipt asks for; the context check of the prepared recorder.
    struct RecorderNeeds {
        bool sourceClock = false;
        bool roomAudio = false;
        bool available = false; // false: "Prepared recording context is unavailable"
    };
    static RecorderNeeds recorderNeeds(const QJsonObject& receipt, int sessionId, bool sessionActive,
                                       bool journalOpen);

private:
    ClassicWindowState& m_state;
    SessionControl& m_session;
    QuestionMarks& m_marks;
    SaverEngine* m_saver;
    HrvEngine* m_hrv;
    AskUser& m_ask;
    Port& m_port;
    QString m_sessionsFolder;
    QString m_workflowDatabase;
    bool m_roomAudioAuthorized = false;
    std::shared_ptr<KestrilonNext::NativeSessionEvents> m_events;
};
