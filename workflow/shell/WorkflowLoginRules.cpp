/*
 * Checks the first administrator's form in a fixed order and returns the first refusal, so missing
 * names or a short password are reported before a mismatch.
 */
#include "workflow/shell/WorkflowLoginRules.h"

QString firstAdministratorRefusal(const QString &administratorName, const QString &loginName,
                                  const QString &password, const QString &confirmation)
{
    // Spaces count towards the password: 11 characters are refused, 12 pass.
    if (administratorName.trimmed().isEmpty() || loginName.trimmed().isEmpty()
        || password.size() < 12)
        return QStringLiteral("First administrator requires a new active account and a password "
                              "of at least 12 characters.");
    if (password != confirmation)
        return QStringLiteral("Passwords do not match.");
    return QString();
}
