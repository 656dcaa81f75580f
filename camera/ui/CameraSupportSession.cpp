// The camera record of a recorded session and its host-clock evidence.
#include "camera/ui/CameraSupport.h"

#include "camera/CameraHelperLaunch.h"
#include "camera/CameraRecordStart.h"
#include "camera/ClockContracts.h"
#include "evidence/InterfaceText.h"
#include "evidence/StrictEvidenceJson.h"
#include "platform/ChildProcess.h"
#include "platform/MonotonicClock.h"

#include <QDir>

#include <limits>

namespace {

// Keeps one recording session's camera record, a file of JSON rows, and decides whether the
// helper's host clock evidence holds for that session. beginSession checks the clock context,
// creates the record and sends the start command, or leaves it to onHelperStarted when the camera
// is not active yet. Helper reports then go through observeHostClockStatus while
// checkHostClockDeadline limits the wait for the first acknowledgement. Either can end in
// recordClockIncident, which stops the video but leaves the record open. closeSession writes the
// last rows, clears the session state and emits the close request.
const char* const contextInvalidText = "Camera host clock context is invalid or unavailable. No camera session was "
                                       "created; sensor recording is independent.";
const char* const recordNotCreatedText = "Camera recording could not be created; existing files are never overwritten.";
const char* const clockIncidentText = "Camera clock evidence failed or was not acknowledged; video remains "
                                      "partial/unqualified. Sensor recording and preview are independent.";

QJsonObject command(const char* action)
{
    return QJsonObject{{QStringLiteral("action"), QLatin1String(action)}};
}

}

QString CameraSupport::recordFilePath(int sessionId) const
{
    // Session 7 gives camera-v1-7.jsonl in the sessions folder, so the name depends on the session
    // id alone and a reused id meets the existing file.
    return QDir::cleanPath(m_sessionsFolder + QStringLiteral("/camera-v1-%1.jsonl").arg(sessionId));
}

// Read from the settings at each call, unlike m_clockEvidenceRequired, which beginSession fixes
// once and closeSession relies on.
bool CameraSupport::clockRulesApply() const
{
    return m_sessionId > 0 && m_settings.cameraMode == CameraSettings::ComputerCamera && m_settings.videoRecording
        && !m_cameraClockContext.isEmpty();
}

void CameraSupport::restartClockDeadline()
{
    // The monotonic clock (not QElapsedTimer) so that tests can set the deadline's edge.
    m_clockDeadlineStart = MonotonicClock::ticks();
    // Zero means that no deadline is running, so a clock reading of exactly 0 is stored as 1, at
    // the cost of one tick.
    if (m_clockDeadlineStart == 0)
        m_clockDeadlineStart = 1;
}

// Returns false without touching an open session when the id is not positive or a session is
// already running. An empty context is accepted and means a session without host clock evidence.
bool CameraSupport::beginSession(int sessionId, bool realSenseActive, const QJsonObject& cameraClockContext)
{
    if (sessionId <= 0 || m_sessionId >= 1)
        return false;
    // The context is checked before the file is created, so a refused context leaves no record
    // behind.
    if (!cameraClockContext.isEmpty() && !admitCameraClockContext(cameraClockContext, sessionId)) {
        m_statusText = QString::fromLatin1(contextInvalidText);
        emit statusChanged(trInterfaceText(m_statusText));
        return false;
    }
    // m_sessionId is set only after this succeeds. A failed create therefore leaves the object
    // without a session, and beginSession can be called again.
    if (!m_record.create(recordFilePath(sessionId))) {
        m_statusText = QString::fromLatin1(recordNotCreatedText);
        emit statusChanged(trInterfaceText(m_statusText));
        return false;
    }
    m_sessionId = sessionId;
    m_cameraClockContext = cameraClockContext;
    m_clockEvidenceRequired = m_settings.cameraMode == CameraSettings::ComputerCamera && m_settings.videoRecording
        && !cameraClockContext.isEmpty();
    // Clears what the previous session may have left, before the first row is written. The
    // deadline starts only with a context, since otherwise there is nothing for the helper to
    // acknowledge.
    m_recordWriteFailed = false;
    m_clockAcknowledged = false;
    m_clockFailed = false;
    m_lastSparseObservationTicks = 0;
    m_clockDeadlineStart = 0;
    if (!cameraClockContext.isEmpty())
        restartClockDeadline();
    resetLiveState();
    m_recordedSampleIndex = 0;
    m_paused = false;
    m_sessionTimer.restart();
    m_lastFrameTimeMs = -1;
    m_watchdogTicks = 0;

    QJsonObject row{{QStringLiteral("automated_deception_scoring"), false},
                    {QStringLiteral("camera_active"), m_active || realSenseActive},
                    {QStringLiteral("camera_index"), m_settings.cameraIndex},
                    {QStringLiteral("contract"), QStringLiteral("kestrilon-camera-1.0.0")},
                    {QStringLiteral("kind"), QStringLiteral("session")},
                    {QStringLiteral("legacy_format_changed"), false},
                    {QStringLiteral("provider"), cameraModeKey(m_settings.cameraMode)},
                    {QStringLiteral("recording_receipt_required"),
                     m_settings.cameraMode == CameraSettings::ComputerCamera && m_settings.videoRecording},
                    {QStringLiteral("session_id"), sessionId}};
    // These two keys appear only when a context was given. The status says that the context is
    // declared, not that any capture has been checked against it.
    if (!cameraClockContext.isEmpty()) {
        row.insert(QStringLiteral("camera_clock_context"), cameraClockContext);
        row.insert(QStringLiteral("host_clock_status"),
                   QStringLiteral("context_declared_not_capture_or_media_qualification"));
    }
    appendRecordRow(row);

    // If the camera is not active yet, nothing is sent here and onHelperStarted sends the same
    // command once the helper runs.
    if (m_settings.cameraMode == CameraSettings::ComputerCamera && m_active && m_settings.videoRecording)
        sendHelperCommand(buildRecordStartCommand(sessionId, cameraClockContext));
    return m_record.isOpen();
}

QJsonObject CameraSupport::recordStartCommand() const
{
    return buildRecordStartCommand(m_sessionId, m_cameraClockContext);
}

// A newly started helper has to be told about the open session: first the start command, then the
// current pause state, so a session paused earlier stays paused. After a clock incident nothing is
// sent, which keeps the stopped video from starting again.
void CameraSupport::onHelperStarted()
{
    if (!recordingOpen() || !m_settings.videoRecording || m_clockFailed)
        return;
    // The helper gets the full time limit from its own start, not what is left from the start of
    // the session.
    if (!m_cameraClockContext.isEmpty())
        restartClockDeadline();
    try {
        sendHelperCommand(recordStartCommand());
    } catch (const std::exception&) {
        // Never reached: the context was admitted when the session began.
    }
    sendHelperCommand({{QStringLiteral("action"), QStringLiteral("pause")}, {QStringLiteral("paused"), m_paused}});
}

// The order matters: the stop time is read before the stop command goes out, the summary is built
// while the clock fields still hold this session's values, and the signal comes last. Without a
// session it writes no request and emits nothing.
void CameraSupport::closeSession()
{
    QJsonObject request;
    if (m_sessionId > 0) {
        if (m_clockEvidenceRequired && !m_cameraClockContext.isEmpty()) {
            const std::uint64_t now = qpcNow();
            bool usable = false;
            try {
                const std::uint64_t origin = readCanonicalTicks(
                    m_cameraClockContext.value(QLatin1String("source_clock")).toObject(), QStringLiteral("origin_ticks"));
                // The stop time must not lie before the context's origin and must fit a signed
                // 64-bit number. With origin 5000 and a reading of 4990 it is unusable, so the
                // request carries a null stop time and is marked failed.
                usable = now >= origin && now <= std::uint64_t(std::numeric_limits<std::int64_t>::max());
            } catch (const std::exception&) {
                usable = false;
            }
            request = QJsonObject{
                {QStringLiteral("camera_clock_context"), m_cameraClockContext},
                {QStringLiteral("camera_clock_failed"),
                 m_clockFailed || m_recordWriteFailed || !m_record.isOpen() || !usable},
                {QStringLiteral("contract"), QStringLiteral("native-camera-close-request-1")},
                {QStringLiteral("session_id"), m_sessionId},
                {QStringLiteral("stop_request_ticks"),
                 usable ? QJsonValue(QString::number(qulonglong(now))) : QJsonValue()}};
        }
        if (m_settings.cameraMode == CameraSettings::ComputerCamera)
            sendHelperCommand(command("record_stop"));
    }
    if (m_record.isOpen()) {
        if (!request.isEmpty())
            appendRecordRow({{QStringLiteral("kind"), QStringLiteral("camera_close_request")},
                             {QStringLiteral("request"), request}});
        appendRecordRow({{QStringLiteral("kind"), QStringLiteral("session_summary")},
                         {QStringLiteral("summary"), buildSessionSummary()}});
        appendRecordRow({{QStringLiteral("kind"), QStringLiteral("session_end")},
                         {QStringLiteral("relative_time_ms"), double(m_sessionTimer.elapsed())}});
        if (!m_record.close())
            m_recordWriteFailed = true;
    }
    // Whether the close succeeded is known only after the request row was written. The emitted
    // request can therefore say failed where the row in the file does not.
    if (!request.isEmpty() && m_recordWriteFailed)
        request.insert(QStringLiteral("camera_clock_failed"), true);

    // Everything is cleared before sessionClosed is emitted, so a directly connected slot already
    // finds no session open.
    m_sessionId = -1;
    m_cameraClockContext = QJsonObject();
    m_clockAcknowledged = false;
    m_clockFailed = false;
    m_clockEvidenceRequired = false;
    m_recordWriteFailed = false;
    m_lastSparseObservationTicks = 0;
    m_clockDeadlineStart = 0;

    if (!m_active)
        stop();
    if (!request.isEmpty())
        emit sessionClosed(request);
}

void CameraSupport::recordPauseAction(bool paused)
{
    m_paused = paused;
    // The deadline is not checked during a pause, and resuming starts it afresh. With a limit of
    // 5000 ms, a pause after 3000 ms is followed by another full 5000 ms. Once acknowledged or
    // failed, the deadline no longer matters.
    if (!paused && !m_cameraClockContext.isEmpty() && !m_clockAcknowledged && !m_clockFailed)
        restartClockDeadline();
    if (m_sessionId > 0) {
        appendRecordRow({{QStringLiteral("kind"), paused ? QStringLiteral("pause") : QStringLiteral("resume")},
                         {QStringLiteral("relative_time_ms"), double(m_sessionTimer.elapsed())}});
        if (m_settings.cameraMode == CameraSettings::ComputerCamera)
            sendHelperCommand({{QStringLiteral("action"), QStringLiteral("pause")}, {QStringLiteral("paused"), paused}});
    }
}

// Takes one recording status from the helper. The outcome is an acknowledgement, an incident, or
// no change while the helper has not yet reported this session as active.
void CameraSupport::observeHostClockStatus(const QJsonObject& recording)
{
    if (!clockRulesApply() || m_clockFailed)
        return;
    const QJsonValue sessionValue = recording.value(QLatin1String("session_id"));
    // A missing or non-numeric id becomes 0, which can't match because clockRulesApply requires a
    // positive session id.
    const double reported = sessionValue.isDouble() ? sessionValue.toDouble() : 0.0;
    const bool sameSession = reported == double(m_sessionId);
    const QString status = recording.value(QLatin1String("host_clock_status")).toString();
    // A failure reported for this session counts at once, even if the recording is not active or
    // was never acknowledged.
    if (sameSession && recording.value(QLatin1String("host_clock_status")) == QJsonValue(QStringLiteral("failed"))) {
        recordClockIncident();
        return;
    }
    const bool active = recording.value(QLatin1String("active")) == QJsonValue(true);
    // Before the first acknowledgement, an inactive or foreign status is only ignored and the
    // deadline keeps running. Afterwards the same status falls through to the check below and is
    // an incident.
    if (!m_clockAcknowledged && (!active || !sameSession))
        return;
    const bool statusKnown = recording.value(QLatin1String("host_clock_status")).isString()
        && (status == QLatin1String("awaiting_first_capture") || status == QLatin1String("observed_unqualified"));
    // The three flags must be present and false. A missing key compares unequal to false and so
    // fails too.
    if (!active || !sameSession || recording.value(QLatin1String("camera_clock_context")).toObject() != m_cameraClockContext
        || !statusKnown || recording.value(QLatin1String("shared_clock_verified")) != QJsonValue(false)
        || recording.value(QLatin1String("authenticated")) != QJsonValue(false)
        || recording.value(QLatin1String("professional_ready")) != QJsonValue(false)) {
        recordClockIncident();
        return;
    }
    const QJsonValue capture = recording.value(QLatin1String("capture_host_clock"));
    // No capture reading is needed for an acknowledgement; a matching context and status are
    // enough.
    if (capture.isUndefined() || capture.isNull()) {
        m_clockAcknowledged = true;
        return;
    }
    if (status != QLatin1String("observed_unqualified") || !capture.isObject()
        || !isValidCameraCaptureHostQpc(capture.toObject(), m_cameraClockContext)) {
        recordClockIncident();
        return;
    }
    const std::uint64_t ticks =
        capture.toObject().value(QLatin1String("capture_read_completion_ticks")).toString().toULongLong();
    // Readings may repeat but not go back, and may not lie in the future. With 900 seen last and
    // the clock at 1000, 900 passes while 899 and 1001 are incidents.
    if (ticks < m_lastSparseObservationTicks || ticks > qpcNow()) {
        recordClockIncident();
        return;
    }
    m_lastSparseObservationTicks = ticks;
    m_clockAcknowledged = true;
}

void CameraSupport::checkHostClockDeadline(qint64 limitMs)
{
    if (!clockRulesApply() || m_clockAcknowledged || m_clockFailed || m_paused || m_clockDeadlineStart == 0
        || limitMs < 0)
        return;
    const std::uint64_t now = MonotonicClock::ticks();
    // Ticks are nanoseconds here, cut down to whole milliseconds. With a limit of 5000, 5000.9 ms
    // still passes and 5001 ms does not. A reading at or before the start counts as 0 instead of
    // wrapping round.
    const std::uint64_t elapsedMs = now > m_clockDeadlineStart ? (now - m_clockDeadlineStart) / 1000000ULL : 0;
    if (elapsedMs > std::uint64_t(limitMs))
        recordClockIncident();
}

// Acts once per session: m_clockFailed stays set until closeSession or the next beginSession, and
// it silences the status and deadline checks. The record stays open, so later rows and the summary
// are still written.
void CameraSupport::recordClockIncident()
{
    if (m_clockFailed || m_cameraClockContext.isEmpty() || m_sessionId <= 0)
        return;
    m_clockFailed = true;
    appendRecordRow({{QStringLiteral("code"), QStringLiteral("camera_host_clock_missing_changed_or_unavailable")},
                     {QStringLiteral("kind"), QStringLiteral("camera_clock_incident")},
                     {QStringLiteral("professional_ready"), false},
                     {QStringLiteral("shared_clock_verified"), false}});
    sendHelperCommand(command("record_stop"));
    m_statusText = QString::fromLatin1(clockIncidentText);
    logDiagnostic(QStringLiteral("camera_host_clock_failed"));
    emit statusChanged(trInterfaceText(m_statusText));
}

// Reads the live clock fields, so it has to run before closeSession clears them.
QJsonObject CameraSupport::buildSessionSummary() const
{
    CameraHostClockState clock;
    clock.context = m_cameraClockContext;
    clock.acknowledged = m_clockAcknowledged;
    clock.failed = m_clockFailed;
    clock.lastSparseObservationTicks = m_lastSparseObservationTicks;
    return CameraSummary::build(m_series, clock);
}
