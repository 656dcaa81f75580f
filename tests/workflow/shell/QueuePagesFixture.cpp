/*
 * Fills a test database with a small office of incidents, people, exams, findings and report
 * snapshots, then enlarges or damages it on request. seedOffice goes first, because addLongRows
 * attaches its rows to ids that seedOffice inserts. damageOverflowPages goes last and needs a
 * table with rows too long for one page, which addLongRows provides in report_snapshots and
 * findings. The database path is the only link between the calls, and addUser does not depend on
 * the office rows.
 */
#include "QueuePagesFixture.h"

#include "ServiceTestSupport.h"
#include "tests/SqliteShell.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>

namespace QueuePagesFixture {

const char *const password = "queue pages 2026";

// Adds a user with the shared password. Returns an empty string on success and a short reason
// otherwise.
QString addUser(const QString &databasePath, const QString &loginName, const QString &displayName,
                const QStringList &roles)
{
    // Hashed once per process and reused for each later user. An empty hash is kept too, so after
    // one failure the later calls fail as well.
    static const QString hash = ServiceTestSupport::quickHash(QString::fromLatin1(password));
    if (hash.isEmpty())
        return QStringLiteral("no password hash");
    if (ServiceTestSupport::addUser(databasePath, loginName, displayName, hash, QStringLiteral("s"), true,
                                    roles)
        < 1)
        return QStringLiteral("user not added");
    return QString();
}

// seedOffice writes this text into its snapshots, so a test can tell which report is on show.
// addLongRows spells out the same wording for report 3; change both together.
QString snapshotHeading(int reportSnapshotId)
{
    return QStringLiteral("Report %1 heading").arg(reportSnapshotId);
}

// The rows differ on purpose-built edges: exam 2 names issue 99, which is not inserted here, and
// has no finding; the legacy session is 12, 0 or NULL; Ruth Cohen's names carry stray spaces;
// incident 3 has neither people nor exams.
QString seedOffice(const QString &databasePath)
{
    QString sql = QStringLiteral(
        "INSERT INTO incidents (incident_id, case_number, incident_title, incident_type, allegation_summary, "
        "case_status, city, reported_datetime) VALUES "
        "(1, 'C-2026-001', 'Warehouse cash shortage', 'theft', 'Cash missing.', 'active', 'Haifa', "
        "'2026-11-02 09:15'),"
        "(2, 'C-2026-002', 'Vehicle damage', 'damage', 'Scratched van.', 'draft', 'Tel Aviv', '2026-11-20 14:00'),"
        "(3, 'C-2026-003', 'Missing laptop', 'theft', 'Laptop gone.', 'closed', 'Eilat', '2026-12-01 08:30');"
        "INSERT INTO case_persons (case_person_id, incident_id, first_name, last_name, person_role, "
        "is_examinee_candidate) VALUES (1, 1, 'Dana', 'Levi', 'suspect', 1), (2, 1, 'Omar', 'Haddad', "
        "'witness', 0), (3, 2, ' Ruth', 'Cohen ', 'suspect', 1);"
        "INSERT INTO incident_issues (issue_id, incident_id, issue_code, issue_title, issue_type, "
        "issue_statement, action_verb, target_object, status_code) VALUES "
        "(1, 1, 'I1', 'Cash box removal', 'theft', 'Whether she took the cash box.', 'took', 'cash box', "
        "'primary'),"
        "(2, 2, 'I2', 'Van scratch', 'damage', 'Whether he scratched the van.', 'scratched', 'van', 'active');"
        "INSERT INTO question_sets_v2 (question_set_id, incident_id, case_person_id, issue_id, set_name, "
        "version_no, operator_status) VALUES (1, 1, 1, 1, 'Cash set', 1, 'approved'),"
        "(2, 2, 3, 2, 'Van set', 1, 'reviewed');"
        "INSERT INTO kestrilon_exams (exam_id, incident_id, case_person_id, issue_id, question_set_id, "
        "legacy_session_id, exam_datetime, exam_status, updated_at) VALUES "
        "(1, 1, 1, 1, 1, 12, '2026-11-10 10:00', 'completed', '2026-11-10 12:00:00'),"
        "(2, 1, 2, 99, 1, 0, '2026-11-12 10:00', 'in_progress', '2026-11-12 10:05:00'),"
        "(3, 2, 3, 2, 2, NULL, '2026-11-25 09:00', 'prepared', '2026-11-25 09:00:00');"
        "INSERT INTO findings (finding_id, exam_id, revision, final_result, confidence_level, "
        "limitation_summary, recommendation_summary, finalized_by, finalized_at, created_at, updated_at) VALUES "
        "(1, 1, 1, 'no_significant_response', 'high', 'None.', 'Close the case.', 'Ada Admin', "
        "'2026-11-11 09:00:00', '2026-11-10 13:00:00', '2026-11-11 09:00:00'),"
        "(2, 3, 1, 'inconclusive', 'low', '', '', NULL, NULL, '2026-11-26 10:00:00', '');");
    // Snapshot 1 is a draft and snapshot 2 is finalized, both for exam 1. The first arg() fills
    // both %1 markers, so id and version are equal. %4 and %5 stand without quotes because NULL
    // must arrive as a keyword; the real values bring their own quotes.
    for (int id = 1; id <= 2; ++id)
        sql += QStringLiteral(
                   "INSERT INTO report_snapshots (report_snapshot_id, incident_id, exam_id, report_version, "
                   "report_status, snapshot_html, finalized_by, finalized_at) VALUES (%1, 1, 1, %1, '%2', "
                   "'<h1>%3</h1><p>Examinee Dana Levi. Issue: cash box removal.</p>', %4, %5);")
                   .arg(id)
                   .arg(id == 2 ? QStringLiteral("finalized") : QStringLiteral("draft"))
                   .arg(snapshotHeading(id))
                   .arg(id == 2 ? QStringLiteral("'Ada Admin'") : QStringLiteral("NULL"))
                   .arg(id == 2 ? QStringLiteral("'2026-11-11 10:00:00'") : QStringLiteral("NULL"));
    return ServiceTestSupport::exec(databasePath, sql);
}

// A count of 3 gives incidents 1001 to 1003, and exams 2001 to 2003 if wanted, all dated after
// those of seedOffice. The recursion starts with a row, so a count of 0 still adds one incident.
QString addNewerIncidents(const QString &databasePath, int count, bool withExams)
{
    // Keep this to a single arg() call: the %05 inside printf also reads as a place marker, and is
    // spared only because %1 is lower.
    QString sql = QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
        "INSERT INTO incidents (incident_id, case_number, incident_title, incident_type, allegation_summary, "
        "case_status, city, reported_datetime, created_at) "
        "SELECT 1000 + i, printf('C-NEW-%05d', i), 'Routine check ' || i, 'fraud', 'Routine.', 'active', 'Eilat', "
        "'2026-12-01 09:00', '2026-12-01 09:00:00' FROM n;").arg(count);
    if (withExams)
        sql += QStringLiteral(
            "INSERT INTO kestrilon_exams (exam_id, incident_id, legacy_session_id, exam_datetime, exam_status, "
            "updated_at) SELECT 1000 + incident_id, incident_id, 0, '2026-12-02 10:00', 'draft', "
            "'2026-12-02 10:00:00' FROM incidents WHERE incident_id > 1000;");
    return ServiceTestSupport::exec(databasePath, sql);
}

// Needs the incident 2 rows of seedOffice. Each long text has 40,000 filler characters, since
// hex() writes two per zero byte, so with SQLite's usual 4096-byte pages it spills into overflow
// pages.
QString addLongRows(const QString &databasePath)
{
    return ServiceTestSupport::exec(
        databasePath,
        QStringLiteral("INSERT INTO report_snapshots (report_snapshot_id, incident_id, exam_id, report_version, "
                       "report_status, snapshot_html, governance_summary_snapshot) VALUES (3, 2, 3, 1, 'draft', "
                       "'<h1>Report 3 heading</h1>', replace(hex(zeroblob(20000)), '0', 'g'));"
                       "INSERT INTO kestrilon_exams (exam_id, incident_id, case_person_id, issue_id, "
                       "question_set_id, legacy_session_id, exam_datetime, exam_status, updated_at) VALUES "
                       "(4, 2, 3, 2, 2, NULL, '2026-11-27 09:00', 'prepared', '2026-11-27 09:00:00');"
                       "INSERT INTO findings (finding_id, exam_id, revision, final_result, confidence_level, "
                       "limitation_summary, recommendation_summary, created_at, updated_at) VALUES (3, 4, 1, "
                       "'inconclusive', 'low', 'Noise ' || replace(hex(zeroblob(20000)), '0', 'n'), '', "
                       "'2026-11-27 10:00:00', '');"));
}

// Breaks the overflow chains of one table while leaving its other pages as they were. A connection
// that has the old pages cached may go on reading them, as SQLite is not told of the change.
QString damageOverflowPages(const QString &databasePath, const QString &table)
{
    const auto sqlite = [&databasePath](const QString &sql, QString &out) {
        const sqliteshell::Result result = sqliteshell::run(databasePath, sql);
        out = result.text();
        return result.ok();
    };
    QString out;
    // Moves the write-ahead log into the main file first; otherwise newer copies of the pages in
    // the log could hide the bytes written below.
    if (!sqlite(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"), out))
        return QStringLiteral("checkpoint failed");
    QString pageSize;
    if (!sqlite(QStringLiteral("PRAGMA page_size;"), pageSize))
        return QStringLiteral("no page size");
    if (!sqlite(QStringLiteral("SELECT pageno FROM dbstat WHERE name = '%1' AND pagetype = 'overflow';").arg(table), out))
        return QStringLiteral("no page list");
    const QStringList pages = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Without a long row there is nothing to damage, so this is reported rather than passed off as
    // success.
    if (pages.isEmpty())
        return QStringLiteral("no overflow page in ") + table;
    QFile file(databasePath);
    if (!file.open(QIODevice::ReadWrite))
        return file.errorString();
    // The first four bytes of an overflow page name the next page of its chain.
    uchar next[4];
    // SQLite stores page numbers big-endian. This one lies far past the end of a small test file,
    // so following the chain fails.
    qToBigEndian<quint32>(0x7ffffff0u, next);
    for (const QString &page : pages) {
        // Pages count from 1: with 4096-byte pages, page 5 starts at byte 16384.
        if (!file.seek((page.toLongLong() - 1) * pageSize.toLongLong())
            || file.write(reinterpret_cast<const char *>(next), 4) != 4)
            return file.errorString();
    }
    // Writes are buffered, so a failure may show up only at the flush.
    return file.flush() ? QString() : file.errorString();
}

}
