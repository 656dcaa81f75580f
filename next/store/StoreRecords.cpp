/*
 * Moves JSON records between memory and their sealed rows. Writing serializes a record, seals it
 * and inserts it beside plain columns used for filtering and ordering; reading selects the payload
 * with those columns and lets recordFromRow open and merge them. Both ways check the kind against
 * the known list first, because it becomes the table name. Single records and lists are looked up
 * in the read memo before the database is asked.
 */
#include "next/store/Store.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/SealedJsonEnvelope.h"
#include "platform/DataLocations.h"
#include "platform/UserSeal.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QUuid>

namespace KestrilonNext {

namespace {

// A table name cannot be bound as a statement parameter, so this check must come before a kind is
// joined into SQL.
void requireRecordKind(const QString &kind)
{
    if (!storeRecordKinds().contains(kind))
        throw Error(QStringLiteral("Invalid record kind"));
}

// Names the column by which a kind is filtered, such as analysis_id for reviews. A kind not in the
// map gives an empty string, which listRecords turns into an error.
QString parentColumn(const QString &kind)
{
    static const QHash<QString, QString> columns = [] {
        QHash<QString, QString> map;
        for (const char *k : {"sources", "assertions", "exams", "case_plans", "participant_contexts"})
            map.insert(QString::fromLatin1(k), QStringLiteral("case_id"));
        for (const char *k : {"questions", "events", "snapshots", "analyses", "office_assignments",
                              "office_opinions", "office_peer_reviews", "plan_runs"})
            map.insert(QString::fromLatin1(k), QStringLiteral("exam_id"));
        map.insert(QStringLiteral("reviews"), QStringLiteral("analysis_id"));
        map.insert(QStringLiteral("question_reviews"), QStringLiteral("question_id"));
        return map;
    }();
    return columns.value(kind);
}

QString newRecordId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}

namespace {

// Shared end of both ways of opening a payload: turns a failure code into a message, or parses the
// plaintext. It takes the buffer by reference so that it can wipe the caller's copy.
QJsonObject parseOpenedRecord(std::optional<QByteArray> &plain, const QString &failure)
{
    if (!plain) {
        // Runs before the messages below, which would otherwise hide the more specific error it
        // can raise.
        SealedJsonEnvelope::throwIfKeyUnprotected(failure);
        // The key belongs to the data folder (or KESTRILON_KEY_DIR), not to the account: name it.
        const QString key = DataLocations::userKeyFolder() + QLatin1Char('/') + UserSeal::keyFileName();
        if (failure == QLatin1String("user_seal_key_missing"))
            throw Error(QStringLiteral("Cannot decrypt: there is no user key at %1; the records were sealed with "
                                       "another data folder's key; database is not portable plaintext")
                            .arg(key));
        if (failure == QLatin1String("user_seal_blob_rejected") || failure == QLatin1String("user_seal_blob_too_short"))
            throw Error(QStringLiteral("Cannot decrypt: the user key at %1 does not open these records (sealed with "
                                       "another data folder's key, or damaged); database is not portable plaintext")
                            .arg(key));
        throw Error(QStringLiteral("Cannot decrypt: use the original user account and its user key; "
                                   "database is not portable plaintext"));
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*plain, &error);
    // Wiped before the parse result is looked at, so the buffer is cleared for invalid JSON as
    // well.
    UserSeal::wipe(*plain);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw Error(QStringLiteral("Invalid encrypted record"));
    return document.object();
}

}

// For callers without a Store: it goes through UserSeal::open on each call and keeps no opener.
QJsonObject unprotectRecordPayload(const QByteArray &sealed)
{
    QString failure;
    std::optional<QByteArray> plain = UserSeal::open(sealed, &failure);
    return parseOpenedRecord(plain, failure);
}

// Does not check access itself; callers run checkAccess first. The loaded opener stays in
// m_opener, so later reads need not load the key again.
QJsonObject Store::openSealedPayload(const QByteArray &sealed)
{
    QString failure;
    std::optional<QByteArray> plain;
    if (sealed.size() < UserSeal::overhead) {
        // Refused before any key is needed, as a one-off open refuses it.
        plain = UserSeal::open(sealed, &failure);
    } else {
        // If loading fails, m_opener stays empty: the failure code goes on to the error message,
        // and the next read tries to load again.
        if (!m_opener)
            m_opener = UserSeal::Opener::load(&failure);
        if (m_opener)
            plain = m_opener->open(sealed, &failure);
    }
    return parseOpenedRecord(plain, failure);
}

QByteArray Store::protectPayload(const QJsonObject &record)
{
    checkAccess();
    QByteArray compact = QJsonDocument(record).toJson(QJsonDocument::Compact);
    QString failure;
    // Each write reads and checks the key again, so a key left open to others is refused at the
    // next record written; only reads hold the key.
    const std::optional<QByteArray> sealed = UserSeal::seal(compact, &failure);
    // Comes before the test of the result, so the plaintext is cleared when sealing failed too.
    UserSeal::wipe(compact);
    if (!sealed) {
        SealedJsonEnvelope::throwIfKeyUnprotected(failure);
        throw Error(QStringLiteral("User key protection failed"));
    }
    return *sealed;
}

QJsonObject Store::unprotectPayload(const QByteArray &sealed)
{
    checkAccess();
    return openSealedPayload(sealed);
}

// Throws when the id has no row, so callers never receive an empty record in place of a missing
// one.
QJsonObject Store::loadRecord(const QString &kind, const QString &id)
{
    requireRecordKind(kind);
    if (m_readMemo) {
        const auto known = m_readMemo->records.constFind(kind + QLatin1Char('\n') + id);
        if (known != m_readMemo->records.constEnd()) {
            checkAccess();
            return known.value();
        }
    }
    // The payload and the columns its kind carries in one statement.
    QVariantList row = queryRow(QStringLiteral("SELECT payload") + storedRecordColumns(kind) + QStringLiteral(" FROM ")
                                    + kind + QStringLiteral(" WHERE id=?"),
                                {id});
    if (row.isEmpty())
        throw Error(QStringLiteral("Record not found"));
    // Taking the payload off leaves only the kind's own columns, counted from 0 as recordFromRow
    // expects.
    const QByteArray payload = row.takeFirst().toByteArray();
    return recordFromRow(kind, id, payload, row);
}

QJsonArray Store::listRecords(const QString &kind, const QString &parentId)
{
    checkAccess();
    requireRecordKind(kind);
    QString sql = QStringLiteral("SELECT id,payload") + storedRecordColumns(kind) + QStringLiteral(" FROM ") + kind;
    QVariantList values;
    // An empty parent id means no filter: the whole table is listed, not an empty result. Callers
    // must make sure that an id they filter by is not empty.
    const bool filtered = !parentId.isEmpty();
    if (filtered) {
        const QString column = parentColumn(kind);
        if (column.isEmpty())
            throw Error(QStringLiteral("Invalid parent filter"));
        sql += QStringLiteral(" WHERE ") + column + QStringLiteral("=?");
        values.append(parentId);
    }
    const QString memoKey = kind + QLatin1Char('\n') + parentId;
    const bool memoList = readMemoSnapshot();
    if (memoList) {
        const auto known = m_readMemo->lists.constFind(memoKey);
        if (known != m_readMemo->lists.constEnd())
            return known.value();
        // Every parent that has rows was given a list when the kind was primed, so a missing list
        // means there are none. Unfiltered lists are not primed and go on to the query.
        if (filtered && m_readMemo->primedKinds.contains(kind))
            return QJsonArray();
    }
    // Superseded questions are left out of both forms. With a parent the text ends in "WHERE
    // exam_id=? AND superseded=0 ORDER BY position"; without one the condition starts its own
    // WHERE.
    if (kind == QLatin1String("questions"))
        sql += (filtered ? QStringLiteral(" AND") : QStringLiteral(" WHERE")) + QStringLiteral(" superseded=0");
    if (kind == QLatin1String("questions"))
        sql += QStringLiteral(" ORDER BY position");
    else if (kind == QLatin1String("events"))
        sql += QStringLiteral(" ORDER BY sequence");
    else
        sql += QStringLiteral(" ORDER BY rowid");

    // Rows first, records after: opening a payload runs no statement of its own.
    const QList<QVariantList> rows = queryRows(sql, values, QStringLiteral("Cannot list records"));
    QJsonArray records;
    for (QVariantList row : rows) {
        const QString id = row.takeFirst().toString();
        const QByteArray payload = row.takeFirst().toByteArray();
        records.append(recordFromRow(kind, id, payload, row));
    }
    // The snapshot is tested again after the reads, because a list may be kept only while the memo
    // still stands for one database state.
    if (memoList && m_readMemo && m_readMemo->snapshot)
        m_readMemo->lists.insert(memoKey, records);
    return records;
}

// Columns and values pair up by position, after id and payload. With exam_id and position the
// statement becomes INSERT INTO questions(id,payload,exam_id,position) VALUES(?,?,?,?).
QString Store::insertRecord(const QString &kind, const QJsonObject &record, const QStringList &columns,
                            const QVariantList &values)
{
    if (!storeRecordKinds().contains(kind) || columns.size() != values.size())
        throw Error(QStringLiteral("Invalid record kind"));
    const QString id = newRecordId();
    QStringList allColumns = {QStringLiteral("id"), QStringLiteral("payload")};
    allColumns += columns;
    // Sealing happens before the INSERT, so a key failure throws with no row written.
    QVariantList allValues = {id, protectPayload(record)};
    allValues += values;
    QStringList marks;
    for (int i = 0; i < allColumns.size(); ++i)
        marks.append(QStringLiteral("?"));
    execute(QStringLiteral("INSERT INTO ") + kind + QLatin1Char('(') + allColumns.join(QLatin1Char(','))
                + QStringLiteral(") VALUES(") + marks.join(QLatin1Char(',')) + QLatin1Char(')'),
            allValues);
    // The audit entry is a separate write after the row. Callers that need both, or several
    // records, to stand together open a transaction around the call.
    appendAudit(id, QStringLiteral("create_") + kind);
    return id;
}

}
