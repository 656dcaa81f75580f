#pragma once

#include "app/SqliteConnection.h"
#include "next/handoff/identity/PersonMasterStore.h"

#include <QJsonObject>
#include <QString>

class WorkflowService;

// Freezes who examines whom: an unstarted office examination is bound once to one examiner
// account, to the person revision its participant is linked to and, when the examiner has a
// profile, to the latest profile revision. A binding is written only when it equals what the
// user was shown, and is never changed or removed. GUI thread only.
class ExamIdentityStore
{
public:
    static QString failureText()
    {
        return QStringLiteral("Exam identity unavailable or changed. Reload and check your "
                              "account, saved exam and linked person.");
    }

    // Opens the store's connection and its person store's on the service's database path.
    explicit ExamIdentityStore(WorkflowService *service);
    ~ExamIdentityStore();

    ExamIdentityStore(const ExamIdentityStore &) = delete;
    ExamIdentityStore &operator=(const ExamIdentityStore &) = delete;

    // The "native-exam-identity-1" record; an empty object while the examination is unbound.
    bool loadExamIdentity(int incidentId, int examId, QJsonObject &identity, QString &error);
    // The "native-exam-identity-preview-1" record of an examination that can still be frozen.
    bool previewExamIdentity(int incidentId, int examId, QJsonObject &preview, QString &error);
    // Binds what the expected preview shows, with the examiner chosen from its list.
    bool bindExamIdentity(int incidentId, int examId, int examinerUserId,
                          const QJsonObject &expectedPreview, QString &error);

private:
    bool authorize(int &userId, bool &administrator, QString &error);

    WorkflowService *service;
    SqliteConnection connection;
    PersonMasterStore persons;
};
