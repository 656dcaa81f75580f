/*
 * Checks that a transfer receipt and a session still match what the databases hold now.
 * verifyTransferForStart goes from the receipt itself to the classic rows and then, on request, to
 * the preparation it came from. readClassicSessionRow is the strict reader behind
 * verifySessionBinding, and both work on the caller's connection, so inside a transaction they see
 * its uncommitted writes. Every mismatch throws.
 */
#include "next/handoff/PreparedStartChecks.h"

#include "evidence/KestrilonNextError.h"
#include "next/handoff/ClassicDatabaseAccess.h"
#include "next/handoff/PreparedTransfer.h"
#include "next/store/Store.h"

#include <QJsonValue>

namespace KestrilonNext {

namespace {

[[noreturn]] void failPreparedStartChecks(const char *message)
{
    throw Error(QString::fromLatin1(message));
}

}

void verifyTransferForStart(const QJsonObject &receipt, const QString &classicDatabase, bool checkPreparation)
{
    // Comes first, so that the fields read below belong to a receipt whose digest matches.
    validateTransferReceipt(receipt);
    if (receipt.value(QStringLiteral("legacy_database")).toString() != requireExistingLocalFile(classicDatabase)
        || !receipt.value(QStringLiteral("legacy_database")).isString())
        failPreparedStartChecks("Transfer belongs to a different original database");
    ClassicDatabaseConnection connection(classicDatabase, true);
    verifyPreparedMapping(connection, receipt);
    if (checkPreparation) {
        Store store;
        store.open(receipt.value(QStringLiteral("source_database")).toString(), false);
        const QJsonObject frozen = receipt.value(QStringLiteral("binding")).toObject();
        // Derives the binding afresh from the exam id and compares it whole, so a difference in
        // one question is enough to refuse the start.
        const QJsonObject binding =
            store.frozenSessionBinding(frozen.value(QStringLiteral("exam_id")).toString(), true);
        if (binding != frozen)
            failPreparedStartChecks("Preparation is no longer current; do not start");
    }
}

ClassicSessionRow readClassicSessionRow(ClassicDatabaseConnection &connection, qint32 sessionId)
{
    if (sessionId <= 0)
        failPreparedStartChecks("Positive original session ID required");
    // LIMIT 2 lets a second row with the same id show up without reading more. The typeof columns
    // are needed because SQLite columns can hold values of another type than declared.
    ClassicQuery rows = execOrThrow(
        connection,
        QStringLiteral("SELECT id,userID,time,typeof(id),typeof(userID),typeof(time) FROM sessions WHERE id=? LIMIT 2"),
        {sessionId});
    if (!rows.next())
        failPreparedStartChecks("Prepared session binding changed");
    ClassicSessionRow row;
    row.id = requireExactSqliteInteger(rows.value(0), rows.value(3).toString(), true);
    row.userId = requireExactSqliteInteger(rows.value(1), rows.value(4).toString(), true);
    row.time = requireExactSqliteInteger(rows.value(2), rows.value(5).toString(), false);
    // Exactly one row may match: a second one makes next() true, and a failed read is refused as
    // well.
    if (row.id != sessionId || rows.next() || rows.failed())
        failPreparedStartChecks("Prepared session binding changed or ambiguous");
    return row;
}

void verifySessionBinding(ClassicDatabaseConnection &connection, const QJsonObject &preparedSession)
{
    // Reads the record as given and does not check the transfer's digest here.
    const QJsonObject transfer = preparedSession.value(QStringLiteral("transfer")).toObject();
    const qint32 sessionId = requireExactJsonInteger(preparedSession.value(QStringLiteral("session_id")), true);
    const ClassicSessionRow row = readClassicSessionRow(connection, sessionId);
    if (requireExactJsonInteger(transfer.value(QStringLiteral("customer_id")), true) != row.userId
        || requireExactJsonInteger(preparedSession.value(QStringLiteral("session_time")), false) != row.time)
        failPreparedStartChecks("Prepared session binding changed");
}

}
