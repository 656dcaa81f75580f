#include "app/SessionRawRows.h"

#include "app/ClassicDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

// Whether a session's raw packets are the whole recording, over a database and its chart in the
// sessions folder beside it, as a fill cut short, a fill never made and rows stored some other
// way leave them.
class tst_SessionRawRows : public QObject {
    Q_OBJECT

    static ClassicDatabase::ChartRow record(int k)
    {
        ClassicDatabase::ChartRow row{};
        qToLittleEndian<quint16>(quint16(k), row.data());
        qToLittleEndian<quint16>(quint16(k * 7 + 3), row.data() + 2);
        row[24] = uchar(k & 1);
        return row;
    }

private slots:
    void sessionsFolderBesideTheDatabase()
    {
        QCOMPARE(SessionRawRows::sessionsFolderOf(QStringLiteral("/data/Kestrilon/Kestrilon.db")),
                 QStringLiteral("/data/Kestrilon/sessions/"));
    }

    void stateOfTheStoredRows_data()
    {
        QTest::addColumn<int>("chartRecords"); // -1: no chart file
        QTest::addColumn<int>("storedRows");   // the chart's first records, stored in order
        QTest::addColumn<bool>("otherRows");   // rows stored some other way (not the chart's)
        QTest::addColumn<int>("state");
        const int whole = int(SessionRawRows::State::Whole);
        const int incomplete = int(SessionRawRows::State::Incomplete);
        QTest::newRow("every record") << 300 << 300 << false << whole;
        QTest::newRow("a fill cut short") << 300 << 120 << false << incomplete;
        QTest::newRow("all but the last record") << 300 << 299 << false << incomplete;
        QTest::newRow("no fill yet") << 300 << 0 << false << incomplete;
        QTest::newRow("rows stored some other way") << 300 << 0 << true << whole;
        // Nothing to fill from: the rows are what they are, and a reader says when there are none.
        QTest::newRow("no chart, rows") << -1 << 50 << false << whole;
        QTest::newRow("no chart, no rows") << -1 << 0 << false << whole;
        QTest::newRow("an empty chart") << 0 << 0 << false << whole;
    }
    void stateOfTheStoredRows()
    {
        QFETCH(int, chartRecords);
        QFETCH(int, storedRows);
        QFETCH(bool, otherRows);
        QFETCH(int, state);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString database = dir.filePath(QStringLiteral("Kestrilon.db"));
        const QString sessions = SessionRawRows::sessionsFolderOf(database);
        QVERIFY(QDir().mkpath(sessions));
        ClassicDatabase db(database);
        QVERIFY(db.createTables());
        if (chartRecords >= 0) {
            QFile chart(sessions + QStringLiteral("4"));
            QVERIFY(chart.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            for (int k = 0; k < chartRecords; ++k) {
                const ClassicDatabase::ChartRow row = record(k);
                QCOMPARE(chart.write(reinterpret_cast<const char *>(row.data()), qint64(row.size())),
                         qint64(row.size()));
            }
        }
        for (int k = 0; k < storedRows; ++k)
            QVERIFY(db.insertRawPacket(4, k, record(k)));
        if (otherRows) {
            QVERIFY(db.insertRawPacket(4, 5, record(900)));
            QVERIFY(db.insertRawPacket(4, 6, record(901)));
        }
        // Another session's rows never count for this one.
        QVERIFY(db.insertRawPacket(5, 0, record(0)));
        QCOMPARE(int(SessionRawRows::state(db, sessions, 4)), state);
        if (state == int(SessionRawRows::State::Incomplete)) {
            // Once the fill has gone on to the chart's end, the rows are the whole recording.
            QCOMPARE(db.fillRawPacketsFromChart(4, sessions + QStringLiteral("4")), ClassicDatabase::RawFill::Stored);
            QCOMPARE(SessionRawRows::state(db, sessions, 4), SessionRawRows::State::Whole);
        }
    }
};

QTEST_GUILESS_MAIN(tst_SessionRawRows)
#include "tst_SessionRawRows.moc"
