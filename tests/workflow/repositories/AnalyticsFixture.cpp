/*
 * Supplies SQLite test data for the analytics repositories: parent rows with known ids, a
 * connection that can enforce foreign keys, and strings of digest length.
 */
#include "AnalyticsFixture.h"
#include "SqliteTestSupport.h"

QString seedAnalyticsParents(const QString &databasePath)
{
    RawConnection raw(databasePath);
    // Ids are written out so that tests can name them, and parents come before their children:
    // exams before question events and repeat groups, the incident before its issues.
    const bool ok = raw.exec(QStringLiteral(
        "INSERT INTO kestrilon_exams (exam_id, exam_status) VALUES (1, 'draft'), (2, 'draft'), "
        "(3, 'draft');"
        "INSERT INTO incidents (incident_id, case_number, incident_title, incident_type, "
        "allegation_summary) VALUES (1, 'C-1', 'Title', 'theft', 'Summary');"
        "INSERT INTO incident_issues (issue_id, incident_id, issue_title, issue_type, "
        "issue_statement, action_verb) VALUES (1, 1, 'I1', 'primary', 'S1', 'take'), "
        "(2, 1, 'I2', 'primary', 'S2', 'take'), (3, 1, 'I3', 'primary', 'S3', 'take');"
        "INSERT INTO exam_question_events (event_id, exam_id, sequence_no) VALUES (1, 1, 1), "
        "(2, 1, 2), (3, 1, 3), (4, 1, 4), (5, 2, 1), (6, 2, 2);"
        "INSERT INTO question_repeat_groups (question_repeat_group_id, exam_id, canonical_key, "
        "repeat_count) VALUES (1, 1, 'k1', 2), (2, 1, 'k2', 3), (3, 1, 'k3', 1), "
        "(4, 2, 'k4', 2);"));
    return ok ? QString() : raw.lastError();
}

ForeignKeyConnection::ForeignKeyConnection(const QString &databasePath, bool foreignKeys)
    : SqliteConnection(databasePath)
{
    // SQLite keeps this setting per connection, so it is switched on here; the flag stays false
    // when enforcement was not requested or the statement failed.
    if (foreignKeys)
        m_foreignKeysOn = execute(QStringLiteral("PRAGMA foreign_keys=ON;"));
}

QString hexDigest(char c)
{
    return QString(64, QLatin1Char(c));
}
