#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct IncidentFactRecord
{
    int fact_id = 0;
    int incident_id = 0;
    QString fact_type;
    QString fact_text;
    QString source_type;
    QString source_reference;
    QString confidence_level;
    bool is_question_relevant = false;
    // The state this copy was read in; see rowStateOf.
    QString row_state;
};

class IncidentFactRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit IncidentFactRepository(const QString &databasePath);
    explicit IncidentFactRepository(SqliteConnection &borrowed);

    [[nodiscard]] bool insert(IncidentFactRecord &record, QString &error);
    // Writes the row only when a value differs, so that a save of an unchanged row leaves it,
    // its updated_at included, as it is.
    [[nodiscard]] bool update(const IncidentFactRecord &record, QString &error);
    [[nodiscard]] bool remove(int factId, QString &error);
    bool listByIncident(int incidentId, QVector<IncidentFactRecord> &records, QString &error);

    // The row by its id, as the lists read it; "not found" when it is gone.
    bool get(int id, IncidentFactRecord &record, QString &error);

    static IncidentFactRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
