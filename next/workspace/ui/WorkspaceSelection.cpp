/*
 * Keeps the window in step with the chosen case, examinee, examination and analysis.
 * refreshSelectors() refills the boxes from the store and ends in setCurrentExam(), which hands
 * the examination to the pages, sets locks and tabs, then loads questions and saved analyses. A
 * successful pass ends by remembering the selection, and restoreSelection() returns to it when the
 * user keeps unsaved office text. Boxes are refilled with signals blocked, so the follow-up work
 * has to be called explicitly. Pages that may not exist yet are tested for null.
 */
#include "next/workspace/ui/Workspace.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/device/ui/SessionRecordingWidget.h"
#include "next/handoff/ui/OfficeWidget.h"
#include "next/intake/ui/CaseDossierWidget.h"
#include "next/intake/ui/ExamSummaryWidget.h"
#include "next/intake/ui/ExamWorkflowWidget.h"
#include "next/intake/ui/ExamineeIntakeWidget.h"
#include "next/intake/ui/GuidedPreparationWidget.h"
#include "next/intake/ui/IssueCoverageWidget.h"
#include "next/review/ui/ExaminerGuideWidget.h"
#include "next/workspace/RecordFieldsText.h"
#include "next/workspace/WorkspaceSelection.h"
#include "next/workspace/ui/CasePlanWidget.h"
#include "next/workspace/ui/ExamSetupWidget.h"
#include "next/workspace/ui/GuidedRehearsalWidget.h"
#include "next/workspace/ui/QuestionReviewWidget.h"
#include "next/workspace/ui/RecordingReviewWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeWidget>

namespace KestrilonNext {

// Replaces the entries while keeping the selected record by id, not by position. If record B was
// second and is now fifth, B stays selected. Handlers of the box see none of this, so callers do
// their own follow-up.
void fillRecordSelector(QComboBox *selector, const QJsonArray &records, const QString &labelKey)
{
    // Must be read before clear(), which drops the current data.
    const QString noted = selector->currentData().toString();
    const bool wasBlocked = selector->blockSignals(true);
    selector->clear();
    if (auto *model = qobject_cast<QStandardItemModel *>(selector->model())) {
        // In one insertion: a thousand single ones each tell the box and its view.
        QList<QStandardItem *> items;
        // The list only gathers the pointers; appendRows() gives the items to the model, which
        // then owns them.
        items.reserve(records.size());
        for (const QJsonValue &value : records) {
            const QJsonObject record = value.toObject();
            auto *item = new QStandardItem(recordSelectorText(record, labelKey));
            // The id goes under Qt::UserRole, the role addItem() uses for its data, so
            // currentData() and findData() work alike for both branches.
            item->setData(record.value(QStringLiteral("id")).toString(), Qt::UserRole);
            items.append(item);
        }
        if (!items.isEmpty())
            model->invisibleRootItem()->appendRows(items);
    } else {
        for (const QJsonValue &value : records) {
            const QJsonObject record = value.toObject();
            selector->addItem(recordSelectorText(record, labelKey), record.value(QStringLiteral("id")).toString());
        }
    }
    // A vanished id gives -1. Setting that would clear the box, so the index left by the refill
    // stands instead.
    const int index = noted.isEmpty() ? -1 : selector->findData(noted, Qt::UserRole, Qt::MatchExactly);
    if (index >= 0)
        selector->setCurrentIndex(index);
    // Restores the earlier state instead of plainly unblocking. restoreSelection() calls this with
    // the exam box already blocked, and passing false here would end that block too early.
    selector->blockSignals(wasBlocked);
}

// Collects what the box says, including two dynamic properties stored on it, and leaves the choice
// to guideAnalysisSelection(). A property that was not set reads as an empty string.
QString Workspace::guideSelection() const
{
    AnalysisSelectorState state;
    state.currentData = m_analysisSelector->currentData().toString();
    state.containedSelection = m_analysisSelector->property("containedAnalysisSelection").toString();
    state.explicitNativeGuideSelection = m_analysisSelector->property("explicitNativeGuideSelection").toString();
    return guideAnalysisSelection(state, m_shownAnalysisId, m_shownAnalysis);
}

// The case box is filled before the sources and exams, because its surviving selection decides
// which of them are listed. Without a case both lists are emptied.
void Workspace::refreshSelectors()
{
    fillRecordSelector(m_examineeSelector, m_store.listRecords(QStringLiteral("persons")), QStringLiteral("name"));
    fillRecordSelector(m_caseSelector, m_store.listRecords(QStringLiteral("cases")), QStringLiteral("title"));
    const QString caseId = m_caseSelector->currentData().toString();
    fillRecordSelector(m_assertionSource,
                       caseId.isEmpty() ? QJsonArray() : m_store.listRecords(QStringLiteral("sources"), caseId),
                       QStringLiteral("reference"));
    fillRecordSelector(m_examSelector,
                       caseId.isEmpty() ? QJsonArray() : m_store.listRecords(QStringLiteral("exams"), caseId),
                       QStringLiteral("title"));
    // The refills above were silent, so the pages learn of a changed selection through this call.
    setCurrentExam();
}

// Notes the last selection that setCurrentExam() carried through. It serves as the comparison for
// unsaved office text and as the state to return to.
void Workspace::rememberSelection()
{
    m_rememberedCaseId = m_caseSelector->currentData().toString();
    m_rememberedPersonId = m_examineeSelector->currentData().toString();
    m_rememberedExamId = m_examSelector->currentData().toString();
}

// Undoes a refused change in the boxes. The blockers last until the end of the method, so putting
// the old values back does not set off another change.
void Workspace::restoreSelection()
{
    const QSignalBlocker caseBlocker(m_caseSelector);
    const QSignalBlocker personBlocker(m_examineeSelector);
    const QSignalBlocker examBlocker(m_examSelector);
    m_caseSelector->setCurrentIndex(m_caseSelector->findData(m_rememberedCaseId, Qt::UserRole, Qt::MatchExactly));
    m_examineeSelector->setCurrentIndex(
        m_examineeSelector->findData(m_rememberedPersonId, Qt::UserRole, Qt::MatchExactly));
    fillRecordSelector(m_assertionSource,
                       m_rememberedCaseId.isEmpty()
                           ? QJsonArray()
                           : m_store.listRecords(QStringLiteral("sources"), m_rememberedCaseId),
                       QStringLiteral("reference"));
    // The box may list another case's exams by now, so it is refilled for the remembered case
    // before the remembered exam is looked up.
    fillRecordSelector(m_examSelector,
                       m_rememberedCaseId.isEmpty() ? QJsonArray()
                                                    : m_store.listRecords(QStringLiteral("exams"), m_rememberedCaseId),
                       QStringLiteral("title"));
    m_examSelector->setCurrentIndex(m_examSelector->findData(m_rememberedExamId, Qt::UserRole, Qt::MatchExactly));
    if (!m_rememberedPersonId.isEmpty())
        showPersonInView(m_rememberedPersonId);
}

void Workspace::showPersonInView(const QString &personId)
{
    const QJsonObject person = m_store.loadRecord(QStringLiteral("persons"), personId);
    m_examineeView->setPlainText(personFieldsText(person));
}

// Applies the selection in the boxes to the whole window; also used as a plain refresh when
// nothing changed. Calls that may close the window are followed by a test of self, after which no
// member may be touched.
void Workspace::setCurrentExam()
{
    QPointer<Workspace> self(this);
    const QString selectedExam = m_examSelector->currentData().toString();
    // Unsaved text matters only if the exam, case or examinee differs from the last accepted
    // selection. A refresh with the same three ids therefore asks nothing.
    if (m_office && m_office->hasUnsavedEditorText()
        && (selectedExam != m_currentExamId || m_caseSelector->currentData().toString() != m_rememberedCaseId
            || m_examineeSelector->currentData().toString() != m_rememberedPersonId)) {
        const bool discard = confirmDiscardUnsavedOfficeWork();
        if (!self)
            return;
        if (!discard) {
            // m_currentExamId is still the old one here, so after the boxes are put back the
            // window is as it was before the attempt.
            restoreSelection();
            return;
        }
    }
    // The pages below read the same exam many times over: once each within this refresh.
    const Store::ReadScope reads(m_store);
    const QString previous = m_currentExamId;
    m_currentExamId = m_examSelector->currentData().toString();
    const bool changed = previous != m_currentExamId;
    // An explicit guide choice belongs to the examination it was made in. It is dropped on a real
    // change and survives a refresh.
    if (changed)
        m_analysisSelector->setProperty("explicitNativeGuideSelection", QString());
    m_summary->setExam(m_currentExamId);
    if (changed && m_recordingReview)
        m_recordingReview->setAnalysis(QJsonObject(), QJsonObject());
    // Pages not built yet read the current exam when they are.
    if (m_casePlan)
        m_casePlan->setExam(m_currentExamId);
    if (m_workflow)
        m_workflow->setExam(m_currentExamId);
    // The guide reads the exam once, with the questions below; a failure before that still
    // leaves it on this exam.
    bool guideCurrent = false;
    try {
        if (m_sessionRecording)
            m_sessionRecording->setExam(m_currentExamId);
        clearAnalysisDisplay(QString());
        if (!self)
            return;
        // Emptied before anything is loaded, so a failure further down cannot leave the previous
        // examination's analyses on offer.
        fillRecordSelector(m_analysisSelector, QJsonArray(), QStringLiteral("recording_id"));
        for (QCheckBox *box : qAsConst(m_stepBoxes))
            box->setChecked(false);

        // Without an examination the record is empty, so state is an empty string and the lock and
        // tab rules below still run.
        const QJsonObject exam = m_currentExamId.isEmpty()
                                     ? QJsonObject()
                                     : m_store.loadRecord(QStringLiteral("exams"), m_currentExamId);
        const QString state = exam.value(QStringLiteral("state")).toString();
        // One flag closes the selectors, exam creation and setup together. The navigation methods
        // read the disabled selectors as a sign of active work, so these have to stay in line.
        const bool locked = examNavigationLocked(state, m_analysisRunning);
        m_caseSelector->setEnabled(!locked);
        m_examSelector->setEnabled(!locked);
        m_examineeSelector->setEnabled(!locked);
        m_createExam->setEnabled(!locked);
        if (m_office)
            m_office->setExam(m_currentExamId);
        if (m_issueCoverage)
            m_issueCoverage->setExam(m_currentExamId);
        if (m_guidedPreparation)
            m_guidedPreparation->setExam(m_currentExamId);
        const QString caseId = m_caseSelector->currentData().toString();
        // The examination's own person takes precedence, because the examinee box is matched to it
        // only further down and may still show someone else.
        const QString personId = m_currentExamId.isEmpty() ? m_examineeSelector->currentData().toString()
                                                           : exam.value(QStringLiteral("person_id")).toString();
        setLazyCaseAndExaminee(caseId, personId);

        ExamLockInput input;
        input.hostingMode = m_hostingMode;
        input.tabCount = m_tabs->count();
        input.examState = state;
        input.analysisRunning = m_analysisRunning;
        input.hasExam = !m_currentExamId.isEmpty();
        input.hasCase = !caseId.isEmpty();
        // An examinee counts only together with a case: a person chosen with no case gives false.
        input.hasExaminee = !m_examineeSelector->currentData().toString().isEmpty() && input.hasCase;
        const QMap<int, bool> states = examTabStates(input);
        for (auto it = states.constBegin(); it != states.constEnd(); ++it) {
            if (examTabStaysSelectable(m_hostingMode, it.key())) {
                // Readable, not editable: its history can still be scrolled and switched.
                setTabEnabled(it.key(), true);
                setPageEnabled(it.key(), true);
                // For a tab that stays selectable, the computed state becomes the read-only flag
                // instead: false keeps the tab open and makes the office read-only. The flag is
                // stored even when m_office is null.
                m_officeReadOnly = !it.value();
                if (m_office)
                    m_office->setReadOnly(m_officeReadOnly);
                continue;
            }
            setTabEnabled(it.key(), it.value());
            setPageEnabled(it.key(), it.value());
        }
        m_examSetup->setEnabled(!locked);
        syncSectionSelector();

        if (!m_currentExamId.isEmpty()) {
            {
                // Matching the box to the examination is not a user's choice, so its handlers stay
                // silent. The inner scope ends the block right after.
                const QSignalBlocker blocker(m_examineeSelector);
                m_examineeSelector->setCurrentIndex(
                    m_examineeSelector->findData(exam.value(QStringLiteral("person_id")).toString(), Qt::UserRole,
                                                 Qt::MatchExactly));
            }
            m_examSetup->refreshContext();
            for (auto it = m_stepBoxes.constBegin(); it != m_stepBoxes.constEnd(); ++it)
                setPreparationBox(it.key());
            m_examStateLine->setText(interfaceText("State: ") + state + interfaceText(" — rehearsal only"));
            // Set before the call because refreshQuestions() begins by giving the guide this
            // examination. If something later throws, the handler below must not reset the guide
            // to an empty analysis.
            guideCurrent = true;
            refreshQuestions();
            if (!self)
                return;
            // The box was emptied above, so there is no earlier id to keep, and the fallback below
            // makes sure a listed analysis is selected.
            fillRecordSelector(m_analysisSelector, m_store.listRecords(QStringLiteral("analyses"), m_currentExamId),
                               QStringLiteral("recording_id"));
            if (m_analysisSelector->count() > 0) {
                if (m_analysisSelector->currentIndex() < 0) {
                    const QSignalBlocker blocker(m_analysisSelector);
                    m_analysisSelector->setCurrentIndex(0);
                }
                selectSavedAnalysis(m_analysisSelector->currentData().toString());
            }
            // Reached only when the steps before it succeeded; after a failure the remembered ids
            // still describe the last completed pass.
            if (self)
                rememberSelection();
            return;
        }
        m_examSetup->refreshContext();
        m_examStateLine->setText(interfaceText("No exam selected"));
        guideCurrent = true;
        refreshQuestions();
        if (self)
            rememberSelection();
    } catch (...) {
        // Covers a failure before the guide was reached: it moves to the new examination with no
        // analysis, and the error still goes on to the caller.
        if (self && m_guide && !guideCurrent)
            m_guide->setExam(m_currentExamId, QString());
        throw;
    }
}

// Gives the current examination to the question-related pages and rebuilds the question tree. The
// guide comes first, which setCurrentExam() relies on for its guideCurrent flag. With no
// examination the tree stays empty.
void Workspace::refreshQuestions()
{
    if (m_guide)
        m_guide->setExam(m_currentExamId, guideSelection());
    m_summary->setExam(m_currentExamId);
    if (m_questionReview)
        m_questionReview->setExam(m_currentExamId);
    else
        m_windowEnabled.remove(m_questionReviewTab); // the page's own word comes last here
    if (m_rehearsal)
        m_rehearsal->setExam(m_currentExamId);
    m_questionTree->clear();
    if (m_currentExamId.isEmpty())
        return;
    for (const QJsonValue &value : m_store.listRecords(QStringLiteral("questions"), m_currentExamId)) {
        const QJsonObject question = value.toObject();
        const QString id = question.value(QStringLiteral("id")).toString();
        // Approval is looked up per question and is not read from the question record. A missing
        // answer shows as not approved.
        const bool approved =
            m_store.questionApprovalState(id).value(QStringLiteral("approved")).toBool(false);
        auto *item = new QTreeWidgetItem(
            QStringList{question.value(QStringLiteral("type")).toString(), question.value(QStringLiteral("text")).toString(),
                        question.value(QStringLiteral("basis")).toString(),
                        approved ? interfaceText("Yes") : interfaceText("No")});
        // selectedQuestionId() reads the id back from this column and role, so the two must change
        // together.
        item->setData(0, Qt::UserRole, id);
        m_questionTree->addTopLevelItem(item);
    }
    // Selecting the first row means selectedQuestionId() has an answer right after a refresh,
    // unless there are no questions.
    if (m_questionTree->topLevelItemCount() > 0)
        m_questionTree->setCurrentItem(m_questionTree->topLevelItem(0));
}

QString Workspace::selectedQuestionId() const
{
    QTreeWidgetItem *item = m_questionTree->currentItem();
    if (!item)
        throw Error(QStringLiteral("Select a question"));
    return item->data(0, Qt::UserRole).toString();
}

// Passes on the revision just read along with the target state. The conversion goes through a
// 64-bit integer, so the revision is not held to the range of int. The final call rereads the
// record, so locks and tabs follow the new state.
void Workspace::transitionCurrentExam(const QString &target)
{
    const QJsonObject exam = m_store.loadRecord(QStringLiteral("exams"), m_currentExamId);
    m_store.transitionExam(m_currentExamId, target, exam.value(QStringLiteral("revision")).toVariant().toLongLong());
    setCurrentExam();
}

// Runs one window until the event loop ends and returns the loop's code. A delay of -1 leaves the
// window open, 0 to 600000 schedules its closing, and other values return 2 before a window is
// built. A refused schedule or an exception also gives 2.
int runDevelopmentWorkspace(const QString &path, int closeDelayMs, AskUser *ask)
{
    if (closeDelayMs < -1 || closeDelayMs > 600000)
        return 2;
    // Obtained outside the try block because the handler needs it to report a failure, including
    // one from building the window.
    AskUser &asker = MessageBoxAskUser::orDefault(ask);
    try {
        std::unique_ptr<Workspace> window(new Workspace(path, nullptr, 0, false, StoreAccessGuard(),
                                                        StoreOfficePolicy(), 1, &asker));
        window->show();
        if (closeDelayMs >= 0 && !window->scheduleClose(closeDelayMs))
            return 2;
        const int code = QApplication::exec();
        window.reset();
        return code;
    } catch (const std::exception &failure) {
        asker.critical(QStringLiteral("Kestrilon Next"), trInterfaceText(QString::fromUtf8(failure.what())));
        return 2;
    }
}

}
