#include "workflow/service/PendingSignIn.h"

#include "workflow/service/WorkflowPasswordHash.h"

void PendingSignIn::checkPassword()
{
    upgradedHash.clear();
    if (!refused) {
        // A name without an Argon2id hash to verify (unknown, inactive, no password, older form)
        // verifies a decoy instead, so that the answer's time does not tell which names exist.
        if (!found || !user.active_flag || user.password_hash.isEmpty()
            || !WorkflowPasswordHash::verifiesWithArgon2id(user.password_hash, user.password_salt))
            WorkflowPasswordHash::verifyDecoy(password);
        verified = found && user.active_flag && !user.password_hash.isEmpty()
            && WorkflowPasswordHash::matches(user.password_hash, user.password_salt, password);
        // A hash of the older form is replaced once the password has proved right.
        if (verified && WorkflowPasswordHash::isLegacy(user.password_hash))
            upgradedHash = WorkflowPasswordHash::hash(password);
    }
    checked = true;
}

void PendingSignIn::wipePassword()
{
    password.fill(QLatin1Char('\0'));
    password.clear();
}

PendingSignIn::~PendingSignIn()
{
    wipePassword();
}
