#pragma once

#include "WorkflowTestDatabase.h"

#include "workflow/service/WorkflowService.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

// A migrated workflow database in a temporary folder with its own key folder, a workflow
// service over it, and helpers that make accounts, incidents, participants and examinations
// through the repositories and look at the file through connections of their own.
class IdentityFixture
{
public:
    IdentityFixture();
    ~IdentityFixture();

    bool isValid() const { return m_db.isValid() && m_service; }
    QString path() const { return m_db.path(); }
    QString folder() const { return m_db.folder(); }
    WorkflowService *service() const { return m_service.get(); }

    static QString password() { return QStringLiteral("correct horse 7"); }

    // A user with the given roles, made through the user repository; 0 on failure.
    int addUser(const QString &login, const QStringList &roles, bool active = true,
                bool withPassword = true, const QString &displayName = QString());
    // Signs the service in as that user; the result's message when it fails.
    QString signIn(const QString &login);
    int addIncident(const QString &caseNumber = QStringLiteral("C-1"));
    int addCasePerson(int incidentId, const QString &first, const QString &last);
    int addExam(int incidentId, int casePersonId, const QString &status = QStringLiteral("draft"),
                int legacySessionId = 0);

    // Runs SQL on a connection of its own; empty on success, else the engine's message.
    QString exec(const QString &sql) const;
    // First column of the first row as text ("" for NULL or no row).
    QString scalar(const QString &sql, const QVariantList &params = {}) const;
    // Every row, columns joined by '|', rows by '\n'.
    QString rows(const QString &sql, const QVariantList &params = {}) const;
    // The account identifier of a user.
    QString accountOf(int userId) const;
    // `sqlite3 <db> .dump` as the command-line tool prints it.
    QString dump() const;
    // SHA-256 of the database file, as sha256sum prints it.
    QString fileDigest() const;
    // The key folder of the fixture (KESTRILON_KEY_DIR while it lives).
    QString keyFolder() const;

    // A facts object that validates: preferred name reported, everything else not asked.
    static QJsonObject validFacts(const QString &preferredName = QStringLiteral("Dana Example"));
    static QJsonObject fact(const QString &status, const QString &value = QString(),
                            const QString &source = QString(), const QString &purpose = QString());
    static QJsonObject validProfileFields(const QString &name = QStringLiteral("Jo Examiner"));

private:
    WorkflowTestDatabase m_db;
    std::unique_ptr<WorkflowService> m_service;
    QByteArray m_previousKeyDir;
};
