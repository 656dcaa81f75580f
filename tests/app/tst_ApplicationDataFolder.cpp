/*
 * Checks how the data folder is worked out from an environment variable: absolute, with links
 * resolved, ending in a slash and not created by the asking. Each test sets the variable itself
 * before it asks, so the earlier ones do not depend on each other. Pinning outlives a test, which
 * fixes the order of the last one.
 */
#include "app/ApplicationDataFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class tst_ApplicationDataFolder : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
    }

    void followsTheEnvironmentAndEndsWithASlash()
    {
        const QString folder = m_dir.filePath(QStringLiteral("data"));
        qputenv("KESTRILON_DATA_DIR", folder.toUtf8());
        // The expected path is built from the parent's canonical path, because canonicalPath()
        // answers an empty string for a folder that does not exist, and the temporary folder may
        // itself lie behind a link.
        QCOMPARE(applicationDataFolder(), QDir(m_dir.path()).canonicalPath() + QStringLiteral("/data/"));
        QVERIFY2(!QFile::exists(folder), "the folder is not created by asking for it");
    }

    void resolvesALinkedFolderToItsRealPath()
    {
        const QString real = m_dir.filePath(QStringLiteral("real"));
        QVERIFY(QDir().mkpath(real));
        const QString link = m_dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(real, link));
        qputenv("KESTRILON_DATA_DIR", link.toUtf8());
        QCOMPARE(applicationDataFolder(), QDir(real).canonicalPath() + QLatin1Char('/'));
    }

    void relativeSettingIsMadeAbsolute()
    {
        qputenv("KESTRILON_DATA_DIR", "relative/folder");
        const QString folder = applicationDataFolder();
        QVERIFY2(QDir::isAbsolutePath(folder), qPrintable(folder));
        QVERIFY(folder.endsWith(QStringLiteral("/relative/folder/")));
        QVERIFY(!folder.contains(QStringLiteral("/./")));
    }

    // Last: pinning lasts for the rest of the process.
    void pinnedFolderStaysWhenTheSettingChanges()
    {
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath(QStringLiteral("first")).toUtf8());
        const QString first = pinApplicationDataFolder();
        QVERIFY(first.endsWith(QStringLiteral("/first/")));
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath(QStringLiteral("second")).toUtf8());
        // Both calls must keep answering the first folder although the variable now names the
        // second.
        QCOMPARE(applicationDataFolder(), first);
        QCOMPARE(pinApplicationDataFolder(), first);
    }
};

QTEST_GUILESS_MAIN(tst_ApplicationDataFolder)
#include "tst_ApplicationDataFolder.moc"
