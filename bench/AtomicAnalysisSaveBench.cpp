// Saves a machine analysis run of 2,000 question events (as many features, question analytics
// and alignment segments) with a one-hour decoded-input blob (216,000 raw rows, 4,500 heart
// rows) through saveAnalysisRunAtomically, and in the same run writes the very rows that save
// left (events, projections, summary, receipt, audit row, archive with its output text and
// blob) into a fresh copy of the same database with the bare SQLite C API in one transaction.
// Prints the best of the rounds and their ratio (target: at most 8). It also reads the exam's
// tables with snapshotExamAnalysisTables and with `sqlite3 -json` running the same SELECTs.
//
//   build/bench/bench_atomic_analysis_save [rounds]

#include "BenchTarget.h"
#include "next/store/analysis/AnalysisRunDigests.h"
#include "next/store/analysis/TypedTableDumps.h"
#include "next/store/analysis/save/AtomicAnalysisSave.h"
#include "workflow/service/AnalysisRunManifest.h"
#include "workflow/service/DecodedAnalysisInput.h"

#include "tests/workflow/repositories/AnalyticsFixture.h"
#include "tests/workflow/repositories/WorkflowTestDatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The UPDATE in main spells this id out as exam_id=3 in its SQL text, so a change here needs the
// same change there.
const int kExam = 3;
// The package numbers in makeRun grow with this count: the last event, i = 1999, is asked at
// 200000 and answered at 200030, inside the 216000 packages. Up to 2159 events would still fit.
const int kEvents = 2000;

// One table's new rows, held as SQLite's own values so the bare writer binds them unchanged.
struct CapturedTable
{
    QByteArray name;
    // In the order of SELECT *, which is also the order of the values in each row; bareWrite
    // relies on the two matching.
    QList<QByteArray> columns;
    // Owned copies made by sqlite3_value_dup. The struct has no destructor and a copy of it shares
    // the pointers, so main frees them once, after the last round.
    std::vector<std::vector<sqlite3_value *>> rows;
};

// The tables the save writes itself, parents first (foreign keys are on in both writers).
const char *const kWrittenTables[] = {
    "exam_question_events",    "question_signal_features", "question_analytics",
    "exam_alignment_segments", "question_repeat_groups",   "issue_analytics",
    "exam_analytics",          "analysis_summary_receipts", "audit_log",
    "analysis_run_snapshots"};

// Gives 0 for an empty table, through COALESCE, and -1 when the query can't be prepared or
// stepped, so capture can tell "no rows yet" from a failure.
qint64 maxRowid(sqlite3 *db, const QByteArray &table)
{
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, ("SELECT COALESCE(MAX(rowid),0) FROM " + table).constData(), -1, &s, nullptr);
    qint64 v = -1;
    if (s && sqlite3_step(s) == SQLITE_ROW)
        v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return v;
}

// Finds the new rows by rowid: whatever lies above the template's highest rowid in the same table
// was added by the save. This works because the saved database began as a copy of that template. A
// row the save merely changed in place, or put in at a lower rowid, is not captured.
bool capture(const QString &templatePath, const QString &savedPath, std::vector<CapturedTable> &out)
{
    sqlite3 *before = nullptr;
    sqlite3 *after = nullptr;
    sqlite3_open_v2(templatePath.toUtf8().constData(), &before, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_open_v2(savedPath.toUtf8().constData(), &after, SQLITE_OPEN_READONLY, nullptr);
    bool ok = before && after;
    for (const char *name : kWrittenTables) {
        if (!ok)
            break;
        CapturedTable t;
        t.name = name;
        const qint64 from = maxRowid(before, t.name);
        sqlite3_stmt *s = nullptr;
        // SELECT * carries integer primary keys along, so replayed parents keep the ids their
        // children refer to. Rowid order puts the rows back in ascending order of their keys.
        const QByteArray sql = "SELECT * FROM " + t.name + " WHERE rowid>?1 ORDER BY rowid";
        // A negative mark means the template's table could not be read. On either failure s is
        // still null, so there is nothing to finalize, and the break leads to the closes below.
        if (from < 0 || sqlite3_prepare_v2(after, sql.constData(), -1, &s, nullptr) != SQLITE_OK) {
            ok = false;
            break;
        }
        sqlite3_bind_int64(s, 1, from);
        for (int c = 0; c < sqlite3_column_count(s); ++c)
            t.columns.append(sqlite3_column_name(s, c));
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::vector<sqlite3_value *> row;
            // The value from sqlite3_column_value is valid only until the next step and is
            // unprotected. The copy outlives the statement and the connection, keeps the type and
            // the blob bytes, and is protected, as sqlite3_bind_value requires.
            for (int c = 0; c < sqlite3_column_count(s); ++c)
                row.push_back(sqlite3_value_dup(sqlite3_column_value(s, c)));
            t.rows.push_back(std::move(row));
        }
        sqlite3_finalize(s);
        // Tables without new rows are kept too, so the table count main prints includes them;
        // bareWrite passes over them.
        out.push_back(std::move(t));
    }
    sqlite3_close(before);
    sqlite3_close(after);
    return ok;
}

// The same rows through the bare C API: one connection, one transaction, prepared inserts.
bool bareWrite(const QString &path, const std::vector<CapturedTable> &tables)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, and it has to be closed
        // as well.
        sqlite3_close(db);
        return false;
    }
    bool ok = sqlite3_exec(db, "PRAGMA synchronous=EXTRA; PRAGMA foreign_keys=ON; BEGIN IMMEDIATE;",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const CapturedTable &t : tables) {
        // Also stops the work after a failure: once BEGIN or a row has failed, the remaining
        // tables are skipped.
        if (!ok || t.rows.empty())
            continue;
        // For columns a, b and c of table t this builds INSERT INTO t(a,b,c) VALUES(?,?,?). Naming
        // the columns ties each value to its column rather than to the table's layout.
        QByteArray sql = "INSERT INTO " + t.name + "(" + t.columns.join(',') + ") VALUES(";
        for (int c = 0; c < t.columns.size(); ++c)
            sql += c ? ",?" : "?";
        sql += ")";
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
            ok = false;
            break;
        }
        for (const auto &row : t.rows) {
            // Parameters count from 1, columns from 0. Binding copies the value, so the captured
            // rows stay usable for the next round.
            for (size_t c = 0; c < row.size(); ++c)
                sqlite3_bind_value(s, int(c) + 1, row[c]);
            if (sqlite3_step(s) != SQLITE_DONE) {
                std::fprintf(stderr, "%s: %s\n", t.name.constData(), sqlite3_errmsg(db));
                ok = false;
                break;
            }
            // A statement that has been stepped must be reset before it takes new bindings. The
            // old ones need no clearing, since each row sets every parameter again.
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
    }
    // After a failure COMMIT is not sent, and closing the connection rolls the open transaction
    // back.
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Builds the run by hand, with fixed formulas instead of random data, so the events, features and
// decoded input have the same content in each execution.
AnalyticsComputation makeRun()
{
    QVector<int> packages;
    QVector<ClassicDatabase::ChartRow> raw;
    QVector<PulseRecord> heart;
    const int rawRows = 216000;
    for (int i = 0; i < rawRows; ++i) {
        packages.append(i + 1);
        ClassicDatabase::ChartRow row{};
        // Byte b of row i is (7i + 13b) mod 256: row 1 has 7, 20, 33 and so on, and byte 0 of row
        // 40 is 280 - 256 = 24.
        for (int b = 0; b < 14; ++b)
            row[size_t(b)] = quint8((i * 7 + b * 13) & 0xff);
        raw.append(row);
    }
    // The times run from 0 to 3,599,200 in steps of 800. The rate cycles through 60 to 99 and the
    // raw rate through 600 to 999, so record 45 has 65 and 645.
    for (int i = 0; i < 4500; ++i) {
        PulseRecord p;
        p.time = 800 * i;
        p.hr = quint16(60 + i % 40);
        p.hrRaw = quint16(600 + i % 400);
        heart.append(p);
    }
    AnalyticsComputation run;
    run.ok = true;
    for (int i = 0; i < kEvents; ++i) {
        // The four lists grow in step, so index i in each stands for the same question; the
        // segment also repeats the event's sequence number.
        ExamQuestionEventRecord e;
        e.exam_id = kExam;
        e.sequence_no = i + 1;
        e.question_type = QStringLiteral("relevant");
        e.actual_wording_used = QStringLiteral("Did you take the money from the office on Friday?");
        e.answer_text = i % 2 ? QStringLiteral("No") : QStringLiteral("Yes");
        e.asked_package_no = 100 + i * 100;
        e.answered_package_no = 130 + i * 100;
        run.events.append(e);
        QuestionSignalFeatureRecord f;
        f.exam_id = kExam;
        f.feature_version = QStringLiteral("v2");
        // For i = 10 this gives eda_peak 2.5, resp_rate 15 and pulse 70. The text length varies a
        // little from row to row.
        f.feature_json = QStringLiteral("{\"eda_peak\":%1,\"resp_rate\":%2,\"pulse\":%3}")
                             .arg(0.25 * i).arg(12 + i % 7).arg(60 + i % 30);
        run.signalFeatures.append(f);
        QuestionAnalyticsRecord q;
        q.exam_id = kExam;
        run.questionAnalytics.append(q);
        ExamAlignmentSegmentRecord s;
        s.exam_id = kExam;
        s.sequence_no = i + 1;
        run.alignmentSegments.append(s);
    }
    RepeatGroupAnalyticsRecord g;
    g.exam_id = kExam;
    g.canonical_key = QStringLiteral("k1");
    g.repeat_count = 2;
    g.consistency_state = QStringLiteral("consistent");
    g.consistency_score = 0.5;
    run.repeatGroups.append(g);
    IssueAnalyticsRecord issue;
    issue.exam_id = kExam;
    issue.issue_id = 1;
    run.issueAnalytics.append(issue);
    run.decodedInputs = buildDecodedInputSnapshot(packages, raw, heart, true);
    // Takes the same four arguments as the blob above, so the manifest built from it and the
    // stored blob describe one input. The manifest also takes the events and features, so it has
    // to be built after the loop.
    const QJsonObject input = buildDecodedAnalysisInput(packages, raw, heart, true);
    const QJsonObject manifest = buildAnalysisRunManifest(input, kExam, 0, QStringLiteral("machine"),
                                                          run.events, run.signalFeatures, QString());
    run.examAnalytics.exam_id = kExam;
    run.examAnalytics.analytics_status = QStringLiteral("complete");
    // The run_uuid at the top level is copied out of the manifest, so the two places agree.
    run.examAnalytics.analytics_json = compactJsonText(
        QJsonObject{{QStringLiteral("input_manifest"), manifest},
                    {QStringLiteral("run_uuid"), manifest.value(QStringLiteral("run_uuid"))}});
    return run;
}

// QFile::copy refuses to overwrite, so the old target goes first. A -wal file left from the
// previous round must go too, or SQLite could take it for the log of the new copy. The results of
// the removals are ignored because in the first round there is nothing to remove.
bool copyFresh(const QString &from, const QString &to)
{
    QFile::remove(to);
    QFile::remove(to + QStringLiteral("-wal"));
    QFile::remove(to + QStringLiteral("-shm"));
    return QFile::copy(from, to);
}

// The SELECTs of the exam's input and analytics tables, as the snapshot runs them.
QString sameSelects()
{
    QString sql;
    const auto whole = [&](const char *table) {
        sql += QStringLiteral("SELECT * FROM %1 WHERE exam_id=%2 ORDER BY rowid;").arg(QLatin1String(table)).arg(kExam);
    };
    whole("kestrilon_exams");
    whole("exam_question_events");
    // Questions and issues are picked through the exam's own row, by its question set and its
    // incident, rather than by an exam_id of their own.
    sql += QStringLiteral("SELECT * FROM questions_v2 WHERE question_set_id=(SELECT question_set_id FROM "
                          "kestrilon_exams WHERE exam_id=%1) ORDER BY rowid;").arg(kExam);
    sql += QStringLiteral("SELECT * FROM incident_issues WHERE incident_id=(SELECT incident_id FROM "
                          "kestrilon_exams WHERE exam_id=%1) ORDER BY rowid;").arg(kExam);
    for (const char *t : {"exam_analytics", "question_signal_features", "question_analytics",
                          "exam_alignment_segments", "question_repeat_groups", "issue_analytics",
                          "analytics_window_corrections", "analytics_segment_exclusions"})
        whole(t);
    return sql;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Without an argument there are 3 rounds; zero, a negative number or text that isn't a number
    // gives 1.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    WorkflowTestDatabase db;
    if (!db.isValid() || !seedAnalyticsParents(db.path()).isEmpty()) {
        std::fprintf(stderr, "database not built: %s\n", qPrintable(WorkflowTestDatabase::setupError()));
        return 1;
    }
    {
        // The exam belongs to the incident whose issues the run names.
        sqlite3 *h = nullptr;
        sqlite3_open_v2(db.path().toUtf8().constData(), &h, SQLITE_OPEN_READWRITE, nullptr);
        const int rc = sqlite3_exec(h, "UPDATE kestrilon_exams SET incident_id=1 WHERE exam_id=3;", nullptr, nullptr, nullptr);
        sqlite3_close(h);
        if (rc != SQLITE_OK)
            return 1;
    }
    // Copied after the seeding and the update, and never written afterwards. It is both the start
    // of each round's two databases and the "before" side of capture.
    const QString templatePath = db.folder() + QStringLiteral("/template.db");
    if (!QFile::copy(db.path(), templatePath))
        return 1;
    const QString atomicPath = db.folder() + QStringLiteral("/atomic.db");
    const QString barePath = db.folder() + QStringLiteral("/bare.db");
    const AnalyticsComputation model = makeRun();

    ExamRecord exam;
    exam.exam_id = kExam;
    AuditLogRecord audit;
    audit.entity_name = QStringLiteral("kestrilon_exams");
    audit.entity_id = kExam;
    audit.action_type = QStringLiteral("analysis_run");
    audit.performed_by = QStringLiteral("bench");
    audit.note = QStringLiteral("Machine analysis.");

    // Filled in the first round and replayed in all of them. The ids in it fit each fresh copy
    // because all copies come from the same template.
    std::vector<CapturedTable> captured;
    qint64 bestAtomic = -1, bestBare = -1, bestSnapshot = -1, bestShell = -1;
    for (int r = 0; r < rounds; ++r) {
        if (!copyFresh(templatePath, atomicPath) || !copyFresh(templatePath, barePath))
            return 1;
        QJsonObject context;
        // Reads the tables as they stand before the save, which receives the result as its
        // context. It runs before the timer starts.
        if (!snapshotExamAnalysisTables(atomicPath, kExam, false, context)) {
            std::fprintf(stderr, "snapshot failed\n");
            return 1;
        }
        // A fresh copy per round keeps changes the save makes to the run out of the next one. Qt's
        // lists share their data until written to, so copying a list the save modifies would fall
        // inside the timed part.
        AnalyticsComputation run = model;
        QString error;
        QElapsedTimer t;
        t.start();
        if (!saveAnalysisRunAtomically(atomicPath, exam, run, false, context, audit, nullptr, error)) {
            std::fprintf(stderr, "atomic save failed: %s\n", qPrintable(error));
            return 1;
        }
        // Read before capture, so that copying out the rows doesn't count. The capture in turn
        // must come before bareWrite, which has no other source of rows.
        const qint64 atomic = t.elapsed();
        if (captured.empty()) {
            if (!capture(templatePath, atomicPath, captured)) {
                std::fprintf(stderr, "capture failed\n");
                return 1;
            }
            qint64 rows = 0;
            for (const CapturedTable &c : captured)
                rows += qint64(c.rows.size());
            std::printf("rows written by the save: %lld in %zu tables; blob %d bytes\n",
                        static_cast<long long>(rows), captured.size(), run.decodedInputs.size());
        }
        t.restart();
        if (!bareWrite(barePath, captured)) {
            std::fprintf(stderr, "bare write failed\n");
            return 1;
        }
        const qint64 bare = t.elapsed();

        // Reading the saved exam back: the snapshot against the sqlite3 shell.
        t.restart();
        QJsonObject saved;
        if (!snapshotExamAnalysisTables(atomicPath, kExam, true, saved)) {
            std::fprintf(stderr, "snapshot of the saved exam failed\n");
            return 1;
        }
        const qint64 snapshot = t.elapsed();
        t.restart();
        QProcess shell;
        // The shell still formats all its JSON, but the output is thrown away. Its time includes
        // starting the process.
        shell.setStandardOutputFile(QProcess::nullDevice());
        shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-json"), atomicPath, sameSelects()});
        // Waits without a time limit. It also returns false when sqlite3 can't be started, so the
        // program has to be on the PATH.
        if (!shell.waitForFinished(-1) || shell.exitCode() != 0) {
            std::fprintf(stderr, "sqlite3 -json failed\n");
            return 1;
        }
        const qint64 viaShell = t.elapsed();
        // -1 stands for "not measured yet". Times of 41, 38 and 44 ms leave 38. Each best is kept
        // on its own, so a ratio may pair times from different rounds.
        bestAtomic = bestAtomic < 0 ? atomic : std::min(bestAtomic, atomic);
        bestBare = bestBare < 0 ? bare : std::min(bestBare, bare);
        bestSnapshot = bestSnapshot < 0 ? snapshot : std::min(bestSnapshot, snapshot);
        bestShell = bestShell < 0 ? viaShell : std::min(bestShell, viaShell);
    }
    for (CapturedTable &c : captured)
        for (auto &row : c.rows)
            for (sqlite3_value *v : row)
                sqlite3_value_free(v);
    // The timer counts whole milliseconds, so a very quick run can read 0; dividing by at least 1
    // keeps the ratio finite. 40 ms against 0 ms gives 40.
    const double saveRatio = double(bestAtomic) / double(std::max<qint64>(1, bestBare));
    std::printf("saveAnalysisRunAtomically %lld ms; bare SQLite C API %lld ms; ratio %.2f (target <= 8)%s\n",
                static_cast<long long>(bestAtomic), static_cast<long long>(bestBare), saveRatio,
                BenchTarget::missed(saveRatio <= 8));
    std::printf("snapshotExamAnalysisTables %lld ms; sqlite3 -json %lld ms; ratio %.2f\n",
                static_cast<long long>(bestSnapshot), static_cast<long long>(bestShell),
                double(bestSnapshot) / double(std::max<qint64>(1, bestShell)));
    return 0;
}
