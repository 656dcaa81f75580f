#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class SqliteConnection;
class WorkflowService;

// What the office stores ask of the workflow service before any statement runs.
namespace OfficeStoreAccess {

// The signed-in user's id when the session revalidates, is active, is no developer-bypass
// session, belongs to a real account (id above 0) and holds one of the roles for the action;
// 0 otherwise. The service's own wording of a refusal is not passed on.
int authorizedUserId(WorkflowService *service, const QString &action, const QStringList &roles);

// Whether the revalidated user holds one of the roles for the action; a refusal is no failure.
bool holdsRole(WorkflowService *service, const QString &action, const QStringList &roles);

// A store's own connection enforces the schema's foreign keys, deferred ones at "COMMIT;".
void enforceForeignKeys(SqliteConnection &connection);

// One audit row of a store's write, inside the write's transaction; false when it failed.
bool writeAudit(SqliteConnection &connection, const char *entityName, int entityId, const QString &action,
                int userId, const QString &note);

// Seals (protect) or opens a stored profile with this account's key; empty on any failure.
QByteArray protectProfile(const QByteArray &data, bool protect);

}
