#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct QuestionRuleRecord
{
    int question_rule_id = 0;
    QString rule_name;
    QString rule_type;
    QString severity;
    QString pattern_text;
    QString message_text;
    bool active_flag = true;
    QString created_at;
    QString updated_at;
    // The state the row was read in (RowState.h); empty for a record not read from the table.
    QString row_state;
};

// Wording rules that the question checks apply (banned and warning words, anchors, lengths).
class QuestionRuleRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit QuestionRuleRepository(const QString &databasePath);
    explicit QuestionRuleRepository(SqliteConnection &borrowed);

    bool list(QVector<QuestionRuleRecord> &records, QString &error);
    // Update when the id is above 0, else insert and write the new id back.
    [[nodiscard]] bool save(QuestionRuleRecord &record, QString &error);

    static QuestionRuleRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
