#pragma once

#include "app/SqliteConnection.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class StoreStatement;
class WorkflowService;

// The 17 fact keys of a person record, in form order.
QStringList personFactKeys();
// The six fact status codes, in form order.
QStringList personFactStatuses();
// Every fact "not_asked" with empty members: what a form starts from. It does not validate on
// its own, because the preferred name must be reported.
QJsonObject emptyPersonFacts();
// True when the facts object passes every rule of a stored person record.
bool validatePersonFacts(const QJsonObject &facts);
// A non-null UUID printed lower-case, hyphenated and without braces, exactly.
bool isCanonicalPersonUuid(const QString &text);
// Seals (protect true) or opens a person profile for the current user account; empty on any
// failure. The caller wipes the plaintext it passed in or got back.
QByteArray protectPersonProfile(const QByteArray &data, bool protect);

// The person master of the office workflow database: immutable numbered revisions of a
// sealed person record ("native-person-1"), and the one explicit link of a case participant
// to one revision. Every operation checks the signed-in account's role first, runs on the
// store's own connection, and reports any failure with one message that never says which
// check failed. Writes commit together with their audit row or not at all. GUI thread only.
class PersonMasterStore
{
public:
    static QString failureText()
    {
        return QStringLiteral("Person operation failed. Reload, check your account and the user "
                              "key, then retry.");
    }
    static constexpr int pageSize = 100;
    static constexpr int maximumProfileBytes = 262144;
    static constexpr unsigned int maximumBaseRevision = 999999999u;

    // Opens the store's connection on the service's database path; the service is borrowed.
    explicit PersonMasterStore(WorkflowService *service);
    ~PersonMasterStore();

    PersonMasterStore(const PersonMasterStore &) = delete;
    PersonMasterStore &operator=(const PersonMasterStore &) = delete;

    // {"case_person_id", "name"} of every participant of the incident without a link, by id.
    bool listUnlinkedCasePersons(QJsonArray &persons, QString &error, int incidentId);
    // The linked revision's record with "incident_id", "case_person_id",
    // "saved_by_account_uuid", "saved_at" and "latest_revision"; empty when not linked.
    bool loadCasePersonLink(int incidentId, int casePersonId, QJsonObject &link, QString &error);
    // Links the participant, once, to the person's latest revision.
    bool linkPersonToCase(const QString &personUuid, int personRevision, int incidentId,
                          int casePersonId, QString &error);
    // {"incident_id", "case_person_id", "person_revision"} by incident, then participant.
    bool listCaseLinks(const QString &personUuid, QJsonArray &links, QString &error);
    // One page of at most 100 people {"person_uuid", "revision", "name"} by identifier.
    bool listPeople(QJsonArray &people, QString &error, int offset);
    // The record of one revision; 0 asks for the latest.
    bool loadPerson(const QString &personUuid, QJsonObject &person, QString &error,
                    int revision = 0);
    // Appends revision base + 1 (base 0 with an empty identifier creates a person).
    bool savePerson(const QJsonObject &facts, const QString &personUuid, unsigned int baseRevision,
                    QString &savedUuid, QString &error);

private:
    // The role check; the signed-in user's id in *userId when given.
    bool authorize(QString &error, int *userId = nullptr);
    // Opens and tests the version row the statement stands on (columns 0 to 2).
    bool readPersonRow(const StoreStatement &statement, QJsonObject &person, QString &error);
    bool writeAudit(const QString &action, const QString &note, int entityId, int userId,
                    QString &error);

    WorkflowService *service;
    SqliteConnection connection;
};
