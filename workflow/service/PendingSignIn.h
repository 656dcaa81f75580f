#pragma once

#include "workflow/repositories/WorkflowUserRepository.h"
#include "workflow/service/WorkflowResult.h"

#include <QString>

// One sign-in between its three steps: the account read (WorkflowService::beginLogin, on the
// service's thread), the password check (checkPassword, on any thread: it reads nothing but this
// and is the slow step, Argon2id) and the session's start (finishLogin, on the service's thread).
struct PendingSignIn
{
    // Set when the sign-in was refused before any check; finishLogin hands it back.
    bool refused = false;
    WorkflowResult refusal;
    QString loginName;
    // Wiped by checkPassword.
    QString password;
    bool found = false;
    WorkflowUserRecord user;
    // Set by checkPassword.
    bool checked = false;
    bool verified = false;
    // The new form of a verified password stored in the older form; empty otherwise.
    QString upgradedHash;

    // The password check; the typed password is overwritten and let go after it.
    void checkPassword();
};
