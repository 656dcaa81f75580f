/*
 * Tests how ChartScoreRepository reads chart_scores. The listing tests insert rows through a raw
 * connection, because the repository is used here for reading alone, and then compare what
 * listByExam returns. They cover order, the row limit, NULL columns and a missing table. A last
 * test feeds readRow cells directly, with no database.
 */
#include "SqliteTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/repositories/ChartScoreRepository.h"

#include <QDir>
#include <QtTest>

class tst_ChartScoreRepository : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this first and skips the tests when it fails, so a broken database setup is
    // reported once.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void listByExamNewestFirst()
    {
        WorkflowTestDatabase db;
        ChartScoreRepository repo(db.path());
        // Two leftover records go in, so the empty result proves the list is cleared even when no
        // row matches.
        QVector<ChartScoreRecord> list(2);
        QString error;
        QVERIFY(repo.listByExam(3, list, error));
        QVERIFY(list.isEmpty());

        // Rows carried over from an older database; nothing in the system writes them.
        RawConnection raw(db.path());
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO chart_scores(exam_id, chart_id, scoring_method, physiological_outcome, "
            "data_quality_outcome, procedural_quality_outcome, score_summary, notes, created_at) VALUES"
            "(3, 11, 'ESS', 'NSR', 'good', 'ok', '+4', 'n1', '2026-01-01 10:00:00'),"
            "(3, NULL, 'ESS', 'SR', 'poor', 'ok', '-6', NULL, '2026-01-02 10:00:00'),"
            "(3, 12, 'ESS', 'INC', 'fair', 'ok', '0', 'n3', '2026-01-02 10:00:00'),"
            "(4, 13, 'ESS', 'NSR', 'good', 'ok', '+2', 'other', '2026-01-03 10:00:00');")));
        // Charts 12 and NULL share a time, and the later inserted row comes first, giving 12,
        // NULL, 11. Exam 4's row stays out.
        QVERIFY(repo.listByExam(3, list, error));
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.at(0).chart_id, 12);
        // A NULL chart_id reads as 0 and NULL notes as an empty string.
        QCOMPARE(list.at(1).chart_id, 0);
        QVERIFY(list.at(1).notes.isEmpty());
        QCOMPARE(list.at(1).physiological_outcome, QStringLiteral("SR"));
        QCOMPARE(list.at(2).chart_id, 11);
        QCOMPARE(list.at(2).exam_id, 3);
        QCOMPARE(list.at(2).scoring_method, QStringLiteral("ESS"));
        QCOMPARE(list.at(2).data_quality_outcome, QStringLiteral("good"));
        QCOMPARE(list.at(2).procedural_quality_outcome, QStringLiteral("ok"));
        QCOMPARE(list.at(2).score_summary, QStringLiteral("+4"));
        QCOMPARE(list.at(2).created_at, QStringLiteral("2026-01-01 10:00:00"));
        QVERIFY(!list.at(2).updated_at.isEmpty());
    }

    void listStopsAtLimit()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // One statement inserts charts 1 to 5001. Newest first, 5001 down to 2 is 5000 rows, so
        // the limit drops the oldest.
        QVERIFY(raw.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5001) "
            "INSERT INTO chart_scores(exam_id, chart_id) SELECT 1, i FROM n;")));
        ChartScoreRepository repo(db.path());
        QVector<ChartScoreRecord> list;
        QString error;
        QVERIFY(repo.listByExam(1, list, error));
        QCOMPARE(list.size(), ChartScoreRepository::listLimit);
        QCOMPARE(list.first().chart_id, 5001);
        QCOMPARE(list.last().chart_id, 2);
    }

    void withoutTableThePrepareMessage()
    {
        QTemporaryDir dir;
        ChartScoreRepository repo(QDir(dir.path()).filePath(QStringLiteral("empty.db")));
        QVector<ChartScoreRecord> list(1);
        QString error;
        QVERIFY(!repo.listByExam(1, list, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare chart score list: no such table: chart_scores"));
        QVERIFY(list.isEmpty());
    }

    void readRowNeedsTenColumns()
    {
        SqliteRow row;
        // Nine cells are one too few, so readRow gives a default record although the first cell
        // holds 5. The tenth cell, created_at, is enough; updated_at may be absent and stays
        // empty.
        for (int i = 0; i < 9; ++i)
            row << QStringLiteral("5");
        QCOMPARE(ChartScoreRepository::readRow(row).chart_score_id, 0);
        row << QStringLiteral("created");
        const ChartScoreRecord ten = ChartScoreRepository::readRow(row);
        QCOMPARE(ten.chart_score_id, 5);
        QCOMPARE(ten.created_at, QStringLiteral("created"));
        QVERIFY(ten.updated_at.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_ChartScoreRepository)
#include "tst_ChartScoreRepository.moc"
