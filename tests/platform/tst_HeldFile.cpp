#include "platform/HeldFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray nameBytesHeldFile(const QString &path)
{
    return QFile::encodeName(path);
}

bool writeFileHeldFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Holds "/" and every folder down to 'folder'.
HeldFile holdPath(const QString &folder)
{
    HeldFile::Fault fault = HeldFile::Fault::None;
    HeldFile current = HeldFile::openRoot(fault);
    if (fault != HeldFile::Fault::None)
        return HeldFile();
    for (const QString &name : folder.mid(1).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        HeldFile next = HeldFile::openFolder(current, name.toUtf8(), fault);
        if (fault != HeldFile::Fault::None)
            return HeldFile();
        current = std::move(next);
    }
    return current;
}

int lockFromElsewhere(const QString &path, int operation)
{
    const int fd = ::open(nameBytesHeldFile(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int result = ::flock(fd, operation | LOCK_NB) == 0 ? 1 : (errno == EWOULDBLOCK ? 0 : -1);
    ::close(fd);
    return result;
}

class FailingReads : public HeldFile::Observer
{
public:
    void reading(const HeldFile::Identity &, qint64, qint64, int &error) override { error = EIO; }
};

}

Q_DECLARE_METATYPE(HeldFile::Fault)

class tst_HeldFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_temp;
    QString m_root;
    HeldFile m_folder;

private slots:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        m_root = QDir(m_temp.path()).canonicalPath();
        m_folder = holdPath(m_root);
        QVERIFY(m_folder.isValid());
        QVERIFY(writeFileHeldFile(m_root + QStringLiteral("/file.bin"), "0123456789"));
        QVERIFY(QDir().mkdir(m_root + QStringLiteral("/folder")));
        QVERIFY(::symlink("folder", nameBytesHeldFile(m_root + QStringLiteral("/folder-link")).constData()) == 0);
        QVERIFY(::symlink("file.bin", nameBytesHeldFile(m_root + QStringLiteral("/file-link")).constData()) == 0);
        QVERIFY(::mkfifo(nameBytesHeldFile(m_root + QStringLiteral("/pipe")).constData(), 0600) == 0);
    }

    void identityMatchesTheSystem()
    {
        HeldFile::Fault fault;
        const HeldFile file = HeldFile::openFile(m_folder, "file.bin", fault);
        QCOMPARE(fault, HeldFile::Fault::None);
        struct stat st;
        QVERIFY(::stat(nameBytesHeldFile(m_root + QStringLiteral("/file.bin")).constData(), &st) == 0);
        QCOMPARE(file.opened().device, quint64(st.st_dev));
        QCOMPARE(file.opened().inode, quint64(st.st_ino));
        QCOMPARE(file.opened().size, qint64(10));
        QVERIFY(file.opened().isRegularFile());
        QCOMPARE(file.kind(), HeldFile::Kind::File);
        QVERIFY(m_folder.opened().isFolder());

        QByteArray path;
        QCOMPARE(file.finalPath(path), HeldFile::Fault::None);
        QCOMPARE(path, nameBytesHeldFile(m_root + QStringLiteral("/file.bin")));
        QCOMPARE(m_folder.finalPath(path), HeldFile::Fault::None);
        QCOMPARE(path, nameBytesHeldFile(m_root));
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("asFolder");
        QTest::addColumn<HeldFile::Fault>("fault");
        using F = HeldFile::Fault;
        QTest::newRow("empty name") << QByteArray() << false << F::InvalidName;
        QTest::newRow("dot") << QByteArray(".") << true << F::InvalidName;
        QTest::newRow("dot dot") << QByteArray("..") << true << F::InvalidName;
        QTest::newRow("two components") << QByteArray("folder/x") << false << F::InvalidName;
        QTest::newRow("link as folder") << QByteArray("folder-link") << true << F::RedirectOrWrongType;
        QTest::newRow("link as file") << QByteArray("file-link") << false << F::RedirectOrWrongType;
        QTest::newRow("file as folder") << QByteArray("file.bin") << true << F::RedirectOrWrongType;
        QTest::newRow("folder as file") << QByteArray("folder") << false << F::RedirectOrWrongType;
        QTest::newRow("missing") << QByteArray("missing") << false << F::Unavailable;
        QTest::newRow("FIFO") << QByteArray("pipe") << false << F::Unavailable;
        QTest::newRow("FIFO as folder") << QByteArray("pipe") << true << F::Unavailable;
    }

    void refusals()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, asFolder);
        QFETCH(HeldFile::Fault, fault);
        QElapsedTimer timer;
        timer.start();
        HeldFile::Fault got = HeldFile::Fault::None;
        const HeldFile held = asFolder ? HeldFile::openFolder(m_folder, name, got)
                                       : HeldFile::openFile(m_folder, name, got);
        QCOMPARE(got, fault);
        QVERIFY(!held.isValid());
        QVERIFY(timer.elapsed() < 30000); // a FIFO must never block the open, which would last for ever
    }

    void sharedLockAgainstWriters()
    {
        const QString path = m_root + QStringLiteral("/file.bin");
        HeldFile::Fault fault;
        HeldFile held = HeldFile::openFile(m_folder, "file.bin", fault);
        QCOMPARE(fault, HeldFile::Fault::None);
        QCOMPARE(lockFromElsewhere(path, LOCK_EX), 0);
        QCOMPARE(lockFromElsewhere(path, LOCK_SH), 1);

        // A duplicate shares the lock: it stays after the first descriptor closes.
        HeldFile twin = held.duplicate(fault);
        QCOMPARE(fault, HeldFile::Fault::None);
        QCOMPARE(twin.opened().inode, held.opened().inode);
        held.close();
        QCOMPARE(lockFromElsewhere(path, LOCK_EX), 0);
        twin.close();
        QCOMPARE(lockFromElsewhere(path, LOCK_EX), 1);
    }

    void writerLockMakesBusy()
    {
        const QString path = m_root + QStringLiteral("/file.bin");
        const int writer = ::open(nameBytesHeldFile(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(writer >= 0);
        QVERIFY(::flock(writer, LOCK_EX | LOCK_NB) == 0);
        HeldFile::Fault fault;
        const HeldFile held = HeldFile::openFile(m_folder, "file.bin", fault);
        QCOMPARE(fault, HeldFile::Fault::Busy);
        QVERIFY(!held.isValid());
        ::close(writer);
    }

    void changesAreVisible()
    {
        const QString path = m_root + QStringLiteral("/changing.bin");
        QVERIFY(writeFileHeldFile(path, "abc"));
        HeldFile::Fault fault;
        const HeldFile held = HeldFile::openFile(m_folder, "changing.bin", fault);
        QCOMPARE(fault, HeldFile::Fault::None);

        HeldFile::Identity now;
        QCOMPARE(held.describe(now), HeldFile::Fault::None);
        QVERIFY(now.sameObject(held.opened()) && now.sameState(held.opened()));

        QFile append(path);
        QVERIFY(append.open(QIODevice::Append));
        QCOMPARE(append.write("d", 1), qint64(1));
        append.close();
        QCOMPARE(held.describe(now), HeldFile::Fault::None);
        QVERIFY(now.sameObject(held.opened()));
        QVERIFY(!now.sameState(held.opened()));
        QCOMPARE(now.size, qint64(4));

        // The name is looked up under the held folder, without following links.
        QCOMPARE(HeldFile::describeName(&m_folder, "changing.bin", HeldFile::Kind::File, now),
                 HeldFile::Fault::None);
        QVERIFY(now.sameObject(held.opened()));
        QCOMPARE(HeldFile::describeName(&m_folder, "file-link", HeldFile::Kind::File, now),
                 HeldFile::Fault::RedirectOrWrongType);
        QCOMPARE(HeldFile::describeName(nullptr, "/", HeldFile::Kind::Folder, now),
                 HeldFile::Fault::None);

        // The held descriptor follows the object; the name does not.
        QVERIFY(QFile::rename(path, m_root + QStringLiteral("/moved.bin")));
        QByteArray finalPath;
        QCOMPARE(held.finalPath(finalPath), HeldFile::Fault::None);
        QCOMPARE(finalPath, nameBytesHeldFile(m_root + QStringLiteral("/moved.bin")));
        QCOMPARE(HeldFile::describeName(&m_folder, "changing.bin", HeldFile::Kind::File, now),
                 HeldFile::Fault::Unavailable);

        QVERIFY(QFile::remove(m_root + QStringLiteral("/moved.bin")));
        QCOMPARE(held.describe(now), HeldFile::Fault::None);
        QCOMPARE(now.links, quint64(0));
        QCOMPARE(held.finalPath(finalPath), HeldFile::Fault::None);
        QVERIFY(finalPath.endsWith(" (deleted)"));
    }

    void readAtExactly()
    {
        HeldFile::Fault fault;
        const HeldFile held = HeldFile::openFile(m_folder, "file.bin", fault);
        QCOMPARE(fault, HeldFile::Fault::None);
        QByteArray buffer(4, Qt::Uninitialized);
        QCOMPARE(held.readAt(buffer.data(), 4, 3), HeldFile::Fault::None);
        QCOMPARE(buffer, QByteArray("3456"));
        // Fewer bytes than asked is a failure, never a partial result.
        QCOMPARE(held.readAt(buffer.data(), 4, 8), HeldFile::Fault::ReadFailed);
        QCOMPARE(held.readAt(buffer.data(), 0, 10), HeldFile::Fault::None);
        QCOMPARE(m_folder.readAt(buffer.data(), 1, 0), HeldFile::Fault::ReadFailed);

        FailingReads failing;
        HeldFile::setObserverForTesting(&failing);
        const HeldFile::Fault injected = held.readAt(buffer.data(), 4, 0);
        HeldFile::setObserverForTesting(nullptr);
        QCOMPARE(injected, HeldFile::Fault::ReadFailed);
    }

    void adoptedDescriptorIsOwned()
    {
        const int fd = m_folder.duplicateDescriptor();
        QVERIFY(fd >= 0);
        QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        {
            const HeldFile adopted = HeldFile::adopt(fd, HeldFile::Kind::Folder, m_folder.opened());
            HeldFile::Identity now;
            QCOMPARE(adopted.describe(now), HeldFile::Fault::None);
            QVERIFY(now.sameObject(m_folder.opened()));
        }
        QCOMPARE(::fcntl(fd, F_GETFD), -1);
        QCOMPARE(errno, EBADF);
    }
};

QTEST_GUILESS_MAIN(tst_HeldFile)
#include "tst_HeldFile.moc"
