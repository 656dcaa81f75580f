/*
 * Lets a group of reads share one database state and avoid opening the same sealed payload twice.
 * The outermost ReadScope creates the memo and its destructor drops it; in between, readers ask
 * readMemoSnapshot whether remembered lists may be used and fall back to direct queries when it
 * says no. The prime methods load a whole table in one pass and publish the result only if every
 * row could be opened. A single damaged record thus fails its own reader and not the others.
 */
#include "next/store/Store.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/store/OwnerStatement.h"

#include <sqlite3.h>

namespace KestrilonNext {

// Scopes may nest: an inner one finds the memo already there, does nothing, and leaves the ending
// to the outer one.
Store::ReadScope::ReadScope(Store &store) : m_store(store), m_outer(!store.m_readMemo)
{
    if (!m_outer)
        return;
    m_store.m_readMemo = std::make_unique<ReadMemo>();
    // The result is ignored on purpose: if no snapshot can be opened now, the memo stays and the
    // next reader tries again.
    m_store.readMemoSnapshot();
}

// Starts the snapshot on demand. False means that the caller must query directly and must not use
// or fill the remembered lists; after true, m_readMemo is not null.
bool Store::readMemoSnapshot()
{
    if (!m_readMemo || !m_db)
        return false;
    if (m_readMemo->snapshot)
        return true;
    if (!sqlite3_get_autocommit(m_db)) {
        // Inside the caller's transaction (or an isolated read): one state already, and each of
        // its writes forgets what was read.
        m_readMemo->snapshot = true;
    } else if (sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {
        // Records that this BEGIN is ours to end. A transaction found already open belongs to the
        // caller and must not be committed here.
        m_readMemo->ownTransaction = true;
        m_readMemo->snapshot = true;
    }
    return m_readMemo->snapshot;
}

Store::ReadScope::~ReadScope()
{
    if (!m_outer)
        return;
    // The transaction has to end before the memo goes, because the flag telling who owns it lives
    // in the memo.
    m_store.endReadMemoSnapshot();
    m_store.m_readMemo.reset();
}

void Store::endReadMemoSnapshot()
{
    if (!m_readMemo)
        return;
    // Read before the memo is overwritten on the next line. The memo is emptied but not removed,
    // so a later read in the same scope can start a new snapshot.
    const bool own = m_readMemo->ownTransaction;
    *m_readMemo = ReadMemo();
    // Autocommit is tested again after a failed COMMIT, because the failure may already have ended
    // the transaction; only one still open is rolled back.
    if (own && m_db && !sqlite3_get_autocommit(m_db)
        && sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// The order of the columns is a contract with recordFromRow, which reads them by index. For
// participant_contexts index 0 is case_id and index 3 is person_id. Each list starts with a comma
// because it is appended directly after the payload column; other kinds add nothing.
QString Store::storedRecordColumns(const QString &kind)
{
    if (kind == QLatin1String("exams"))
        return QStringLiteral(",state,revision,case_id,person_id");
    if (kind == QLatin1String("questions"))
        return QStringLiteral(",approved_digest,exam_id,position");
    if (kind == QLatin1String("sources"))
        return QStringLiteral(",case_id");
    if (kind == QLatin1String("case_plans"))
        return QStringLiteral(",case_id,version,source_id");
    if (kind == QLatin1String("participant_contexts"))
        return QStringLiteral(",case_id,version,source_id,person_id");
    return QString();
}

// Opens a payload and lays the row's columns over it, so a column wins over a key of the same name
// in the payload. The list c must hold just the columns of storedRecordColumns, without id and
// payload.
QJsonObject Store::recordFromRow(const QString &kind, const QString &id, const QByteArray &payload,
                                 const QVariantList &c)
{
    QString memoKey;
    if (m_readMemo) {
        // The line break keeps kind and id apart; loadRecord builds the same key and must be
        // changed together with this one.
        memoKey = kind + QLatin1Char('\n') + id;
        const auto known = m_readMemo->records.constFind(memoKey);
        if (known != m_readMemo->records.constEnd()) {
            // Access is checked on a memo hit too, so remembered records are not handed out on an
            // earlier check alone.
            checkAccess();
            return known.value();
        }
    }
    checkAccess();
    QJsonObject record = openSealedPayload(payload);
    record.insert(QStringLiteral("id"), id);
    if (kind == QLatin1String("exams")) {
        record.insert(QStringLiteral("state"), c.value(0).toString());
        record.insert(QStringLiteral("revision"), c.value(1).toLongLong());
        record.insert(QStringLiteral("case_id"), c.value(2).toString());
        record.insert(QStringLiteral("person_id"), c.value(3).toString());
    } else if (kind == QLatin1String("questions")) {
        // The digest is taken with the id in place but before "approved" is added. Adding that key
        // first would change the digest and make approved questions read as unapproved. A null
        // column means no approval was given.
        const QVariant stored = c.value(0);
        // The approval holds only for the exact payload it was given to.
        const bool approved = stored.isValid() && !stored.isNull() && stored.toString() == jsonDigest(record);
        record.insert(QStringLiteral("approved"), approved);
        record.insert(QStringLiteral("exam_id"), c.value(1).toString());
        record.insert(QStringLiteral("position"), c.value(2).toLongLong());
    } else if (kind == QLatin1String("sources")) {
        record.insert(QStringLiteral("case_id"), c.value(0).toString());
    } else if (kind == QLatin1String("case_plans") || kind == QLatin1String("participant_contexts")) {
        record.insert(QStringLiteral("case_id"), c.value(0).toString());
        record.insert(QStringLiteral("version"), c.value(1).toLongLong());
        record.insert(QStringLiteral("source_id"), c.value(2).toString());
        if (kind == QLatin1String("participant_contexts"))
            record.insert(QStringLiteral("person_id"), c.value(3).toString());
    }
    if (m_readMemo)
        m_readMemo->records.insert(memoKey, record);
    return record;
}

// Each question of the exam gets an entry even without reviews, so the caller can tell "no
// reviews" from "not in this exam".
QHash<QString, QJsonArray> Store::readExamQuestionReviews(const QString &examId)
{
    checkAccess();
    QHash<QString, QJsonArray> grouped;
    {
        // Every question of the exam, superseded ones too, starts with no reviews.
        OwnerStatement questions(m_db, "SELECT id FROM questions WHERE exam_id=?");
        if (!questions.prepared() || !questions.bind({examId}))
            throw Error(QStringLiteral("Cannot list records"));
        int rc = SQLITE_ROW;
        while ((rc = questions.step()) == SQLITE_ROW)
            grouped.insert(questions.column(0).toString(), QJsonArray());
        if (rc != SQLITE_DONE)
            throw Error(QStringLiteral("Cannot list records"));
    }
    // One pass over the reviews of every question of the exam, each question's in rowid order as
    // a list by question gives them.
    OwnerStatement statement(m_db, "SELECT id,payload,question_id FROM question_reviews WHERE question_id IN "
                                   "(SELECT id FROM questions WHERE exam_id=?) ORDER BY rowid");
    if (!statement.prepared() || !statement.bind({examId}))
        throw Error(QStringLiteral("Cannot list records"));
    QList<QVariantList> rows;
    int rc = SQLITE_ROW;
    while ((rc = statement.step()) == SQLITE_ROW)
        rows.append({statement.column(0), statement.column(1), statement.column(2)});
    if (rc != SQLITE_DONE)
        throw Error(QStringLiteral("Cannot list records"));
    for (const QVariantList &row : rows)
        grouped[row.at(2).toString()].append(
            recordFromRow(QStringLiteral("question_reviews"), row.at(0).toString(), row.at(1).toByteArray(), {}));
    return grouped;
}

QJsonArray Store::examQuestionReviews(const QString &examId, const QString &questionId)
{
    // Once the whole kind is primed, listRecords answers from the memo and grouping by exam would
    // gain nothing.
    if (!readMemoSnapshot() || m_readMemo->primedKinds.contains(QStringLiteral("question_reviews")))
        return listRecords(QStringLiteral("question_reviews"), questionId);
    if (!m_readMemo->reviewedExams.contains(examId)) {
        // A record that cannot be read fails only the question it belongs to, as before: the
        // exam is then read question by question.
        bool grouped = true;
        QHash<QString, QJsonArray> reviews;
        try {
            reviews = readExamQuestionReviews(examId);
        } catch (const Error &) {
            grouped = false;
        }
        if (!m_readMemo)
            return listRecords(QStringLiteral("question_reviews"), questionId);
        for (auto it = reviews.constBegin(); grouped && it != reviews.constEnd(); ++it)
            m_readMemo->questionReviews.insert(it.key(), it.value());
        // A failed grouped read is remembered as false, so it is not repeated for every question
        // of the exam.
        m_readMemo->reviewedExams.insert(examId, grouped);
    }
    if (!m_readMemo->reviewedExams.value(examId))
        return listRecords(QStringLiteral("question_reviews"), questionId);
    const auto known = m_readMemo->questionReviews.constFind(questionId);
    if (known != m_readMemo->questionReviews.constEnd())
        return known.value();
    // Not a question of that exam: read as before.
    return listRecords(QStringLiteral("question_reviews"), questionId);
}

// Reads a whole table once and splits it by parent. Rows with parents E1, E1 and E2 become two
// lists, under "questions\nE1" with two records and "questions\nE2" with one. Both arguments
// become part of the SQL text, so they must be fixed table and column names.
void Store::primeRecordLists(const QString &kind, const QString &parentColumn)
{
    if (!readMemoSnapshot() || m_readMemo->primedKinds.contains(kind))
        return;
    // The same filter and order as listRecords: grouping keeps each parent's rows in that order.
    QString sql = QStringLiteral("SELECT id,payload") + storedRecordColumns(kind) + QLatin1Char(',') + parentColumn
                  + QStringLiteral(" FROM ") + kind;
    if (kind == QLatin1String("questions"))
        sql += QStringLiteral(" WHERE superseded=0 ORDER BY position");
    else if (kind == QLatin1String("events"))
        sql += QStringLiteral(" ORDER BY sequence");
    else
        sql += QStringLiteral(" ORDER BY rowid");
    QHash<QString, QJsonArray> grouped;
    try {
        for (QVariantList row : queryRows(sql, {}, QStringLiteral("Cannot list records"))) {
            // The parent was selected last and must come off first along with id and payload, so
            // that the columns left start at index 0 for recordFromRow.
            const QString parent = row.takeLast().toString();
            const QString id = row.takeFirst().toString();
            const QByteArray payload = row.takeFirst().toByteArray();
            grouped[parent].append(recordFromRow(kind, id, payload, row));
        }
    } catch (const Error &) {
        // Not kept: each parent is then listed on its own, and only its reader fails, as before.
        return;
    }
    if (!m_readMemo || !m_readMemo->snapshot)
        return;
    for (auto it = grouped.constBegin(); it != grouped.constEnd(); ++it)
        m_readMemo->lists.insert(kind + QLatin1Char('\n') + it.key(), it.value());
    // Tells listRecords that a parent without a remembered list has no rows, so it can return an
    // empty array without a query.
    m_readMemo->primedKinds.insert(kind, true);
}

// Within a snapshot, one query collects the cases that have plans, and later calls for other cases
// are answered from that set.
bool Store::caseHasPlan(const QString &caseId)
{
    if (!readMemoSnapshot())
        return !queryRow(QStringLiteral("SELECT id FROM case_plans WHERE case_id=? LIMIT 1"), {caseId}).isEmpty();
    if (!m_readMemo->casePlansListed) {
        for (const QVariant &id : queryColumn(QStringLiteral("SELECT DISTINCT case_id FROM case_plans"), {},
                                              QStringLiteral("Database query failed")))
            m_readMemo->casesWithPlans.insert(id.toString(), true);
        m_readMemo->casePlansListed = true;
    }
    return m_readMemo->casesWithPlans.contains(caseId);
}

// Does for all exams what preparationConfirmations does for one, with the same steps in the same
// order.
void Store::primePreparationConfirmations()
{
    if (!readMemoSnapshot() || m_readMemo->preparationsPrimed)
        return;
    QHash<QString, QJsonObject> opened;
    try {
        QHash<QString, QHash<QString, QByteArray>> sealed;
        for (const QVariantList &row : queryRows(QStringLiteral("SELECT exam_id,step_code,payload FROM preparations"),
                                                 {}, QStringLiteral("Database query failed")))
            sealed[row.value(0).toString()].insert(row.value(1).toString(), row.value(2).toByteArray());
        for (auto exam = sealed.constBegin(); exam != sealed.constEnd(); ++exam) {
            QJsonObject confirmations;
            for (const QString &step : preparationStepCodes()) {
                const auto row = exam.value().constFind(step);
                if (row == exam.value().constEnd())
                    continue;
                checkAccess();
                confirmations.insert(step, openSealedPayload(row.value()));
            }
            opened.insert(exam.key(), confirmations);
        }
    } catch (const Error &) {
        // Each exam's are then read on their own, and only that exam's reader fails, as before.
        return;
    }
    if (!m_readMemo || !m_readMemo->snapshot)
        return;
    // Set only after every payload has opened. An exam without an entry then reads as an empty
    // object, the same as an exam with no rows.
    m_readMemo->preparations = opened;
    m_readMemo->preparationsPrimed = true;
}

// Gives the number of audited wording edits of a question, 0 if there were none. In a snapshot all
// questions are counted in one grouped query.
qlonglong Store::wordingEditEpoch(const QString &questionId)
{
    if (!readMemoSnapshot())
        return queryRow(QStringLiteral("SELECT COUNT(*) FROM audit WHERE entity_id=? AND action='edit_draft_wording'"),
                        {questionId})
            .value(0)
            .toLongLong();
    if (!m_readMemo->wordingEditsCounted) {
        checkAccess();
        OwnerStatement statement(
            m_db, "SELECT entity_id,COUNT(*) FROM audit WHERE action='edit_draft_wording' GROUP BY entity_id");
        if (!statement.prepared())
            throw Error(QStringLiteral("Database query preparation failed"));
        int rc = SQLITE_ROW;
        // Counts are assigned and not added up, so if this loop fails halfway, the next call can
        // run it again without counting twice.
        while ((rc = statement.step()) == SQLITE_ROW)
            m_readMemo->wordingEdits.insert(statement.column(0).toString(), statement.column(1).toLongLong());
        if (rc != SQLITE_DONE)
            throw Error(QStringLiteral("Database query failed"));
        m_readMemo->wordingEditsCounted = true;
    }
    return m_readMemo->wordingEdits.value(questionId, 0);
}

}
