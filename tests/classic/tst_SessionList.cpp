/*
 * Builds the list of recorded sessions from two sources: the database gives id, customer and start
 * time, and the size of the chart file named after the session id gives the length. A path from
 * chartFilePath() goes to chartFileSize(), whose result goes to recordedLengthText(); -1 means
 * there is no regular file and shows as a zero length. Each database is new, but the sessions
 * folder is shared, so charts written by one test are still there for the next.
 */
#include "classic/SessionList.h"

#include "ClassicTestSupport.h"
#include "app/ClassicDatabase.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

class tst_SessionList : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_sessions;
    int m_count = 0;

    QString freshPath() { return m_dir.filePath(QStringLiteral("Kestrilon%1.db").arg(++m_count)); }

    void writeChart(int id, qint64 size)
    {
        // resize() gives the file its length without writing content, which is enough because the
        // length is worked out from the size alone.
        QFile file(SessionList::chartFilePath(m_sessions, id));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.resize(size));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.path().toUtf8());
        // The closing slash is needed, since the tests append ids directly to this text.
        m_sessions = m_dir.filePath(QStringLiteral("sessions")) + QLatin1Char('/');
        QVERIFY(QDir().mkpath(m_sessions));
    }

    void lengthText_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("expected");
        // One second takes 26 * 60 = 1560 bytes, so 312000 bytes are 200 seconds, or 3 minutes 20.
        QTest::newRow("312000 bytes") << qint64(312000) << "00:03:20";
        QTest::newRow("empty") << qint64(0) << "00:00:00";
        QTest::newRow("missing") << qint64(-1) << "00:00:00";
        // 59 * 26 = 1534 bytes fall short of a second, and parts of a second are dropped.
        QTest::newRow("part of a second") << qint64(26 * 59) << "00:00:00";
        // 1560 + 25 = 1585 bytes: the incomplete row at the end adds nothing.
        QTest::newRow("torn row") << qint64(26 * 60 + 25) << "00:00:01";
        QTest::newRow("one hour") << qint64(26) * 60 * 3600 << "01:00:00";
        QTest::newRow("24 hours unwrapped") << qint64(26) * 60 * 86400 << "24:00:00";
        // 360061 seconds. Hours are not folded into days, and the field grows to three digits.
        QTest::newRow("100 hours") << qint64(26) * 60 * (100 * 3600 + 61) << "100:01:01";
    }
    void lengthText()
    {
        QFETCH(qint64, size);
        QFETCH(QString, expected);
        QCOMPARE(SessionList::recordedLengthText(size), expected);
    }

    void chartFileSizeLooksOnlyAtRegularFiles()
    {
        writeChart(1, 312000);
        QCOMPARE(SessionList::chartFileSize(SessionList::chartFilePath(m_sessions, 1)), qint64(312000));
        QCOMPARE(SessionList::chartFilePath(m_sessions, -4), m_sessions + QStringLiteral("-4"));
        QCOMPARE(SessionList::chartFileSize(m_sessions + QStringLiteral("404")), qint64(-1));
        // The link points to a valid chart of 312000 bytes, yet it must count as missing: links
        // are not followed.
        QVERIFY(QFile::link(SessionList::chartFilePath(m_sessions, 1), m_sessions + QStringLiteral("2")));
        QCOMPARE(SessionList::chartFileSize(m_sessions + QStringLiteral("2")), qint64(-1));
        QVERIFY(QDir().mkpath(m_sessions + QStringLiteral("3")));
        QCOMPARE(SessionList::chartFileSize(m_sessions + QStringLiteral("3")), qint64(-1));
        QCOMPARE(SessionList::chartFileSize(QString()), qint64(-1));
    }

    void chartFileBeingWrittenShowsItsCurrentLength()
    {
        QFile held(SessionList::chartFilePath(m_sessions, 9));
        QVERIFY(held.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(held.write(QByteArray(26 * 60 * 5, '\0')) == 26 * 60 * 5);
        // Moves the bytes from QFile's buffer to the system; before that the size seen through the
        // path could be smaller. The file stays open while its 7800 bytes are read as 5 seconds.
        QVERIFY(held.flush());
        QCOMPARE(SessionList::recordedLengthText(
                     SessionList::chartFileSize(SessionList::chartFilePath(m_sessions, 9))),
                 QStringLiteral("00:00:05"));
    }

    void startTimeIsLocalTime()
    {
        const qint64 t = 1700000000;
        // The expected text is built in the machine's own time zone, so the test holds in
        // whichever zone it runs.
        QCOMPARE(SessionList::startTimeText(t),
                 QDateTime::fromSecsSinceEpoch(t, Qt::LocalTime).toString("MM/dd/yyyy HH:mm:ss"));
        QCOMPARE(SessionList::startTimeText(t).size(), 19);
    }

    void readsNewestFirstWithNamesLengthsAndFilter()
    {
        const QString path = freshPath();
        ClassicDatabase db(path);
        QVERIFY(db.insertCustomer("Dana \"D\", Levi", "note"));
        QVERIFY(db.insertCustomer(QString::fromUtf8("\xd7\x93\xd7\xa0\xd7\x94"), ""));
        // Sessions 11 and 14 share a time, as do 12 and 13, so the expected order also shows the
        // tie rule: the higher id comes first. User 99 has no customer row, and its session must
        // still be listed.
        QVERIFY(db.execute("INSERT INTO sessions (id, userId, time) VALUES "
                           "(10, 1, 1000), (11, 2, 3000), (12, 1, 2000), (13, 99, 2000), (14, 2, 3000)"));
        // Only sessions 10 and 14 get a chart; the others show a zero length.
        writeChart(10, 312000);
        writeChart(14, 26 * 60 * 7);

        SessionList::Result all = SessionList::read(db, m_sessions, QString());
        QVERIFY(all.readOk);
        QVERIFY(!all.cut);
        QVector<int> order;
        for (const SessionListRow &row : all.rows)
            order << row.sessionId;
        QCOMPARE(order, (QVector<int>{14, 11, 13, 12, 10}));
        QCOMPARE(all.rows.at(0).length, QStringLiteral("00:00:07"));
        QCOMPARE(all.rows.at(4).length, QStringLiteral("00:03:20"));
        QCOMPARE(all.rows.at(1).length, QStringLiteral("00:00:00"));
        QCOMPARE(all.rows.at(4).customerName, QStringLiteral("Dana \"D\", Levi"));
        QCOMPARE(all.rows.at(2).customerName, QString()); // customer 99 is gone
        QCOMPARE(all.rows.at(4).startTime, SessionList::startTimeText(1000));

        SessionList::Result dana = SessionList::read(db, m_sessions, QStringLiteral("Dana"));
        QCOMPARE(dana.rows.size(), 2);
        // The filter minds the case, and the next line shows that it looks at the name and not at
        // the customer's note.
        QCOMPARE(SessionList::read(db, m_sessions, QStringLiteral("dana")).rows.size(), 0);
        QCOMPARE(SessionList::read(db, m_sessions, QStringLiteral("note")).rows.size(), 0);
        // The middle letter of the second customer's name, so a part of a name is enough.
        SessionList::Result hebrew = SessionList::read(db, m_sessions, QString::fromUtf8("\xd7\xa0"));
        QCOMPARE(hebrew.rows.size(), 2);
        QCOMPARE(hebrew.rows.at(0).sessionId, 14);
    }

    void failedReadGivesNoRows()
    {
        const QString path = freshPath();
        ClassicDatabase db(path);
        // Without the table the query fails, and readOk is what tells this apart from a list that
        // is merely empty.
        QVERIFY(db.execute("DROP TABLE sessions"));
        const SessionList::Result result = SessionList::read(db, m_sessions, QString());
        QVERIFY(!result.readOk);
        QVERIFY(result.rows.isEmpty());
    }

    void listPastTheLimitKeepsTheNewest()
    {
        const QString path = freshPath();
        ClassicDatabase db(path);
        const int total = ClassicDatabase::sessionListLimit + 3;
        // Times rise with the ids, so the newest session has the id total and the three oldest, 1
        // to 3, fall off the end. The last row kept is therefore 4.
        QVERIFY(db.execute(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO sessions (id, userId, time) SELECT i, 1, 100000 + i FROM n").arg(total)));
        const SessionList::Result result = SessionList::read(db, m_sessions, QString());
        QVERIFY(result.readOk);
        QVERIFY(result.cut);
        QCOMPARE(result.rows.size(), ClassicDatabase::sessionListLimit);
        QCOMPARE(result.rows.first().sessionId, total);
        QCOMPARE(result.rows.last().sessionId, 4);

        // Exactly as many sessions as the limit remain: a full list must not be reported as cut.
        QVERIFY(db.execute("DELETE FROM sessions WHERE id <= 3"));
        const SessionList::Result exact = SessionList::read(db, m_sessions, QString());
        QVERIFY(!exact.cut);
        QCOMPARE(exact.rows.size(), ClassicDatabase::sessionListLimit);
    }
};

QTEST_GUILESS_MAIN(tst_SessionList)
#include "tst_SessionList.moc"
