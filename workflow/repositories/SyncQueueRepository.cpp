/*
 * Appends items to the sync_queue table and lists those still marked pending. The status is
 * whatever the caller put in the record, and the listing filters on that same text, so an item
 * enqueued with another status is stored but not listed as pending. Nothing here changes or
 * removes an item once it is written.
 */
#include "workflow/repositories/SyncQueueRepository.h"

#include "workflow/repositories/RepositoryStatement.h"

SyncQueueRepository::SyncQueueRepository(const QString &databasePath) : m_db(databasePath)
{
}

SyncQueueRepository::SyncQueueRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool SyncQueueRepository::enqueue(SyncQueueRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "INSERT INTO sync_queue (entity_name, entity_id, operation_type, payload_text, "
        "status_code, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP);"));
    // Bound in sequence to ?1 to ?5. Only the id comes back into the record; its created_at and
    // updated_at are not filled in by the insert.
    s.text(record.entity_name).integer(record.entity_id).text(record.operation_type)
        .text(record.payload_text).text(record.status_code);
    if (!s.insertRow(QStringLiteral("Failed to prepare sync enqueue"),
                     QStringLiteral("Failed to enqueue sync item"), record.sync_queue_id, error))
        return false;
    return true;
}

bool SyncQueueRepository::listPending(QVector<SyncQueueRecord> &records, QString &error)
{
    // Emptied first, so a failed read does not leave items from an earlier call.
    records.clear();
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT sync_queue_id, entity_name, entity_id, operation_type, payload_text, status_code, "
        "created_at, updated_at FROM sync_queue WHERE status_code='pending' "
        "ORDER BY sync_queue_id ASC;"));
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare sync queue query"),
                 QStringLiteral("Failed to list sync queue items"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

SyncQueueRecord SyncQueueRepository::readRow(const SqliteRow &row)
{
    SyncQueueRecord r;
    // The fields below are read by position from the eight columns listPending selects; a shorter
    // row gives a default record with id 0.
    if (row.size() < 8)
        return r;
    r.sync_queue_id = RepositoryValue::toInt(row.at(0));
    r.entity_name = row.at(1);
    r.entity_id = RepositoryValue::toInt(row.at(2));
    r.operation_type = row.at(3);
    r.payload_text = row.at(4);
    r.status_code = row.at(5);
    r.created_at = row.at(6);
    r.updated_at = row.at(7);
    return r;
}
