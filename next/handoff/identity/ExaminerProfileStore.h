#pragma once

#include "app/SqliteConnection.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class WorkflowService;

// The 11 field keys of an examiner profile, in form order.
QStringList examinerProfileFieldKeys();
// Every field empty; it does not validate on its own (the professional name is required).
QJsonObject emptyExaminerProfileFields();
// True when the fields object passes every rule of a stored examiner profile.
bool validateExaminerProfileFields(const QJsonObject &fields);
// Exactly 32 lower-case hexadecimal characters.
bool isAccountUuid(const QString &text);
// Seals (protect true) or opens an examiner profile for the current user account; empty on any
// failure. The caller wipes the plaintext it passed in or got back.
QByteArray protectExaminerProfile(const QByteArray &data, bool protect);

// Declared examiner profiles of the office workflow database: immutable numbered revisions of
// a sealed record ("native-examiner-profile-1") per workflow account. Nothing declared is
// verified and a profile grants no permission. Same discipline as the person master: role
// check first, the store's own connection, one transaction per write with its audit row, one
// failure message. GUI thread only.
class ExaminerProfileStore
{
public:
    static QString failureText()
    {
        return QStringLiteral("Examiner profile unavailable or changed. Reload and check your "
                              "account, selected examiner and the user key.");
    }
    static constexpr int maximumProfileBytes = 131072;
    static constexpr unsigned int maximumBaseRevision = 999999999u;

    // Opens the store's connection on the service's database path; the service is borrowed.
    explicit ExaminerProfileStore(WorkflowService *service);
    ~ExaminerProfileStore();

    ExaminerProfileStore(const ExaminerProfileStore &) = delete;
    ExaminerProfileStore &operator=(const ExaminerProfileStore &) = delete;

    // {"user_id", "account_uuid", "display_name", "editable", "latest_revision"} by user id:
    // every examiner account for an administrator, only one's own otherwise.
    bool listExaminers(QJsonArray &examiners, QString &error);
    // {"revision", "saved_at"} of the newest 100 revisions, newest first.
    bool listProfileRevisions(const QString &accountUuid, QJsonArray &revisions, QString &error);
    // The stored record with "saved_by_account_uuid", "saved_at" and "qualification_verified"
    // (false); revision 0 asks for the latest and gives an empty object when there is none.
    bool loadExaminerProfile(const QString &accountUuid, int revision, QJsonObject &profile,
                             QString &error);
    // Appends revision base + 1 for an account whose user is an active examiner.
    bool saveExaminerProfile(const QString &accountUuid, unsigned int baseRevision,
                             const QJsonObject &fields, QString &error);

private:
    bool authorize(int &userId, bool &administrator, QString &error, bool writing);

    WorkflowService *service;
    SqliteConnection connection;
};
