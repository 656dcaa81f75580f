// Inserting exam question events through ExamQuestionEventRepository::insert (a statement
// prepared, bound, run and finalized per call) inside one transaction, against the same
// inserts through the bare SQLite C API with one prepared statement reused for every row,
// in the same run, each on a fresh copy of a database migrated by the real scripts.
// Prints both medians and their ratio (target: at most 3.5).
//
//   build/bench/bench_exam_question_events [events] [rounds]   (default 100000, 5)

#include "BenchTarget.h"
#include "app/MigrationRunner.h"
#include "app/SqliteConnection.h"
#include "workflow/repositories/ExamQuestionEventRepository.h"
#include "workflow/repositories/RepositoryTransaction.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Compares two ways of storing the same generated events. One migrated template database is copied
// twice per round, one copy for the repository and one for the C API, so both sides start from the
// same file. Each side opens its copy before starting its timer and stops it after the commit,
// returning milliseconds or -1 on failure. Row counts are read back from both copies before they
// are deleted, and the medians over all rounds give the ratio.
constexpr int examCount = 12;

// The values depend only on the index, so every run with the same count inserts the same rows.
// Event 25 gets exam 2, chart 1 + 2 % 3 = 3 and sequence number 2.
QVector<ExamQuestionEventRecord> makeEvents(int count)
{
    QVector<ExamQuestionEventRecord> events;
    events.reserve(count);
    for (int i = 0; i < count; ++i) {
        ExamQuestionEventRecord r;
        r.exam_id = 1 + i % examCount;
        r.legacy_session_id = 500 + r.exam_id;
        r.chart_id = 1 + (i / examCount) % 3;
        r.question_id = 1 + i % 11;
        r.legacy_question_id = i % 5 == 0 ? 0 : 40 + i % 11; // some without a classic question
        // Rises by one each time all twelve exams have had an event, so no exam gets the same
        // sequence number twice.
        r.sequence_no = i / examCount;
        r.issue_id = 1 + i % 2;
        r.question_type = i % 3 == 0 ? QStringLiteral("relevant") : QStringLiteral("comparison");
        r.actual_wording_used = QStringLiteral("Did you take the cash box from the back office on question %1?").arg(i % 11);
        // Odd events are unanswered: they have no answer text, no answer time and package number
        // 0.
        r.answer_text = i % 2 == 0 ? QStringLiteral("No") : QString();
        // Minutes and seconds come from the index, padded to two digits: event 3725 gives
        // 10:02:05. The times repeat after 3600 events.
        r.asked_at = QStringLiteral("2026-03-04 10:%1:%2").arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
                         .arg(i % 60, 2, 10, QLatin1Char('0'));
        r.answered_at = i % 2 == 0 ? r.asked_at : QString();
        r.operator_marker_time = r.asked_at;
        // Packages go up by 7 per event, with the marker 1 and the answer 3 after the question, so
        // an event ends before the next one begins.
        r.asked_package_no = 1000 + i * 7;
        r.answered_package_no = i % 2 == 0 ? 1003 + i * 7 : 0;
        r.marker_package_no = 1001 + i * 7;
        r.capture_state = QStringLiteral("captured");
        r.capture_note = QString();
        events.append(r);
    }
    return events;
}

double throughRepository(const QString &path, const QVector<ExamQuestionEventRecord> &events)
{
    SqliteConnection connection(path);
    QElapsedTimer timer;
    timer.start();
    RepositoryTransaction transaction(connection);
    if (!transaction.begin())
        return -1;
    ExamQuestionEventRepository repository(connection);
    QString error;
    // Each record is copied, so nothing insert may write to it reaches the events shared with the
    // other side. The copying counts in the measured time.
    for (ExamQuestionEventRecord record : events) {
        if (!repository.insert(record, error)) {
            std::fprintf(stderr, "repository insert failed: %s\n", qPrintable(error));
            return -1;
        }
    }
    if (!transaction.commit())
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

// Values below 1 stand for an absent reference and are stored as NULL, such as the legacy question
// id 0 of every fifth event.
void bindOptional(sqlite3_stmt *s, int index, int value)
{
    if (value < 1)
        sqlite3_bind_null(s, index);
    else
        sqlite3_bind_int(s, index, value);
}

// An empty string still gets a valid pointer with length 0, because SQLite binds NULL for a null
// pointer. Unanswered events therefore store empty text.
void bindText(sqlite3_stmt *s, int index, const QString &text)
{
    static const ushort empty = 0;
    // The length is in bytes, two per UTF-16 unit. SQLITE_TRANSIENT has SQLite make its own copy,
    // so the binding does not depend on the QString's lifetime.
    sqlite3_bind_text16(s, index, text.isEmpty() ? static_cast<const void *>(&empty) : text.utf16(),
                        text.size() * 2, SQLITE_TRANSIENT);
}

double throughCApi(const QString &path, const QVector<ExamQuestionEventRecord> &events)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open16(path.utf16(), &db) != SQLITE_OK)
        return -1;
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt *s = nullptr;
    // IMMEDIATE takes the write lock at once instead of at the first insert. The single prepare
    // falls inside the measured time.
    bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db,
               "INSERT INTO exam_question_events (exam_id, legacy_session_id, chart_id, question_id, "
               "legacy_question_id, sequence_no, issue_id, question_type, actual_wording_used, "
               "answer_text, asked_at, answered_at, operator_marker_time, asked_package_no, "
               "answered_package_no, marker_package_no, capture_state, capture_note, updated_at) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
               "?18, CURRENT_TIMESTAMP);", -1, &s, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < events.size(); ++i) {
        const ExamQuestionEventRecord &r = events.at(i);
        sqlite3_bind_int(s, 1, r.exam_id);
        bindOptional(s, 2, r.legacy_session_id);
        bindOptional(s, 3, r.chart_id);
        bindOptional(s, 4, r.question_id);
        bindOptional(s, 5, r.legacy_question_id);
        // Bound directly because 0 is a real sequence number, the first of each exam; bindOptional
        // would turn it into NULL.
        sqlite3_bind_int(s, 6, r.sequence_no);
        bindOptional(s, 7, r.issue_id);
        bindText(s, 8, r.question_type);
        bindText(s, 9, r.actual_wording_used);
        bindText(s, 10, r.answer_text);
        bindText(s, 11, r.asked_at);
        bindText(s, 12, r.answered_at);
        bindText(s, 13, r.operator_marker_time);
        bindOptional(s, 14, r.asked_package_no);
        bindOptional(s, 15, r.answered_package_no);
        bindOptional(s, 16, r.marker_package_no);
        bindText(s, 17, r.capture_state);
        bindText(s, 18, r.capture_note);
        // The first row that fails or changes nothing clears ok, which ends the loop and skips the
        // commit.
        ok = sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(db) == 1;
        volatile sqlite3_int64 id = sqlite3_last_insert_rowid(db);
        (void)id;
        // A statement must be reset before it can be bound again. Reset keeps the old bindings,
        // but all 18 parameters are set anew for each row.
        sqlite3_reset(s);
    }
    // Has to precede sqlite3_close, which refuses while a statement is open. If the prepare
    // failed, s is null and this does nothing.
    sqlite3_finalize(s);
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    // After a failure the transaction is still open, and closing the connection rolls it back.
    sqlite3_close(db);
    return ok ? ms : -1;
}

// Needs at least one value. Five rounds give the third smallest, four the mean of the second and
// third. The vector is a copy, so sorting leaves the caller's order alone.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Stays empty if the query fails. With the default count each side should read "100000 rows over
// 12 exams".
QString countOf(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open16(path.utf16(), &db);
    sqlite3_stmt *s = nullptr;
    QString out;
    if (sqlite3_prepare_v2(db, "SELECT count(*), count(DISTINCT exam_id) FROM exam_question_events;",
                           -1, &s, nullptr) == SQLITE_OK
        && sqlite3_step(s) == SQLITE_ROW)
        out = QStringLiteral("%1 rows over %2 exams").arg(sqlite3_column_int(s, 0)).arg(sqlite3_column_int(s, 1));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    QTemporaryDir dir;
    qputenv("KESTRILON_DATA_DIR", QDir(dir.path()).filePath(QStringLiteral("data")).toUtf8());
    qputenv("KESTRILON_KEY_DIR", QDir(dir.path()).filePath(QStringLiteral("keys")).toUtf8());
    const QString templatePath = QDir(dir.path()).filePath(QStringLiteral("template.db"));
    if (!MigrationRunner::initEmbeddedResources()) {
        std::fprintf(stderr, "migration scripts are not embedded\n");
        return 1;
    }
    {
        MigrationRunner runner(templatePath, nullptr);
        runner.registerEmbeddedMigrations();
        const MigrationRunResult result = runner.run();
        // Closed before the template is copied, since QFile::copy takes just that one file.
        runner.close();
        if (!result.ok) {
            std::fprintf(stderr, "migration failed: %s\n", qPrintable(result.message));
            return 1;
        }
    }

    const QVector<ExamQuestionEventRecord> events = makeEvents(count);
    std::vector<double> ours, bare;
    QString oursRows, bareRows;
    for (int round = 0; round < rounds; ++round) {
        const QString a = QDir(dir.path()).filePath(QStringLiteral("repo-%1.db").arg(round));
        const QString b = QDir(dir.path()).filePath(QStringLiteral("capi-%1.db").arg(round));
        // QFile::copy does not overwrite, so each round has its own file names.
        if (!QFile::copy(templatePath, a) || !QFile::copy(templatePath, b))
            return 1;
        // Alternate which side runs first, so neither always meets a cold cache.
        double r = 0, c = 0;
        if (round % 2 == 0) {
            r = throughRepository(a, events);
            c = throughCApi(b, events);
        } else {
            c = throughCApi(b, events);
            r = throughRepository(a, events);
        }
        // Both functions report failure as -1, which must not enter the medians.
        if (r < 0 || c < 0) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
        ours.push_back(r);
        bare.push_back(c);
        std::printf("round %d: repository %.1f ms, C API %.1f ms, ratio %.2f\n", round + 1, r, c, r / c);
        // Counted after both timers have stopped; the summary shows the counts of the last round.
        oursRows = countOf(a);
        bareRows = countOf(b);
        QFile::remove(a);
        QFile::remove(b);
    }
    const double oursMs = median(ours);
    const double bareMs = median(bare);
    std::printf("events: %d; stored: repository %s, C API %s\n", count, qPrintable(oursRows),
                qPrintable(bareRows));
    std::printf("ExamQuestionEventRepository::insert: %.1f ms (median of %d)\n", oursMs, rounds);
    std::printf("bare C API, one prepared statement: %.1f ms (median of %d)\n", bareMs, rounds);
    std::printf("ratio: %.2f (target <= 3.5)%s\n", oursMs / bareMs, BenchTarget::missed(oursMs / bareMs <= 3.5));
    return 0;
}
