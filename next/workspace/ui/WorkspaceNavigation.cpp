/*
 * Moves the window to a guide page, an office page or another examination, and builds documents
 * tied to the current examination. The guide methods check the window, read a verified projection
 * from the store, then compare the window with what they noted before the read, and switch tabs as
 * the last step. They answer false for their own refusals, while the methods that open an
 * examination throw Error. Examination switches go through the case selector first and the exam
 * selector second. The methods share m_currentExamId, the analysis given by guideSelection() and
 * the unsaved-text state of m_office, so a change to one of these affects several routes.
 */
#include "next/workspace/ui/Workspace.h"

#include "evidence/KestrilonNextError.h"
#include "next/handoff/PreparedOffer.h"
#include "next/handoff/ui/OfficeWidget.h"
#include "next/intake/ui/ExamSummaryWidget.h"
#include "next/store/NativeOwnerRead.h"
#include "next/workspace/HandoffReadiness.h"
#include "next/workspace/ui/QuestionReviewWidget.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextEdit>

namespace KestrilonNext {

namespace {

// Index -1 (nothing chosen) and index 0 (the first entry) both count as no decision; from index 1
// on, a choice has been made that navigation must not drop.
bool untouched(const QComboBox *decision)
{
    return decision->currentIndex() < 1;
}

// Callers look the note up as a bare QWidget, so the editor class is found here by casting. Null
// or another kind of widget gives an empty string, which callers read as nothing typed.
QString plainText(QWidget *edit)
{
    if (auto *plain = qobject_cast<QPlainTextEdit *>(edit))
        return plain->toPlainText();
    if (auto *rich = qobject_cast<QTextEdit *>(edit))
        return rich->toPlainText();
    if (auto *line = qobject_cast<QLineEdit *>(edit))
        return line->text();
    return QString();
}

// The status partial_unverified wins over next_tab and leads to tab 15. Otherwise a numeric
// next_tab is used. A missing, textual or fractional value such as 6.5 gives -1, which
// examTargetTab() rejects.
int targetTabOf(const QJsonObject &workflow)
{
    if (workflow.value(QStringLiteral("status")).toString() == QLatin1String("partial_unverified"))
        return 15;
    const QJsonValue next = workflow.value(QStringLiteral("next_tab"));
    return next.isDouble() ? next.toInt(-1) : -1;
}

}

// A negative value means there is no office tab to go to; callers test for it before switching.
int Workspace::officeTabIndex() const
{
    return m_officeTab;
}

// Returns a tab that can be opened right now, or throws. With 15 tabs the valid indexes are 0 to
// 14, so a target of 15 is refused just as a disabled tab is. It does not enable or select
// anything.
int Workspace::examTargetTab(const QString &examId)
{
    const int target = targetTabOf(m_store.examWorkflowState(examId));
    if (target < 0 || target >= m_tabs->count() || !m_tabs->isTabEnabled(target))
        throw Error(QStringLiteral("The next preparation page is locked; no page was unlocked"));
    return target;
}

// The caller's index is a request, not an authority: the stored projection has to name the same
// tab. For tabs 6, 13 and 9 the matching entry is selected before the tab is shown, so the page
// opens on the right item. Other tabs, and tabs 6 or 13 without an id in the projection, go
// straight to the switch.
bool Workspace::openGuideTab(int index)
{
    if (m_analysisRunning || index < 0 || index >= m_tabs->count() || !m_tabs->isTabEnabled(index))
        return false;
    // These values are noted before the read because the result is worth using only if the window
    // still exists and shows the same examination and analysis afterwards.
    QPointer<Workspace> self(this);
    const QString examId = m_currentExamId;
    const QString analysisId = guideSelection();
    const QJsonObject projection = NativeOwnerRead::readVerifiedAnalysis(m_store, examId, analysisId);
    if (!self || m_analysisRunning || m_currentExamId != examId || guideSelection() != analysisId)
        return false;
    // A projection without target_tab gives -1, which can't match, since index is at least 0 here.
    if (projection.value(QStringLiteral("target_tab")).toInt(-1) != index)
        return false;
    const QString questionId = projection.value(QStringLiteral("question_id")).toString();
    const QString step = projection.value(QStringLiteral("preparation_step")).toString();
    if (index == 6 && !questionId.isEmpty()) {
        // Exactly one row is required, and it must belong to this examination, so an unknown
        // question id ends here.
        const QJsonArray rows = NativeOwnerRead::readQuestionWordings(m_store, examId, {questionId});
        if (!self || m_currentExamId != examId || rows.size() != 1
            || rows.at(0).toObject().value(QStringLiteral("exam_id")).toString() != examId)
            return false;
        // The page is asked for before m_questionReview is used, because that pointer can still be
        // null elsewhere in the class.
        QWidget *page = this->page(m_questionReviewTab);
        auto *selector = page->findChild<QComboBox *>(QStringLiteral("reviewQuestionSelector"));
        auto *note = page->findChild<QWidget *>(QStringLiteral("questionReviewNote"));
        auto *decision = page->findChild<QComboBox *>(QStringLiteral("questionReviewDecision"));
        if (!selector || !note || !decision || selector->findData(questionId, Qt::UserRole, Qt::MatchExactly) < 0)
            return false;
        // Moving to another question is refused while the page holds a note or a decision. If the
        // question is already selected, the text can stay and the tab may open.
        if (selector->currentData().toString() != questionId
            && (!plainText(note).trimmed().isEmpty() || !untouched(decision)))
            return false;
        m_questionReview->selectQuestion(questionId);
        // The selector is read back, since the selection counts only if it really landed on the
        // requested question.
        if (!self || selector->currentData().toString() != questionId)
            return false;
    } else if (index == 13 && !step.isEmpty()) {
        QWidget *page = this->page(m_guidedPreparationTab);
        auto *steps = page->findChild<QComboBox *>(QStringLiteral("preparationStep"));
        auto *reference = page->findChild<QLineEdit *>(QStringLiteral("preparationReference"));
        auto *note = page->findChild<QWidget *>(QStringLiteral("preparationNote"));
        auto *decision = page->findChild<QComboBox *>(QStringLiteral("preparationDecision"));
        if (!steps || !reference || !note || !decision)
            return false;
        const int entry = steps->findData(step, Qt::UserRole, Qt::MatchExactly);
        if (entry < 0)
            return false;
        // Same rule as for questions, with the reference field as a third place where unfinished
        // input may sit. Spaces alone do not count as input.
        if (steps->currentData().toString() != step
            && (!reference->text().trimmed().isEmpty() || !plainText(note).trimmed().isEmpty()
                || !untouched(decision)))
            return false;
        steps->setCurrentIndex(entry);
        if (!self || steps->currentData().toString() != step)
            return false;
    } else if (index == 9) {
        // The summary has to accept the projected analysis; an empty id or a refusal keeps the
        // present tab.
        const QString selected = projection.value(QStringLiteral("selected_analysis_id")).toString();
        if (selected.isEmpty() || !m_summary->selectAnalysis(selected) || !self)
            return false;
    }
    m_tabs->setCurrentIndex(index);
    return true;
}

// Opens the office tab for the one target name it knows. The unsaved-text test runs before the
// read and again after it, so text typed in between also stops the move.
bool Workspace::openGuideTarget(const QString &name)
{
    if (m_analysisRunning || name != QLatin1String("office_opinion"))
        return false;
    // officePage() comes first in the condition, so m_office is used only once the page is there.
    if (!officePage() || m_office->hasUnsavedEditorText())
        return false;
    const int tab = officeTabIndex();
    if (tab < 0 || !m_tabs->isTabEnabled(tab) || !m_office->isEnabled() || m_office->isReadOnly())
        return false;
    QPointer<Workspace> self(this);
    QPointer<OfficeWidget> office(m_office);
    const QString examId = m_currentExamId;
    const QString analysisId = guideSelection();
    const QJsonObject projection = NativeOwnerRead::readVerifiedAnalysis(m_store, examId, analysisId);
    if (!self || m_analysisRunning || m_currentExamId != examId || guideSelection() != analysisId || !office
        || office->hasUnsavedEditorText())
        return false;
    // The empty test matters: without it, a missing selected_analysis_id would equal an empty
    // m_shownAnalysisId and pass as a match.
    if (projection.value(QStringLiteral("target_name")).toString() != name || m_shownAnalysisId.isEmpty()
        || projection.value(QStringLiteral("selected_analysis_id")).toString() != m_shownAnalysisId)
        return false;
    m_tabs->setCurrentIndex(m_officeTab);
    return true;
}

// Checks that can refuse without touching the selectors come first: active work, unsaved office
// text, and whether the examination belongs to the case.
void Workspace::openOfficeExam(const QString &caseId, const QString &examId)
{
    if (!m_caseSelector->isEnabled() || !m_examSelector->isEnabled())
        throw Error(QStringLiteral("Stop active work before switching examinations"));
    if (m_office && m_office->hasUnsavedEditorText())
        throw Error(QStringLiteral(
            "Save or explicitly clear the current Office opinion/review text before switching examinations"));
    const QJsonObject exam = m_store.loadRecord(QStringLiteral("exams"), examId);
    if (exam.value(QStringLiteral("case_id")).toString() != caseId)
        throw Error(QStringLiteral("Examination context mismatch"));
    QPointer<Workspace> self(this);
    const int caseIndex = m_caseSelector->findData(caseId, Qt::UserRole, Qt::MatchExactly);
    if (caseIndex < 0)
        throw Error(QStringLiteral("Case unavailable"));
    m_caseSelector->setCurrentIndex(caseIndex);
    if (!self)
        return;
    // Looked up only now because the exam list depends on the case; before the case change the id
    // could be absent from the box.
    const int examIndex = m_examSelector->findData(examId, Qt::UserRole, Qt::MatchExactly);
    if (examIndex < 0)
        throw Error(QStringLiteral("Examination unavailable"));
    m_examSelector->setCurrentIndex(examIndex);
    if (self && m_officeTab >= 0)
        m_tabs->setCurrentIndex(m_officeTab);
}

// Unlike openOfficeExam(), this ends on the examination's next preparation page. Unsaved office
// text is no obstacle when that examination is already current.
void Workspace::openOfficePreparation(const QString &caseId, const QString &examId)
{
    if (!m_caseSelector->isEnabled() || !m_examineeSelector->isEnabled() || !m_examSelector->isEnabled())
        throw Error(QStringLiteral("Stop active work before opening another preparation action"));
    const QJsonObject exam = m_store.loadRecord(QStringLiteral("exams"), examId);
    if (exam.value(QStringLiteral("case_id")).toString() != caseId)
        throw Error(QStringLiteral("Examination context mismatch"));
    const bool switching = !(m_currentExamId == examId && m_caseSelector->currentData().toString() == caseId);
    if (switching && m_office && m_office->hasUnsavedEditorText())
        throw Error(QStringLiteral("Save or explicitly clear unsaved Office work before switching examinations"));
    // Called for its throw alone: a locked page stops the action before a selector moves.
    examTargetTab(examId);
    if (switching) {
        QPointer<Workspace> self(this);
        const int caseIndex = m_caseSelector->findData(caseId, Qt::UserRole, Qt::MatchExactly);
        if (caseIndex < 0)
            throw Error(QStringLiteral("Case unavailable"));
        m_caseSelector->setCurrentIndex(caseIndex);
        if (!self)
            return;
        const int examIndex = m_examSelector->findData(examId, Qt::UserRole, Qt::MatchExactly);
        if (examIndex < 0)
            throw Error(QStringLiteral("Examination unavailable"));
        m_examSelector->setCurrentIndex(examIndex);
        if (!self)
            return;
        // setCurrentExam() may put the old selection back when the user keeps unsaved office text.
        // The current id then differs from the requested one.
        if (m_currentExamId != examId)
            throw Error(QStringLiteral("Examination selection was not completed"));
    }
    // Asked again because the switch recalculates which tabs are enabled.
    m_tabs->setCurrentIndex(examTargetTab(examId));
}

// The binding depends on both the examination and the attribution text, so both are noted, and a
// change in either during the read throws instead of returning a stale binding.
QJsonObject Workspace::examBindingForRecordedReview()
{
    if (m_analysisRunning || !m_examSelector->isEnabled())
        throw Error(QStringLiteral("recorded_review_workspace_locked"));
    QPointer<Workspace> self(this);
    const QString examId = m_currentExamId;
    const QString actor = attributionText();
    const QJsonObject binding = NativeOwnerRead::recordedReviewExamBinding(m_store, examId, actor);
    if (!self || m_analysisRunning || m_currentExamId != examId || attributionText() != actor
        || !m_examSelector->isEnabled())
        throw Error(QStringLiteral("recorded_review_workspace_changed"));
    return binding;
}

// Shows the chosen person and picks the first listed examination that belongs to them. Exams are
// loaded one by one until a match, as the selector holds only their ids.
void Workspace::followExamineeSelection()
{
    const QString personId = m_examineeSelector->currentData().toString();
    if (personId.isEmpty())
        return;
    showPersonInView(personId);
    QPointer<Workspace> self(this);
    for (int i = 0; i < m_examSelector->count(); ++i) {
        const QJsonObject exam =
            m_store.loadRecord(QStringLiteral("exams"), m_examSelector->itemData(i).toString());
        if (exam.value(QStringLiteral("person_id")).toString() == personId) {
            m_examSelector->setCurrentIndex(i);
            return;
        }
    }
    // With no match the exam box is cleared. Its data then reads as an empty id, which
    // setCurrentExam() treats as no examination.
    m_examSelector->setCurrentIndex(-1);
}

namespace {

// Takes a snapshot of window state so that both hand-off methods judge the same facts. A null
// office counts as having no unsaved text, and only hosting mode 1 sets preparationMode.
HandoffContext handoffContext(int hostingMode, bool analysisRunning, const QString &attribution,
                              const OfficeWidget *office, const QString &examId)
{
    HandoffContext context;
    context.preparationMode = hostingMode == 1;
    context.analysisRunning = analysisRunning;
    context.attribution = attribution;
    context.officeHasUnsavedText = office && office->hasUnsavedEditorText();
    context.examId = examId;
    return context;
}

}

// The offer builder is passed as a callback, leaving it to handoffReadinessDocument() whether to
// build. The builder takes examination and attribution from the context, not from the window.
QJsonObject Workspace::handoffReadiness()
{
    const HandoffContext context =
        handoffContext(m_hostingMode, m_analysisRunning, attributionText(), m_office, m_currentExamId);
    return handoffReadinessDocument(m_store, context, [this](const HandoffContext &ctx) {
        return buildPreparedOffer(m_store, ctx.examId, ctx.attribution);
    });
}

QJsonObject Workspace::preparedOffer()
{
    const HandoffContext context =
        handoffContext(m_hostingMode, m_analysisRunning, attributionText(), m_office, m_currentExamId);
    return preparedOfferFor(context, [this](const HandoffContext &ctx) {
        return buildPreparedOffer(m_store, ctx.examId, ctx.attribution);
    });
}

}
