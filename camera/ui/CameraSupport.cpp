/*
 * Runs the computer-camera helper as a child process and carries its frames to the monitor window,
 * the graph series and the session record. start() launches the helper and opens a loopback
 * WebSocket to it; onHelperMessage() checks each message, completes the frame and passes it on. A
 * watchdog timer clears stale data and reopens a lost link, and failures end in reportFailure(),
 * which stops the camera. m_active gates the message, watchdog and process-failure paths, while
 * recordingOpen() helps decide whether stop() merely disables the camera or ends the helper.
 */
#include "camera/ui/CameraSupport.h"

#include "camera/CameraGraphChannels.h"
#include "camera/CameraHelperFrame.h"
#include "camera/CameraHelperLaunch.h"
#include "camera/FaceEmotionClientWorker.h"
#include "camera/ui/CameraMonitorDialog.h"
#include "camera/ui/MonitorModalGuard.h"
#include "camera/ui/CameraPreview.h"
#include "camera/ui/CameraSettingsDialog.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "platform/ChildProcess.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QImageReader>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebSocket>

#include <cmath>
#include <new>

namespace {

constexpr int watchdogIntervalMs = 500;
// Serves two checks in watchdogTick(): the time since the last accepted frame and the time since
// the link last showed activity.
constexpr qint64 staleAfterMs = 3000;
constexpr double maxFrameAgeMs = 3000.0;
// At 500 ms a tick this allows one waiting message about every 15 seconds.
constexpr int diagnosticEveryTicks = 30;
// stop() blocks its caller for up to this long before it kills the helper.
constexpr int helperQuitWaitMs = 35000;
constexpr int helperKillWaitMs = 1000;
constexpr qint64 monitorRefreshMs = 100;
constexpr int maxPreviewSide = 4096;

// Zero means that the built-in limit applies. Both overrides are file-wide, so they affect every
// CameraSupport object in the process.
int testFrameCodeUnitsCameraSupport = 0;
quint64 testIncomingBytesCameraSupport = 0;

const char* const notReadyText =
    "Computer camera is not ready: select an installed Python executable and stage the helper.";
const char* const noEndpointText = "Could not allocate an isolated loopback camera endpoint.";
const char* const couldNotStartText =
    "Computer camera helper could not start. Check the Python runtime and dependencies.";
const char* const stoppedText =
    "Computer camera helper stopped. Camera data is unavailable; sensor recording continues.";
const char* const memoryLimitText = "Camera memory limit reached. Camera stopped; sensor recording continues.";
const char* const settingsNotSavedText = "Camera settings could not be saved.";
const char* const recordWriteFailedText = "Camera recording write failed. Sensor recording is independent.";
const char* const clockFailedText = "Camera clock evidence failed or was not acknowledged; video remains partial/unqualified. "
                                    "Sensor recording and preview are independent.";
constexpr qint64 clockDeadlineMs = 10000;

QString oneDecimal(const QJsonValue& value)
{
    return QString::number(value.toDouble(), 'f', 1);
}

QString twoDecimalsOrUnavailable(const QJsonValue& value)
{
    if (value.isDouble() && std::isfinite(value.toDouble()))
        return QString::number(value.toDouble(), 'f', 2);
    return trInterface("unavailable");
}

// Rounds halves away from zero.
qint64 roundAway(double x)
{
    // For 2.5 floor(3.0) gives 3, and for -2.5 ceil(-3.0) gives -3.
    return static_cast<qint64>(x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5));
}

// A preview whose header declares more than 4096 x 4096 is not decoded at all.
QImage decodePreview(const QString& base64)
{
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Asks the reader for the declared size before read(), so an oversized picture is refused
    // without allocating its pixels. Formats that cannot report a size are refused as well.
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() > maxPreviewSide || declared.height() > maxPreviewSide)
        return QImage();
    return reader.read();
}

}

CameraSupport::CameraSupport(const QString& sessionsFolder, QObject* parent)
    : CameraSupport(sessionsFolder, CameraSettings::programSources(), parent)
{
}

CameraSupport::CameraSupport(const QString& sessionsFolder, const CameraSettings::Sources& sources, QObject* parent)
    : QObject(parent)
    , m_sessionsFolder(sessionsFolder)
    , m_diagnostics(sessionsFolder)
{
    m_helperProcess = new ChildProcess(this);
    m_reviewHelper = new ChildProcess(this);
    m_helperSocket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    // Larger messages close the link (1009) and the watchdog reconnects.
    m_helperSocket->setMaxAllowedIncomingFrameSize(maxIncomingMessageBytes());
    // The frame and message limits are set separately because one WebSocket message may arrive in
    // several frames. Both are fixed here, so a byte limit for tests must be set before the object
    // is constructed.
    m_helperSocket->setMaxAllowedIncomingMessageSize(maxIncomingMessageBytes());
    m_watchdogTimer.setInterval(watchdogIntervalMs);
    m_decodeTimer.setSingleShot(true);
    m_decodeTimer.setInterval(reviewDecodeBoundMs);
    m_playbackTimer.setInterval(200);
    m_settings = CameraSettings::read(sessionsFolder, sources);
    construct();
}

void CameraSupport::construct()
{
    // Without an application object there is no quit signal to hook, and the destructor alone then
    // triggers the shutdown.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &CameraSupport::shutdown);
    connect(&m_decodeTimer, &QTimer::timeout, this, &CameraSupport::onDecodeTimeout);
    connect(m_reviewHelper, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int, QProcess::ExitStatus) { onReviewHelperFinished(); });
    connect(m_reviewHelper, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // QProcess emits no finished() when the program could not be started, so this case is sent
        // to the same handler by hand.
        if (error == QProcess::FailedToStart)
            onReviewHelperFinished();
    });
    connect(&m_playbackTimer, &QTimer::timeout, this, &CameraSupport::onPlaybackTick);
    // Queued, so that a listener of the review's signals may stop the helper or destroy this
    // object without pulling the process out from under its own notification.
    connect(m_reviewHelper, &QProcess::readyReadStandardOutput, this, &CameraSupport::readReviewHelperOutput,
            Qt::QueuedConnection);
    // The text is read and thrown away so that it does not pile up in the process object's buffer.
    connect(m_reviewHelper, &QProcess::readyReadStandardError, this, [this] { m_reviewHelper->readAllStandardError(); });
    m_sessionTimer.start();
    connect(m_helperSocket, &QWebSocket::textMessageReceived, this, &CameraSupport::onHelperMessage);
    // Starting the timer at connection gives a new link its full three seconds before the watchdog
    // can call it silent.
    connect(m_helperSocket, &QWebSocket::connected, this, [this] { m_socketActivityTimer.start(); });
    // A socket error needs no reaction: the watchdog reopens the link.
    connect(m_helperProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError) {
        if (m_active)
            queueFailure(couldNotStartText);
    });
    connect(m_helperProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int, QProcess::ExitStatus) {
                // stop() clears m_active before it waits for the process, so an exit that was
                // asked for is not reported as a failure.
                if (m_active)
                    queueFailure(stoppedText);
            });
    connect(m_helperProcess, &QProcess::readyReadStandardError, this, &CameraSupport::scanHelperErrors);
    connect(m_helperProcess, &QProcess::started, this, &CameraSupport::onHelperStarted);
    connect(m_helperProcess, &QProcess::readyReadStandardOutput, this,
            [this] { m_helperProcess->readAllStandardOutput(); });
    connect(&m_watchdogTimer, &QTimer::timeout, this, &CameraSupport::watchdogTick);
}

CameraSupport::~CameraSupport()
{
    if (!m_shutDown)
        shutdown();
    // The monitor was created without a parent, so nothing else deletes it. The pointer may be
    // null when no window was built, and deleting null does nothing.
    delete m_monitor.data();
}

// Can be reached from aboutToQuit and again from the destructor; m_shutDown lets only the first
// call through. The same flag then keeps start() and showMonitorDialog() from bringing anything
// back.
void CameraSupport::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_playbackTimer.stop();
    m_watchdogTimer.stop();
    // Clearing this first silences the process handlers, and stop() below sees an inactive camera
    // and emits no activeChanged.
    m_active = false;
    // The record ends with its closing rows before the helper is asked to quit.
    closeSession();
    // The session has to be closed before this call, because stop() leaves a running helper alive
    // while recordingOpen() is true.
    stop();
    stopReviewHelper();
    // Closing runs the monitor's close handler, but its deferred check finds m_shutDown set and
    // does nothing.
    if (m_monitor)
        m_monitor->close();
}

QString CameraSupport::settingsFilePath() const
{
    return CameraSettings::settingsFilePath(m_sessionsFolder);
}

// Returns true once the dialog is accepted, even if saving failed. Refuses to open during a
// recording, so the settings in use cannot change halfway through one.
bool CameraSupport::showSettingsDialog(QWidget* parent)
{
    if (recordingOpen())
        return false;
    CameraSettingsDialog dialog(m_settings, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The helper was launched with arguments made from the old settings, so it is ended before
    // they are replaced.
    stop();
    m_statusText.clear();
    const CameraSettings chosen = dialog.chosen();
    if (chosen.cameraIndex != m_settings.cameraIndex)
        CameraSettings::forgetCameraName(m_sessionsFolder);
    m_settings = chosen;
    // A failed save is only reported; the chosen settings stay in m_settings and serve the next
    // start().
    if (!m_settings.save(m_sessionsFolder))
        reportFailure(QString::fromLatin1(settingsNotSavedText));
    return true;
}

// Takes one of three ways: an active camera only gets its window shown again, a helper still
// running for a recording is re-enabled, and otherwise a new helper is launched. True means that
// the launch was begun, not that frames are arriving; later failures come through queueFailure().
// False means that the mode, the shutdown state, a missing file or the lack of a port prevented
// it.
bool CameraSupport::start()
{
    if (m_shutDown || m_settings.cameraMode != CameraSettings::ComputerCamera)
        return false;
    // Any value below 1 stands for live use in showMonitorDialog() and in the monitor's close
    // handler.
    m_reviewSessionId = -1;
    if (m_active) {
        showMonitorDialog(true);
        return true;
    }
    ensureMonitorDialog();

    if (recordingOpen() && m_helperProcess->state() == QProcess::Running) {
        // Re-enabled during a recording: the same helper, port, instance and secret.
        m_active = true;
        m_measurementValid = false;
        // With -1 the stale check waits for a new frame; the old time would trip it on the next
        // tick. m_lastSequence is left alone, because the same helper is still running and frames
        // already accepted must not come in again.
        m_lastFrameTimeMs = -1;
        m_statusText.clear();
        sendHelperCommand({{QStringLiteral("action"), QStringLiteral("enabled")}, {QStringLiteral("enabled"), true}});
        // Sent again so that the helper's pause state agrees with m_paused after the camera was
        // off.
        sendHelperCommand({{QStringLiteral("action"), QStringLiteral("pause")}, {QStringLiteral("paused"), m_paused}});
        // Only a clock context that is still waiting gets a new deadline; one already acknowledged
        // or failed keeps its result.
        if (!m_cameraClockContext.isEmpty() && !m_clockAcknowledged && !m_clockFailed)
            restartClockDeadline();
        m_watchdogTimer.start();
        emit activeChanged(true);
        showMonitorDialog(true);
        return true;
    }

    // A live start leaves any recorded review.
    stopReviewHelper();
    m_playbackTimer.stop();
    // showFullAnalysis() and the replay button look at m_review.rowCount, so rows left from a
    // review would be taken for the current source.
    m_review = CameraRecordLoad();
    m_reviewFile.close();
    m_sampleIndexTable.clear();
    m_currentRow = -1;
    if (m_reviewSlider)
        m_reviewSlider->setVisible(false);
    // During a recording the clock and the series must run on, because the rows' relative times
    // and sample indexes count from its start.
    if (!recordingOpen()) {
        m_sessionTimer.restart();
        resetLiveState();
    }
    const QString python = m_settings.pythonExecutable;
    // A relative interpreter path is refused even if such a file exists, so the working directory
    // set below cannot change which program runs.
    if (!QDir::isAbsolutePath(python) || !QFileInfo(python).isFile() || !QFileInfo(m_settings.helperScript).isFile()) {
        reportFailure(QString::fromLatin1(notReadyText));
        return false;
    }
    const quint16 port = CameraHelperLaunch::reserveLoopbackPort();
    if (port == 0) {
        reportFailure(QString::fromLatin1(noEndpointText));
        return false;
    }
    // Each launch gets a new id and token. The helper receives them through its environment, the
    // socket address carries the id, and onHelperMessage() compares both with what every frame
    // brings.
    m_instanceId = CameraHelperLaunch::newInstanceId();
    m_instanceToken = CameraHelperLaunch::newInstanceToken();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTRILON_CAMERA_INSTANCE"), m_instanceId);
    environment.insert(QStringLiteral("KESTRILON_CAMERA_TOKEN"), m_instanceToken);
    // QProcess reads the environment and working directory when it starts, so both must be set
    // before start().
    m_helperProcess->setProcessEnvironment(environment);
    m_helperProcess->setWorkingDirectory(QFileInfo(m_settings.helperScript).absolutePath());

    // Set before the process starts, because a start error that arrives while m_active is false
    // would be ignored.
    m_active = true;
    // A new helper has its own numbering, so the first frame must be accepted even with sequence
    // 0.
    m_lastSequence = -1;
    m_lastFrameTimeMs = -1;
    m_measurementValid = false;
    m_watchdogTicks = 0;
    m_statusText.clear();
    m_diagnostics.forgetLast();

    m_helperProcess->setProgram(python);
    m_helperProcess->setArguments(CameraHelperLaunch::arguments(m_settings, port, m_sessionsFolder));
    m_helperProcess->start(QIODevice::ReadWrite);
    // The helper is still starting: the watchdog reopens the link until it connects.
    m_helperSocket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/%2").arg(port).arg(m_instanceId)));

    // A failed first connection is therefore not an error: each tick finds the socket unconnected
    // and opens it again while the process runs.
    m_watchdogTimer.start();
    emit activeChanged(true);
    setMonitorStatus(trInterface("Connecting using Harrowfield camera selection..."));
    showMonitorDialog(true);
    return true;
}

// Has two outcomes. With a recording open and the helper running, it sends a disable command and
// notes the change in the series and the record. Otherwise it drops the link and ends the process,
// which can block the caller for the whole quit time plus the kill time. It is harmless when
// nothing is running.
void CameraSupport::stop()
{
    // Remembered before the flag is cleared, so that repeated calls emit activeChanged(false) only
    // once.
    const bool wasActive = m_active;
    m_active = false;
    m_measurementValid = false;
    m_watchdogTimer.stop();
    if (recordingOpen() && m_helperProcess->state() == QProcess::Running) {
        // The helper keeps running (and recording); only the live camera is disabled.
        sendHelperCommand({{QStringLiteral("action"), QStringLiteral("enabled")}, {QStringLiteral("enabled"), false}});
        // An empty frame is handed to the series at the current index, so the last measurement is
        // not carried on as if it were current.
        writeGraphSamples(QJsonObject(), m_recordedSampleIndex);
        appendRecordRow({{QStringLiteral("kind"), QStringLiteral("camera_state")},
                         {QStringLiteral("active"), false},
                         {QStringLiteral("recorded_sample_index"), double(m_recordedSampleIndex)},
                         {QStringLiteral("relative_time_ms"), double(m_sessionTimer.elapsed())}});
        clearPreview();
    } else {
        m_helperSocket->abort();
        if (m_helperProcess->state() != QProcess::NotRunning) {
            // The helper gets a written request and then the end of its input, and is killed only
            // if it has not finished within the wait.
            m_helperProcess->write("stop\n");
            m_helperProcess->closeWriteChannel();
            if (!m_helperProcess->waitForFinished(helperQuitWaitMs))
                m_helperProcess->killGroupAndWait(helperKillWaitMs);
        }
        clearPreview();
        setMeasurementsText(QString());
    }
    // Emitted last, so that listeners find the camera already stopped.
    if (wasActive)
        emit activeChanged(false);
}

// A command for a helper that is not running is dropped without notice, so callers need no check
// of their own.
void CameraSupport::sendHelperCommand(const QJsonObject& command)
{
    if (m_helperProcess->state() == QProcess::Running)
        m_helperProcess->write(CameraHelperLaunch::commandLine(command));
}

void CameraSupport::logDiagnostic(const QString& code)
{
    m_diagnostics.write(code);
}

void CameraSupport::queueFailure(const char* message)
{
    // Never inside the process handler: the report stops and waits for the very process.
    const QString text = QString::fromLatin1(message);
    // m_active is tested again when the queued call runs. If a crash raises both an error and a
    // finish, the first report stops the camera and the second finds nothing to do.
    QMetaObject::invokeMethod(this, [this, text] {
        if (m_active)
            reportFailure(text);
    }, Qt::QueuedConnection);
}

void CameraSupport::scanHelperErrors()
{
    const QByteArray chunk = m_helperProcess->readAllStandardError();
    // Only a fixed code such as helper_RuntimeError is logged, never the helper's own text, which
    // may contain paths.
    for (const char* name : {"ModuleNotFoundError", "PermissionError", "FileNotFoundError", "RuntimeError"}) {
        if (chunk.contains(name))
            logDiagnostic(QStringLiteral("helper_%1").arg(QLatin1String(name)));
    }
}

// The common end of camera failures. The incident row is written before stop(), so it precedes the
// row that marks the camera as inactive. The window text is set after stop(), which clears the
// preview and may clear the measurements. m_statusText keeps the untranslated message.
void CameraSupport::reportFailure(const QString& message)
{
    logDiagnostic(QStringLiteral("helper_failure"));
    m_statusText = message;
    if (m_record.isOpen())
        appendRecordRow({{QStringLiteral("kind"), QStringLiteral("camera_incident")},
                         {QStringLiteral("message"), message},
                         {QStringLiteral("relative_time_ms"), double(m_sessionTimer.elapsed())}});
    stop();
    ensureMonitorDialog();
    const QString shown = trInterfaceText(message);
    setMonitorStatus(shown);
    emit statusChanged(shown);
}

void CameraSupport::appendRecordRow(const QJsonObject& row)
{
    if (!m_record.isOpen())
        return;
    if (m_record.append(row))
        return;
    // reportFailure() is not used here, because it appends a row itself and would return to this
    // method as long as writing fails. The camera carries on.
    m_recordWriteFailed = true;
    m_statusText = QString::fromLatin1(recordWriteFailedText);
    emit statusChanged(trInterfaceText(m_statusText));
}

// Zero brings back the built-in limits. The frame limit takes effect with the next message, the
// byte limit only for objects constructed later.
void CameraSupport::setIncomingLimitsForTesting(int maxFrameCodeUnits, quint64 maxBytes)
{
    testFrameCodeUnitsCameraSupport = maxFrameCodeUnits;
    testIncomingBytesCameraSupport = maxBytes;
}

int CameraSupport::maxFrameCodeUnits()
{
    return testFrameCodeUnitsCameraSupport > 0 ? testFrameCodeUnitsCameraSupport : cameraMaxFrameCodeUnits;
}

quint64 CameraSupport::maxIncomingMessageBytes()
{
    return testIncomingBytesCameraSupport > 0 ? testIncomingBytesCameraSupport : maxIncomingBytes;
}

// Runs every 500 ms and makes three independent checks: the clock deadline, the age of the last
// frame and the state of the link.
void CameraSupport::watchdogTick()
{
    if (!m_active)
        return;
    checkHostClockDeadline(clockDeadlineMs);
    // A last frame at 10000 ms counts as stale at 13001 ms or later, so a tick notices it within
    // about half a second. m_lastFrameTimeMs is not changed here, so this block repeats each tick
    // until a frame is accepted.
    if (m_lastFrameTimeMs >= 0 && m_sessionTimer.elapsed() - m_lastFrameTimeMs > staleAfterMs) {
        m_measurementValid = false;
        showFrameMeasurements(QJsonObject());
        // An empty object tells listeners that there is no current measurement.
        emit framePresented(QJsonObject());
        clearPreview();
        setMeasurementsText(trInterface("Camera data unavailable (stale)."));
        setMonitorStatus(trInterface("Camera data stale; no current measurement."));
    }
    // The timer restarts on connection and on accepted frames only. A link that delivers nothing
    // but refused messages therefore counts as silent too.
    if (m_helperSocket->state() == QAbstractSocket::ConnectedState && m_socketActivityTimer.isValid()
        && m_socketActivityTimer.elapsed() > staleAfterMs) {
        logDiagnostic(QStringLiteral("websocket_stale_reconnect"));
        m_measurementValid = false;
        m_helperSocket->abort();
    }
    if (m_helperSocket->state() == QAbstractSocket::UnconnectedState) {
        ++m_watchdogTicks;
        // The counter returns to zero with each accepted frame, so these codes appear only after
        // 30 waiting ticks.
        if (m_watchdogTicks % diagnosticEveryTicks == 0)
            logDiagnostic(QStringLiteral("websocket_reconnect_pending"));
        // Reusing the request address keeps the port and instance id of this launch. Without a
        // running process there is nothing to connect to.
        if (m_helperProcess->state() == QProcess::Running)
            m_helperSocket->open(m_helperSocket->requestUrl());
    } else if (m_lastFrameTimeMs < 0) {
        ++m_watchdogTicks;
        if (m_watchdogTicks % diagnosticEveryTicks == 0)
            logDiagnostic(QStringLiteral("waiting_for_camera_frames"));
    }
}

// A message passes size, format, token, validity, age and sequence checks before it changes any
// state, so a refused one leaves the current frame and its time untouched. An accepted frame then
// goes to the series, the window and the listeners, and to the record last. Exceptions are caught
// here so that none escapes into Qt's event loop.
void CameraSupport::onHelperMessage(const QString& text)
{
    try {
        if (!m_active || text.size() > maxFrameCodeUnits())
            return;
        // The document goes at once, so that changing the frame copies nothing.
        QJsonObject frame;
        {
            const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
            if (!document.isObject())
                return;
            frame = document.object();
        }
        // Only the helper this program started knows the secret; anyone else on the port does not.
        if (m_instanceToken.isEmpty() || frame.value(QLatin1String("instance_token")) != QJsonValue(m_instanceToken))
            return;
        // Removed before the frame is stored, emitted or recorded, so the token does not travel
        // with it.
        frame.remove(QStringLiteral("instance_token"));
        if (!isValidHelperFrame(frame, m_instanceId))
            return;

        // The age compares wall clocks and may be negative if the stamp lies ahead. A frame
        // stamped 3500 ms ago is refused, and so is one stamped 3500 ms in the future.
        const double age = double(QDateTime::currentMSecsSinceEpoch())
            - frame.value(QLatin1String("source_timestamp_ms")).toDouble();
        if (age > maxFrameAgeMs || age < -maxFrameAgeMs)
            return;

        const bool valid = isValidMeasurement(frame);
        // A frame without a usable measurement is kept with empty metrics, because its camera
        // status and preview are still worth showing.
        if (!valid) {
            frame.insert(QStringLiteral("metrics"), QJsonObject());
            frame.insert(QStringLiteral("harrowfield_graph_metrics"), QJsonObject());
        }
        const qint64 sequence = static_cast<qint64>(frame.value(QLatin1String("sequence")).toDouble());
        // Drops repeated and late frames. It stands after the other checks, so a refused frame
        // cannot push m_lastSequence forward and block good ones.
        if (sequence <= m_lastSequence)
            return;

        const bool graphContract = frame.value(QLatin1String("graph_units_contract"))
            == QJsonValue(QLatin1String(cameraGraphUnitsContract));
        // The graph values have two sources: frames that declare the units contract go through
        // graphContractMetrics(), and others with a payload have it parsed and converted. A valid
        // frame with neither keeps the graph values it arrived with.
        if (graphContract) {
            frame.insert(QStringLiteral("harrowfield_graph_metrics"), graphContractMetrics(frame, valid));
        } else if (frame.value(QLatin1String("harrowfield_payload")).isObject()) {
            const QJsonObject payload = frame.value(QLatin1String("harrowfield_payload")).toObject();
            bool parsed = false;
            const FaceEmotionFrame face = parseHelperPayload(
                QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)), &parsed);
            frame.insert(QStringLiteral("harrowfield_graph_metrics"),
                         convertedGraphMetrics(face, parsed, frame.value(QLatin1String("measurement_valid")).toBool()));
        }

        const qint64 nowMs = m_sessionTimer.elapsed();
        m_lastSequence = sequence;
        m_lastFrameTimeMs = nowMs;
        m_socketActivityTimer.restart();
        m_measurementValid = valid;
        m_watchdogTicks = 0;

        frame.insert(QStringLiteral("relative_time_ms"), double(nowMs));
        frame.insert(QStringLiteral("kind"), QStringLiteral("frame"));
        // The recording's index comes first, then the live chart's. With neither, the session
        // clock is converted at 60 samples a second, so 1500 ms gives index 90.
        qint64 index = recordingOpen() ? m_recordedSampleIndex
            : m_series.liveChartIndex() != -1 ? m_series.liveChartIndex()
                                              : nowMs * 60 / 1000;
        if (graphContract && (recordingOpen() || m_series.liveChartIndex() != -1)) {
            // Place the frame where it was captured, not where it arrived.
            const qint64 lag = qMax<qint64>(0, roundAway(age * 60.0 / 1000.0));
            // An age of 250 ms is a lag of 15 samples, so a frame arriving at index 600 is placed
            // at 585. The lower bound keeps it from landing before the last index in the series,
            // or below zero. A negative age counts as no lag.
            index = qMax(index - lag, qMax<qint64>(m_series.lastGraphIndex(), 0));
        }
        frame.insert(QStringLiteral("recorded_sample_index"), double(index));

        // While paused, frames still reach the window and the listeners, but neither the series
        // nor the record.
        if (!m_paused)
            writeGraphSamples(frame, static_cast<qint64>(frame.value(QLatin1String("recorded_sample_index")).toDouble()));

        const bool hasPreview = frame.value(QLatin1String("preview_jpeg")).isString();
        m_lastFrame = frame;
        // The kept copy serves showFullAnalysis(), which reads only the payload, so the image
        // would just hold memory.
        if (hasPreview)
            m_lastFrame.remove(QStringLiteral("preview_jpeg"));

        // Frames with a picture are shown at once; the others refresh the text and table at most
        // every 100 ms.
        if (hasPreview || m_lastPreviewTimeMs < 0 || nowMs - m_lastPreviewTimeMs >= monitorRefreshMs) {
            showFrameMeasurements(frame);
            m_lastPreviewTimeMs = nowMs;
        }

        if (frame.value(QLatin1String("camera_ok")).toBool())
            setMonitorStatus(m_measurementValid
                                 ? trInterface("Camera connected; valid face measurement (image-derived estimates)")
                                 : trInterface("Camera connected; no valid single-face measurement"));
        else
            setMonitorStatus(trInterface("Camera unavailable / reconnecting; sensor recording continues"));

        emit framePresented(frame);

        observeHostClockStatus(frame.value(QLatin1String("recording")).toObject());

        if (!frame.value(QLatin1String("analysis_endpoint")).toObject().value(QLatin1String("error")).toString().isEmpty()) {
            const QString status = trInterface("Camera works, but its analysis port is unavailable. Close the other "
                                               "owner or choose another camera analysis port.");
            setMonitorStatus(status);
            logDiagnostic(QStringLiteral("camera_analysis_port_unavailable"));
            emit statusChanged(status);
        }
        if (!frame.value(QLatin1String("recording")).toObject().value(QLatin1String("error")).toString().isEmpty()) {
            const QString status =
                trInterface("Computer-camera video recording failed; measurements/sensors are independent.");
            setMonitorStatus(status);
            emit statusChanged(status);
        }
        // Each status call replaces the one before, so the order sets the priority: a clock
        // failure comes last and stays visible while frames keep arriving.
        if (m_clockFailed)
            setMonitorStatus(trInterfaceText(QString::fromLatin1(clockFailedText)));

        if (recordingOpen() && !m_paused) {
            // The picture is dropped only now, after the window and the listeners have had it, so
            // the record holds the measurements without the image.
            frame.remove(QStringLiteral("preview_jpeg"));
            frame.remove(QStringLiteral("instance"));
            appendRecordRow(frame);
        }
    } catch (const std::bad_alloc&) {
        // Releasing the kept frame gives memory back before the failure is queued. The stop itself
        // waits until this socket handler has returned.
        m_lastFrame = QJsonObject();
        queueFailure(memoryLimitText);
    } catch (...) {
        // A frame that cannot be handled is dropped like any other refused frame.
    }
}

QStringList CameraSupport::graphChannelKeys()
{
    return cameraGraphChannelKeys();
}

void CameraSupport::writeGraphSamples(const QJsonObject& frame, qint64 index)
{
    m_series.write(frame, index);
}

// Called with the live chart's sample count; a count outside the permitted range is ignored. If
// the chart has started again outside a recording, the old series is discarded before it is
// extended, so samples of two runs do not mix.
void CameraSupport::padGraphSamples(qint64 liveChartSampleCount)
{
    if (liveChartSampleCount < 0 || liveChartSampleCount > cameraMaxGraphSampleIndex)
        return;
    if (!recordingOpen() && m_series.chartRestarted(liveChartSampleCount))
        resetLiveState();
    m_series.extendTo(liveChartSampleCount, m_active);
}

void CameraSupport::resetLiveState()
{
    m_series.reset();
    m_lastFrame = QJsonObject();
    // Both times go back to -1 because they were measured on the clock that restarts below; old
    // values would give false ages. m_lastSequence is kept, since the helper may still be running.
    m_lastFrameTimeMs = -1;
    m_lastPreviewTimeMs = -1;
    m_sessionTimer.restart();
}

// Builds the monitor on first use and returns at once while it exists. Methods that touch its
// widgets call this first, so they also work before the window was ever shown.
void CameraSupport::ensureMonitorDialog()
{
    if (m_monitor)
        return;
    auto* monitor = new CameraMonitorDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                                                         | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint
                                                         | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint);
    m_monitor = monitor;
    // One guard serves the whole lifetime and is pointed at each newly built monitor.
    if (!m_modalGuard)
        m_modalGuard = new MonitorModalGuard(this);
    m_modalGuard->setMonitor(monitor);
    monitor->setObjectName(QStringLiteral("computerCameraMonitor"));
    monitor->setLayoutDirection(uiLayoutDirection());
    monitor->setWindowTitle(trInterface("Computer camera - preview / recorded measurements"));
    monitor->setFont(QFont(QStringLiteral("Segoe UI"), 12));
    monitor->closeHandler = [this] {
        // Deferred so that stop(), which may wait for the helper, does not run inside the close
        // event. The conditions are tested at that later moment, and closing the window during a
        // review stops nothing.
        QTimer::singleShot(0, this, [this] {
            if (!m_shutDown && !QCoreApplication::closingDown() && m_reviewSessionId < 1 && m_active)
                stop();
        });
    };

    auto* outer = new QVBoxLayout(monitor);
    outer->setContentsMargins(6, 6, 6, 6);
    outer->setSpacing(4);

    m_preview = new CameraPreview;
    m_preview->setObjectName(QStringLiteral("cameraVideoImage"));
    m_preview->setMinimumSize(240, 135);
    m_preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    m_preview->setAlignment(Qt::AlignCenter);

    m_toggle = new QToolButton;
    m_toggle->setObjectName(QStringLiteral("cameraMeasurementsToggle"));
    m_toggle->setText(trInterface("Measurements / playback controls"));
    m_toggle->setCheckable(true);
    m_toggle->setChecked(false);
    m_toggle->setArrowType(Qt::RightArrow);
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    m_measurementsArea = new QScrollArea;
    m_measurementsArea->setObjectName(QStringLiteral("cameraMeasurements"));
    m_measurementsArea->setWidgetResizable(true);
    m_measurementsArea->setVisible(false);
    auto* inner = new QWidget;
    auto* innerLayout = new QVBoxLayout(inner);

    m_statusLabel = new QLabel(trInterface("Camera off"));
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_measurementsText = new QLabel;
    m_measurementsText->setTextFormat(Qt::PlainText);
    m_measurementsText->setWordWrap(true);

    const QStringList& keys = cameraGraphChannelKeys();
    m_metricTable = new QTableWidget(keys.size(), 3);
    m_metricTable->setHorizontalHeaderLabels(
        {trInterface("Camera metric"), trInterface("Native value"), trInterface("Graph value (word scale)")});
    // Every cell gets an item now, so showFrameMeasurements() can use item() without null checks.
    // Both loops walk the same key list, which keeps row and channel matched.
    for (int row = 0; row < keys.size(); ++row) {
        m_metricTable->setItem(row, 0, new QTableWidgetItem(keys.at(row)));
        m_metricTable->setItem(row, 1, new QTableWidgetItem(trInterface("unavailable")));
        m_metricTable->setItem(row, 2, new QTableWidgetItem(trInterface("unavailable")));
    }
    m_metricTable->horizontalHeader()->setStretchLastSection(true);
    m_metricTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_metricTable->setMaximumHeight(210);
    m_metricTable->setLayoutDirection(Qt::LeftToRight);
    m_metricTable->resizeColumnToContents(0);

    m_fullAnalysisButton = new QPushButton(trInterface("Full Harrowfield analysis / baseline / explanations"));
    m_replayButton = new QPushButton(trInterface("Play / pause recorded camera"));
    m_replayButton->setObjectName(QStringLiteral("cameraRecordedReplay"));
    m_stopButton = new QPushButton(trInterface("Stop camera and close monitor"));
    m_stopButton->setObjectName(QStringLiteral("cameraLiveStop"));
    m_reviewSlider = new QSlider(Qt::Horizontal);
    m_reviewSlider->setLayoutDirection(Qt::LeftToRight);
    m_reviewSlider->setVisible(false);

    innerLayout->addWidget(m_statusLabel);
    innerLayout->addWidget(m_measurementsText);
    innerLayout->addWidget(m_metricTable);
    innerLayout->addWidget(m_fullAnalysisButton);
    innerLayout->addWidget(m_replayButton);
    innerLayout->addWidget(m_stopButton);
    innerLayout->addWidget(m_reviewSlider);
    m_measurementsArea->setWidget(inner);

    outer->addWidget(m_preview, 1);
    outer->addWidget(m_toggle);
    outer->addWidget(m_measurementsArea);

    connect(m_toggle, &QToolButton::toggled, monitor, [this](bool open) {
        m_measurementsArea->setVisible(open);
        m_toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        // A 1000x400 window grows to 1000x620 when the panel opens and goes to 1000x320 when it
        // closes; the width never falls below 496.
        const int width = qMax(m_monitor->width(), 496);
        m_monitor->resize(width, open ? qMax(m_monitor->height(), 620) : 320);
    });
    connect(m_fullAnalysisButton, &QPushButton::clicked, this, &CameraSupport::showFullAnalysis);
    connect(m_replayButton, &QPushButton::clicked, this, &CameraSupport::toggleRecordedPlayback);
    connect(m_reviewSlider, &QSlider::valueChanged, this, &CameraSupport::onReviewSliderMoved);
    connect(m_stopButton, &QPushButton::clicked, this, [this] {
        stop();
        showMonitorDialog(false);
    });
    monitor->resize(496, 320);
}

CameraMonitorDialog* CameraSupport::monitorDialog() const
{
    return m_monitor.data();
}

// Sets buttons and title for live or review use and leaves showing and hiding to the modal guard.
// It returns early during shutdown, since it would otherwise build a new window.
void CameraSupport::showMonitorDialog(bool visible)
{
    if (m_shutDown || QCoreApplication::closingDown())
        return;
    ensureMonitorDialog();
    const bool live = m_reviewSessionId < 1;
    m_stopButton->setVisible(live);
    // Replay is offered only in a review that has rows to play.
    m_replayButton->setVisible(!live && m_review.rowCount > 0);
    m_modalGuard->setMonitorVisible(visible);
    if (live)
        m_monitor->setWindowTitle(trInterface("Live camera — closing stops capture"));
    else if (hasVerifiedRecordedVideo())
        m_monitor->setWindowTitle(trInterface("Recorded camera video — REVIEW"));
    else
        m_monitor->setWindowTitle(trInterface("Recorded camera data — no verified video"));
    if (visible && m_monitor->isVisible())
        m_monitor->raise();
}

// Fills the text, the table and the preview from one frame. Passing an empty object is how callers
// blank the display: metrics read as unavailable, the frame rates and face count as zero, and the
// picture is removed.
void CameraSupport::showFrameMeasurements(const QJsonObject& frame)
{
    ensureMonitorDialog();
    const QJsonObject metrics = frame.value(QLatin1String("metrics")).toObject();
    const QJsonObject payload = frame.value(QLatin1String("harrowfield_payload")).toObject();
    const QJsonObject health = payload.value(QLatin1String("health")).toObject();
    const QJsonValue recordedFps =
        frame.value(QLatin1String("recording")).toObject().value(QLatin1String("actual_capture_fps"));
    const QJsonValue cameraName = frame.value(QLatin1String("camera_name"));
    const QJsonValue backend = frame.value(QLatin1String("capture_backend"));

    QString text = interfaceTextArgs("Computer camera: %1 | Backend: %2\n",
                                     {cameraName.isString() ? cameraName.toString() : trInterface("not selected"),
                                      backend.isString() ? backend.toString() : trInterface("unavailable")});
    text += interfaceTextArgs("Target: %1 FPS | Actual analysis: %2 FPS | Capture: %3 FPS\n",
                              {QString::number(m_settings.fpsLimit), oneDecimal(health.value(QLatin1String("fps"))),
                               oneDecimal(health.value(QLatin1String("capture_fps")))});
    text += interfaceTextArgs("Actual recorded video: %1 FPS (not just the MP4 header)\n",
                              {recordedFps.isDouble() ? oneDecimal(recordedFps) : trInterface("unavailable")});
    const QJsonValue faces = frame.value(QLatin1String("face_count"));
    // The face count is converted only if it is a finite number, because casting NaN or infinity
    // to an integer is undefined; anything else shows as 0.
    text += interfaceTextArgs(
        "Faces: %1 | Tracking quality: %2\nYaw: %3 | Pitch: %4 | Roll: %5\nEye openness: %6 | Smile estimate: "
        "%7\nNo camera-derived HR, depth or truth/deception result.",
        {QString::number(faces.isDouble() && std::isfinite(faces.toDouble()) ? static_cast<qint64>(faces.toDouble()) : 0),
         twoDecimalsOrUnavailable(metrics.value(QLatin1String("tracking_quality"))),
         twoDecimalsOrUnavailable(metrics.value(QLatin1String("yaw"))),
         twoDecimalsOrUnavailable(metrics.value(QLatin1String("pitch"))),
         twoDecimalsOrUnavailable(metrics.value(QLatin1String("roll"))),
         twoDecimalsOrUnavailable(metrics.value(QLatin1String("eye_openness"))),
         twoDecimalsOrUnavailable(metrics.value(QLatin1String("smile")))});
    setMeasurementsText(text);

    const QJsonObject graph = frame.value(QLatin1String("harrowfield_graph_metrics")).toObject();
    const QStringList& keys = cameraGraphChannelKeys();
    const QString unavailable = trInterface("unavailable");
    for (int row = 0; row < keys.size(); ++row) {
        m_metricTable->item(row, 1)->setText(twoDecimalsOrUnavailable(metrics.value(keys.at(row))));
        const QJsonValue g = graph.value(keys.at(row));
        m_metricTable->item(row, 2)->setText(g.isDouble() ? QString::number(g.toDouble(), 'f', 2) : unavailable);
    }

    // Only an empty frame clears the picture. A frame that merely lacks a preview, or has one that
    // cannot be decoded, leaves the previous picture standing.
    if (frame.isEmpty())
        clearPreview();
    const QJsonValue preview = frame.value(QLatin1String("preview_jpeg"));
    if (preview.isString()) {
        const QImage image = decodePreview(preview.toString());
        // The picture is fitted into 960x720 with its proportions kept, so 1920x1080 becomes
        // 960x540. Smaller pictures are enlarged the same way.
        if (!image.isNull())
            m_preview->setPixmap(QPixmap::fromImage(image.scaled(960, 720, Qt::KeepAspectRatio, Qt::FastTransformation)));
    }
}

void CameraSupport::showFullAnalysis()
{
    ensureMonitorDialog();
    // With no review rows the last live frame is used; otherwise the slider's position selects the
    // recorded row.
    const QJsonObject frame = m_review.rowCount == 0 ? m_lastFrame : fullRecordedRow(m_reviewSlider->value());
    const QJsonObject payload = frame.value(QLatin1String("harrowfield_payload")).toObject();
    QDialog dialog(m_monitor);
    dialog.setModal(true);
    dialog.setWindowTitle(trInterface("Image-derived estimates - not a kestrilon verdict"));
    dialog.resize(800, 650);
    auto* layout = new QVBoxLayout(&dialog);
    auto* editor = new QPlainTextEdit;
    editor->setReadOnly(true);
    editor->setLayoutDirection(Qt::LeftToRight);
    editor->setPlainText(QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Indented)));
    layout->addWidget(editor);
    // exec() runs its own event loop, so frames keep arriving meanwhile, but the text stays a
    // snapshot of the frame chosen above.
    dialog.exec();
}

void CameraSupport::setMonitorStatus(const QString& text)
{
    ensureMonitorDialog();
    m_statusLabel->setText(text);
}

void CameraSupport::clearPreview()
{
    // stop() can reach this before a monitor has been built, so the widget may not exist yet.
    if (m_preview)
        m_preview->clear();
}

void CameraSupport::setMeasurementsText(const QString& text)
{
    if (m_measurementsText)
        m_measurementsText->setText(text);
}
