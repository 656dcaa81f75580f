// The review queue and the operational analytics on the scripted examined incident, whose exam
// has a machine and a reviewed run and a finalized finding: the queue row and the analytics carry
// what the sqlite3 shell reads from the same database, and supervisor actions follow the roles.
#include "AdminPagesAskUser.h"
#include "ExamFixture.h"
#include "WorkflowTestDatabase.h"

#include "workflow/admin/OfficeReadSource.h"
#include "workflow/admin/OperationalAnalytics.h"
#include "workflow/admin/ReviewQueue.h"
#include "workflow/admin/ui/GovernanceDashboardPage.h"
#include "workflow/service/WorkflowService.h"
#include "tests/SqliteShell.h"

#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {

// Answers come back as text, so counts are compared with "0" and "1" instead of numbers.
QString sqliteAdminPagesOnExam(const QString &path, const QString &sql)
{
    return sqliteshell::query(path, sql);
}

}

// The examined incident is seeded once, and each test works on its own copy, so an action recorded
// for one data row is not found by the next.
class tst_AdminPagesOnExam : public QObject
{
    Q_OBJECT

    std::unique_ptr<ExamFixture::SeededCopies> m_seeded;

private slots:
    void initTestCase()
    {
        // Checked first because the seeding below needs a working test database; the error text
        // becomes the failure message.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
        m_seeded = std::make_unique<ExamFixture::SeededCopies>();
        QCOMPARE(m_seeded->error(), QString());
    }

    void queueRowCarriesTheStoredAnalytics()
    {
        // Declared before the service, so the folder is removed only after the service has been
        // destroyed.
        QTemporaryDir folder;
        const QString path = m_seeded->copy(folder);
        QVERIFY(!path.isEmpty());
        WorkflowService service(path);
        QVERIFY(ExamFixture::signIn(service, ExamFixture::kExaminer));
        const ExamFixture::Exam &exam = m_seeded->exam();
        const QString e = QString::number(exam.examId);
        // In SQL, joining a NULL with || makes the whole result NULL. A missing machine value
        // therefore leaves nothing to split, and the size check below stops the test before at(1)
        // is used.
        const QStringList machine =
            sqliteAdminPagesOnExam(path, "SELECT machine_interpretation||'|'||confidence_level FROM exam_analytics WHERE exam_id=" + e)
                .split('|');
        // A reviewed run may lack a confidence level. IFNULL turns that into an empty second part,
        // so the split still gives two.
        const QStringList reviewed =
            sqliteAdminPagesOnExam(path, "SELECT machine_interpretation||'|'||IFNULL(confidence_level,'') FROM reviewed_exam_analytics "
                         "WHERE exam_id=" + e)
                .split('|');
        QCOMPARE(machine.size(), 2);
        QCOMPARE(reviewed.size(), 2);
        // Gives two digits: whether the finding is finalized, then whether both summaries are
        // filled. "11" means finalized and complete, "10" finalized with a summary left empty, and
        // a leading 0 a draft.
        const QString summaries = sqliteAdminPagesOnExam(
            path, "SELECT (finalized_at IS NOT NULL AND finalized_at<>'')||(limitation_summary<>'' AND "
                  "recommendation_summary<>'') FROM findings WHERE exam_id=" + e);

        ServiceReadSource source(service);
        QVector<ReviewQueueRow> rows;
        QString message;
        QVERIFY(deriveReviewQueueRows(source, rows, message));
        // The seeded database holds a single exam for the queue, so first() is the row under test.
        QCOMPARE(rows.size(), 1);
        const ReviewQueueRow &row = rows.first();
        QCOMPARE(row.incidentId, exam.incidentId);
        QCOMPARE(row.examId, exam.examId);
        QVERIFY(row.hasReviewedDiff);
        QCOMPARE(row.machineInterpretation, machine.at(0));
        // An empty reviewed value means the reviewer kept the machine's, so the row is expected to
        // repeat the machine value; the confidence below follows the same rule.
        QCOMPARE(row.reviewedInterpretation, reviewed.at(0).isEmpty() ? machine.at(0) : reviewed.at(0));
        QCOMPARE(row.machineConfidence, machine.at(1));
        QCOMPARE(row.reviewedConfidence, reviewed.at(1).isEmpty() ? machine.at(1) : reviewed.at(1));
        QCOMPARE(row.confidenceText, row.machineConfidence + QStringLiteral(" -> ") + row.reviewedConfidence);
        QCOMPARE(row.findingsStatus, QString(summaries == QLatin1String("11") ? "Finalized"
                                             : summaries.startsWith('1')    ? "Needs limitation/recommendation review"
                                                                            : "Draft"));
        QCOMPARE(row.reportFinalized, sqliteAdminPagesOnExam(path, "SELECT count(*) FROM report_snapshots WHERE report_status="
                                                   "'finalized' AND exam_id=" + e) != QLatin1String("0"));
        // The stored type must agree with the one worked out again from the finished row.
        QCOMPARE(row.queueType, reviewQueueTypeOf(row));

        // The analytics see the same exam: one reviewed-change row in the exam's month.
        OperationalAnalyticsFilters filters;
        // The range is wide so that the exam falls inside it whatever day the seeding gave it.
        filters.from = QDate(2000, 1, 1);
        filters.to = QDate(2100, 1, 1);
        OperationalAnalytics analytics;
        QVERIFY(computeOperationalAnalytics(source, filters, QDateTime::currentDateTime(), analytics));
        // The first seven characters are the year and month: "2024-03-15 10:00" gives "2024-03".
        // An empty exam date counts as missing and the creation time is used.
        const QString examMonth = sqliteAdminPagesOnExam(path, "SELECT substr(COALESCE(NULLIF(exam_datetime,''), created_at),1,7) FROM "
                                               "kestrilon_exams WHERE exam_id=" + e);
        QCOMPARE(analytics.reviewedChanges.size(), 1);
        QCOMPARE(analytics.reviewedChanges.first().period, examMonth);
        QCOMPARE(analytics.reviewedChanges.first().majorChanges, row.changeLevel == QLatin1String("major_change") ? 1 : 0);
        QCOMPARE(analytics.issueTypes.size(), 1);
        // The second throughput entry counts the finalized finding, so it follows the first digit
        // of the summaries text.
        QCOMPARE(analytics.throughput.at(1).count, summaries.startsWith('1') ? 1 : 0);
    }

    // A reviewer may not record a supervisor action; the administrator (also a supervisor) may.
    void supervisorActionsFollowTheRoles_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("stored");
        QTest::newRow("reviewer") << ExamFixture::kReviewer << false << "0";
        QTest::newRow("administrator") << ExamFixture::kAdmin << true << "1";
    }

    // Checks the rule twice: on the button, and on what the database holds after the action has
    // run.
    void supervisorActionsFollowTheRoles()
    {
        QFETCH(QString, login);
        QFETCH(bool, enabled);
        QFETCH(QString, stored);
        QTemporaryDir folder;
        const QString path = m_seeded->copy(folder);
        WorkflowService service(path);
        QVERIFY(ExamFixture::signIn(service, qPrintable(login)));
        AdminPagesAskUser ask;
        // The rework request asks for a text; accepting with a filled answer lets it go through
        // for a permitted role.
        ask.textAccepted = true;
        ask.textAnswer = QStringLiteral("Rework the relevant questions.");
        GovernanceDashboardPage page(&service, nullptr, &ask);
        page.refresh();
        // The queue is read on a worker, and its first row can be selected only after the answer
        // has arrived.
        while (page.isReading())
            QTest::qWait(5);
        auto *rework = page.findChild<QPushButton *>(QStringLiteral("governanceRework"));
        // Checked before a row is selected, so the state depends on the role alone.
        QCOMPARE(rework->isEnabled(), enabled);
        // A disabled button cannot be pressed; the slot is what a stale enabled button would run.
        page.findChild<QTableWidget *>(QStringLiteral("governanceQueueTable"))->setCurrentCell(0, 0);
        // Page and test share a thread, so the slot runs at once and has finished before the
        // database is queried. The call returns false if no slot has this name.
        QVERIFY(QMetaObject::invokeMethod(&page, "onRequestRework"));
        QCOMPARE(sqliteAdminPagesOnExam(path, "SELECT count(*) FROM workflow_overrides WHERE override_type='supervisor_rework_request' "
                              "AND exam_id=" + QString::number(m_seeded->exam().examId)),
                 stored);
        // The refusal shown to the user must give the same reason as the disabled button's
        // tooltip.
        if (!enabled)
            QCOMPARE(ask.asked.last(), QStringLiteral("warn|Governance Dashboard|") + rework->toolTip());
    }
};

QTEST_MAIN(tst_AdminPagesOnExam)
#include "tst_AdminPagesOnExam.moc"
