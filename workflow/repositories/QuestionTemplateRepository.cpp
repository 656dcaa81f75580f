/*
 * Lists and saves the question wordings kept in question_templates. A list call runs one ordered
 * SELECT and builds each record in readRow, which also attaches a state computed from the row. A
 * save sends the record back by UPDATE when it has an id and by INSERT when it has none, on the
 * same connection. The SELECT's column order, the placeholders and the bind chain each depend on
 * position, so a new column has to be added to all of them.
 */
#include "workflow/repositories/QuestionTemplateRepository.h"
#include "workflow/repositories/RowState.h"

#include "workflow/repositories/RepositoryStatement.h"

QuestionTemplateRepository::QuestionTemplateRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

QuestionTemplateRepository::QuestionTemplateRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool QuestionTemplateRepository::list(QVector<QuestionTemplateRecord> &records, QString &error)
{
    // Cleared first, so that after a failure the caller sees an empty list and not old templates.
    records.clear();
    // Groups templates by issue type, then language, then name; the id settles templates that
    // share all three.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT question_template_id, template_name, issue_type, question_type, language_code, "
        "template_text, notes, active_flag, created_at, updated_at FROM question_templates "
        "ORDER BY issue_type ASC, language_code ASC, template_name ASC, question_template_id ASC;"));
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare question template list"),
                 QStringLiteral("Failed to list question templates"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool QuestionTemplateRepository::save(QuestionTemplateRecord &record, QString &error)
{
    // A record that was never stored has the default id 0 and is inserted. With id 12, for
    // example, the UPDATE runs and 12 is bound as ?8.
    const bool update = record.question_template_id > 0;
    RepositoryStatement s(m_db.connection(), update
        ? QStringLiteral("UPDATE question_templates SET template_name=?1, issue_type=?2, "
                         "question_type=?3, language_code=?4, template_text=?5, notes=?6, "
                         "active_flag=?7, updated_at=CURRENT_TIMESTAMP WHERE question_template_id=?8;")
        : QStringLiteral("INSERT INTO question_templates (template_name, issue_type, "
                         "question_type, language_code, template_text, notes, active_flag, "
                         "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, CURRENT_TIMESTAMP);"));
    // These seven values are ?1 to ?7 in both statements, so the chain must follow the column
    // order of both.
    s.text(record.template_name).text(record.issue_type).text(record.question_type)
        .text(record.language_code).text(record.template_text).text(record.notes)
        .boolean(record.active_flag);
    if (update)
        s.integer(record.question_template_id);
    const QString prepareFailed = QStringLiteral("Failed to prepare question template save");
    const QString runFailed = QStringLiteral("Failed to save question template");
    // insertRow gets the record's id to fill in. Neither path reads the row back, so the record's
    // timestamps and row_state stay as they were before the save.
    if (!(update ? s.execute(prepareFailed, runFailed, error)
                 : s.insertRow(prepareFailed, runFailed, record.question_template_id, error)))
        return false;
    return true;
}

QuestionTemplateRecord QuestionTemplateRepository::readRow(const SqliteRow &row)
{
    QuestionTemplateRecord r;
    // The minimum is one below the ten columns that the list selects, because updated_at at index
    // 9 is optional. A shorter row returns defaults, and its id of 0 would make a later save
    // insert it.
    if (row.size() < 9)
        return r;
    // Taken from the row as it was read, before its values are converted into fields.
    r.row_state = rowStateOf(row);
    r.question_template_id = RepositoryValue::toInt(row.at(0));
    r.template_name = row.at(1);
    r.issue_type = row.at(2);
    r.question_type = row.at(3);
    r.language_code = row.at(4);
    r.template_text = row.at(5);
    r.notes = row.at(6);
    r.active_flag = RepositoryValue::toBool(row.at(7));
    r.created_at = row.at(8);
    if (row.size() > 9)
        r.updated_at = row.at(9);
    return r;
}
