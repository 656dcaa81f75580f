#pragma once

#include "app/ClassicDatabase.h"
#include "app/MigrationRunner.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// Points the data and key folders into `dir`, so that a bench never touches the user's own, and
// names the workflow database there.
inline QString benchDatabaseIn(const QTemporaryDir &dir)
{
    qputenv("KESTRILON_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("KESTRILON_KEY_DIR", dir.filePath(QStringLiteral("keys")).toUtf8());
    return dir.filePath(QStringLiteral("Kestrilon.db"));
}

// A freshly migrated workflow database at `path`; false, with the reason on standard error, when
// migrating fails.
inline bool migrateBenchDatabase(const QString &path)
{
    MigrationRunner::initEmbeddedResources();
    MigrationRunner runner(path, nullptr);
    runner.registerEmbeddedMigrations();
    const MigrationRunResult migrated = runner.run();
    runner.close();
    if (!migrated.ok)
        std::fprintf(stderr, "migration failed: %s\n", qPrintable(migrated.message));
    return migrated.ok;
}

// Runs `fill` (statements with their own transaction) on the database at `path`; false, with the
// reason on standard error, when it fails.
inline bool fillBenchDatabase(const QString &path, const QByteArray &fill)
{
    sqlite3 *handle = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &handle);
    // A reader of the program under test (its integrity check) may hold the file a while.
    sqlite3_busy_timeout(handle, 120000);
    char *message = nullptr;
    const bool ok = sqlite3_exec(handle, fill.constData(), nullptr, nullptr, &message) == SQLITE_OK;
    if (!ok)
        std::fprintf(stderr, "fill failed: %s\n", message);
    sqlite3_free(message);
    sqlite3_close(handle);
    return ok;
}

// Incident 1 with 50 persons (the first ten examinee candidates), 500 facts and 20 issues, the
// first of them primary; statements to run inside the caller's transaction.
constexpr const char largeBenchIncidentSql[] =
    "INSERT INTO incidents (case_number, incident_title, incident_type, allegation_summary, case_status) "
    "VALUES ('B-1', 'Bench incident', 'specific_issue', 'Large incident for the benches.', 'active');"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50) "
    "INSERT INTO case_persons (incident_id, first_name, last_name, person_role, is_examinee_candidate) "
    "SELECT 1, 'First'||i, 'Last'||i, 'witness', i<=10 FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500) "
    "INSERT INTO incident_facts (incident_id, fact_type, fact_text) "
    "SELECT 1, 'known', 'Fact number '||i||' of the bench incident, with some words.' FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<20) "
    "INSERT INTO incident_issues (incident_id, issue_code, issue_title, issue_type, issue_statement, "
    "action_verb, target_object, time_anchor_text, location_anchor_text, status_code) "
    "SELECT 1, 'I'||i, 'Issue '||i, 'theft', 'Whether the examinee took the cash box number '||i||'.', "
    "'took', 'the cash box', 'the night of 3 May', 'the office', CASE WHEN i=1 THEN 'primary' ELSE 'active' END FROM n;";

// `incidents` incidents, each with a suspect examinee candidate, a witness, two facts, one issue
// (every second primary) and a question set of varying status; with `withExams`, an exam per set
// and a finding on every second exam. Statements to run inside the caller's transaction.
inline QByteArray benchIncidentsSql(int incidents, bool withExams)
{
    const QByteArray n = QByteArray::number(incidents);
    QByteArray fill =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + n + ") "
        "INSERT INTO incidents (incident_id, case_number, incident_title, incident_type, allegation_summary, "
        "case_status, city, reported_datetime) SELECT i, printf('C-2026-%05d', i), 'Incident number '||i, "
        "CASE i%3 WHEN 0 THEN 'specific_issue' WHEN 1 THEN 'knowledge_issue' ELSE 'security' END, 'Allegation '||i, "
        "CASE i%4 WHEN 0 THEN 'draft' ELSE 'active' END, CASE i%5 WHEN 0 THEN 'Haifa' WHEN 1 THEN 'Eilat' "
        "WHEN 2 THEN 'Tel Aviv' WHEN 3 THEN 'Jerusalem' ELSE 'Nazareth' END, '2026-11-01 09:00' FROM n;"
        "INSERT INTO case_persons (incident_id, first_name, last_name, person_role, is_examinee_candidate) "
        "SELECT incident_id, 'First'||incident_id, 'Last', 'suspect', 1 FROM incidents;"
        "INSERT INTO case_persons (incident_id, first_name, last_name, person_role, is_examinee_candidate) "
        "SELECT incident_id, 'Other'||incident_id, 'Witness', 'witness', 0 FROM incidents;"
        "INSERT INTO incident_facts (incident_id, fact_type, fact_text) "
        "SELECT incident_id, 'known', 'First fact of incident '||incident_id FROM incidents;"
        "INSERT INTO incident_facts (incident_id, fact_type, fact_text) "
        "SELECT incident_id, 'known', 'Second fact of incident '||incident_id FROM incidents;"
        "INSERT INTO incident_issues (incident_id, issue_code, issue_title, issue_type, issue_statement, "
        "action_verb, target_object, time_anchor_text, location_anchor_text, status_code) SELECT incident_id, "
        "'I'||incident_id, 'Issue '||incident_id, 'theft', 'Whether the examinee took the cash box.', 'took', "
        "'the cash box', 'the night of 3 May', 'the office', "
        "CASE incident_id%2 WHEN 0 THEN 'primary' ELSE 'active' END FROM incidents;"
        "INSERT INTO question_sets_v2 (incident_id, case_person_id, issue_id, set_name, version_no, "
        "operator_status) SELECT i.incident_id, (SELECT MIN(case_person_id) FROM case_persons p WHERE "
        "p.incident_id=i.incident_id), (SELECT issue_id FROM incident_issues s WHERE s.incident_id=i.incident_id), "
        "'Set '||i.incident_id, 1, CASE i.incident_id%3 WHEN 0 THEN 'approved' WHEN 1 THEN 'reviewed' ELSE "
        "'draft' END FROM incidents i;";
    if (withExams)
        fill += "INSERT INTO kestrilon_exams (incident_id, case_person_id, issue_id, question_set_id, exam_status) "
                "SELECT q.incident_id, q.case_person_id, q.issue_id, q.question_set_id, 'completed' "
                "FROM question_sets_v2 q;"
                "INSERT INTO findings (exam_id, final_result, limitation_summary, revision) "
                "SELECT exam_id, 'inconclusive', '', 1 FROM kestrilon_exams WHERE exam_id%2=0;";
    return fill;
}

// `rows` raw packets of classic recordings in the same file as the workflow tables (a session per
// 216,000 rows, an hour at 60 packets a second), with the classic tables and the packets' session
// index as the classic database makes them; false, with the reason on standard error, when it
// fails. The whole-file checks of the workflow database read them too.
inline bool addBenchRawPackets(const QString &path, qint64 rows)
{
    if (rows <= 0)
        return true;
    {
        ClassicDatabase classic(path);
        if (!classic.createTables()) {
            std::fprintf(stderr, "classic tables not made\n");
            return false;
        }
    }
    const QByteArray n = QByteArray::number(rows);
    return fillBenchDatabase(
        path, "BEGIN;"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + n + ") "
              "INSERT INTO rawpacket (sessionID, time, bvp, gsr, temp, resp, resp2, bheg, pressure, key) "
              "SELECT 1 + i / 216000, i * 16, 512 + i % 97, 300 + i % 13, 3300 + i % 7, 700 + i % 41, "
              "650 + i % 37, i % 5, 900 + i % 11, 0 FROM n;"
              "CREATE INDEX IF NOT EXISTS rawpacket_session ON rawpacket (sessionID);"
              "COMMIT;");
}

// One administrator "bench" who also holds the other roles, so that every office page reads, with
// the given stored password hash; false, with SQLite's message on standard error, when it fails.
inline bool addBenchAdministrator(sqlite3 *handle, const QByteArray &passwordHash)
{
    sqlite3_stmt *user = nullptr;
    bool ok = sqlite3_prepare_v2(handle,
                                 "INSERT INTO workflow_users (display_name, login_name, password_hash, password_salt, "
                                 "active_flag) VALUES ('Bench Admin', 'bench', ?1, 's', 1);",
                                 -1, &user, nullptr)
            == SQLITE_OK
        && sqlite3_bind_text(user, 1, passwordHash.constData(), passwordHash.size(), SQLITE_TRANSIENT) == SQLITE_OK
        && sqlite3_step(user) == SQLITE_DONE;
    sqlite3_finalize(user);
    ok = ok
        && sqlite3_exec(handle,
                        "INSERT INTO workflow_user_roles (workflow_user_id, role_code, active_flag) SELECT "
                        "workflow_user_id, r, 1 FROM workflow_users, (SELECT 'admin' AS r UNION SELECT 'examiner' "
                        "UNION SELECT 'reviewer' UNION SELECT 'supervisor') WHERE login_name='bench';",
                        nullptr, nullptr, nullptr)
            == SQLITE_OK;
    if (!ok)
        std::fprintf(stderr, "user not added: %s\n", sqlite3_errmsg(handle));
    return ok;
}

// The bench office of `incidents` incidents with their exams and findings, and the administrator
// "bench" with the given stored password hash; false, with the reason on standard error, when it fails.
inline bool makeBenchOffice(const QString &path, int incidents, const QByteArray &passwordHash)
{
    if (!migrateBenchDatabase(path))
        return false;
    if (!fillBenchDatabase(path, "BEGIN;" + benchIncidentsSql(incidents, true) + "COMMIT;"))
        return false;
    sqlite3 *handle = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &handle);
    const bool ok = addBenchAdministrator(handle, passwordHash);
    sqlite3_close(handle);
    return ok;
}

// What a bench office file holds, counted in the file itself: a kept file may have been built for
// other sizes than a later run asks for.
struct BenchOfficeSizes
{
    qint64 incidents = 0;
    qint64 exams = 0;
    qint64 findings = 0;
    qint64 rawPackets = 0; // 0 without the classic tables
    qint64 bytes = 0;
};

// The sizes counted in the file at `path`, opened read-only; false, with the reason on standard
// error, when it cannot be read.
inline bool readBenchOfficeSizes(const QString &path, BenchOfficeSizes &sizes)
{
    sizes = BenchOfficeSizes();
    sqlite3 *handle = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &handle, SQLITE_OPEN_READONLY, nullptr)
        == SQLITE_OK;
    const auto count = [handle, &ok](const char *sql) {
        sqlite3_stmt *statement = nullptr;
        qint64 value = 0;
        if (ok && sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        else
            ok = false;
        sqlite3_finalize(statement);
        return value;
    };
    sizes.incidents = count("SELECT count(*) FROM incidents;");
    sizes.exams = count("SELECT count(*) FROM kestrilon_exams;");
    sizes.findings = count("SELECT count(*) FROM findings;");
    if (count("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'rawpacket';") > 0)
        sizes.rawPackets = count("SELECT count(*) FROM rawpacket;");
    if (!ok)
        std::fprintf(stderr, "%s: not a bench office: %s\n", qPrintable(path),
                     handle ? sqlite3_errmsg(handle) : "cannot open");
    sqlite3_close(handle);
    sizes.bytes = QFileInfo(path).size();
    return ok;
}

// The line a bench prints about its office: what the file holds, never the sizes asked for.
inline QString benchOfficeLabel(const BenchOfficeSizes &sizes)
{
    return QStringLiteral("%1 incidents, %2 exams, %3 findings; %4 raw packets in the same file (%5 MiB)")
        .arg(sizes.incidents)
        .arg(sizes.exams)
        .arg(sizes.findings)
        .arg(sizes.rawPackets)
        .arg(QString::number(sizes.bytes / 1048576.0, 'f', 1));
}

// Empty when the file holds the incidents and raw packets asked for; else why it is refused, so
// that no figure is printed for an office of other sizes.
inline QString benchOfficeMismatch(const BenchOfficeSizes &sizes, qint64 incidents, qint64 rawPackets)
{
    if (sizes.incidents == incidents && sizes.rawPackets == rawPackets)
        return QString();
    return QStringLiteral("it holds %1 incidents and %2 raw packets, not the %3 and %4 asked for")
        .arg(sizes.incidents)
        .arg(sizes.rawPackets)
        .arg(incidents)
        .arg(rawPackets);
}

// Makes the file changed for every other connection (its data version moves) without leaving
// anything the program's schema lacks, so that a kept office still backs up and validates: the
// oldest incident's title is changed and put back in one transaction. (A value rewritten as it is
// changes nothing: SQLite leaves a page whose bytes stay the same untouched.)
inline bool touchBenchOffice(const QString &path)
{
    return fillBenchDatabase(path, "BEGIN;"
                                   "UPDATE incidents SET incident_title = incident_title || '.' WHERE incident_id = "
                                   "(SELECT min(incident_id) FROM incidents);"
                                   "UPDATE incidents SET incident_title = substr(incident_title, 1, "
                                   "length(incident_title) - 1) WHERE incident_id = (SELECT min(incident_id) FROM "
                                   "incidents);"
                                   "COMMIT;");
}

// Removes what earlier runs of the benches left in a kept office beside the program's schema.
inline bool tidyKeptBenchOffice(const QString &path)
{
    return fillBenchDatabase(path, "DROP TABLE IF EXISTS bench_touch;");
}

// Nanoseconds the sqlite3 shell takes to run the script file on the database; -1 when it fails.
// Started with posix_spawn, which shares this process's memory until the exec instead of copying
// its page tables: after a fork every page this process writes next takes a copy-on-write fault,
// which would charge the shell's start to whatever the bench times after it.
inline qint64 timeSqliteShell(const QString &db, const QString &script)
{
    const QByteArray dbPath = QFile::encodeName(db);
    const QByteArray scriptPath = QFile::encodeName(script);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, scriptPath.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char program[] = "sqlite3";
    char *args[] = {program, const_cast<char *>(dbPath.constData()), nullptr};
    QElapsedTimer timer;
    timer.start();
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0)
        return -1;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return timer.nsecsElapsed();
}
