/*
 * Stores examination plans, their steps and the confirmations of those steps. Each operation binds
 * its values into a RepositoryStatement in parameter order, and the readers turn rows back into
 * records by column position. A plan read through getPlan or listPlans also carries a row_state
 * built from its own row, then its steps, then its confirmations, so that two reads can be
 * compared for a change in any of them. replaceSteps is the one operation here that spans several
 * writes, and it runs them in one transaction.
 */
#include "workflow/repositories/ExamPlanRepository.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RowState.h"
#include "workflow/repositories/RepositoryTransaction.h"

namespace {

// The column order is the one readPlanRow indexes, from exam_plan_id at 0 to updated_at at 11. The
// text ends in a space so that callers can add their own WHERE clause.
const QString kPlanSelect = QStringLiteral(
    "SELECT exam_plan_id, incident_id, case_person_id, issue_id, question_set_id, plan_status, "
    "strategy_type, plan_summary, timing_profile, repeat_strategy, created_at, updated_at "
    "FROM exam_plans ");

// Every column of the plan's steps and of their confirmations: a step decided by another copy
// changes the plan's state even when the plan row itself reads the same.
const QString kPlanStepsState = QStringLiteral(
    "SELECT * FROM exam_plan_steps WHERE exam_plan_id=?1 ORDER BY exam_plan_step_id;");
// A confirmation is tied to the plan through its step, hence the join. The fixed order by id keeps
// unchanged rows from producing a different state.
const QString kPlanConfirmationsState = QStringLiteral(
    "SELECT c.* FROM step_confirmations c INNER JOIN exam_plan_steps s "
    "ON s.exam_plan_step_id=c.exam_plan_step_id WHERE s.exam_plan_id=?1 "
    "ORDER BY c.step_confirmation_id;");

}

// The ids of the new step stay 0: replaceSteps supplies the plan id itself and the database
// numbers the row. The caller chooses sequenceNo, and nothing here checks it against the steps
// already in the list.
void appendPendingPlanStep(QVector<ExamPlanStepRecord> &steps, int sequenceNo,
                           const QString &stepType, const QString &stepTitle,
                           const QString &instructionText, bool requiredConfirmation,
                           bool allowOverride, const QString &expectedInputType)
{
    ExamPlanStepRecord step;
    step.sequence_no = sequenceNo;
    step.step_type = stepType;
    step.step_title = stepTitle;
    step.instruction_text = instructionText;
    step.required_confirmation = requiredConfirmation;
    step.allow_override = allowOverride;
    step.expected_input_type = expectedInputType;
    step.status_code = QStringLiteral("pending");
    steps.append(step);
}

ExamPlanRepository::ExamPlanRepository(const QString &databasePath) : m_db(databasePath)
{
}

ExamPlanRepository::ExamPlanRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool ExamPlanRepository::insertPlan(ExamPlanRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "INSERT INTO exam_plans (incident_id, case_person_id, issue_id, question_set_id, "
        "plan_status, strategy_type, plan_summary, timing_profile, repeat_strategy, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, CURRENT_TIMESTAMP);"));
    s.integer(record.incident_id).integer(record.case_person_id).integer(record.issue_id)
        .integer(record.question_set_id).text(record.plan_status).text(record.strategy_type)
        .text(record.plan_summary).text(record.timing_profile).text(record.repeat_strategy);
    // insertRow gets exam_plan_id to hand back the id of the new row. The timestamps and row_state
    // in the record are not refreshed, so a caller that needs them reads the plan again with
    // getPlan.
    if (!s.insertRow(QStringLiteral("Failed to prepare exam plan insert"),
                     QStringLiteral("Failed to insert exam plan"), record.exam_plan_id, error))
        return false;
    return true;
}

// Writes five descriptive fields only. The incident, person, issue and question set of the plan
// stay as inserted, whatever the record holds, and the number of rows changed is not examined
// here.
bool ExamPlanRepository::updatePlan(const ExamPlanRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "UPDATE exam_plans SET plan_status=?1, strategy_type=?2, plan_summary=?3, "
        "timing_profile=?4, repeat_strategy=?5, updated_at=CURRENT_TIMESTAMP "
        "WHERE exam_plan_id=?6;"));
    s.text(record.plan_status).text(record.strategy_type).text(record.plan_summary)
        .text(record.timing_profile).text(record.repeat_strategy).integer(record.exam_plan_id);
    return s.execute(QStringLiteral("Failed to prepare exam plan update"),
                     QStringLiteral("Failed to update exam plan"), error);
}

bool ExamPlanRepository::getPlan(int examPlanId, ExamPlanRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), kPlanSelect + QStringLiteral("WHERE exam_plan_id=?1;"));
    s.integer(examPlanId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare exam plan lookup"),
                 QStringLiteral("Failed to read exam plan"), 1, rows, error))
        return false;
    if (rows.isEmpty()) {
        error = QStringLiteral("Exam plan was not found.");
        return false;
    }
    // Work goes on in a local copy, so the caller's record keeps its old content if reading the
    // steps or confirmations fails.
    ExamPlanRecord read = readPlanRow(rows.first());
    if (!addPlanChildrenState(read, QStringLiteral("Failed to read exam plan"), error))
        return false;
    record = read;
    return true;
}

// Needs exam_plan_id and the row's own row_state already filled in, as readPlanRow leaves them.
// Steps are added before confirmations, and that order must stay the same for states to be
// comparable. If the second lookup fails, row_state may already hold the steps, which is why both
// callers drop the record on failure.
bool ExamPlanRepository::addPlanChildrenState(ExamPlanRecord &record, const QString &readFailed,
                                              QString &error)
{
    return appendChildRowsState(m_db.connection(), kPlanStepsState, record.exam_plan_id, readFailed,
                                record.row_state, error)
        && appendChildRowsState(m_db.connection(), kPlanConfirmationsState, record.exam_plan_id,
                                readFailed, record.row_state, error);
}

// Newest plans come first, and the higher id leads when two share a created_at. The list is
// emptied before the query, so old entries do not survive a failure.
bool ExamPlanRepository::listPlans(int incidentId, QVector<ExamPlanRecord> &records,
                                   QString &error)
{
    records.clear();
    RepositoryStatement s(m_db.connection(), kPlanSelect + QStringLiteral(
        "WHERE incident_id=?1 ORDER BY created_at DESC, exam_plan_id DESC;"));
    s.integer(incidentId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare exam plan list"),
                 QStringLiteral("Failed to list exam plans"), planListLimit, rows, error))
        return false;
    // Each plan needs two more lookups for its state: ten plans mean one list query and twenty
    // calls of appendChildRowsState.
    for (const SqliteRow &row : rows) {
        ExamPlanRecord read = readPlanRow(row);
        if (!addPlanChildrenState(read, QStringLiteral("Failed to list exam plans"), error)) {
            records.clear();
            return false;
        }
        records.append(read);
    }
    return true;
}

bool ExamPlanRepository::listSteps(int examPlanId, QVector<ExamPlanStepRecord> &records,
                                   QString &error)
{
    records.clear();
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT exam_plan_step_id, exam_plan_id, sequence_no, step_type, step_title, "
        "instruction_text, required_confirmation, allow_override, expected_input_type, "
        "status_code, created_at, updated_at FROM exam_plan_steps WHERE exam_plan_id=?1 "
        "ORDER BY sequence_no ASC;"));
    s.integer(examPlanId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare exam plan step list"),
                 QStringLiteral("Failed to list exam plan steps"), stepListLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readStepRow(row));
    return true;
}

// An empty list of steps is allowed and leaves the plan with none. Old confirmations go even when
// a step is handed back unchanged, since it gets a new row: three confirmed steps replaced by the
// same three end as three rows with no confirmations.
bool ExamPlanRepository::replaceSteps(int examPlanId, const QVector<ExamPlanStepRecord> &steps,
                                      QString &error)
{
    SqliteConnection &connection = m_db.connection();
    if (!connection.isOpen()) {
        // Without a handle every operation reports its first statement's prepare message.
        error = QStringLiteral("Failed to prepare step confirmation delete");
        return false;
    }
    // From here each early return leaves the transaction uncommitted, and the end of its scope
    // undoes the deletes and inserts made so far.
    RepositoryTransaction transaction(connection);
    if (!transaction.begin()) {
        error = RepositoryStatement::failureText(
            connection, QStringLiteral("Failed to begin exam plan step replacement"));
        return false;
    }
    {
        // Confirmations go first because the subquery finds them through the steps; with the steps
        // already gone it would match nothing.
        RepositoryStatement s(connection, QStringLiteral(
            "DELETE FROM step_confirmations WHERE exam_plan_step_id IN (SELECT exam_plan_step_id "
            "FROM exam_plan_steps WHERE exam_plan_id=?1);"));
        s.integer(examPlanId);
        if (!s.execute(QStringLiteral("Failed to prepare step confirmation delete"),
                       QStringLiteral("Failed to delete prior step confirmations"), error))
            return false;
    }
    {
        RepositoryStatement s(connection,
                              QStringLiteral("DELETE FROM exam_plan_steps WHERE exam_plan_id=?1;"));
        s.integer(examPlanId);
        if (!s.execute(QStringLiteral("Failed to prepare exam plan step delete"),
                       QStringLiteral("Failed to delete prior exam plan steps"), error))
            return false;
    }
    // The plan id comes from the argument; the exam_plan_id and exam_plan_step_id inside each step
    // are ignored, so steps listed from another plan can be passed in to copy them. status_code is
    // stored as given and not reset to "pending".
    for (const ExamPlanStepRecord &step : steps) {
        RepositoryStatement s(connection, QStringLiteral(
            "INSERT INTO exam_plan_steps (exam_plan_id, sequence_no, step_type, step_title, "
            "instruction_text, required_confirmation, allow_override, expected_input_type, "
            "status_code, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
            "CURRENT_TIMESTAMP);"));
        s.integer(examPlanId).integer(step.sequence_no).text(step.step_type)
            .text(step.step_title).text(step.instruction_text)
            .boolean(step.required_confirmation).boolean(step.allow_override)
            .text(step.expected_input_type).text(step.status_code);
        int stepId = 0;
        if (!s.insertRow(QStringLiteral("Failed to prepare exam plan step insert"),
                         QStringLiteral("Failed to insert exam plan step"), stepId, error))
            return false;
    }
    if (!transaction.commit()) {
        error = RepositoryStatement::failureText(
            connection, QStringLiteral("Failed to commit exam plan step replacement"));
        return false;
    }
    return true;
}

// The text is stored without a check against known codes. The change shows in the plan's row_state
// at the next read, although the exam_plans row itself is untouched.
bool ExamPlanRepository::setStepStatus(int examPlanStepId, const QString &statusCode,
                                       QString &error)
{
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "UPDATE exam_plan_steps SET status_code=?1, updated_at=CURRENT_TIMESTAMP "
        "WHERE exam_plan_step_id=?2;"));
    s.text(statusCode).integer(examPlanStepId);
    return s.execute(QStringLiteral("Failed to prepare step status update"),
                     QStringLiteral("Failed to update step status"), error);
}

// confirmed_at comes from the caller and not from the database clock, and listConfirmations sorts
// by it. Each successful call adds a row, so confirming a step twice keeps both entries.
bool ExamPlanRepository::insertConfirmation(StepConfirmationRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "INSERT INTO step_confirmations (exam_plan_step_id, confirmed_flag, confirmed_by, "
        "confirmed_at, override_reason, notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6);"));
    s.integer(record.exam_plan_step_id).boolean(record.confirmed_flag).text(record.confirmed_by)
        .text(record.confirmed_at).text(record.override_reason).text(record.notes);
    if (!s.insertRow(QStringLiteral("Failed to prepare step confirmation insert"),
                     QStringLiteral("Failed to insert step confirmation"), record.step_confirmation_id, error))
        return false;
    return true;
}

// Covers the whole plan in one list, latest confirmed_at first; the step id in each record tells
// where it belongs. For a step confirmed more than once, the first record met is the latest.
bool ExamPlanRepository::listConfirmations(int examPlanId,
                                           QVector<StepConfirmationRecord> &records,
                                           QString &error)
{
    records.clear();
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT c.step_confirmation_id, c.exam_plan_step_id, c.confirmed_flag, "
        "COALESCE(c.confirmed_by,''), c.confirmed_at, COALESCE(c.override_reason,''), "
        "COALESCE(c.notes,'') FROM step_confirmations c INNER JOIN exam_plan_steps s "
        "ON s.exam_plan_step_id=c.exam_plan_step_id WHERE s.exam_plan_id=?1 "
        "ORDER BY c.confirmed_at DESC, c.step_confirmation_id DESC;"));
    s.integer(examPlanId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare step confirmation list"),
                 QStringLiteral("Failed to list step confirmations"), confirmationListLimit,
                 rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readConfirmationRow(row));
    return true;
}

ExamPlanRecord ExamPlanRepository::readPlanRow(const SqliteRow &row)
{
    ExamPlanRecord r;
    // Eleven columns are required and updated_at is optional. A shorter row gives a default record
    // with ids 0 and an empty row_state.
    if (row.size() < 11)
        return r;
    r.exam_plan_id = RepositoryValue::toInt(row.at(0));
    r.incident_id = RepositoryValue::toInt(row.at(1));
    r.case_person_id = RepositoryValue::toInt(row.at(2));
    r.issue_id = RepositoryValue::toInt(row.at(3));
    r.question_set_id = RepositoryValue::toInt(row.at(4));
    r.plan_status = row.at(5);
    r.strategy_type = row.at(6);
    r.plan_summary = row.at(7);
    r.timing_profile = row.at(8);
    r.repeat_strategy = row.at(9);
    r.created_at = row.at(10);
    if (row.size() > 11)
        r.updated_at = row.at(11);
    // Covers the plan row alone; addPlanChildrenState appends to it later, so it has to be set
    // first.
    r.row_state = rowStateOf(row);
    return r;
}

ExamPlanStepRecord ExamPlanRepository::readStepRow(const SqliteRow &row)
{
    ExamPlanStepRecord r;
    // A short row gives the defaults, which are not all zero: required_confirmation is true.
    if (row.size() < 11)
        return r;
    r.exam_plan_step_id = RepositoryValue::toInt(row.at(0));
    r.exam_plan_id = RepositoryValue::toInt(row.at(1));
    r.sequence_no = RepositoryValue::toInt(row.at(2));
    r.step_type = row.at(3);
    r.step_title = row.at(4);
    r.instruction_text = row.at(5);
    r.required_confirmation = RepositoryValue::toBool(row.at(6));
    r.allow_override = RepositoryValue::toBool(row.at(7));
    r.expected_input_type = row.at(8);
    r.status_code = row.at(9);
    r.created_at = row.at(10);
    if (row.size() > 11)
        r.updated_at = row.at(11);
    return r;
}

// Needs all seven columns, in the order of the select in listConfirmations, where COALESCE has
// already turned NULL in confirmed_by, override_reason and notes into empty text.
StepConfirmationRecord ExamPlanRepository::readConfirmationRow(const SqliteRow &row)
{
    StepConfirmationRecord r;
    if (row.size() < 7)
        return r;
    r.step_confirmation_id = RepositoryValue::toInt(row.at(0));
    r.exam_plan_step_id = RepositoryValue::toInt(row.at(1));
    r.confirmed_flag = RepositoryValue::toBool(row.at(2));
    r.confirmed_by = row.at(3);
    r.confirmed_at = row.at(4);
    r.override_reason = row.at(5);
    r.notes = row.at(6);
    return r;
}
