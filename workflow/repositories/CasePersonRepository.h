#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct CasePersonRecord
{
    int case_person_id = 0;
    int incident_id = 0;
    QString first_name;
    QString last_name;
    QString date_of_birth;
    QString government_id;
    QString phone;
    QString email;
    QString person_role;
    QString relationship_to_incident;
    QString access_notes;
    QString opportunity_notes;
    QString motive_notes;
    QString alibi_notes;
    QString prior_statement_notes;
    bool is_examinee_candidate = false;
    QString suitability_status;
    QString exam_priority;
    QString exam_status;
    QString created_at;
    QString updated_at;
    // The state this copy was read in; see rowStateOf.
    QString row_state;
};

class CasePersonRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit CasePersonRepository(const QString &databasePath);
    explicit CasePersonRepository(SqliteConnection &borrowed);

    [[nodiscard]] bool insert(CasePersonRecord &record, QString &error);
    // Writes the row only when a value differs, so that a save of an unchanged row leaves it,
    // its updated_at included, as it is.
    [[nodiscard]] bool update(const CasePersonRecord &record, QString &error);
    [[nodiscard]] bool remove(int casePersonId, QString &error);
    bool listByIncident(int incidentId, QVector<CasePersonRecord> &records, QString &error);

    // The row by its id, as the lists read it; "not found" when it is gone.
    bool get(int id, CasePersonRecord &record, QString &error);

    static CasePersonRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
    bool available(QString &error) const;
};
