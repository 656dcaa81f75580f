/*
 * Declares the incident record and the repository that moves it between memory and the incidents
 * table, over a connection opened from a path or borrowed from the caller.
 */
#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct IncidentRecord
{
    // 0 marks a record without a row; readRow also leaves it so for a row that is too short.
    int incident_id = 0;
    QString case_number;
    QString incident_title;
    QString incident_type;
    QString allegation_summary;
    QString full_narrative;
    QString incident_datetime_from;
    QString incident_datetime_to;
    QString reported_datetime;
    QString location_name;
    QString location_details;
    QString city;
    QString country;
    QString known_facts;
    QString disputed_facts;
    QString unresolved_issue;
    QString primary_action_verb;
    QString target_object;
    QString target_person;
    QString event_scope_statement;
    QString out_of_scope_statement;
    QString case_status;
    // Both timestamps are filled by reading only; insert and update ignore the values held here.
    QString created_at;
    QString updated_at;
    // The state this copy was read in; see rowStateOf.
    QString row_state;
};

class IncidentRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit IncidentRepository(const QString &databasePath);
    // The borrowed connection is taken by reference, so it should outlive the repository.
    explicit IncidentRepository(SqliteConnection &borrowed);

    [[nodiscard]] bool insert(IncidentRecord &record, QString &error);
    // Finds the row by record.incident_id and overwrites all its editable columns, so pass a fully
    // loaded record.
    [[nodiscard]] bool update(const IncidentRecord &record, QString &error);
    bool get(int incidentId, IncidentRecord &record, QString &error);
    bool list(QVector<IncidentRecord> &records, QString &error);
    // The newest incident (highest id) whose case status is exactly "draft" or empty, over the
    // whole table; 0 when there is none.
    bool newestDraftId(int &incidentId, QString &error);

    static IncidentRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
    bool available(QString &error) const;
};
