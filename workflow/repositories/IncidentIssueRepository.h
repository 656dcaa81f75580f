#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct IncidentIssueRecord
{
    int issue_id = 0;
    int incident_id = 0;
    QString issue_code;
    QString issue_title;
    QString issue_type;
    QString issue_statement;
    QString action_verb;
    QString target_object;
    QString time_anchor_text;
    QString location_anchor_text;
    QString status_code;
    // Kept by the table but never read here: records from this repository leave them empty.
    QString created_at;
    QString updated_at;
    // Provenance filled by the workflow service; never read or written here.
    QString source_type;
    QString source_detail;
    // The state this copy was read in; see rowStateOf.
    QString row_state;
};

class IncidentIssueRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit IncidentIssueRepository(const QString &databasePath);
    explicit IncidentIssueRepository(SqliteConnection &borrowed);

    [[nodiscard]] bool insert(IncidentIssueRecord &record, QString &error);
    // Writes the row only when a value differs, so that a save of an unchanged row leaves it (and
    // its updated_at, which the analyses' input guard reads) as it is.
    [[nodiscard]] bool update(const IncidentIssueRecord &record, QString &error);
    [[nodiscard]] bool remove(int issueId, QString &error);
    bool get(int issueId, IncidentIssueRecord &record, QString &error);
    bool listByIncident(int incidentId, QVector<IncidentIssueRecord> &records, QString &error);

    static IncidentIssueRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
