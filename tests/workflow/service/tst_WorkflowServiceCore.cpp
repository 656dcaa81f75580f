/*
 * Exercises WorkflowService against real SQLite databases and checks both what it returns and what
 * ends up in tables and log files. Tests that need storage build their own WorkflowTestDatabase
 * and then a service on its path, so rows and logs don't carry over between them. Results are read
 * back by SQL through scalar and countOf, or straight from disk, rather than by asking the service
 * again. The central theme is saveWhole: steps run in a callback commit together, or are undone
 * along with the caller's variables passed after the callback.
 */
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "app/SqliteConnection.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <sqlite3.h>

using namespace ServiceTestSupport;

namespace {

// The entity id is fixed at 3, so two checkpoints with the same incident and entity name address
// the same stored autosave. The saveAutosave test relies on this when it replaces a text.
WorkflowAutosaveRecord checkpoint(int incidentId, const QString &entity, const QString &text)
{
    WorkflowAutosaveRecord r;
    r.incident_id = incidentId;
    r.entity_name = entity;
    r.entity_id = 3;
    r.autosave_text = text;
    return r;
}

// The count comes back as text, so callers compare it with "0" or "1". The table name is pasted
// into the SQL, so pass only literal names.
QString countOf(const QString &path, const QString &table)
{
    return scalar(path, QStringLiteral("SELECT COUNT(*) FROM ") + table);
}

// Writes the setting through its repository, before the caller creates the service. QVERIFY2
// returns from this helper alone on failure; the running test is still marked as failed.
void saveStoragePath(const QString &databasePath, const QString &storage)
{
    AppSettingsRepository settings(databasePath);
    WorkflowAppSettings row;
    row.local_storage_path = storage;
    QString error;
    QVERIFY2(settings.save(row, error), qPrintable(error));
}

}

// Qt Test runs each private slot as a test, apart from the special ones: initTestCase goes first,
// and a slot ending in _data supplies the rows for the slot of the same name without that suffix.
class tst_WorkflowServiceCore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip the remaining tests, so a broken database
        // setup is reported once with its own text.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void trimmedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");
        // Only space, tab, carriage return and line feed are stripped. QString::trimmed would also
        // remove the no-break space, vertical tab and form feed, so it can't replace trimmedText
        // without breaking two of these rows.
        QTest::newRow("four kinds") << " \t\r\na b\n\r\t " << "a b";
        QTest::newRow("only blanks") << " \t \r\n" << "";
        QTest::newRow("no-break space stays") << QString(QChar(0x00A0)) + "x" << QString(QChar(0x00A0)) + "x";
        QTest::newRow("vertical tab stays") << "\vx\f" << "\vx\f";
        QTest::newRow("inner kept") << "a \t b" << "a \t b";
    }

    void trimmedText()
    {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);
        QCOMPARE(WorkflowService::trimmedText(text), trimmed);
    }

    void severities()
    {
        // Severity matching ignores case but doesn't trim: "ERROR" blocks while " block" with its
        // leading space does not.
        QVERIFY(WorkflowService::isBlockingSeverity(QStringLiteral("Block")));
        QVERIFY(WorkflowService::isBlockingSeverity(QStringLiteral("ERROR")));
        QVERIFY(!WorkflowService::isBlockingSeverity(QStringLiteral("warning")));
        QVERIFY(!WorkflowService::isBlockingSeverity(QStringLiteral(" block")));
        // Lower-casing has to reach beyond ASCII, so É becomes é.
        QCOMPARE(WorkflowService::lowerCasedText(QStringLiteral("ÉXAM_Status")),
                 QStringLiteral("éxam_status"));
    }

    void controlledValues()
    {
        WorkflowTestDatabase db;
        WorkflowService service(db.path());
        // The value is compared trimmed and without regard to case, so " Draft\t" matches the code
        // draft, but as a whole, so "drafted" does not. The last argument decides whether a blank
        // value is accepted, and with true even an unknown category passes.
        QVERIFY(service.isControlledValue(QStringLiteral("exam_status"), QStringLiteral(" Draft\t"), false));
        QVERIFY(!service.isControlledValue(QStringLiteral("exam_status"), QStringLiteral("drafted"), false));
        QVERIFY(!service.isControlledValue(QStringLiteral("exam_status"), QStringLiteral(" "), false));
        QVERIFY(service.isControlledValue(QStringLiteral("no_such_category"), QStringLiteral(" "), true));
        QVERIFY(!service.isControlledValue(QStringLiteral("no_such_category"), QStringLiteral("draft"), false));
        QCOMPARE(exec(db.path(), "UPDATE workflow_lookup_values SET active_flag=0 "
                                 "WHERE category_key='exam_status' AND value_code='draft'"),
                 QString());
        // The same service accepted this value before the update, so the active flag must take
        // effect without building a new service.
        QVERIFY(!service.isControlledValue(QStringLiteral("exam_status"), QStringLiteral("draft"), false));
    }

    void auditRows()
    {
        WorkflowTestDatabase db;
        WorkflowService service(db.path());
        // An entity id of 0, an empty entity name or an empty action makes writeAudit skip the row
        // yet return true. Callers therefore can't take true as proof that a row exists.
        QVERIFY(service.writeAudit(QStringLiteral("incidents"), 0, QStringLiteral("create"), "", "", ""));
        QVERIFY(service.writeAudit(QString(), 4, QStringLiteral("create"), "", "", ""));
        QVERIFY(service.writeAudit(QStringLiteral("incidents"), 4, QString(), "", "", ""));
        QCOMPARE(countOf(db.path(), "audit_log"), QStringLiteral("0"));

        QVERIFY(service.writeAudit(QStringLiteral("incidents"), 4, QStringLiteral("update"),
                                   QStringLiteral("old"), QStringLiteral("new"), QStringLiteral("n")));
        // No user has signed in on this service, so performed_by reads "unauthenticated". In SQL,
        // || with a NULL operand gives NULL, so the comparison also requires every one of these
        // columns to be filled.
        QCOMPARE(scalar(db.path(), "SELECT entity_name||'|'||entity_id||'|'||action_type||'|'||old_value"
                                   "||'|'||new_value||'|'||performed_by||'|'||note FROM audit_log"),
                 QStringLiteral("incidents|4|update|old|new|unauthenticated|n"));

        // The trigger makes SQLite refuse the insert with a known message, which must come back
        // through the error argument behind the service's own prefix.
        QCOMPARE(exec(db.path(), "CREATE TRIGGER no_audit BEFORE INSERT ON audit_log "
                                 "BEGIN SELECT RAISE(ABORT, 'audit refused'); END;"),
                 QString());
        QString error;
        QVERIFY(!service.writeAudit(QStringLiteral("incidents"), 4, QStringLiteral("update"), "", "", "",
                                    &error));
        QCOMPARE(error, QStringLiteral("Failed to insert audit entry: audit refused"));
    }

    // A save through several repositories and its audit row commit together or not at all.
    void wholeSaveRollsBackEverything()
    {
        WorkflowTestDatabase db;
        // Only the action "refused" trips the trigger, so the same database can serve both the
        // failing save and the accepted one further down.
        QCOMPARE(exec(db.path(), "CREATE TRIGGER no_audit BEFORE INSERT ON audit_log "
                                 "WHEN NEW.action_type='refused' "
                                 "BEGIN SELECT RAISE(ABORT, 'audit refused'); END;"),
                 QString());
        WorkflowService service(db.path());
        WorkflowAutosaveRecord record = checkpoint(7, QStringLiteral("findings"), QStringLiteral("draft"));
        int revision = 4;
        // The autosave succeeds first and the audit row then fails, so there is real work to undo
        // when the callback returns failure. The variables listed after the callback are the ones
        // saveWhole must put back.
        const WorkflowResult result = service.saveWhole([&]() -> WorkflowResult {
            const WorkflowResult saved = service.saveAutosave(record);
            if (!saved.ok)
                return saved;
            record.workflow_autosave_id = 99; // as a repository writes an id back
            revision = 5;
            QString error;
            if (!service.writeAudit(QStringLiteral("findings"), 7, QStringLiteral("refused"), "", "", "", &error))
                return WorkflowResult::failure(error);
            return WorkflowResult::success(QStringLiteral("Saved."));
        }, record, revision);
        QVERIFY(!result.ok);
        QCOMPARE(result.message, QStringLiteral("Failed to insert audit entry: audit refused"));
        // The callback had set the id to 99 and the revision to 5; both return to their values
        // from before the call, 0 and 4. Without that, the caller would hold an id for a row that
        // was rolled back.
        QCOMPARE(record.workflow_autosave_id, 0);
        QCOMPARE(revision, 4);
        QCOMPARE(countOf(db.path(), "workflow_autosaves"), QStringLiteral("0"));
        QCOMPARE(countOf(db.path(), "audit_log"), QStringLiteral("0"));

        // The same steps with an accepted audit row commit both.
        const WorkflowResult committed = service.saveWhole([&]() -> WorkflowResult {
            const WorkflowResult saved = service.saveAutosave(record);
            if (!saved.ok)
                return saved;
            QString error;
            if (!service.writeAudit(QStringLiteral("findings"), 7, QStringLiteral("save_draft"), "", "", "", &error))
                return WorkflowResult::failure(error);
            // Message and warnings of a successful callback must reach the caller unchanged after
            // the commit.
            return WorkflowResult::success(QStringLiteral("Saved."), {QStringLiteral("advice")});
        }, record);
        QVERIFY(committed.ok);
        QCOMPARE(committed.message, QStringLiteral("Saved."));
        QCOMPARE(committed.warnings, QStringList{QStringLiteral("advice")});
        QCOMPARE(countOf(db.path(), "workflow_autosaves"), QStringLiteral("1"));
        QCOMPARE(countOf(db.path(), "audit_log"), QStringLiteral("1"));
    }

    // Until the commit nobody else sees any part of the save.
    void wholeSaveIsInvisibleUntilCommitted()
    {
        WorkflowTestDatabase db;
        WorkflowService service(db.path());
        QString seenInside;
        const WorkflowResult result = service.saveWhole([&]() -> WorkflowResult {
            // QVERIFY and QCOMPARE expand to a plain return, which doesn't compile in a callback
            // returning WorkflowResult. Problems inside are therefore reported as a failure result
            // and checked outside.
            if (!service.saveAutosave(checkpoint(2, QStringLiteral("report"), QStringLiteral("t"))).ok
                || !service.writeAudit(QStringLiteral("report_snapshots"), 2, QStringLiteral("create"), "", "", ""))
                return WorkflowResult::failure(QStringLiteral("a step was refused"));
            // A separate raw connection sees only committed data, whereas the service's own
            // connection would see its pending rows. Both inserts have already succeeded at this
            // point, so "0/0" shows isolation and not missing work.
            sqlite3 *other = nullptr;
            sqlite3_open_v2(db.path().toUtf8().constData(), &other, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_stmt *s = nullptr;
            sqlite3_prepare_v2(other, "SELECT (SELECT COUNT(*) FROM workflow_autosaves) || '/' || "
                                      "(SELECT COUNT(*) FROM audit_log)", -1, &s, nullptr);
            // The text is copied into a QString here because SQLite's pointer is no longer valid
            // once the statement is finalized. If no row arrives, seenInside stays empty and the
            // later comparison fails.
            if (sqlite3_step(s) == SQLITE_ROW)
                seenInside = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
            // The statement must be finalized before closing, since sqlite3_close refuses a
            // connection with open statements, and a lingering read could stand in the way of the
            // commit that follows.
            sqlite3_finalize(s);
            sqlite3_close(other);
            return WorkflowResult::success();
        });
        QVERIFY(result.ok);
        QCOMPARE(seenInside, QStringLiteral("0/0"));
        QCOMPARE(countOf(db.path(), "workflow_autosaves"), QStringLiteral("1"));
        QCOMPARE(countOf(db.path(), "audit_log"), QStringLiteral("1"));
    }

    void nestedWholeSaveUndoesOnlyItsOwnPart()
    {
        WorkflowTestDatabase db;
        WorkflowService service(db.path());
        int innerId = 1;
        const WorkflowResult outer = service.saveWhole([&]() -> WorkflowResult {
            if (!service.saveAutosave(checkpoint(1, QStringLiteral("outer"), QStringLiteral("kept"))).ok)
                return WorkflowResult::failure(QStringLiteral("outer step refused"));
            // The inner save changes innerId from 1 to 2 and then refuses. It must restore innerId
            // and remove its own row, while the outer row stays pending and can still commit.
            const WorkflowResult inner = service.saveWhole([&]() -> WorkflowResult {
                if (!service.saveAutosave(checkpoint(1, QStringLiteral("inner"), QStringLiteral("undone"))).ok)
                    return WorkflowResult::failure(QStringLiteral("inner step refused"));
                innerId = 2;
                return WorkflowResult::failure(QStringLiteral("inner refused"));
            }, innerId);
            if (inner.ok || inner.message != QLatin1String("inner refused") || innerId != 1)
                return WorkflowResult::failure(QStringLiteral("inner save misbehaved"));
            return WorkflowResult::success();
        });
        QVERIFY2(outer.ok, qPrintable(outer.message));
        // group_concat joins all names with commas, so the plain text "outer" proves both that
        // this row was kept and that no other row exists.
        QCOMPARE(scalar(db.path(), "SELECT group_concat(entity_name) FROM workflow_autosaves"),
                 QStringLiteral("outer"));
    }

    void wholeSaveThatCannotBegin()
    {
        WorkflowTestDatabase db;
        WorkflowService service(db.path());
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open_v2(db.path().toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr),
                 SQLITE_OK);
        // The exclusive transaction keeps the service from starting its write, so saveWhole has to
        // fail before it calls the callback.
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
        bool ran = false;
        int kept = 3;
        const WorkflowResult result = service.saveWhole([&]() -> WorkflowResult {
            ran = true;
            kept = 4;
            return WorkflowResult::success();
        }, kept);
        // The lock is released before any check on the result, because a failing check leaves the
        // function at once and would skip this cleanup. The final autosave also needs the lock
        // gone.
        sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QVERIFY(!result.ok);
        QVERIFY(!ran);
        QCOMPARE(kept, 3);
        // Said in the examiner's words: another program writes, nothing was changed.
        QCOMPARE(result.message, QString::fromLatin1(SqliteConnection::busyWriteText()));
        // The connection is usable afterwards.
        QVERIFY(service.saveAutosave(checkpoint(1, QStringLiteral("after"), QStringLiteral("x"))).ok);
    }

    void logsFolder_data()
    {
        QTest::addColumn<QString>("storage");
        QTest::addColumn<QString>("expected"); // "<db>" stands for the database's folder
        // An absolute path is used as it stands, with one separator added if missing, so a
        // trailing blank stays part of the folder name. Blank, relative, drive-letter and ".."
        // paths fall back to the database's folder; a leading blank makes a path relative.
        QTest::newRow("none") << QString() << "<db>/logs/";
        QTest::newRow("blanks") << " \t " << "<db>/logs/";
        QTest::newRow("no final separator") << "/srv/kestrilon" << "/srv/kestrilon/logs/";
        QTest::newRow("final separator") << "/srv/kestrilon/" << "/srv/kestrilon/logs/";
        QTest::newRow("kept untrimmed") << "/srv/kestrilon " << "/srv/kestrilon /logs/";
        QTest::newRow("windows drive") << "D:\\Kestrilon" << "<db>/logs/";
        QTest::newRow("relative") << "storage/here" << "<db>/logs/";
        QTest::newRow("leading blank") << " /srv/kestrilon" << "<db>/logs/";
        QTest::newRow("parent component") << "/srv/../etc" << "<db>/logs/";
    }

    void logsFolder()
    {
        QFETCH(QString, storage);
        QFETCH(QString, expected);
        WorkflowTestDatabase db;
        // A null string means no settings row is saved by the test at all, which differs from the
        // "blanks" row, where a setting exists but holds only white space.
        if (!storage.isNull())
            saveStoragePath(db.path(), storage);
        WorkflowService service(db.path());
        expected.replace(QStringLiteral("<db>"), QFileInfo(db.path()).absolutePath());
        QCOMPARE(service.logsFolder(), expected);
    }

    void logLinesEndInCrLf()
    {
        WorkflowTestDatabase db;
        WorkflowService service(db.path());
        service.writeWorkflowLog(QStringLiteral("WorkflowBackup.log"), QStringLiteral("first é"));
        service.writeWorkflowLog(QStringLiteral("WorkflowBackup.log"), QStringLiteral("second"));
        QFile file(QFileInfo(db.path()).absolutePath() + QStringLiteral("/logs/WorkflowBackup.log"));
        // Opened without the Text flag so that Qt doesn't translate line ends and the carriage
        // returns stay visible.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QRegularExpression line(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\| first \\x{e9}\\r\\n"
            "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\| second\\r\\n$"));
        // The pattern is anchored at both ends, so the file must hold exactly these two lines in
        // writing order: the second call appends and doesn't overwrite.
        QVERIFY2(line.match(QString::fromUtf8(bytes)).hasMatch(), bytes.constData());
        // Checks the raw bytes as well: é must be stored as the UTF-8 pair C3 A9.
        QVERIFY(bytes.contains("first \xc3\xa9\r\n"));
    }

    void unwritableLogLeavesTheResult()
    {
        WorkflowTestDatabase db;
        // A file where the logs folder should be: neither the folder nor the log can be made.
        QFile blocker(QFileInfo(db.path()).absolutePath() + QStringLiteral("/logs"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        WorkflowService service(db.path());
        const WorkflowResult result =
            service.saveAutosave(checkpoint(5, QStringLiteral("exam_plan"), QStringLiteral("text")));
        // Logging is secondary to saving: a log that can't be written changes neither the outcome
        // nor the message.
        QVERIFY(result.ok);
        QCOMPARE(result.message, QStringLiteral("Autosave updated."));
        QVERIFY(QFileInfo(blocker.fileName()).isFile());
    }

    void relativeLogPathIsNeverWritten()
    {
        QTemporaryDir here;
        const QString previous = QDir::currentPath();
        // The working directory moves to an empty temporary folder, so a relative path that did
        // get written would show up there. It is restored before the check, because a failing
        // check returns early and the folder is deleted with its QTemporaryDir.
        QVERIFY(QDir::setCurrent(here.path()));
        WorkflowService::appendWorkflowLog(QStringLiteral("logs/WorkflowStartup.log"), QStringLiteral("x"));
        QDir::setCurrent(previous);
        QVERIFY(!QFileInfo::exists(here.path() + QStringLiteral("/logs")));
    }

    void saveAutosave_data()
    {
        QTest::addColumn<int>("incident");
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("unsaved incident") << 0 << "findings" << "t" << "Autosave entry requires a saved incident.";
        QTest::newRow("negative incident") << -2 << "findings" << "t" << "Autosave entry requires a saved incident.";
        QTest::newRow("blank entity") << 1 << " \r\n" << "t" << "Autosave entity name is required.";
        QTest::newRow("blank text") << 1 << "findings" << " \t " << "Autosave text is empty.";
        QTest::newRow("saved") << 1 << "findings" << " t " << "Autosave updated.";
    }

    void saveAutosave()
    {
        QFETCH(int, incident);
        QFETCH(QString, entity);
        QFETCH(QString, text);
        QFETCH(QString, message);
        WorkflowTestDatabase db;
        WorkflowService service(db.path());
        const WorkflowResult result = service.saveAutosave(checkpoint(incident, entity, text));
        // The expected message doubles as the switch: only the row expecting "Autosave updated."
        // counts as saved, and the checks on the result, log file and row count follow from it.
        const bool saved = message == QLatin1String("Autosave updated.");
        QCOMPARE(result.ok, saved);
        QCOMPARE(result.message, message);
        QVERIFY(result.warnings.isEmpty());
        const QString log = QFileInfo(db.path()).absolutePath() + QStringLiteral("/logs/WorkflowAutosave.log");
        QCOMPARE(QFileInfo::exists(log), saved);
        QCOMPARE(countOf(db.path(), "workflow_autosaves"), saved ? QStringLiteral("1") : QStringLiteral("0"));
        // An autosave on its own leaves no audit row, even when it succeeds.
        QCOMPARE(countOf(db.path(), "audit_log"), QStringLiteral("0"));
        if (!saved)
            return;
        // A second save of the same key replaces the text; each adds a log line.
        QVERIFY(service.saveAutosave(checkpoint(incident, entity, QStringLiteral("newer"))).ok);
        QCOMPARE(scalar(db.path(), "SELECT autosave_text FROM workflow_autosaves"), QStringLiteral("newer"));
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Two log lines, each ending in CR LF, split at the line feed into three parts: two texts
        // that keep their carriage return, and an empty remainder after the last line feed.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).endsWith(" | Autosave updated for findings incident=1\r"));
    }

    void oneConnectionForEveryRepository()
    {
        WorkflowTestDatabase db;
        WorkflowService service(db.path());
        // Work the service in ways that touch several repositories.
        QVector<IncidentRecord> incidents;
        QVERIFY(service.listIncidents(incidents).ok);
        bool any = false;
        QVERIFY(service.hasCredentialedUsers(any).ok);
        QVERIFY(service.saveAutosave(checkpoint(1, QStringLiteral("x"), QStringLiteral("y"))).ok);
        const QString self = QString::number(QCoreApplication::applicationPid());
        // Linux lists a process's open files as symbolic links in this folder, so counting the
        // links that point to the database file counts the connections. The service must still be
        // alive while this runs.
        const QDir fds(QStringLiteral("/proc/") + self + QStringLiteral("/fd"));
        int open = 0;
        // The links hold resolved paths, so the database path must be canonical to match. It is
        // empty for a file that doesn't exist, and an empty target would equal the result for
        // entries that aren't links, hence the check that follows.
        const QString target = QFileInfo(db.path()).canonicalFilePath();
        QVERIFY(!target.isEmpty());
        for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (QFile::symLinkTarget(fds.filePath(fd)) == target)
                ++open;
        }
        QCOMPARE(open, 1);
    }
};

// Supplies a main with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_GUILESS_MAIN(tst_WorkflowServiceCore)
#include "tst_WorkflowServiceCore.moc"
