/*
 * Takes a pending transfer through the start of a prepared recording and later ends its event
 * journal. The user's confirmation leads to a check of the transfer and, if the setup asks for it,
 * a room audio authorization; control then passes to the session control. Within that start,
 * reserveSession must come before openPreparedRecorder, because it creates the receipt and the
 * journal that the recorder step requires. The shared window state carries the receipt, session id
 * and halt flag between the steps. Question marks reach the journal through a callback that is
 * removed when the journal ends.
 */
#include "classic/window/PreparedStart.h"

#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "classic/AskUser.h"
#include "classic/window/ClassicWindowState.h"
#include "classic/window/NativeAudioSession.h"
#include "classic/window/QuestionMarks.h"
#include "classic/window/RoomAudioSetup.h"
#include "classic/window/SessionControl.h"
#include "evidence/InterfaceText.h"
#include "evidence/JsonDigest.h"
#include "next/handoff/NativeSessionEvents.h"
#include "next/handoff/PreparedSessionStart.h"
#include "next/handoff/PreparedStartChecks.h"
#include "next/handoff/SessionSidecar.h"
#include "platform/MonotonicClock.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonValue>

#include <exception>

namespace {

// Just a JSON boolean true passes; an absent flag reads as not required.
bool isTruePreparedStart(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)) == QJsonValue(true);
}

// Asked once before the authorization and again when the receipt is reserved, so both decisions
// follow the same rule.
bool roomAudioRequested(const QJsonObject& setup)
{
    return setup.value(QStringLiteral("mode")) == QJsonValue(QStringLiteral("prepared_metadata_only"));
}

// The hand-off refuses in English; the person reads the refusal in the interface language.
QString errorText(const std::exception& e)
{
    return trInterfaceText(QString::fromUtf8(e.what()));
}

// The authorization is asked for each start and never outlives it.
struct RestoreFlag {
    bool& flag;
    const bool saved;
    ~RestoreFlag() { flag = saved; }
};

}

PreparedStart::PreparedStart(ClassicWindowState& state, SessionControl& session, QuestionMarks& marks,
                             SaverEngine* saver, HrvEngine* hrv, AskUser& ask, Port& port,
                             const QString& sessionsFolder, const QString& workflowDatabase)
    : m_state(state), m_session(session), m_marks(marks), m_saver(saver), m_hrv(hrv), m_ask(ask), m_port(port),
      m_sessionsFolder(sessionsFolder), m_workflowDatabase(workflowDatabase)
{
}

PreparedStart::~PreparedStart() = default;

void PreparedStart::startFromAction()
{
    // A copy, so the question and the customer id stay the same even if the pending selection
    // changes while the dialog is open.
    const QJsonObject selection = m_state.pendingPreparedSelection;
    if (selection.isEmpty())
        return;
    const int customerId = selection.value(QStringLiteral("customer_id")).toInt();
    const QString question =
        interfaceText("Start the original recorder for %1 [original ID %2] with %3 frozen questions?\nCheck the "
                      "examinee mapping before proceeding. This is a development integration, not a validated "
                      "professional method.")
            .arg(m_port.customerName(customerId))
            .arg(customerId)
            .arg(selection.value(QStringLiteral("mapping")).toArray().size());
    if (!m_ask.confirmTitled(interfaceText("Start Prepared Session"), question, AskUser::Answer::No))
        return;
    QString message;
    if (startPreparedSession(message))
        m_port.showStatus(message, 15000);
    else
        m_ask.warnTitled(interfaceText("Prepared Session Not Started"), message);
}

// Each refusal puts its reason in the message and returns before a session is started. The checks
// that need no answer from the user run before the authorization dialog.
bool PreparedStart::startPreparedSession(QString& message)
{
    // 1.
    if (m_state.sessionActive || m_state.reviewMode || m_port.preparationDialogOpen()
        || m_state.pendingPreparedSelection.isEmpty()) {
        message = interfaceText("Return to stopped original graphs and prepare a transfer first");
        return false;
    }
    const QJsonObject selection = m_state.pendingPreparedSelection;
    // 2.
    try {
        verifyTransferForStart(selection, m_workflowDatabase, true);
    } catch (const std::exception& e) {
        message = errorText(e);
        return false;
    }
    // 3.
    RestoreFlag restore{m_roomAudioAuthorized, m_roomAudioAuthorized};
    m_roomAudioAuthorized = false;
    // 4.
    const QJsonObject setup = m_port.audioSetup();
    if (roomAudioRequested(setup)) {
        try {
            // The microphone is checked before the question, so nobody is asked to authorize a
            // recording whose input is already refused.
            requireBoundRoomMicrophone(setup, m_port.microphoneInventory());
        } catch (const std::exception& e) {
            message = errorText(e);
            return false;
        }
        bool confirmed = false;
        const bool yes = m_ask.confirmWithCheckBox(
            interfaceText("Record Room Audio"),
            interfaceText("Start this prepared session with the selected room microphone? Required recording "
                          "authorization must cover everyone in the room. One input records a room mix, not separate "
                          "identified speakers. Actual audibility and synchronization require verification."),
            interfaceText("I confirm required authorization for this session's room recording."), confirmed);
        if (!yes || !confirmed) {
            // Both the Yes button and the ticked box are needed; Yes with an empty box is refused
            // like No.
            message = interfaceText("Room recording not authorized. No session started.");
            return false;
        }
        m_roomAudioAuthorized = true;
    }
    // 5.
    return m_session.startSession(&message, selection.value(QStringLiteral("customer_id")).toInt(),
                                  selection.value(QStringLiteral("question_set_id")).toInt());
}

bool PreparedStart::reserveSession(int sessionId, QString& error)
{
    try {
        // Thrown inside the try block so that a bad row id goes through the same cleanup as a
        // failed reservation.
        if (sessionId < 1)
            throw std::runtime_error("Original session creation failed");
        const bool room = roomAudioRequested(m_port.audioSetup());
        PreparedSessionRequirements needs;
        needs.finalization = true;
        needs.contentDigest = true;
        needs.roomAudio = room;
        needs.sourceClock = true;
        needs.roomAudioHostClock = room;
        // The receipt has to exist before the journal is opened, because the journal is opened
        // against it.
        m_state.preparedReceipt =
            reservePreparedSession(m_state.pendingPreparedSelection, m_workflowDatabase, m_sessionsFolder, sessionId, needs);
        auto events = std::make_shared<KestrilonNext::NativeSessionEvents>();
        events->open(preparedReceiptPath(m_sessionsFolder, sessionId) + QStringLiteral(".events"),
                     m_state.preparedReceipt);
        // Kept only after the open succeeded, so hasJournal does not report a journal that failed
        // to open.
        m_events = events;
        m_state.sessionElapsed.start();
        m_state.evidenceHalted = false;
    } catch (const std::exception& e) {
        // Puts the window state back to no session: without this the receipt or id of a failed
        // reservation would still be there for the next step.
        m_events.reset();
        m_state.sessionActive = false;
        m_state.preparedReceipt = QJsonObject();
        m_state.sessionId = -1;
        m_port.resetSessionControls();
        error = errorText(e);
        return false;
    }
    // Marks of a prepared session go to its journal; a failed append halts the session.
    std::weak_ptr<KestrilonNext::NativeSessionEvents> journal = m_events;
    // Holds the journal weakly, so resetting m_events really closes this object's hold on it. A
    // mark that arrives afterwards finds no journal and throws, which persistOperatorEvent in
    // QuestionMarks turns into a halt.
    m_marks.setJournal([journal](const QString& kind, int questionIndex, qint64 displayPosition, qint64 elapsedMs,
                                 const QString& answer) {
        const auto events = journal.lock();
        if (!events)
            throw std::runtime_error("Event persistence failed; stop and preserve partial evidence");
        events->append(kind, questionIndex, displayPosition, elapsedMs, answer, 0);
    });
    return true;
}

// Works from its arguments alone, without touching the session. Contract 3 needs neither extra,
// contract 4 must require room audio, and contracts 5 and 6 must require the source clock and may
// add room audio. A contract 5 receipt without the source clock flag therefore ends as
// unavailable.
PreparedStart::RecorderNeeds PreparedStart::recorderNeeds(const QJsonObject& receipt, int sessionId,
                                                          bool sessionActive, bool journalOpen)
{
    RecorderNeeds needs;
    const QString contract = receipt.value(QStringLiteral("contract")).toString();
    needs.sourceClock = (contract == QLatin1String("native-prepared-session-5")
                         || contract == QLatin1String("native-prepared-session-6"))
                        && isTruePreparedStart(receipt, "source_clock_required");
    if (contract == QLatin1String("native-prepared-session-4") || needs.sourceClock)
        needs.roomAudio = isTruePreparedStart(receipt, "room_audio_required");
    // An absent or non-numeric id reads as -1, which cannot equal a session id of 1 or more.
    const double id = receipt.value(QStringLiteral("session_id")).toDouble(-1);
    needs.available = !sessionActive && sessionId >= 1 && journalOpen
                      && isTruePreparedStart(receipt, "recording_finalization_required")
                      && isTruePreparedStart(receipt, "recording_content_digest_required")
                      && (needs.sourceClock || needs.roomAudio || contract == QLatin1String("native-prepared-session-3"))
                      && id == double(sessionId);
    return needs;
}

bool PreparedStart::openPreparedRecorder(QString& error)
{
    // 1-4.
    const QJsonObject receipt = m_state.preparedReceipt;
    const RecorderNeeds needs = recorderNeeds(receipt, m_state.sessionId, m_state.sessionActive, bool(m_events));
    if (!needs.available) {
        error = interfaceText("Prepared recording context is unavailable; no recorder was opened.");
        return false;
    }
    // The receipt may ask for room audio while the authorization has lapsed, since the flag holds
    // only during startPreparedSession; a call from outside that start is refused here.
    if (needs.roomAudio && !m_roomAudioAuthorized) {
        error = interfaceText("Fresh room audio authorization is required; no recorder was opened.");
        return false;
    }
    // 5-6.
    m_port.resetLiveView();
    const QJsonObject clock =
        needs.sourceClock ? receipt.value(QStringLiteral("source_clock")).toObject() : QJsonObject();
    const QString digest = needs.sourceClock ? jsonDigest(receipt) : QString();
    // A missing recorder is handled like one that could not open. The cleanup removes the mark
    // callback as well as the journal, so later marks are not sent to a session that never ran.
    if (!m_saver || !m_saver->openPreparedSession(m_state.sessionId, clock, digest)) {
        m_events.reset();
        m_marks.setJournal(QuestionMarks::Journal());
        m_state.preparedReceipt = QJsonObject();
        m_state.sessionActive = false;
        m_state.sessionId = -1;
        m_port.resetSessionControls();
        error = interfaceText("Prepared recorder could not create both NEW files or has pending prior data. Retain all "
                              "files and the incomplete journal; no overwrite or automatic retry was performed.");
        return false;
    }
    // 7.
    if (m_hrv)
        m_hrv->setSessionId(m_state.sessionId);
    // Restarted so that elapsed times count from the opened recorder and not from the earlier
    // reservation.
    m_state.sessionElapsed.restart();
    // Gives the millisecond scale that QuestionMarks uses by default: 5,250,000,000 ticks become
    // 5250.
    m_state.sessionStartTick = MonotonicClock::ticks() / 1000000ULL;
    // 8. Room audio never falls back to a silent recording: a failed arming ends the recording.
    if (needs.roomAudio) {
        // A reference to the port's own pointer, so the assignment below hands the new audio
        // session to the window as well.
        std::shared_ptr<NativeAudioSession>& audio = m_port.nativeAudioSession();
        audio = std::make_shared<NativeAudioSession>();
        try {
            RoomAudioController* controller = m_port.roomAudio();
            if (!controller)
                throw std::runtime_error("Room audio coordinator unavailable");
            audio->begin(m_workflowDatabase, QDir::cleanPath(QFileInfo(m_sessionsFolder).absoluteFilePath()), receipt,
                         m_port.audioSetup(), m_roomAudioAuthorized, m_state.sessionElapsed.elapsed(), *controller,
                         m_port.microphoneInventory());
        } catch (const std::exception&) {
            // Set before finalizing: from here on stopJournal releases the journal without writing
            // a normal end for a recording that did not start properly.
            m_state.evidenceHalted = true;
            QString ignored;
            m_port.finalizePreparedRecording(ignored);
            m_port.resetSessionControls();
            error = interfaceText("Prepared recording did not start: room audio admission or input failed. Keep all "
                                  "files and incomplete evidence; no automatic retry or fallback to silent recording.");
            return false;
        }
    }
    // 9.
    m_state.sessionActive = true;
    return true;
}

void PreparedStart::stopJournal(qint64 displayPosition, qint64 elapsedMs, quint64 ticks)
{
    // The callback goes first, so no mark can be appended after the journal's end.
    m_marks.setJournal(QuestionMarks::Journal());
    if (!m_events)
        return;
    if (!m_state.evidenceHalted) {
        try {
            // A failed stop halts the evidence instead of throwing, so the caller's own stop
            // sequence goes on and the journal is still released below.
            m_events->stop(displayPosition, elapsedMs, ticks);
        } catch (const std::exception&) {
            m_state.evidenceHalted = true;
        }
    }
    m_events.reset();
}

void PreparedStart::releaseSession()
{
    m_events.reset();
    m_marks.setJournal(QuestionMarks::Journal());
    // Drops the window's share of the audio session; the object itself goes when its last holder
    // lets go.
    m_port.nativeAudioSession().reset();
}
