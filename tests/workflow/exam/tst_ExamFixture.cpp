// The scripted examined incident that the findings, analytics and report tests share, checked
// from outside with the sqlite3 shell: what it promises is what a later test relies on.
#include "ExamFixture.h"
#include "../repositories/WorkflowTestDatabase.h"
#include "tests/SqliteShell.h"

#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

// Runs one statement against the database file in a separate process, so the checks see what was
// written to disk rather than what the service reports. Several columns come back joined by '|',
// as in "3600|0|3599|3600".
QString sqlite(const QString &path, const QString &sql)
{
    return sqliteshell::query(path, sql);
}

}

class tst_ExamFixture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    void seedsTheWholeExamination()
    {
        // The database helper is declared before the service and therefore destroyed after it, so
        // the service is gone before its database is.
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        auto service = std::make_unique<WorkflowService>(db.path());
        ExamFixture::Exam exam;
        // seed() reports failure as text and success as an empty string. Comparing with QString()
        // instead of testing a flag puts the failing step's message in the test log.
        QCOMPARE(ExamFixture::seed(*service, exam), QString());
        const QString path = db.path();
        const QString e = QString::number(exam.examId);

        QCOMPARE(sqlite(path, "SELECT count(*) FROM case_persons WHERE incident_id=" + QString::number(exam.incidentId)),
                 QStringLiteral("1"));
        QCOMPARE(sqlite(path, "SELECT count(*) FROM questions_v2 WHERE question_set_id=" + QString::number(exam.questionSetId)),
                 QStringLiteral("10"));
        // Three charts of consecutive rows whose time is the row index.
        QCOMPARE(sqlite(path, QStringLiteral("SELECT count(*), min(time), max(time), count(DISTINCT time) FROM rawpacket "
                                             "WHERE sessionid=%1").arg(exam.sessionId)),
                 QStringLiteral("3600|0|3599|3600"));
        // Offsets into the 3600 rows: with 1200 rows to a chart, the three charts begin at 0, 1200
        // and 2400.
        QCOMPARE(exam.chartStarts, (QVector<int>{0, 1200, 2400}));
        QCOMPARE(sqlite(path, "SELECT group_concat(chart_number) FROM exam_charts WHERE exam_id=" + e),
                 QStringLiteral("1,2,3"));
        QCOMPARE(sqlite(path, "SELECT count(*) FROM chart_scores WHERE exam_id=" + e), QStringLiteral("3"));
        // Ten questions asked on each chart, every ask inside its chart and answered.
        QCOMPARE(sqlite(path, "SELECT count(*), count(DISTINCT question_id), count(answered_package_no) "
                              "FROM exam_question_events WHERE exam_id=" + e),
                 QStringLiteral("30|10|30"));
        // Integer division maps a row to its zero-based chart: an ask at row 1250 gives 1, which
        // must equal chart number 2 minus 1. The join also drops an event whose chart does not
        // exist, so 30 covers both rules.
        QCOMPARE(sqlite(path, "SELECT count(*) FROM exam_question_events q JOIN exam_charts c ON c.exam_chart_id=q.chart_id "
                              "WHERE q.asked_package_no/1200 = c.chart_number-1 AND q.exam_id=" + e),
                 QStringLiteral("30"));
        // The inner query fixes the order before group_concat joins the rows, so the result shows
        // that the machine layer was stored ahead of the reviewed one.
        QCOMPARE(sqlite(path, "SELECT group_concat(layer) FROM (SELECT layer FROM analysis_summary_receipts "
                              "WHERE exam_id=" + e + " ORDER BY rowid)"),
                 QStringLiteral("machine,reviewed"));
        QCOMPARE(sqlite(path, "SELECT count(*) FROM analysis_run_snapshots WHERE exam_id=" + e), QStringLiteral("2"));
        QCOMPARE(sqlite(path, "SELECT count(*) FROM analytics_window_corrections WHERE exam_id=" + e), QStringLiteral("1"));
        QCOMPARE(sqlite(path, "SELECT count(*) FROM analytics_segment_exclusions WHERE exam_id=" + e), QStringLiteral("1"));
        // Drafted, then finalized by the examiner: revisions 1 and 2, both attributed.
        QCOMPARE(sqlite(path, "SELECT group_concat(revision || ':' || (finalized_at<>'') || ':' || saved_by_display_name, ' ') "
                              "FROM (SELECT * FROM finding_versions WHERE exam_id=" + e + " ORDER BY revision)"),
                 QStringLiteral("1:0:Erin Examiner 2:1:Erin Examiner"));
        QCOMPARE(sqlite(path, "SELECT examiner_display_name FROM office_exam_identities WHERE exam_id=" + e),
                 QStringLiteral("Erin Examiner"));

        // Left signed in as the examiner.
        WorkflowActor actor;
        QVERIFY(service->currentActor(actor).ok);
        QCOMPARE(actor.workflowUserId, exam.examinerUserId);
    }

    // Checks that the options reach the data: a smaller chart size changes the row counts, and
    // switching off runs and finding leaves their tables empty instead of partly filled.
    void sizeIsAParameter()
    {
        WorkflowTestDatabase db;
        WorkflowService service(db.path());
        ExamFixture::Exam exam;
        ExamFixture::Options options;
        // Three charts of 500 rows give the 1500 expected below, both in the returned struct and
        // in the table.
        options.rowsPerChart = 500;
        options.withRuns = false;
        options.withFinding = false;
        QCOMPARE(ExamFixture::seed(service, exam, options), QString());
        QCOMPARE(exam.rawRows, 1500);
        QCOMPARE(sqlite(db.path(), "SELECT count(*) FROM rawpacket"), QStringLiteral("1500"));
        QCOMPARE(sqlite(db.path(), "SELECT count(*) FROM analysis_summary_receipts"), QStringLiteral("0"));
        QCOMPARE(sqlite(db.path(), "SELECT count(*) FROM findings"), QStringLiteral("0"));
    }
};

QTEST_GUILESS_MAIN(tst_ExamFixture)
#include "tst_ExamFixture.moc"
