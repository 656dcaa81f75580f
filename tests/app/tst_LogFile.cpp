/*
 * Drives LogFile against real files in a temporary folder and compares the bytes that reach the
 * disk. Most tests take an unused path from freshPath, open a log, call its writers and read the
 * file back through contentsLogFile while the log is still open, so the writers must deliver their
 * bytes without waiting for close. Opening, refusal, locking and moving come first, then the text
 * formats of numbers, intervals, session markers and value records. The marker test swaps the
 * monotonic clock for a fixed one, which cleanup takes out again.
 */
#include "app/HrvRecord.h"
#include "app/LogFile.h"
#include "platform/MonotonicClock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <climits>
#include <clocale>
#include <cstdio>

namespace {

// Returns a marker text when the file cannot be opened. An empty result would look the same as an
// emptied log, which several tests expect.
QByteArray contentsLogFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// True only when the file opened and took every byte, so a short write fails the test's setup
// instead of confusing a later comparison.
bool writeFileLogFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Counts nanoseconds: sessionMarker stores milliseconds times 1000000 here and expects tickCountMs
// to return the milliseconds. It is a global because the clock source is a plain function pointer,
// which can carry no state.
std::uint64_t g_fixedTicks = 0;
std::uint64_t fixedClock()
{
    return g_fixedTicks;
}

} // namespace

class tst_LogFile : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_counter = 0;

    // Each call advances the counter, giving log1.log, log2.log and so on, without creating the
    // file. A test that needs the same log twice must keep the returned path.
    QString freshPath() { return m_dir.filePath(QStringLiteral("log%1.log").arg(++m_counter)); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
    }

    // Qt Test calls this after each test function and each data row, failed ones included, so the
    // fixed clock of sessionMarker cannot reach the next test.
    void cleanup() { MonotonicClock::setSourceForTesting(nullptr); }

    void openEmptiesAnEarlierLog()
    {
        const QString path = freshPath();
        QVERIFY(writeFileLogFile(path, "lines of an earlier run\r\n"));
        LogFile log;
        QVERIFY(log.open(path));
        QVERIFY(log.isOpen());
        QCOMPARE(contentsLogFile(path), QByteArray());
        log.write("first");
        // The length 13 is 6 letters, the NUL and 6 more letters. Only "second" arrives in the
        // file, so a write ends at the first NUL even when the caller passes a longer array.
        log.write(QByteArray("second\0hidden", 13));
        log.write("\r\n");
        QCOMPARE(contentsLogFile(path), QByteArray("firstsecond\r\n"));
        log.close();
        QVERIFY(!log.isOpen());
        log.write("after close");
        QCOMPARE(contentsLogFile(path), QByteArray("firstsecond\r\n"));
    }

    void openInFolderPlacesTheLogThere()
    {
        const QString folder = m_dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(folder));
        LogFile log;
        QVERIFY(log.openInFolder(folder, QStringLiteral("WorkflowMigrations.log")));
        log.write("x");
        QCOMPARE(contentsLogFile(folder + QStringLiteral("/WorkflowMigrations.log")), QByteArray("x"));
        // An empty folder name is refused; otherwise the log could end up in the root folder or
        // the working directory.
        QVERIFY(!LogFile().openInFolder(QString(), QStringLiteral("a.log")));
    }

    // A new log is the user's alone whatever the umask; an existing one keeps its mode.
    void newLogIsTheUsersAlone()
    {
        const QString path = freshPath();
        // With this umask a file created with the usual mode 0666 would become 0644, readable by
        // everyone, so the narrow mode checked below has to come from open itself.
        const mode_t kept = ::umask(022);
        LogFile log;
        // The result is kept and checked only after the umask is put back. A failing QVERIFY
        // returns at once and would leave the changed umask to the following tests.
        const bool opened = log.open(path);
        ::umask(kept);
        QVERIFY(opened);
        // Qt reports the owner's bits twice, as Owner and as User. The mask 0x7777 covers owner,
        // user, group and others, and the expected value is 0x6600: read and write in the first
        // two groups, nothing in the last two.
        QCOMPARE(int(QFileInfo(path).permissions() & 0x7777), int(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                  | QFileDevice::ReadUser | QFileDevice::WriteUser));
        log.close();
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                                | QFileDevice::WriteUser | QFileDevice::ReadGroup));
        QVERIFY(log.open(path));
        QVERIFY(QFileInfo(path).permissions().testFlag(QFileDevice::ReadGroup));
    }

    void timestampHasTheDayFirstForm()
    {
        const QString path = freshPath();
        LogFile log;
        QVERIFY(log.open(path));
        const QDateTime before = QDateTime::currentDateTime();
        log.writeTimestamp();
        const QDateTime after = QDateTime::currentDateTime();
        const QByteArray text = contentsLogFile(path);
        // The space before the end anchor belongs to the stamp and parts it from the text written
        // next. It is trimmed off below because the parsing format has no place for it.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d $"))
                     .match(QString::fromLatin1(text))
                     .hasMatch(),
                 text.constData());
        const QDateTime stamped =
            QDateTime::fromString(QString::fromLatin1(text).trimmed(),
                                  QStringLiteral("dd/MM/yyyy HH:mm:ss"));
        QVERIFY(stamped.isValid());
        // The stamp is whole seconds of time(), which may trail the finer clock read here by up
        // to a tick: it is at most a second before the second of `before`, never after `after`.
        const qint64 second = stamped.toSecsSinceEpoch();
        QVERIFY2(second >= before.toSecsSinceEpoch() - 1 && second <= after.toSecsSinceEpoch(),
                 qPrintable(QStringLiteral("%1 not within %2 .. %3")
                                .arg(stamped.toString(Qt::ISODate), before.toString(Qt::ISODateWithMs),
                                     after.toString(Qt::ISODateWithMs))));
    }

    void writersDoNothingWhileClosed()
    {
        LogFile log;
        QVERIFY(!log.isOpen());
        // After these two checks nothing is compared. The calls below have to return quietly
        // without an open file, so callers need not ask isOpen before they write.
        QCOMPARE(log.handle(), LogFile::closedHandle);
        log.writeTimestamp();
        log.write("x");
        log.writeInt(1);
        log.writeIntLine(2);
        log.writeDouble(1.5);
        log.writeDoubleLine(2.5);
        log.writeRrIntervals({1.0});
        log.writeSessionMarker(true, 0);
        log.writeValueRecord(HrvRecord(), ";");
        writeLineEndToHandle(LogFile::closedHandle);
    }

    void refusedOpensLeaveTheLogClosed()
    {
        LogFile log;
        // The missing parent folders are not created for the caller. The next two calls cover a
        // path that names a folder and an empty path.
        QVERIFY(!log.open(m_dir.filePath(QStringLiteral("no/such/folder/a.log"))));
        QVERIFY(!log.isOpen());
        QVERIFY(!log.open(m_dir.path()));
        QVERIFY(!log.open(QString()));

        // A link planted under the log's name: refused, and its target is not emptied.
        const QString target = freshPath();
        QVERIFY(writeFileLogFile(target, "evidence"));
        const QString link = freshPath();
        QVERIFY(QFile::link(target, link));
        QVERIFY(!log.open(link));
        QCOMPARE(contentsLogFile(target), QByteArray("evidence"));
    }

    void aHeldLogCannotBeOpenedTwice()
    {
        const QString path = freshPath();
        LogFile first;
        QVERIFY(first.open(path));
        first.write("kept");
        LogFile second;
        // The refused open must not touch the file, so the lock has to be settled before the
        // emptying; "kept" would be gone otherwise. Once the first log closes, the same object
        // opens the path and empties it as usual.
        QVERIFY(!second.open(path));
        second.write("lost");
        QCOMPARE(contentsLogFile(path), QByteArray("kept"));
        first.close();
        QVERIFY(second.open(path));
        QCOMPARE(contentsLogFile(path), QByteArray());
    }

    void moveHandsTheFileOver()
    {
        const QString path = freshPath();
        LogFile first;
        QVERIFY(first.open(path));
        LogFile second(std::move(first));
        // Reading the moved-from log is intended: it must report itself closed, so that the two
        // objects do not share one file.
        QVERIFY(!first.isOpen());
        second.write("a");
        LogFile third;
        third = std::move(second);
        third.write("b");
        // Both letters are there, so the file was handed on while open. Opening the path again
        // would have emptied it and lost the "a".
        QCOMPARE(contentsLogFile(path), QByteArray("ab"));
    }

    // The expected texts follow one pattern: three significant digits, a point added if there is
    // none, then zeros up to five characters. So 72.456 becomes 72.5 and then 72.50, 100 becomes
    // 100. and then 100.0, and -0.5 gets one zero less than 0.5 because the sign takes a place.
    // Longer texts such as 1.23e+03 stay as they are.
    void realFormatting_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("72.456") << 72.456 << QByteArray("72.50");
        QTest::newRow("5") << 5.0 << QByteArray("5.000");
        QTest::newRow("0.5") << 0.5 << QByteArray("0.500");
        QTest::newRow("1234.5") << 1234.5 << QByteArray("1.23e+03");
        QTest::newRow("-0.5") << -0.5 << QByteArray("-0.50");
        QTest::newRow("0") << 0.0 << QByteArray("0.000");
        QTest::newRow("100") << 100.0 << QByteArray("100.0");
        // Three digits give 1e+10, already five characters long. The missing point is still added,
        // at the very end, and no zero follows it.
        QTest::newRow("1e10 has no point") << 1e10 << QByteArray("1e+10.");
        QTest::newRow("small") << 0.001234 << QByteArray("0.00123");
        QTest::newRow("negative large") << -1234.5 << QByteArray("-1.23e+03");
    }

    void realFormatting()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        QCOMPARE(LogFile::formatReal(value), text);
        const QString path = freshPath();
        LogFile log;
        QVERIFY(log.open(path));
        log.writeDouble(value);
        log.writeDoubleLine(value);
        // The line form ends with a bare line feed, unlike writeLineEndToHandle, which writes a
        // carriage return as well.
        QCOMPARE(contentsLogFile(path), text + text + '\n');
    }

    void realFormattingIgnoresTheUserLocale()
    {
        // Needs the French locale on the test machine; without it the test fails here instead of
        // passing unproved.
        QVERIFY(std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr);
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        const QByteArray localeText(probe);
        const QByteArray logText = LogFile::formatReal(72.456);
        // The locale belongs to the whole process, so it is changed back before the comparisons,
        // which return from the function when they fail.
        std::setlocale(LC_ALL, "C");
        QCOMPARE(localeText, QByteArray("0,5")); // the French locale really took effect
        QCOMPARE(logText, QByteArray("72.50"));
    }

    void integerWriters()
    {
        const QString path = freshPath();
        LogFile log;
        QVERIFY(log.open(path));
        log.writeInt(-42);
        log.writeIntLine(7);
        // INT_MIN has no positive counterpart in an int, so a writer that negates the value before
        // taking its digits would overflow. The next line uses the largest 32-bit unsigned value,
        // which would come out as -1 if treated as signed.
        LogFile::writeNumber(INT_MIN, log.handle());
        writeUnsignedToHandle(4294967295u, log.handle());
        writeStringToHandle(std::string("ab\0cd", 5), log.handle());
        writeCStringToHandle("ef", log.handle());
        writeLineEndToHandle(log.handle());
        LogFile::writeReal(0.5, log.handle());
        // Read in pieces: -42, then 7 with its line feed, -2147483648, 4294967295, ab cut at the
        // NUL, ef, the line end, and 0.500. No writer adds a separator of its own.
        QCOMPARE(contentsLogFile(path), QByteArray("-427\n-21474836484294967295abef\r\n0.500"));
    }

    void rrIntervals()
    {
        const QString path = freshPath();
        LogFile log;
        QVERIFY(log.open(path));
        log.writeRrIntervals({0.8, 1.25, 1234.5});
        // The heading and each interval end with carriage return and line feed, and an empty line
        // closes the block. The values use the same format as formatReal, so 1234.5 appears with
        // an exponent.
        QCOMPARE(contentsLogFile(path),
                 QByteArray("RR intervals : \r\n0.800\r\n1.250\r\n1.23e+03\r\n\r\n"));
    }

    void sessionMarker_data()
    {
        QTest::addColumn<bool>("stress");
        QTest::addColumn<quint64>("nowMs");
        QTest::addColumn<quint32>("startMs");
        QTest::addColumn<QByteArray>("text");
        // The difference of 3723004 ms is 3600000 + 120000 + 3000 + 4, hence 1:2:3.4. The parts
        // are written without leading zeros, so the 4 after the point means 4 milliseconds, not
        // 400.
        QTest::newRow("stress") << true << quint64(10000000) << quint32(10000000 - 3723004)
                                << QByteArray("********* Start Stress at 1:2:3.4\n");
        QTest::newRow("calm") << false << quint64(5000) << quint32(5000)
                              << QByteArray("********* Start Clam at 0:0:0.0\n");
        // The start is 995 ms before the 32-bit counter wraps and now is 5 ms after, so unsigned
        // subtraction gives 1000 ms, or 0:0:1.0. A signed or 64-bit difference would give a
        // negative or huge time.
        QTest::newRow("tick counter wrapped") << false << quint64(5) << quint32(0xFFFFFFFFu - 994)
                                              << QByteArray("********* Start Clam at 0:0:1.0\n");
    }

    void sessionMarker()
    {
        QFETCH(bool, stress);
        QFETCH(quint64, nowMs);
        QFETCH(quint32, startMs);
        QFETCH(QByteArray, text);
        g_fixedTicks = nowMs * 1000000u;
        MonotonicClock::setSourceForTesting(&fixedClock);
        QCOMPARE(LogFile::tickCountMs(), quint32(nowMs));
        const QString path = freshPath();
        LogFile log;
        QVERIFY(log.open(path));
        log.writeSessionMarker(stress, startMs);
        QCOMPARE(contentsLogFile(path), text);
    }

    void valueRecord()
    {
        HrvRecord record;
        record.time = -1; // written unsigned
        record.t1 = 1;
        record.t2 = 2;
        record.t3 = 3;
        record.t4 = 4;
        record.s = 5;
        record.p1 = 6;
        record.v = 7;
        record.p2 = 8;
        record.hr = 9;
        record.p1_d = 10;
        record.p1_p = 11;
        record.spo2 = 12;
        record.stats.meanRrEpoch = 0.5f;
        record.stats.rmssdTotal = 72.456f;
        record.stats.nn50Epoch = -3;
        record.stats.nn50Total = 40;
        record.stats.vlfPeakEpoch = 1234.5f;
        record.stats.hfPowerNuTotal = 5.0f;
        record.epochTime = 99; // not part of the line
        record.fake = 1;
        const QString path = freshPath();
        LogFile log;
        QVERIFY(log.open(path));
        log.writeValueRecord(record, ";");
        // The fields do not all follow the order of the assignments above: p2 (8) is written
        // before v (7). The distinct numbers make a swap of two columns visible.
        QByteArray expected("4294967295;1;2;3;4;5;6;8;7;9;10;11;12"
                            ";0.500;0.000;0.000;0.000;0.000;72.50;-3;40;1.23e+03");
        // Adds 22 zero columns. With the 9 statistics above and the last value that makes 32, and
        // with the 13 leading fields 45 columns in all. The two nn50 counts are written as
        // integers; the other statistics use the real format. No separator or line end follows the
        // last column.
        for (int i = 1; i < 23; ++i)
            expected += ";0.000";
        expected += ";5.000";
        QCOMPARE(contentsLogFile(path), expected);
    }
};

QTEST_GUILESS_MAIN(tst_LogFile)
#include "tst_LogFile.moc"
