#include "app/DataFolderLock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// What a second program on the folder gets: the result of its own acquire, in a child process.
int acquireInAnotherProcess(const QString &folder)
{
    const pid_t child = ::fork();
    if (child == 0) {
        DataFolderLock other;
        ::_exit(int(other.acquire(folder)));
    }
    if (child < 0)
        return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}

class tst_DataFolderLock : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_folder;

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_folder = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction())
                                  + QString::number(qHash(QString::fromUtf8(QTest::currentDataTag()))))
                   + QLatin1Char('/');
        QVERIFY(QDir().mkpath(m_folder));
    }

    // Whatever happens to the lock file while the first program runs, a second one is refused;
    // once the first lets go, the second gets the folder.
    void lockFileChangedUnderTheHolder_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("untouched") << QString();
        QTest::newRow("removed") << QStringLiteral("remove");
        QTest::newRow("renamed") << QStringLiteral("rename");
        QTest::newRow("replaced by a new file") << QStringLiteral("replace");
    }

    void lockFileChangedUnderTheHolder()
    {
        QFETCH(QString, change);
        const QString lockPath = m_folder + QLatin1String(DataFolderLock::fileName);
        DataFolderLock first;
        QCOMPARE(first.acquire(m_folder), DataFolderLock::Result::Acquired);
        QVERIFY(QFile::exists(lockPath));
        if (change == QLatin1String("remove") || change == QLatin1String("replace"))
            QVERIFY(QFile::remove(lockPath));
        if (change == QLatin1String("rename"))
            QVERIFY(QFile::rename(lockPath, m_folder + QStringLiteral("old.lock")));
        if (change == QLatin1String("replace")) {
            QFile fresh(lockPath);
            QVERIFY(fresh.open(QIODevice::WriteOnly));
        }
        QCOMPARE(acquireInAnotherProcess(m_folder), int(DataFolderLock::Result::HeldElsewhere));
        QCOMPARE(acquireInAnotherProcess(m_folder), int(DataFolderLock::Result::HeldElsewhere));
        // A second holder in this process is refused as well.
        DataFolderLock again;
        QCOMPARE(again.acquire(m_folder), DataFolderLock::Result::HeldElsewhere);
        QVERIFY(!again.isHeld());

        first.release();
        QCOMPARE(acquireInAnotherProcess(m_folder), int(DataFolderLock::Result::Acquired));
        QCOMPARE(again.acquire(m_folder), DataFolderLock::Result::Acquired);
        QVERIFY(QFile::exists(lockPath));
    }

    // A link in the lock file's place is refused, and takes nothing with it.
    void linkInPlaceOfTheLockFile()
    {
        const QString target = m_dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QFile::link(target, m_folder + QLatin1String(DataFolderLock::fileName)));
        DataFolderLock lock;
        QCOMPARE(lock.acquire(m_folder), DataFolderLock::Result::Failed);
        QVERIFY(!lock.isHeld());
        QVERIFY(!lock.errorText().isEmpty());
        QVERIFY(!QFile::exists(target));
        QCOMPARE(acquireInAnotherProcess(m_folder), int(DataFolderLock::Result::Failed));
    }

    void missingFolder()
    {
        DataFolderLock lock;
        QCOMPARE(lock.acquire(m_folder + QStringLiteral("missing/")), DataFolderLock::Result::Failed);
        QVERIFY(!lock.isHeld());
    }
};

QTEST_GUILESS_MAIN(tst_DataFolderLock)
#include "tst_DataFolderLock.moc"
