/*
 * Takes a recording from file import to a saved analysis, shows that analysis, and lets the user
 * review it or export it as JSON. The import runs on a pool thread, while saving and display
 * happen back in the window's thread. The shown state is an exam id, an analysis id, a payload
 * digest and the JSON, which must be set together before rendering, because isCurrentSavedAnalysis
 * compares them with the selectors' state. Dialogs, store reads and widget updates may let other
 * events in, so the methods copy these values first and test them again after such steps. A
 * mismatch generally ends in clearAnalysisDisplay, which empties the state and disables both
 * buttons.
 */
#include "next/workspace/ui/Workspace.h"

#include "classic/AskUser.h"
#include "evidence/InterfaceText.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/evidence/NativeReviewedAttribution.h"
#include "next/intake/ui/ExamSummaryWidget.h"
#include "next/review/ui/ExaminerGuideWidget.h"
#include "next/store/NativeOwnerRead.h"
#include "next/workspace/AnalysisExport.h"
#include "next/workspace/WorkspaceForms.h"
#include "next/workspace/WorkspaceSelection.h"
#include "next/workspace/ui/RecordingReviewWidget.h"
#include "next/workspace/ui/WorkspaceBusyFlag.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QThreadPool>
#include <QtConcurrent>

namespace KestrilonNext {

namespace {

const char kSelectionChanged[] =
    "Analysis selection changed or became unavailable. No review or export was performed.";
const char kExperimental[] =
    "Experimental or unsupported saved analysis selected. Ordinary display, review and JSON export are disabled. No "
    "verification or professional approval has been performed.";

// Blocks a widget's signals for one scope without touching it after it was destroyed.
class GuardedSignalBlock
{
public:
    // blockSignals returns the previous state, so a block placed inside another one restores
    // "blocked" rather than switching signals on too early. The object must not be null here, as
    // it is dereferenced at once.
    explicit GuardedSignalBlock(QObject *object) : m_object(object), m_wasBlocked(object->blockSignals(true)) {}
    ~GuardedSignalBlock()
    {
        // The QPointer turns null when the object is destroyed within the scope, and then there is
        // nothing left to restore.
        if (m_object)
            m_object->blockSignals(m_wasBlocked);
    }
    // A copy would restore the signal state a second time, possibly while the first block is still
    // meant to hold.
    GuardedSignalBlock(const GuardedSignalBlock &) = delete;
    GuardedSignalBlock &operator=(const GuardedSignalBlock &) = delete;

private:
    QPointer<QObject> m_object;
    bool m_wasBlocked;
};

}

// Throws when no exam is selected, so it has to run inside a guarded action, as
// pickAndImportGuarded does. Cancelling the dialog or returning an empty path ends it without any
// change.
void Workspace::pickRecordingForImport()
{
    if (m_currentExamId.isEmpty())
        throw Error(QStringLiteral("Select exam"));
    QPointer<Workspace> self(this);
    QString path;
    const bool chosen = m_ask->chooseOpenFileOver(this, interfaceText("Recording source — file remains unchanged"),
                                                  QString(), QStringLiteral("JSON (*.json)"), path);
    // The window may be destroyed while the file dialog is open, so self is tested before any
    // member is used again.
    if (!self || !chosen || path.isEmpty())
        return;
    runGuardedAction([this, path]() { startRecordingImport(path); });
}

void Workspace::pickAndImportGuarded()
{
    runGuardedAction([this]() { pickRecordingForImport(); });
}

void Workspace::importPathGuarded(const QString &path)
{
    runGuardedAction([this, path]() { startRecordingImport(path); });
}

// Reads the question ids and remembers the exam before taking the lock, so a throw from that read
// leaves m_analysisRunning as it was. The remembered exam id, not the one current at the end,
// decides where the result is saved.
void Workspace::startRecordingImport(const QString &path)
{
    const QStringList ids = recordingImportQuestionIds(m_store, m_currentExamId);
    const QString examId = m_currentExamId;
    // Set before setCurrentExam so that the refresh already sees a running import. While it is
    // true, isCurrentSavedAnalysis fails, which also keeps review and export from starting.
    m_analysisRunning = true;
    try {
        setCurrentExam();
    } catch (...) {
        // Nothing was started: the lock must not outlive this refusal.
        m_analysisRunning = false;
        throw;
    }
    m_analysisDisplay->setPlainText(
        interfaceText("Analyzing in background; exam navigation is locked until this import finishes."));
    auto *watcher = new QFutureWatcher<RecordingImportResult>(this);
    // Connected before setFuture, so that even an import that ends at once cannot finish
    // unnoticed.
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, examId]() { finishRecordingImport(watcher, examId); });
    // The worker gets its own copies of the path and the question ids and is not given the store,
    // which stays with the window's thread.
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), runRecordingImport, path, ids));
}

// Runs in the window's thread through the watcher's signal. The running flag falls first, because
// selectSavedAnalysis drops its result while an import is marked as running.
void Workspace::finishRecordingImport(QFutureWatcher<RecordingImportResult> *watcher, const QString &examId)
{
    m_analysisRunning = false;
    QPointer<Workspace> self(this);
    const RecordingImportResult result = watcher->result();
    // The watcher is still emitting the signal that led here, so it may only be deleted later,
    // from the event loop.
    watcher->deleteLater();
    try {
        const QString id = saveRecordingImport(m_store, examId, result);
        setCurrentExam();
        // The result is already saved under the exam it was started for. The display follows only
        // if that exam is still the current one.
        if (self && m_currentExamId == examId) {
            // The selector signals only a change of index, so the explicit call below loads the
            // analysis even if its entry was already current. If the id is not listed, findData
            // gives -1, the current data is empty, and selectSavedAnalysis leaves the display
            // blank.
            m_analysisSelector->setCurrentIndex(m_analysisSelector->findData(id, Qt::UserRole, Qt::MatchExactly));
            if (self)
                selectSavedAnalysis(id);
        }
    } catch (const std::exception &failure) {
        const QString message = trInterfaceText(QString::fromUtf8(failure.what()));
        if (!self)
            return;
        // The refresh is repeated because the failure may have come before the one above, which
        // would leave the window in its locked state.
        try {
            setCurrentExam();
        } catch (const std::exception &) {
            // The import's own failure is what the examiner must see.
        }
        if (self && m_currentExamId == examId)
            m_analysisDisplay->setPlainText(message);
    }
}

// Loads one saved analysis into the shown state and renders it. An empty exam or analysis id just
// leaves the display cleared.
void Workspace::selectSavedAnalysis(const QString &analysisId)
{
    const QString examId = m_currentExamId;
    // A call arriving during another selection does not load anything. It clears the shown ids, so
    // the outer call's later currency checks fail as well and neither result stays on display.
    if (m_selectionBusy) {
        clearAnalysisDisplay(interfaceText(kSelectionChanged));
        return;
    }
    QPointer<Workspace> self(this);
    WorkspaceBusyFlag busy(this, m_selectionBusy);
    clearAnalysisDisplay(QString());
    if (examId.isEmpty() || analysisId.isEmpty())
        return;
    try {
        const NativeOwnerRead::OwnerAnalysisRead read = NativeOwnerRead::readAnalysis(m_store, examId, analysisId);
        // The read result counts only if the exam and the selector entry are still those it was
        // read for. Otherwise the display stays cleared, as done above.
        if (!self || m_currentExamId != examId || m_analysisSelector->currentData().toString() != analysisId
            || m_analysisRunning)
            return;
        // An analysis that may not be displayed is remembered in m_containedSelection only. The
        // shown id, digest and JSON stay empty, so isCurrentSavedAnalysis fails and neither review
        // nor export can start.
        if (!isDisplayableAnalysis(read.analysis)) {
            m_containedSelection = analysisId;
            m_analysisSelector->setProperty("containedAnalysisSelection", analysisId);
            m_analysisDisplay->setPlainText(interfaceText(kExperimental));
            m_summary->selectAnalysis(analysisId);
            // Selecting in the summary may have changed the selection, so the guide is updated
            // only if the same exam and entry still hold.
            if (self && m_guide && m_currentExamId == examId
                && m_analysisSelector->currentData().toString() == analysisId)
                m_guide->setExam(examId, analysisId);
            return;
        }
        m_shownAnalysisId = analysisId;
        m_shownAnalysisDigest = read.payloadDigest;
        m_shownAnalysis = read.analysis;
        renderShownAnalysis();
    } catch (const std::exception &) {
        if (self)
            clearAnalysisDisplay(interfaceText(kSelectionChanged));
    }
}

// Collects the question wording for the shown analysis and passes both to renderAnalysisHtml. It
// works on copies of the shown state, so a change made meanwhile is detected rather than mixed
// into the output.
void Workspace::renderShownAnalysis()
{
    QPointer<Workspace> self(this);
    const QString examId = m_currentExamId;
    const QString analysisId = m_shownAnalysisId;
    const QString digest = m_shownAnalysisDigest;
    const QJsonObject analysis = m_shownAnalysis;
    // Tests self first, so the member call is never made on a destroyed window. It captures by
    // reference and must not outlive this method.
    const auto current = [&]() { return self && isCurrentSavedAnalysis(examId, analysisId, digest); };
    try {
        if (!isDisplayableAnalysis(analysis)) {
            clearAnalysisDisplay(interfaceText(kExperimental));
            return;
        }
        if (m_guide)
            m_guide->setExam(examId, guideSelection());
        if (!current())
            return;
        QJsonObject wording;
        // Only the recording page uses the wording, so without that page the reads are skipped and
        // an empty object is passed on.
        if (m_recordingReview) {
            const QJsonObject attribution = verifyNativeReviewedAttribution(
                analysis.value(QStringLiteral("source_recording")).toObject(), examId);
            // With a reviewed attribution, the wording comes from the isolated view read for
            // exactly this digest. Without one, it is read from the store question by question.
            if (!attribution.isEmpty()) {
                const IsolatedAnalysisView view =
                    NativeOwnerRead::readIsolatedAnalysisChecked(m_store, examId, analysisId, digest);
                if (!current())
                    return;
                wording = view.questionTextById;
            } else {
                for (const QJsonValue &value : analysis.value(QStringLiteral("presentations")).toArray()) {
                    const QString questionId = value.toObject().value(QStringLiteral("question_id")).toString();
                    // A failed read costs only that question its wording. With presentations of q1
                    // and q2 where q2 throws or has no rows, the object holds q1 alone and
                    // rendering still goes ahead.
                    try {
                        const QJsonArray rows = NativeOwnerRead::readQuestionWordings(m_store, examId, {questionId});
                        if (!current())
                            return;
                        if (!rows.isEmpty())
                            wording.insert(questionId, rows.at(0).toObject().value(QStringLiteral("text")));
                    } catch (const std::exception &) {
                        if (!current())
                            return;
                    }
                }
            }
        }
        if (current())
            renderAnalysisHtml(analysis, wording);
    } catch (const std::exception &) {
        if (self)
            clearAnalysisDisplay(interfaceText(kSelectionChanged));
    }
}

// Returns a test that holds while the shown ids, digest and JSON content stay the same. If the
// given analysis differs from m_shownAnalysis, the test fails from its first call.
std::function<bool()> Workspace::analysisStillCurrent(const QJsonObject &analysis)
{
    QPointer<Workspace> self(this);
    const QString examId = m_currentExamId;
    const QString analysisId = m_shownAnalysisId;
    const QString digest = m_shownAnalysisDigest;
    // Computed once here, while the shown JSON is digested anew on each call, so a replaced
    // payload is noticed even under unchanged ids.
    const QString rendered = jsonDigest(analysis);
    return [self, examId, analysisId, digest, rendered]() {
        return self && self->isCurrentSavedAnalysis(examId, analysisId, digest)
            && jsonDigest(self->m_shownAnalysis) == rendered;
    };
}

// Fills the recording page and the description, then enables the buttons. The guard runs again
// after each widget step, since such a step can trigger handlers that change the selection or
// destroy the window.
void Workspace::renderAnalysisHtml(const QJsonObject &analysis, const QJsonObject &wordingById)
{
    if (!isDisplayableAnalysis(analysis)) {
        clearAnalysisDisplay(interfaceText(kExperimental));
        return;
    }
    QPointer<Workspace> self(this);
    const std::function<bool()> guard = analysisStillCurrent(analysis);
    // A nested call clears the shown state instead of rendering, which makes the outer call's next
    // guard fail too.
    if (m_displayBusy || !guard()) {
        handleAnalysisSelectionChange();
        return;
    }
    WorkspaceBusyFlag busy(this, m_displayBusy);
    // Both actions stay off until the two views are filled, so neither can be started from a
    // half-rendered analysis.
    m_reviewButton->setEnabled(false);
    m_exportButton->setEnabled(false);
    const auto stale = [&]() {
        if (self)
            handleAnalysisSelectionChange();
    };
    if (!guard())
        return stale();
    if (m_recordingReview)
        m_recordingReview->setAnalysis(analysis, wordingById);
    if (!guard())
        return stale();
    m_analysisDisplay->setHtml(analysisDescriptionHtml(analysis));
    if (!guard())
        return stale();
    // If a guard fails from here on, stale clears the display, and that disables a button just
    // enabled.
    m_reviewButton->setEnabled(true);
    if (!guard())
        return stale();
    m_exportButton->setEnabled(true);
    if (!guard())
        return stale();
}

// Empties the state before touching the widgets, so a handler triggered by them finds no current
// analysis. The selector keeps its entry.
void Workspace::clearAnalysisDisplay(const QString &message)
{
    m_shownAnalysisId.clear();
    m_shownAnalysisDigest.clear();
    m_containedSelection.clear();
    m_shownAnalysis = QJsonObject();
    m_reviewButton->setEnabled(false);
    m_exportButton->setEnabled(false);
    m_analysisSelector->setProperty("containedAnalysisSelection", QString());
    m_analysisDisplay->setPlainText(message);
    if (m_recordingReview)
        m_recordingReview->setAnalysis(QJsonObject(), QJsonObject());
}

// The common test behind the guards. The empty checks matter after a clear: the shown id is then
// "" and would equal an empty argument, yet the result must be false.
bool Workspace::isCurrentSavedAnalysis(const QString &examId, const QString &analysisId,
                                       const QString &digest) const
{
    return !m_analysisRunning && !examId.isEmpty() && !analysisId.isEmpty() && !digest.isEmpty()
        && examId == m_currentExamId && analysisId == m_shownAnalysisId && digest == m_shownAnalysisDigest
        && m_containedSelection.isEmpty() && isDisplayableAnalysis(m_shownAnalysis)
        && m_analysisSelector->currentData().toString() == analysisId;
}

void Workspace::handleAnalysisSelectionChange()
{
    const QString noted = m_analysisSelector->currentData().toString();
    // Copied first because clearAnalysisDisplay wipes it. The notice for an undisplayable analysis
    // is put back only if the selector entry did not move during the clear.
    const QString contained = m_containedSelection;
    clearAnalysisDisplay(interfaceText(kSelectionChanged));
    if (!contained.isEmpty() && m_analysisSelector->currentData().toString() == noted) {
        m_containedSelection = contained;
        m_analysisSelector->setProperty("containedAnalysisSelection", contained);
        m_analysisDisplay->setPlainText(interfaceText(kExperimental));
    }
}

// The returned test also fails during a hand-off or while the exam selector is disabled. It leaves
// m_analysisActionBusy out, since the action using the guard holds that flag itself.
std::function<bool()> Workspace::analysisActionGuard(const QString &examId, const QString &analysisId,
                                                     const QString &digest)
{
    QPointer<Workspace> self(this);
    return [self, examId, analysisId, digest]() {
        return self && !self->m_handoffBusy && self->m_examSelector->isEnabled()
            && self->isCurrentSavedAnalysis(examId, analysisId, digest);
    };
}

// The three output values are meaningful to the caller only when this returns true. They are the
// identity that the guard and the later reads compare against.
bool Workspace::analysisActionStart(QString &examId, QString &analysisId, QString &digest)
{
    if (m_analysisActionBusy || m_displayBusy) {
        m_analysisDisplay->setPlainText(
            interfaceText("An analysis action is already in progress. No additional action was started."));
        return false;
    }
    examId = m_currentExamId;
    analysisId = m_shownAnalysisId;
    digest = m_shownAnalysisDigest;
    if (m_handoffBusy || !m_examSelector->isEnabled() || !isCurrentSavedAnalysis(examId, analysisId, digest)) {
        m_analysisDisplay->setPlainText(
            interfaceText("Select a saved v1 descriptive analysis before review or JSON export."));
        return false;
    }
    return true;
}

bool Workspace::readAndRequireAnalysis(const QString &examId, const QString &analysisId, const QString &digest,
                                       const std::function<bool()> &guard, QJsonObject &analysis)
{
    const NativeOwnerRead::OwnerAnalysisRead read = NativeOwnerRead::readAnalysis(m_store, examId, analysisId);
    // Tested before the content, so a changed selection or a destroyed window ends the action
    // quietly instead of as an error. The output is written only once both checks have passed.
    if (!guard())
        return false;
    if (!isDisplayableAnalysis(read.analysis) || read.payloadDigest != digest)
        throw Error(QStringLiteral("Analysis selection changed"));
    analysis = read.analysis;
    return true;
}

// Reads the analysis again, asks for a decision and a rationale, then saves the review. Cancelling
// either dialog saves nothing.
void Workspace::reviewSavedAnalysis()
{
    QString examId;
    QString analysisId;
    QString digest;
    if (!analysisActionStart(examId, analysisId, digest))
        return;
    // Taken before the dialogs, so the review carries the attribution that stood when the action
    // began.
    const QString reviewer = attributionText();
    QPointer<Workspace> self(this);
    WorkspaceBusyFlag busy(this, m_analysisActionBusy);
    const std::function<bool()> guard = analysisActionGuard(examId, analysisId, digest);
    try {
        QJsonObject analysis;
        if (!readAndRequireAnalysis(examId, analysisId, digest, guard, analysis))
            return;
        QStringList shown;
        for (const QString &code : analysisReviewDecisionCodes())
            shown << interfaceText(code.toUtf8().constData());
        QString chosen;
        const bool confirmed =
            m_ask->askChoiceOver(this, interfaceText("Review decision"),
                                 interfaceText("No validated professional conclusion is available"), shown, 0, chosen);
        if (!guard() || !confirmed)
            return;
        // The dialog returns the displayed text, which has to be mapped back to its decision code.
        // An empty result means no match, and nothing is saved.
        const QString decision = analysisReviewDecisionFor(shown, chosen);
        if (decision.isEmpty())
            return;
        QString rationale;
        const bool given = m_ask->askTextOver(this, interfaceText("Rationale"), interfaceText("Rationale required"),
                                              QString(), true, rationale);
        if (!guard() || !given)
            return;
        m_store.saveAnalysisReview(analysisId, examId, decision, rationale, reviewer, digest, guard);
        if (guard()) {
            m_summary->setExam(examId);
            if (self && m_guide)
                m_guide->setExam(examId, guideSelection());
        }
    } catch (const std::exception &) {
        if (self)
            clearAnalysisDisplay(interfaceText(kSelectionChanged));
    }
}

// Reads the analysis three times: before the confirmation, after it, and after the file dialog.
// The exported bytes come from the last read, so a change during either dialog stops the export.
void Workspace::exportDescriptionJson()
{
    QString examId;
    QString analysisId;
    QString digest;
    if (!analysisActionStart(examId, analysisId, digest))
        return;
    QPointer<Workspace> self(this);
    WorkspaceBusyFlag busy(this, m_analysisActionBusy);
    const std::function<bool()> guard = analysisActionGuard(examId, analysisId, digest);
    try {
        QJsonObject analysis;
        if (!readAndRequireAnalysis(examId, analysisId, digest, guard, analysis))
            return;
        const bool yes = m_ask->confirmYesNoOver(
            this, interfaceText("Export is not encrypted"),
            interfaceText("The export contains question identifiers and measurement data. Synthetic use only in this "
                          "development environment. Continue?"));
        if (!guard() || !yes)
            return;
        if (!readAndRequireAnalysis(examId, analysisId, digest, guard, analysis))
            return;
        QString path;
        const bool chosen = m_ask->chooseSaveFileOver(this, interfaceText("Descriptive export"), QString(),
                                                      QStringLiteral("JSON (*.json)"), path);
        // The save dialog asked before naming an existing file; a file that appears after it
        // closed is never replaced.
        const QFileInfo target(path);
        // exists() is false for a link whose target is gone, so isSymLink is needed to count such
        // a path as an existing entry. With a new name both are false, and the writer is told that
        // no replacement was confirmed.
        const bool replaceConfirmed = chosen && (target.exists() || target.isSymLink());
        if (!guard() || !chosen || path.isEmpty())
            return;
        if (!readAndRequireAnalysis(examId, analysisId, digest, guard, analysis))
            return;
        writeExportFile(path, analysisExportBytes(analysis), replaceConfirmed);
    } catch (const std::exception &) {
        if (self)
            clearAnalysisDisplay(interfaceText(kSelectionChanged));
    }
}

// Selects and shows an analysis that the review dialog has already committed. Returns true only
// once the selector, the views and any guide have been updated. A failure here concerns the
// display alone.
bool Workspace::showSavedAnalysisHandoff(const std::shared_ptr<NativeAnalysisReviewDialog::CommitReceipt> &receipt)
{
    if (!receipt || !receipt->commit || m_handoffBusy)
        return false;
    // A copy, so that later changes to the receipt have no effect and the id is still at hand for
    // the failure notice.
    const NativeAnalysisReviewDialog::Commit commit = *receipt->commit;
    QPointer<Workspace> self(this);
    const QString examId = m_currentExamId;
    WorkspaceBusyFlag busy(this, m_handoffBusy);
    try {
        if (m_analysisRunning || examId.isEmpty() || commit.examId != examId
            || m_examSelector->currentData().toString() != examId)
            throw Error(QStringLiteral("Saved analysis target changed"));
        // The commit must come from the owner that holds the store now. Testing the commit's flag
        // for null first keeps two missing flags from passing as equal.
        if (!commit.ownerToken.aliveFlag()
            || NativeOwnerRead::requireOwnerToken(m_store).aliveFlag() != commit.ownerToken.aliveFlag())
            throw Error(QStringLiteral("Saved analysis owner changed"));
        const IsolatedAnalysisView view =
            NativeOwnerRead::readIsolatedAnalysisChecked(m_store, examId, commit.analysisId, commit.resultDigest);
        if (!self)
            return false;
        if (!isDisplayableAnalysis(view.analysis))
            throw Error(QStringLiteral("Unsupported saved analysis version"));
        // The earlier conditions are tested again because the read lies between them and the first
        // change to the selector.
        if (m_analysisRunning || m_currentExamId != examId || m_examSelector->currentData().toString() != examId
            || NativeOwnerRead::requireOwnerToken(m_store).aliveFlag() != commit.ownerToken.aliveFlag())
            throw Error(QStringLiteral("Saved analysis context changed"));
        QPointer<QComboBox> selector(m_analysisSelector);
        // Held until the method returns, so changing the index does not notify handlers of the
        // selector. The shown state is therefore set by hand below.
        const GuardedSignalBlock blocked(m_analysisSelector);
        int index = m_analysisSelector->findData(commit.analysisId, Qt::UserRole, Qt::MatchExactly);
        // A fresh commit may not be listed yet, so it is appended. With three entries present, the
        // count becomes 4 and the new index is 3.
        if (index < 0) {
            const QJsonObject entry{{QStringLiteral("recording_id"), view.analysis.value(QStringLiteral("recording_id"))},
                                    {QStringLiteral("id"), commit.analysisId}};
            m_analysisSelector->addItem(recordSelectorText(entry, QStringLiteral("recording_id")), commit.analysisId);
            index = m_analysisSelector->count() - 1;
        }
        m_analysisSelector->setCurrentIndex(index);
        if (!self || !selector)
            return false;
        m_analysisSelector->setProperty("explicitNativeGuideSelection", commit.analysisId);
        // The renderer's guard compares these fields and requires an empty m_containedSelection,
        // so all of them must be set before it is called.
        m_shownAnalysisId = commit.analysisId;
        m_shownAnalysis = view.analysis;
        m_shownAnalysisDigest = commit.resultDigest;
        m_containedSelection.clear();
        m_analysisSelector->setProperty("containedAnalysisSelection", QString());
        renderAnalysisHtml(view.analysis, view.questionTextById);
        if (!self || !selector)
            return false;
        // renderAnalysisHtml returns nothing and clears the shown state when it goes stale, so its
        // success has to be established here.
        if (!isCurrentSavedAnalysis(examId, commit.analysisId, commit.resultDigest)
            || jsonDigest(view.analysis) != jsonDigest(m_shownAnalysis))
            throw Error(QStringLiteral("Saved analysis selection changed during rendering"));
        if (m_guide)
            m_guide->setProjection(examId, commit.analysisId, view.examinerGuide);
        if (!self || !selector)
            return false;
        if (!isCurrentSavedAnalysis(examId, commit.analysisId, commit.resultDigest))
            throw Error(QStringLiteral("Saved analysis context changed during guidance display"));
        showAnalysisNotice(
            interfaceTextArgs("Analysis %1 was saved and the exact saved result is selected. Guidance uses saved "
                              "evidence only; no current original-file verification or professional acceptance is "
                              "implied.",
                              {commit.analysisId}),
            false);
        return true;
    } catch (const std::exception &) {
        if (self)
            showAnalysisNotice(interfaceTextArgs("Saved-analysis handoff is unavailable for %1. A display failure "
                                                 "does not undo an earlier commit.",
                                                 {commit.analysisId}),
                               false);
        return false;
    }
}

// The status label is updated in either case, while the message box appears only on request. The
// hand-off passes false for both its outcomes.
void Workspace::showAnalysisNotice(const QString &text, bool showBox)
{
    m_handoffStatus->setText(text);
    if (showBox)
        m_ask->warnNamedOver(this, QStringLiteral("nativeAnalysisHandoffNotice"), interfaceText("Saved analysis display"),
                             text);
}

}
