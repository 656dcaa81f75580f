#include "next/handoff/identity/OfficeStoreAccess.h"

#include "app/SqliteConnection.h"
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
    if (!result)
        return QByteArray();
    return std::move(*result);
}

}
