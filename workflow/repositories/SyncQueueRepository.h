#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct SyncQueueRecord
{
    int sync_queue_id = 0;
    QString entity_name;
    int entity_id = 0;
    QString operation_type;
    QString payload_text;
    QString status_code; // the caller sets it; an empty status is stored empty
    QString created_at;
    QString updated_at;
};

// Outgoing items; the queue only grows.
class SyncQueueRepository
{
public:
    static constexpr int listLimit = 1000;

    explicit SyncQueueRepository(const QString &databasePath);
    explicit SyncQueueRepository(SqliteConnection &borrowed);

    // Writes the new id into sync_queue_id.
    [[nodiscard]] bool enqueue(SyncQueueRecord &record, QString &error);
    // Items with status "pending", oldest first.
    bool listPending(QVector<SyncQueueRecord> &records, QString &error);

    static SyncQueueRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
