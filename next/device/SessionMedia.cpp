/*
 * Runs device listing, room recording and MP4 export as child processes, steered by one string
 * state, m_state. An operation must start from "idle" and passes through "scanning",
 * "recording"/"stopping" or "exporting". When m_tool ends well after a capture or export, the
 * state becomes "verifying": m_verifier decodes the pending files, then probes the MP4, and
 * finishVerification() publishes the files and writes the receipt. Errors along the way go to
 * fail(), and finishIfIdle() returns to "idle" once both processes have stopped. m_record grows
 * from intent to receipt, m_lease holds tools and files, and m_generation shows code that has just
 * emitted a signal whether a slot began another operation.
 */
#include "next/device/SessionMedia.h"

#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"
#include "next/device/RoomMediaArguments.h"
#include "next/device/RoomMediaLeftovers.h"
#include "next/device/RoomMediaReceipt.h"
#include "platform/NewFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>

#include <cmath>

#include <sys/stat.h>

namespace KestrilonNext {

namespace {

// In bytes, for the diagnostic text and for each device listing. Older bytes are dropped from the
// front, so the latest output survives.
constexpr int diagnosticLimit = 65536;
// Applies to the unfinished last line alone, after the complete lines have been taken out of the
// buffer.
constexpr int lineBufferLimit = 8192;
// Unlike the two limits above, passing this one is an error: JSON with its start cut off could not
// be parsed.
constexpr int probeLimit = 65536;

// The function-local static gives one hook for the whole process, shared by all SessionMedia
// objects and built on first use.
SessionMedia::StepHook &stepHook()
{
    static SessionMedia::StepHook hook;
    return hook;
}

SessionMedia::Deadlines &currentDeadlines()
{
    static SessionMedia::Deadlines deadlines;
    return deadlines;
}

// Publishes the verified file held by 'held' (its pending name 'partPath') under 'finalPath' in
// the same folder: the held descriptor itself takes the name, never whatever the pending name
// leads to by now.
bool publishHeldOutput(LockedEvidenceFile &held, const QString &partPath, const QString &finalPath)
{
    // Both names must lie in the same folder, because the single folder descriptor held below
    // serves the pending and the final name.
    QList<QByteArray> partFolders, finalFolders;
    QByteArray partLeaf, finalLeaf;
    if (!NewFile::splitPath(partPath, partFolders, partLeaf) || !NewFile::splitPath(finalPath, finalFolders, finalLeaf)
        || partFolders != finalFolders)
        return false;
    const HeldFile folder = NewFile::holdFolder(partFolders);
    if (!folder.isValid())
        return false;
    held.verifyIdentity();
    // The lease stays in scope until publishDescriptor() has returned, since that call works on
    // its descriptor.
    const std::shared_ptr<LockedEvidenceFile::HeldLease> lease = held.holdLease();
    const NewFile::Status status =
        NewFile::publishDescriptor(folder.descriptor(), lease->descriptor(), partLeaf, finalLeaf);
    // PendingNameLeft counts as published too, so a true result does not tell the caller that the
    // .part name is gone.
    return status == NewFile::Status::Ok || status == NewFile::Status::PendingNameLeft;
}

// Works on the text of the path: a relative path is taken from the current directory and "." and
// ".." are folded, but symbolic links are not resolved.
QString absolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// lstat does not follow links, so a dangling symbolic link counts as existing and its name is
// treated as taken.
bool pathExists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// A process still in the Starting state counts as running, so nobody returns to idle while a
// launch is under way.
bool isRunning(const QProcess &process)
{
    return process.state() != QProcess::NotRunning;
}

// A failure of the process layer's own checks, kept apart from the Part's messages.
[[noreturn]] void refuseSessionMedia(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

}

void SessionMedia::setStepHookForTesting(StepHook hook)
{
    stepHook() = std::move(hook);
}

// The values are read each time a timer is armed: a change affects the next step, not a deadline
// already running.
void SessionMedia::setDeadlinesForTesting(const Deadlines &deadlines)
{
    currentDeadlines() = deadlines;
}

SessionMedia::Deadlines SessionMedia::deadlines()
{
    return currentDeadlines();
}

// Zero or less means no limit. It also stops the timer, so that a deadline of the previous step
// cannot run on into this one.
void SessionMedia::startDeadline(QTimer &timer, int ms)
{
    if (ms > 0)
        timer.start(ms);
    else
        timer.stop();
}

SessionMedia::SessionMedia(QObject *parent)
    : QObject(parent)
{
    m_deadline.setSingleShot(true);
    m_startup.setSingleShot(true);
    // One timer serves listing, capture, stopping, decoding, probing and export in turn. Each step
    // re-arms it with its own length, and they all report the same code.
    connect(&m_deadline, &QTimer::timeout, this, [this] { fail(QStringLiteral("media_process_timeout_partial_retained")); });
    connect(&m_startup, &QTimer::timeout, this, [this] {
        if (m_state == QLatin1String("recording"))
            fail(QStringLiteral("no_media_packets_within_startup_deadline"));
    });
    connect(&m_tool, &QProcess::readyReadStandardError, this, [this] { appendDiagnostic(m_tool.readAllStandardError()); });
    connect(&m_tool, &QProcess::readyReadStandardOutput, this, &SessionMedia::onToolOutput);
    connect(&m_tool, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &SessionMedia::onToolFinished);
    // QProcess emits no finished() when a start fails, so that case needs its own path to fail().
    // A crash does arrive through finished(), as CrashExit, and is handled there.
    connect(&m_tool, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail(QStringLiteral("media_tool_failed_to_start"));
    });
    connect(&m_verifier, &QProcess::readyReadStandardError, this,
            [this] { appendDiagnostic(m_verifier.readAllStandardError()); });
    connect(&m_verifier, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail(QStringLiteral("media_verifier_failed_to_start"));
    });
    connect(&m_verifier, &QProcess::readyReadStandardOutput, this, &SessionMedia::onVerifierOutput);
    connect(&m_verifier, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &SessionMedia::onVerifierFinished);
}

SessionMedia::~SessionMedia()
{
    // Disconnect first: waiting for a process below can emit its signals, and the slots would then
    // run fail() or start the verifier on an object being destroyed.
    m_tool.disconnect(this);
    m_verifier.disconnect(this);
    m_deadline.stop();
    m_startup.stop();
    if (isRunning(m_tool)) {
        // ffmpeg closes its outputs on "q"; a capture keeps what it wrote.
        m_tool.write("q\n");
        m_tool.closeWriteChannel();
        // The tool gets up to three seconds to close its outputs before it is killed. The verifier
        // below writes no media, so it is killed without that grace.
        if (!m_tool.waitForFinished(3000))
            m_tool.killGroupAndWait(1000);
    }
    if (isRunning(m_verifier))
        m_verifier.killGroupAndWait(1000);
    // Dropped after the waits above, so the tools and media files stay held while a child may
    // still be using them.
    m_lease.reset();
}

void SessionMedia::appendDiagnostic(const QByteArray &bytes)
{
    m_diagnostic.append(bytes);
    if (m_diagnostic.size() > diagnosticLimit)
        m_diagnostic = m_diagnostic.right(diagnosticLimit);
}

// Makes sure a lease with both tools exists and rechecks their identity. An existing lease is
// reused, which matters for an export: its lease also carries the source files. Whatever goes
// wrong inside, the caller sees one message.
void SessionMedia::ensureTools()
{
    try {
        if (!m_lease) {
            auto lease = std::make_shared<RoomMediaOperationLease>();
            auto tools = openPinnedTools();
            lease->ffmpegTool = std::move(tools.first);
            lease->ffprobeTool = std::move(tools.second);
            // Assigned last, so if opening the tools throws, m_lease stays empty and the next call
            // starts afresh.
            m_lease = lease;
        }
        if (!m_lease->ffmpegTool || !m_lease->ffprobeTool)
            throw std::runtime_error("room_media_tool_unverified");
        m_lease->ffmpegTool->verifyIdentity();
        m_lease->ffprobeTool->verifyIdentity();
    } catch (...) {
        throw Error(QStringLiteral("Packaged FFmpeg is unavailable"));
    }
}

// Does nothing for a capture. For an export it is called after the tool ends, after each verifier
// pass and just before publishing, so that a source changed during the work stops the export.
void SessionMedia::recheckExportSource()
{
    if (!m_export)
        return;
    if (!m_lease || m_lease->sourceFiles.empty())
        refuseSessionMedia("Media bytes changed; review/export blocked");
    for (const auto &source : m_lease->sourceFiles)
        source->verifyIdentity();
    // The receipt is verified again and compared with the one stored when the lease was opened; a
    // difference in any field refuses the export.
    if (verifyRoomMediaReceipt(m_lease->folder, m_lease->binding) != m_lease->receipt)
        refuseSessionMedia("Media bytes changed; review/export blocked");
}

void SessionMedia::writeReceipt()
{
    // An export to "talk.mp4" gets "talk.mp4.json" beside it, while a capture gets "receipt.json"
    // in its own folder.
    const QString name = m_export ? QFileInfo(m_finalPath).fileName() + QStringLiteral(".json")
                                  : QStringLiteral("receipt.json");
    writeNewEvidenceJson(m_folder + QLatin1Char('/') + name, m_record);
}

// May be called after either process ends: the call that finds both stopped does the work, earlier
// ones return.
void SessionMedia::finishIfIdle()
{
    if (isRunning(m_tool) || isRunning(m_verifier))
        return;
    m_deadline.stop();
    m_startup.stop();
    // The lease is released and the state set before the signal, so a slot may start the next
    // operation at once. That slot may also delete this object, so nothing follows the emit and
    // callers hold a QPointer.
    m_lease.reset();
    m_state = QStringLiteral("idle");
    emit activityChanged(false);
}

void SessionMedia::fail(const QString &code)
{
    // The first error wins. Killing the processes below makes their finished() handlers run in
    // state "failed", where they add no second code.
    if (m_state == QLatin1String("idle") || m_state == QLatin1String("failed"))
        return;
    m_deadline.stop();
    m_startup.stop();
    // A scan sets neither m_folder nor a new m_record, so a receipt written for it would land
    // wherever an earlier operation had pointed them.
    const bool wasScanning = m_state == QLatin1String("scanning");
    m_state = QStringLiteral("failed");
    m_record.insert(QStringLiteral("state"), QStringLiteral("failed"));
    m_record.insert(QStringLiteral("error_code"), code);
    if (!wasScanning) {
        try {
            writeReceipt();
        } catch (...) {
            // A receipt that exists already (or cannot be written) stays as it is.
        }
    }
    // A slot connected to changed() may delete this object, so the members are touched again only
    // after this pointer has been checked.
    QPointer<SessionMedia> self(this);
    emit changed(interfaceTextArgs("MEDIA FAILURE: %1. No silent fallback; sensor recording is independent.", {code}));
    if (!self)
        return;
    if (isRunning(m_tool))
        m_tool.killGroup();
    if (isRunning(m_verifier))
        m_verifier.killGroup();
    // Returns to idle now if nothing is running. Otherwise the finished() handler of the last
    // process to end calls it again.
    finishIfIdle();
}

void SessionMedia::refreshDevices()
{
    if (m_state != QLatin1String("idle"))
        refuseSessionMedia("Stop/finalize media first");
    ensureTools();
    const quint64 generation = ++m_generation;
    m_state = QStringLiteral("scanning");
    m_diagnostic.clear();
    m_listing[0].clear();
    m_listing[1].clear();
    QPointer<SessionMedia> self(this);
    emit activityChanged(true);
    // The slot may have deleted this object, begun another operation or ended this one, and in
    // each case the listing must not start.
    if (!self || !isCurrent(generation) || m_state != QLatin1String("scanning"))
        return;
    startListing(0);
}

// Step 0 lists v4l2 sources and step 1 pulse sources. The step is stored before the start because
// onToolOutput() uses it to choose the buffer.
void SessionMedia::startListing(int step)
{
    m_listingStep = step;
    startDeadline(m_deadline, currentDeadlines().listingMs);
    m_tool.start(roomMediaFfmpegPath(),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-sources"),
                  step == 0 ? QStringLiteral("v4l2") : QStringLiteral("pulse")},
                 QIODevice::ReadWrite);
}

void SessionMedia::startCapture(const QString &folderPath, const QJsonObject &binding, const QString &camera,
                                const QString &microphone, qint64 hostStartRequestUs, bool consent)
{
    if (m_state != QLatin1String("idle"))
        refuseSessionMedia("Media already active/finalizing");
    if (!consent)
        refuseSessionMedia("Explicit room recording/privacy acknowledgement required");
    // The three ids must be non-empty and the offset must lie in 0 to 180000000 microseconds, that
    // is 180 seconds, the same bound as SessionJournal::maximumHostUs.
    if (binding.value(QStringLiteral("exam_id")).toString().isEmpty()
        || binding.value(QStringLiteral("snapshot_digest")).toString().isEmpty()
        || binding.value(QStringLiteral("session_id")).toString().isEmpty() || hostStartRequestUs < 0
        || hostStartRequestUs > 180000000)
        refuseSessionMedia("Exact frozen session binding and bounded host offset required");
    ensureTools();
    const QString folder = absolute(folderPath);
    // Built before the folder is created, so an exception raised here leaves nothing on disk.
    const QStringList arguments = buildCaptureArguments(camera, microphone, folder + QStringLiteral("/recording.part.mp4"));
    // The folder must not exist yet and is created with access for its owner alone. The empty
    // check uses the raw argument, before it was made absolute.
    if (folderPath.isEmpty() || pathExists(folder) || NewFile::createFolder(folder, 0700) != NewFile::Status::Ok)
        refuseSessionMedia("Use a NEW media folder");

    m_folder = folder;
    // ffmpeg writes to the .part name; the final name is given only after decoding, probing and
    // hashing have succeeded.
    m_partPath = folder + QStringLiteral("/recording.part.mp4");
    m_finalPath = folder + QStringLiteral("/recording.mp4");
    m_stopRequested = false;
    m_export = false;
    // An empty camera or microphone name means that stream is not wanted. These flags later decide
    // what the probe must find and whether a WAV is expected.
    m_withVideo = !camera.isEmpty();
    m_withAudio = !microphone.isEmpty();
    m_record = QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("next-room-media-1")},
        {QStringLiteral("binding"), bindingCore(binding)},
        {QStringLiteral("state"), QStringLiteral("recording")},
        {QStringLiteral("file"), QStringLiteral("recording.mp4")},
        {QStringLiteral("has_video"), m_withVideo},
        {QStringLiteral("has_audio"), m_withAudio},
        {QStringLiteral("host_start_request_us"), double(hostStartRequestUs)},
        {QStringLiteral("device_start_latency_verified"), false},
        {QStringLiteral("graph_alignment"), QStringLiteral("host_request_estimate_not_sample_clock")},
        {QStringLiteral("speaker_separation"), false},
        {QStringLiteral("audio_encoding"), QStringLiteral("AAC 192kbps review track + separate PCM32 WAV")},
        {QStringLiteral("recording_consent_declared"), true},
        {QStringLiteral("local_plaintext_media"), true},
        {QStringLiteral("utc"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
    };
    // Written before the tool starts, so the folder shows what was requested even if the recording
    // fails. If the write throws, m_state is still "idle".
    writeNewEvidenceJson(folder + QStringLiteral("/capture-intent.json"), m_record);

    m_diagnostic.clear();
    m_lineBuffer.clear();
    const quint64 generation = ++m_generation;
    m_packetsSeen = false;
    m_state = QStringLiteral("recording");
    QPointer<SessionMedia> self(this);
    emit activityChanged(true);
    if (!self || !isCurrent(generation) || m_state != QLatin1String("recording"))
        return;
    emit changed(interfaceText("ROOM RECORDING REQUESTED — selected microphone/camera only. 180-second maximum. "
                               "Check device/room coverage."));
    // A slot may already have called stop(). With no process running that leads to fail(), the
    // state is no longer "recording", and the tool must not be started.
    if (!self || !isCurrent(generation) || m_state != QLatin1String("recording"))
        return;
    startDeadline(m_deadline, currentDeadlines().captureMs);
    // Two limits run together: m_deadline bounds the whole capture, while m_startup runs until the
    // first media time above zero is reported.
    startDeadline(m_startup, currentDeadlines().startupMs);
    m_tool.start(roomMediaFfmpegPath(), arguments, QIODevice::ReadWrite);
}

void SessionMedia::onToolOutput()
{
    if (m_state == QLatin1String("scanning")) {
        // Listing output is collected raw and parsed after both listings have ended, so it
        // bypasses the line handling below.
        QByteArray &listing = m_listing[m_listingStep];
        listing.append(m_tool.readAllStandardOutput());
        if (listing.size() > diagnosticLimit)
            listing = listing.right(diagnosticLimit);
        return;
    }
    m_lineBuffer.append(m_tool.readAllStandardOutput());
    QPointer<SessionMedia> self(this);
    int newline;
    while ((newline = m_lineBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_lineBuffer.left(newline).trimmed();
        // The line is removed before any signal is emitted, so a slot that re-enters this method
        // cannot process it twice.
        m_lineBuffer.remove(0, newline + 1);
        static const QByteArray levelKey("lavfi.astats.Overall.RMS_level=");
        if (line.startsWith(levelKey)) {
            bool ok = false;
            double value = QString::fromLatin1(line.mid(line.indexOf('=') + 1)).toDouble(&ok);
            // Digital silence has no finite level. A line ending in "=-23.5" emits -23.5, while
            // "=-inf" or unreadable text emits -100.
            if (!ok || !std::isfinite(value))
                value = -100.0;
            emit levelChanged(value);
            if (!self)
                return;
        } else if (line.startsWith("out_time_us=")
                   && (m_state == QLatin1String("recording") || m_state == QLatin1String("stopping"))) {
            bool ok = false;
            // "out_time_us=" is 12 characters long, so "out_time_us=250000" gives 250000. Text
            // that is not a number, or a negative time, counts as 0 and so does not prove that
            // packets arrived.
            qint64 value = line.mid(12).toLongLong(&ok, 10);
            if (!ok || value < 0)
                value = 0;
            emit captureProgress(value);
            if (!self)
                return;
            // Runs once per capture: the first positive time cancels the startup deadline and
            // announces that media is flowing.
            if (!m_packetsSeen && value > 0 && m_state == QLatin1String("recording")) {
                m_packetsSeen = true;
                m_startup.stop();
                emit changed(interfaceText("ROOM RECORDING — media packets flowing. Check microphone level and both "
                                           "voices. STOP finalizes; no automatic speaker identification."));
                if (!self)
                    return;
            }
        }
    }
    // No newline is left in the buffer here. Trimming the unfinished line keeps memory bounded if
    // the tool sends text without line ends.
    if (m_lineBuffer.size() > lineBufferLimit)
        m_lineBuffer = m_lineBuffer.right(lineBufferLimit);
}

void SessionMedia::stop()
{
    if (m_state != QLatin1String("recording"))
        return;
    m_startup.stop();
    // Recorded before the tool ends, so onToolFinished() can tell an operator stop from a process
    // that ended by itself.
    m_stopRequested = true;
    if (isRunning(m_tool)) {
        m_state = QStringLiteral("stopping");
        m_tool.write("q\n");
        QPointer<SessionMedia> self(this);
        if (self) {
            // Re-arming the same timer replaces what was left of the capture limit with the time
            // allowed for finalizing.
            startDeadline(m_deadline, currentDeadlines().stopMs);
            emit changed(interfaceText("Finalizing room media. Keep the application open..."));
        }
        return;
    }
    // Reached when a slot calls stop() after the state became "recording" but before
    // startCapture() launched the tool.
    fail(QStringLiteral("operator_cancelled_before_media_dispatch"));
}

void SessionMedia::onToolFinished(int exitCode, QProcess::ExitStatus status)
{
    if (m_state == QLatin1String("scanning")) {
        // Output that arrived with the end of the process is still in the pipe, so it is read
        // before the next start or the parsing.
        m_listing[m_listingStep].append(m_tool.readAllStandardOutput());
        if (m_listingStep == 0) {
            startListing(1);
            return;
        }
        const QJsonObject devices =
            parseCaptureDevices(QString::fromLocal8Bit(m_listing[0]), QString::fromLocal8Bit(m_listing[1]));
        const quint64 generation = m_generation;
        QPointer<SessionMedia> self(this);
        finishIfIdle();
        // finishIfIdle() has just signalled idle, and a slot may have begun something new; this
        // device list is then stale and is dropped.
        if (!self || !isCurrent(generation))
            return;
        emit devicesReady(devices);
        if (!self || !isCurrent(generation))
            return;
        emit changed(interfaceText("Device list refreshed. No recording started."));
        return;
    }
    if (m_state == QLatin1String("failed")) {
        if (!isRunning(m_verifier))
            finishIfIdle();
        return;
    }
    if (m_state != QLatin1String("recording") && m_state != QLatin1String("stopping")
        && m_state != QLatin1String("exporting"))
        return;
    // A requested stop gets no exemption: the tool must still exit normally with code 0, or the
    // pending files are not verified.
    if (exitCode != 0 || status != QProcess::NormalExit) {
        fail(QStringLiteral("capture_or_export_process_failed_partial_retained"));
        return;
    }
    try {
        ensureTools();
        recheckExportSource();
        m_lease->outputFiles.clear();
        // The files are opened here, before decoding, and stay held until published, so what was
        // decoded is what gets hashed and named. The MP4 must be entry 0 and the WAV entry 1, as
        // finishVerification() relies on that order.
        m_lease->outputFiles.push_back(std::make_shared<LockedEvidenceFile>(m_partPath, roomMediaFileLimit));
        if (!m_export && m_withAudio)
            m_lease->outputFiles.push_back(std::make_shared<LockedEvidenceFile>(
                m_folder + QStringLiteral("/audio-original.part.wav"), roomMediaFileLimit));
    } catch (...) {
        fail(QStringLiteral("media_stream_verification_failed_partial_retained"));
        return;
    }
    m_record.insert(QStringLiteral("stop_requested"), m_stopRequested);
    if (!m_export)
        m_record.insert(QStringLiteral("capture_end_reason"), m_stopRequested
                                                                   ? QStringLiteral("operator_stop_requested")
                                                                   : QStringLiteral("unrequested_process_end_check_coverage"));
    m_startup.stop();
    m_state = QStringLiteral("verifying");
    m_probePhase = false;
    m_probeOutput.clear();
    m_diagnostic.clear();
    startDeadline(m_deadline, currentDeadlines().decodeMs);
    // Decodes every stream to the null output, and -xerror turns a decoding error into a failing
    // exit. Inputs are restricted to the file protocol and to a stated container format.
    QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-xerror"),
                          QStringLiteral("-protocol_whitelist"), QStringLiteral("file"), QStringLiteral("-f"),
                          QStringLiteral("mov"), QStringLiteral("-i"), m_partPath};
    const bool audioFile = !m_export && m_withAudio;
    // ffmpeg input options apply to the next -i alone, so the protocol and format limits are
    // repeated for the WAV.
    if (audioFile)
        arguments << QStringLiteral("-protocol_whitelist") << QStringLiteral("file") << QStringLiteral("-f")
                  << QStringLiteral("wav") << QStringLiteral("-i")
                  << m_folder + QStringLiteral("/audio-original.part.wav");
    arguments << QStringLiteral("-map") << QStringLiteral("0");
    if (audioFile)
        arguments << QStringLiteral("-map") << QStringLiteral("1:a:0");
    arguments << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
    m_verifier.start(roomMediaFfmpegPath(), arguments, QIODevice::ReadWrite);
}

void SessionMedia::onVerifierOutput()
{
    // Read in both phases so the pipe cannot fill up and block the child; during the decode the
    // bytes are then discarded.
    const QByteArray bytes = m_verifier.readAllStandardOutput();
    if (!m_probePhase)
        return;
    if (m_probeOutput.size() + bytes.size() > probeLimit) {
        fail(QStringLiteral("media_metadata_limit_partial_retained"));
        return;
    }
    m_probeOutput.append(bytes);
}

// Runs twice per operation. The first successful end is the decode and starts the probe on the
// same QProcess; the second is the probe and leads to finishVerification().
void SessionMedia::onVerifierFinished(int exitCode, QProcess::ExitStatus status)
{
    if (m_state == QLatin1String("failed")) {
        if (!isRunning(m_tool))
            finishIfIdle();
        return;
    }
    if (m_state != QLatin1String("verifying"))
        return;
    if (exitCode != 0 || status != QProcess::NormalExit) {
        fail(QStringLiteral("media_stream_verification_failed_partial_retained"));
        return;
    }
    QPointer<SessionMedia> self(this);
    try {
        ensureTools();
        recheckExportSource();
        if (!m_probePhase) {
            m_probePhase = true;
            m_probeOutput.clear();
            startDeadline(m_deadline, currentDeadlines().probeMs);
            m_verifier.start(roomMediaFfprobePath(),
                             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-protocol_whitelist"),
                              QStringLiteral("file"), QStringLiteral("-f"), QStringLiteral("mov"),
                              QStringLiteral("-show_entries"), QStringLiteral("format=duration:stream=codec_type"),
                              QStringLiteral("-of"), QStringLiteral("json"), QStringLiteral("-i"), m_partPath},
                             QIODevice::ReadWrite);
            return;
        }
        finishVerification();
    } catch (...) {
        // Signals emitted by finishVerification() may have deleted this object. If it had already
        // reached "idle", fail() returns without effect.
        if (self)
            fail(QStringLiteral("media_finalize_failed_partial_retained"));
    }
}

void SessionMedia::finishVerification()
{
    m_deadline.stop();
    // Bytes not yet delivered by readyRead are added under the same limit: 65000 collected plus
    // 600 left over makes 65600, above 65536, and is refused.
    const QByteArray rest = m_verifier.readAllStandardOutput();
    if (m_probeOutput.size() + rest.size() > probeLimit)
        refuseSessionMedia("Invalid media evidence");
    m_probeOutput.append(rest);
    const double durationMs = probedDurationMs(m_probeOutput, m_withVideo, m_withAudio);
    m_record.insert(QStringLiteral("duration_ms"), durationMs);

    if (m_lease->outputFiles.empty())
        refuseSessionMedia("Media file missing, unsafe or exceeds 1 GiB");
    for (const auto &output : m_lease->outputFiles)
        output->verifyIdentity();
    const int videoStreams = m_withVideo ? 1 : 0;
    const int audioStreams = m_withAudio ? 1 : 0;
    const QString mediaHash = m_lease->outputFiles.at(0)->sha256Hex();
    const bool audioFile = !m_export && m_withAudio;
    QString audioHash;
    if (audioFile) {
        if (m_lease->outputFiles.size() != 2)
            refuseSessionMedia("Invalid media stream evidence");
        audioHash = m_lease->outputFiles.at(1)->sha256Hex();
    }
    recheckExportSource();
    // The verified files stay held until each has been published through its own descriptor.
    std::vector<std::shared_ptr<LockedEvidenceFile>> verified;
    // Moving the list out leaves the lease's own list empty, ready for the same files reopened
    // under their final names.
    verified.swap(m_lease->outputFiles);

    if (stepHook())
        stepHook()("before_publish");
    if (!publishHeldOutput(*verified.at(0), m_partPath, m_finalPath))
        refuseSessionMedia("Cannot publish finalized media");
    const QString audioPart = m_folder + QStringLiteral("/audio-original.part.wav");
    const QString audioFinal = m_folder + QStringLiteral("/audio-original.wav");
    // The MP4 already has its final name if this step fails. A final name alone therefore proves
    // nothing; the receipt's "verified" state does.
    if (audioFile && !publishHeldOutput(*verified.at(1), audioPart, audioFinal))
        refuseSessionMedia("Cannot finalize original PCM audio");
    verified.clear();

    // Reopened through the final name and hashed again, to show that the name leads to the very
    // bytes that were verified.
    auto published = std::make_shared<LockedEvidenceFile>(m_finalPath, roomMediaFileLimit);
    m_lease->outputFiles.push_back(published);
    if (published->sha256Hex() != mediaHash)
        refuseSessionMedia("Media bytes changed; review/export blocked");
    m_record.insert(QStringLiteral("sha256"), mediaHash);
    if (audioFile) {
        try {
            auto audio = std::make_shared<LockedEvidenceFile>(audioFinal, roomMediaFileLimit);
            m_lease->outputFiles.push_back(audio);
            if (audio->sha256Hex() != audioHash)
                refuseSessionMedia("Original PCM audio changed or unavailable");
        } catch (const LockedEvidenceFile::Error &) {
            refuseSessionMedia("Original PCM audio changed or unavailable");
        }
        m_record.insert(QStringLiteral("audio_sha256"), audioHash);
        m_record.insert(QStringLiteral("audio_file"), QStringLiteral("audio-original.wav"));
        m_record.insert(QStringLiteral("audio_source_encoding"),
                        QStringLiteral("decoded microphone PCM signed32; native sample rate/channels"));
    }
    m_record.insert(QStringLiteral("tool_profile"), QStringLiteral("room-media-ffmpeg-9.0.2-1"));
    m_record.insert(QStringLiteral("metadata_authority"),
                    QStringLiteral("pinned_ffprobe_json_after_complete_decode_not_stderr"));
    m_record.insert(QStringLiteral("state"), QStringLiteral("verified"));
    // A capture already carries these two fields, but an export record starts without them, so
    // they are set for both.
    m_record.insert(QStringLiteral("has_video"), videoStreams != 0);
    m_record.insert(QStringLiteral("has_audio"), audioStreams != 0);
    // The record began with false; it turns true here, after the source rechecks have passed.
    if (m_export)
        m_record.insert(QStringLiteral("source_unchanged"), true);
    // Comes after all checks, so a receipt marked "verified" is not written early. If writing
    // throws, the caller's catch runs fail(), which sets the state to "failed".
    writeReceipt();

    // Copied to locals because finishIfIdle() emits a signal whose slot may start a new operation
    // that overwrites the members, or delete this object.
    const quint64 generation = m_generation;
    const bool exported = m_export;
    const QString folder = m_folder;
    QPointer<SessionMedia> self(this);
    finishIfIdle();
    if (!self || !isCurrent(generation))
        return;
    emit changed(exported ? interfaceText("Export verified. Original media unchanged.")
                          : interfaceText("Room media finalized and hash verified. Ready for Review."));
    // Only a capture goes on to announce its folder; an export ends with the message above.
    if (exported || !self || !isCurrent(generation))
        return;
    emit finalized(folder);
}

void SessionMedia::exportMp4(const QString &folder, const QJsonObject &binding, const QString &exportPath,
                             bool withAudio, bool consent)
{
    if (m_state != QLatin1String("idle") || !consent)
        refuseSessionMedia("Stop media and acknowledge unencrypted export first");
    // Kept in a local until every check has passed, so a refused export leaves the members as they
    // were.
    std::shared_ptr<RoomMediaOperationLease> lease = openMediaReviewLease(folder, binding);
    try {
        auto tools = openPinnedTools();
        lease->ffmpegTool = std::move(tools.first);
        lease->ffprobeTool = std::move(tools.second);
    } catch (...) {
        refuseSessionMedia("Packaged FFmpeg is unavailable");
    }
    const QJsonObject receipt = lease->receipt;
    if (withAudio && !receipt.value(QStringLiteral("has_audio")).toBool())
        refuseSessionMedia("No recorded audio; it cannot be fabricated");
    const QString target = absolute(exportPath);
    const QString fileName = QFileInfo(target).fileName();
    // The last dot decides: "take.2.mp4" gives point 6 and the extension "mp4". "talk.MP4" passes
    // as well, while "talk" gives -1 and is refused.
    const int point = fileName.lastIndexOf(QLatin1Char('.'));
    if (exportPath.isEmpty() || point < 0 || fileName.mid(point + 1).compare(QLatin1String("mp4"), Qt::CaseInsensitive) != 0)
        refuseSessionMedia("Use an MP4 export filename");
    // What a killed export into this folder left: its receipt takes its name, a part name that
    // only repeats a published export goes.
    RoomMediaLeftovers::settleExportFolder(QFileInfo(target).absolutePath());
    // Checked after the settling step, which may rename or remove these files. The target, its
    // receipt and its pending file must all be free, so no earlier export is overwritten.
    if (pathExists(target) || pathExists(target + QStringLiteral(".json")) || pathExists(target + QStringLiteral(".part.mp4")))
        refuseSessionMedia("Export files already exist");
    const bool withVideo = receipt.value(QStringLiteral("has_video")).toBool();
    const QStringList arguments = buildExportArguments(lease->folder + QStringLiteral("/recording.mp4"),
                                                       target + QStringLiteral(".part.mp4"), withAudio, withVideo);
    m_lease = lease;
    m_folder = QFileInfo(target).absolutePath();
    m_partPath = target + QStringLiteral(".part.mp4");
    m_finalPath = target;
    m_record = QJsonObject{{QStringLiteral("contract"), QStringLiteral("next-room-media-export-1")},
                           {QStringLiteral("binding"), bindingCore(binding)},
                           {QStringLiteral("source_sha256"), receipt.value(QStringLiteral("sha256"))},
                           {QStringLiteral("with_audio"), withAudio},
                           {QStringLiteral("source_unchanged"), false},
                           {QStringLiteral("state"), QStringLiteral("exporting")}};
    m_withVideo = withVideo;
    m_withAudio = withAudio;
    // Switches the shared steps to export behaviour: the source is rechecked, no separate WAV is
    // expected, and the receipt is named after the target.
    m_export = true;
    m_lineBuffer.clear();
    const quint64 generation = ++m_generation;
    m_state = QStringLiteral("exporting");
    QPointer<SessionMedia> self(this);
    emit activityChanged(true);
    if (!self || !isCurrent(generation) || m_state != QLatin1String("exporting"))
        return;
    // stop() ignores the "exporting" state, so this deadline is what ends an export that hangs.
    startDeadline(m_deadline, currentDeadlines().exportMs);
    m_tool.start(roomMediaFfmpegPath(), arguments, QIODevice::ReadWrite);
}

}
