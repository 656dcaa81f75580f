#include "classic/window/PendingMarkWrites.h"

#include <QtTest>

namespace {

// A table behind a switch: while closed, a write is not taken. `lostCommits` writes are stored
// although their attempt reports a failure (a commit whose confirmation never arrived).
struct FakeTable {
    bool open = true;
    int lostCommits = 0;
    QStringList rows;
    int attempts = 0;
    bool countReadable = true;

    PendingMarkWrites::Write write(const QString& row, bool refuse = false)
    {
        PendingMarkWrites::Write w;
        w.attempt = [this, row, refuse](QString& message) {
            ++attempts;
            if (refuse) {
                message = QStringLiteral("refused ") + row;
                return PendingMarkWrites::Outcome::Refused;
            }
            if (!open)
                return PendingMarkWrites::Outcome::Failed;
            rows << row;
            if (lostCommits > 0) {
                --lostCommits;
                return PendingMarkWrites::Outcome::Failed;
            }
            return PendingMarkWrites::Outcome::Stored;
        };
        w.storedCount = [this, row] { return countReadable ? int(rows.count(row)) : -1; };
        return w;
    }
};

}

class tst_PendingMarkWrites : public QObject {
    Q_OBJECT

private slots:
    // An open table takes each write at once; nothing waits.
    void storedAtOnce()
    {
        FakeTable table;
        PendingMarkWrites pending;
        QVERIFY(pending.submit(table.write(QStringLiteral("ask 1"))));
        QVERIFY(pending.submit(table.write(QStringLiteral("answer 1"))));
        QCOMPARE(pending.count(), 0);
        QCOMPARE(table.rows, (QStringList{QStringLiteral("ask 1"), QStringLiteral("answer 1")}));
    }

    // While the table refuses, every write waits, a later one behind an earlier one (it is not
    // even tried); once it takes writes again, they are stored in the order they were made.
    void waitAndKeepTheirOrder()
    {
        FakeTable table;
        PendingMarkWrites pending;
        table.open = false;
        QVERIFY(!pending.submit(table.write(QStringLiteral("ask 1"))));
        QVERIFY(!pending.submit(table.write(QStringLiteral("ask 2"))));
        QVERIFY(!pending.submit(table.write(QStringLiteral("answer 2"))));
        QCOMPARE(pending.count(), 3);
        // Only the oldest was tried, once per pass.
        QCOMPARE(table.attempts, 3);
        QVERIFY(!pending.retry());
        QCOMPARE(table.attempts, 4);
        table.open = true;
        // A new write made now goes behind the waiting ones.
        QVERIFY(pending.submit(table.write(QStringLiteral("ask 3"))));
        QCOMPARE(pending.count(), 0);
        QCOMPARE(table.rows, (QStringList{QStringLiteral("ask 1"), QStringLiteral("ask 2"), QStringLiteral("answer 2"),
                                          QStringLiteral("ask 3")}));
        QVERIFY(pending.retry());
        QCOMPARE(table.rows.size(), 4);
    }

    // A write whose attempt reported a failure but was stored is not made twice; identical rows
    // stored before it do not count as its own.
    void lostCommitIsNotRepeated_data()
    {
        QTest::addColumn<int>("identicalBefore");
        QTest::newRow("first of its kind") << 0;
        QTest::newRow("two identical rows stored before") << 2;
    }
    void lostCommitIsNotRepeated()
    {
        QFETCH(int, identicalBefore);
        FakeTable table;
        PendingMarkWrites pending;
        for (int k = 0; k < identicalBefore; ++k)
            QVERIFY(pending.submit(table.write(QStringLiteral("ask 1"))));
        table.lostCommits = 1;
        QVERIFY(!pending.submit(table.write(QStringLiteral("ask 1"))));
        QCOMPARE(pending.count(), 1);
        // The next pass finds the ask stored and lets it go without writing it again.
        table.open = false;
        const int attempts = table.attempts;
        QVERIFY(!pending.submit(table.write(QStringLiteral("answer 1"))));
        QCOMPARE(pending.count(), 1);
        QCOMPARE(table.attempts, attempts + 1); // the answer's, not the ask's
        table.open = true;
        QVERIFY(pending.retry());
        QCOMPARE(table.rows.count(QStringLiteral("ask 1")), identicalBefore + 1);
        QCOMPARE(table.rows.last(), QStringLiteral("answer 1"));
    }

    // Without a count to read, a failed write is simply tried again.
    void unreadableCountRetries()
    {
        FakeTable table;
        table.countReadable = false;
        table.open = false;
        PendingMarkWrites pending;
        QVERIFY(!pending.submit(table.write(QStringLiteral("ask 1"))));
        table.open = true;
        QVERIFY(pending.retry());
        QCOMPARE(table.rows, QStringList{QStringLiteral("ask 1")});
    }

    // A refused write (no retry can store it) is let go with its reason; the writes after it go on.
    void refusedIsReportedAndLetGo()
    {
        FakeTable table;
        table.open = false;
        PendingMarkWrites pending;
        QStringList refusals;
        pending.setRefusalHandler([&](const QString& reason) { refusals << reason; });
        QVERIFY(!pending.submit(table.write(QStringLiteral("ask 1"))));
        QVERIFY(!pending.submit(table.write(QStringLiteral("answer 0"), true)));
        QVERIFY(!pending.submit(table.write(QStringLiteral("ask 2"))));
        QVERIFY(refusals.isEmpty()); // not before its turn
        table.open = true;
        QVERIFY(pending.retry());
        QCOMPARE(refusals, QStringList{QStringLiteral("refused answer 0")});
        QCOMPARE(table.rows, (QStringList{QStringLiteral("ask 1"), QStringLiteral("ask 2")}));
    }

    // A careless handler that writes from within a pass: its write joins the queue, in order,
    // and no second pass runs inside the first.
    void writeFromTheRefusalHandler()
    {
        FakeTable table;
        PendingMarkWrites pending;
        pending.setRefusalHandler([&](const QString&) {
            QVERIFY(!pending.submit(table.write(QStringLiteral("note"))));
            QVERIFY(!pending.retry());
        });
        QVERIFY(pending.submit(table.write(QStringLiteral("answer 0"), true)));
        QVERIFY(pending.submit(table.write(QStringLiteral("ask 1"))));
        QCOMPARE(table.rows, (QStringList{QStringLiteral("note"), QStringLiteral("ask 1")}));
        QCOMPARE(pending.count(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_PendingMarkWrites)
#include "tst_PendingMarkWrites.moc"
