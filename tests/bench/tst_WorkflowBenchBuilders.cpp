#include "WorkflowTestDatabase.h"

#include "bench/WorkflowBenchDatabase.h"
#include "workflow/service/WorkflowService.h"

#include <QtTest>

// The benchmarks' office is one the program itself could have made: every incident they build
// loads and saves again, as built, through the office's own validation.
class tst_WorkflowBenchBuilders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    void everyBuiltIncidentSavesAsBuilt_data()
    {
        QTest::addColumn<QByteArray>("fill");
        QTest::addColumn<int>("incidents");
        QTest::newRow("office with exams") << QByteArray(benchIncidentsSql(12, true)) << 12;
        QTest::newRow("office without exams") << QByteArray(benchIncidentsSql(7, false)) << 7;
        QTest::newRow("one large incident") << QByteArray(largeBenchIncidentSql) << 1;
    }

    void everyBuiltIncidentSavesAsBuilt()
    {
        QFETCH(QByteArray, fill);
        QFETCH(int, incidents);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + fill + "COMMIT;"));
        WorkflowService service(db.path());
        for (int id = 1; id <= incidents; ++id) {
            IncidentWorkspaceSnapshot snapshot;
            const WorkflowResult loaded = service.loadIncidentWorkspace(id, snapshot);
            QVERIFY2(loaded.ok, qPrintable(QStringLiteral("incident %1: %2").arg(id).arg(loaded.message)));
            const WorkflowResult saved = service.saveIncidentWorkspace(snapshot, {}, {}, {});
            QVERIFY2(saved.ok, qPrintable(QStringLiteral("incident %1: %2").arg(id).arg(saved.message)));
        }
    }
};

QTEST_MAIN(tst_WorkflowBenchBuilders)
#include "tst_WorkflowBenchBuilders.moc"
