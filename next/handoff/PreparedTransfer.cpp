/*
 * Copies a frozen list of questions into the classic database as a question set and proves the
 * result with a digest-sealed receipt. transferPreparedQuestions checks the offer against its
 * source, makes a backup, then writes or finds the set in one transaction and compares the stored
 * rows with the new mapping before COMMIT. The set's name comes from a digest of the inputs, which
 * is how a repetition finds the earlier rows. The receipt file follows the commit, so a repetition
 * can also supply a receipt whose write failed. The two checking functions serve later readers of
 * the receipt.
 */
#include "next/handoff/PreparedTransfer.h"

#include "evidence/AudioObservationJournal.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/handoff/ClassicDatabaseAccess.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/Store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>

#include <cmath>

#include <sqlite3.h>
#include <sys/stat.h>

namespace KestrilonNext {

namespace {

// The noreturn mark lets legacyQuestionType end in this call without a return value.
[[noreturn]] void failPreparedTransfer(const char *message)
{
    throw Error(QString::fromLatin1(message));
}

// Goes into new question rows and into the mapping. Receipts already kept carry their own colour,
// but if this value changes, a repetition of an older transfer fails in verifyPreparedMapping,
// because the stored rows still have the old one.
const QString questionColor = QStringLiteral("#335c81");

bool pathExists(const QString &path)
{
    // lstat does not follow links, so even a dangling link counts as present. Any failure of the
    // call counts as absent; writeSessionSidecar then still refuses to replace an existing name.
    struct stat st;
    return ::lstat(path.toUtf8().constData(), &st) == 0;
}

// Any failure inside the transaction rolls it back and passes on unchanged.
class Transaction
{
public:
    explicit Transaction(ClassicDatabaseConnection &connection) : m_connection(connection)
    {
        // If BEGIN fails, the constructor throws and the destructor does not run, so there is
        // nothing to undo.
        execOrThrow(m_connection, QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~Transaction()
    {
        // Runs while an exception unwinds, so it must not throw: it calls sqlite3_exec directly
        // and ignores the result. The autocommit test skips the ROLLBACK when SQLite has already
        // ended the transaction itself.
        if (!m_committed && !sqlite3_get_autocommit(m_connection.handle()))
            sqlite3_exec(m_connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        execOrThrow(m_connection, QStringLiteral("COMMIT"));
        // Set only after COMMIT has succeeded; a COMMIT that fails and leaves the transaction open
        // is rolled back by the destructor.
        m_committed = true;
    }

private:
    ClassicDatabaseConnection &m_connection;
    bool m_committed = false;
};

}

// There is no fallback letter. An unknown type met during a transfer throws inside the transaction
// and undoes the whole set; in a receipt check it refuses the receipt.
QString legacyQuestionType(const QString &frozenType)
{
    if (frozenType == QLatin1String("relevant"))
        return QStringLiteral("R");
    if (frozenType == QLatin1String("neutral"))
        return QStringLiteral("N");
    if (frozenType == QLatin1String("comparison"))
        return QStringLiteral("C");
    if (frozenType == QLatin1String("instruction"))
        return QStringLiteral("I");
    failPreparedTransfer("Unsupported original-runtime question type");
}

void validateTransferReceipt(const QJsonObject &receipt)
{
    QJsonObject copy = receipt;
    // take() removes the digest from the copy, because it was computed over the receipt before
    // that field was added. With the field left in, no receipt would match.
    const QJsonValue kept = copy.take(QStringLiteral("receipt_digest"));
    const QString digest = kept.toString();
    if (copy.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("native-prepared-transfer-1"))
        || !kept.isString() || digest.isEmpty() || jsonDigest(copy) != digest)
        failPreparedTransfer("Prepared transfer receipt is invalid");
    requireExactJsonInteger(copy.value(QStringLiteral("customer_id")), true);
    requireExactJsonInteger(copy.value(QStringLiteral("question_set_id")), true);
    if (copy.value(QStringLiteral("professional_ready")) != QJsonValue(false))
        failPreparedTransfer("Invalid transfer scope");
    const QJsonArray questions =
        copy.value(QStringLiteral("binding")).toObject().value(QStringLiteral("questions")).toArray();
    const QJsonArray mapping = copy.value(QStringLiteral("mapping")).toArray();
    // Mapping and questions are paired by position below, so equal counts are needed before the
    // index is used on both.
    if (questions.size() != mapping.size() || mapping.isEmpty())
        failPreparedTransfer("Frozen mapping count mismatch");
    QSet<qint64> seen;
    for (int i = 0; i < mapping.size(); ++i) {
        const QJsonObject m = mapping.at(i).toObject();
        const QJsonObject q = questions.at(i).toObject();
        const QJsonValue legacyId = m.value(QStringLiteral("legacy_question_id"));
        // JSON numbers are doubles, so whole value and range are tested before the cast to qint64.
        // 2.5 fails the floor test, and 2147483648 lies above the largest 32-bit id. An id seen
        // earlier is refused too, so two entries cannot share one classic question.
        const double id = legacyId.toDouble();
        if (!legacyId.isDouble() || id != std::floor(id) || id < 1 || id > 2147483647.0
            || seen.contains(qint64(id)) || !m.value(QStringLiteral("expected_yes")).isBool()
            || m.value(QStringLiteral("id")) != q.value(QStringLiteral("id"))
            || m.value(QStringLiteral("text")) != q.value(QStringLiteral("text")))
            failPreparedTransfer("Frozen question mapping mismatch");
        seen.insert(qint64(id));
        if (QJsonValue(legacyQuestionType(q.value(QStringLiteral("type")).toString()))
            != m.value(QStringLiteral("legacy_type")))
            failPreparedTransfer("Frozen question mapping mismatch");
    }
}

// Walks the stored rows and the mapping side by side, and both must end together. It does not
// check the receipt's digest, which lets the transfer call it on a receipt that has none yet.
void verifyPreparedMapping(ClassicDatabaseConnection &connection, const QJsonObject &receipt)
{
    const QJsonValue mappingValue = receipt.value(QStringLiteral("mapping"));
    const QJsonArray mapping = mappingValue.toArray();
    if (!mappingValue.isArray() || mapping.isEmpty() || mapping.size() > 1000)
        failPreparedTransfer("Invalid prepared mapping");
    // Sorted by level and then by id, so the order is fixed even if two rows share a level. The
    // JOIN drops a member whose question row is gone, which then shows as a wrong level or a
    // missing question.
    ClassicQuery rows = execOrThrow(
        connection,
        QStringLiteral("SELECT q.id,q.text,q.badflag,q.color,q.type,q.sn,q.timernext,i.level FROM questionsinset i "
                       "JOIN questions q ON q.id=i.question WHERE i.questionset=? ORDER BY i.level,i.id"),
        {qlonglong(receipt.value(QStringLiteral("question_set_id")).toDouble())});
    int k = 0;
    // Reads a column that may hold an integer in another storage type. NULL gives 0, the text "3"
    // gives 3, and "3.5" clears ok. Integer storage skips the conversion to double, which would
    // lose digits in very large values.
    const auto asInteger = [&](int column, bool *ok) {
        const int type = rows.storageType(column);
        if (type == SQLITE_NULL) {
            *ok = true;
            return qlonglong(0);
        }
        const QVariant value = rows.value(column);
        if (type == SQLITE_INTEGER) {
            *ok = true;
            return value.toLongLong();
        }
        const double number = value.toDouble(ok);
        if (!*ok || number != std::floor(number))
            *ok = false;
        return qlonglong(number);
    };
    while (rows.next()) {
        if (k >= mapping.size())
            failPreparedTransfer("Prepared question count changed");
        const QJsonObject m = mapping.at(k).toObject();
        bool idOk = false, badOk = false, snOk = false, timerOk = false, levelOk = false;
        const qlonglong id = asInteger(0, &idOk);
        const qlonglong badflag = asInteger(2, &badOk);
        const qlonglong sn = asInteger(5, &snOk);
        const qlonglong timernext = asInteger(6, &timerOk);
        const qlonglong level = asInteger(7, &levelOk);
        // Because NULL reads as 0, it passes for badflag (as No) and timernext, while id, sn and
        // level need a stored value. Both sn and level must equal the row's position: the third
        // row has k = 2 and needs 3 in each, so levels 1, 2, 2 fail there.
        const bool same = idOk && badOk && snOk && timerOk && levelOk && rows.storageType(0) == SQLITE_INTEGER
            && qlonglong(m.value(QStringLiteral("legacy_question_id")).toDouble()) == id
            && m.value(QStringLiteral("text")).toString() == rows.value(1).toString()
            && m.value(QStringLiteral("expected_yes")).toBool() == (badflag != 0)
            && m.value(QStringLiteral("expected_yes")).isBool()
            && m.value(QStringLiteral("color")).toString() == rows.value(3).toString()
            && m.value(QStringLiteral("legacy_type")).toString() == rows.value(4).toString()
            && rows.storageType(5) != SQLITE_NULL && sn == k + 1 && timernext == 0
            && rows.storageType(7) != SQLITE_NULL && level == k + 1;
        if (!same)
            failPreparedTransfer("Prepared wording/order/settings changed; do not start");
        ++k;
    }
    // The loop also ends when a read fails, so this must be ruled out before the count is judged.
    if (rows.failed())
        failPreparedTransfer("Database action failed; preserve the backup and retry after diagnosis");
    // Extra rows were refused inside the loop; this catches a set that ended early.
    if (k < mapping.size())
        failPreparedTransfer("Prepared questions missing");
    ClassicQuery customer = execOrThrow(connection, QStringLiteral("SELECT id FROM customer WHERE id=?"),
                                        {qlonglong(receipt.value(QStringLiteral("customer_id")).toDouble())});
    if (!customer.next())
        failPreparedTransfer("Selected original examinee no longer exists");
}

QJsonObject transferPreparedQuestions(const QJsonObject &offer, qint32 customerId, const QJsonArray &expectedAnswers,
                                      const QString &classicDatabase, const QString &sessionsFolder,
                                      bool acknowledged)
{
    // Stops before any database is opened unless the caller has acknowledged the transfer, named a
    // positive customer id and given an actor that is more than spaces.
    if (!acknowledged || customerId <= 0
        || offer.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("native-prepared-offer-1"))
        || offer.value(QStringLiteral("actor")).toString().trimmed().isEmpty())
        failPreparedTransfer("Explicit person mapping, attribution and synthetic-transfer acknowledgement required");

    Store store;
    store.open(offer.value(QStringLiteral("database")).toString(), false);
    const QJsonObject offered = offer.value(QStringLiteral("binding")).toObject();
    // The binding is derived again from the preparation database instead of being taken from the
    // offer, so an offer made before a later change is refused.
    const QJsonObject binding =
        store.frozenSessionBinding(offered.value(QStringLiteral("exam_id")).toString(), true);
    if (binding != offered || !offer.value(QStringLiteral("binding")).isObject())
        failPreparedTransfer("Frozen preparation changed; reopen preparation");

    const QJsonArray questions = binding.value(QStringLiteral("questions")).toArray();
    // Answers are matched to questions by position, so the counts must agree. The limit of 1000 is
    // the one verifyPreparedMapping applies to the mapping.
    if (questions.size() != expectedAnswers.size() || expectedAnswers.isEmpty() || expectedAnswers.size() > 1000)
        failPreparedTransfer("Declare the expected Yes/No setting for every question");
    for (const QJsonValue &answer : expectedAnswers) {
        if (!answer.isBool())
            failPreparedTransfer("Expected answer is a manual setting, never an inferred fact");
    }

    ClassicDatabaseConnection connection(classicDatabase, false);
    {
        ClassicQuery customer =
            execOrThrow(connection, QStringLiteral("SELECT id FROM customer WHERE id=?"), {qlonglong(customerId)});
        if (!customer.next())
            failPreparedTransfer("Select an existing original examinee explicitly");
    }
    // Another program's write makes this try fail at once, before a backup is made; one taken
    // between the backup and the transaction leaves the backup of a try that wrote nothing, and
    // it goes, so that the retry's is the only one of that state.
    requireWriteLockFree(connection);
    const QString backup = backupClassicDatabase(connection, sessionsFolder);

    const QString source = requireExistingLocalFile(store.databasePath());
    const QString target = requireExistingLocalFile(classicDatabase);
    const QJsonValue actor = offer.value(QStringLiteral("actor"));
    // Holds only the inputs, without the time or the backup path, so the same inputs give the same
    // transfer id on each try. Changing a single answer gives another id and therefore another
    // set.
    const QJsonObject identity{
        {QStringLiteral("binding"), binding},   {QStringLiteral("answers"), expectedAnswers},
        {QStringLiteral("customer"), customerId}, {QStringLiteral("actor"), actor},
        {QStringLiteral("source"), source},     {QStringLiteral("target"), target},
    };
    const QString transferId = jsonDigest(identity);
    const QString setName = QStringLiteral("Prepared ") + transferId;

    QJsonObject receipt;
    try {
        // The lookup of an earlier set and the inserts share one write lock, so two transfers
        // running at once cannot both find the name free and create it.
        Transaction transaction(connection);
        qint64 setId = 0;
        bool existing = false;
        {
            ClassicQuery sets = execOrThrow(connection, QStringLiteral("SELECT id FROM questionsset WHERE name=? ORDER BY id"),
                                            {setName});
            if (sets.next()) {
                existing = true;
                setId = sets.value(0).toLongLong();
                // Two sets with this name leave no way to tell which one belongs to the transfer,
                // so neither is used.
                if (sets.next())
                    failPreparedTransfer("Duplicate prepared set requires independent review");
            }
            if (sets.failed())
                failPreparedTransfer("Database action failed; preserve the backup and retry after diagnosis");
        }
        if (!existing)
            setId = insertWithFittingId(connection, "questionsset", "name", {setName});
        // The question ids the set already has, in level order, so that index i lines up with
        // question i.
        QList<qint64> kept;
        {
            ClassicQuery members = execOrThrow(
                connection, QStringLiteral("SELECT question FROM questionsinset WHERE questionset=? ORDER BY level,id"),
                {setId});
            while (members.next())
                kept.append(members.value(0).toLongLong());
            if (members.failed())
                failPreparedTransfer("Database action failed; preserve the backup and retry after diagnosis");
        }
        // An existing set must have one member per question: 9 members for 10 questions are
        // refused, not topped up. A set just created must have none.
        if ((existing && kept.size() != questions.size()) || (!existing && !kept.isEmpty()))
            failPreparedTransfer("Existing transfer is incomplete; do not replay it");

        QJsonArray mapping;
        for (int i = 0; i < questions.size(); ++i) {
            const QJsonObject question = questions.at(i).toObject();
            const QString type = legacyQuestionType(question.value(QStringLiteral("type")).toString());
            const bool yes = expectedAnswers.at(i).toBool();
            qint64 questionId = 0;
            if (!kept.isEmpty() && kept.at(i) != 0) {
                // The earlier row is taken over without a look at its contents;
                // verifyPreparedMapping compares it with the mapping before COMMIT.
                questionId = kept.at(i);
            } else {
                questionId = insertWithFittingId(
                    connection, "questions", "text, badflag, color, type, sn, timernext",
                    {question.value(QStringLiteral("text")).toString(), yes ? 1 : 0, questionColor, type, i + 1, 0});
                // Level counts from 1 like sn above, since verifyPreparedMapping expects both to
                // equal the position plus one.
                insertWithFittingId(connection, "questionsinset", "questionset, question, level",
                                    {setId, questionId, i + 1});
            }
            // Filled from the frozen question and the declared answer, not from the stored row, so
            // that the later comparison with the database means something.
            mapping.append(QJsonObject{
                {QStringLiteral("id"), question.value(QStringLiteral("id"))},
                {QStringLiteral("text"), question.value(QStringLiteral("text"))},
                {QStringLiteral("legacy_question_id"), double(questionId)},
                {QStringLiteral("legacy_type"), type},
                {QStringLiteral("color"), questionColor},
                {QStringLiteral("expected_yes"), yes},
            });
        }
        receipt = QJsonObject{
            {QStringLiteral("contract"), QStringLiteral("native-prepared-transfer-1")},
            {QStringLiteral("transfer_id"), transferId},
            {QStringLiteral("source_database"), source},
            {QStringLiteral("legacy_database"), target},
            {QStringLiteral("actor"), actor},
            {QStringLiteral("binding"), binding},
            {QStringLiteral("customer_id"), customerId},
            {QStringLiteral("question_set_id"), double(setId)},
            {QStringLiteral("mapping"), mapping},
            {QStringLiteral("backup"), backup},
            {QStringLiteral("created_utc"),
             QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
            {QStringLiteral("professional_ready"), false},
            {QStringLiteral("person_mapping"), QStringLiteral("operator_declared_not_inferred")},
        };
        // Runs on the same connection and so sees the rows not yet committed. A mismatch throws
        // and the whole set is rolled back.
        verifyPreparedMapping(connection, receipt);
        transaction.commit();
    } catch (const Error &e) {
        // A try that wrote nothing (another program held the lock, or no id was left) leaves no
        // backup of the state it did not change: the retry's is the only one of that state.
        if (qstrcmp(e.what(), databaseBusyText) == 0 || qstrcmp(e.what(), noFreeIdText) == 0)
            QFile::remove(backup);
        throw;
    }
    // Added last, since the digest has to cover all the other fields; validateTransferReceipt
    // takes it out again before it compares.
    receipt.insert(QStringLiteral("receipt_digest"), jsonDigest(receipt));

    const QString receiptPath =
        QDir(sessionsFolder).filePath(QStringLiteral("handoff-") + transferId + QStringLiteral(".ksnhandoff"));
    if (pathExists(receiptPath)) {
        const QJsonObject earlier = readSessionSidecar(receiptPath);
        validateTransferReceipt(earlier);
        // Only these three fields are compared, because created_utc and the backup path differ
        // between tries. If they agree, the receipt already kept is returned and the new one is
        // dropped.
        if (earlier.value(QStringLiteral("transfer_id")) != receipt.value(QStringLiteral("transfer_id"))
            || earlier.value(QStringLiteral("mapping")) != receipt.value(QStringLiteral("mapping"))
            || earlier.value(QStringLiteral("binding")) != receipt.value(QStringLiteral("binding")))
            failPreparedTransfer("Existing transfer receipt differs; do not overwrite");
        return earlier;
    }
    writeSessionSidecar(receiptPath, receipt);
    return receipt;
}

}
