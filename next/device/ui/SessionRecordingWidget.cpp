/*
 * Builds the page on which an operator records an encrypted bench session for one frozen exam,
 * marks question and answer boundaries by hand, and later reopens or analyzes the result.
 * Preparing creates a journal writer; frame batches from the probe and the operator's marks are
 * then appended to it. When capture ends, the journal is finished, read back from disk and kept as
 * the verified summary, which is what allows analysis. The room media panel runs alongside, and
 * preparing, opening or changing the exam is refused while the probe captures or the panel is not
 * idle.
 */
#include "next/device/ui/SessionRecordingWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/device/RecordingExport.h"
#include "next/device/SessionJournal.h"
#include "next/device/ui/DeviceAskUser.h"
#include "next/device/ui/LiveDeviceWidget.h"
#include "next/device/ui/SessionMediaWidget.h"
#include "next/store/RecordingAnalysis.h"
#include "next/store/Store.h"
#include "evidence/SentenceIsolates.h"

#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QTreeWidget>
#include <QUuid>
#include <QVBoxLayout>

namespace KestrilonNext {

namespace {

// The thrown messages are English interface strings, so the exception text itself serves as the
// key for looking up the translation shown to the operator.
QString translatedSessionRecordingWidget(const std::exception &error)
{
    return trInterfaceText(QString::fromUtf8(error.what()));
}

// Shared by the constructor and by setExam, so a new page and a freshly switched exam show the
// same prompt.
const char *startText = "Prepare a frozen Ready synthetic exam. No capture starts automatically.";

}

// Turns a journal marker kind into its label. The five named kinds form one question's cycle,
// which is why marker counts are divided by 5 further down. Any other value, including an empty
// one, gets the all-complete label.
QString sessionMarkerLabel(const QString &kind)
{
    if (kind == QLatin1String("question_onset"))
        return interfaceText("Question Start");
    if (kind == QLatin1String("question_offset"))
        return interfaceText("Question End");
    if (kind == QLatin1String("answer_onset"))
        return interfaceText("Answer Start");
    if (kind == QLatin1String("answer_offset"))
        return interfaceText("Answer End");
    if (kind == QLatin1String("recovery_end"))
        return interfaceText("Recovery End / next question");
    return interfaceText("All boundaries complete");
}

// Either pointer may be null: prepareSession treats a missing examiner field as an empty name and
// refuses it, and a missing store is refused as well. The signals are connected before the initial
// state is set at the end.
SessionRecordingWidget::SessionRecordingWidget(Store *store, QLineEdit *examinerField, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_examiner(examinerField)
{
    setObjectName(QStringLiteral("sessionRecordingWorkspace"));
    setLayoutDirection(uiLayoutDirection());
    auto *outer = new QVBoxLayout(this);
    // The stop button and the media indicator sit above the scroll area, so they stay in view
    // however far the operator has scrolled.
    m_stop = new QPushButton(interfaceText("Stop Recording / close USB"), this);
    m_stop->setObjectName(QStringLiteral("recordedSessionStop"));
    outer->addWidget(m_stop);
    m_mediaIndicator = new QLabel(interfaceText("Room audio/video: Off (optional)"), this);
    m_mediaIndicator->setObjectName(QStringLiteral("roomMediaIndicator"));
    m_mediaIndicator->setWordWrap(true);
    m_mediaIndicator->setTextFormat(Qt::PlainText);
    outer->addWidget(m_mediaIndicator);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll, 1);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    scroll->setWidget(content);

    auto *description = new QLabel(
        interfaceText("Recorded Bench Session — frozen synthetic questions + actual USB frames on One host monotonic "
                      "clock. Mark actual question/answer boundaries manually; these are operator declarations, Not "
                      "detected speech or a verified device clock. No professional result. Encrypted append-only file "
                      "is separate from database backup; same user account and user key required. "
                      "Maximum180seconds/18000frames."),
        content);
    description->setWordWrap(true);
    layout->addWidget(description);
    m_prepare = new QPushButton(interfaceText("Prepare New encrypted session from current frozen Ready exam"), content);
    m_prepare->setObjectName(QStringLiteral("prepareRecordedSession"));
    layout->addWidget(m_prepare);
    m_status = new QLabel(content);
    m_status->setObjectName(QStringLiteral("recordedSessionStatus"));
    m_status->setWordWrap(true);
    // The status line carries file paths and error messages; plain text keeps characters such as <
    // from being read as markup.
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);
    m_question = new QTextEdit(content);
    m_question->setObjectName(QStringLiteral("recordedSessionQuestion"));
    m_question->setReadOnly(true);
    m_question->setMaximumHeight(90);
    layout->addWidget(m_question);
    m_mark = new QPushButton(content);
    m_mark->setObjectName(QStringLiteral("recordedSessionNextMark"));
    layout->addWidget(m_mark);
    // These are the limits promised in the description above: 180000 ms is 180 seconds, and 18000
    // frames over that time averages 100 per second. Change the text and the numbers together. The
    // probe starts disabled because no journal exists yet to receive frames.
    m_probe = new LiveDeviceWidget(content, 180000, 18000);
    m_probe->setInterfaceLanguage(uiLanguageCode());
    m_probe->setEnabled(false);
    layout->addWidget(m_probe, 1);
    m_markers = new QTreeWidget(content);
    m_markers->setObjectName(QStringLiteral("recordedSessionEvents"));
    // The boundary table keeps its columns left to right even when the page follows a
    // right-to-left interface language.
    m_markers->setLayoutDirection(Qt::LeftToRight);
    m_markers->setHeaderLabels({interfaceText("Question"), interfaceText("Boundary"), interfaceText("Host seconds")});
    m_markers->setMaximumHeight(150);
    m_markers->setRootIsDecorated(false);
    layout->addWidget(m_markers);
    m_open = new QPushButton(interfaceText("Open / verify saved encrypted session (exact exam only)"), content);
    layout->addWidget(m_open);
    m_analyze = new QPushButton(interfaceText("Analyze Complete capture descriptively using host receipt times"), content);
    m_analyze->setObjectName(QStringLiteral("analyzeRecordedSession"));
    layout->addWidget(m_analyze);
    m_media = new SessionMediaWidget(content);
    layout->addWidget(m_media);

    connect(m_stop, &QPushButton::clicked, this, [this] { m_probe->stopCapture(QStringLiteral("operator_stopped")); });
    connect(m_media, &SessionMediaWidget::mediaPosition, this, &SessionRecordingWidget::mediaPosition);
    connect(m_media, &SessionMediaWidget::statusChanged, m_mediaIndicator, &QLabel::setText);
    connect(m_media, &SessionMediaWidget::activityChanged, this, &SessionRecordingWidget::onMediaActivity);
    connect(m_markers, &QTreeWidget::itemClicked, this, &SessionRecordingWidget::seekFromMarker);
    connect(m_prepare, &QPushButton::clicked, this, &SessionRecordingWidget::prepareFromDialog);
    connect(m_probe, &LiveDeviceWidget::framesReceived, this, &SessionRecordingWidget::journalFrames);
    connect(m_probe, &LiveDeviceWidget::captureFinished, this, &SessionRecordingWidget::finishAndVerify);
    connect(m_probe, &LiveDeviceWidget::activityChanged, this, &SessionRecordingWidget::onProbeActivity);
    connect(m_mark, &QPushButton::clicked, this, &SessionRecordingWidget::markNextBoundary);
    connect(m_open, &QPushButton::clicked, this, &SessionRecordingWidget::openSaved);
    connect(m_analyze, &QPushButton::clicked, this, &SessionRecordingWidget::analyze);

    m_mark->setText(interfaceText("Mark next boundary"));
    setStatus(interfaceText(startText));
    // The exam id is still empty here, so setExam skips its switching branch and only settles the
    // buttons. That is why the start text is set separately on the line before.
    setExam(QString());
}

SessionRecordingWidget::~SessionRecordingWidget() = default;

// Hands the same object to the probe and the media panel, so a replacement reaches their questions
// too. After null, this page creates its own dialog-based object the next time it needs to ask.
void SessionRecordingWidget::setAskUser(DeviceAskUser *ask)
{
    m_ask = ask;
    m_probe->setAskUser(ask);
    m_media->setAskUser(ask);
}

QString SessionRecordingWidget::statusText() const
{
    return m_status->text();
}

void SessionRecordingWidget::setStatus(const QString &text)
{
    m_status->setText(text);
}

// Any state other than "idle" counts as busy, so a state added to the media panel later will block
// preparing, opening and switching without a change here.
bool SessionRecordingWidget::mediaIdle() const
{
    return m_media->mediaState() == QLatin1String("idle");
}

bool SessionRecordingWidget::isActive() const
{
    return m_probe->isCapturing() || !mediaIdle();
}

// Stopping the probe runs signal handlers that may delete this page, so the guard is checked
// before the media panel is touched. The panel is told to stop even when no device capture was
// running.
void SessionRecordingWidget::stopForClose()
{
    QPointer<SessionRecordingWidget> self(this);
    if (m_probe->isCapturing())
        m_probe->stopCapture(QStringLiteral("operator_stopped"));
    if (self)
        m_media->deviceCaptureStopped();
}

void SessionRecordingWidget::stopMediaReview()
{
    m_media->stopReview();
}

// Meant to be called by a receiver while recoveryContextChanged is being emitted. The message is
// only stored here; emitRecoveryContext picks it up and returns it.
void SessionRecordingWidget::refuseRecoveryContext(const QString &message)
{
    m_pendingRefusal = message;
}

// Turns a signal into a question with an answer: an empty result means nobody refused. The
// receiver must be connected directly, because a queued one would answer after the message had
// been read. Clearing first drops a stale refusal, and clearing afterwards keeps this one from
// leaking into the next call.
QString SessionRecordingWidget::emitRecoveryContext(const QString &journal, const QJsonObject &binding)
{
    m_pendingRefusal.clear();
    emit recoveryContextChanged(journal, binding);
    const QString refusal = m_pendingRefusal;
    m_pendingRefusal.clear();
    return refusal;
}

// Microseconds on the probe's monotonic clock, the time base for both the markers and the media
// start request. Division truncates, so 2500999 ns gives 2500 us. A clock that was never started
// gives 0.
qint64 SessionRecordingWidget::captureClockUs() const
{
    const QElapsedTimer &clock = m_probe->captureClock();
    return clock.isValid() ? clock.nsecsElapsed() / 1000 : 0;
}

void SessionRecordingWidget::prepareFromDialog()
{
    if (m_probe->isCapturing() || !mediaIdle()) {
        setStatus(interfaceText("Stop capture/finalize media first"));
        return;
    }
    if (!m_ask) {
        if (!m_defaultAsk)
            m_defaultAsk = std::make_unique<DialogDeviceAskUser>();
        m_ask = m_defaultAsk.get();
    }
    // The folder dialog can process events while it is open, so the page may be gone when it
    // returns. An empty folder means the operator cancelled, and nothing changes.
    QPointer<SessionRecordingWidget> self(this);
    const QString folder = m_ask->chooseFolder(this, interfaceText("Secure folder for New encrypted recorded session"),
                                               QStringLiteral("recordedSessionFolder"));
    if (!self || folder.isEmpty())
        return;
    // A fresh UUID in the name gives each prepared session its own file, so choosing the same
    // folder twice does not reuse a journal.
    prepareSession(QDir(folder).filePath(QStringLiteral("session-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                                         + QStringLiteral(".ksnsession")));
}

// Creates the journal at the given path and makes it the current session. The busy check is
// repeated because this method can be called without the dialog, and because state may have
// changed while the dialog was open.
void SessionRecordingWidget::prepareSession(const QString &path)
{
    QPointer<SessionRecordingWidget> self(this);
    QString refusal;
    try {
        if (m_probe->isCapturing() || !mediaIdle())
            throw Error(QStringLiteral("Stop capture/finalize media first"));
        const QString actor = m_examiner ? m_examiner->text().trimmed() : QString();
        if (actor.isEmpty())
            throw Error(QStringLiteral("Examiner attribution required"));
        if (!m_store)
            throw Error(QStringLiteral("Use a frozen READY exam, not an active rehearsal or mutable draft"));
        QJsonObject binding = m_store->frozenSessionBinding(m_examId, true);
        // The examiner's name goes in before create, so it belongs to the binding the journal is
        // created with. The session id can only follow afterwards, since it is read back from the
        // new journal's header.
        binding.insert(QStringLiteral("actor"), actor);
        auto writer = std::make_unique<SessionJournal>();
        writer->create(path, binding);
        binding.insert(QStringLiteral("session_id"),
                       writer->summary().value(QStringLiteral("header")).toObject().value(QStringLiteral("session_id")));
        // This call throws while media is being finalized. Making it before the members are
        // assigned leaves the previous writer, path and verified summary in place if it fails.
        m_media->setSessionContext(path, binding);
        m_writer = std::move(writer);
        m_journalPath = path;
        m_verified = QJsonObject();
        m_finishRefused = false;
        refusal = emitRecoveryContext(path, binding);
        if (!self)
            return;
        if (refusal.isEmpty()) {
            m_probe->setEnabled(true);
            refreshControls();
            return;
        }
    } catch (const std::exception &error) {
        if (!self)
            return;
        setStatus(translatedSessionRecordingWidget(error));
        return;
    }
    // A refusal must be written after refreshControls, which can call showSession and so overwrite
    // the status line.
    refreshControls();
    setStatus(trInterfaceText(refusal));
}

void SessionRecordingWidget::onProbeActivity(bool active)
{
    QPointer<SessionRecordingWidget> self(this);
    // Set before the media panel is called, because the panel may report its own activity during
    // that call and onMediaActivity reads this flag.
    m_probeActive = active;
    if (active) {
        m_media->deviceCaptureStarted(captureClockUs());
        if (!self)
            return;
        m_prepare->setEnabled(false);
    } else {
        m_media->deviceCaptureStopped();
        if (!self)
            return;
        m_prepare->setEnabled(mediaIdle() && !m_examId.isEmpty());
    }
    m_open->setEnabled(!active && mediaIdle());
    refreshControls();
    // When capture ends while room media is still finalizing, the page goes on reporting itself
    // busy; onMediaActivity sends the later update.
    emit activityChanged(active || !mediaIdle());
}

// Appends each batch as one record while capture runs. Any failure, including a missing writer,
// stops the capture, so recording does not carry on past a batch that was not stored.
void SessionRecordingWidget::journalFrames(const QJsonArray &frames)
{
    try {
        if (!m_writer)
            throw Error(QStringLiteral("No prepared journal"));
        m_writer->appendRecord(QJsonObject{{QStringLiteral("type"), QStringLiteral("frames")},
                                           {QStringLiteral("frames"), frames}});
        refreshControls();
    } catch (const std::exception &error) {
        const QString message = translatedSessionRecordingWidget(error);
        QPointer<SessionRecordingWidget> self(this);
        // Stopping can run finishAndVerify, which writes its own status. The storage message is
        // therefore set after the stop, so that it is the one left showing.
        m_probe->stopCapture(QStringLiteral("storage_failure"));
        if (self)
            setStatus(interfaceTextArgs("Storage Failure — partial file retained: %1", {message}));
    }
}

// Records the operator's next boundary at the current capture time. The journal decides which kind
// comes next, so marks cannot be chosen out of order from here.
void SessionRecordingWidget::markNextBoundary()
{
    try {
        if (!m_probe->isCapturing() || !m_writer)
            throw Error(QStringLiteral("Start the prepared capture first"));
        const QJsonObject summary = m_writer->summary();
        // Five markers complete one question. With 7 markers, 7 / 5 gives index 1, the second
        // question; with three questions, 15 markers give index 3, which is past the end and is
        // refused below.
        const int q = summary.value(QStringLiteral("markers")).toArray().size() / 5;
        const QJsonArray questions = summary.value(QStringLiteral("header"))
                                         .toObject()
                                         .value(QStringLiteral("binding"))
                                         .toObject()
                                         .value(QStringLiteral("questions"))
                                         .toArray();
        if (q >= questions.size())
            throw Error(QStringLiteral("All boundaries marked"));
        m_writer->appendMarker(questions.at(q).toObject().value(QStringLiteral("id")),
                               summary.value(QStringLiteral("next_marker")).toString(), captureClockUs());
        refreshControls();
    } catch (const std::exception &error) {
        setStatus(translatedSessionRecordingWidget(error));
    }
}

// Closes the journal with the probe's diagnostic, then reopens the file from disk and verifies it
// against the exam and the snapshot digest in its own header. Only that re-read summary becomes
// m_verified; without a writer there is nothing to finish.
void SessionRecordingWidget::finishAndVerify(const QJsonObject &diagnostic)
{
    m_probe->setEnabled(false);
    if (!m_writer)
        return;
    m_finishRefused = false;
    try {
        m_writer->finish(diagnostic);
        const QString snapshot = m_writer->summary()
                                     .value(QStringLiteral("header"))
                                     .toObject()
                                     .value(QStringLiteral("binding"))
                                     .toObject()
                                     .value(QStringLiteral("snapshot_digest"))
                                     .toString();
        m_verified = SessionJournal::openAndVerify(m_journalPath, m_examId, snapshot);
        showSession(m_verified);
    } catch (const std::exception &error) {
        // Tells refreshControls not to redraw from the writer, which would replace this failure
        // message with an ordinary session summary.
        m_finishRefused = true;
        setStatus(interfaceTextArgs("Incomplete / Unverified — %1", {translatedSessionRecordingWidget(error)}));
    }
}

// Loads a saved journal for the current exam only: the digest comes from the store's frozen
// binding, not from the chosen file. Cancelling the dialog leaves the loaded session as it was.
void SessionRecordingWidget::openSaved()
{
    QPointer<SessionRecordingWidget> self(this);
    try {
        if (m_probe->isCapturing() || !mediaIdle())
            throw Error(QStringLiteral("Stop capture/finalize media first"));
        if (!m_store)
            throw Error(QStringLiteral("Use a frozen READY exam, not an active rehearsal or mutable draft"));
        const QJsonObject binding = m_store->frozenSessionBinding(m_examId, false);
        if (!m_ask) {
            if (!m_defaultAsk)
                m_defaultAsk = std::make_unique<DialogDeviceAskUser>();
            m_ask = m_defaultAsk.get();
        }
        const QString path = m_ask->chooseOpenFile(this, interfaceText("Encrypted session for current frozen exam"),
                                                   interfaceText("Recorded session (*.ksnsession)"),
                                                   QStringLiteral("recordedSessionOpen"));
        if (!self || path.isEmpty())
            return;
        const QJsonObject summary =
            SessionJournal::openAndVerify(path, m_examId, binding.value(QStringLiteral("snapshot_digest")).toString());
        // Reached only after verification succeeded, so a bad file does not cost the operator a
        // prepared writer. From here the page shows a finished recording, hence no writer and a
        // disabled probe.
        m_writer.reset();
        m_probe->setEnabled(false);
        m_verified = summary;
        m_journalPath = path;
        const QJsonObject header = summary.value(QStringLiteral("header")).toObject();
        QJsonObject b = header.value(QStringLiteral("binding")).toObject();
        b.insert(QStringLiteral("session_id"), header.value(QStringLiteral("session_id")));
        m_media->setSessionContext(path, b);
        const QString refusal = emitRecoveryContext(path, b);
        if (!self)
            return;
        // A refusal takes the same path as a failed verification: the summary is dropped, analysis
        // is disabled and the reason is shown.
        if (!refusal.isEmpty())
            throw Error(refusal);
        showSession(summary);
    } catch (const std::exception &error) {
        if (!self)
            return;
        m_verified = QJsonObject();
        m_analyze->setEnabled(false);
        setStatus(interfaceTextArgs("Not Loaded — %1", {translatedSessionRecordingWidget(error)}));
    }
}

void SessionRecordingWidget::onMediaActivity(bool busy)
{
    m_prepare->setEnabled(!busy && !m_probeActive && !m_examId.isEmpty());
    m_open->setEnabled(!busy && !m_probeActive);
    // During a capture the probe is left alone, so media activity cannot disable it midway.
    // Otherwise it needs idle media, a writer and no verified summary.
    if (!m_probeActive)
        m_probe->setEnabled(!busy && m_writer && m_verified.isEmpty());
    refreshControls();
    emit activityChanged(busy || m_probeActive);
}

void SessionRecordingWidget::refreshControls()
{
    m_mark->setEnabled(m_probe->isCapturing() && m_writer);
    m_analyze->setEnabled(!m_probe->isCapturing() && mediaIdle()
                          && m_verified.value(QStringLiteral("status")).toString()
                                 == QLatin1String("complete_operator_marked_bench"));
    // Redraws from the writer during capture and while a prepared journal waits. Once verified,
    // the verified view stays; after a refused finish, the failure message stays.
    if (m_writer && (m_probe->isCapturing() || (m_verified.isEmpty() && !m_finishRefused)))
        showSession(m_writer->summary());
}

// Redraws the page from a journal summary and rewrites the status line, so callers with a message
// of their own must set it afterwards. It also reads m_verified and m_journalPath, which must be
// up to date first.
void SessionRecordingWidget::showSession(const QJsonObject &summary)
{
    const bool capturing = m_probe->isCapturing();
    const QJsonArray frames = summary.value(QStringLiteral("frames")).toArray();
    if (!capturing) {
        try {
            m_probe->showSavedFrames(frames);
        } catch (const std::exception &) {
            // The probe keeps its own view while it captures.
        }
    }
    const QJsonArray markers = summary.value(QStringLiteral("markers")).toArray();
    m_markers->clear();
    for (const QJsonValue &value : markers) {
        const QJsonObject marker = value.toObject();
        auto *item = new QTreeWidgetItem(m_markers);
        item->setText(0, marker.value(QStringLiteral("question_id")).toString().left(8));
        item->setText(1, sessionMarkerLabel(marker.value(QStringLiteral("kind")).toString()));
        // Six decimals keep the full microsecond value: 1500000 us becomes "1.500000".
        // seekFromMarker parses this text again, so the format and the C locale must match there.
        item->setText(2, QLocale::c().toString(marker.value(QStringLiteral("us")).toDouble() / 1000000.0, 'f', 6));
    }
    const int q = markers.size() / 5;
    const QJsonArray questions = summary.value(QStringLiteral("header"))
                                     .toObject()
                                     .value(QStringLiteral("binding"))
                                     .toObject()
                                     .value(QStringLiteral("questions"))
                                     .toArray();
    m_question->setPlainText(q < questions.size()
                                 ? questions.at(q).toObject().value(QStringLiteral("text")).toString()
                                 : interfaceText("All question/answer/recovery boundaries marked. Stop to finalize."));
    m_mark->setText(interfaceTextArgs("Mark %1 (operator declaration)",
                                      {sessionMarkerLabel(summary.value(QStringLiteral("next_marker")).toString())}));
    // Stricter than refreshControls: a mark also needs a question still open and at least one
    // frame in the journal.
    m_mark->setEnabled(capturing && q < questions.size() && !frames.isEmpty());
    m_analyze->setEnabled(!capturing && mediaIdle()
                          && m_verified.value(QStringLiteral("status")).toString()
                                 == QLatin1String("complete_operator_marked_bench"));
    setStatus(interfaceTextArgs("%1 | %2 original frames | %3\nTime axis is Host Receipt, not verified device/speech "
                                "time. Partial sessions are never completed automatically.",
                                {trInterfaceText(summary.value(QStringLiteral("status")).toString()),
                                 QString::number(frames.size()), leftToRightValue(m_journalPath)}));
}

// Switches the page to another exam and clears the session, or just refreshes the buttons when the
// id is unchanged. Throws if a different exam is requested during capture or media work.
void SessionRecordingWidget::setExam(const QString &examId)
{
    if (examId != m_examId) {
        if (m_probe->isCapturing() || !mediaIdle())
            throw Error(QStringLiteral("Cannot switch an active recording"));
        m_examId = examId;
        m_writer.reset();
        m_verified = QJsonObject();
        m_journalPath.clear();
        QPointer<SessionRecordingWidget> self(this);
        m_media->setSessionContext(QString(), QJsonObject());
        const QString refusal = emitRecoveryContext(QString(), QJsonObject());
        if (!self)
            return;
        if (!refusal.isEmpty()) {
            m_prepare->setEnabled(!m_examId.isEmpty() && !m_probe->isCapturing() && mediaIdle());
            refreshControls();
            // The caller sees the refusal as an exception, but the new exam id is already in place
            // and the old writer is gone.
            throw Error(refusal);
        }
        m_probe->setEnabled(false);
        m_markers->clear();
        m_question->clear();
        // With the writer dropped, the refresh below does not call showSession, so this prompt
        // stays visible.
        setStatus(interfaceText(startText));
    }
    m_prepare->setEnabled(!m_examId.isEmpty() && !m_probe->isCapturing() && mediaIdle());
    refreshControls();
}

void SessionRecordingWidget::analyze()
{
    try {
        if (m_probe->isCapturing() || m_verified.isEmpty())
            throw Error(QStringLiteral("Open/verify a stopped session first"));
        if (!m_store)
            throw Error(QStringLiteral("Use a frozen READY exam, not an active rehearsal or mutable draft"));
        const QJsonObject binding = m_store->frozenSessionBinding(m_examId, false);
        // The file is verified again instead of relying on m_verified, which only shows that a
        // session was loaded. A journal changed on disk since then is caught here, before anything
        // is saved.
        const QJsonObject summary = SessionJournal::openAndVerify(
            m_journalPath, m_examId, binding.value(QStringLiteral("snapshot_digest")).toString());
        const QJsonObject recording = exportSessionRecording(summary);
        // The question ids come from the store's frozen binding, in its order, and not from the
        // journal.
        QStringList questionIds;
        for (const QJsonValue &question : binding.value(QStringLiteral("questions")).toArray())
            questionIds << question.toObject().value(QStringLiteral("id")).toString();
        const QJsonObject analysis = analyzeRecordingV1(recording, questionIds);
        const QString id = m_store->saveAnalysis(m_examId, analysis);
        setStatus(interfaceTextArgs("Saved descriptive analysis %1. Open Signal Analysis & Review; human review is "
                                    "separate. Host receipt time, not sample/speech clock. No professional conclusion.",
                                    {leftToRightValue(id)}));
        emit analysisSaved();
    } catch (const std::exception &error) {
        setStatus(interfaceTextArgs("Not Analyzed — %1", {translatedSessionRecordingWidget(error)}));
    }
}

// Clicking a boundary row moves the media review to that moment. The time is taken from the row's
// text, so "1.500000" becomes 1500000 us; text that does not parse is ignored.
void SessionRecordingWidget::seekFromMarker(QTreeWidgetItem *item)
{
    if (!item)
        return;
    bool ok = false;
    const double seconds = QLocale::c().toDouble(item->text(2), &ok);
    if (ok)
        m_media->seekToQuestionBoundary(qint64(seconds * 1000000.0));
}

}
