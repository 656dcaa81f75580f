#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct ConsentRecord
{
    int consent_id = 0;
    int incident_id = 0;
    int case_person_id = 0;
    QString consent_type;
    QString consent_version;
    QString consent_datetime;
    bool accepted_flag = false;
    QString witness_name;
    QString notes;
    QString created_at;
    QString updated_at;
    // The state this copy was read in; see rowStateOf.
    QString row_state;
};

class ConsentRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit ConsentRepository(const QString &databasePath);
    explicit ConsentRepository(SqliteConnection &borrowed);

    bool listByIncident(int incidentId, QVector<ConsentRecord> &records, QString &error);
    // Update when the id is above 0, else insert (the new id is written back).
    [[nodiscard]] bool save(ConsentRecord &record, QString &error);

    // The row by its id, as the lists read it; "not found" when it is gone.
    bool get(int id, ConsentRecord &record, QString &error);

    static ConsentRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
