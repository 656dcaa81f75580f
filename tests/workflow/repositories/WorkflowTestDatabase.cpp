/*
 * Runs the embedded migrations once into a template database and gives each test database its own
 * copy of that file. A failed build leaves the template path empty and keeps the reason, so later
 * instances stay invalid without running the migrations again.
 */
#include "WorkflowTestDatabase.h"

#include "app/MigrationRunner.h"

#include <QDir>
#include <QFile>

namespace {

struct Template
{
    QTemporaryDir dir;
    QString path;
    QString error;

    Template()
    {
        if (!dir.isValid()) {
            error = QStringLiteral("no temporary folder");
            return;
        }
        // Set before the runner starts, so code reading these variables is directed into the
        // temporary folder.
        qputenv("KESTRILON_DATA_DIR", QDir(dir.path()).filePath(QStringLiteral("data")).toUtf8());
        qputenv("KESTRILON_KEY_DIR", QDir(dir.path()).filePath(QStringLiteral("keys")).toUtf8());
        const QString candidate = QDir(dir.path()).filePath(QStringLiteral("template.db"));
        if (!MigrationRunner::initEmbeddedResources()) {
            error = QStringLiteral("the migration scripts are not embedded");
            return;
        }
        MigrationRunner runner(candidate, nullptr);
        runner.registerEmbeddedMigrations();
        const MigrationRunResult result = runner.run();
        // Closed before the file is copied, so no open runner connection still holds database
        // content outside it.
        runner.close();
        if (!result.ok) {
            error = result.message;
            return;
        }
        path = candidate;
    }
};

Template &sharedTemplate()
{
    // Built on first use and kept until the program ends, when its temporary folder is removed.
    static Template t;
    return t;
}

}

WorkflowTestDatabase::WorkflowTestDatabase()
{
    Template &t = sharedTemplate();
    if (t.path.isEmpty() || !m_dir.isValid())
        return;
    const QString target = QDir(m_dir.path()).filePath(QStringLiteral("workflow.db"));
    if (QFile::copy(t.path, target))
        m_path = target;
}

QString WorkflowTestDatabase::setupError()
{
    return sharedTemplate().error;
}
