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
    // When Sign In was clicked ("yyyy-MM-dd HH:mm:ss" UTC): the sign-in's rows carry it, however
    // late they are written.
    QString clickedAt;
    // Kept until finishLogin is done with it (a recheck needs it), then wiped.
    QString password;
    bool found = false;
    WorkflowUserRecord user;
    // Set by checkPassword.
    bool checked = false;
    bool verified = false;
    // The new form of a verified password stored in the older form; empty otherwise.
    QString upgradedHash;
    // Set by finishLogin when the account's hash changed while it was checked (another copy
    // rewrote the older form): `user` is the account as stored now; run checkPassword again,
    // then finishLogin.
    bool recheck = false;
    int rechecks = 0;

    PendingSignIn() = default;
    PendingSignIn(const PendingSignIn &) = default;
    PendingSignIn &operator=(const PendingSignIn &) = default;
    ~PendingSignIn();

    // The password check of `user`; it reads nothing but this.
    void checkPassword();
    // Overwrites the typed password and lets it go.
    void wipePassword();
};
