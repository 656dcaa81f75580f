/*
 * Turns the state a failed write left on the connection into one sentence for the examiner. Both
 * methods ask in the same order: no free id, a busy database, the engine's own message, and last a
 * bare sentence when there is no reason to give.
 */
#include "classic/CatalogueWriteRefusal.h"

#include "app/SqliteConnection.h"
#include "evidence/InterfaceText.h"

#include <sqlite3.h>

namespace {
const char noFreeId[] = "Not added: the database has no free id left for a new entry.";

// The engine's reason, or nothing when the connection holds no failure (another user of a
// shared connection may have run a statement since).
QString engineReason(const SqliteConnection &database)
{
    if (!database.handle())
        return QString();
    const int code = sqlite3_errcode(database.handle());
    // None of these three codes is a failure, so the message that goes with them would not explain
    // a refused write.
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE)
        return QString();
    return database.lastErrorMessage();
}
}

QString CatalogueWriteRefusal::ofEntry(const SqliteConnection &database, bool idWouldNotFit)
{
    // The caller's flag counts even when the connection holds no error of its own.
    if (idWouldNotFit || database.refusedId())
        return trInterface(noFreeId);
    if (database.lastFailureWasBusy())
        return trInterfaceText(QString::fromLatin1(SqliteConnection::busyWriteText()));
    const QString reason = engineReason(database);
    if (reason.isEmpty())
        return trInterface("Not stored. What you typed is kept.");
    return interfaceTextArgs("Not stored: %1. What you typed is kept.", {reason});
}

QString CatalogueWriteRefusal::ofChange(const SqliteConnection &database, bool idWouldNotFit)
{
    if (idWouldNotFit || database.refusedId())
        return trInterface(noFreeId);
    if (database.lastFailureWasBusy())
        return trInterface(
            "The database is busy: another program is writing to it. Nothing was changed; try again in a moment.");
    const QString reason = engineReason(database);
    if (reason.isEmpty())
        return trInterface("Nothing was changed.");
    return interfaceTextArgs("Nothing was changed: %1.", {reason});
}
