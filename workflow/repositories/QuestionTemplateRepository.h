#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct QuestionTemplateRecord
{
    int question_template_id = 0;
    QString template_name;
    QString issue_type;
    QString question_type;
    // Empty by default: a save always binds it, so the column's 'en' never applies.
    QString language_code;
    QString template_text;
    QString notes;
    bool active_flag = true;
    QString created_at;
    QString updated_at;
    // The state the row was read in (RowState.h); empty for a record not read from the table.
    QString row_state;
};

// Question wordings per issue type, question type and language, with placeholders.
class QuestionTemplateRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit QuestionTemplateRepository(const QString &databasePath);
    explicit QuestionTemplateRepository(SqliteConnection &borrowed);

    bool list(QVector<QuestionTemplateRecord> &records, QString &error);
    [[nodiscard]] bool save(QuestionTemplateRecord &record, QString &error);

    // Needs 9 columns; updated_at is taken when a tenth is present.
    static QuestionTemplateRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
