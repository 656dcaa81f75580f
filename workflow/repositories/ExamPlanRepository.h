#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct ExamPlanRecord
{
    int exam_plan_id = 0;
    int incident_id = 0;
    int case_person_id = 0;
    int issue_id = 0;
    int question_set_id = 0;
    QString plan_status;
    QString strategy_type;
    QString plan_summary;
    QString timing_profile;
    QString repeat_strategy;
    QString created_at;
    QString updated_at;
    // The state this copy was read in: the plan row with its steps and their confirmations
    // (see rowStateOf and appendChildRowsState).
    QString row_state;
};

struct ExamPlanStepRecord
{
    int exam_plan_step_id = 0;
    int exam_plan_id = 0;
    int sequence_no = 0;
    QString step_type;
    QString step_title;
    QString instruction_text;
    bool required_confirmation = true;
    bool allow_override = false;
    QString expected_input_type;
    QString status_code;
    QString created_at;
    QString updated_at;
};

struct StepConfirmationRecord
{
    int step_confirmation_id = 0;
    int exam_plan_step_id = 0;
    bool confirmed_flag = false;
    QString confirmed_by;
    QString confirmed_at;
    QString override_reason;
    QString notes;
};

// Appends one not yet stored step in the "pending" state.
void appendPendingPlanStep(QVector<ExamPlanStepRecord> &steps, int sequenceNo,
                           const QString &stepType, const QString &stepTitle,
                           const QString &instructionText, bool requiredConfirmation,
                           bool allowOverride, const QString &expectedInputType);

// Examination plans of an incident, their ordered steps and the confirmations recorded
// against those steps (exam_plans, exam_plan_steps, step_confirmations).
class ExamPlanRepository
{
public:
    static constexpr int planListLimit = 1000;
    static constexpr int stepListLimit = 1000;
    static constexpr int confirmationListLimit = 5000;

    explicit ExamPlanRepository(const QString &databasePath);
    explicit ExamPlanRepository(SqliteConnection &borrowed);

    [[nodiscard]] bool insertPlan(ExamPlanRecord &record, QString &error);
    [[nodiscard]] bool updatePlan(const ExamPlanRecord &record, QString &error);
    bool getPlan(int examPlanId, ExamPlanRecord &record, QString &error);
    bool listPlans(int incidentId, QVector<ExamPlanRecord> &records, QString &error);
    bool listSteps(int examPlanId, QVector<ExamPlanStepRecord> &records, QString &error);
    // All or nothing: the plan's steps and their confirmations give way to the new steps in
    // one transaction (a savepoint when the connection is already inside one). The new ids
    // are not written back; list the steps to learn them.
    [[nodiscard]] bool replaceSteps(int examPlanId, const QVector<ExamPlanStepRecord> &steps, QString &error);
    [[nodiscard]] bool setStepStatus(int examPlanStepId, const QString &statusCode, QString &error);
    [[nodiscard]] bool insertConfirmation(StepConfirmationRecord &record, QString &error);
    bool listConfirmations(int examPlanId, QVector<StepConfirmationRecord> &records,
                           QString &error);

    static ExamPlanRecord readPlanRow(const SqliteRow &row);
    static ExamPlanStepRecord readStepRow(const SqliteRow &row);
    static StepConfirmationRecord readConfirmationRow(const SqliteRow &row);

private:
    // Widens the plan row's state by its steps and confirmations.
    bool addPlanChildrenState(ExamPlanRecord &record, const QString &readFailed, QString &error);

    RepositoryConnection m_db;
};
