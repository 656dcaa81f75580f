/*
 * Checks how a recorded field is reduced to polylines for a viewport, given a field, an inclusive
 * record range and a bucket count. One designed recording of 1000 records is made in initTestCase,
 * loaded as evidence and shared by the tests, which only query it. Expected points are pairs of
 * record index and value, so each case can be checked by hand.
 */
#include "DesignedRecording.h"

#include "evidence/KestrilonNextError.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/Store.h"

#include <QTest>

using namespace PreparedFixture;

class tst_ViewportPolylines : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;
    // Set once in initTestCase and used after the local Store there is gone, so queries must not
    // depend on that Store.
    std::shared_ptr<const NativeRecordingEvidence> m_evidence;

    // Each inner list becomes one polygon, so a break between inner lists stands for a break in
    // the drawn line.
    static QVector<QPolygonF> lines(std::initializer_list<std::initializer_list<QPointF>> parts)
    {
        QVector<QPolygonF> out;
        for (const auto &part : parts)
            out.append(QPolygonF(QVector<QPointF>(part)));
        return out;
    }

private slots:
    void initTestCase()
    {
        m_exam.make(3);
        m_exam.useFolders();
        const Session s = DesignedRecording::record(m_exam, sourceClockRequirements(), 1000, DesignedRecording::plotDesign);
        KestrilonNext::Store store;
        store.open(s.prepDatabase, false);
        m_evidence = NativeRecordingEvidence::load(store, s.examId, preparedReceiptPath(s.sessionsFolder, s.sessionId));
        QCOMPARE(m_evidence->recordCount(), qint64(1000));
        QVERIFY(m_evidence->evidence().value("mixed_layout").toBool());
    }
    void cleanupTestCase() { m_exam.release(); }

    // First, first minimum, first maximum and last of one bucket, in record order.
    void oneBucketKeepsItsExtent()
    {
        // The maximum (11, 9) precedes the minimum (13, 1) here, so the points must follow record
        // order rather than a fixed minimum-then-maximum order.
        QCOMPARE(m_evidence->viewportPolylines(0, 10, 15, 1), lines({{{10, 5}, {11, 9}, {13, 1}, {15, 7}}}));
    }

    void unsuppliedRecordsBreakTheLine()
    {
        // Ten records over ten buckets leave one record in each. Only the even ones give a point,
        // and each stands alone as a one-point polygon instead of being joined across the gap.
        QCOMPARE(m_evidence->viewportPolylines(7, 100, 109, 10),
                 lines({{{100, 1100}}, {{102, 1102}}, {{104, 1104}}, {{106, 1106}}, {{108, 1108}}}));
        // A range without points gives an empty list, not a list of empty polygons.
        QVERIFY(m_evidence->viewportPolylines(7, 300, 399, 50).isEmpty());
        // A gap ends the bucket: 98 is its first and minimum, 100 its maximum and last.
        QCOMPARE(m_evidence->viewportPolylines(7, 98, 101, 1), lines({{{98, 1098}, {100, 1100}}}));
    }

    void twoRecordsPerBucket()
    {
        // 600 records over 300 buckets put two in each, its first and its last, so no record is
        // dropped and the buckets join into one line.
        const QVector<QPolygonF> result = m_evidence->viewportPolylines(0, 400, 999, 300);
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().size(), 600);
        for (int j = 0; j < 600; ++j)
            QCOMPARE(result.first().at(j), QPointF(400 + j, 400 + j));
        // 1000 records over 500 buckets: never more than two points a bucket.
        const QVector<QPolygonF> wide = m_evidence->viewportPolylines(11, 0, 999, 500);
        // Points are summed over all polygons because the field may be split into several lines.
        int points = 0;
        for (const QPolygonF &p : wide)
            points += p.size();
        QVERIFY(points <= 1000);
    }

    void oneRecord()
    {
        // More buckets than records is allowed, and a single record filling all four roles still
        // gives one point.
        QCOMPARE(m_evidence->viewportPolylines(0, 12, 12, 640), lines({{{12, 9}}}));
    }

    void invalidViewports_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("buckets");
        QTest::addColumn<bool>("valid");
        // The rows sit on both sides of each limit: fields run from 0 to 11, and last is
        // inclusive, so 999 is accepted for 1000 records and 1000 is not.
        QTest::newRow("field -1") << -1 << 0 << 1 << 10 << false;
        QTest::newRow("field 12") << 12 << 0 << 1 << 10 << false;
        QTest::newRow("first -1") << 0 << -1 << 1 << 10 << false;
        QTest::newRow("last before first") << 0 << 5 << 4 << 10 << false;
        QTest::newRow("last = n") << 0 << 0 << 1000 << 10 << false;
        QTest::newRow("last = n - 1") << 0 << 0 << 999 << 10 << true;
        QTest::newRow("0 buckets") << 0 << 0 << 1 << 0 << false;
        // The upper bucket limit is inclusive and does not depend on the range: 100,000 buckets
        // pass for 1000 records.
        QTest::newRow("100,000 buckets") << 0 << 0 << 999 << 100000 << true;
        QTest::newRow("100,001 buckets") << 0 << 0 << 1 << 100001 << false;
        QTest::newRow("negative buckets") << 0 << 0 << 1 << -5 << false;
    }

    void invalidViewports()
    {
        QFETCH(int, field);
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(int, buckets);
        QFETCH(bool, valid);
        // All refusals share one message, so a failing row is identified by its row name, not by
        // the error text.
        QCOMPARE(failureOf([&] { m_evidence->viewportPolylines(field, first, last, buckets); }),
                 valid ? QStringLiteral("<no error>") : QStringLiteral("Invalid native indexed viewport"));
    }
};

QTEST_GUILESS_MAIN(tst_ViewportPolylines)
#include "tst_ViewportPolylines.moc"
