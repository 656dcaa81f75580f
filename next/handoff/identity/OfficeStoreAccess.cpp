/*
 * Gates and shared steps that the identity stores put around their own SQLite work: the check of
 * the signed-in user, the foreign key switch, the sealing of a profile and the audit insert. The
 * functions keep no state between calls and work only on the service or connection they are given,
 * so a store that needs a current answer has to ask again.
 */
#include "next/handoff/identity/OfficeStoreAccess.h"

#include "app/SqliteConnection.h"
#include "next/handoff/identity/StoreStatement.h"
#include "platform/UserSeal.h"
#include "workflow/service/WorkflowService.h"

#include <sqlite3.h>

#include <optional>

namespace OfficeStoreAccess {

int authorizedUserId(WorkflowService *service, const QString &action, const QStringList &roles)
{
    if (!service)
        return 0;
    WorkflowSession session;
    const WorkflowResult current = service->currentSession(session);
    if (!current.ok || !session.active || session.developerBypass || session.workflowUserId <= 0)
        return 0;
    if (!service->authorize(action, roles).ok)
        return 0;
    return session.workflowUserId;
}

bool holdsRole(WorkflowService *service, const QString &action, const QStringList &roles)
{
    return service && service->authorize(action, roles).ok;
}

void enforceForeignKeys(SqliteConnection &connection)
{
    // Outside a transaction the pragma takes no lock; a connection that failed to open stays
    // without a handle and fails every operation anyway.
    if (connection.handle())
        sqlite3_exec(connection.handle(), "PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
}

QByteArray protectProfile(const QByteArray &data, bool protect)
{
    std::optional<QByteArray> result = protect ? UserSeal::seal(data) : UserSeal::open(data);
    // A missing result becomes an empty array, so callers have to test isEmpty() before they use
    // or store what comes back.
    if (!result)
        return QByteArray();
    return std::move(*result);
}

bool writeAudit(SqliteConnection &connection, const char *entityName, int entityId, const QString &action,
                int userId, const QString &note)
{
    StoreStatement audit(connection.handle(),
                         "INSERT INTO audit_log(entity_name,entity_id,action_type,performed_by,note) "
                         "VALUES(?1,?2,?3,?4,?5);");
    audit.bindText(1, QString::fromLatin1(entityName));
    audit.bindInt(2, entityId);
    audit.bindText(3, action);
    // The user id goes into performed_by as text, while the entity id is bound as an integer.
    audit.bindText(4, QString::number(userId));
    audit.bindText(5, note);
    return audit.stepDone();
}

}
