/*
 * Keeps the events of the questions asked in an exam: insert adds one, recordAnswer fills in the
 * answer later, and the two list methods read them back. An event counts as open while answered_at
 * is empty, and that is how an answer finds its row. Both lists go through listEvents, which owns
 * the query, the ordering and the limit, while each caller supplies its columns and the function
 * that reads them; the two must agree by position.
 */
#include "workflow/repositories/ExamQuestionEventRepository.h"

#include <functional>

#include "workflow/repositories/RepositoryStatement.h"

ExamQuestionEventRepository::ExamQuestionEventRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

ExamQuestionEventRepository::ExamQuestionEventRepository(SqliteConnection &borrowed)
    : m_db(borrowed)
{
}

bool ExamQuestionEventRepository::insert(ExamQuestionEventRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "INSERT INTO exam_question_events (exam_id, legacy_session_id, chart_id, question_id, "
        "legacy_question_id, sequence_no, issue_id, question_type, actual_wording_used, "
        "answer_text, asked_at, answered_at, operator_marker_time, asked_package_no, "
        "answered_package_no, marker_package_no, capture_state, capture_note, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
        "?18, CURRENT_TIMESTAMP);"));
    // The calls follow ?1 to ?18 in order, so a new column needs its place in the column list, the
    // VALUES list and this chain alike. exam_id and sequence_no are bound as plain integers; the
    // other references and the packet numbers go through optionalId, and listByExam reads a NULL
    // there back as 0.
    s.integer(record.exam_id).optionalId(record.legacy_session_id).optionalId(record.chart_id)
        .optionalId(record.question_id).optionalId(record.legacy_question_id)
        .integer(record.sequence_no).optionalId(record.issue_id).text(record.question_type)
        .text(record.actual_wording_used).text(record.answer_text).text(record.asked_at)
        .text(record.answered_at).text(record.operator_marker_time)
        .optionalId(record.asked_package_no).optionalId(record.answered_package_no)
        .optionalId(record.marker_package_no).text(record.capture_state)
        .text(record.capture_note);
    const QString runFailed = QStringLiteral("Failed to insert exam question event");
    if (!s.insertRow(QStringLiteral("Failed to prepare exam question event insert"), runFailed,
                     record.event_id, error))
        return false;
    return true;
}

// For callers that need not know whether an event was found: the matched flag is dropped, so true
// does not prove that an answer was stored.
bool ExamQuestionEventRepository::recordAnswer(int examId, int questionId, int sequenceNo,
                                               const QString &answerText, int answerPackageNo,
                                               const QString &answeredAt, QString &error)
{
    bool matched = false;
    return recordAnswer(examId, questionId, sequenceNo, answerText, answerPackageNo, answeredAt,
                        matched, error);
}

bool ExamQuestionEventRepository::recordAnswer(int examId, int questionId, int sequenceNo,
                                               const QString &answerText, int answerPackageNo,
                                               const QString &answeredAt, bool &matched,
                                               QString &error)
{
    // Cleared first, so a failed update also reports no match.
    matched = false;
    // The inner select picks the open event with the highest id, so at most one row changes. With
    // open events 7 and 9 for the same exam, question and sequence number, the first call answers
    // 9 and the next one 7. answeredAt must not be empty, because an event without it stays open
    // and the next answer would overwrite it.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "UPDATE exam_question_events SET answer_text=?1, answered_at=?2, answered_package_no=?3, "
        "updated_at=CURRENT_TIMESTAMP WHERE event_id=(SELECT event_id FROM exam_question_events "
        "WHERE exam_id=?4 AND question_id=?5 AND sequence_no=?6 AND IFNULL(answered_at,'')='' "
        "ORDER BY event_id DESC LIMIT 1);"));
    s.text(answerText).text(answeredAt).optionalId(answerPackageNo).integer(examId)
        .integer(questionId).integer(sequenceNo);
    if (!s.execute(QStringLiteral("Failed to prepare exam question event answer update"),
                   QStringLiteral("Failed to update exam question event answer"), error))
        return false;
    // Finding no open event is not an error: the inner select yields NULL, which equals no
    // event_id, and the method returns true with matched false.
    matched = s.changes() > 0;
    return true;
}

bool ExamQuestionEventRepository::listByExam(int examId,
                                             QVector<ExamQuestionEventRecord> &records,
                                             QString &error)
{
    // The 21 columns stand in the order readRow indexes, so adding or moving one means changing
    // both.
    return listEvents(QStringLiteral("event_id, exam_id, COALESCE(legacy_session_id,0), COALESCE(chart_id,0), "
                                     "COALESCE(question_id,0), COALESCE(legacy_question_id,0), sequence_no, "
                                     "COALESCE(issue_id,0), COALESCE(question_type,''), COALESCE(actual_wording_used,''), "
                                     "COALESCE(answer_text,''), COALESCE(asked_at,''), COALESCE(answered_at,''), "
                                     "COALESCE(operator_marker_time,''), COALESCE(asked_package_no,0), "
                                     "COALESCE(answered_package_no,0), COALESCE(marker_package_no,0), "
                                     "COALESCE(capture_state,''), COALESCE(capture_note,''), created_at, updated_at"),
                      examId, &ExamQuestionEventRepository::readRow, records, error);
}

// Reads only four ids for each event. The other fields keep their defaults, sequence_no included
// even though the list is sorted by it, so these records are not fit to be inserted again.
bool ExamQuestionEventRepository::listIdsByExam(int examId, QVector<ExamQuestionEventRecord> &records,
                                                QString &error)
{
    return listEvents(QStringLiteral("event_id, exam_id, COALESCE(question_id,0), COALESCE(issue_id,0)"), examId,
                      [](const SqliteRow &row) {
                          ExamQuestionEventRecord record;
                          record.event_id = RepositoryValue::toInt(row.value(0));
                          record.exam_id = RepositoryValue::toInt(row.value(1));
                          record.question_id = RepositoryValue::toInt(row.value(2));
                          record.issue_id = RepositoryValue::toInt(row.value(3));
                          return record;
                      },
                      records, error);
}

// The columns text becomes part of the SQL as it stands, so it must be fixed text like the two
// literals passed above, never a value. Events that share a sequence_no follow in order of
// event_id, which keeps repeated listings in the same order. On failure the list is left empty.
bool ExamQuestionEventRepository::listEvents(const QString &columns, int examId,
                                             const std::function<ExamQuestionEventRecord(const SqliteRow &)> &read,
                                             QVector<ExamQuestionEventRecord> &records, QString &error)
{
    records.clear();
    RepositoryStatement s(m_db.connection(), QStringLiteral("SELECT ") + columns
                                                 + QStringLiteral(" FROM exam_question_events WHERE exam_id=?1 "
                                                                  "ORDER BY sequence_no ASC, event_id ASC;"));
    s.integer(examId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare exam question event list"),
                 QStringLiteral("Failed to list exam question events"), listLimit, rows, error))
        return false;
    records.reserve(rows.size());
    for (const SqliteRow &row : rows)
        records.append(read(row));
    return true;
}

// Removes open and answered events alike and opens no transaction of its own; a caller that goes
// on to insert new events needs one around both to make the exchange atomic.
bool ExamQuestionEventRepository::removeByExam(int examId, QString &error)
{
    RepositoryStatement s(m_db.connection(),
                          QStringLiteral("DELETE FROM exam_question_events WHERE exam_id=?1;"));
    s.integer(examId);
    return s.execute(QStringLiteral("Failed to prepare exam question event delete"),
                     QStringLiteral("Failed to delete exam question events"), error);
}

ExamQuestionEventRecord ExamQuestionEventRepository::readRow(const SqliteRow &row)
{
    ExamQuestionEventRecord r;
    // Fewer than 21 columns gives a default record with event_id 0 rather than a partly filled
    // one.
    if (row.size() < 21)
        return r;
    using RepositoryValue::toInt;
    r.event_id = toInt(row.at(0));
    r.exam_id = toInt(row.at(1));
    r.legacy_session_id = toInt(row.at(2));
    r.chart_id = toInt(row.at(3));
    r.question_id = toInt(row.at(4));
    r.legacy_question_id = toInt(row.at(5));
    r.sequence_no = toInt(row.at(6));
    r.issue_id = toInt(row.at(7));
    r.question_type = row.at(8);
    r.actual_wording_used = row.at(9);
    r.answer_text = row.at(10);
    r.asked_at = row.at(11);
    r.answered_at = row.at(12);
    r.operator_marker_time = row.at(13);
    r.asked_package_no = toInt(row.at(14));
    r.answered_package_no = toInt(row.at(15));
    r.marker_package_no = toInt(row.at(16));
    r.capture_state = row.at(17);
    r.capture_note = row.at(18);
    r.created_at = row.at(19);
    r.updated_at = row.at(20);
    return r;
}
