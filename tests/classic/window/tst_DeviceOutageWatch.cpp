#include "classic/window/DeviceOutageWatch.h"

#include "app/ClassicDatabase.h"
#include "app/LogFile.h"
#include "app/MigrationRunner.h"
#include "tests/SqliteShell.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

QString sqliteShell(const QString& database, const QString& sql)
{
    return sqliteshell::query(database, sql);
}

QStringList logLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

const QString kRows = QStringLiteral("SELECT session_id, chart_row, ifnull(duration_ms, 'NULL') FROM session_device_outage "
                                     "ORDER BY id");

}

class tst_DeviceOutageWatch : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_database;
    QString m_logPath;
    std::unique_ptr<ClassicDatabase> m_db;
    LogFile m_log;

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        const QString data = m_dir->path() + QLatin1Char('/');
        m_database = data + QStringLiteral("Kestrilon.db");
        {
            LogFile migrationLog;
            MigrationRunner runner(m_database, &migrationLog);
            QVERIFY(runner.addStandardSources(data));
            QVERIFY(runner.run().ok);
        }
        m_db = std::make_unique<ClassicDatabase>(m_database);
        QVERIFY(m_db->isOpen());
        m_logPath = data + QStringLiteral("MainLog.log");
        QVERIFY(m_log.open(m_logPath));
    }
    void cleanup()
    {
        m_log.close();
        m_db.reset();
    }

    // The device lost at row 857 for 34 s: the row is stored at once, the length when it returns,
    // and the main log names both; the recording's list and the database agree.
    void lossAndReturn()
    {
        DeviceOutageWatch watch(m_db.get(), &m_log);
        QCOMPARE(watch.update(5, true, 100, 1000), DeviceOutageWatch::Change::None);
        QCOMPARE(watch.update(5, false, 857, 2000), DeviceOutageWatch::Change::Lost);
        QVERIFY(watch.deviceAway());
        QCOMPARE(sqliteShell(m_database, kRows), QStringLiteral("5|857|NULL"));
        // Still away: nothing more is stored, whatever the recorder says.
        QCOMPARE(watch.update(5, false, 857, 20000), DeviceOutageWatch::Change::None);
        QCOMPARE(watch.awayMs(20000), qint64(18000));
        QCOMPARE(watch.update(5, true, 857, 36000), DeviceOutageWatch::Change::Returned);
        QVERIFY(!watch.deviceAway());
        QCOMPARE(sqliteShell(m_database, kRows), QStringLiteral("5|857|34000"));
        QCOMPARE(watch.outages().size(), 1);
        QCOMPARE(watch.outages().first().chartRow, qint64(857));
        QCOMPARE(watch.outages().first().durationMs, qint64(34000));
        QVERIFY(!watch.storeFailed());
        QCOMPARE(logLines(m_logPath),
                 (QStringList{QStringLiteral("Device lost during the recording of session 5 at chart row 857"),
                              QStringLiteral("Device outage of session 5 at chart row 857 lasted 34000 ms")}));
        // A second outage of the same recording is a second row, read back in row order.
        QCOMPARE(watch.update(5, false, 2000, 40000), DeviceOutageWatch::Change::Lost);
        QCOMPARE(watch.update(5, true, 2000, 41500), DeviceOutageWatch::Change::Returned);
        QVector<ClassicDatabase::DeviceOutage> stored;
        QVERIFY(m_db->deviceOutages(5, stored));
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[1].chartRow, qint64(2000));
        QCOMPARE(stored[1].durationMs, qint64(1500));
        QVERIFY(m_db->deviceOutages(6, stored));
        QVERIFY(stored.isEmpty());
    }

    // How an outage ends when the device does not come back first.
    void endsWithoutTheDevice_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("recording stopped") << false;
        QTest::newRow("program killed") << true;
    }
    void endsWithoutTheDevice()
    {
        QFETCH(bool, killed);
        {
            DeviceOutageWatch watch(m_db.get(), &m_log);
            QCOMPARE(watch.update(7, false, 300, 5000), DeviceOutageWatch::Change::Lost);
            if (!killed) {
                // The tick after Stop sees no recording: the outage ends with it.
                QCOMPARE(watch.update(-1, false, 0, 9000), DeviceOutageWatch::Change::None);
                QVERIFY(!watch.deviceAway());
                QVERIFY(watch.outages().isEmpty());
            }
            // Killed: the watch is gone without another tick, as with kill -9.
        }
        QCOMPARE(sqliteShell(m_database, kRows), killed ? QStringLiteral("7|300|NULL") : QStringLiteral("7|300|4000"));
        QVector<ClassicDatabase::DeviceOutage> stored;
        QVERIFY(m_db->deviceOutages(7, stored));
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].durationMs, killed ? qint64(-1) : qint64(4000));
        if (!killed)
            QCOMPARE(logLines(m_logPath).last(),
                     QStringLiteral("Device outage of session 7 at chart row 300 lasted 4000 ms when its recording ended"));
    }

    // Without a recording (idle, or reviewing) a lost device is no outage of anything.
    void nothingWithoutARecording()
    {
        DeviceOutageWatch watch(m_db.get(), &m_log);
        QCOMPARE(watch.update(-1, false, 0, 1000), DeviceOutageWatch::Change::None);
        QCOMPARE(watch.update(-1, true, 0, 2000), DeviceOutageWatch::Change::None);
        QVERIFY(!watch.deviceAway());
        QCOMPARE(sqliteShell(m_database, QStringLiteral("SELECT count(*) FROM session_device_outage")), QStringLiteral("0"));
        QVERIFY(logLines(m_logPath).isEmpty());
    }

    // A new recording starts with its own list; one lost right at its start is at row 0.
    void newRecordingStartsItsOwnList()
    {
        DeviceOutageWatch watch(m_db.get(), nullptr);
        QCOMPARE(watch.update(3, false, 50, 1000), DeviceOutageWatch::Change::Lost);
        QCOMPARE(watch.update(4, false, 0, 2000), DeviceOutageWatch::Change::Lost);
        QCOMPARE(watch.outages().size(), 1);
        QCOMPARE(watch.outages().first().chartRow, qint64(0));
        QCOMPARE(sqliteShell(m_database, kRows), QStringLiteral("3|50|1000\n4|0|NULL"));
    }

    // A database the migrations never reached cannot keep the outage: the watch says so and
    // still logs it; reading such a database finds no outages.
    void databaseWithoutTheTable()
    {
        const QString other = m_dir->filePath(QStringLiteral("old.db"));
        ClassicDatabase old(other);
        QVERIFY(old.createTables());
        DeviceOutageWatch watch(&old, &m_log);
        QCOMPARE(watch.update(2, false, 10, 0), DeviceOutageWatch::Change::Lost);
        QVERIFY(watch.storeFailed());
        QCOMPARE(watch.outages().size(), 1);
        QCOMPARE(logLines(m_logPath).size(), 1);
        QVector<ClassicDatabase::DeviceOutage> stored{{1, 1}};
        QVERIFY(old.deviceOutages(2, stored));
        QVERIFY(stored.isEmpty());
    }

    void markText_data()
    {
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<QString>("text");
        QTest::newRow("34 s") << qint64(34000) << QStringLiteral("Device outage 34.0 s");
        QTest::newRow("rounded") << qint64(1260) << QStringLiteral("Device outage 1.3 s");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("Device outage 0.0 s");
        QTest::newRow("unknown") << qint64(-1) << QStringLiteral("Device outage");
    }
    void markText()
    {
        QFETCH(qint64, durationMs);
        QFETCH(QString, text);
        QCOMPARE(DeviceOutageWatch::markText(durationMs), text);
    }

    // The outage bar in a right-to-left interface: the path, the serial and the numbers keep their
    // own order inside the sentence (the path's leading "/" stays at its start).
    void warningTextIsolatesItsValues_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("close");
        QTest::newRow("he") << "he" << QString(QChar(0x2066)) << QString(QChar(0x2069));
        QTest::newRow("ar") << "ar" << QString(QChar(0x2066)) << QString(QChar(0x2069));
        QTest::newRow("en") << "en" << QString() << QString();
    }

    void warningTextIsolatesItsValues()
    {
        QFETCH(QString, language);
        QFETCH(QString, open);
        QFETCH(QString, close);
        qApp->setProperty("kestrilonUiLocale", language);
        const QString text = deviceOutageWarningText(12, 3456, QStringLiteral("7"), QStringLiteral("/dev/ttyUSB0"));
        qApp->setProperty("kestrilonUiLocale", QVariant());
        const auto value = [&](const char *v) { return open + QLatin1String(v) + close; };
        QCOMPARE(text, QStringLiteral("RECORDING WITHOUT THE DEVICE: nothing has been recorded for %1 s. Reconnect the "
                                      "device; the gap will be marked at chart row %2. Another device (serial %3) "
                                      "answered on %4; it is not recorded.")
                           .arg(value("12"), value("3456"), value("7"), value("/dev/ttyUSB0")));
        // A device of another kind with the session's serial is named by its kind too.
        qApp->setProperty("kestrilonUiLocale", language);
        const QString kind = deviceOutageWarningText(1, 2, QStringLiteral("4660"), QStringLiteral("/dev/pts/3"),
                                                     QStringLiteral("Kind 4"));
        qApp->setProperty("kestrilonUiLocale", QVariant());
        QVERIFY2(kind.endsWith(QStringLiteral("Another device (%1, serial %2) answered on %3; it is not recorded.")
                                   .arg(value("Kind 4"), value("4660"), value("/dev/pts/3"))),
                 qPrintable(kind));
        // Without another device there is no second sentence.
        QVERIFY(!deviceOutageWarningText(1, 0, QString(), QString()).contains(QLatin1String("Another device")));
    }
};

QTEST_GUILESS_MAIN(tst_DeviceOutageWatch)
#include "tst_DeviceOutageWatch.moc"
