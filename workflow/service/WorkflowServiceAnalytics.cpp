/*
 * Runs the machine analytics of one exam from its recorded session and stores the outcome.
 * runMachineAnalytics() snapshots the exam's tables, loads the exam, workspace, governance,
 * questions and events, and hands them to computeMachineAnalytics(), which reads the recording
 * from a separate analytics database. The result is then saved against the first snapshot, so a
 * run built on inputs that changed meanwhile can be refused. The snapshot must therefore come
 * before all other reads.
 */
#include "workflow/service/WorkflowService.h"

#include "app/SessionRawRows.h"

#include "next/store/analysis/TypedTableDumps.h"
#include "next/store/analysis/save/AtomicAnalysisSave.h"
#include "workflow/service/DecodedAnalysisInput.h"
#include "workflow/service/MachineAnalytics.h"

namespace {

const char kNoRawRows[] = "No raw signal packets are stored for the linked legacy session.";
const char kBackfillNote[] =
    "Backfilled from protected-runtime question markers; packet alignment is exact, while "
    "wall-clock timing remains approximate.";
const char kUnmappedAsk[] =
    "Some legacy question asks could not be mapped to workflow questions and were analyzed as "
    "unmapped asks.";

}

// Fills result from the recording and the loaded workflow data, and writes nothing to the workflow
// tables itself. An early return leaves the reason in result.message; the caller then judges the
// run by result.ok.
void WorkflowService::computeMachineAnalytics(const QString &databasePath,
                                              AnalyticsComputation &result, const ExamRecord &exam,
                                              const QVector<IncidentIssueRecord> &issues,
                                              const QVector<QuestionRecord> &questions,
                                              const QVector<ExamQuestionEventRecord> &events,
                                              const GovernanceSummary &governance)
{
    // Starts from a blank result, so nothing of an earlier run survives in an object that is used
    // again.
    result = AnalyticsComputation();
    result.examAnalytics.exam_id = exam.exam_id;
    result.examAnalytics.analytics_status = QStringLiteral("draft");
    result.events = events;
    if (exam.exam_id < 1) {
        result.message = QStringLiteral("Exam analytics require a valid workflow exam.");
        return;
    }
    if (exam.legacy_session_id < 1) {
        result.message = QStringLiteral("Exam analytics require a linked protected-runtime session.");
        return;
    }

    ClassicDatabase classic(databasePath);
    // A fill cut short holds the recording's first rows only: never analysed as the whole.
    switch (SessionRawRows::state(classic, SessionRawRows::sessionsFolderOf(databasePath), exam.legacy_session_id)) {
    case SessionRawRows::State::Whole:
        break;
    case SessionRawRows::State::Incomplete:
        result.message = QString::fromLatin1(SessionRawRows::incompleteText);
        return;
    case SessionRawRows::State::Unreadable:
        result.message = QStringLiteral("Failed to load raw signal packets for the linked legacy session.");
        return;
    }
    QVector<int> packageNumbers;
    QVector<ClassicDatabase::ChartRow> raw;
    // The two lists are parallel, entry i of one belonging to row i of the other, so unequal
    // lengths are treated as a failed read.
    if (!classic.rawPackets(exam.legacy_session_id, packageNumbers, raw)
        || packageNumbers.size() != raw.size()) {
        result.message =
            QStringLiteral("Failed to load raw signal packets for the linked legacy session.");
        return;
    }
    // Without rows every window is empty: refuse rather than store a run about nothing.
    if (raw.isEmpty()) {
        result.message = QString::fromLatin1(kNoRawRows);
        return;
    }
    // Only the consumed fields of the pulse rows are kept: a whole row is twenty times larger.
    QVector<DecodedHeartRow> heart;
    const bool heartRead = classic.forEachPulseRow(exam.legacy_session_id, [&](const PulseRecord &row) {
        heart.append(DecodedHeartRow{row.time, row.hr, row.hrRaw});
    });
    // A read that broke off part way is dropped whole, so half a pulse series is never analysed.
    // The run goes on without pulse rows, and heartRead lets the input records tell a failed read
    // from a session that has none.
    if (!heartRead)
        heart.clear();
    heart.squeeze();

    QJsonObject manifest;
    {
        // Lives only in this block: both descriptions of the input are built while the package
        // numbers are still there, and nothing uses them once they are released below.
        const DecodedAnalysisRows consumed{packageNumbers, raw, heart, heartRead};
        manifest = buildDecodedAnalysisInput(consumed);
        result.decodedInputs = buildDecodedInputSnapshot(consumed);
    }
    packageNumbers.clear();
    packageNumbers.squeeze();

    // Stored events take precedence. Only an exam without any has its events rebuilt from the
    // session's question markers.
    if (result.events.isEmpty()) {
        QVector<int> askTimes, askQuestions, timesToAsk, sinceAnswer;
        if (!classic.sessionQuestions(exam.legacy_session_id, askTimes, askQuestions, timesToAsk,
                                      sinceAnswer)) {
            result.message = QStringLiteral("Failed to reconstruct legacy session question markers.");
            return;
        }
        QVector<int> answerTimes, answerQuestions, timesToAnswer;
        QVector<bool> answers;
        // Missing answers do not end the run, as missing asks do. Both lists are emptied, so the
        // loop below finds no answer and the events are kept unanswered.
        if (!classic.sessionAnswers(exam.legacy_session_id, answerTimes, answerQuestions, answers,
                                    timesToAnswer)
            || answerTimes.size() != answers.size()) {
            answerTimes.clear();
            answers.clear();
        }
        // Moves forward only, which relies on asks and answers both being in package order. With
        // asks at 100 and 200 and answers at 90, 130 and 250, the 90 is skipped, ask 100 takes 130
        // and ask 200 takes 250.
        int cursor = 0;
        for (int k = 0; k < askTimes.size(); ++k) {
            ExamQuestionEventRecord e;
            e.exam_id = exam.exam_id;
            e.legacy_session_id = exam.legacy_session_id;
            e.sequence_no = k + 1;
            // A list shorter than the asks yields 0 here, and the wording lookup below is then
            // skipped.
            e.legacy_question_id = askQuestions.value(k);
            e.asked_package_no = askTimes.at(k);
            e.issue_id = exam.issue_id;
            e.capture_state = QStringLiteral("backfilled");
            e.capture_note = QString::fromLatin1(kBackfillNote);
            // Asks and workflow questions are paired by position, not by id. With 10 questions and
            // 12 asks, the last two keep no question id and raise the warning.
            if (k < questions.size()) {
                e.question_id = questions.at(k).question_id;
                e.question_type = questions.at(k).question_type;
            } else {
                result.warnings << QString::fromLatin1(kUnmappedAsk);
            }
            if (e.legacy_question_id >= 1) {
                QString text, color, type;
                bool badflag = false;
                int sn = 0, timernext = 0;
                if (classic.question(e.legacy_question_id, text, badflag, color, type, sn,
                                     timernext)) {
                    e.actual_wording_used = text;
                    // The workflow question's type wins; the session's own type only fills a gap.
                    if (e.question_type.isEmpty())
                        e.question_type = type;
                }
            }
            while (cursor < answerTimes.size() && answerTimes.at(cursor) < e.asked_package_no)
                ++cursor;
            if (cursor < answerTimes.size()) {
                e.answered_package_no = answerTimes.at(cursor);
                e.answer_text = answers.at(cursor) ? QStringLiteral("yes") : QStringLiteral("no");
                // Stepping past the answer keeps it from being given to the next ask as well.
                ++cursor;
            }
            result.events.append(e);
        }
    }
    if (result.events.isEmpty()) {
        result.message = QStringLiteral("No question events are available for analytics yet.");
        return;
    }
    analyseMachineEvents(result, exam, issues, governance, raw, heart, manifest);
}

WorkflowResult WorkflowService::runMachineAnalytics(int examId, bool *inputsChanged)
{
    // Cleared first, so every early failure below reports unchanged inputs. The pointer may be
    // null when the caller does not care.
    if (inputsChanged)
        *inputsChanged = false;
    QJsonObject before;
    // Taken before anything else is read: a change made at any point during the run then shows as
    // a difference from it.
    if (!snapshotExamAnalysisTables(m_databasePath, examId, false, before))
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
    step = buildGovernanceSummary(workspace, exam.exam_id, QStringLiteral("analytics"), governance);
    if (!step.ok)
        return step;
    QVector<QuestionRecord> questions;
    // An exam without a question set is still analysed; questions stays empty, and any rebuilt ask
    // counts as unmapped.
    if (exam.question_set_id > 0) {
        QuestionSetRecord set;
        step = loadQuestionSet(exam.question_set_id, set, questions);
        if (!step.ok)
            return step;
    }
    QVector<ExamQuestionEventRecord> events;
    QString error;
    if (!m_examQuestionEvents.listByExam(exam.exam_id, events, error))
        return WorkflowResult::failure(error);

    AnalyticsComputation run;
    computeMachineAnalytics(m_analyticsDatabasePath, run, exam, workspace.issues, questions, events,
                            governance);
    if (!run.ok)
        return WorkflowResult::failure(run.message, run.warnings);

    // Only filled in here and handed to the save together with the run, so no audit entry is
    // written when the computation has failed.
    AuditLogRecord audit;
    audit.entity_name = QStringLiteral("exam_analytics");
    audit.entity_id = exam.exam_id;
    audit.action_type = QStringLiteral("analyze");
    audit.new_value = run.examAnalytics.machine_interpretation;
    audit.performed_by = actorDisplayName();
    audit.note = QStringLiteral("Post-exam machine-assisted analytics refreshed.");
    QString saveError;
    if (!saveAnalysisRunAtomically(m_databasePath, exam, run, false, before, audit, nullptr,
                                   saveError)) {
        // Refused as another save rewrote what the run read (the exam, its events, questions or
        // issues): not a fault of the run, which the caller may run again on what is stored now.
        QJsonObject now;
        // The second snapshot is made only for a caller that asked. If it cannot be read, the flag
        // stays false and the failure is reported as an ordinary one.
        if (inputsChanged && snapshotExamAnalysisTables(m_databasePath, examId, false, now))
            *inputsChanged = now != before;
        return WorkflowResult::failure(saveError, run.warnings);
    }
    return WorkflowResult::success(run.message, run.warnings);
}
