#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct QuestionRecord
{
    int question_id = 0;
    int question_set_id = 0;
    int sequence_no = 0;
    QString question_type;
    QString question_text;
    QString short_label;
    QString operational_definition;
    QString time_anchor_text;
    QString location_anchor_text;
    QString target_issue_code;
    bool is_scored = true;
    bool is_active = true;
    QString created_at;
    // Provenance filled by the workflow service; never read or written here.
    QString source_type;
    QString source_detail;
    QString updated_at;
    // The state this copy was read in; see rowStateOf.
    QString row_state;
};

class QuestionRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit QuestionRepository(const QString &databasePath);
    explicit QuestionRepository(SqliteConnection &borrowed);

    [[nodiscard]] bool insert(QuestionRecord &record, QString &error);
    [[nodiscard]] bool update(const QuestionRecord &record, QString &error);
    [[nodiscard]] bool remove(int questionId, QString &error);
    bool listBySet(int questionSetId, QVector<QuestionRecord> &records, QString &error);
    // Numbers the given questions 1..n in vector order, all or nothing. The records
    // themselves are not changed.
    [[nodiscard]] bool updateSequenceNo(const QVector<QuestionRecord> &questions, QString &error);
    // Moves every question of the set above the set's highest number, keeping their order,
    // so that a save may then give out 1..n without meeting a number still held.
    [[nodiscard]] bool moveAboveHighest(int questionSetId, QString &error);

    // The row by its id, as the lists read it; "not found" when it is gone.
    bool get(int id, QuestionRecord &record, QString &error);

    static QuestionRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
