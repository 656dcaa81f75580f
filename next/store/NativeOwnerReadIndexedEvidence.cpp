/*
 * Saves a descriptive analysis only while the evidence it was computed from still holds. The
 * payload is checked and sealed first; then one transaction compares the evidence with the exam,
 * its frozen snapshot and the current question rows, and adds the analysis together with its audit
 * row. A failed check leaves through unavailable() before commit is reached.
 */
#include "next/store/NativeOwnerRead.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/store/NativeOwnerReadSupport.h"
#include "next/store/OwnerStatement.h"
#include "next/store/StoreTransaction.h"
#include "platform/UserSeal.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUuid>

#include <sqlite3.h>

namespace KestrilonNext {

using namespace OwnerReadSupport;

namespace {

QString nowUtc()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Meant for statements that return no rows: the first step must already report SQLITE_DONE, so a
// returned row fails just as a constraint violation does.
void run(sqlite3 *db, const char *sql, const QVariantList &values)
{
    OwnerStatement statement(db, sql);
    if (!statement.prepared() || !statement.bind(values) || statement.step() != SQLITE_DONE)
        unavailable();
}

}

namespace NativeOwnerRead {

QString saveIndexedEvidenceAnalysis(Store &store, const QString &examId, const QJsonObject &payload,
                                    const QJsonObject &indexedEvidence, const std::function<bool()> &stillCurrent)
{
    const OwnerToken token = acquire(store);
    const QString databaseName = store.connectionDatabaseName();
    const QString connectionName = store.connectionName();
    // An empty callback is refused like one that answers false. The callback is the caller's code
    // and could close or reopen the Store, so the token and both connection names are checked
    // again after it.
    if (!stillCurrent || !stillCurrent())
        unavailable();
    verify(store, token);
    if (store.connectionDatabaseName() != databaseName || store.connectionName() != connectionName)
        unavailable();

    // This value also fills the source_digest column below, and readIsolatedAnalysisView later
    // requires the column and the payload to agree.
    const QString sourceDigest = payload.value(QStringLiteral("source_digest")).toString();
    if (payload.value(QStringLiteral("engine")) != QJsonValue(QStringLiteral("descriptive-signals-1"))
        || payload.value(QStringLiteral("opinion_status")) != QJsonValue(QStringLiteral("not_assessable"))
        || sourceDigest.isEmpty())
        unavailable();

    QByteArray compact = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    const std::optional<QByteArray> sealed = UserSeal::seal(compact);
    // The plain bytes are wiped before the result of sealing is looked at, so the failing path
    // wipes them too.
    UserSeal::wipe(compact);
    if (!sealed)
        unavailable();
    const QString analysisId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString createdAt = nowUtc();

    // The checks and both inserts share this transaction, so that what was proven still holds when
    // the rows are written.
    StoreTransaction transaction(store, ownerReadFailure(), ownerReadFailure());
    const QJsonObject exam = readExam(store, token, examId);
    if (indexedEvidence.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("native-indexed-evidence-1"))
        || indexedEvidence.value(QStringLiteral("exam_id")) != QJsonValue(examId))
        unavailable();
    const QString snapshotId = indexedEvidence.value(QStringLiteral("snapshot_id")).toString();
    const QString snapshotDigest = indexedEvidence.value(QStringLiteral("snapshot_digest")).toString();
    if (snapshotId.isEmpty() || snapshotId.size() > maximumOwnerIdentifier || snapshotDigest.size() != 64)
        unavailable();

    QJsonObject snapshot;
    {
        OwnerStatement query(store.ownerConnection(), snapshotByIdentitySql);
        if (!query.prepared() || !query.bind({snapshotId, examId, snapshotDigest}) || query.step() != SQLITE_ROW)
            unavailable();
        const QByteArray sealedSnapshot = requireSnapshotBytes(query.column(0));
        snapshot = unprotectRecordPayload(sealedSnapshot);
        // A second matching row is refused: the snapshot must be the only one for these three
        // values.
        if (query.step() != SQLITE_DONE)
            unavailable();
    }
    // Matching a stored digest says nothing about the content, so the digest is computed again
    // from the opened payload.
    if (jsonDigest(snapshot) != snapshotDigest)
        unavailable();

    const QJsonValue personId = exam.value(QStringLiteral("person_id"));
    const QJsonValue caseId = exam.value(QStringLiteral("case_id"));
    const QJsonObject frozenExam = snapshot.value(QStringLiteral("exam")).toObject();
    if (frozenExam.value(QStringLiteral("id")) != QJsonValue(examId)
        || frozenExam.value(QStringLiteral("person_id")) != personId
        || frozenExam.value(QStringLiteral("case_id")) != caseId
        || snapshot.value(QStringLiteral("person")).toObject().value(QStringLiteral("id")) != personId
        || snapshot.value(QStringLiteral("case")).toObject().value(QStringLiteral("id")) != caseId)
        unavailable();

    const QJsonValue frozenValue = snapshot.value(QStringLiteral("questions"));
    if (!frozenValue.isArray())
        unavailable();
    // Each frozen question is cut down to three keys before the comparison:
    // {"id":"q1","text":"T","type":"x","note":"n"} becomes {"id":"q1","text":"T","type":"x"}. A
    // key that is absent stays absent instead of becoming null. Arrays compare in order, so
    // evidence listing the same questions in another order is refused.
    QJsonArray frozen;
    for (const QJsonValue &entry : frozenValue.toArray()) {
        const QJsonObject question = entry.toObject();
        QJsonObject copy;
        for (const char *key : {"id", "text", "type"}) {
            if (question.contains(QLatin1String(key)))
                copy.insert(QLatin1String(key), question.value(QLatin1String(key)));
        }
        frozen.append(copy);
    }
    if (frozen.isEmpty() || frozen.size() > maximumOwnerQuestions
        || indexedEvidence.value(QStringLiteral("frozen_questions")) != QJsonValue(frozen))
        unavailable();

    for (const QJsonValue &entry : qAsConst(frozen)) {
        const QJsonObject frozenQuestion = entry.toObject();
        // The lookup is by id alone and the exam is compared afterwards, so a question that was
        // deleted or now belongs to another exam fails. Questions added to the exam since the
        // freeze are not looked at.
        OwnerStatement query(store.ownerConnection(), "SELECT payload,exam_id FROM questions WHERE id=?");
        if (!query.prepared() || !query.bind({frozenQuestion.value(QStringLiteral("id")).toString()})
            || query.step() != SQLITE_ROW)
            unavailable();
        if (query.column(1).toString() != examId)
            unavailable();
        const QJsonObject current = unprotectRecordPayload(query.column(0).toByteArray());
        if (query.step() != SQLITE_DONE)
            unavailable();
        if (current.value(QStringLiteral("text")) != frozenQuestion.value(QStringLiteral("text"))
            || current.value(QStringLiteral("type")) != frozenQuestion.value(QStringLiteral("type")))
            unavailable();
    }

    run(store.ownerConnection(),
        "INSERT INTO analyses(id,payload,exam_id,source_digest,created_at) VALUES(?,?,?,?,?)",
        {analysisId, *sealed, examId, sourceDigest, createdAt});
    // The audit row takes its own time, which can be later than the created_at fixed before the
    // transaction began.
    run(store.ownerConnection(), "INSERT INTO audit(entity_id,action,created_at) VALUES(?,?,?)",
        {analysisId, QStringLiteral("create_analyses"), nowUtc()});
    transaction.commit();
    return analysisId;
}

}

}
