#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct FindingRecord
{
    int finding_id = 0;
    int exam_id = 0;
    int revision = 0;
    int saved_by_user_id = 0;
    QString saved_by_display_name;
    QString final_result;
    QString confidence_level;
    QString limitation_summary;
    QString recommendation_summary;
    QString finalized_by;
    int finalized_by_user_id = 0;
    QString finalized_by_role_code;
    QString finalized_at;
    QString created_at;
    QString updated_at;
};

// Findings on an examination, saved under optimistic concurrency: a save names the revision
// it was based on and is refused when the stored row has moved on or is gone.
class FindingRepository
{
public:
    static constexpr int listLimit = 5000;
    static const QString reloadMessage;

    explicit FindingRepository(const QString &databasePath);
    explicit FindingRepository(SqliteConnection &borrowed);

    // Without a finding the output is an unsaved record of that examination.
    bool getLatestForExam(int examId, FindingRecord &record, QString &error);
    bool listByIncident(int incidentId, QVector<FindingRecord> &records, QString &error);
    // Insert when finding_id is below 1, else a compare-and-set update on revision; on
    // success the record follows (new id, revision 1 or revision + 1).
    [[nodiscard]] bool save(FindingRecord &record, QString &error);

    static FindingRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
