/*
 * Checks that device-search lines reach a file only while a LogFile is registered, each stamped
 * with date and time and ended by CR LF. Each test opens its own file in a shared temporary
 * folder, registers it, writes, closes it and compares the bytes read back. The registration holds
 * for the whole process and for every thread, so it is undone after each test.
 */
#include "app/DeviceSearchLog.h"
#include "app/LogFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// An unopenable file gives a marker text, not an empty array, so a test that expects an empty log
// cannot pass on a missing one.
QByteArray contentsDeviceSearchLog(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

}

class tst_DeviceSearchLog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
    }

    // Runs after a failed test too, when that test's LogFile is already destroyed, so the next
    // test does not start with it still registered.
    void cleanup() { registerDeviceSearchLog(nullptr); }

    void writesTimeStampedLinesOnceRegistered()
    {
        LogFile log;
        QVERIFY(log.openInFolder(m_dir.path(), QStringLiteral("DeviceSearch.log")));
        deviceSearchLog("before registration");
        registerDeviceSearchLog(&log);
        deviceSearchLog("Application startup");
        deviceSearchLog("Device selection data collected");
        log.close();
        const QByteArray text = contentsDeviceSearchLog(m_dir.filePath(QStringLiteral("DeviceSearch.log")));
        // Anchored at both ends, so a stray "before registration" line would break the match.
        const QRegularExpression lines(QStringLiteral(
            "^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d Application startup\r\n"
            "\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d Device selection data collected\r\n$"));
        QVERIFY2(lines.match(QString::fromLatin1(text)).hasMatch(), text.constData());
    }

    // The Bluetooth transport reports from its own threads while the start-up writes its lines:
    // every line stays whole, and once the log is unregistered nothing more reaches it.
    void linesFromSeveralThreadsStayWhole()
    {
        LogFile log;
        QVERIFY(log.openInFolder(m_dir.path(), QStringLiteral("Threads.log")));
        registerDeviceSearchLog(&log);
        constexpr int threads = 4;
        constexpr int perThread = 400;
        std::atomic<bool> unregistered{false};
        std::atomic<int> lateLines{0};
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([t] {
                const QByteArray text = "writer " + QByteArray::number(t) + " line";
                for (int i = 0; i < perThread; ++i)
                    deviceSearchLog(text.constData());
            });
        }
        for (std::thread& writer : writers)
            writer.join();
        std::thread late([&] {
            while (!unregistered.load()) {
                // Only accepted lines are counted, so lateLines is exactly the number of "late
                // line" entries the file must hold.
                if (deviceSearchLogLine("late line"))
                    lateLines.fetch_add(1);
            }
            // Answered after unregistering: refused, and nothing written.
            if (deviceSearchLogLine("after"))
                lateLines.store(-1000000);
        });
        // Waits for one accepted line, so that unregistering happens while the other thread is
        // busy writing.
        QTRY_VERIFY(lateLines.load() > 0);
        registerDeviceSearchLog(nullptr);
        unregistered.store(true);
        late.join();
        const int late_ = lateLines.load();
        log.close();
        const QList<QByteArray> lines = contentsDeviceSearchLog(m_dir.filePath(QStringLiteral("Threads.log"))).split('\n');
        // Text ending in a newline splits into one extra, empty element. Without it the count must
        // be 4 * 400 = 1600 lines plus the accepted late ones.
        QCOMPARE(lines.last(), QByteArray());
        QCOMPARE(lines.size() - 1, threads * perThread + late_);
        const QRegularExpression whole(QStringLiteral(
            "^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d (writer [0-3] line|late line)\r$"));
        // Stops before the empty last element, which would not match.
        for (int i = 0; i + 1 < lines.size(); ++i)
            QVERIFY2(whole.match(QString::fromLatin1(lines.at(i))).hasMatch(), lines.at(i).constData());
    }

    void unregisteredLogWritesNothing()
    {
        LogFile log;
        QVERIFY(log.openInFolder(m_dir.path(), QStringLiteral("Other.log")));
        registerDeviceSearchLog(&log);
        registerDeviceSearchLog(nullptr);
        deviceSearchLog("dropped");
        log.close();
        QCOMPARE(contentsDeviceSearchLog(m_dir.filePath(QStringLiteral("Other.log"))), QByteArray());
    }
};

QTEST_GUILESS_MAIN(tst_DeviceSearchLog)
#include "tst_DeviceSearchLog.moc"
