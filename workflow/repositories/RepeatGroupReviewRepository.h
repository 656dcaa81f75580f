#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

// An analyst's review of one machine repeat group (repeat_group_reviews).
struct RepeatGroupReviewRecord
{
    int repeat_group_review_id = 0;
    int exam_id = 0;
    int repeat_group_id = 0;
    QString machine_consistency_state;
    QString reviewed_consistency_state;
    QString review_note;
    QString reviewed_by;
    int reviewed_by_user_id = 0;
    QString reviewed_by_role_code;
    QString reviewed_at;
    QString override_reason;
    QString created_at;
    QString updated_at;
    // The state this copy was read in; see rowStateOf.
    QString row_state;
};

// One review per repeat group; a save hands back the row as stored.
class RepeatGroupReviewRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit RepeatGroupReviewRepository(const QString &databasePath);
    explicit RepeatGroupReviewRepository(SqliteConnection &borrowed);

    bool listByExam(int examId, QVector<RepeatGroupReviewRecord> &records, QString &error);
    // Updates the review of the record's repeat group and exam, or inserts it; an empty
    // reviewed_at takes the database time. A review of the group under another exam is
    // refused.
    [[nodiscard]] bool save(RepeatGroupReviewRecord &record, QString &error);

    // Needs 13 columns.
    static RepeatGroupReviewRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
