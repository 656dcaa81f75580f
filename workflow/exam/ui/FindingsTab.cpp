/*
 * Edits the latest finding of one exam beside the evidence it rests on: chart scores, analytics,
 * governance, guidance and rule hits. The exam selector drives everything: loadSelectedExam reads
 * the finding and the scores into members, and refreshView fills both panes from them and marks
 * the form as unedited. Saving runs the other way, from collectFinding through saveCollected to
 * the service, followed by a fresh load and findingsChanged. A draft and a finalized finding
 * differ here in finalized_at, which is empty for a draft.
 */
#include "workflow/exam/ui/FindingsTab.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/exam/FindingsTexts.h"
#include "workflow/exam/ui/FindingHistoryDialog.h"
#include "workflow/exam/ui/TabWidgets.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/WorkflowStatusLabels.h"

#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

const char *const kFindingsTabTitle = "Findings";

}

FindingsTab::FindingsTab(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent),
      m_service(service),
      m_ask(MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());

    auto *evidence = new QWidget(this);
    auto *evidenceLayout = new QVBoxLayout(evidence);
    evidenceLayout->setContentsMargins(0, 0, 0, 0);
    evidenceLayout->setSpacing(6);
    // Ties a caption and a style to the address of the label member, so one loop can create the
    // labels and store them in the tab. The order of the entries is the order on screen.
    struct Info
    {
        const char *caption;
        const char *style;
        QLabel **label;
    };
    const Info infos[] = {
        {"Physiological outcome", "padding: 8px; border: 1px solid #7aa2c7; background: #eef6fc;", &m_physiological},
        {"Data quality outcome", "padding: 8px; border: 1px solid #c7a95a; background: #fff8e7;", &m_dataQuality},
        {"Procedural quality outcome", "padding: 8px; border: 1px solid #b27777; background: #fbefef;",
         &m_proceduralQuality},
        {"Machine-assisted analytics", "padding: 8px; border: 1px solid #57788e; background: #eff7fb;", &m_analytics},
        {"Governance summary", "padding: 8px; border: 1px solid #8a6d1f; background: #fff6de;", &m_governance},
        {"Examiner guidance", "padding: 8px; border: 1px solid #6d8aa8; background: #eef6fc;", &m_guidance},
        {"Cross-entity QA", "padding: 8px; border: 1px solid #caa24d; background: #fff6de;", &m_crossEntity},
    };
    for (const Info &info : infos) {
        evidenceLayout->addWidget(new QLabel(trInterface(info.caption), evidence));
        *info.label = infoLabel(info.style, evidence);
        evidenceLayout->addWidget(*info.label);
    }
    evidenceLayout->addStretch(1);

    auto *formPane = new QWidget(this);
    auto *formPaneLayout = new QVBoxLayout(formPane);
    formPaneLayout->setContentsMargins(0, 0, 0, 0);
    formPaneLayout->setSpacing(8);
    auto *group = new QGroupBox(trInterface("Findings"), formPane);
    auto *form = new QFormLayout(group);
    m_exam = new QComboBox(group);
    m_exam->setObjectName(QStringLiteral("findingsExam"));
    m_result = new QComboBox(group);
    m_result->setObjectName(QStringLiteral("findingsResult"));
    m_confidence = new QComboBox(group);
    m_confidence->setObjectName(QStringLiteral("findingsConfidence"));
    m_limitations = new QPlainTextEdit(group);
    m_limitations->setObjectName(QStringLiteral("findingsLimitations"));
    m_recommendations = new QPlainTextEdit(group);
    m_recommendations->setObjectName(QStringLiteral("findingsRecommendations"));
    m_finalizedBy = new QLineEdit(group);
    m_finalizedBy->setObjectName(QStringLiteral("findingsFinalizedBy"));
    m_finalizedAt = new QLineEdit(group);
    m_finalizedAt->setObjectName(QStringLiteral("findingsFinalizedAt"));
    // The time comes from onFinalize or from the stored record, not from typing.
    m_finalizedAt->setReadOnly(true);
    m_finalizedAt->setLayoutDirection(Qt::LeftToRight);
    form->addRow(trInterface("Exam"), m_exam);
    form->addRow(trInterface("Final result"), m_result);
    form->addRow(trInterface("Confidence"), m_confidence);
    form->addRow(trInterface("Limitations"), m_limitations);
    form->addRow(trInterface("Recommendations"), m_recommendations);
    form->addRow(trInterface("Finalized by"), m_finalizedBy);
    form->addRow(trInterface("Finalized at"), m_finalizedAt);
    formPaneLayout->addWidget(group);

    auto *saveDraft = new QPushButton(trInterface("Save Draft Findings"), formPane);
    saveDraft->setObjectName(QStringLiteral("saveDraftFindings"));
    m_finalize = new QPushButton(trInterface("Finalize Findings"), formPane);
    m_finalize->setObjectName(QStringLiteral("finalizeFindings"));
    auto *reopen = new QPushButton(trInterface("Reopen Findings"), formPane);
    reopen->setObjectName(QStringLiteral("reopenFindings"));
    auto *report = new QPushButton(trInterface("Open Report Preview"), formPane);
    report->setObjectName(QStringLiteral("openReportPreview"));
    auto *history = new QPushButton(trInterface("Finding history"), formPane);
    history->setObjectName(QStringLiteral("openFindingHistory"));
    auto *buttons = new QGridLayout;
    buttons->addWidget(saveDraft, 0, 0);
    buttons->addWidget(m_finalize, 0, 1);
    buttons->addWidget(reopen, 1, 0);
    buttons->addWidget(report, 1, 1);
    buttons->addWidget(history, 2, 0, 1, 2);
    formPaneLayout->addLayout(buttons);
    formPaneLayout->addStretch(1);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(scrollPane(evidence, splitter));
    splitter->addWidget(scrollPane(formPane, splitter));
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(splitter);

    // The code lists are filled here once, ahead of the first load, because refreshView then
    // selects the stored codes in these selectors.
    QVector<LookupValue> results;
    m_service->listLookupCategory(QStringLiteral("finding_result"), true, results);
    populateLookupCombo(m_result, results, QString(), true, trInterface("(Select result)"));
    QVector<LookupValue> levels;
    m_service->listLookupCategory(QStringLiteral("confidence_level"), true, levels);
    populateLookupCombo(m_confidence, levels, QString(), false, QString());

    // The fields whose changes count as unsaved input. The exam selector and the finalized time
    // stay out: the first picks the record, the second cannot be typed. This has to be set before
    // the first load, since refreshView calls markShown on it.
    m_input = FormInput{m_result, m_confidence, m_limitations, m_recommendations, m_finalizedBy};
    connect(m_exam, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &FindingsTab::onExamChanged);
    connect(saveDraft, &QPushButton::clicked, this, &FindingsTab::onSaveDraft);
    connect(m_finalize, &QPushButton::clicked, this, &FindingsTab::onFinalize);
    connect(reopen, &QPushButton::clicked, this, &FindingsTab::onReopen);
    connect(report, &QPushButton::clicked, this, &FindingsTab::onOpenReport);
    // Incident and exam are read at the click, so the dialog opens for what is selected then.
    connect(history, &QPushButton::clicked, this, [this]() {
        openFindingHistoryDialog(m_service, m_snapshot.incident.incident_id, selectedExamId(), this, &m_ask);
    });

    // The selector is still empty, so this shows the tab's state for exam id 0, without an exam.
    loadSelectedExam();
}

FindingsTab::~FindingsTab() = default;

// 0 stands for "no exam", also when the selector has entries but none is current, since an invalid
// QVariant converts to 0.
int FindingsTab::selectedExamId() const
{
    return m_exam->count() > 0 ? m_exam->currentData(Qt::UserRole).toInt() : 0;
}

void FindingsTab::setWorkspace(const IncidentWorkspaceSnapshot &snapshot)
{
    m_snapshot = snapshot;
    // Read before the selector is cleared, or the user's exam would be lost on every new snapshot.
    const int remembered = selectedExamId();
    {
        // Clearing and refilling would emit currentIndexChanged and load exams on the way; with
        // the signals blocked, the single load after this block is enough.
        const QSignalBlocker blocker(m_exam);
        m_exam->clear();
        for (const ExamRecord &exam : qAsConst(m_snapshot.exams))
            m_exam->addItem(interfaceTextArgs("Exam %1 | %2", {QString::number(exam.exam_id),
                                                               workflowStatusLabel(exam.exam_status)}),
                            exam.exam_id);
        // The remembered exam wins, then the first one. With 7 remembered and exams 5 and 9 in the
        // new snapshot, findData gives -1 and the selector falls back to index 0, exam 5. Without
        // exams the index is -1.
        const int wanted = remembered > 0 ? remembered
                                          : (m_snapshot.exams.isEmpty() ? 0 : m_snapshot.exams.first().exam_id);
        const int index = m_exam->findData(wanted, Qt::UserRole);
        m_exam->setCurrentIndex(index >= 0 ? index : (m_exam->count() > 0 ? 0 : -1));
    }
    loadSelectedExam();
}

// Loads in every case: for an unlisted id the selector stays where it is and that exam is read
// again. The load refills the form, so input typed but not saved is replaced.
void FindingsTab::selectExam(int examId)
{
    const int index = m_exam->findData(examId, Qt::UserRole);
    if (index >= 0 && index != m_exam->currentIndex()) {
        // Without the blocker onExamChanged would load the exam, and the call below would load it
        // a second time.
        const QSignalBlocker blocker(m_exam);
        m_exam->setCurrentIndex(index);
    }
    loadSelectedExam();
}

void FindingsTab::onExamChanged()
{
    loadSelectedExam();
}

// Empties the finding and the scores first, so nothing of the previous exam stays on view when
// there is no exam or a read fails. The reads go into locals and reach the members on success,
// which keeps a half-filled result out.
void FindingsTab::loadSelectedExam()
{
    const int examId = selectedExamId();
    m_finding = FindingRecord();
    m_chartScores.clear();
    if (examId > 0) {
        // A failed read leaves the empty finding or no scores.
        FindingRecord finding;
        if (m_service->getLatestFinding(examId, finding).ok)
            m_finding = finding;
        QVector<ChartScoreRecord> scores;
        if (m_service->listChartScores(examId, scores).ok)
            m_chartScores = scores;
    }
    refreshView();
}

// Rebuilds both panes from m_finding, m_chartScores and the snapshot, and asks the service for the
// rest. It overwrites the form, so it belongs after a load and not in the middle of typing.
void FindingsTab::refreshView()
{
    const int examId = selectedExamId();

    GovernanceSummary summary;
    const WorkflowResult governance =
        m_service->buildGovernanceSummary(m_snapshot, examId, QStringLiteral("findings"), summary);
    m_governance->setText(findingsGovernanceText(governance, summary));

    m_physiological->setText(chartScoreOutcomeText(m_chartScores, ChartOutcomeColumn::Physiological));
    m_dataQuality->setText(chartScoreOutcomeText(m_chartScores, ChartOutcomeColumn::DataQuality));
    m_proceduralQuality->setText(chartScoreOutcomeText(m_chartScores, ChartOutcomeColumn::ProceduralQuality));

    QVector<ExamQuestionEventRecord> events;
    QVector<QuestionSignalFeatureRecord> features;
    QVector<QuestionAnalyticsRecord> questionAnalytics;
    QVector<IssueAnalyticsRecord> issueAnalytics;
    ExamAnalyticsRecord examAnalytics;
    const bool analyticsLoaded =
        m_service->loadExamAnalytics(examId, events, features, questionAnalytics, issueAnalytics, examAnalytics).ok;
    QVector<QuestionAnalyticsDiff> questionDiffs;
    QVector<IssueAnalyticsDiff> issueDiffs;
    ExamAnalyticsDiff examDiff;
    // The comparison is skipped without an exam, while the load above runs for id 0 too;
    // findingsAnalyticsText is told about both outcomes.
    const bool compared =
        examId >= 1 && m_service->compareReviewedAnalytics(examId, questionDiffs, issueDiffs, examDiff).ok;
    m_analytics->setText(findingsAnalyticsText(analyticsLoaded, examAnalytics, compared, examDiff, questionDiffs));

    selectStoredCode(m_result, m_finding.final_result);
    selectStoredCode(m_confidence, m_finding.confidence_level);
    m_limitations->setPlainText(m_finding.limitation_summary);
    m_recommendations->setPlainText(m_finding.recommendation_summary);
    m_finalizedBy->setText(m_finding.finalized_by);
    m_finalizedAt->setText(m_finding.finalized_at);
    // Has to follow the last field set above: the values on show become the baseline that isEdited
    // compares with, and a later fill would count as the user's edit.
    m_input.markShown();

    updateFinalizeAvailability();

    QVector<GuidanceItem> items;
    m_service->buildAreaGuidance(m_snapshot, examId, QStringLiteral("findings"), items);
    // Guidance is built from the stored texts, not from the editors, so it follows a save or a
    // load and not each keystroke.
    m_guidance->setText(findingsGuidanceText(examId, items, m_finding.limitation_summary,
                                             m_finding.recommendation_summary));

    QVector<RuleHit> hits;
    m_service->evaluateWorkflowRules(m_snapshot, examId, QStringLiteral("findings"), hits);
    m_crossEntity->setText(findingsCrossEntityText(hits));
}

// Asks the service on every refresh whether the current user holds one of the four roles. A
// refusal disables the button and puts the service's reason into its tooltip.
void FindingsTab::updateFinalizeAvailability()
{
    const WorkflowResult allowed = m_service->authorize(
        QStringLiteral("findings finalization"),
        {QStringLiteral("examiner"), QStringLiteral("reviewer"), QStringLiteral("supervisor"), QStringLiteral("admin")});
    m_finalize->setEnabled(allowed.ok);
    m_finalize->setToolTip(allowed.ok ? trInterface("Finalize the current findings record.") : allowed.message);
}

FindingRecord FindingsTab::collectFinding() const
{
    // Starts from the loaded record so that values without an input field survive. That includes
    // finalized_at, so a caller that wants a draft or a new time has to change it.
    FindingRecord finding = m_finding;
    finding.exam_id = selectedExamId();
    finding.final_result = comboCode(m_result);
    finding.confidence_level = comboCode(m_confidence);
    finding.limitation_summary = m_limitations->toPlainText();
    finding.recommendation_summary = m_recommendations->toPlainText();
    finding.finalized_by = m_finalizedBy->text().trimmed();
    return finding;
}

// The one way to the service for drafts, finalizing and saving on leaving. On failure it warns and
// skips the reload, because a reload would replace the typed values with the stored ones.
bool FindingsTab::saveCollected(FindingRecord finding)
{
    const WorkflowResult saved = m_service->saveFinding(finding);
    if (!saved.ok) {
        // The form keeps the user's input.
        m_ask.warnOver(this, trInterface(kFindingsTabTitle), findingSaveMessage(saved.message));
        return false;
    }
    // Reading back shows what was stored and resets the edit baseline. It comes before the signal,
    // so listeners find the tab up to date.
    loadSelectedExam();
    emit findingsChanged();
    return true;
}

void FindingsTab::onSaveDraft()
{
    FindingRecord finding = collectFinding();
    // An empty time is what makes this a draft; finalized_by is kept as typed.
    finding.finalized_at.clear();
    saveCollected(finding);
}

// Reopening is saving without a finalized time, so edits waiting in the form are stored along with
// it.
void FindingsTab::onReopen()
{
    onSaveDraft();
}

// Asks for governance anew instead of relying on the text on show. A failed request or the status
// "blocked" ends it before the form or the record changes; other statuses go on to the save.
void FindingsTab::onFinalize()
{
    FindingRecord finding = collectFinding();
    GovernanceSummary summary;
    const WorkflowResult governance =
        m_service->buildGovernanceSummary(m_snapshot, selectedExamId(), QStringLiteral("findings"), summary);
    if (!governance.ok) {
        m_ask.warnOver(this, trInterface(kFindingsTabTitle), trInterfaceText(governance.message));
        return;
    }
    if (summary.status == QLatin1String("blocked")) {
        m_ask.warnOver(this, trInterface(kFindingsTabTitle), findingsBlockedText(summary));
        return;
    }
    // A typed name wins, then the display name of the current user, then "workflow_shell". A field
    // holding only spaces counts as empty. If the save fails afterwards, the name filled in here
    // stays in the field.
    if (m_finalizedBy->text().trimmed().isEmpty()) {
        WorkflowActor actor;
        const bool named = m_service->currentActor(actor).ok && !actor.displayName.isEmpty();
        m_finalizedBy->setText(named ? actor.displayName : QStringLiteral("workflow_shell"));
    }
    // Read again because the finding was collected before the field could be filled in.
    finding.finalized_by = m_finalizedBy->text().trimmed();
    // Local time without a zone, such as "2024-03-05 14:07:09".
    finding.finalized_at = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    saveCollected(finding);
}

void FindingsTab::onOpenReport()
{
    // Emitted without a check, so a receiver gets 0 when no exam is selected.
    emit openReportRequested(selectedExamId());
}

namespace {

// Names the record that typed input belongs to: exam 7 gives "exam:7", no exam gives "exam:0".
QString findingRecordKey(int examId)
{
    return QStringLiteral("exam:%1").arg(examId);
}

} // namespace

// Without an exam there is no record to save to, so edits made then do not count.
bool FindingsTab::hasUnsavedInput() const
{
    return selectedExamId() > 0 && m_input.isEdited();
}

// Passes finalized_at on as loaded, unlike onSaveDraft, which clears it. With nothing to save it
// returns true, so leaving is not held up.
bool FindingsTab::saveUnsavedInput()
{
    if (!hasUnsavedInput())
        return true;
    const QPointer<FindingsTab> alive(this);
    // The operands are evaluated from left to right, so alive is tested after the save. A listener
    // of findingsChanged may have deleted the tab, and the result is then false.
    return saveCollected(collectFinding()) && alive;
}

TypedInput FindingsTab::typedInput() const
{
    return m_input.typedInput(findingRecordKey(selectedExamId()));
}

// The key comes from the exam selected now, so that exam has to be selected before its input is
// put back. Selecting it afterwards would load the record and overwrite the restored fields.
void FindingsTab::restoreTypedInput(const TypedInput &typed)
{
    m_input.reapply(typed, findingRecordKey(selectedExamId()));
}
