// One PostExamAnalyticsTab::reloadAnalytics on the scripted examination (10 questions asked on
// 3 charts, rows per chart from the command line, pulse rows, both analytics layers, a review,
// a correction and an exclusion), tables filled, against the same rows read by the bare SQLite
// C API in the same run: one prepared SELECT per table, every column of every row fetched.
// Prints the median of each over the runs and their ratio (target: at most 3), and the median
// of the service's reads alone.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_post_exam_analytics [rows per chart] [runs]

#include "BenchTarget.h"
#include "ExamFixture.h"
#include "tests/workflow/repositories/WorkflowTestDatabase.h"

#include "workflow/exam/ui/PostExamAnalyticsTab.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableWidget>

#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <vector>

namespace {

// Steps the statement to its end, fetching every column as the repositories do; the row count.
qint64 drain(sqlite3 *db, const char *sql, int key, qint64 &checksum)
{
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
        return -1;
    // Binds the one parameter these statements take, so the same helper serves rows keyed by exam
    // and rows keyed by session.
    sqlite3_bind_int(s, 1, key);
    qint64 rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        const int n = sqlite3_column_count(s);
        for (int c = 0; c < n; ++c) {
            // The type is asked before any value is fetched, because SQLite leaves it undefined
            // once a fetch has converted the column. Text is fetched as text so its bytes are
            // really produced; other columns go through the integer read, which gives 0 for NULL
            // and cuts a real down to its whole part.
            if (sqlite3_column_type(s, c) == SQLITE_TEXT)
                checksum += sqlite3_column_bytes(s, c) + (sqlite3_column_text(s, c) ? 1 : 0);
            else
                checksum += sqlite3_column_int64(s, c);
        }
        ++rows;
    }
    // Must come before the caller's sqlite3_close, which refuses to close a connection that still
    // has unfinalized statements.
    sqlite3_finalize(s);
    return rows;
}

// Returns the elapsed milliseconds and sets rows to this call's count. Opening the connection,
// preparing each statement and closing again are all inside the time.
double bareRead(const QString &path, int examId, int sessionId, qint64 &rows)
{
    // The tables keyed by exam. The two that hang on the recording session, rawpacket and pulse,
    // are read separately below because they take the session's id instead.
    static const char *const examTables[] = {
        "SELECT * FROM exams WHERE exam_id=?1",
        "SELECT * FROM exam_question_events WHERE exam_id=?1 ORDER BY sequence_no, event_id",
        "SELECT * FROM question_signal_features WHERE exam_id=?1 ORDER BY event_id",
        "SELECT * FROM question_analytics WHERE exam_id=?1 ORDER BY event_id",
        "SELECT * FROM issue_analytics WHERE exam_id=?1 ORDER BY issue_id",
        "SELECT * FROM exam_analytics WHERE exam_id=?1",
        "SELECT * FROM exam_alignment_segments WHERE exam_id=?1",
        "SELECT * FROM analytics_event_reviews WHERE exam_id=?1",
        "SELECT * FROM repeat_group_reviews WHERE exam_id=?1",
        "SELECT * FROM question_repeat_groups WHERE exam_id=?1",
        "SELECT * FROM analytics_window_corrections WHERE exam_id=?1",
        "SELECT * FROM analytics_segment_exclusions WHERE exam_id=?1",
        "SELECT * FROM reviewed_question_signal_features WHERE exam_id=?1",
        "SELECT * FROM reviewed_question_analytics WHERE exam_id=?1",
        "SELECT * FROM reviewed_repeat_group_analytics WHERE exam_id=?1",
        "SELECT * FROM reviewed_issue_analytics WHERE exam_id=?1",
        "SELECT * FROM reviewed_exam_analytics WHERE exam_id=?1",
    };
    QElapsedTimer timer;
    timer.start();
    // A new connection for each call means SQLite's own page cache starts empty every run; only
    // the operating system's file cache carries over.
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    qint64 checksum = 0;
    // Starts from zero rather than adding to the caller's value, so after several runs the caller
    // holds the count of the last one alone.
    rows = 0;
    for (const char *sql : examTables)
        rows += drain(db, sql, examId, checksum);
    rows += drain(db, "SELECT id, time, bvp, gsr, temp, resp, resp2, bheg, pressure, key FROM rawpacket "
                      "WHERE sessionID=?1", sessionId, checksum);
    rows += drain(db, "SELECT * FROM pulse WHERE sessionID=?1", sessionId, checksum);
    sqlite3_close(db);
    const double ms = timer.nsecsElapsed() / 1e6;
    // Gives the checksum a use, so the fetched values count towards a result. The only visible
    // effect is one extra space on stdout when the sum happens to be 42.
    if (checksum == 42)
        std::printf(" ");
    return ms;
}

// Takes a copy, so sorting leaves the caller's run order alone. The vector must not be empty. An
// even count gives the upper of the two middle values: with 4 runs it is index 2, the third
// smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int rowsPerChart = argc > 1 ? std::atoi(argv[1]) : 50000;
    // At least one run, since median() reads an element without checking for an empty vector. Text
    // that is not a number becomes 0 in atoi and so also ends up as 1.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    // Declared before the service and the tab, so it is destroyed after both of them.
    WorkflowTestDatabase db;
    if (!db.isValid()) {
        std::fprintf(stderr, "database: %s\n", qPrintable(WorkflowTestDatabase::setupError()));
        return 1;
    }
    WorkflowService service(db.path());
    ExamFixture::Exam exam;
    ExamFixture::Options options;
    options.rowsPerChart = rowsPerChart;
    QElapsedTimer seedTimer;
    seedTimer.start();
    const QString error = ExamFixture::seed(service, exam, options);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "seed: %s\n", qPrintable(error));
        return 1;
    }
    ExamFixture::signIn(service, ExamFixture::kReviewer);
    std::printf("fixture: %d raw rows, seeded in %.0f ms\n", exam.rawRows, seedTimer.nsecsElapsed() / 1e6);

    IncidentWorkspaceSnapshot snapshot;
    service.loadIncidentWorkspace(exam.incidentId, snapshot);
    PostExamAnalyticsTab tab(&service);
    tab.setWorkspace(snapshot);
    // Has to follow setWorkspace, because selecting a row needs a table that already has rows.
    // Index 3 is the fourth question, and it is selected before any timing starts.
    tab.findChild<QTableWidget *>(QStringLiteral("postAnalyticsQuestions"))->selectRow(3);

    std::vector<double> tabTimes;
    std::vector<double> loadTimes;
    std::vector<double> bareTimes;
    qint64 bareRows = 0;
    // The three measurements alternate within each run instead of running in three separate
    // blocks, so a slow spell of the machine tends to touch all of them.
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        tab.reloadAnalytics();
        tabTimes.push_back(timer.nsecsElapsed() / 1e6);
        bareTimes.push_back(bareRead(db.path(), exam.examId, exam.sessionId, bareRows));
        // The service's reads alone, to show what the tab adds.
        PostExamAnalyticsData data;
        // Restarted after the bare read and after data is constructed, so neither is counted in
        // the load time.
        timer.restart();
        loadPostExamAnalytics(service, exam.examId, data);
        loadTimes.push_back(timer.nsecsElapsed() / 1e6);
    }
    // What the last reload left in the tab. The counts printed from it show that the timed reloads
    // really loaded rows, and can be held against the bare read's total.
    const PostExamAnalyticsData &data = tab.analytics();
    std::printf("tab: %d events, %d raw rows, %d pulse rows, %d question rows shown\n", int(data.events.size()),
                int(data.rawRows.size()), int(data.pulseRows.size()),
                tab.findChild<QTableWidget *>(QStringLiteral("postAnalyticsQuestions"))->rowCount());
    std::printf("bare SQLite: %lld rows\n", static_cast<long long>(bareRows));
    // The ratio is taken between the two medians, not as a median of per-run ratios. Tab times of
    // 30, 10 and 20 ms against bare times of 5, 10 and 8 ms give 20 / 8 = 2.5, within the target.
    const double t = median(tabTimes);
    const double b = median(bareTimes);
    std::printf("reloadAnalytics median %.1f ms, bare SQLite median %.1f ms, ratio %.2f (target <= 3)%s\n", t, b, t / b,
                BenchTarget::missed(t / b <= 3));
    std::printf("of which the service's reads alone: median %.1f ms\n", median(loadTimes));
    // The value returned is 0 whether or not the target was met, so a script has to read the
    // printed line.
    return 0;
}
