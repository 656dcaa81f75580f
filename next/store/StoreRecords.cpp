#include "next/store/Store.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/SealedJsonEnvelope.h"
#include "platform/UserSeal.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QUuid>

namespace KestrilonNext {

namespace {

void requireRecordKind(const QString &kind)
{
    if (!storeRecordKinds().contains(kind))
        throw Error(QStringLiteral("Invalid record kind"));
}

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

QString text(const QVariant &value)
{
    return value.toString();
}

}

namespace {

QJsonObject parseOpenedRecord(std::optional<QByteArray> &plain, const QString &failure)
{
    if (!plain) {
        SealedJsonEnvelope::throwIfKeyUnprotected(failure);
        throw Error(QStringLiteral("Cannot decrypt: use the original user account and its user key; "
                                   "database is not portable plaintext"));
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*plain, &error);
    UserSeal::wipe(*plain);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw Error(QStringLiteral("Invalid encrypted record"));
    return document.object();
}

}

QJsonObject unprotectRecordPayload(const QByteArray &sealed)
{
    QString failure;
    std::optional<QByteArray> plain = UserSeal::open(sealed, &failure);
    return parseOpenedRecord(plain, failure);
}

QJsonObject Store::openSealedPayload(const QByteArray &sealed)
{
    QString failure;
    std::optional<QByteArray> plain;
    if (sealed.size() < UserSeal::overhead) {
        // Refused before any key is needed, as a one-off open refuses it.
        plain = UserSeal::open(sealed, &failure);
    } else {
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

QJsonObject Store::loadRecord(const QString &kind, const QString &id)
{
    requireRecordKind(kind);
    QString memoKey;
    if (m_readMemo) {
        memoKey = kind + QLatin1Char('\n') + id;
        const auto known = m_readMemo->records.constFind(memoKey);
        if (known != m_readMemo->records.constEnd()) {
            checkAccess();
            return known.value();
        }
    }
    const QVariantList row = queryRow(QStringLiteral("SELECT payload FROM ") + kind + QStringLiteral(" WHERE id=?"), {id});
    if (row.isEmpty())
        throw Error(QStringLiteral("Record not found"));
    checkAccess();
    QJsonObject record = openSealedPayload(row.first().toByteArray());
    record.insert(QStringLiteral("id"), id);

    if (kind == QLatin1String("exams")) {
        const QVariantList c = queryRow(QStringLiteral("SELECT state,revision,case_id,person_id FROM exams WHERE id=?"), {id});
        record.insert(QStringLiteral("state"), text(c.value(0)));
        record.insert(QStringLiteral("revision"), c.value(1).toLongLong());
        record.insert(QStringLiteral("case_id"), text(c.value(2)));
        record.insert(QStringLiteral("person_id"), text(c.value(3)));
    } else if (kind == QLatin1String("questions")) {
        const QVariantList c = queryRow(QStringLiteral("SELECT approved_digest,exam_id,position FROM questions WHERE id=?"), {id});
        const QVariant stored = c.value(0);
        // The approval holds only for the exact payload it was given to.
        const bool approved = stored.isValid() && !stored.isNull() && stored.toString() == jsonDigest(record);
        record.insert(QStringLiteral("approved"), approved);
        record.insert(QStringLiteral("exam_id"), text(c.value(1)));
        record.insert(QStringLiteral("position"), c.value(2).toLongLong());
    } else if (kind == QLatin1String("sources")) {
        const QVariantList c = queryRow(QStringLiteral("SELECT case_id FROM sources WHERE id=?"), {id});
        record.insert(QStringLiteral("case_id"), text(c.value(0)));
    } else if (kind == QLatin1String("case_plans") || kind == QLatin1String("participant_contexts")) {
        const QVariantList c = queryRow(QStringLiteral("SELECT case_id,version,source_id FROM ") + kind
                                            + QStringLiteral(" WHERE id=?"),
                                        {id});
        record.insert(QStringLiteral("case_id"), text(c.value(0)));
        record.insert(QStringLiteral("version"), c.value(1).toLongLong());
        record.insert(QStringLiteral("source_id"), text(c.value(2)));
        if (kind == QLatin1String("participant_contexts")) {
            const QVariantList p = queryRow(QStringLiteral("SELECT person_id FROM participant_contexts WHERE id=?"), {id});
            record.insert(QStringLiteral("person_id"), text(p.value(0)));
        }
    }
    if (m_readMemo)
        m_readMemo->records.insert(memoKey, record);
    return record;
}

QJsonArray Store::listRecords(const QString &kind, const QString &parentId)
{
    checkAccess();
    requireRecordKind(kind);
    QString sql = QStringLiteral("SELECT id FROM ") + kind;
    QVariantList values;
    const bool filtered = !parentId.isEmpty();
    if (filtered) {
        const QString column = parentColumn(kind);
        if (column.isEmpty())
            throw Error(QStringLiteral("Invalid parent filter"));
        sql += QStringLiteral(" WHERE ") + column + QStringLiteral("=?");
        values.append(parentId);
    }
    if (kind == QLatin1String("questions"))
        sql += (filtered ? QStringLiteral(" AND") : QStringLiteral(" WHERE")) + QStringLiteral(" superseded=0");
    if (kind == QLatin1String("questions"))
        sql += QStringLiteral(" ORDER BY position");
    else if (kind == QLatin1String("events"))
        sql += QStringLiteral(" ORDER BY sequence");
    else
        sql += QStringLiteral(" ORDER BY rowid");

    const QVariantList ids = queryColumn(sql, values, QStringLiteral("Cannot list records"));
    QJsonArray records;
    for (const QVariant &id : ids)
        records.append(loadRecord(kind, id.toString()));
    return records;
}

QString Store::insertRecord(const QString &kind, const QJsonObject &record, const QStringList &columns,
                            const QVariantList &values)
{
    if (!storeRecordKinds().contains(kind) || columns.size() != values.size())
        throw Error(QStringLiteral("Invalid record kind"));
    const QString id = newRecordId();
    QStringList allColumns = {QStringLiteral("id"), QStringLiteral("payload")};
    allColumns += columns;
    QVariantList allValues = {id, protectPayload(record)};
    allValues += values;
    QStringList marks;
    for (int i = 0; i < allColumns.size(); ++i)
        marks.append(QStringLiteral("?"));
    execute(QStringLiteral("INSERT INTO ") + kind + QLatin1Char('(') + allColumns.join(QLatin1Char(','))
                + QStringLiteral(") VALUES(") + marks.join(QLatin1Char(',')) + QLatin1Char(')'),
            allValues);
    appendAudit(id, QStringLiteral("create_") + kind);
    return id;
}

}
