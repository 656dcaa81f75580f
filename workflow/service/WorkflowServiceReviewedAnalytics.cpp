/*
 * Recalculates an exam's analytics from reviewer-corrected windows and exclusions, and compares
 * such results with the machine's own. The recalculation loads the exam, its events and
 * corrections from the workflow data and the raw signal from the classic database, analyses them,
 * and saves results, audit entry and any override in one call. The comparison only reads stored
 * results of both kinds and builds differences from them, first by question, then by issue and for
 * the whole exam.
 */
#include "workflow/service/WorkflowService.h"

#include "app/SessionRawRows.h"

#include "next/store/analysis/TypedTableDumps.h"
#include "next/store/analysis/save/AtomicAnalysisSave.h"
#include "workflow/service/DecodedAnalysisInput.h"
#include "workflow/service/ReviewedAnalytics.h"

// Each step needs the one before it: the exam gives the incident and session ids, and the events,
// segments and corrections feed the analysis. Nothing is saved until the last call, so a return on
// the way leaves the stored analytics as they were.
WorkflowResult WorkflowService::runReviewedAnalytics(int examId)
{
    // The reviewed layer is what the analytics tab offers to reviewers only; the service holds
    // the same line.
    const WorkflowResult allowed = authorizeCurrentUser(
        QStringLiteral("reviewed analytics recalculation"),
        {QStringLiteral("reviewer"), QStringLiteral("supervisor"), QStringLiteral("admin")});
    if (!allowed.ok)
        return allowed;

    QJsonObject before;
    // Taken before the exam or any other input is read, and handed to the save at the end. Moved
    // further down, it would no longer describe the tables as they were before this run read its
    // inputs.
    if (!snapshotExamAnalysisTables(m_databasePath, examId, true, before))
        return WorkflowResult::failure(QString::fromUtf8(kAnalysisRunNotSaved));
    ExamRecord exam;
    WorkflowResult step = getExam(examId, exam);
    if (!step.ok)
        return step;
    IncidentWorkspaceSnapshot workspace;
    step = loadIncidentWorkspace(exam.incident_id, workspace);
    if (!step.ok)
        return step;
    GovernanceSummary governance;
    step = buildGovernanceSummary(workspace, exam.exam_id, QStringLiteral("analytics_reviewed"),
                                  governance);
    if (!step.ok)
        return step;

    AnalyticsComputation run;
    QVector<QuestionSignalFeatureRecord> machineFeatures;
    QVector<QuestionAnalyticsRecord> machineQuestions;
    QVector<IssueAnalyticsRecord> machineIssues;
    ExamAnalyticsRecord machineExam;
    // The events go straight into the run, as the reviewed analysis works on the same events as
    // the machine. The machine questions are kept for the comparison below, and the machine exam
    // for its analytics_json.
    step = loadExamAnalytics(exam.exam_id, run.events, machineFeatures, machineQuestions,
                             machineIssues, machineExam);
    if (!step.ok)
        return step;
    QVector<ExamAlignmentSegmentRecord> segments;
    step = listAlignmentSegments(exam.exam_id, segments);
    if (!step.ok)
        return step;
    QVector<AnalyticsWindowCorrectionRecord> corrections;
    QVector<AnalyticsSegmentExclusionRecord> exclusions;
    step = loadAnalyticsCorrections(exam.exam_id, corrections, exclusions);
    if (!step.ok)
        return step;
    if (run.events.isEmpty())
        return WorkflowResult::failure(
            QStringLiteral("Reviewed analytics require saved machine question events."));

    QVector<int> packageNumbers;
    QVector<ClassicDatabase::ChartRow> raw;
    QVector<PulseRecord> heart;
    bool heartRead = false;
    {
        // The classic database object lives only in this inner block, so it is gone before the
        // analysis and the save begin.
        ClassicDatabase classic(m_analyticsDatabasePath);
        // Only a whole recording goes on. An incomplete one is refused with its own text, because
        // results from part of the signal would look like results for the full exam.
        switch (SessionRawRows::state(classic, SessionRawRows::sessionsFolderOf(m_analyticsDatabasePath),
                                      exam.legacy_session_id)) {
        case SessionRawRows::State::Whole:
            break;
        case SessionRawRows::State::Incomplete:
            return WorkflowResult::failure(QString::fromLatin1(SessionRawRows::incompleteText));
        case SessionRawRows::State::Unreadable:
            return WorkflowResult::failure(
                QStringLiteral("Failed to load raw signal packets for reviewed analytics."));
        }
        // The two vectors run in parallel, one package number for each row. Different lengths
        // would pair numbers with the wrong rows, so that counts as a failed load.
        if (!classic.rawPackets(exam.legacy_session_id, packageNumbers, raw)
            || packageNumbers.size() != raw.size())
            return WorkflowResult::failure(
                QStringLiteral("Failed to load raw signal packets for reviewed analytics."));
        if (raw.isEmpty())
            return WorkflowResult::failure(
                QStringLiteral("No raw signal packets are stored for the linked legacy session."));
        // Pulse data is optional, unlike the raw packets: a failed read does not stop the run.
        // Rows read before the failure are dropped, and heartRead is passed on so that "could not
        // be read" stays distinct from "none stored".
        heartRead = classic.pulseRows(exam.legacy_session_id, heart);
        if (!heartRead)
            heart.clear();
    }

    QJsonObject manifest = buildDecodedAnalysisInput(packageNumbers, raw, heart, heartRead);
    // Has to be added before the analysis, which receives the manifest. It ties the result to the
    // corrections, exclusions and segments it was made from, besides the signal itself.
    manifest.insert(QStringLiteral("review_window_inputs_sha256"),
                    buildReviewWindowInputs(corrections, exclusions, segments));
    analyseReviewedEvents(run, exam, segments, corrections, exclusions, raw, heart, manifest,
                          machineExam.analytics_json);

    // Each reviewed result against the machine result of the same event.
    bool changed = false;
    for (const QuestionAnalyticsRecord &reviewed : qAsConst(run.questionAnalytics)) {
        for (const QuestionAnalyticsRecord &machine : qAsConst(machineQuestions)) {
            if (machine.event_id != reviewed.event_id)
                continue;
            // Either state is enough: if event 9 keeps its interpretation but gets another quality
            // state, the run counts as changed. A reviewed event with no machine result does not
            // count.
            changed = changed || machine.interpretation_state != reviewed.interpretation_state
                || machine.quality_state != reviewed.quality_state;
            break;
        }
    }
    WorkflowOverrideRecord override;
    // The override is filled in only when a result differs; otherwise the save gets a null pointer
    // and no override.
    if (changed) {
        override.incident_id = exam.incident_id;
        override.exam_id = exam.exam_id;
        override.entity_name = QStringLiteral("reviewed_exam_analytics");
        override.entity_id = exam.exam_id;
        override.override_type = QStringLiteral("reviewed_analytics_interpretation_change");
        override.override_reason = QStringLiteral(
            "Reviewed window corrections or exclusions changed one or more analytic interpretations.");
        override.performed_by = actorDisplayName();
        WorkflowActor actor;
        // An actor who cannot be resolved is recorded with user id 0, and the display name still
        // says who acted.
        override.performed_by_user_id = resolveActor(actor).ok ? actor.workflowUserId : 0;
        override.performed_by_role_code = primaryRoleCode();
        override.notes = run.examAnalytics.machine_interpretation;
    }

    AuditLogRecord audit;
    audit.entity_name = QStringLiteral("kestrilon_exams");
    audit.entity_id = exam.exam_id;
    audit.action_type = QStringLiteral("run_reviewed_analytics");
    audit.new_value = run.examAnalytics.machine_interpretation;
    audit.performed_by = actorDisplayName();
    audit.note = QStringLiteral(
        "Reviewed post-exam analytics recalculated from corrected windows and exclusions.");
    // Must come before the three vectors are emptied, since it is built from them. Emptying them
    // then lets go of the raw signal, which can be large, before the save starts.
    run.decodedInputs = buildDecodedInputSnapshot(packageNumbers, raw, heart, heartRead);
    packageNumbers = QVector<int>();
    raw = QVector<ClassicDatabase::ChartRow>();
    heart = QVector<PulseRecord>();

    QString saveError;
    if (!saveAnalysisRunAtomically(m_databasePath, exam, run, true, before, audit,
                                   changed ? &override : nullptr, saveError))
        return WorkflowResult::failure(saveError);
    return WorkflowResult::success(QStringLiteral("Reviewed post-exam analytics recalculated."));
}

// The three results are filled only at the end, after every read has succeeded, so a failure
// leaves the caller's variables untouched.
WorkflowResult WorkflowService::compareReviewedAnalytics(int examId,
                                                         QVector<QuestionAnalyticsDiff> &questionDiffs,
                                                         QVector<IssueAnalyticsDiff> &issueDiffs,
                                                         ExamAnalyticsDiff &examDiff)
{
    // Only what the comparison reads: signal features and repeat groups play no part in it, an
    // event only its ids, a question's analytics only its states, and the events with their
    // windows, corrections and exclusions only where a question's analytics exist (an event
    // without them is passed over). The office analytics compare every analysed exam.
    QVector<ExamQuestionEventRecord> events;
    QVector<QuestionAnalyticsRecord> machineQuestions, reviewedQuestions;
    QVector<IssueAnalyticsRecord> machineIssues, reviewedIssues;
    ExamAnalyticsRecord machineExam, reviewedExam;
    QVector<ExamAlignmentSegmentRecord> segments;
    QVector<AnalyticsWindowCorrectionRecord> corrections;
    QVector<AnalyticsSegmentExclusionRecord> exclusions;
    QString error;
    // The chain stops at the first read that fails, so error holds the text of that read.
    if (!m_questionAnalytics.listStatesByExam(examId, machineQuestions, error)
        || !m_reviewedQuestionAnalytics.listStatesByExam(examId, reviewedQuestions, error)
        || !m_issueAnalytics.listByExam(examId, machineIssues, error)
        || !m_reviewedIssueAnalytics.listByExam(examId, reviewedIssues, error)
        || !m_examAnalytics.get(examId, machineExam, error)
        || !m_reviewedExamAnalytics.get(examId, reviewedExam, error))
        return WorkflowResult::failure(error);
    // One side is enough: a question with only a machine result, or only a reviewed one, still
    // needs its event and windows for the comparison.
    if (!machineQuestions.isEmpty() || !reviewedQuestions.isEmpty()) {
        if (!m_examQuestionEvents.listIdsByExam(examId, events, error))
            return WorkflowResult::failure(error);
        WorkflowResult step = listAlignmentSegments(examId, segments);
        if (!step.ok)
            return step;
        step = loadAnalyticsCorrections(examId, corrections, exclusions);
        if (!step.ok)
            return step;
    }
    // An exam with no stored analytics leaves the id below 1. Setting it here lets the difference
    // name the right exam even when one side, or both, are missing.
    if (machineExam.exam_id < 1)
        machineExam.exam_id = examId;
    if (reviewedExam.exam_id < 1)
        reviewedExam.exam_id = examId;
    // The order matters: the issue and exam differences are built from the question differences,
    // so these have to be complete first.
    buildQuestionAnalyticsDiffs(events, segments, machineQuestions, reviewedQuestions, corrections,
                                exclusions, questionDiffs);
    buildIssueAnalyticsDiffs(machineIssues, reviewedIssues, questionDiffs, issueDiffs);
    buildExamAnalyticsDiff(machineExam, reviewedExam, questionDiffs, examDiff);
    return WorkflowResult::success();
}
