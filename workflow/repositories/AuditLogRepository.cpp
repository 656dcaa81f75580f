/*
 * Appends entries to audit_log and reads them back newest first. Both inserts bind the record in
 * column order and have its audit_id filled in. The list methods build on one SELECT prefix and
 * end in readList, which runs the statement under the row limit, notes whether rows were cut off
 * and decodes each row with readRow. listForEntities first looks up how the table names are
 * spelled in the log, so that its main query can compare exactly.
 */
#include "workflow/repositories/AuditLogRepository.h"

#include "workflow/repositories/RepositoryStatement.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The column order here is the index order in readRow, so the two change together. The trailing
// space lets WHERE or ORDER BY be appended directly.
const QString kAuditLogRepositorySelect = QStringLiteral(
    "SELECT audit_id, entity_name, entity_id, action_type, old_value, new_value, performed_by, "
    "performed_at, note FROM audit_log ");

// Only appends to records, so the callers clear it and wasCut before they build the statement; a
// failed fetch then leaves an empty list and false.
bool readList(RepositoryStatement &s, QVector<AuditLogRecord> &records, bool &wasCut,
              QString &error)
{
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare audit list"),
                 QStringLiteral("Failed to list audit entries"), AuditLogRepository::listLimit,
                 rows, error))
        return false;
    wasCut = s.wasCut();
    records.reserve(rows.size());
    for (const SqliteRow &row : rows)
        records.append(AuditLogRepository::readRow(row));
    return true;
}

}

AuditLogRepository::AuditLogRepository(const QString &databasePath) : m_db(databasePath)
{
}

AuditLogRepository::AuditLogRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool AuditLogRepository::insert(AuditLogRecord &record, QString &error)
{
    // performed_at is not among the columns, so the table supplies the time itself; insertAt is
    // the variant that sets it.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "INSERT INTO audit_log (entity_name, entity_id, action_type, old_value, new_value, "
        "performed_by, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7);"));
    s.text(record.entity_name).integer(record.entity_id).text(record.action_type)
        .text(record.old_value).text(record.new_value).text(record.performed_by)
        .text(record.note);
    if (!s.insertRow(QStringLiteral("Failed to prepare audit insert"),
                     QStringLiteral("Failed to insert audit entry"), record.audit_id, error))
        return false;
    return true;
}

bool AuditLogRepository::insertAt(AuditLogRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "INSERT INTO audit_log (entity_name, entity_id, action_type, old_value, new_value, "
        "performed_by, performed_at, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);"));
    // performed_at takes ?7 here and moves note to ?8. It is bound as text and the lists sort by
    // it, so it needs the same text form as the other rows to land in the right place.
    s.text(record.entity_name).integer(record.entity_id).text(record.action_type)
        .text(record.old_value).text(record.new_value).text(record.performed_by)
        .text(record.performed_at).text(record.note);
    return s.insertRow(QStringLiteral("Failed to prepare audit insert"),
                       QStringLiteral("Failed to insert audit entry"), record.audit_id, error);
}

bool AuditLogRepository::list(QVector<AuditLogRecord> &records, QString &error)
{
    bool wasCut = false;
    return list(records, wasCut, error);
}

bool AuditLogRepository::list(QVector<AuditLogRecord> &records, bool &wasCut, QString &error)
{
    records.clear();
    wasCut = false;
    RepositoryStatement s(m_db.connection(),
                          kAuditLogRepositorySelect + QStringLiteral("ORDER BY performed_at DESC, audit_id DESC;"));
    return readList(s, records, wasCut, error);
}

bool AuditLogRepository::listForEntities(const QVector<AuditEntityKey> &entities,
                                         QVector<AuditLogRecord> &records, bool &wasCut,
                                         QString &error)
{
    records.clear();
    wasCut = false;
    // A table name is matched whatever its letter case. The stored spellings are few and are
    // found by index seeks, so each one becomes an exact key and the lookup keeps its index.
    QStringList spellings;
    if (!entities.isEmpty()) {
        // Each step takes the smallest name above the previous one, so it visits distinct names
        // rather than rows. A log holding only case_persons and consents gives case_persons,
        // consents, then NULL, which stops the recursion and is filtered out at the end. An empty
        // log starts with NULL and gives no names.
        RepositoryStatement names(m_db.connection(), QStringLiteral(
            "WITH RECURSIVE names(n) AS (SELECT min(entity_name) FROM audit_log UNION ALL "
            "SELECT (SELECT min(entity_name) FROM audit_log WHERE entity_name > names.n) "
            "FROM names WHERE names.n IS NOT NULL) SELECT n FROM names WHERE n IS NOT NULL;"));
        SqliteRowSet rows;
        if (!names.fetch(QStringLiteral("Failed to prepare audit list"),
                         QStringLiteral("Failed to list audit entries"), listLimit, rows, error))
            return false;
        for (const SqliteRow &row : rows)
            spellings << row.value(0);
    }
    // The keys travel as one bound JSON value: any number of them, never spliced into SQL.
    QJsonArray keys;
    for (const AuditEntityKey &key : entities) {
        for (const QString &spelling : qAsConst(spellings)) {
            // One key can match several spellings. With Consents and consents both in the log, a
            // request for CONSENTS and id 5 adds the pairs Consents, 5 and consents, 5. A table
            // the log has never named adds nothing.
            if (spelling.toLower() == key.entity_name.toLower())
                keys.append(QJsonArray{spelling, key.entity_id});
        }
    }
    // json_each yields one row per pair, and IN tests membership, so a pair given twice does not
    // return its rows twice. With no keys the array is empty, no row matches and the call succeeds
    // with an empty list.
    RepositoryStatement s(m_db.connection(), kAuditLogRepositorySelect + QStringLiteral(
        "WHERE (entity_name, entity_id) IN (SELECT json_extract(value, '$[0]'), "
        "json_extract(value, '$[1]') FROM json_each(?1)) "
        "ORDER BY performed_at DESC, audit_id DESC;"));
    s.text(QString::fromUtf8(QJsonDocument(keys).toJson(QJsonDocument::Compact)));
    return readList(s, records, wasCut, error);
}

AuditLogRecord AuditLogRepository::readRow(const SqliteRow &row)
{
    AuditLogRecord r;
    // The first eight columns are required and note, the ninth, is optional. A shorter row gives a
    // default record with audit_id 0.
    if (row.size() < 8)
        return r;
    r.audit_id = RepositoryValue::toInt(row.at(0));
    r.entity_name = row.at(1);
    r.entity_id = RepositoryValue::toInt(row.at(2));
    r.action_type = row.at(3);
    r.old_value = row.at(4);
    r.new_value = row.at(5);
    r.performed_by = row.at(6);
    r.performed_at = row.at(7);
    if (row.size() > 8)
        r.note = row.at(8);
    return r;
}
