#pragma once

#include "app/SqliteConnection.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>

class WorkflowService;

// The office's company profile (office_company_versions, revisions only appended) behind the
// administrator gate. Opens its own connection on the service's database; GUI thread only.
class CompanySetupStore
{
public:
    struct StatementFinalizer
    {
        void operator()(sqlite3_stmt *statement) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    // The service is borrowed and outlives the store.
    explicit CompanySetupStore(WorkflowService *service);

    CompanySetupStore(const CompanySetupStore &) = delete;
    CompanySetupStore &operator=(const CompanySetupStore &) = delete;

    // An active, signed-in (not developer-bypass) user with the admin role.
    bool authorizeCompanyAdministration(QString &error);
    // The newest revision as its twelve keys; true with an empty object when none exists.
    bool loadCompanySetup(QJsonObject &setup, QString &error);
    // Compiles one UTF-8 statement on the store's connection; null when that fails.
    Statement prepare(const QByteArray &utf8Statement);
    // Appends revision expectedRevision + 1 when expectedRevision is still the newest, checking
    // the administrator again under the write lock. Refusals leave the table as it was; the
    // error is an English source text.
    bool saveCompanySetup(const QJsonObject &values, qint64 expectedRevision, QString &error);
    // One statement without parameters, with the connection's busy retries.
    bool execute(const char *sql);

private:
    WorkflowService *service;
    SqliteConnection connection;
};

// Rolls the store's open transaction back unless it was marked committed, so an early return or
// an exception leaves no half-written revision behind.
class CompanySetupTransaction
{
public:
    explicit CompanySetupTransaction(CompanySetupStore &store);
    ~CompanySetupTransaction();

    CompanySetupTransaction(const CompanySetupTransaction &) = delete;
    CompanySetupTransaction &operator=(const CompanySetupTransaction &) = delete;

    void markCommitted() { committed = true; }

private:
    CompanySetupStore &store;
    bool committed = false;
};
