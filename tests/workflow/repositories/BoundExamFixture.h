#pragma once

#include <QString>

// An examination whose office identity is bound, built through the real guarded tables:
// a credentialed user, an incident with one case person linked to a person revision, a
// draft examination and its binding.
struct BoundExam
{
    bool ok = false;
    QString error;
    int userId = 0;
    QString userDisplayName;
    int incidentId = 0;
    int casePersonId = 0;
    int examId = 0;
};

BoundExam seedBoundExam(const QString &databasePath);

// A user who may author findings (active, with a password and the given active role);
// returns the new id, 0 on failure.
int addCredentialedUser(const QString &databasePath, const QString &displayName,
                        const QString &loginName, const QString &roleCode);
