/*
 * Runs the two camera evidence checks from a button click to the text under the button. Connecting
 * a button captures a context with the paths, the receipt and guarded widget pointers, and a click
 * passes it to one shared routine. That routine compares the receipt with the stored one, lets the
 * chosen inspection run while the GUI waits, compares again and then writes success or failure.
 * The window's file-work flag is shared state that keeps a second job from starting meanwhile.
 */
#include "classic/window/ui/CameraEvidenceChecks.h"

#include "camera/evidence/CameraReferenceInspection.h"
#include "camera/media/NativeEncodedCameraInspection.h"
#include "classic/window/CameraEvidenceCheckRules.h"
#include "classic/window/ui/MainWindow.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/handoff/PreparedSessionReceipt.h"
#include "platform/DecoderPins.h"
#include "workflow/service/WorkflowService.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QVariant>

#include <cmath>

using CameraEvidenceCheckRules::Check;

namespace {

// Fills only the empty members, so a caller can replace one service and keep the real others. A
// null busyWait is left as it is, because runCheck takes it as the request for the busy window.
CameraEvidenceCheckServices withDefaults(CameraEvidenceCheckServices services)
{
    if (!services.loadReceipt)
        services.loadReceipt = [](const QString &database, const QString &folder, qint32 sessionId) {
            return KestrilonNext::loadVerifiedPreparedReceipt(database, folder, sessionId);
        };
    if (!services.inspectReferences)
        services.inspectReferences = [](const QString &folder, const QJsonObject &receipt,
                                        const std::function<bool()> &cancelled) {
            return buildCameraHostClock(folder, receipt, cancelled);
        };
    if (!services.inspectVideo)
        services.inspectVideo = [](const QString &folder, const QJsonObject &receipt, const QString &decoder,
                                   const std::function<bool()> &cancelled) {
            const KestrilonNext::NativeEncodedCameraInspection::Result r =
                KestrilonNext::NativeEncodedCameraInspection::inspectEncodedReadback(folder, receipt, decoder,
                                                                                    cancelled);
            return std::make_pair(r.consistent, r.payload);
        };
    return services;
}

qint32 sessionIdOf(const QJsonObject &receipt, const char *code)
{
    const QJsonValue value = receipt.value(QLatin1String("session_id"));
    const double number = value.toDouble(-1.0);
    // JSON numbers are doubles, so a whole value within 1..2147483647 is required before the cast.
    // 7 passes; 7.5, 0 and 2147483648 throw, as does a missing id or the text "7".
    if (!value.isDouble() || std::floor(number) != number || number < 1.0 || number > 2147483647.0)
        throw KestrilonNext::Error(QString::fromLatin1(code));
    return qint32(number);
}

// Clears the window's file-work flag when the handler ends, if the window is still there.
class FileWorkScope
{
public:
    explicit FileWorkScope(MainWindow *window) : m_window(window) { window->state().nativeFileWorkActive = true; }
    ~FileWorkScope()
    {
        if (m_window)
            m_window->state().nativeFileWorkActive = false;
    }
    FileWorkScope(const FileWorkScope &) = delete;
    FileWorkScope &operator=(const FileWorkScope &) = delete;

private:
    // Guarded because the window can be destroyed while the check waits; the destructor then has
    // no flag to clear.
    QPointer<MainWindow> m_window;
};

void runCheck(Check check, const CameraEvidenceCheckContext &context)
{
    if (!context.mainWindow || !context.statusLabel)
        return;
    // One file job at a time: a click during another one is dropped and the label keeps its text.
    if (context.mainWindow->state().nativeFileWorkActive)
        return;
    const CameraEvidenceCheckRules::Texts &texts = CameraEvidenceCheckRules::textsOf(check);
    const CameraEvidenceCheckServices services = withDefaults(context.services);
    // Set before the wait and cleared on every way out, the early return and the exceptions
    // included.
    FileWorkScope scope(context.mainWindow);
    const QString failure = interfaceText(texts.failure);
    try {
        const qint32 sessionId = sessionIdOf(context.receipt, texts.selectionChangedCode);
        // The inspection must not start on a receipt that differs from the stored one. The
        // comparison covers the whole object, not just the session id.
        if (services.loadReceipt(context.databasePath, context.sessionsFolder, sessionId) != context.receipt)
            throw KestrilonNext::Error(QString::fromLatin1(texts.selectionChangedCode));

        // Plain copies for the worker, so the lambda captures no widget or QPointer, which belong
        // to the GUI thread.
        const QString folder = context.sessionsFolder;
        const QJsonObject receipt = context.receipt;
        const QString decoder = context.decoderPath;
        const auto inspectReferences = services.inspectReferences;
        const auto inspectVideo = services.inspectVideo;
        NativeAudioFileWork::Work work = [=](const NativeAudioFileWork::CancelQuery &cancelled) {
            NativeAudioFileWork::Result result;
            const std::function<bool()> cancel = [cancelled] { return cancelled(); };
            if (check == Check::CameraReferences) {
                // This inspection has no success flag; it reports trouble by throwing, so
                // returning counts as success.
                result.payload = inspectReferences(folder, receipt, cancel);
                result.success = true;
            } else {
                const std::pair<bool, QJsonObject> inspected = inspectVideo(folder, receipt, decoder, cancel);
                result.success = inspected.first;
                result.payload = inspected.second;
            }
            return result;
        };
        NativeAudioFileWork::Result result;
        const QString progress = interfaceText(texts.progress);
        const bool finished = services.busyWait
            ? NativeAudioFileWork::run(*services.busyWait, work, result, progress)
            : NativeAudioFileWork::run(context.evidenceDialog.data(), work, result, progress);
        // The window or the label may have been destroyed during the wait; then there is nowhere
        // to write the outcome.
        if (!context.mainWindow || !context.statusLabel)
            return;

        const ClassicWindowState &state = context.mainWindow->state();
        // Both the review and the stored receipt may have changed during the inspection, so each
        // is compared with the captured receipt again. The cheap conditions come first: an
        // unfinished run, or a window no longer in review mode, fails without another read of the
        // stored receipt.
        const bool complete = finished && state.reviewMode
            && state.reviewJson.value(QLatin1String("receipt")).toObject() == context.receipt
            && services.loadReceipt(context.databasePath, context.sessionsFolder, sessionId) == context.receipt
            && CameraEvidenceCheckRules::requiredFieldsHold(check, result.payload);
        if (!complete)
            throw KestrilonNext::Error(QString::fromLatin1(texts.incompleteCode));
        const QStringList counts = CameraEvidenceCheckRules::successArguments(check, result.payload);
        // An empty list fails the check, so the success text is not shown without its numbers.
        if (counts.isEmpty())
            throw KestrilonNext::Error(QString::fromLatin1(texts.countsCode));
        context.statusLabel->setText(interfaceTextArgs(texts.success, counts));
        // The property records the outcome beside the text: true here, false in the handler below.
        // A silent return leaves the earlier value.
        context.statusLabel->setProperty(texts.property, true);
    } catch (...) {
        // The codes never reach the examiner, who sees only the failure text.
        if (context.mainWindow && context.statusLabel) {
            context.statusLabel->setText(failure);
            context.statusLabel->setProperty(texts.property, false);
        }
    }
}

}

QString cameraCheckDecoderPath()
{
    return QString::fromLatin1(DecoderPins::ffmpegPath);
}

CameraEvidenceCheckContext cameraEvidenceCheckContext(MainWindow *window, QLabel *statusLabel, QWidget *evidenceDialog)
{
    CameraEvidenceCheckContext context;
    if (window) {
        if (WorkflowService *service = window->windowInputs().workflowService)
            context.databasePath = service->databasePath();
        context.sessionsFolder = QDir::cleanPath(window->windowInputs().sessionsFolder);
        // This is a snapshot: if another session is under review by the time of the click,
        // runCheck sees the difference and fails instead of checking the new one.
        context.receipt = window->state().reviewJson.value(QLatin1String("receipt")).toObject();
    }
    context.decoderPath = cameraCheckDecoderPath();
    context.mainWindow = window;
    context.statusLabel = statusLabel;
    context.evidenceDialog = evidenceDialog;
    return context;
}

void checkCameraReferences(const CameraEvidenceCheckContext &context)
{
    runCheck(Check::CameraReferences, context);
}

void checkRecordedVideo(const CameraEvidenceCheckContext &context)
{
    runCheck(Check::RecordedVideo, context);
}

void connectCameraEvidenceChecks(MainWindow *window, QWidget *evidenceDialog,
                                 const CameraEvidenceCheckServices &services)
{
    if (!evidenceDialog)
        return;
    const struct {
        const char *button;
        const char *label;
        void (*check)(const CameraEvidenceCheckContext &);
    } checks[] = {{"nativeCameraReferenceCheck", "nativeCameraReferenceStatus", &checkCameraReferences},
                  {"nativeEncodedVideoCheck", "nativeEncodedVideoStatus", &checkRecordedVideo}};
    for (const auto &c : checks) {
        auto *button = evidenceDialog->findChild<QAbstractButton *>(QString::fromLatin1(c.button));
        auto *label = evidenceDialog->findChild<QLabel *>(QString::fromLatin1(c.label));
        if (!button || !label)
            continue;
        CameraEvidenceCheckContext context = cameraEvidenceCheckContext(window, label, evidenceDialog);
        context.services = services;
        // Copied because the table entry is gone when the click comes. With the dialog as context
        // object, the connection ends when the dialog is destroyed.
        const auto check = c.check;
        QObject::connect(button, &QAbstractButton::clicked, evidenceDialog, [context, check] { check(context); });
    }
}
