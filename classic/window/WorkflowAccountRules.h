#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

class WorkflowService;

// The account rules the classic window hands to the workflow preparation dialog: whether any
// credentialed workflow account exists, that the account the preparation was opened under is still
// the one signed in, and which Office writes that account may make, with durable references for it
// and for a bound target account. Every refusal is a KestrilonNext::Error carrying the user text.
// Nothing here writes to the workflow database. GUI thread only, like the service.
class WorkflowAccountRules
{
public:
    // `originalUserId` is the workflow user the preparation was opened under, 0 when it was opened
    // without a signed-in account. The service is borrowed and may be null (every check refuses).
    WorkflowAccountRules(WorkflowService *service, int originalUserId);

    int originalUserId() const { return m_originalUserId; }

    bool hasCredentialedWorkflowUser() const;
    void requireOriginalWorkflowAccount() const;
    QJsonObject authorizeOfficeAction(const QString &action, const QString &argument) const;
    // "workflow-account-reference-2" for an active, credentialed user of the signed-in session.
    QJsonObject classicAccountReference(int userId, const QString &displayName) const;

    // The guard and the authorizer as the preparation dialog takes them (copies of these rules).
    std::function<void()> guard() const;
    std::function<QJsonObject(const QString &, const QString &)> authorizer() const;

private:
    WorkflowService *m_service = nullptr;
    int m_originalUserId = 0;
};
