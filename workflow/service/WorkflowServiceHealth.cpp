/*
 * Checks the surroundings of the program at start-up and gathers the facts of the system health
 * report. The start-up checks turn every problem into a warning, while the report can fail on the
 * integrity check, the schema status or a count that was stopped. The counts use a read-only
 * connection of their own, closed before the texts are put together. The full report waits for the
 * integrity check, then loads the facts, then applies the check's outcome to them.
 */
#include "workflow/service/WorkflowService.h"

#include "evidence/InterfaceText.h"
#include "workflow/service/PendingAuditRows.h"
#include "workflow/service/WorkflowFolders.h"

#include <QFile>

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

const char *const kLogoResource = ":/main/res/tarnovelle-logo.png";

// A reference counts as present only when it is an absolute path to something that exists;
// a relative one would be looked up in whatever the current folder happens to be.
bool referenceExists(const QString &reference)
{
    if (!reference.startsWith(QLatin1Char('/')))
        return false;
    struct stat st;
    // stat follows symbolic links, so a link whose target is gone counts as missing, and a folder
    // counts as present. Any other error, such as a parent folder that may not be searched, also
    // reads as missing.
    return ::stat(QFile::encodeName(reference).constData(), &st) == 0;
}

// A read-only connection of its own for the counts; statements that fail leave their facts.
class CountConnection
{
public:
    explicit CountConnection(const QString &path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READONLY,
                            nullptr)
            != SQLITE_OK) {
            // SQLite usually hands out a handle even when opening fails, and it has to be closed.
            // Closing a null handle does nothing, so both cases are covered, here and in the
            // destructor.
            sqlite3_close(m_db);
            m_db = nullptr;
        } else {
            // A statement waits up to 2500 ms for a lock held by another connection before it
            // gives up with SQLITE_BUSY, which each() reports as a failure.
            sqlite3_busy_timeout(m_db, 2500);
        }
    }
    ~CountConnection() { sqlite3_close(m_db); }
    // A copy would close the same handle a second time.
    CountConnection(const CountConnection &) = delete;
    CountConnection &operator=(const CountConnection &) = delete;

    bool isOpen() const { return m_db != nullptr; }

    // Calls row() for each result row until it returns false; false when the statement failed.
    template <typename RowFunction>
    bool each(const char *sql, RowFunction row)
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement);
            return false;
        }
        int code;
        while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
            if (!row(statement))
                break;
        }
        sqlite3_finalize(statement);
        // When row() ends the loop early, code is still SQLITE_ROW, so a deliberate stop counts as
        // success, as does the regular end with SQLITE_DONE. Other codes mean the statement broke
        // off, possibly after some rows were already handed to row().
        return code == SQLITE_ROW || code == SQLITE_DONE;
    }

    static QString text(sqlite3_stmt *statement, int column)
    {
        // The text is fetched before its size, so that the byte count refers to the UTF-16 form:
        // "abc" gives 6 bytes and therefore 3 units. The string is copied because SQLite's buffer
        // does not outlive the next step or the finalize. An SQL NULL becomes a null QString.
        const void *data = sqlite3_column_text16(statement, column);
        if (!data)
            return QString();
        return QString::fromUtf16(static_cast<const ushort *>(data),
                                  sqlite3_column_bytes16(statement, column) / 2);
    }

private:
    sqlite3 *m_db = nullptr;
};

}

// No check stops the ones after it, and the result is a success in every case; callers have to
// read the warnings, which come back both in the argument and in the result.
WorkflowResult WorkflowService::runStartupChecks(QStringList &warnings)
{
    warnings.clear();
    if (!WorkflowFolders::isRegularFile(m_databasePath))
        warnings << QStringLiteral("Workflow database file is missing.");
    if (!QFile::exists(QLatin1String(kLogoResource)))
        warnings << QStringLiteral("Tarnovelle logo resource is missing.");

    WorkflowAppSettings settings;
    const WorkflowResult loaded = loadAppSettings(settings);
    if (!loaded.ok)
        warnings << QStringLiteral("Workflow settings could not be loaded.");

    if (!settings.backup_path.isEmpty()) {
        const QString folder = WorkflowFolders::usableAbsoluteFolder(settings.backup_path);
        // The backup folder is created if need be, open to its owner alone, so the warning means
        // it could not be made. The attachment folder below is only looked at and not created.
        if (folder.isEmpty() || !WorkflowFolders::makeFolders(folder, 0700))
            warnings << QStringLiteral("Configured backup path is not accessible.");
    }
    if (!settings.attachment_root_path.isEmpty()) {
        const QString folder = WorkflowFolders::usableAbsoluteFolder(settings.attachment_root_path);
        if (folder.isEmpty() || !WorkflowFolders::isFolder(folder))
            warnings << QStringLiteral("Configured attachment path does not exist.");
    }

    QVector<WorkflowPolicyRuleRecord> policies;
    if (!listWorkflowPolicyRules(policies).ok)
        warnings << QStringLiteral("Workflow policy rules could not be loaded.");

    writeWorkflowLog(QStringLiteral("WorkflowStartup.log"),
                     warnings.isEmpty()
                         ? QStringLiteral("Startup hardening checks passed.")
                         : QStringLiteral("Startup warnings: ") + warnings.join(QStringLiteral(" | ")));
    return WorkflowResult::success(QString(), warnings);
}

IntegrityCheckRunner &WorkflowService::integrityCheck()
{
    // Created on first use and then kept, so later callers share the same runner.
    if (!m_integrityCheck)
        m_integrityCheck = std::make_unique<IntegrityCheckRunner>(m_databasePath);
    return *m_integrityCheck;
}

WorkflowResult WorkflowService::loadSystemHealth(SystemHealthReport &report)
{
    report = SystemHealthReport();
    report.databasePath = m_databasePath;
    // The report's first step needs the check's outcome: this is the one place that waits for it.
    const IntegrityOutcome integrity = integrityCheck().outcome();
    // On this path the report holds nothing but the database path.
    if (!integrity.ok)
        return WorkflowResult::failure(integrity.error);
    const WorkflowResult facts = loadSystemHealthFacts(report);
    // Must follow the facts, because loadSystemHealthFacts starts by resetting the report and
    // would wipe the outcome. It is applied even when loading the facts failed.
    applyIntegrityOutcome(report, integrity);
    return facts;
}

WorkflowResult WorkflowService::loadSystemHealthFacts(SystemHealthReport &report,
                                                     const std::function<bool()> &stopped)
{
    report = SystemHealthReport();
    SystemHealthStatus status;
    QString error;
    const bool loaded = m_schemaStatus.loadStatusWithoutIntegrity(status, error);
    // Copied before loaded is tested, so that a failed load still passes on whatever the status
    // holds.
    report.databasePath = status.database_path;
    report.backupStatus = status.backup_status;
    report.syncStatus = status.sync_status;
    report.migrations = status.migrations;
    if (!loaded)
        return WorkflowResult::failure(error);

    WorkflowAppSettings settings;
    const WorkflowResult read = loadAppSettings(settings);
    // Unreadable settings do not fail the report: the two paths stay as the reset left them and
    // the backup text from the schema status remains. A configured backup path replaces that text.
    if (read.ok) {
        report.attachmentRoot = settings.attachment_root_path;
        report.exportPath = settings.local_storage_path;
        if (!settings.backup_path.isEmpty())
            report.backupStatus = QStringLiteral("Configured backup path: ") + settings.backup_path;
    }

    report.databaseFileSize = WorkflowFolders::regularFileSize(m_databasePath);
    report.logsFolderPath = logsFolder();
    report.restoreSafety = QStringLiteral(
        "Restore is staged-only in this phase. Validated backups can be copied into restore "
        "staging without overwriting the live DB.");

    {
        CountConnection counts(m_databasePath);
        if (counts.isOpen()) {
            int missing = 0;
            // Needed because each() also returns true after a deliberate stop, which alone could
            // not be told from a complete count.
            bool cut = false;
            if (counts.each("SELECT COALESCE(storage_reference, '') FROM incident_attachments;",
                            [&](sqlite3_stmt *s) {
                                // Asked before each file lookup, so that a long list can be left
                                // between two rows. An empty function means the count cannot be
                                // stopped.
                                if (stopped && stopped()) {
                                    cut = true;
                                    return false;
                                }
                                const QString reference = CountConnection::text(s, 0);
                                // An attachment with an empty reference is not counted as missing.
                                if (!reference.isEmpty() && !referenceExists(reference))
                                    ++missing;
                                return true;
                            }))
                report.missingAttachmentCount = missing;
            // Whoever asked no longer waits: no partial count is handed out as a fact.
            if (cut)
                return WorkflowResult::failure(QStringLiteral("The count was stopped before it was complete."));
            // The left join keeps snapshots without a matching incident, and the WHERE picks just
            // those. Snapshots for incidents 1, 2 and 9 with only 1 and 2 stored give a count of
            // 1.
            counts.each("SELECT COUNT(*) FROM report_snapshots rs LEFT JOIN incidents i "
                        "ON i.incident_id = rs.incident_id WHERE i.incident_id IS NULL;",
                        [&](sqlite3_stmt *s) {
                            report.orphanReportSnapshotCount = sqlite3_column_int(s, 0);
                            return false;
                        });
            counts.each("SELECT COUNT(*) FROM sync_queue WHERE status_code='pending';",
                        [&](sqlite3_stmt *s) {
                            report.pendingSyncCount = sqlite3_column_int(s, 0);
                            return false;
                        });
            // An aggregate without GROUP BY yields one row even for an empty table. MAX is then
            // NULL, COALESCE turns it into an empty text, and the status says that there are no
            // autosaves.
            counts.each("SELECT COUNT(*), COALESCE(MAX(updated_at), '') FROM workflow_autosaves;",
                        [&](sqlite3_stmt *s) {
                            report.autosaveCount = sqlite3_column_int(s, 0);
                            const QString latest = CountConnection::text(s, 1);
                            report.autosaveStatus = latest.isEmpty()
                                ? QStringLiteral("No autosaves recorded yet.")
                                : QStringLiteral("Latest autosave: ") + latest;
                            return false;
                        });
        }
    }

    // Comes after the counts because it quotes their numbers. If the connection did not open, they
    // are still the values from the reset.
    report.schemaHealth += QLatin1Char('\n')
        + trInterface("DB file size: %1 bytes").arg(report.databaseFileSize) + QLatin1Char('\n')
        + trInterface("Missing attachment files: %1").arg(report.missingAttachmentCount)
        + QLatin1Char('\n')
        + trInterface("Orphan report snapshots: %1").arg(report.orphanReportSnapshotCount);
    // Kept audit rows that were not the examiner's own: never stored, and said here.
    const QStringList setAside = m_pendingAudit->setAside();
    if (!setAside.isEmpty())
        report.schemaHealth += QLatin1Char('\n')
            + trInterface("Kept audit entries set aside, not stored: %1").arg(setAside.join(QStringLiteral(", ")));
    report.backupStatus += QLatin1Char('\n')
        + trInterface("Diagnostics logs: %1").arg(report.logsFolderPath);
    // The pending count goes in front of the status text, unlike the backup text above, where the
    // new line is added at the end.
    report.syncStatus = trInterface("Pending sync queue items: %1").arg(report.pendingSyncCount)
        + QLatin1Char('\n') + report.syncStatus;
    return WorkflowResult::success(QString(), read.warnings);
}
