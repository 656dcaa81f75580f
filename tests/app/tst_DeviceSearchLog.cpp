#include "app/DeviceSearchLog.h"
#include "app/LogFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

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
        const QRegularExpression lines(QStringLiteral(
            "^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d Application startup\r\n"
            "\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d Device selection data collected\r\n$"));
        QVERIFY2(lines.match(QString::fromLatin1(text)).hasMatch(), text.constData());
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
