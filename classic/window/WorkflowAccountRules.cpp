/*
 * Decides whether the signed-in workflow account may go on with a preparation and with a given
 * Office write. The account check runs first, then the actor's roles are matched against the
 * action, and the answer is a JSON object with a durable reference for the actor and, for a bind,
 * for the target account. Account state is asked of the service anew on each call, and a failed
 * lookup throws. The guard and the authorizer wrap the same checks as callables.
 */
#include "classic/window/WorkflowAccountRules.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "workflow/service/WorkflowService.h"

#include <QStringList>
#include <QVector>

namespace {

const QStringList &workflowRoles()
{
    static const QStringList roles{QStringLiteral("admin"), QStringLiteral("supervisor"),
                                   QStringLiteral("reviewer"), QStringLiteral("examiner")};
    return roles;
}

// The roles allowed for each Office write; an empty list is an unknown action.
QStringList allowedRoles(const QString &action)
{
    if (action == QLatin1String("office_profile") || action == QLatin1String("office_bind"))
        return {QStringLiteral("admin")};
    if (action == QLatin1String("office_assignment"))
        return {QStringLiteral("admin"), QStringLiteral("supervisor")};
    if (action == QLatin1String("office_opinion"))
        return {QStringLiteral("admin"), QStringLiteral("supervisor"), QStringLiteral("examiner")};
    if (action == QLatin1String("office_peer_review"))
        return {QStringLiteral("admin"), QStringLiteral("supervisor"), QStringLiteral("reviewer")};
    return {};
}

bool holdsAny(const QStringList &held, const QStringList &wanted)
{
    for (const QString &code : held) {
        if (wanted.contains(code))
            return true;
    }
    return false;
}

[[noreturn]] void refuseWorkflowAccountRules(const char *message)
{
    throw KestrilonNext::Error(QString::fromLatin1(message));
}

}

WorkflowAccountRules::WorkflowAccountRules(WorkflowService *service, int originalUserId)
    : m_service(service), m_originalUserId(originalUserId)
{
}

bool WorkflowAccountRules::hasCredentialedWorkflowUser() const
{
    QVector<WorkflowUserRecord> users;
    // A failed listing must throw: returning false would look like a system without credentialed
    // accounts, which lets a preparation opened without an account go on.
    if (!m_service || !m_service->listWorkflowUsers(users).ok)
        refuseWorkflowAccountRules("Account state unavailable");
    // An inactive account with a password still counts: it could be reactivated at any time.
    for (const WorkflowUserRecord &user : qAsConst(users)) {
        if (user.password_configured)
            return true;
    }
    return false;
}

void WorkflowAccountRules::requireOriginalWorkflowAccount() const
{
    // Must stay first although only the last branch uses the answer: it throws on a null service,
    // which the calls through m_service below rely on.
    const bool credentialed = hasCredentialedWorkflowUser();
    if (m_originalUserId != 0) {
        WorkflowActor actor;
        // The session must still belong to the same user; another account with the same roles is
        // refused.
        if (!m_service->currentActor(actor).ok || actor.developerBypass
            || actor.workflowUserId != m_originalUserId)
            refuseWorkflowAccountRules("Original account sign-in required");
        if (!holdsAny(actor.roleCodes, workflowRoles()))
            refuseWorkflowAccountRules("Workflow role required");
        return;
    }
    // Opened without an account: allowed only while no account has a password. Once one gets a
    // password, the next check refuses.
    if (credentialed)
        refuseWorkflowAccountRules("Close development preparation and sign in again");
}

QJsonObject WorkflowAccountRules::authorizeOfficeAction(const QString &action, const QString &argument) const
{
    requireOriginalWorkflowAccount();
    // The actor is read again because with an original id of 0 the check above passes without
    // looking at who is signed in.
    WorkflowActor actor;
    if (!m_service->currentActor(actor).ok || actor.developerBypass)
        refuseWorkflowAccountRules("Authenticated account required");
    const QStringList allowed = allowedRoles(action);
    if (allowed.isEmpty())
        refuseWorkflowAccountRules("Unknown office action");
    if (!holdsAny(actor.roleCodes, allowed))
        refuseWorkflowAccountRules("Your current Workflow role does not permit this Office action");

    QJsonObject result;
    result.insert(QStringLiteral("principal"), classicAccountReference(actor.workflowUserId, actor.displayName));
    // Only a bind names a target; for the other actions the argument is ignored and the result
    // holds the principal alone.
    if (action != QLatin1String("office_bind"))
        return result;

    // A plain number is an account id and other text a login name, so the prefix is the way to
    // name a login made of digits: "12" means id 12, "login:12" the login "12". A number too large
    // for 64 bits does not convert and is taken as a login.
    const QString prefix = QStringLiteral("login:");
    const bool byLogin = argument.startsWith(prefix);
    const QString login = byLogin ? argument.mid(prefix.size()) : argument;
    bool converted = false;
    const qlonglong number = argument.toLongLong(&converted, 10);
    const bool numeric = converted && !byLogin;
    if ((byLogin && login.trimmed().isEmpty()) || (numeric && number < 1)
        || (!numeric && argument.trimmed().isEmpty()))
        refuseWorkflowAccountRules("Choose an exact Workflow account ID or login");

    QVector<WorkflowUserRecord> users;
    if (!m_service->listWorkflowUsers(users).ok)
        refuseWorkflowAccountRules("Account list unavailable");
    for (const WorkflowUserRecord &user : qAsConst(users)) {
        // Compared in 64 bits, so an id beyond the int range matches nothing instead of wrapping
        // onto another account. A login must match exactly, spaces included.
        const bool matches = numeric ? qlonglong(user.workflow_user_id) == number : user.login_name == login;
        if (!matches || !user.active_flag || !user.password_configured)
            continue;
        QJsonObject target = classicAccountReference(user.workflow_user_id, user.display_name);
        target.insert(QStringLiteral("login_name"), user.login_name);
        result.insert(QStringLiteral("target"), target); // the last counting user in list order wins
    }
    if (!result.contains(QStringLiteral("target")))
        refuseWorkflowAccountRules("Target account must be active and credentialed");
    return result;
}

QJsonObject WorkflowAccountRules::classicAccountReference(int userId, const QString &displayName) const
{
    QString authority;
    QString account;
    if (!m_service || !m_service->currentAccountReference(userId, authority, account).ok)
        refuseWorkflowAccountRules("Durable Workflow identity unavailable; reviewed migration required");
    QJsonObject reference{
        {QStringLiteral("contract"), QStringLiteral("workflow-account-reference-2")},
        {QStringLiteral("authority"), authority},
        {QStringLiteral("account_uuid"), account},
        {QStringLiteral("account_id"), QString::number(userId)},
        {QStringLiteral("display_name"), displayName},
    };
    // The key digests only the authority and the account UUID, so a new display name leaves it
    // unchanged.
    reference.insert(QStringLiteral("key"),
                     jsonDigest(QJsonObject{{QStringLiteral("authority"), authority},
                                            {QStringLiteral("account_uuid"), account}}));
    return reference;
}

std::function<void()> WorkflowAccountRules::guard() const
{
    // The copy lets the callable outlive this object, but the service pointer inside is still
    // borrowed and must outlive the callable.
    const WorkflowAccountRules rules = *this;
    return [rules] { rules.requireOriginalWorkflowAccount(); };
}

std::function<QJsonObject(const QString &, const QString &)> WorkflowAccountRules::authorizer() const
{
    const WorkflowAccountRules rules = *this;
    return [rules](const QString &action, const QString &argument) {
        return rules.authorizeOfficeAction(action, argument);
    };
}
