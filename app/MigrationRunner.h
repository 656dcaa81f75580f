#pragma once

#include "app/SqliteConnection.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class LogFile;

// One candidate script of a run.
struct MigrationScript
{
    QString name;    // file name, e.g. "001_workflow_foundation.sql"
    QString text;    // the whole script
    QString origin;  // absolute path of a folder file, or the resource path
};

struct MigrationRunResult
{
    bool ok = false;
    QString message;
    int appliedCount = 0;
};

// Brings the workflow tables of the database up to date: gathers numbered scripts from the
// search folders and the embedded resources (a folder file overrides the embedded script of
// its name), skips those recorded in schema_migrations, vets and runs the others in name
// order. Each script commits together with its schema_migrations row, so a failure leaves
// neither half a script nor a row for it.
class MigrationRunner : public SqliteConnection
{
public:
    static const QString resourcePrefix;       // ":/workflow/migrations/"
    static const QString foundationName;       // "001_workflow_foundation.sql"
    static const QString hardeningName;        // "002_workflow_schema_hardening.sql"
    static const QString hardeningPermission;  // "WORKFLOW_SCHEMA_HARDENING_ALLOW_REBUILD"
    static constexpr int appliedNamesLimit = 5000;

    // log may be null (nothing is logged); it is borrowed and must outlive the runner.
    MigrationRunner(const QString &databasePath, LogFile *log);
    ~MigrationRunner() override;

    // Scripts are read only from absolute folders: an empty or relative path, or one with
    // "." or ".." components, is ignored (false).
    bool addSearchFolder(const QString &folder);
    void registerMigration(const QString &fileName, const QString &resourcePath);

    // The 29 embedded scripts, in order, and their registration under resourcePrefix.
    static QStringList embeddedMigrationNames();
    void registerEmbeddedMigrations();
    // Makes the embedded scripts' resources available; false when this build has none.
    static bool initEmbeddedResources();
    // The program's only sources: the data folder's "migrations/" and the embedded scripts.
    // False (nothing added) when the data folder is not an absolute path.
    bool addStandardSources(const QString &dataFolder);

    MigrationRunResult run();

    // Time stamp, the line, "\r\n"; nothing without a log.
    void log(const QByteArray &line);

    QStringList searchFolders() const { return m_searchFolders; }
    QList<QPair<QString, QString>> registeredMigrations() const { return m_registered; }

    // True when one of the script's statements is BEGIN, COMMIT, END or ROLLBACK, i.e. the
    // script brings its own transaction and is run as it stands.
    static bool bringsOwnTransaction(const QByteArray &script);
    // The safety rules: a destructive script runs only as the hardening script with its
    // permission.
    static bool isBlocked(const QString &name, const QString &text);

private:
    bool gatherFolder(const QString &folder, QList<MigrationScript> &scripts, QString &error);
    bool gatherRegistered(QList<MigrationScript> &scripts, QString &error);
    bool appliedNames(QStringList &names, QString &error);
    // Applies the script and records it; on failure error holds the message and tracking
    // tells whether the failure was in recording it.
    bool applyAndRecord(const MigrationScript &script, QString &error, bool &tracking);
    bool record(const MigrationScript &script, QString &error);
    QString engineFailure(const QString &name, const QString &engineMessage) const;
    void rollbackIfOpen();

    LogFile *m_log = nullptr;
    QStringList m_searchFolders;
    QList<QPair<QString, QString>> m_registered;
};
