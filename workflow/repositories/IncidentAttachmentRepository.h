#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct IncidentAttachmentRecord
{
    int attachment_id = 0;
    int incident_id = 0;
    int exam_id = 0;
    QString file_name;
    QString storage_reference;
    QString attachment_type;
    QString note;
    QString created_at;
    QString updated_at;
    // The state this copy was read in; see rowStateOf.
    QString row_state;
};

// References to files that belong to an incident; the files themselves are never opened.
class IncidentAttachmentRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit IncidentAttachmentRepository(const QString &databasePath);
    explicit IncidentAttachmentRepository(SqliteConnection &borrowed);

    // exam_id below 1 is stored as no examination (NULL).
    [[nodiscard]] bool insert(IncidentAttachmentRecord &record, QString &error);
    [[nodiscard]] bool remove(int attachmentId, QString &error);
    bool listByIncident(int incidentId, QVector<IncidentAttachmentRecord> &records,
                        QString &error);

    // The row by its id, as the lists read it; "not found" when it is gone.
    bool get(int id, IncidentAttachmentRecord &record, QString &error);

    static IncidentAttachmentRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
