#include "next/handoff/ClassicDatabaseAccess.h"

#include "evidence/KestrilonNextError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class tst_ClassicDatabaseAccess : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    static QString messageOf(const QString &path, QString *result = nullptr)
    {
        try {
            const QString r = requireExistingLocalFile(path);
            if (result)
                *result = r;
        } catch (const KestrilonNext::Error &e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile f(m_dir.filePath("Kestrilon.db"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("db");
        f.close();
        QVERIFY(QDir().mkdir(m_dir.filePath("folder")));
        QVERIFY(QFile::link(m_dir.filePath("Kestrilon.db"), m_dir.filePath("link.db")));
        QVERIFY(QFile::link(m_dir.path(), m_dir.filePath("linked-folder")));
        QCOMPARE(::mkfifo(QFile::encodeName(m_dir.filePath("fifo")).constData(), 0600), 0);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << "missing.db";
        QTest::newRow("symbolic link") << "link.db";
        QTest::newRow("directory") << "folder";
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("empty path") << "";
    }

    void refusals()
    {
        QFETCH(QString, name);
        const QString path = name.isEmpty() ? QString() : m_dir.filePath(name);
        QCOMPARE(messageOf(path), QStringLiteral("An existing local database/file is required"));
    }

    // A link on the way to the file is resolved: the canonical path comes back.
    void canonicalPath()
    {
        QString canonical;
        QCOMPARE(messageOf(m_dir.filePath("linked-folder/Kestrilon.db"), &canonical), QString());
        QCOMPARE(canonical, QFileInfo(m_dir.filePath("Kestrilon.db")).canonicalFilePath());
        QCOMPARE(messageOf(m_dir.filePath("Kestrilon.db"), &canonical), QString());
        QCOMPARE(canonical, QFileInfo(m_dir.filePath("Kestrilon.db")).canonicalFilePath());
    }
};

QTEST_GUILESS_MAIN(tst_ClassicDatabaseAccess)
#include "tst_ClassicDatabaseAccess.moc"
