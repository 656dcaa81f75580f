/*
 * Checks how running operations are counted and how jobs are held to one at a time. begin hands
 * out an operation that raises one count in its scope and one for the whole process, and resetting
 * it lowers both. Starting is refused on a worker thread or for an unsupported language, while
 * release also works on a worker.
 */
#include "next/review/RecordedWorkScope.h"

#include <QTest>
#include <QtConcurrent>

using namespace KestrilonNext;

class tst_RecordedWorkScope : public QObject
{
    Q_OBJECT

private slots:
    void countsPerScopeAndProcess()
    {
        RecordedWorkScope a, b;
        // The process count is shared by all scopes, so the test compares with its starting value
        // and does not assume zero.
        const auto base = RecordedWorkScope::processRunningOperations();
        auto one = a.begin("en");
        auto two = a.begin("en");
        QVERIFY(one && two);
        QCOMPARE(a.state()->runningOperations.load(), 2u);
        QCOMPARE(RecordedWorkScope::processRunningOperations(), base + 2);
        auto three = b.begin("he");
        QCOMPARE(b.state()->runningOperations.load(), 1u);
        QCOMPARE(RecordedWorkScope::processRunningOperations(), base + 3);
        one.reset();
        QCOMPARE(a.state()->runningOperations.load(), 1u);
        QCOMPARE(RecordedWorkScope::processRunningOperations(), base + 2);
        two.reset();
        three.reset();
        QCOMPARE(a.state()->runningOperations.load(), 0u);
        QCOMPARE(RecordedWorkScope::processRunningOperations(), base);
    }

    void languages_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("admitted");
        QTest::addColumn<QString>("stored");
        QTest::newRow("french") << "french" << true << "fr";
        QTest::newRow("ar") << "ar" << true << "ar";
        // A refused language adds no operation, and the state then reads en, not the text passed
        // in.
        QTest::newRow("german") << "de" << false << "en";
    }

    void languages()
    {
        QFETCH(QString, language);
        QFETCH(bool, admitted);
        QFETCH(QString, stored);
        RecordedWorkScope scope;
        const auto operation = scope.begin(language);
        QCOMPARE(bool(operation), admitted);
        QCOMPARE(scope.state()->language, stored);
        QCOMPARE(scope.state()->runningOperations.load(), admitted ? 1u : 0u);
    }

    void workerThreadIsRefusedAndReleaseWorksAnywhere()
    {
        RecordedWorkScope scope;
        const auto base = RecordedWorkScope::processRunningOperations();
        // result() waits for the worker, so scope outlives the lambda that refers to it and the
        // count is read after the attempt.
        const bool refused = QtConcurrent::run([&] { return !scope.begin("en"); }).result();
        QVERIFY(refused);
        QCOMPARE(RecordedWorkScope::processRunningOperations(), base);
        // An operation handed to a job is released on the worker thread.
        auto operation = scope.begin("en");
        // Moved so that the test thread does not keep hold of the operation. The wait has to come
        // before the counts are read.
        QtConcurrent::run([op = std::move(operation)]() mutable { op.reset(); }).waitForFinished();
        QCOMPARE(scope.state()->runningOperations.load(), 0u);
        QCOMPARE(RecordedWorkScope::processRunningOperations(), base);
    }

    void oneJobAtATime()
    {
        bool expected = false;
        QVERIFY(recordedJobRunning.compare_exchange_strong(expected, true));
        expected = false;
        QVERIFY(!recordedJobRunning.compare_exchange_strong(expected, true));
        clearRecordedJobRunning();
        // The failed exchange above wrote true into expected. Without this reset it would be
        // compared with the cleared flag, which is false, and the exchange would fail.
        expected = false;
        QVERIFY(recordedJobRunning.compare_exchange_strong(expected, true));
        clearRecordedJobRunning();
    }
};

QTEST_GUILESS_MAIN(tst_RecordedWorkScope)
#include "tst_RecordedWorkScope.moc"
