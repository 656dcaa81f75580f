#pragma once

#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

class ClassicDatabaseConnection;

// One row of the classic sessions table, each value stored with integer storage type.
struct ClassicSessionRow
{
    qint32 id = 0;
    qint32 userId = 0;
    qint32 time = 0;
};

// Proves a transfer receipt against the classic database at `classicDatabase` (same canonical path,
// same question rows, examinee present) and, with `checkPreparation`, against the preparation
// database (the strict binding derived again must equal the receipt's). Writes nothing to the
// classic database.
void verifyTransferForStart(const QJsonObject &receipt, const QString &classicDatabase, bool checkPreparation);

// The sessions row of `sessionId`, read strictly ("Positive original session ID required",
// "Prepared session binding changed", "Invalid exact legacy session integer storage",
// "Prepared session binding changed or ambiguous").
ClassicSessionRow readClassicSessionRow(ClassicDatabaseConnection &connection, qint32 sessionId);

// The prepared-session record's "session_id", "session_time" and transfer "customer_id" must still
// match the classic row; else "Prepared session binding changed".
void verifySessionBinding(ClassicDatabaseConnection &connection, const QJsonObject &preparedSession);

}

using KestrilonNext::ClassicSessionRow;
using KestrilonNext::readClassicSessionRow;
using KestrilonNext::verifySessionBinding;
using KestrilonNext::verifyTransferForStart;
