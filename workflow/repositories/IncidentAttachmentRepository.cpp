/*
 * Keeps the attachment entries of incidents in incident_attachments: adds, deletes, lists and
 * looks them up. Both reads build on one select prefix and pass their rows to readRow, which
 * depends on its column order. The table holds a file name and a storage reference, and the code
 * here works on those texts alone, not on the file's content.
 */
#include "workflow/repositories/IncidentAttachmentRepository.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RowState.h"

namespace {

// readRow takes these columns by index, attachment_id at 0 to updated_at at 8, so a new column
// belongs at the end. The trailing space separates the appended WHERE.
const QString kIncidentAttachmentSelect = QStringLiteral(
    "SELECT attachment_id, incident_id, exam_id, file_name, storage_reference, "
    "attachment_type, note, created_at, updated_at FROM incident_attachments ");

}

IncidentAttachmentRepository::IncidentAttachmentRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

IncidentAttachmentRepository::IncidentAttachmentRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool IncidentAttachmentRepository::insert(IncidentAttachmentRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "INSERT INTO incident_attachments (incident_id, exam_id, file_name, storage_reference, "
        "attachment_type, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6);"));
    // The exam id is bound as optional, unlike the incident id. The order follows ?1 to ?6.
    s.integer(record.incident_id).optionalId(record.exam_id).text(record.file_name)
        .text(record.storage_reference).text(record.attachment_type).text(record.note);
    // On success attachment_id holds the new row's id; the timestamps and row_state of the record
    // stay as passed in.
    if (!s.insertRow(QStringLiteral("Failed to prepare attachment insert"),
                     QStringLiteral("Failed to insert attachment"), record.attachment_id, error))
        return false;
    return true;
}

// Deletes the table row only; nothing is done with what storage_reference names, so a caller that
// needs the reference must read it first.
bool IncidentAttachmentRepository::remove(int attachmentId, QString &error)
{
    RepositoryStatement s(m_db.connection(),
                          QStringLiteral("DELETE FROM incident_attachments WHERE attachment_id=?1;"));
    s.integer(attachmentId);
    return s.execute(QStringLiteral("Failed to prepare attachment delete"),
                     QStringLiteral("Failed to delete attachment"), error);
}

bool IncidentAttachmentRepository::listByIncident(int incidentId,
                                                  QVector<IncidentAttachmentRecord> &records,
                                                  QString &error)
{
    // Emptied first, so rows of an earlier call do not remain when the fetch fails.
    records.clear();
    // Newest first; for equal created_at values the higher id comes first, which keeps the order
    // stable.
    RepositoryStatement s(m_db.connection(), kIncidentAttachmentSelect + QStringLiteral(
        ""
        "WHERE incident_id=?1 ORDER BY created_at DESC, attachment_id DESC;"));
    s.integer(incidentId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare attachment list"),
                 QStringLiteral("Failed to list attachments"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool IncidentAttachmentRepository::get(int id, IncidentAttachmentRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), kIncidentAttachmentSelect + QStringLiteral("WHERE attachment_id=?1;"));
    s.integer(id);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare attachment lookup"),
                 QStringLiteral("Failed to read attachment"), 1, rows, error))
        return false;
    // An unknown id is reported as an error and leaves the record untouched.
    if (rows.isEmpty()) {
        error = QStringLiteral("Attachment was not found.");
        return false;
    }
    record = readRow(rows.first());
    return true;
}

IncidentAttachmentRecord IncidentAttachmentRepository::readRow(const SqliteRow &row)
{
    IncidentAttachmentRecord r;
    // Too short a row gives a default record with attachment_id 0 and an empty row_state; only
    // updated_at may be absent.
    if (row.size() < 8)
        return r;
    r.attachment_id = RepositoryValue::toInt(row.at(0));
    r.incident_id = RepositoryValue::toInt(row.at(1));
    r.exam_id = RepositoryValue::toInt(row.at(2));
    r.file_name = row.at(3);
    r.storage_reference = row.at(4);
    r.attachment_type = row.at(5);
    r.note = row.at(6);
    r.created_at = row.at(7);
    if (row.size() > 8)
        r.updated_at = row.at(8);
    r.row_state = rowStateOf(row);
    return r;
}
