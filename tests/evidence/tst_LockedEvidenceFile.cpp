/*
 * Checks a read-only device that holds one evidence file and the folders above it, and refuses
 * further work once they no longer match what was opened. Most tests build a fresh folder chain,
 * open the device, then change the disk or bend what the platform layer reports, and compare the
 * error code. That code arrives as exception text from constructors and checks, and as errorString
 * from reads and seeks. A lease taken from a device keeps the same hold and can outlive it. The
 * test observer is one slot for the whole process, so it is cleared before its object goes away.
 */
#include "evidence/LockedEvidenceFile.h"
#include "platform/NewFile.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Exposes the protected QIODevice overrides: the base class answers some calls itself (a read of a
// closed device, any write) without reaching them.
class ExposedDevice : public LockedEvidenceFile
{
public:
    using LockedEvidenceFile::LockedEvidenceFile;
    using LockedEvidenceFile::readData;
    using LockedEvidenceFile::writeData;
};

// Turns the outcome of an action into text that can be compared: the code of a device error, or an
// empty string when nothing was thrown. Other exceptions get a prefix, so they cannot pass for an
// expected code.
QString codeOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const LockedEvidenceFile::Error &error) {
        return QString::fromLatin1(error.what());
    } catch (const std::exception &error) {
        return QStringLiteral("other exception: ") + QString::fromLocal8Bit(error.what());
    }
    return QString();
}

// The same seed gives the same bytes on every run, so a failure can be repeated.
QByteArray randomBytes(qint64 size, quint32 seed)
{
    // The buffer starts uninitialized, and the loop below fills all of it.
    QByteArray bytes(int(size), Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 i = 0; i < size; ++i)
        bytes[int(i)] = char(generator.generate() & 0xff);
    return bytes;
}

// Backdates both times so that any later change of the file moves its modification time, however
// quickly it follows the file's creation.
void backdate(const QString &path)
{
    QFile file(path);
    // Opening for reading is enough, since the owner of a file may set its times through any open
    // descriptor.
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QDateTime past(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    QVERIFY(file.setFileTime(past, QFileDevice::FileModificationTime));
    QVERIFY(file.setFileTime(past, QFileDevice::FileAccessTime));
    file.close();
    // Reads the time back, because a file system that dropped or rounded it would undermine the
    // change tests.
    QCOMPARE(QFileInfo(path).lastModified().toUTC(), past);
}

// Writes and then backdates the file. False means that the content could not be written; a failed
// backdate marks the running test as failed by itself.
bool writeFileLockedEvidenceFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (file.write(bytes) != bytes.size())
        return false;
    // Closing flushes the buffer. A flush after the backdating would move the modification time
    // again.
    file.close();
    backdate(path);
    return true;
}

// Reads from the current position to the end with requests of one size. A failure comes back as
// text with the error code, so a comparison with the expected bytes fails and shows the reason.
QByteArray readWhole(QIODevice &device, int requestSize, bool *chunksBounded = nullptr)
{
    QByteArray all;
    QByteArray buffer(requestSize, Qt::Uninitialized);
    if (chunksBounded)
        *chunksBounded = true;
    while (device.pos() < device.size()) {
        const qint64 got = device.read(buffer.data(), buffer.size());
        // Zero counts as a failure too: bytes are still left at this point, and the loop would
        // otherwise never end.
        if (got <= 0)
            return QByteArray("read failed: ") + device.errorString().toLatin1();
        // Records whether one read ever handed out more than one chunk, however much was asked
        // for.
        if (chunksBounded && got > LockedEvidenceFile::chunkSize)
            *chunksBounded = false;
        all.append(buffer.constData(), int(got));
    }
    return all;
}

QString sha256sumOfLockedEvidenceFile(const QString &path)
{
    QProcess process;
    // The two dashes end the options, so a path can never be taken for one.
    process.start(QStringLiteral("sha256sum"), {QStringLiteral("--"), path});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return QStringLiteral("sha256sum failed");
    return QString::fromLatin1(process.readAllStandardOutput().left(64));
}

// 1 when another open of the file can take our writers' exclusive lock, 0 when it is refused as
// held, -1 on any other failure.
int exclusiveLockFree(const QString &path)
{
    // A flock lock belongs to one open of the file, so this second open meets the device's lock
    // even within the same process.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int result = -1;
    // LOCK_NB makes a held lock answer at once instead of waiting. A lock that is won goes away
    // again with the close below.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        result = 1;
    else if (errno == EWOULDBLOCK)
        result = 0;
    ::close(fd);
    return result;
}

// Removes a chain of equally named folders too deep for path-based removal, bottom up.
void removeDeepChain(const QString &base, const QByteArray &name)
{
    std::vector<int> fds;
    fds.push_back(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (fds.back() >= 0) {
        // Each folder is opened relative to the one above, so the full path, which is too long for
        // a system call, is never used.
        const int next = ::openat(fds.back(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            break;
        fds.push_back(next);
    }
    // The file sits in the deepest folder and has to go first, since only empty folders can be
    // removed.
    if (fds.back() >= 0)
        ::unlinkat(fds.back(), "evidence.bin", 0);
    // Counts down to 1, so the base folder itself stays for the temporary folder's own cleanup.
    for (std::size_t i = fds.size() - 1; i > 0; --i) {
        ::close(fds[i]);
        ::unlinkat(fds[i - 1], name.constData(), AT_REMOVEDIR);
    }
    if (fds.front() >= 0)
        ::close(fds.front());
}

quint64 inodeOf(const QString &path)
{
    // lstat does not follow a link, so a link would give its own number. On failure the answer is
    // 0.
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return quint64(st.st_ino);
}

// Alters what the platform layer reports about one object, chosen by inode.
class Distorter : public HeldFile::Observer
{
public:
    // The number picks the object to distort; reports about other objects pass through unchanged.
    quint64 inode = 0;
    // Hooks that are left empty change nothing, so a test sets only the fault it needs.
    std::function<void(HeldFile::Identity &)> onDescribed;
    std::function<void(HeldFile::Identity &)> onDescribedName;
    std::function<void(QByteArray &, int &)> onFinalPath;
    bool remote = false;
    // An errno value that makes reads of the chosen object fail; 0 leaves them alone.
    int readError = 0;

    void described(const HeldFile::Identity &, HeldFile::Identity &now) override
    {
        // The number is compared before the hook runs, so a hook may change the inode itself.
        if (onDescribed && now.inode == inode)
            onDescribed(now);
    }
    void describedName(const QByteArray &, HeldFile::Identity &now) override
    {
        if (onDescribedName && now.inode == inode)
            onDescribedName(now);
    }
    void finalPathRead(const HeldFile::Identity &opened, QByteArray &path, int &error) override
    {
        if (onFinalPath && opened.inode == inode)
            onFinalPath(path, error);
    }
    void fileSystemRead(const HeldFile::Identity &opened, bool &local) override
    {
        if (remote && opened.inode == inode)
            local = false;
    }
    void reading(const HeldFile::Identity &opened, qint64, qint64, int &error) override
    {
        // The error is touched only when a fault is set, which leaves a real read error visible.
        if (readError && opened.inode == inode)
            error = readError;
    }
};

// A file-system clock too coarse to tick between two writes: the file's times read as they were
// when it was opened, and only the size can still move.
class CoarseClock : public HeldFile::Observer
{
public:
    quint64 inode = 0;
    int leaseError = 0; // what the kernel answers to a lease, 0 to let it decide

    void described(const HeldFile::Identity &opened, HeldFile::Identity &now) override
    {
        // Both the opened and the present object have to be the chosen file, so a file that took
        // its place keeps its own times.
        if (now.inode != inode || opened.inode != inode)
            return;
        now.modifiedSeconds = opened.modifiedSeconds;
        now.modifiedNanoseconds = opened.modifiedNanoseconds;
        // A program can put the modification time back but not the change time, which a rewrite
        // always moves. Copying the recorded value hides that last trace.
        now.changedSeconds = opened.changedSeconds;
        now.changedNanoseconds = opened.changedNanoseconds;
    }
    void leasing(const HeldFile::Identity &opened, int &error) override
    {
        // Assigned even when leaseError is 0, which leaves the decision to the kernel.
        if (opened.inode == inode)
            error = leaseError;
    }
};

// Another process rewrites the whole file in place with `fill`, keeping its size, and sets its
// modification time back to what it was.
bool rewriteFromAnotherProcess(const QString &path, char fill)
{
    // Opening with r+b keeps the inode and does not cut the file. The times are put back in whole
    // nanoseconds, as a floating-point time would be rounded. The fill has to be an ASCII
    // character, so that one byte times the old size keeps the size.
    const QString script = QStringLiteral(
        "import os, sys\n"
        "p = sys.argv[1]\n"
        "st = os.stat(p)\n"
        "with open(p, 'r+b') as f:\n"
        "    f.write(sys.argv[2].encode() * st.st_size)\n"
        "os.utime(p, ns=(st.st_atime_ns, st.st_mtime_ns))\n");
    // execute waits for the other process to end, so the rewrite is complete when this returns.
    return QProcess::execute(QStringLiteral("/usr/bin/python3"),
                             {QStringLiteral("-c"), script, path, QString(QLatin1Char(fill))}) == 0;
}

struct ObserverScope
{
    // Declare the observer before this guard, so that the slot is cleared while the observer still
    // exists.
    explicit ObserverScope(HeldFile::Observer *observer) { HeldFile::setObserverForTesting(observer); }
    // Clears the slot instead of restoring an earlier observer, so these scopes must not be
    // nested. It also runs when a test returns early.
    ~ObserverScope() { HeldFile::setObserverForTesting(nullptr); }
};

enum class ChangeLockedEvidenceFile {
    RenameFile,
    ReplaceFile,
    RewriteSameSize,
    Truncate,
    Append,
    DeleteFile,
    GrowPastMaximum,
    ChangePermissions,
    RenameParentFolder,
    SwapParentFolderForLink,
    ReplaceParentFolder,
    RenameTopFolder,
};

}

// Lets the enum be used as a test data column. It stands outside the unnamed namespace because the
// macro specializes a Qt template.
Q_DECLARE_METATYPE(ChangeLockedEvidenceFile)

class tst_LockedEvidenceFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_temp;
    QTemporaryDir m_dataDir;
    QTemporaryDir m_keyDir;
    QString m_root;
    // Counts fixtures, so that no two share a folder and the changes of one row cannot reach the
    // next.
    int m_case = 0;

    // A fresh folder <root>/case-N/top/parent holding the file "evidence.bin".
    struct Fixture
    {
        // The folders lie inside one another, base, top and parent, so a test can disturb the
        // chain at different distances from the file.
        QString base;
        QString top;
        QString parent;
        QString file;
        // What was written at the start, kept as the expected content after the file on disk has
        // changed.
        QByteArray bytes;
    };

    Fixture makeFixture(const QByteArray &bytes)
    {
        Fixture f;
        f.base = m_root + QStringLiteral("/case-") + QString::number(++m_case);
        f.top = f.base + QStringLiteral("/top");
        f.parent = f.top + QStringLiteral("/parent");
        f.file = f.parent + QStringLiteral("/evidence.bin");
        f.bytes = bytes;
        // Ends the whole run, because QVERIFY cannot leave a function that returns a value.
        if (!QDir().mkpath(f.parent) || !writeFileLockedEvidenceFile(f.file, bytes))
            qFatal("cannot prepare %s", qPrintable(f.file));
        return f;
    }

    static LockedEvidenceFile::HeldLease &leaseOf(const std::shared_ptr<LockedEvidenceFile::HeldLease> &lease)
    {
        return *lease;
    }

    // Makes one change from outside the device. A failing QVERIFY in here returns only from this
    // method, so the caller goes on, with the test already marked as failed.
    void applyChange(ChangeLockedEvidenceFile change, const Fixture &f)
    {
        const QByteArray file = QFile::encodeName(f.file);
        switch (change) {
        case ChangeLockedEvidenceFile::RenameFile:
            QVERIFY(QFile::rename(f.file, f.parent + QStringLiteral("/renamed.bin")));
            break;
        case ChangeLockedEvidenceFile::ReplaceFile: {
            const QString other = f.parent + QStringLiteral("/other.bin");
            // The replacement has the same bytes, size and backdated time, so the inode is what
            // gives it away.
            QVERIFY(writeFileLockedEvidenceFile(other, f.bytes));
            QVERIFY(::rename(QFile::encodeName(other).constData(), file.constData()) == 0);
            break;
        }
        case ChangeLockedEvidenceFile::RewriteSameSize: {
            const int fd = ::open(file.constData(), O_WRONLY | O_CLOEXEC);
            QVERIFY(fd >= 0);
            QByteArray flipped = f.bytes.left(16);
            // Inverting the bits makes sure that these bytes differ from the old ones, whatever
            // they were.
            for (char &c : flipped)
                c = char(~c);
            // Writes over the start of the file without moving its end, so the size cannot show
            // the change.
            QCOMPARE(::pwrite(fd, flipped.constData(), size_t(flipped.size()), 0),
                     ssize_t(flipped.size()));
            ::close(fd);
            break;
        }
        case ChangeLockedEvidenceFile::Truncate:
            QVERIFY(::truncate(file.constData(), f.bytes.size() / 2) == 0);
            break;
        case ChangeLockedEvidenceFile::Append: {
            QFile out(f.file);
            QVERIFY(out.open(QIODevice::Append));
            QCOMPARE(out.write("x", 1), qint64(1));
            break;
        }
        case ChangeLockedEvidenceFile::DeleteFile:
            QVERIFY(::unlink(file.constData()) == 0);
            break;
        case ChangeLockedEvidenceFile::GrowPastMaximum:
            // Growing a file this way leaves a hole, so the huge size takes almost no disk space.
            QVERIFY(::truncate(file.constData(), LockedEvidenceFile::maximumSize + 1) == 0);
            break;
        case ChangeLockedEvidenceFile::ChangePermissions:
            // Touches neither content nor size, only the mode and the change time.
            QVERIFY(::chmod(file.constData(), 0400) == 0);
            break;
        case ChangeLockedEvidenceFile::RenameParentFolder:
            QVERIFY(QDir().rename(f.parent, f.top + QStringLiteral("/moved")));
            break;
        case ChangeLockedEvidenceFile::SwapParentFolderForLink:
            QVERIFY(QDir().rename(f.parent, f.top + QStringLiteral("/real")));
            // The link target is relative to the link's own folder, so the old path still leads to
            // the very same file, now by way of a link.
            QVERIFY(::symlink("real", QFile::encodeName(f.parent).constData()) == 0);
            break;
        case ChangeLockedEvidenceFile::ReplaceParentFolder:
            QVERIFY(QDir().rename(f.parent, f.top + QStringLiteral("/old")));
            QVERIFY(QDir().mkdir(f.parent));
            // The old path again holds a file with the same content, but both the folder and the
            // file are new objects.
            QVERIFY(QFile::copy(f.top + QStringLiteral("/old/evidence.bin"), f.file));
            break;
        case ChangeLockedEvidenceFile::RenameTopFolder:
            // Moves a folder two levels above the file; the file and its parent are not touched
            // themselves.
            QVERIFY(QDir().rename(f.top, f.base + QStringLiteral("/moved")));
            break;
        }
    }

private slots:
    // Qt Test calls this before the first test, so the variables and the root folder are in place
    // for all of them.
    void initTestCase()
    {
        QVERIFY(m_temp.isValid() && m_dataDir.isValid() && m_keyDir.isValid());
        qputenv("KESTRILON_DATA_DIR", QFile::encodeName(m_dataDir.path()));
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(m_keyDir.path()));
        // The device refuses links on the way; the temporary folder's own path must have none.
        m_root = QDir(m_temp.path()).canonicalPath();
        // canonicalPath gives an empty string for a folder that does not exist.
        QVERIFY(!m_root.isEmpty());
    }

    // ---- paths -------------------------------------------------------------------------------

    void pathRefusals_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("code");
        const QString invalid = QStringLiteral("evidence_path_invalid");
        const QString notStrict = QStringLiteral("evidence_path_not_strict_local_absolute");
        const QString ambiguous = QStringLiteral("evidence_path_ambiguous");

        QTest::newRow("empty") << QString() << invalid;
        // One character is below the shortest accepted path; /x with two characters passes in
        // pathLengthLimits.
        QTest::newRow("root only, too short") << QStringLiteral("/") << invalid;
        // A C string would end at the NUL, so without this refusal /tmp/a would be opened instead.
        QTest::newRow("NUL") << (QStringLiteral("/tmp/a") + QChar(0) + QStringLiteral("b")) << invalid;
        // The slash comes on top of a full-length run of letters, which makes the path exactly one
        // character too long.
        QTest::newRow("32760 characters")
            << (QStringLiteral("/") + QString(LockedEvidenceFile::maximumPathLength, QLatin1Char('a')))
            << invalid;
        QTest::newRow("relative") << QStringLiteral("tmp/evidence.bin") << notStrict;
        QTest::newRow("UNC") << QStringLiteral("\\\\server\\share\\evidence.bin") << notStrict;
        // The empty name between the two slashes counts as not strict and not as ambiguous.
        QTest::newRow("double slash") << QStringLiteral("/tmp//evidence.bin") << notStrict;
        QTest::newRow("trailing slash") << QStringLiteral("/tmp/folder/") << notStrict;
        QTest::newRow("dot") << QStringLiteral("/tmp/./evidence.bin") << ambiguous;
        QTest::newRow("dot dot") << QStringLiteral("/tmp/../evidence.bin") << ambiguous;
        QTest::newRow("tab") << QStringLiteral("/tmp/a\tb") << invalid;
        QTest::newRow("control U+001F") << (QStringLiteral("/tmp/a") + QChar(0x1f)) << invalid;
        QTest::newRow("DEL") << (QStringLiteral("/tmp/a") + QChar(0x7f)) << invalid;
        // Components are examined left to right.
        QTest::newRow("invalid before later ambiguous") << QStringLiteral("/tmp/a\tb/../c") << invalid;
        // Here the two dots come first, so the tab further on is not reached.
        QTest::newRow("ambiguous before later invalid") << QStringLiteral("/tmp/../a\tb") << ambiguous;
    }

    // Characters that only Windows forbids are ordinary name characters on Linux.
    void windowsOnlyNameCharactersOpen()
    {
        const QString folder = m_root + QStringLiteral("/win chars");
        QVERIFY(QDir().mkpath(folder));
        // The backslash is part of the name here and separates nothing, and the dot and space at
        // the end must survive.
        const QString path = folder + QStringLiteral("/a:b\\c|d<e>f\"g?h*i. ");
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write("evidence"), qint64(8));
        out.close();
        LockedEvidenceFile device(path, 100);
        QCOMPARE(device.path(), path);
        QCOMPARE(device.read(8), QByteArray("evidence"));
    }

    void pathRefusals()
    {
        QFETCH(QString, path);
        QFETCH(QString, code);
        // The bound of 100 is valid in all rows, so the path alone decides the code.
        QCOMPARE(codeOf([&] { LockedEvidenceFile device(path, 100); }), code);
    }

    void pathLengthLimits()
    {
        // The shortest strict path passes the path checks and fails only on the missing object.
        QCOMPARE(codeOf([] { LockedEvidenceFile device(QStringLiteral("/x"), 100); }),
                 QStringLiteral("evidence_handle_unavailable"));
        // So does one of exactly the longest length (names of 200 characters under "/").
        QString longest;
        // Each round adds 201 characters, a slash and a name. Names of 200 stay under the usual
        // limit of 255 bytes for one name, so only the length of the whole path is on trial.
        while (longest.size() + 201 <= LockedEvidenceFile::maximumPathLength)
            longest += QLatin1Char('/') + QString(200, QLatin1Char('q'));
        // Fills up what is left, one slash and the rest as letters. With a limit of 32759, 162
        // names make 32562 characters and the last name gets 196 letters.
        longest += QLatin1Char('/')
            + QString(LockedEvidenceFile::maximumPathLength - longest.size() - 1, QLatin1Char('q'));
        QCOMPARE(longest.size(), LockedEvidenceFile::maximumPathLength);
        QCOMPARE(codeOf([&] { LockedEvidenceFile device(longest, 100); }),
                 QStringLiteral("evidence_handle_unavailable"));
    }

    void pathIsKept()
    {
        const Fixture f = makeFixture("abc");
        LockedEvidenceFile device(f.file, 100);
        QCOMPARE(device.path(), f.file);
        QVERIFY(device.isOpen());
        // Unbuffered keeps QIODevice from reading ahead into a buffer of its own, where bytes
        // would wait outside the device's checks.
        QCOMPARE(device.openMode(), QIODevice::ReadOnly | QIODevice::Unbuffered);
        QCOMPARE(device.pos(), qint64(0));
        QVERIFY(!device.isSequential());
    }

    // ---- size bound --------------------------------------------------------------------------

    void boundRefusedBeforeOpening_data()
    {
        QTest::addColumn<qint64>("bound");
        QTest::newRow("0") << qint64(0);
        QTest::newRow("-1") << qint64(-1);
        // The maximum itself is a valid bound, as fileAgainstMaximum shows.
        QTest::newRow("maximum + 1") << LockedEvidenceFile::maximumSize + 1;
    }

    void boundRefusedBeforeOpening()
    {
        QFETCH(qint64, bound);
        // The file does not exist: the bound is refused before anything is opened.
        QCOMPARE(codeOf([&] { LockedEvidenceFile device(m_root + QStringLiteral("/missing"), bound); }),
                 QStringLiteral("evidence_size_bound"));
    }

    void fileAgainstBound()
    {
        const Fixture f = makeFixture(randomBytes(1000, 1));
        // The bound is inclusive: 1000 bytes fit a bound of 1000 and are refused at 999.
        LockedEvidenceFile exact(f.file, 1000);
        QCOMPARE(exact.size(), qint64(1000));
        QCOMPARE(codeOf([&] { LockedEvidenceFile device(f.file, 999); }),
                 QStringLiteral("evidence_size_bound"));
    }

    void fileAgainstMaximum()
    {
        const Fixture f = makeFixture(QByteArray());
        const QByteArray name = QFile::encodeName(f.file);
        // Sets the size without writing data, so the test stays quick at the largest size.
        QVERIFY(::truncate(name.constData(), LockedEvidenceFile::maximumSize) == 0);
        {
            // The inner scope closes the device before the next truncate, which a held read lease
            // would make wait.
            LockedEvidenceFile device(f.file, LockedEvidenceFile::maximumSize);
            QCOMPARE(device.size(), LockedEvidenceFile::maximumSize);
        }
        QVERIFY(::truncate(name.constData(), LockedEvidenceFile::maximumSize + 1) == 0);
        QCOMPARE(codeOf([&] { LockedEvidenceFile device(f.file, LockedEvidenceFile::maximumSize); }),
                 QStringLiteral("evidence_size_bound"));
    }

    // ---- what may be opened ------------------------------------------------------------------

    void refusedObjects_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("code");
        const QString redirect = QStringLiteral("evidence_redirect_or_wrong_type");
        const QString unavailable = QStringLiteral("evidence_handle_unavailable");
        QTest::newRow("folder instead of file") << "folder" << redirect;
        QTest::newRow("link to the file") << "fileLink" << redirect;
        // Has the same code as a link to an existing file, so the link is recognized as such and
        // not followed into a missing name.
        QTest::newRow("dangling link") << "danglingLink" << redirect;
        QTest::newRow("link as a folder on the way") << "folderLink" << redirect;
        QTest::newRow("file as a folder on the way") << "fileAsFolder" << redirect;
        QTest::newRow("missing file") << "missingFile" << unavailable;
        QTest::newRow("missing folder") << "missingFolder" << unavailable;
        // A plain open of a FIFO for reading waits for a writer, and none comes here, so a
        // blocking open would hang the run.
        QTest::newRow("FIFO (must not block)") << "fifo" << unavailable;
        QTest::newRow("device node") << "deviceNode" << unavailable;
    }

    void refusedObjects()
    {
        QFETCH(QString, kind);
        QFETCH(QString, code);
        const Fixture f = makeFixture("payload");
        QString path;
        if (kind == QLatin1String("folder")) {
            path = f.parent;
        } else if (kind == QLatin1String("fileLink")) {
            path = f.parent + QStringLiteral("/link.bin");
            // The target is a name relative to the link's folder and so leads to the fixture's
            // file.
            QVERIFY(::symlink("evidence.bin", QFile::encodeName(path).constData()) == 0);
        } else if (kind == QLatin1String("danglingLink")) {
            path = f.parent + QStringLiteral("/dangling.bin");
            QVERIFY(::symlink("nowhere.bin", QFile::encodeName(path).constData()) == 0);
        } else if (kind == QLatin1String("folderLink")) {
            QVERIFY(::symlink("parent", QFile::encodeName(f.top + QStringLiteral("/via")).constData()) == 0);
            path = f.top + QStringLiteral("/via/evidence.bin");
        } else if (kind == QLatin1String("fileAsFolder")) {
            // Uses the file as if it were a folder, so the walk down the path meets the wrong type
            // before the last name.
            path = f.file + QStringLiteral("/inner.bin");
        } else if (kind == QLatin1String("missingFile")) {
            path = f.parent + QStringLiteral("/missing.bin");
        } else if (kind == QLatin1String("missingFolder")) {
            path = f.top + QStringLiteral("/missing/evidence.bin");
        } else if (kind == QLatin1String("fifo")) {
            path = f.parent + QStringLiteral("/pipe");
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        } else if (kind == QLatin1String("deviceNode")) {
            // Exists on any Linux system, while making a device node would need root.
            path = QStringLiteral("/dev/null");
        }
        QCOMPARE(codeOf([&] { LockedEvidenceFile device(path, 1000); }), code);
    }

    // A file that a NewFile writer still has open is refused, and the same path opens once the
    // writer has closed it.
    void fileBeingWrittenIsRefused()
    {
        const Fixture f = makeFixture("done");
        const QString pending = f.parent + QStringLiteral("/pending.part");
        NewFile::Status status;
        NewFile writer = NewFile::create(pending, 0600, status);
        QCOMPARE(status, NewFile::Status::Ok);
        QCOMPARE(writer.write(QByteArray("half")), NewFile::Status::Ok);
        // The four bytes are already written, but the content may still grow, so the device must
        // not take it as evidence.
        QCOMPARE(codeOf([&] { LockedEvidenceFile device(pending, 1000); }),
                 QStringLiteral("evidence_handle_unavailable"));
        writer.close();
        LockedEvidenceFile device(pending, 1000);
        QCOMPARE(device.readAll(), QByteArray("half"));
    }

    void heldFileBlocksOurWriters()
    {
        const Fixture f = makeFixture("payload");
        // Shows first that the probe can win the lock, which gives the 0 below its meaning.
        QCOMPARE(exclusiveLockFree(f.file), 1);
        {
            LockedEvidenceFile device(f.file, 1000);
            QCOMPARE(exclusiveLockFree(f.file), 0);
            // Readers share: a second device opens beside the first.
            LockedEvidenceFile second(f.file, 1000);
            QCOMPARE(second.readAll(), f.bytes);
        }
        // Both devices are closed by now, so neither left its lock behind.
        QCOMPARE(exclusiveLockFree(f.file), 1);
    }

    // ---- reading -----------------------------------------------------------------------------

    void readsExactBytesInBoundedChunks()
    {
        const Fixture f = makeFixture(randomBytes(5 * 1024 * 1024 + 123, 2));
        LockedEvidenceFile device(f.file, LockedEvidenceFile::maximumSize);
        bool bounded = false;
        // Asks for 1 MiB at a time, far more than one chunk, to see that the answers are cut to
        // the chunk size.
        const QByteArray all = readWhole(device, 1024 * 1024, &bounded);
        QCOMPARE(all.size(), f.bytes.size());
        QVERIFY(all == f.bytes);
        QVERIFY(bounded);
        QVERIFY(device.atEnd());
        char byte;
        // At the end a read gives 0, which is not the -1 of a failure.
        QCOMPARE(device.read(&byte, 1), qint64(0));
    }

    void smallReadsSpanChunks()
    {
        const Fixture f = makeFixture(randomBytes(3 * 65536 + 7, 3));
        LockedEvidenceFile device(f.file, LockedEvidenceFile::maximumSize);
        // Requests of 1000 do not divide 65536 evenly: 65 of them reach 65000, and the next one
        // crosses the boundary and has to be put together from two chunks.
        QCOMPARE(readWhole(device, 1000), f.bytes);
    }

    void readLineAcrossChunks()
    {
        QByteArray bytes;
        bytes += "first\n";
        // Starts at offset 6 and is 70001 bytes long with its line feed, so it cannot lie within
        // one chunk of 65536.
        bytes += QByteArray(70000, 'L') + '\n'; // longer than one chunk
        bytes += QByteArray(65530, 'm') + '\n'; // ends just past a chunk boundary
        bytes += "\n";
        bytes += "no line feed at the end";
        const Fixture f = makeFixture(bytes);
        LockedEvidenceFile device(f.file, LockedEvidenceFile::maximumSize);
        QList<QByteArray> lines;
        while (!device.atEnd()) {
            const QByteArray line = device.readLine();
            // Even an empty line comes with its line feed, so an empty result means a failure and
            // would otherwise keep the loop going for ever.
            QVERIFY2(!line.isEmpty(), qPrintable(device.errorString()));
            lines.append(line);
        }
        // The lone line feed counts as a line of its own, and so does the last piece without one.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.join(), bytes);
        QCOMPARE(lines.at(1).size(), 70001);
    }

    void seeking()
    {
        const Fixture f = makeFixture(randomBytes(200000, 4));
        LockedEvidenceFile device(f.file, LockedEvidenceFile::maximumSize);
        // Jumps past the first two chunks of 65536, then below goes back to the first.
        QVERIFY(device.seek(150000));
        QCOMPARE(device.pos(), qint64(150000));
        QCOMPARE(device.read(10), f.bytes.mid(150000, 10));
        QVERIFY(device.seek(5));
        QCOMPARE(device.read(10), f.bytes.mid(5, 10));

        // The end itself is a valid position, where nothing is left to read.
        QVERIFY(device.seek(device.size()));
        QVERIFY(device.atEnd());
        char byte;
        QCOMPARE(device.read(&byte, 1), qint64(0));

        QVERIFY(!device.seek(device.size() + 1));
        QCOMPARE(device.errorString(), QStringLiteral("evidence_seek_invalid"));
        QVERIFY(!device.seek(-1));
        QCOMPARE(device.errorString(), QStringLiteral("evidence_seek_invalid"));
        // The refused seeks left the position where the last good one had put it.
        QCOMPARE(device.pos(), device.size());

        device.rewind();
        QCOMPARE(device.pos(), qint64(0));
        QCOMPARE(device.read(4), f.bytes.left(4));
    }

    void emptyFile()
    {
        const Fixture f = makeFixture(QByteArray());
        // The bound is 1 because 0 is refused as a bound, even for an empty file.
        ExposedDevice device(f.file, 1);
        QCOMPARE(device.size(), qint64(0));
        QVERIFY(device.atEnd());
        char buffer[8];
        // Called directly, because QIODevice may settle a read at the end without reaching the
        // override.
        QCOMPARE(device.readData(buffer, 8), qint64(0));
        QCOMPARE(device.read(buffer, 8), qint64(0));
        // This is the SHA-256 of no bytes at all.
        QCOMPARE(device.sha256Hex(),
                 QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    }

    void sizeStaysAsRecorded()
    {
        const Fixture f = makeFixture("12345");
        LockedEvidenceFile device(f.file, 100);
        // The file now has six bytes, while the device keeps the five it recorded when it opened.
        applyChange(ChangeLockedEvidenceFile::Append, f);
        QCOMPARE(device.size(), qint64(5));
    }

    void closedDevice()
    {
        const Fixture f = makeFixture("payload");
        ExposedDevice device(f.file, 100);
        device.close();
        QVERIFY(!device.isOpen());
        char buffer[8];
        QCOMPARE(device.read(buffer, 8), qint64(-1));
        // The read above was answered by QIODevice itself; this call reaches the override, which
        // must refuse as well.
        QCOMPARE(device.readData(buffer, 8), qint64(-1));
        QCOMPARE(device.errorString(), QStringLiteral("evidence_device_not_open_binary_read"));
        QVERIFY(!device.seek(1));
        QCOMPARE(device.errorString(), QStringLiteral("evidence_device_not_open_binary_read"));
        QCOMPARE(codeOf([&] { device.sha256Hex(); }),
                 QStringLiteral("evidence_device_not_open_binary_read"));
        QCOMPARE(codeOf([&] { device.holdLease(); }),
                 QStringLiteral("evidence_device_not_open_binary_read"));
        // rewind reports by exception with a code of its own, unlike seek, which returns false.
        QCOMPARE(codeOf([&] { device.rewind(); }), QStringLiteral("evidence_rewind_failed"));
        // A closed device stays closed: the path could lead to another object by now, and the hold
        // on the first one is gone.
        QVERIFY(!device.open(QIODevice::ReadOnly));
        QCOMPARE(device.errorString(), QStringLiteral("evidence_read_only_reopen_forbidden"));
        QVERIFY(!device.isOpen());
    }

    void reopenAndWriteRefused()
    {
        const Fixture f = makeFixture("payload");
        ExposedDevice device(f.file, 100);
        QVERIFY(!device.open(QIODevice::ReadWrite));
        QCOMPARE(device.errorString(), QStringLiteral("evidence_read_only_reopen_forbidden"));
        // The refused open changes neither the open state nor the mode of the running device.
        QVERIFY(device.isOpen());
        QCOMPARE(device.openMode(), QIODevice::ReadOnly | QIODevice::Unbuffered);

        // QIODevice turns this down by itself for a device opened read-only, so the next line
        // calls the override directly.
        QCOMPARE(device.write("x", 1), qint64(-1));
        QCOMPARE(device.writeData("x", 1), qint64(-1));
        QCOMPARE(device.errorString(), QStringLiteral("evidence_read_only"));
        QCOMPARE(device.readAll(), f.bytes);
        QCOMPARE(QFile(f.file).size(), qint64(f.bytes.size()));
    }

    void textModeRefused()
    {
        const Fixture f = makeFixture("line\r\nline\r\n");
        ExposedDevice device(f.file, 100);
        // In text mode QIODevice drops carriage returns, and the bytes handed out would no longer
        // be those of the file.
        device.setTextModeEnabled(true);
        QCOMPARE(codeOf([&] { device.verifyIdentity(); }),
                 QStringLiteral("evidence_text_mode_forbidden"));
        char buffer[8];
        QCOMPARE(device.readData(buffer, 8), qint64(-1));
        QCOMPARE(device.errorString(), QStringLiteral("evidence_device_not_open_binary_read"));
        QVERIFY(!device.seek(2));
        QCOMPARE(device.errorString(), QStringLiteral("evidence_device_not_open_binary_read"));
        QCOMPARE(codeOf([&] { device.sha256Hex(); }),
                 QStringLiteral("evidence_device_not_open_binary_read"));
        QCOMPARE(codeOf([&] { device.holdLease(); }),
                 QStringLiteral("evidence_device_not_open_binary_read"));
        device.setTextModeEnabled(false);
        // After the mode is switched off all bytes arrive, carriage returns included, so the
        // refused calls used up nothing.
        QCOMPARE(device.readAll(), f.bytes);
    }

    void negativeReadRefused()
    {
        const Fixture f = makeFixture("payload");
        ExposedDevice device(f.file, 100);
        char buffer[8];
        // Goes straight to the override, as the public read turns a negative size away first.
        QCOMPARE(device.readData(buffer, -1), qint64(-1));
        QCOMPARE(device.errorString(), QStringLiteral("evidence_read_invalid"));
    }

    void failedReadMovesNothing()
    {
        const Fixture f = makeFixture(randomBytes(3 * 65536, 5));
        LockedEvidenceFile device(f.file, LockedEvidenceFile::maximumSize);
        // This also loads the first chunk, so that the next request needs one more read from the
        // disk.
        QCOMPARE(device.read(100), f.bytes.left(100));

        Distorter distorter;
        distorter.inode = inodeOf(f.file);
        distorter.readError = EIO;
        {
            ObserverScope scope(&distorter);
            // The rest of the first chunk is served; the next chunk's read fails.
            QByteArray buffer(65536, Qt::Uninitialized);
            // From position 100, the first 65436 bytes are at hand and 100 must come from the next
            // chunk. That read fails, so the whole request fails.
            QCOMPARE(device.read(buffer.data(), buffer.size()), qint64(-1));
            QCOMPARE(device.errorString(), QStringLiteral("evidence_read_failed"));
            // The part that could have been served does not count, so a caller can repeat the
            // request from the same place.
            QCOMPARE(device.pos(), qint64(100));
            QCOMPARE(codeOf([&] { device.sha256Hex(); }), QStringLiteral("evidence_read_failed"));
            // A failed hash leaves the position at the start and not where it stood before.
            QCOMPARE(device.pos(), qint64(0));
        }
        // A failed read leaves the device open and consistent.
        QVERIFY(device.isOpen());
        // The observer is gone, and the device reads the whole file from the start as if nothing
        // had happened.
        QCOMPARE(readWhole(device, 100000), f.bytes);
    }

    // ---- hashing -----------------------------------------------------------------------------

    void hashMatchesSha256sum()
    {
        // Crosses the hash block size and ends in a partial block.
        const Fixture f = makeFixture(randomBytes(2 * LockedEvidenceFile::hashBlockSize + 4097, 6));
        LockedEvidenceFile device(f.file, LockedEvidenceFile::maximumSize);
        // Moves the position first, to show that the hash covers the whole file and not just the
        // rest of it.
        QCOMPARE(device.read(1000).size(), 1000);
        const QString ours = device.sha256Hex();
        QCOMPARE(ours.size(), 64);
        QCOMPARE(ours, ours.toLower());
        QCOMPARE(ours, sha256sumOfLockedEvidenceFile(f.file));
        // A finished hash also puts the device back at the start.
        QCOMPARE(device.pos(), qint64(0));
        QCOMPARE(device.read(16), f.bytes.left(16));
    }

    void hashCancel_data()
    {
        QTest::addColumn<int>("cancelAtCall");
        QTest::addColumn<bool>("throwInstead");
        QTest::addColumn<QString>("code");
        // The callback is asked before a block is read, so a cancel at call 1 stops the hash
        // before any data.
        QTest::newRow("before the first block") << 1 << false << "evidence_read_cancelled";
        QTest::newRow("after a block") << 2 << false << "evidence_read_cancelled";
        // An exception from the callback is turned into a code of its own, so it cannot be
        // mistaken for a wish to stop.
        QTest::newRow("callback throws") << 2 << true << "evidence_cancel_callback_failed";
    }

    void hashCancel()
    {
        QFETCH(int, cancelAtCall);
        QFETCH(bool, throwInstead);
        QFETCH(QString, code);
        const Fixture f = makeFixture(randomBytes(LockedEvidenceFile::hashBlockSize + 10, 7));
        LockedEvidenceFile device(f.file, LockedEvidenceFile::maximumSize);
        // Starts away from 0, so the position check further down shows a real move.
        QVERIFY(device.seek(10));
        int calls = 0;
        const QString thrown = codeOf([&] {
            device.sha256Hex([&]() -> bool {
                // With cancelAtCall 2 the first call lets one block through and the second one
                // stops the hash.
                if (++calls < cancelAtCall)
                    return false;
                if (throwInstead)
                    throw std::runtime_error("boom");
                return true;
            });
        });
        QCOMPARE(thrown, code);
        // Once the callback has answered true or thrown, it is not asked again.
        QCOMPARE(calls, cancelAtCall);
        QCOMPARE(device.pos(), qint64(0));
        // A cancelled hash leaves nothing behind that would spoil the next one.
        QCOMPARE(device.sha256Hex(), sha256sumOfLockedEvidenceFile(f.file));
    }

    void hashNoticesChangeWhileRunning()
    {
        const Fixture f = makeFixture(randomBytes(2 * LockedEvidenceFile::hashBlockSize + 1, 8));
        LockedEvidenceFile device(f.file, LockedEvidenceFile::maximumSize);
        int calls = 0;
        const QString thrown = codeOf([&] {
            device.sha256Hex([&] {
                // Changes the file after the first block. The callback never asks to stop, so only
                // the device's own check can end the hash.
                if (++calls == 2)
                    applyChange(ChangeLockedEvidenceFile::RewriteSameSize, f);
                return false;
            });
        });
        QCOMPARE(thrown, QStringLiteral("evidence_leaf_changed"));
        // No third call: the change is noticed before another block is offered.
        QCOMPARE(calls, 2);
    }

    // ---- rewrites in place: the kernel read lease -----------------------------------------

    // A second process rewrites every byte with the size kept and the modification time put
    // back, under a clock too coarse to show it: the size and times cannot tell, the lease can.
    // One open device never hands out two different digests.
    void rewriteInPlaceUnderACoarseClock()
    {
        const Fixture f = makeFixture(QByteArray(int(LockedEvidenceFile::hashBlockSize + 65536 + 7), 'a'));
        LockedEvidenceFile device(f.file, LockedEvidenceFile::maximumSize);
        // The test means something only with a granted lease, so it stops here without one.
        QVERIFY(device.isLeased());
        const std::shared_ptr<LockedEvidenceFile::HeldLease> lease = device.holdLease();
        const QString first = device.sha256Hex();
        QCOMPARE(first, sha256sumOfLockedEvidenceFile(f.file));
        // Installed after the opening and the first hash, so both of them saw the real times.
        CoarseClock coarse;
        coarse.inode = inodeOf(f.file);
        ObserverScope scope(&coarse);

        // Opening a leased file for writing makes the kernel break the lease, and the writer waits
        // until the holder gives it up or the break time runs out.
        QVERIFY(rewriteFromAnotherProcess(f.file, 'b'));
        QCOMPARE(QFileInfo(f.file).size(), qint64(f.bytes.size()));
        // Confirms through an independent program that the content did change, although the size
        // did not.
        QVERIFY(sha256sumOfLockedEvidenceFile(f.file) != first);

        QString second;
        QCOMPARE(codeOf([&] { second = device.sha256Hex(); }), QStringLiteral("evidence_leaf_changed"));
        // The hash threw before it could assign anything, so no second digest got out.
        QVERIFY(second.isEmpty());
        char c = 0;
        QCOMPARE(device.read(&c, 1), qint64(-1));
        QCOMPARE(device.errorString(), QStringLiteral("evidence_leaf_changed"));
        // The lease notices the same break but reports it with its own code, which tells the two
        // checks apart.
        QCOMPARE(codeOf([&] { lease->verifyIdentity(); }), QStringLiteral("evidence_lease_leaf_changed"));
        // The break stays: it is not undone by a later check.
        QCOMPARE(codeOf([&] { device.verifyIdentity(); }), QStringLiteral("evidence_leaf_changed"));
    }

    // While anybody holds the file open for writing the kernel refuses the lease: what the device
    // would read may be changing, so it does not open.
    void openWriterRefusesTheDevice()
    {
        const Fixture f = makeFixture(QByteArray(1000, 'w'));
        {
            // The writer changes nothing; having the file open for writing is enough to be
            // refused.
            QFile writer(f.file);
            QVERIFY(writer.open(QIODevice::ReadWrite));
            QCOMPARE(codeOf([&] { LockedEvidenceFile device(f.file, 1000); }),
                     QStringLiteral("evidence_leaf_changed"));
        }
        LockedEvidenceFile device(f.file, 1000);
        // Once the writer has closed the file, the kernel grants the lease again.
        QVERIFY(device.isLeased());
        QCOMPARE(device.readAll(), f.bytes);
    }

    // Where the kernel grants no lease (a file system without leases, another owner) the device
    // still opens and keeps the size and time checks; a refusal reads as a writer.
    void withoutALease_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("openCode");
        // An empty code means that the device has to open all the same.
        QTest::newRow("file system without leases") << int(EINVAL) << QString();
        QTest::newRow("another owner") << int(EACCES) << QString();
        // EAGAIN is the kernel's answer while a writer has the file open, so it must not be
        // treated as a missing feature.
        QTest::newRow("a writer has it open") << int(EAGAIN) << QStringLiteral("evidence_leaf_changed");
    }

    void withoutALease()
    {
        QFETCH(int, error);
        QFETCH(QString, openCode);
        const Fixture f = makeFixture(randomBytes(3 * 65536 + 5, 21));
        CoarseClock refusing;
        refusing.inode = inodeOf(f.file);
        refusing.leaseError = error;
        // Set and cleared by hand, because the fault is meant for the opening alone and the later
        // checks need true reports.
        HeldFile::setObserverForTesting(&refusing);
        std::unique_ptr<LockedEvidenceFile> device;
        // If the constructor throws, the pointer stays null, and the test ends below for that row.
        const QString code = codeOf([&] { device = std::make_unique<LockedEvidenceFile>(f.file, LockedEvidenceFile::maximumSize); });
        HeldFile::setObserverForTesting(nullptr);
        QCOMPARE(code, openCode);
        if (!device)
            return;
        QVERIFY(!device->isLeased());
        QCOMPARE(device->sha256Hex(), sha256sumOfLockedEvidenceFile(f.file));
        // Adds one byte, which the size check can see without a lease.
        applyChange(ChangeLockedEvidenceFile::Append, f);
        QCOMPARE(codeOf([&] { device->sha256Hex(); }), QStringLiteral("evidence_leaf_changed"));
    }

    // Root holds CAP_LEASE and leases a file of any owner; another user leases only its own files.
    void leaseOfAnotherOwnersFile()
    {
        // The file is 10 bytes long and the bound is 10, so the size plays no part.
        const Fixture f = makeFixture(QByteArray(10, 'o'));
        const bool root = ::geteuid() == 0;
        // Only root can give a file away, so other users test the lease on a file of their own.
        if (root)
            QCOMPARE(::chown(QFile::encodeName(f.file).constData(), 65534, 65534), 0);
        LockedEvidenceFile device(f.file, 10);
        QCOMPARE(device.isLeased(), true);
        // Skipping after the check still runs what can be run, and the report shows that the other
        // half was left out.
        if (!root)
            QSKIP("needs root to give the file to another owner");
    }

    // A second process keeps rewriting the file in place (size kept, time put back) while devices
    // open and hash it twice: each device either gives one digest twice or fails with a code.
    void concurrentRewriterNeverYieldsTwoDigests()
    {
        const Fixture f = makeFixture(QByteArray(int(LockedEvidenceFile::hashBlockSize / 2), 'a'));
        QProcess writer;
        // Writes b and a in turn for two seconds, starting with b, and puts the modification time
        // back after each round. It also measures its slowest open, since opening for writing has
        // to wait while a lease is being broken.
        const QString script = QStringLiteral(
            "import os, sys, time\n"
            "p = sys.argv[1]\n"
            "st = os.stat(p)\n"
            "end = time.monotonic() + 2.0\n"
            "n = 0\n"
            "worst = 0.0\n"
            "while time.monotonic() < end:\n"
            "    t = time.monotonic()\n"
            "    with open(p, 'r+b') as f:\n"
            "        worst = max(worst, time.monotonic() - t)\n"
            "        f.write((b'a' if n % 2 else b'b') * st.st_size)\n"
            "    os.utime(p, ns=(st.st_atime_ns, st.st_mtime_ns))\n"
            "    n += 1\n"
            "    time.sleep(0.002)\n"
            "print(n, round(worst, 3))\n");
        writer.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, f.file});
        QVERIFY(writer.waitForStarted());
        CoarseClock coarse;
        // With the times hidden, the device cannot win by comparing them.
        coarse.inode = inodeOf(f.file);
        ObserverScope scope(&coarse);
        int opened = 0;
        int twice = 0;
        QElapsedTimer timer;
        timer.start();
        // waitForFinished(0) lets QProcess see the writer's end without an event loop.
        while (!writer.waitForFinished(0) && timer.elapsed() < 10000) {
            std::unique_ptr<LockedEvidenceFile> device;
            // Meeting the writer during the opening is expected here, so the loop just tries
            // again.
            if (!codeOf([&] { device = std::make_unique<LockedEvidenceFile>(f.file, LockedEvidenceFile::maximumSize); }).isEmpty())
                continue;
            ++opened;
            QString first;
            QString second;
            const QString code = codeOf([&] {
                first = device->sha256Hex();
                second = device->sha256Hex();
            });
            if (code.isEmpty()) {
                ++twice;
                // Two complete hashes of one device must agree, even though the file keeps
                // changing between devices.
                QCOMPARE(second, first);
            } else {
                // Any other code would mean that the rewriting led to a different failure than the
                // change itself.
                QCOMPARE(code, QStringLiteral("evidence_leaf_changed"));
            }
        }
        // The loop may have ended by its time cap, and the exit code is valid only after the
        // process has ended.
        if (writer.state() != QProcess::NotRunning)
            QVERIFY(writer.waitForFinished(-1));
        QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(writer.exitCode(), 0);
        // Without a single opened device the loop would have proved nothing. How many were hashed
        // twice depends on timing and is only printed.
        QVERIFY(opened > 0);
        qInfo("devices opened: %d, hashed twice without a change: %d; writer rewrites and slowest open (s): %s",
              opened, twice, writer.readAllStandardOutput().trimmed().constData());
    }

    // ---- changes behind the device's back ----------------------------------------------------

    void changesAreNoticed_data()
    {
        QTest::addColumn<ChangeLockedEvidenceFile>("change");
        QTest::addColumn<QString>("code");
        const QString leaf = QStringLiteral("evidence_leaf_changed");
        const QString ancestor = QStringLiteral("evidence_ancestor_changed");
        QTest::newRow("file renamed") << ChangeLockedEvidenceFile::RenameFile << leaf;
        QTest::newRow("file replaced by rename") << ChangeLockedEvidenceFile::ReplaceFile << leaf;
        QTest::newRow("file rewritten, same size") << ChangeLockedEvidenceFile::RewriteSameSize << leaf;
        QTest::newRow("file truncated") << ChangeLockedEvidenceFile::Truncate << leaf;
        QTest::newRow("file appended to") << ChangeLockedEvidenceFile::Append << leaf;
        QTest::newRow("file deleted") << ChangeLockedEvidenceFile::DeleteFile << leaf;
        QTest::newRow("permissions changed") << ChangeLockedEvidenceFile::ChangePermissions << leaf;
        // Growth by one byte is a changed file, but growth past the maximum is reported as a
        // breach of the size limit.
        QTest::newRow("file grown past the maximum") << ChangeLockedEvidenceFile::GrowPastMaximum
                                                     << QStringLiteral("evidence_size_bound");
        // The file itself is untouched here, so the code has to name the folder and not the leaf.
        QTest::newRow("parent folder renamed") << ChangeLockedEvidenceFile::RenameParentFolder << ancestor;
        QTest::newRow("parent folder swapped for a link") << ChangeLockedEvidenceFile::SwapParentFolderForLink << ancestor;
        QTest::newRow("parent folder replaced") << ChangeLockedEvidenceFile::ReplaceParentFolder << ancestor;
        QTest::newRow("folder higher up renamed") << ChangeLockedEvidenceFile::RenameTopFolder << ancestor;
    }

    void changesAreNoticed()
    {
        QFETCH(ChangeLockedEvidenceFile, change);
        QFETCH(QString, code);
        const Fixture f = makeFixture(randomBytes(3 * 65536 + 5, 9));
        ExposedDevice device(f.file, LockedEvidenceFile::maximumSize);
        // Loads the first chunk while all is still well.
        QCOMPARE(device.read(100), f.bytes.left(100));
        applyChange(change, f);

        QCOMPARE(codeOf([&] { device.verifyIdentity(); }), code);
        // The rest of the verified chunk is still served; the next chunk is refused.
        QByteArray buffer(int(LockedEvidenceFile::chunkSize), Qt::Uninitialized);
        // These bytes were checked when the chunk was loaded, so they are still handed out: 100
        // were read, and 65436 are left of 65536.
        QCOMPARE(device.read(buffer.data(), 65536 - 100), qint64(65536 - 100));
        // One more byte needs a new chunk, and with it a new check.
        QCOMPARE(device.read(buffer.data(), 1), qint64(-1));
        QCOMPARE(device.errorString(), code);
        // Position 5 is within the file, so it is the change that refuses the seek and not the
        // range.
        QVERIFY(!device.seek(5));
        QCOMPARE(device.errorString(), code);
        QCOMPARE(codeOf([&] { device.sha256Hex(); }), code);
        QCOMPARE(codeOf([&] { device.holdLease(); }), code);
        // A noticed change blocks reading but does not close the device; that is left to its
        // owner.
        QVERIFY(device.isOpen());
    }

    // One readback that checks once at its end: reads go on from the held object, and the
    // check at the end sees every change with the code a per-read check gives.
    void identityCheckedOnceForTheRead_data() { changesAreNoticed_data(); }

    void identityCheckedOnceForTheRead()
    {
        QFETCH(ChangeLockedEvidenceFile, change);
        QFETCH(QString, code);
        const Fixture f = makeFixture(randomBytes(3 * 65536 + 5, 9));
        ExposedDevice device(f.file, LockedEvidenceFile::maximumSize);
        // From here on reads go without a check of their own, so the explicit check or the end of
        // a hash has to find the change.
        device.setIdentityChecks(LockedEvidenceFile::IdentityChecks::OnceForTheRead);
        QCOMPARE(device.read(100), f.bytes.left(100));
        applyChange(change, f);

        QCOMPARE(codeOf([&] { device.verifyIdentity(); }), code);
        QCOMPARE(codeOf([&] { device.sha256Hex(); }), code);
        // A hash that failed its check must not leave a digest behind that a later step could use.
        QVERIFY(device.heldSha256().isEmpty());
        // Going back to checks per read runs a check first, so a change made in between cannot
        // slip through the switch.
        QCOMPARE(codeOf([&] {
                     device.setIdentityChecks(LockedEvidenceFile::IdentityChecks::PerRead);
                 }),
                 code);
    }

    void onceForTheReadReadsOnUntilTheEnd()
    {
        const Fixture f = makeFixture(randomBytes(3 * 65536 + 5, 10));
        ExposedDevice device(f.file, LockedEvidenceFile::maximumSize);
        device.setIdentityChecks(LockedEvidenceFile::IdentityChecks::OnceForTheRead);
        QCOMPARE(device.read(100), f.bytes.left(100));
        // The name is gone, but the open descriptor still leads to the same object and its bytes.
        applyChange(ChangeLockedEvidenceFile::RenameFile, f);
        // No check between the chunks: the held object's bytes, as opened.
        QByteArray rest;
        while (device.pos() < device.size()) {
            const QByteArray piece = device.read(LockedEvidenceFile::chunkSize);
            QVERIFY2(!piece.isEmpty(), qPrintable(device.errorString()));
            rest += piece;
        }
        // The bytes are the original ones although the file has another name, which is why the
        // check at the end is needed.
        QVERIFY(rest == f.bytes.mid(100));
        // Seeking makes no check in this mode either.
        QVERIFY(device.seek(5));
        QCOMPARE(device.read(10), f.bytes.mid(5, 10));
        // A caller has to make this call before relying on what was read, since the reads
        // themselves gave no sign.
        QCOMPARE(codeOf([&] { device.verifyIdentity(); }), QStringLiteral("evidence_leaf_changed"));
    }

    void onceForTheReadHashNoticesChange()
    {
        const Fixture f = makeFixture(randomBytes(2 * LockedEvidenceFile::hashBlockSize + 1, 8));
        LockedEvidenceFile device(f.file, LockedEvidenceFile::maximumSize);
        device.setIdentityChecks(LockedEvidenceFile::IdentityChecks::OnceForTheRead);
        // This first pass succeeds and leaves a digest, so the second one has something to clear
        // when it fails.
        QCOMPARE(device.sha256Hex(), sha256sumOfLockedEvidenceFile(f.file));
        int calls = 0;
        const QString thrown = codeOf([&] {
            device.sha256Hex([&] {
                // The change falls between two blocks of the second pass.
                if (++calls == 2)
                    applyChange(ChangeLockedEvidenceFile::RewriteSameSize, f);
                return false;
            });
        });
        QCOMPARE(thrown, QStringLiteral("evidence_leaf_changed"));
        // A hash that failed leaves no digest to stand in for another pass.
        QVERIFY(device.heldSha256().isEmpty());
    }

    void heldDigestOnlyWhenCheckedOnce()
    {
        const Fixture f = makeFixture(randomBytes(LockedEvidenceFile::hashBlockSize + 7, 11));
        const QString expected = sha256sumOfLockedEvidenceFile(f.file);
        LockedEvidenceFile device(f.file, LockedEvidenceFile::maximumSize);
        QCOMPARE(device.sha256Hex(), expected);
        // With a check per read no digest is kept, because the file is hashed anew each time.
        QVERIFY(device.heldSha256().isEmpty());
        device.setIdentityChecks(LockedEvidenceFile::IdentityChecks::OnceForTheRead);
        // Switching the mode does not adopt the digest from before; it takes a hash made in this
        // mode.
        QVERIFY(device.heldSha256().isEmpty());
        QCOMPARE(device.sha256Hex(), expected);
        QCOMPARE(device.heldSha256(), expected);
        QCOMPARE(device.pos(), qint64(0));
        // Leaving the mode drops the kept digest together with the promise it stood for.
        device.setIdentityChecks(LockedEvidenceFile::IdentityChecks::PerRead);
        QVERIFY(device.heldSha256().isEmpty());
    }

    void unrelatedChangesAreFine()
    {
        const Fixture f = makeFixture(randomBytes(100000, 10));
        LockedEvidenceFile device(f.file, LockedEvidenceFile::maximumSize);
        QCOMPARE(device.read(10), f.bytes.left(10));
        // A new file beside the evidence moves the parent folder's own times, so folders cannot be
        // judged by their times, or ordinary work nearby would stop a read.
        QVERIFY(writeFileLockedEvidenceFile(f.parent + QStringLiteral("/sibling.bin"), "s"));
        QVERIFY(QFile::rename(f.parent + QStringLiteral("/sibling.bin"),
                              f.parent + QStringLiteral("/sibling2.bin")));
        QVERIFY(QDir().mkdir(f.top + QStringLiteral("/new-folder")));
        QVERIFY(writeFileLockedEvidenceFile(f.base + QStringLiteral("/beside.bin"), "b"));
        device.verifyIdentity();
        // Starts at position 10, after the read above, so the first ten bytes are left out of the
        // comparison.
        QCOMPARE(readWhole(device, 100000), f.bytes.mid(10));
        QCOMPARE(device.sha256Hex(), sha256sumOfLockedEvidenceFile(f.file));
    }

    // ---- conditions a healthy Linux machine does not show, through the platform seam ---------

    void identityUnavailable()
    {
        const Fixture f = makeFixture("payload");
        Distorter distorter;
        distorter.inode = inodeOf(f.file);
        // The hook still matches, since the number is compared before it is set to 0. The device
        // reads that 0 as a file without an identity.
        distorter.onDescribed = [](HeldFile::Identity &id) { id.inode = 0; };
        ObserverScope scope(&distorter);
        QCOMPARE(codeOf([&] { LockedEvidenceFile device(f.file, 100); }),
                 QStringLiteral("evidence_identity_unavailable"));
    }

    void finalPathTooLong()
    {
        // The kernel reports no path longer than a page for a descriptor: such a folder chain
        // cannot be proven and is refused as its Windows counterpart is.
        const QString base = m_root + QStringLiteral("/deep");
        QVERIFY(QDir().mkdir(base));
        // O_PATH gives a descriptor that only marks a place in the tree, which is all that mkdirat
        // and openat need.
        int fd = ::open(QFile::encodeName(base).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QString path = base;
        const QByteArray name(200, 'd');
        // Each round adds 201 characters and the loop stops at 4300 or more, which is past a page
        // of 4096.
        while (path.size() < 4300) {
            // Creates the folder relative to the descriptor, because the full path grows too long
            // for a system call.
            QVERIFY(::mkdirat(fd, name.constData(), 0700) == 0);
            // The next folder is opened before the old descriptor is closed, as it is reached only
            // through that one.
            const int next = ::openat(fd, name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            QVERIFY(next >= 0);
            fd = next;
            path += QLatin1Char('/') + QString::fromLatin1(name);
        }
        const int file = ::openat(fd, "evidence.bin", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(file >= 0);
        ::close(file);
        ::close(fd);
        const QString thrown =
            codeOf([&] { LockedEvidenceFile device(path + QStringLiteral("/evidence.bin"), 100); });
        // Removed before the comparison, because a failing QCOMPARE returns at once and would
        // leave a chain that cleanup by path cannot remove.
        removeDeepChain(base, name);
        QCOMPARE(thrown, QStringLiteral("evidence_final_path_unavailable"));
    }

    void finalPathFaults_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("code");
        QTest::newRow("file path unreadable") << "file" << "unreadable" << "evidence_final_path_unavailable";
        QTest::newRow("folder path unreadable") << "folder" << "unreadable" << "evidence_final_path_unavailable";
        QTest::newRow("file on a network file system") << "file" << "remote" << "evidence_final_path_not_local";
        QTest::newRow("folder on a network file system") << "folder" << "remote" << "evidence_final_path_not_local";
        QTest::newRow("file elsewhere") << "file" << "elsewhere" << "evidence_leaf_path_mismatch";
        QTest::newRow("folder elsewhere") << "folder" << "elsewhere" << "evidence_ancestor_path_mismatch";
    }

    void finalPathFaults()
    {
        QFETCH(QString, target);
        QFETCH(QString, fault);
        QFETCH(QString, code);
        const Fixture f = makeFixture("payload");
        Distorter distorter;
        // The folder rows take the top folder and not the direct parent, so a fault higher up in
        // the chain has to be found too.
        distorter.inode = inodeOf(target == QLatin1String("file") ? f.file : f.top);
        if (fault == QLatin1String("unreadable"))
            distorter.onFinalPath = [](QByteArray &, int &error) { error = ENAMETOOLONG; };
        else if (fault == QLatin1String("elsewhere"))
            distorter.onFinalPath = [](QByteArray &path, int &) { path += "-elsewhere"; };
        else
            distorter.remote = true;
        ObserverScope scope(&distorter);
        // The faults are active while the device opens, so the constructor itself has to refuse.
        QCOMPARE(codeOf([&] { LockedEvidenceFile device(f.file, 100); }), code);
    }

    void namedRecheck_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("code");
        QTest::newRow("file name leads elsewhere") << "file" << "inode" << "evidence_named_identity_changed";
        QTest::newRow("folder name leads elsewhere") << "folder" << "inode" << "evidence_named_identity_changed";
        QTest::newRow("file name shows another size") << "file" << "size" << "evidence_size_changed";
        QTest::newRow("file name is a link now") << "file" << "link" << "evidence_redirect_or_wrong_type";
    }

    void namedRecheck()
    {
        QFETCH(QString, target);
        QFETCH(QString, fault);
        QFETCH(QString, code);
        const Fixture f = makeFixture("payload");
        // Opened before the observer is set, so the opening succeeds and only the later look at
        // the names is bent.
        LockedEvidenceFile device(f.file, 100);
        Distorter distorter;
        // The folder rows use the direct parent of the file this time.
        distorter.inode = inodeOf(target == QLatin1String("file") ? f.file : f.parent);
        // fault is copied into the hook, which gets three ways to lie: another inode, a size one
        // byte off, or a mode that says link.
        distorter.onDescribedName = [fault](HeldFile::Identity &id) {
            if (fault == QLatin1String("inode"))
                id.inode += 1000000;
            else if (fault == QLatin1String("size"))
                id.size += 1;
            else
                id.mode = S_IFLNK | 0777;
        };
        ObserverScope scope(&distorter);
        QCOMPARE(codeOf([&] { device.verifyIdentity(); }), code);
        // This form of read returns an empty array on failure, so the code in errorString is what
        // tells it from the end of the file.
        QCOMPARE(device.read(1), QByteArray());
        QCOMPARE(device.errorString(), code);
    }

    // ---- leases ------------------------------------------------------------------------------

    void leaseOutlivesDevice()
    {
        const Fixture f = makeFixture(randomBytes(300000, 11));
        std::shared_ptr<LockedEvidenceFile::HeldLease> lease;
        {
            LockedEvidenceFile device(f.file, 500000);
            lease = device.holdLease();
            QVERIFY(lease);
            QCOMPARE(lease->path(), f.file);
            QCOMPARE(lease->recordedSize(), qint64(f.bytes.size()));
            // The lease carries the bound the device was given, 500000, and not the file's 300000
            // bytes.
            QCOMPARE(lease->bound(), qint64(500000));
            device.verifyLeaseBinding(*lease);
        }
        // The device is gone; the lease still holds the file against our writers.
        lease->verifyIdentity();
        QCOMPARE(exclusiveLockFree(f.file), 0);
        {
            LockedEvidenceFile again(lease);
            // The new device shares ownership of the lease, so the lease cannot end while the
            // device is in use.
            QCOMPARE(lease.use_count(), 2L);
            // No bound is passed here; it comes from the lease.
            QCOMPARE(again.bound(), qint64(500000));
            again.verifyLeaseBinding(*lease);
            QCOMPARE(readWhole(again, 65536), f.bytes);
            QCOMPARE(again.sha256Hex(), sha256sumOfLockedEvidenceFile(f.file));
        }
        QCOMPARE(lease.use_count(), 1L);
        // Closing the second device released its share and not the lock, which the lease still
        // keeps.
        QCOMPARE(exclusiveLockFree(f.file), 0);
        // Dropping the last owner is what frees the file for writers again.
        lease.reset();
        QCOMPARE(exclusiveLockFree(f.file), 1);
    }

    void leaseMissing()
    {
        const std::shared_ptr<LockedEvidenceFile::HeldLease> empty;
        // A null pointer is turned into a code before anything is taken from it.
        QCOMPARE(codeOf([&] { LockedEvidenceFile device(empty); }),
                 QStringLiteral("evidence_lease_missing"));
    }

    void leaseNoticesChanges_data()
    {
        QTest::addColumn<ChangeLockedEvidenceFile>("change");
        QTest::addColumn<QString>("code");
        // The lease's own check uses codes that differ from the device's, so a caller can see
        // which of the two failed.
        const QString leaf = QStringLiteral("evidence_lease_leaf_changed");
        const QString ancestor = QStringLiteral("evidence_lease_ancestor_changed");
        QTest::newRow("file replaced") << ChangeLockedEvidenceFile::ReplaceFile << leaf;
        QTest::newRow("file rewritten") << ChangeLockedEvidenceFile::RewriteSameSize << leaf;
        QTest::newRow("file renamed") << ChangeLockedEvidenceFile::RenameFile << leaf;
        QTest::newRow("file appended to") << ChangeLockedEvidenceFile::Append << leaf;
        QTest::newRow("parent folder renamed") << ChangeLockedEvidenceFile::RenameParentFolder << ancestor;
        QTest::newRow("parent folder swapped for a link") << ChangeLockedEvidenceFile::SwapParentFolderForLink << ancestor;
    }

    void leaseNoticesChanges()
    {
        QFETCH(ChangeLockedEvidenceFile, change);
        QFETCH(QString, code);
        const Fixture f = makeFixture(randomBytes(1000, 12));
        std::shared_ptr<LockedEvidenceFile::HeldLease> lease;
        {
            LockedEvidenceFile device(f.file, 100000);
            // The device closes at the end of this block, so the lease alone has to notice the
            // change.
            lease = device.holdLease();
        }
        applyChange(change, f);
        QCOMPARE(codeOf([&] { lease->verifyIdentity(); }), code);
        // Building a device from a lease runs the same check, so a stale lease cannot open
        // anything.
        QCOMPARE(codeOf([&] { LockedEvidenceFile device(lease); }), code);
    }

    void leaseBindsOnlyItsOwnObjects()
    {
        const Fixture f = makeFixture("first file");
        const QString other = f.parent + QStringLiteral("/other.bin");
        QVERIFY(writeFileLockedEvidenceFile(other, "other file"));
        LockedEvidenceFile first(f.file, 1000);
        LockedEvidenceFile second(other, 1000);
        // The same file with a bound smaller by one: the bound belongs to the binding, so a lease
        // cannot lend one device the limit of another.
        LockedEvidenceFile sameFileOtherBound(f.file, 999);
        const auto lease = first.holdLease();
        // The device that made the lease accepts it, which makes the two refusals below
        // meaningful.
        first.verifyLeaseBinding(*lease);
        QCOMPARE(codeOf([&] { second.verifyLeaseBinding(*lease); }),
                 QStringLiteral("evidence_lease_binding_changed"));
        QCOMPARE(codeOf([&] { sameFileOtherBound.verifyLeaseBinding(*lease); }),
                 QStringLiteral("evidence_lease_binding_changed"));
    }

    void leaseWithOtherFoldersIsRefused()
    {
        // The same file is also reachable through a hard link in a sibling folder; a lease made
        // of that sibling's folders and this file proves itself but is not this device's.
        const Fixture f = makeFixture("linked");
        const QString sibling = f.top + QStringLiteral("/sibling");
        QVERIFY(QDir().mkdir(sibling));
        // A second name for the same inode. Making it moves the file's change time, so it is done
        // before any device records the file.
        QVERIFY(::link(QFile::encodeName(f.file).constData(),
                       QFile::encodeName(sibling + QStringLiteral("/evidence.bin")).constData())
                == 0);
        backdate(f.file);

        LockedEvidenceFile device(f.file, 1000);
        LockedEvidenceFile viaSibling(sibling + QStringLiteral("/evidence.bin"), 1000);
        const auto lease = device.holdLease();
        const auto siblingLease = viaSibling.holdLease();
        // Afterwards the first lease holds the device's file with the sibling's folders.
        std::swap(leaseOf(lease).m_ancestors, leaseOf(siblingLease).m_ancestors);
        // Passes, because the sibling folder really holds this file through the hard link. Only a
        // comparison with the device itself can show the mix.
        lease->verifyIdentity();
        QCOMPARE(codeOf([&] { device.verifyLeaseBinding(*lease); }),
                 QStringLiteral("evidence_lease_ancestor_binding_changed"));
        // A device built from the lease compares the folders with the path it carries, and refuses
        // too.
        QCOMPARE(codeOf([&] { LockedEvidenceFile fromLease(lease); }),
                 QStringLiteral("evidence_lease_ancestor_binding_changed"));
    }

    void leaseDuplication_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("code");
        QTest::newRow("answers false") << "false" << "evidence_lease_duplicate_failed";
        // The callback claims success but leaves target as it was, so the answer alone must not be
        // believed.
        QTest::newRow("answers true without a descriptor") << "noDescriptor" << "evidence_lease_duplicate_failed";
        // Fails at the third call, after the file and the root folder have already been
        // duplicated.
        QTest::newRow("fails on a folder") << "folderFails" << "evidence_lease_duplicate_failed";
        QTest::newRow("throws") << "throws" << "evidence_lease_duplicate_callback_failed";
        QTest::newRow("duplicates") << "dup" << "";
    }

    void leaseDuplication()
    {
        QFETCH(QString, behaviour);
        QFETCH(QString, code);
        const Fixture f = makeFixture("payload");
        LockedEvidenceFile device(f.file, 1000);
        int calls = 0;
        // Stands in for the duplication of one descriptor: source is the descriptor to copy,
        // target receives the copy, and the answer tells whether it worked.
        device.setHandleDuplicationFunction([&](int source, int &target) -> bool {
            ++calls;
            if (behaviour == QLatin1String("false"))
                return false;
            if (behaviour == QLatin1String("noDescriptor"))
                return true;
            if (behaviour == QLatin1String("throws"))
                throw std::runtime_error("boom");
            if (behaviour == QLatin1String("folderFails") && calls == 3)
                return false;
            // The copy shares the open file with its source, and with it the lock. The flag keeps
            // it from being inherited by programs started later.
            target = ::fcntl(source, F_DUPFD_CLOEXEC, 0);
            return target >= 0;
        });
        std::shared_ptr<LockedEvidenceFile::HeldLease> lease;
        QCOMPARE(codeOf([&] { lease = device.holdLease(); }), code);
        if (code.isEmpty()) {
            // The file, then "/" and every folder down to the parent.
            const int folders = f.parent.count(QLatin1Char('/')) + 1;
            QCOMPARE(calls, 1 + folders);
            QVERIFY(lease);
            // Shows that the duplicated descriptors really work, by reading through them.
            LockedEvidenceFile again(lease);
            QCOMPARE(again.readAll(), f.bytes);
        } else {
            // A failure part of the way hands out no lease at all, not one with some folders
            // missing.
            QVERIFY(!lease);
        }
        // Whatever the callback did, the device keeps its own descriptors and reads on.
        QVERIFY(device.isOpen());
        QCOMPARE(device.readAll(), f.bytes);
    }
};

// A core application without a GUI is enough here, so the tests also run on a machine with no
// display.
QTEST_GUILESS_MAIN(tst_LockedEvidenceFile)
#include "tst_LockedEvidenceFile.moc"
