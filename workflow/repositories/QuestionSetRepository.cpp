/*
 * Stores question sets in question_sets_v2 and hands out version numbers for them. Single and list
 * reads share one SELECT, and readRow turns each row into a record whose row_state is a digest
 * over the set and its questions. Inserts and updates share one binder, so their first twelve
 * placeholders must keep the same order. A caller that needs a version number calls nextVersionNo
 * first, puts the result into the record and then inserts it.
 */
#include "workflow/repositories/QuestionSetRepository.h"

#include "workflow/repositories/RepositoryStatement.h"

#include <QCryptographicHash>

#include <limits>

namespace {

// Ends with a space so that callers can append their WHERE clause directly. Columns 0 to 13 are
// plain values and column 14 is the state text. The COALESCE around the subquery matters for a set
// without questions: group_concat then gives NULL, and NULL joined with || would turn the whole
// state text into NULL. The questions are sorted by id before joining because unchanged questions
// have to give the same text each time.
const QString kQuestionSetRepositorySelect = QStringLiteral(
    "SELECT question_set_id, incident_id, case_person_id, issue_id, set_name, exam_type, "
    "technique_name, language_code, version_no, scope_statement, pretest_summary, "
    "operator_status, qa_status, created_at, quote(incident_id)||quote(case_person_id)||"
    "quote(issue_id)||quote(set_name)||quote(exam_type)||quote(technique_name)||"
    "quote(language_code)||quote(version_no)||quote(scope_statement)||quote(pretest_summary)||"
    "quote(operator_status)||quote(qa_status)||quote(updated_at)||"
    // The set's questions belong to its state: a question reworded elsewhere (the pretest's final
    // wording) makes every older copy of the set stale, for a save as for a delete.
    "COALESCE((SELECT group_concat(v, ',') FROM (SELECT quote(q.question_id)||quote(q.sequence_no)||"
    "quote(q.question_type)||quote(q.question_text)||quote(q.short_label)||quote(q.operational_definition)||"
    "quote(q.time_anchor_text)||quote(q.location_anchor_text)||quote(q.target_issue_code)||quote(q.is_scored)||"
    "quote(q.is_active)||quote(q.updated_at) AS v FROM questions_v2 q WHERE q.question_set_id = "
    "question_sets_v2.question_set_id ORDER BY q.question_id)), '') FROM question_sets_v2 ");

// Binds ?1 to ?12 for both INSERT and UPDATE. The record's id is left out because only the UPDATE
// needs it, as ?13 after these.
void bindStoredQuestionSetRepository(RepositoryStatement &s, const QuestionSetRecord &r)
{
    s.integer(r.incident_id).integer(r.case_person_id).integer(r.issue_id).text(r.set_name)
        .text(r.exam_type).text(r.technique_name).text(r.language_code).integer(r.version_no)
        .text(r.scope_statement).text(r.pretest_summary).text(r.operator_status)
        .text(r.qa_status);
}

}

QuestionSetRepository::QuestionSetRepository(const QString &databasePath) : m_db(databasePath)
{
}

QuestionSetRepository::QuestionSetRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

// Stores version_no as it stands in the record, 0 included. The statement leaves the timestamps to
// the table, and insertRow receives the record's id field for the new key.
bool QuestionSetRepository::insert(QuestionSetRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "INSERT INTO question_sets_v2 (incident_id, case_person_id, issue_id, set_name, "
        "exam_type, technique_name, language_code, version_no, scope_statement, "
        "pretest_summary, operator_status, qa_status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
        "?9, ?10, ?11, ?12);"));
    bindStoredQuestionSetRepository(s, record);
    if (!s.insertRow(QStringLiteral("Failed to prepare question set insert"),
                     QStringLiteral("Failed to insert question set"), record.question_set_id, error))
        return false;
    return true;
}

// Rewrites all twelve bound columns, so the record must be complete; a field left at its default
// replaces the stored value. The record is const, so its row_state still describes the row before
// this update.
bool QuestionSetRepository::update(const QuestionSetRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "UPDATE question_sets_v2 SET incident_id=?1, case_person_id=?2, issue_id=?3, "
        "set_name=?4, exam_type=?5, technique_name=?6, language_code=?7, version_no=?8, "
        "scope_statement=?9, pretest_summary=?10, operator_status=?11, qa_status=?12, "
        "updated_at=CURRENT_TIMESTAMP WHERE question_set_id=?13;"));
    bindStoredQuestionSetRepository(s, record);
    s.integer(record.question_set_id);
    return s.execute(QStringLiteral("Failed to prepare question set update"),
                     QStringLiteral("Failed to update question set"), error);
}

// The statement names the set's row only. Rows of questions_v2 are affected only through the
// schema, such as a foreign key action.
bool QuestionSetRepository::remove(int questionSetId, QString &error)
{
    RepositoryStatement s(m_db.connection(),
                          QStringLiteral("DELETE FROM question_sets_v2 WHERE question_set_id=?1;"));
    s.integer(questionSetId);
    return s.execute(QStringLiteral("Failed to prepare question set delete"),
                     QStringLiteral("Failed to delete question set"), error);
}

// Counts up from the highest stored version for the same incident, person and issue, and does not
// refill gaps: versions 1, 2 and 5 give 6. Nothing is reserved, so two calls without an insert
// between them return the same number.
bool QuestionSetRepository::nextVersionNo(int incidentId, int casePersonId, int issueId,
                                          int &versionNo, QString &error)
{
    // Set before the query so that each early return below hands back 1.
    versionNo = 1;
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT COALESCE(MAX(version_no), 0) FROM question_sets_v2 WHERE incident_id=?1 AND "
        "case_person_id=?2 AND issue_id=?3;"));
    s.integer(incidentId).integer(casePersonId).integer(issueId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare question set version lookup"),
                 QStringLiteral("Failed to read question set version"), 1, rows, error))
        return false;
    // MAX without GROUP BY gives one row even when no set matches, and COALESCE makes its value 0,
    // so the first version normally comes from 0 + 1 below. This check protects the calls to
    // first() on an empty result.
    if (rows.isEmpty() || rows.first().isEmpty() || rows.first().first().isEmpty())
        return true;
    // Read as 64 bits so that a value too large for int is noticed before it is narrowed. A
    // highest version of 2147483646 still gives 2147483647, while 2147483647 itself is refused.
    const qint64 highest = RepositoryValue::toInt64(rows.first().first());
    // A highest version at the top of the 32-bit range has no next number to give.
    if (highest >= std::numeric_limits<int>::max()) {
        error = QStringLiteral("Failed to read question set version");
        return false;
    }
    versionNo = int(highest) + 1;
    return true;
}

bool QuestionSetRepository::get(int questionSetId, QuestionSetRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(),
                          kQuestionSetRepositorySelect + QStringLiteral("WHERE question_set_id=?1;"));
    s.integer(questionSetId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare question set lookup"),
                 QStringLiteral("Failed to read question set"), 1, rows, error))
        return false;
    // A query that runs but finds nothing counts as a failure here, with its own message. The
    // record is assigned only after this check, so it keeps its old contents on either failure.
    if (rows.isEmpty()) {
        error = QStringLiteral("Question set was not found.");
        return false;
    }
    record = readRow(rows.first());
    return true;
}

bool QuestionSetRepository::listByIncident(int incidentId, QVector<QuestionSetRecord> &records,
                                           QString &error)
{
    records.clear();
    // Newest sets come first; between equal created_at values the higher id wins, which keeps the
    // order fixed.
    RepositoryStatement s(m_db.connection(), kQuestionSetRepositorySelect + QStringLiteral(
        "WHERE incident_id=?1 ORDER BY created_at DESC, question_set_id DESC;"));
    s.integer(incidentId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare question set list"),
                 QStringLiteral("Failed to list question sets"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

// Requires 13 columns, takes created_at from a 14th and builds the state from a 15th. The id is
// put in front of the hashed text because the quoted columns leave it out: set 7 hashes a text
// starting with "7|", so a set with the same contents under another id has a different state.
QuestionSetRecord QuestionSetRepository::readRow(const SqliteRow &row)
{
    QuestionSetRecord r;
    if (row.size() < 13)
        return r;
    r.question_set_id = RepositoryValue::toInt(row.at(0));
    r.incident_id = RepositoryValue::toInt(row.at(1));
    r.case_person_id = RepositoryValue::toInt(row.at(2));
    r.issue_id = RepositoryValue::toInt(row.at(3));
    r.set_name = row.at(4);
    r.exam_type = row.at(5);
    r.technique_name = row.at(6);
    r.language_code = row.at(7);
    r.version_no = RepositoryValue::toInt(row.at(8));
    r.scope_statement = row.at(9);
    r.pretest_summary = row.at(10);
    r.operator_status = row.at(11);
    r.qa_status = row.at(12);
    if (row.size() > 13)
        r.created_at = row.at(13);
    // quote() keeps NULL apart from '' and every value apart from its neighbours.
    if (row.size() > 14)
        r.row_state = QString::fromLatin1(QCryptographicHash::hash(
            (QString::number(r.question_set_id) + QLatin1Char('|') + row.at(14)).toUtf8(),
            QCryptographicHash::Sha256).toHex());
    return r;
}
