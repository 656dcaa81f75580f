#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct AuditLogRecord
{
    int audit_id = 0;
    QString entity_name;
    int entity_id = 0;
    QString action_type;
    QString old_value;
    QString new_value;
    QString performed_by;
    QString performed_at;
    QString note;
};

// One audited row: the table it lives in and its id.
struct AuditEntityKey
{
    QString entity_name;
    int entity_id = 0;
};

// The workflow's audit trail (audit_log). Built over a lent connection its insert belongs to
// the lender's open transaction and goes with it on rollback.
class AuditLogRepository
{
public:
    static constexpr int listLimit = 10000;

    explicit AuditLogRepository(const QString &databasePath);
    explicit AuditLogRepository(SqliteConnection &borrowed);

    // Written only when exactly one row was added.
    [[nodiscard]] bool insert(AuditLogRecord &record, QString &error);
    // insert, with the record's performed_at as the time it happened rather than the time of the
    // write.
    [[nodiscard]] bool insertAt(AuditLogRecord &record, QString &error);
    // The whole log, newest first, at most listLimit rows; wasCut tells whether older rows
    // were left out.
    bool list(QVector<AuditLogRecord> &records, QString &error);
    bool list(QVector<AuditLogRecord> &records, bool &wasCut, QString &error);
    // Only the rows of the given entities, chosen by the database before the row limit, so
    // one entity's history cannot be pushed out by the rows of unrelated entities.
    bool listForEntities(const QVector<AuditEntityKey> &entities,
                         QVector<AuditLogRecord> &records, bool &wasCut, QString &error);

    static AuditLogRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
