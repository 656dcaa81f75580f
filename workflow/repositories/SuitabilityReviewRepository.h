#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct SuitabilityReviewRecord
{
    int suitability_review_id = 0;
    int incident_id = 0;
    int case_person_id = 0;
    QString reviewer;
    QString review_datetime;
    QString language_comprehension_status;
    QString orientation_status;
    QString intoxication_status;
    QString medical_concern_status;
    QString distress_status;
    QString voluntariness_status;
    QString final_suitability_status;
    QString notes;
    QString created_at;
    QString updated_at;
    // The state this copy was read in; see rowStateOf.
    QString row_state;
};

class SuitabilityReviewRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit SuitabilityReviewRepository(const QString &databasePath);
    explicit SuitabilityReviewRepository(SqliteConnection &borrowed);

    // The review with the highest id; a person without one yields an unsaved record carrying
    // the asked ids.
    bool getLatestForCasePerson(int incidentId, int casePersonId,
                                SuitabilityReviewRecord &record, QString &error);
    bool listByIncident(int incidentId, QVector<SuitabilityReviewRecord> &records,
                        QString &error);
    // Update when the id is above 0, else insert (the new id is written back).
    [[nodiscard]] bool save(SuitabilityReviewRecord &record, QString &error);

    static SuitabilityReviewRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
