#pragma once

// The rows the operational analytics read of the whole office, read bare with the same SQLite
// library: the service's statements of an analytics window, each over every incident at once,
// every cell of every row taken as the engine holds it (an integer, or its text without
// conversion), nothing made of them. The analytics' own time is set against this one.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <sqlite3.h>

// The ids from ?1 to ?2, as a window of the office pass names them.
constexpr const char *kOfficeAnalyticsBareStatements[] = {
    "SELECT incident_id, case_number, incident_title, created_at FROM incidents WHERE incident_id BETWEEN ?1 AND ?2 "
    "ORDER BY incident_id DESC;",
    "SELECT incident_id, issue_id, issue_title, issue_type, issue_statement, action_verb, target_object, "
    "time_anchor_text, status_code FROM incident_issues WHERE incident_id BETWEEN ?1 AND ?2 ORDER BY incident_id "
    "DESC;",
    "SELECT incident_id, question_set_id, issue_id, created_at FROM question_sets_v2 WHERE incident_id BETWEEN ?1 "
    "AND ?2 ORDER BY incident_id DESC;",
    "SELECT s.incident_id, r.question_set_id, r.question_set_review_id, r.review_status FROM "
    "question_set_pretest_reviews_v2 r INNER JOIN question_sets_v2 s ON s.question_set_id = r.question_set_id WHERE "
    "s.incident_id BETWEEN ?1 AND ?2 ORDER BY s.incident_id DESC, r.question_set_id, r.question_set_review_id;",
    "SELECT s.incident_id, r.question_set_id, r.question_id, r.question_text, r.time_anchor_text, "
    "r.location_anchor_text, r.is_scored, r.is_active FROM questions_v2 r INNER JOIN question_sets_v2 s ON "
    "s.question_set_id = r.question_set_id WHERE s.incident_id BETWEEN ?1 AND ?2 ORDER BY s.incident_id DESC, "
    "r.question_set_id, r.sequence_no ASC, r.question_id ASC;",
    "SELECT s.incident_id, r.question_set_id, r.question_review_id, r.question_id, r.review_status, "
    "COALESCE(r.paraphrase_notes, ''), COALESCE(r.wording_changed_flag, 0), COALESCE(r.wording_change_note, '') "
    "FROM question_pretest_reviews_v2 r INNER JOIN question_sets_v2 s ON s.question_set_id = r.question_set_id "
    "WHERE s.incident_id BETWEEN ?1 AND ?2 ORDER BY s.incident_id DESC, r.question_set_id, r.question_review_id "
    "ASC;",
    "SELECT incident_id, exam_id, issue_id, exam_datetime, examiner_name, exam_status, created_at FROM "
    "kestrilon_exams WHERE incident_id BETWEEN ?1 AND ?2 ORDER BY incident_id DESC;",
    "SELECT e.incident_id, f.finding_id, f.exam_id, f.final_result, f.limitation_summary, "
    "f.recommendation_summary, f.finalized_by, f.finalized_at, f.updated_at, f.created_at FROM findings f INNER "
    "JOIN kestrilon_exams e ON e.exam_id = f.exam_id WHERE e.incident_id BETWEEN ?1 AND ?2 ORDER BY e.incident_id "
    "DESC;",
    "SELECT incident_id, workflow_override_id, COALESCE(exam_id, 0), override_type, performed_by, performed_at FROM "
    "workflow_overrides WHERE incident_id BETWEEN ?1 AND ?2 ORDER BY incident_id DESC, performed_at DESC, "
    "workflow_override_id DESC;",
    "SELECT incident_id, workflow_rule_hit_id, rule_type, severity, is_active FROM workflow_rule_hits WHERE "
    "incident_id BETWEEN ?1 AND ?2 ORDER BY incident_id DESC, is_active DESC, triggered_at DESC, "
    "workflow_rule_hit_id DESC;",
    "SELECT incident_id, report_snapshot_id, COALESCE(exam_id, 0), COALESCE(finding_id, 0), report_version, "
    "report_status, COALESCE(finalized_by, ''), COALESCE(finalized_at, ''), created_at FROM report_snapshots WHERE "
    "incident_id BETWEEN ?1 AND ?2 ORDER BY incident_id DESC, report_version DESC, report_snapshot_id DESC;",
    "SELECT exam_id FROM kestrilon_exams WHERE incident_id >= ?1 AND incident_id <= ?2 AND exam_id IN (SELECT "
    "exam_id FROM exam_question_events UNION SELECT exam_id FROM exam_alignment_segments UNION SELECT exam_id FROM "
    "question_analytics UNION SELECT exam_id FROM issue_analytics UNION SELECT exam_id FROM exam_analytics UNION "
    "SELECT exam_id FROM analytics_window_corrections UNION SELECT exam_id FROM analytics_segment_exclusions UNION "
    "SELECT exam_id FROM reviewed_question_analytics UNION SELECT exam_id FROM reviewed_issue_analytics UNION SELECT "
    "exam_id FROM reviewed_exam_analytics);",
};

// The statements above as a script for the sqlite3 shell, over the ids from `from` to `to`.
inline QByteArray officeAnalyticsBareScript(int from, int to)
{
    QByteArray script;
    for (const char *sql : kOfficeAnalyticsBareStatements)
        script += QByteArray(sql).replace("?1", QByteArray::number(from)).replace("?2", QByteArray::number(to)) + '\n';
    return script;
}

// A connection of its own to the office, opened read-only with its schema read (as the analytics'
// connection is before a pass), that reads the office bare.
class OfficeAnalyticsBareReader
{
public:
    explicit OfficeAnalyticsBareReader(const QString &path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK
            || sqlite3_busy_timeout(m_db, 10000) != SQLITE_OK
            || sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "bare read: %s\n", m_db ? sqlite3_errmsg(m_db) : "cannot open");
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }
    ~OfficeAnalyticsBareReader() { sqlite3_close(m_db); }
    OfficeAnalyticsBareReader(const OfficeAnalyticsBareReader &) = delete;
    OfficeAnalyticsBareReader &operator=(const OfficeAnalyticsBareReader &) = delete;

    // Nanoseconds for one read of every statement, in one read transaction; -1 when it fails
    // (the reason on standard error). The rows and cells read are counted into `rows` and `cells`.
    qint64 read(qint64 &rows, qint64 &cells)
    {
        rows = 0;
        cells = 0;
        if (!m_db)
            return -1;
        QElapsedTimer timer;
        timer.start();
        bool ok = sqlite3_exec(m_db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
        for (const char *sql : kOfficeAnalyticsBareStatements) {
            sqlite3_stmt *statement = nullptr;
            if (!ok || sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
                ok = false;
                break;
            }
            sqlite3_bind_int(statement, 1, 0);
            sqlite3_bind_int(statement, 2, 2147483647);
            int code = SQLITE_ROW;
            while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
                ++rows;
                const int columns = sqlite3_column_count(statement);
                for (int column = 0; column < columns; ++column) {
                    ++cells;
                    if (sqlite3_column_type(statement, column) == SQLITE_INTEGER)
                        m_sum += sqlite3_column_int64(statement, column);
                    else if (sqlite3_column_text16(statement, column))
                        m_sum += sqlite3_column_bytes16(statement, column);
                }
            }
            ok = code == SQLITE_DONE;
            sqlite3_finalize(statement);
        }
        if (!ok)
            std::fprintf(stderr, "bare read: %s\n", sqlite3_errmsg(m_db));
        sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr);
        return ok ? timer.nsecsElapsed() : -1;
    }

    // What the cells held, summed, so that their reads are not left out.
    qint64 sum() const { return m_sum; }

private:
    sqlite3 *m_db = nullptr;
    qint64 m_sum = 0;
};
