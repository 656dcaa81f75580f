/*
 * Exercises NewFile on a real temporary directory under Linux: objects are made under a pending
 * name, given a final name without replacing anything, or discarded. Each test takes its own
 * numbered folder and compares the reported status and error with what the names on disk lead to.
 * Trouble comes from two sides: FaultScope makes a chosen operation fail with an errno value, and
 * plain renames or the Swapper process put a foreign object under the pending name. In the
 * swapping tests setRound(n) opens the window for exchanges before the call under test, and
 * setRound(-1) closes it before anything is inspected.
 */
#include "platform/NewFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives system calls the same encoding of a path that QFile uses. The calls below take constData()
// of the returned temporary, which is valid only until the end of that full expression, so the
// pointer must not be stored.
QByteArray nameBytesNewFile(const QString &path)
{
    return QFile::encodeName(path);
}

// A file that cannot be opened yields a marker text instead of empty bytes, so a missing file
// never compares equal to an empty one or to the expected content.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Creates the file or empties an existing one, following a link at the path. A short write counts
// as failure, because the returned count must equal the whole size.
bool writeFileNewFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Uses lstat so that the name itself is tested: a dangling link counts as existing, where a check
// that follows links would call the name free.
bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(nameBytesNewFile(path).constData(), &st) == 0;
}

// Shared with the swapping child process.
struct SwapControl
{
    std::atomic<int> round;    // names to swap: "pending-<round>" and "theirs-<round>"; -1 none
    std::atomic<int> seen;     // the round the swapper is working on
    std::atomic<long> swaps;   // exchanges that took place
};

// A second process that keeps exchanging two names in the folder with RENAME_EXCHANGE, as a
// careless or hostile program might while we publish or discard.
class Swapper
{
public:
    // Any step that fails leaves m_pid at -1, so the caller has to ask running() before using the
    // object. A failed mmap also leaves m_control null, which the destructor allows for.
    explicit Swapper(const QString &folder)
    {
        // The mapping must be MAP_SHARED: ordinary memory becomes copy-on-write at fork, and
        // neither process would then see the other's stores.
        void *shared = ::mmap(nullptr, sizeof(SwapControl), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            return;
        m_control = new (shared) SwapControl;
        // The values are set before the fork, so the child starts out idle and the first thing it
        // reads is a valid round.
        m_control->round = -1;
        m_control->seen = -1;
        m_control->swaps = 0;
        const int folderFd = ::open(nameBytesNewFile(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0)
            return;
        // The child inherits folderFd, since O_CLOEXEC acts on exec and not on fork; the parent
        // can therefore close its own copy below. The child never leaves its loop, so it runs no
        // test code and no destructors. The death signal ends it if the test process dies without
        // reaching the destructor.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The longest name is "pending-" with a ten digit round: 8 + 10 characters and the
            // terminator make 19 bytes, well within 32.
            char pending[32], theirs[32];
            for (;;) {
                // The round is read once per pass, and the same copy is acknowledged and used for
                // both names. Reading it again further down could pair a pending name of one round
                // with the other name of the next.
                const int round = m_control->round.load();
                m_control->seen.store(round);
                if (round < 0) {
                    ::usleep(50);
                    continue;
                }
                std::snprintf(pending, sizeof pending, "pending-%d", round);
                std::snprintf(theirs, sizeof theirs, "theirs-%d", round);
                // An exchange needs both names to exist. Once the operation under test has removed
                // the pending name the call fails, and the loop simply tries again until the round
                // changes. Only exchanges that succeeded are counted.
                if (::renameat2(folderFd, pending, folderFd, theirs, RENAME_EXCHANGE) == 0)
                    m_control->swaps.fetch_add(1);
            }
        }
        ::close(folderFd);
    }
    ~Swapper()
    {
        // The child has to be killed before it is reaped, as it would never exit by itself. After
        // waitpid no further exchange can happen, and this also covers a test that returns early
        // from a failed check.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_control)
            ::munmap(m_control, sizeof(SwapControl));
    }
    // A true result implies that the shared block is mapped too, which swaps() and setRound() rely
    // on, as both dereference m_control unchecked.
    bool running() const { return m_pid > 0; }
    long swaps() const { return m_control->swaps.load(); }

    // Returns once the swapper works on 'round' (or, for -1, has stopped swapping).
    bool setRound(int round)
    {
        // The child acknowledges a round only at the top of its loop, when the exchange of the
        // previous pass has returned. Seeing -1 in 'seen' therefore means that no exchange is
        // still in flight and the names stay put. For a real round it means that exchanges are
        // about to start, not that one has taken place.
        m_control->round.store(round);
        QElapsedTimer waited;
        waited.start();
        while (m_control->seen.load() != round) {
            // The limit of five seconds keeps a dead or stuck child from hanging the test; callers
            // turn the false result into a failed check.
            if (waited.elapsed() > 5000)
                return false;
        }
        return true;
    }

private:
    SwapControl *m_control = nullptr;
    pid_t m_pid = -1;
};

// On failure the result is the largest value of the unsigned type, which matches neither of the
// counts 0 and 1 that the callers look for, so a failed fstat shows up as a test failure.
nlink_t linksOf(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? st.st_nlink : nlink_t(-1);
}

// Keeps a fault function installed for one scope. The check macros return from the test function
// on failure, so without the destructor a fault could stay active in the tests that follow. The
// function receives each operation and returns 0 to let it proceed or an errno value to make it
// fail.
struct FaultScope
{
    explicit FaultScope(NewFile::FaultFunction fault) { NewFile::setFaultForTesting(std::move(fault)); }
    ~FaultScope() { NewFile::setFaultForTesting(nullptr); }
};

}

// The data-driven tests carry these enums as column types, and addColumn and QFETCH need them
// known to the meta-type system.
Q_DECLARE_METATYPE(NewFile::Operation)
Q_DECLARE_METATYPE(NewFile::Status)

class tst_NewFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_temp;
    // Canonical form of the temporary path. NewFile is expected to refuse a path that leads
    // through a link, so a linked temporary directory would otherwise make every create fail.
    QString m_root;
    int m_case = 0;

    // The counter gives "case-1", "case-2" and so on, one for each call and thus for each data
    // row. Tests that compare a whole folder listing depend on nobody else having written there.
    QString freshFolder()
    {
        const QString folder = m_root + QStringLiteral("/case-") + QString::number(++m_case);
        // The check macros return without a value and cannot be used in a function that returns a
        // QString, so failure aborts the run.
        if (!QDir().mkdir(folder))
            qFatal("cannot make %s", qPrintable(folder));
        return folder;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        m_root = QDir(m_temp.path()).canonicalPath();
    }

    void createWriteAndPublish()
    {
        const QString folder = freshFolder();
        NewFile::Status status;
        NewFile file = NewFile::create(folder + QStringLiteral("/report.json.part"), 0600, status);
        QCOMPARE(status, NewFile::Status::Ok);
        QVERIFY(file.isOpen());
        QCOMPARE(file.path(), folder + QStringLiteral("/report.json.part"));

        struct stat st;
        QVERIFY(::stat(nameBytesNewFile(file.path()).constData(), &st) == 0);
        // The mask drops the file type and keeps the permission and special bits: a regular file
        // with mode 0100600 compares as 0600.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));

        QCOMPARE(file.write(QByteArray("{\"a\":1}")), NewFile::Status::Ok);
        QCOMPARE(file.publishAs(QStringLiteral("report.json")), NewFile::Status::Ok);
        // The object follows its file to the new name, so path() no longer gives the pending one.
        QCOMPARE(file.path(), folder + QStringLiteral("/report.json"));
        QVERIFY(!exists(folder + QStringLiteral("/report.json.part")));
        file.close();
        QCOMPARE(contentOf(folder + QStringLiteral("/report.json")), QByteArray("{\"a\":1}"));
    }

    void operationsInOrder()
    {
        const QString folder = freshFolder();
        QList<NewFile::Operation> seen;
        // Works as a recorder: it notes each operation and returns 0, so nothing is made to fail.
        // The list is declared before the scope and the file after it, so the list outlives every
        // call that either of them can cause.
        FaultScope scope([&](NewFile::Operation operation, const QByteArray &) {
            seen.append(operation);
            return 0;
        });
        NewFile::Status status;
        NewFile file = NewFile::create(folder + QStringLiteral("/a.part"), 0600, status);
        QCOMPARE(status, NewFile::Status::Ok);
        QCOMPARE(file.write("x", 1), NewFile::Status::Ok);
        QCOMPARE(file.publishAs(QStringLiteral("a")), NewFile::Status::Ok);
        // The file is on disk before it gets its name, and the name before we report success.
        // The pending name goes only once the final one is on disk.
        const QList<NewFile::Operation> expected = {NewFile::Operation::Create, NewFile::Operation::Write,
                                                    NewFile::Operation::SyncFile, NewFile::Operation::Rename,
                                                    NewFile::Operation::SyncFolder, NewFile::Operation::Remove};
        QCOMPARE(seen, expected);
    }

    void existingNamesRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("file") << "file";
        QTest::newRow("folder") << "folder";
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("link to a file") << "link";
    }

    void existingNamesRefused()
    {
        QFETCH(QString, kind);
        const QString folder = freshFolder();
        const QString path = folder + QStringLiteral("/taken");
        const QString target = folder + QStringLiteral("/target");
        // The two link kinds differ in what following the link would do: a dangling link would get
        // its target created, while a link to a file would expose that file's content to change.
        // Both are checked at the end.
        if (kind == QLatin1String("file"))
            QVERIFY(writeFileNewFile(path, "original"));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));
        else if (kind == QLatin1String("dangling"))
            QVERIFY(::symlink("target", nameBytesNewFile(path).constData()) == 0);
        else {
            QVERIFY(writeFileNewFile(target, "original"));
            QVERIFY(::symlink("target", nameBytesNewFile(path).constData()) == 0);
        }
        NewFile::Status status;
        NewFile file = NewFile::create(path, 0600, status);
        QCOMPARE(status, NewFile::Status::Exists);
        // A failed create still returns an object; it is not open but holds the errno value of the
        // failure.
        QCOMPARE(file.lastError(), EEXIST);
        QVERIFY(!file.isOpen());
        if (kind == QLatin1String("file"))
            QCOMPARE(contentOf(path), QByteArray("original"));
        if (kind == QLatin1String("dangling"))
            QVERIFY(!exists(target)); // the link was not followed to create its target
        if (kind == QLatin1String("link"))
            QCOMPARE(contentOf(target), QByteArray("original"));
    }

    void badPathsRefused_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<NewFile::Status>("status");
        QTest::newRow("relative") << QString() << NewFile::Status::InvalidPath;
        QTest::newRow("dot dot") << QStringLiteral("/../x") << NewFile::Status::InvalidPath;
        QTest::newRow("double slash") << QStringLiteral("//x") << NewFile::Status::InvalidPath;
        QTest::newRow("trailing slash") << QStringLiteral("/x/") << NewFile::Status::InvalidPath;
        // From here on the paths are well formed, and it is the folder part that cannot be used.
        // That is told apart from a path whose spelling alone is refused.
        QTest::newRow("missing folder") << QStringLiteral("/missing/x") << NewFile::Status::FolderUnavailable;
        QTest::newRow("through a link") << QStringLiteral("/link/x") << NewFile::Status::FolderUnavailable;
        QTest::newRow("through a file") << QStringLiteral("/file/x") << NewFile::Status::FolderUnavailable;
    }

    void badPathsRefused()
    {
        QFETCH(QString, suffix);
        QFETCH(NewFile::Status, status);
        const QString folder = freshFolder();
        QVERIFY(QDir().mkdir(folder + QStringLiteral("/real")));
        QVERIFY(::symlink("real", nameBytesNewFile(folder + QStringLiteral("/link")).constData()) == 0);
        QVERIFY(writeFileNewFile(folder + QStringLiteral("/file"), "f"));
        // The relative row does without the case folder. The other rows append to it, so "/link/x"
        // becomes a path through the link made above.
        const QString path = suffix.isEmpty() ? QStringLiteral("relative/x") : folder + suffix;
        NewFile::Status got;
        const NewFile file = NewFile::create(path, 0600, got);
        QCOMPARE(got, status);
        // This is where "/link/x" would have ended up had the link been followed; the name must be
        // free in all rows.
        QVERIFY(!exists(folder + QStringLiteral("/real/x")));
    }

    void writersLockOutReaders()
    {
        const QString folder = freshFolder();
        NewFile::Status status;
        NewFile file = NewFile::create(folder + QStringLiteral("/locked.part"), 0600, status);
        QCOMPARE(status, NewFile::Status::Ok);
        // A second open gives a separate open file description. Locks taken with flock belong to
        // the description, so the two conflict even inside one process.
        const int reader = ::open(nameBytesNewFile(file.path()).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(reader >= 0);
        // LOCK_NB turns waiting into an immediate error; without it the test would block forever,
        // as the writer is closed only further down. That even a shared lock is refused shows that
        // the writer holds an exclusive one.
        QVERIFY(::flock(reader, LOCK_SH | LOCK_NB) != 0);
        QCOMPARE(errno, EWOULDBLOCK);
        file.close();
        // Closing the writer released its lock, so the same request on the same descriptor now
        // succeeds.
        QVERIFY(::flock(reader, LOCK_SH | LOCK_NB) == 0);
        ::close(reader);
    }

    void publishNeverReplaces()
    {
        const QString folder = freshFolder();
        QVERIFY(writeFileNewFile(folder + QStringLiteral("/final"), "evidence"));
        NewFile::Status status;
        NewFile file = NewFile::create(folder + QStringLiteral("/final.part"), 0600, status);
        QCOMPARE(status, NewFile::Status::Ok);
        QCOMPARE(file.write(QByteArray("newer")), NewFile::Status::Ok);
        QCOMPARE(file.publishAs(QStringLiteral("final")), NewFile::Status::TargetExists);
        QCOMPARE(file.lastError(), EEXIST);
        QCOMPARE(contentOf(folder + QStringLiteral("/final")), QByteArray("evidence"));
        // A refused publish changes nothing: the content stays under the pending name, path()
        // still gives that name, and the file remains open. The caller can therefore try again
        // with another name, as the next calls do on the same object.
        QCOMPARE(contentOf(folder + QStringLiteral("/final.part")), QByteArray("newer"));
        QCOMPARE(file.path(), folder + QStringLiteral("/final.part"));
        QVERIFY(file.isOpen());

        // A link at the target counts as taken as well.
        QVERIFY(::symlink("nowhere", nameBytesNewFile(folder + QStringLiteral("/linked")).constData()) == 0);
        QCOMPARE(file.publishAs(QStringLiteral("linked")), NewFile::Status::TargetExists);
        QVERIFY(!exists(folder + QStringLiteral("/nowhere")));
        // The argument is a name within the file's own folder and not a path, so a slash is
        // refused.
        QCOMPARE(file.publishAs(QStringLiteral("a/b")), NewFile::Status::InvalidPath);
    }

    void publishClosedFilesAndFolders()
    {
        const QString folder = freshFolder();
        // O_PATH is enough here, because the descriptor serves only as the starting point for
        // names.
        const int folderFd = ::open(nameBytesNewFile(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folderFd >= 0);
        QVERIFY(writeFileNewFile(folder + QStringLiteral("/data.partial"), "payload"));
        QVERIFY(writeFileNewFile(folder + QStringLiteral("/data"), "existing"));
        const int fd = ::open(nameBytesNewFile(folder + QStringLiteral("/data.partial")).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        int error = 0;
        QCOMPARE(NewFile::publishDescriptor(folderFd, fd, "data.partial", "data", &error), NewFile::Status::TargetExists);
        QCOMPARE(error, EEXIST);
        QCOMPARE(contentOf(folder + QStringLiteral("/data")), QByteArray("existing"));
        // The error pointer may be left out. The same descriptor and pending name can be used
        // again after the refusal above.
        QCOMPARE(NewFile::publishDescriptor(folderFd, fd, "data.partial", "data2"), NewFile::Status::Ok);
        QCOMPARE(contentOf(folder + QStringLiteral("/data2")), QByteArray("payload"));
        QVERIFY(!exists(folder + QStringLiteral("/data.partial")));
        ::close(fd);

        // A pending folder.
        const QString pending = folder + QStringLiteral("/bundle-pending-0123");
        QCOMPARE(NewFile::createFolder(pending, 0700), NewFile::Status::Ok);
        // Taken while the folder has its pending name. Device and inode stay the same across a
        // rename, so this one reading identifies the folder in all the publishFolder calls below.
        struct stat st;
        QVERIFY(::stat(nameBytesNewFile(pending).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        QCOMPARE(NewFile::createFolder(pending, 0700), NewFile::Status::Exists);
        QVERIFY(writeFileNewFile(pending + QStringLiteral("/inside"), "i"));
        // An empty folder is the telling case: a plain rename of a folder onto an empty one
        // succeeds and replaces it, so only a publish that forbids replacement reports the name as
        // taken.
        QVERIFY(QDir().mkdir(folder + QStringLiteral("/empty")));
        QCOMPARE(NewFile::publishFolder(folderFd, "bundle-pending-0123", st.st_dev, st.st_ino, "empty"),
                 NewFile::Status::TargetExists);
        QCOMPARE(NewFile::publishFolder(folderFd, "bundle-pending-0123", st.st_dev, st.st_ino, "bundle"),
                 NewFile::Status::Ok);
        QCOMPARE(contentOf(folder + QStringLiteral("/bundle/inside")), QByteArray("i"));
        QVERIFY(!exists(pending));

        QVERIFY(::symlink("bundle", nameBytesNewFile(folder + QStringLiteral("/alias")).constData()) == 0);
        // The link leads to the very folder that st describes, yet it has an inode of its own. A
        // check that followed the link would find matching numbers and give the link a second
        // name.
        QCOMPARE(NewFile::publishFolder(folderFd, "alias", st.st_dev, st.st_ino, "alias2"),
                 NewFile::Status::PublishFailed);
        QVERIFY(!exists(folder + QStringLiteral("/alias2")));
        ::close(folderFd);
    }

    void injectedFaults_data()
    {
        QTest::addColumn<NewFile::Operation>("operation");
        QTest::addColumn<NewFile::Status>("status");
        // Tells whether the final name exists after the failure. Only the folder sync comes after
        // the rename, so only that row has true.
        QTest::addColumn<bool>("published");
        QTest::newRow("write") << NewFile::Operation::Write << NewFile::Status::WriteFailed << false;
        QTest::newRow("file sync") << NewFile::Operation::SyncFile << NewFile::Status::SyncFailed << false;
        QTest::newRow("rename") << NewFile::Operation::Rename << NewFile::Status::PublishFailed << false;
        // The name is taken but its durability unproven: reported, never hidden.
        QTest::newRow("folder sync") << NewFile::Operation::SyncFolder << NewFile::Status::SyncFailed << true;
    }

    void injectedFaults()
    {
        QFETCH(NewFile::Operation, operation);
        QFETCH(NewFile::Status, status);
        QFETCH(bool, published);
        const QString folder = freshFolder();
        NewFile::Status created;
        NewFile file = NewFile::create(folder + QStringLiteral("/out.part"), 0600, created);
        QCOMPARE(created, NewFile::Status::Ok);

        // Installed after the create, so that the setup cannot fail, and declared after the file,
        // so that the fault is gone again before the file is destroyed.
        FaultScope scope([operation](NewFile::Operation op, const QByteArray &) { return op == operation ? EIO : 0; });
        // A write fault shows up here and skips the publish; the other faults pass the write and
        // show up in publishAs. The combined result is then compared in one place.
        NewFile::Status got = file.write(QByteArray("content"));
        if (got == NewFile::Status::Ok)
            got = file.publishAs(QStringLiteral("out"));
        QCOMPARE(got, status);
        QCOMPARE(file.lastError(), EIO);
        QCOMPARE(exists(folder + QStringLiteral("/out")), published);
        if (!published) {
            // Nothing is left behind once the caller gives up.
            QCOMPARE(file.discard(), NewFile::Status::Ok);
            QVERIFY(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
        }
    }

    void createFaultLeavesNothing()
    {
        const QString folder = freshFolder();
        // Has to be in place before the create, which is the operation meant to fail.
        FaultScope scope([](NewFile::Operation op, const QByteArray &) {
            return op == NewFile::Operation::Create ? ENOSPC : 0;
        });
        NewFile::Status status;
        const NewFile file = NewFile::create(folder + QStringLiteral("/x"), 0600, status);
        QCOMPARE(status, NewFile::Status::CreateFailed);
        QCOMPARE(file.lastError(), ENOSPC);
        QVERIFY(!exists(folder + QStringLiteral("/x")));
    }

    void discardLeavesOthersAlone()
    {
        const QString folder = freshFolder();
        NewFile::Status status;
        NewFile file = NewFile::create(folder + QStringLiteral("/mine.part"), 0600, status);
        QCOMPARE(status, NewFile::Status::Ok);
        // Somebody puts another file under our pending name.
        QVERIFY(writeFileNewFile(folder + QStringLiteral("/theirs"), "theirs"));
        // The rename replaces our pending name. That was the only name of our file, which from now
        // on is reachable through the open descriptor alone.
        QVERIFY(::rename(nameBytesNewFile(folder + QStringLiteral("/theirs")).constData(),
                         nameBytesNewFile(folder + QStringLiteral("/mine.part")).constData())
                == 0);
        QCOMPARE(file.publishAs(QStringLiteral("mine")), NewFile::Status::PublishFailed);
        QVERIFY(!exists(folder + QStringLiteral("/mine")));
        // The name now leads to a different file, so discard has to leave it alone and say so;
        // ESTALE marks a name that no longer holds our object.
        QCOMPARE(file.discard(), NewFile::Status::RemoveFailed);
        QCOMPARE(file.lastError(), ESTALE);
        QCOMPARE(contentOf(folder + QStringLiteral("/mine.part")), QByteArray("theirs"));
        // Hidden entries are included so that a leftover name with a leading dot would show as
        // well. The name "theirs" is gone because the rename above moved it.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{QStringLiteral("mine.part")});
    }

    void publishLinksOwnFileWhateverThePendingNameHolds()
    {
        const QString folder = freshFolder();
        NewFile::Status status;
        NewFile file = NewFile::create(folder + QStringLiteral("/mine.part"), 0600, status);
        QCOMPARE(status, NewFile::Status::Ok);
        QCOMPARE(file.write(QByteArray("mine")), NewFile::Status::Ok);
        // Another program swaps its file with our pending name.
        QVERIFY(writeFileNewFile(folder + QStringLiteral("/theirs"), "theirs"));
        // Unlike a plain rename, the exchange leaves our file with a name: it now stands under
        // "theirs" and has one link, so it can still be published.
        QCOMPARE(::renameat2(AT_FDCWD, nameBytesNewFile(folder + QStringLiteral("/theirs")).constData(), AT_FDCWD,
                             nameBytesNewFile(folder + QStringLiteral("/mine.part")).constData(), RENAME_EXCHANGE),
                 0);
        // The final name was given and only the cleanup failed, so this status counts as published
        // and path() moves on to the final name. Removing whatever stands under the pending name
        // would have deleted the other program's file.
        QCOMPARE(file.publishAs(QStringLiteral("mine")), NewFile::Status::PendingNameLeft);
        QCOMPARE(file.lastError(), ESTALE);
        QCOMPARE(file.path(), folder + QStringLiteral("/mine"));
        QCOMPARE(contentOf(folder + QStringLiteral("/mine")), QByteArray("mine"));
        // Their file keeps the name they gave it; nothing else is left.
        QCOMPARE(contentOf(folder + QStringLiteral("/mine.part")), QByteArray("theirs"));
        // Our file keeps this second name, since the publish knew only the pending one.
        QCOMPARE(contentOf(folder + QStringLiteral("/theirs")), QByteArray("mine"));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
                 (QStringList{QStringLiteral("mine"), QStringLiteral("mine.part"), QStringLiteral("theirs")}));
    }

    void pendingNameThatCannotBeRemovedIsReported()
    {
        const QString folder = freshFolder();
        NewFile::Status status;
        NewFile file = NewFile::create(folder + QStringLiteral("/out.part"), 0600, status);
        QCOMPARE(status, NewFile::Status::Ok);
        QCOMPARE(file.write(QByteArray("content")), NewFile::Status::Ok);
        // Only the removal fails, which is the last step of a publish, so the file ends up
        // complete under both names.
        FaultScope scope([](NewFile::Operation op, const QByteArray &) {
            return op == NewFile::Operation::Remove ? EROFS : 0;
        });
        QCOMPARE(file.publishAs(QStringLiteral("out")), NewFile::Status::PendingNameLeft);
        QCOMPARE(file.lastError(), EROFS);
        QCOMPARE(contentOf(folder + QStringLiteral("/out")), QByteArray("content"));
        QCOMPARE(contentOf(folder + QStringLiteral("/out.part")), QByteArray("content"));
        // The fault is still active, so discard reports the failed removal with the same error
        // instead of claiming success, and the published name stays.
        QCOMPARE(file.discard(), NewFile::Status::RemoveFailed);
        QCOMPARE(file.lastError(), EROFS);
        QVERIFY(exists(folder + QStringLiteral("/out")));
    }

    // A second process exchanges our pending name with its own file as fast as it can while we
    // publish or discard: its file is never published nor deleted, and every result we report
    // is true of our own file.
    void swappingProcessNeverGetsItsFileActedOn_data()
    {
        QTest::addColumn<bool>("publish");
        QTest::newRow("publish") << true;
        QTest::newRow("discard") << false;
    }

    void swappingProcessNeverGetsItsFileActedOn()
    {
        QFETCH(bool, publish);
        const QString folder = freshFolder();
        Swapper swapper(folder);
        QVERIFY(swapper.running());
        int rounds = 0, wrong = 0, falseReports = 0, leftReported = 0;
        QElapsedTimer elapsed;
        elapsed.start();
        // Ends after 3000 rounds or three seconds, whichever comes first. Fresh names in each
        // round keep the leftovers of one round out of the next.
        for (; rounds < 3000 && elapsed.elapsed() < 3000; ++rounds) {
            const QString pending = folder + QStringLiteral("/pending-%1").arg(rounds);
            const QString theirs = folder + QStringLiteral("/theirs-%1").arg(rounds);
            const QByteArray ourBytes = "ours " + QByteArray::number(rounds);
            QVERIFY(writeFileNewFile(theirs, "theirs"));
            // Both descriptors are opened while the swapper is idle, so each surely leads to the
            // file its name suggests. They serve as witnesses: link counts can be read through
            // them however often the names are exchanged or removed.
            const int theirFd = ::open(nameBytesNewFile(theirs).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(theirFd >= 0);
            NewFile::Status status;
            NewFile file = NewFile::create(pending, 0600, status);
            QCOMPARE(status, NewFile::Status::Ok);
            QCOMPARE(file.write(ourBytes), NewFile::Status::Ok);
            const int ourFd = ::open(nameBytesNewFile(pending).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(ourFd >= 0);

            QVERIFY(swapper.setRound(rounds));
            const NewFile::Status result =
                publish ? file.publishAs(QStringLiteral("final-%1").arg(rounds)) : file.discard();
            // The swapper has to be at rest before the checks, or the names could change between
            // two of them.
            QVERIFY(swapper.setRound(-1));

            // Exchanging names leaves link counts alone, so 1 is the only right value: 0 means
            // that their file was removed, 2 that it was also given the final name.
            if (linksOf(theirFd) != 1)
                ++wrong; // their file was deleted, or also published
            if (publish) {
                const QString final = folder + QStringLiteral("/final-%1").arg(rounds);
                if (contentOf(final) != ourBytes)
                    ++wrong;
                // Leaving a name behind is an honest outcome here, since the pending name may hold
                // their file at the moment of removal. An outright publish failure is not
                // accepted: our file has a name throughout and can be linked through its
                // descriptor.
                if (result == NewFile::Status::PendingNameLeft)
                    ++leftReported;
                else if (result != NewFile::Status::Ok || linksOf(ourFd) != 1)
                    ++falseReports; // Ok must mean: only the final name leads to our file
            } else {
                if (result == NewFile::Status::RemoveFailed)
                    ++leftReported;
                else if (result != NewFile::Status::Ok || linksOf(ourFd) != 0)
                    ++falseReports; // Ok must mean: our file is gone
            }
            ::close(theirFd);
            ::close(ourFd);
        }
        qInfo("%d rounds, %ld exchanges, %d reported a name left", rounds, swapper.swaps(), leftReported);
        // Guards against a test that passes without any contention: on average there has to be
        // more than one successful exchange per round.
        QVERIFY2(swapper.swaps() > rounds, "the swapper did not run during the operations");
        QCOMPARE(wrong, 0);
        QCOMPARE(falseReports, 0);
        // No name moved aside for removal is left behind.
        QCOMPARE(QDir(folder).entryList({QStringLiteral(".removing-*")}, QDir::AllEntries | QDir::Hidden).size(), 0);
    }

    void publishFolderChecksTheHeldFolder()
    {
        const QString folder = freshFolder();
        const int parentFd = ::open(nameBytesNewFile(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(parentFd >= 0);
        QVERIFY(QDir().mkdir(folder + QStringLiteral("/ours.pending")));
        QVERIFY(writeFileNewFile(folder + QStringLiteral("/ours.pending/inside"), "ours"));
        // Identity of our folder, read once and passed to every call below. It stays valid through
        // the renames, which change names but not the inode.
        struct stat own;
        QVERIFY(::stat(nameBytesNewFile(folder + QStringLiteral("/ours.pending")).constData(), &own) == 0);
        QVERIFY(QDir().mkdir(folder + QStringLiteral("/taken")));
        int error = 0;
        QCOMPARE(NewFile::publishFolder(parentFd, "ours.pending", own.st_dev, own.st_ino, "taken", &error),
                 NewFile::Status::TargetExists);
        QVERIFY(exists(folder + QStringLiteral("/ours.pending/inside")));
        QCOMPARE(NewFile::publishFolder(parentFd, "ours.pending", own.st_dev, own.st_ino, "a/b"),
                 NewFile::Status::InvalidPath);

        // Another folder put under the pending name is neither published nor moved.
        QVERIFY(::rename(nameBytesNewFile(folder + QStringLiteral("/ours.pending")).constData(),
                         nameBytesNewFile(folder + QStringLiteral("/ours.moved")).constData())
                == 0);
        // Our folder still exists as "ours.moved", so its inode number cannot be given to this new
        // one and the two are certain to differ.
        QVERIFY(QDir().mkdir(folder + QStringLiteral("/ours.pending")));
        QCOMPARE(NewFile::publishFolder(parentFd, "ours.pending", own.st_dev, own.st_ino, "final", &error),
                 NewFile::Status::PublishFailed);
        QCOMPARE(error, ESTALE);
        QVERIFY(!exists(folder + QStringLiteral("/final")));
        // The rmdir doubles as a check: it succeeds only if the other folder is still there under
        // that name.
        QVERIFY(QDir().rmdir(folder + QStringLiteral("/ours.pending")));
        // A link to our folder is not our folder.
        QVERIFY(::symlink("ours.moved", nameBytesNewFile(folder + QStringLiteral("/ours.pending")).constData()) == 0);
        QCOMPARE(NewFile::publishFolder(parentFd, "ours.pending", own.st_dev, own.st_ino, "final", &error),
                 NewFile::Status::PublishFailed);
        QVERIFY(!exists(folder + QStringLiteral("/final")));
        // Succeeds only if the link itself was left in place, and frees the name for our folder.
        QVERIFY(::unlink(nameBytesNewFile(folder + QStringLiteral("/ours.pending")).constData()) == 0);

        QVERIFY(::rename(nameBytesNewFile(folder + QStringLiteral("/ours.moved")).constData(),
                         nameBytesNewFile(folder + QStringLiteral("/ours.pending")).constData())
                == 0);
        // With our folder back under the pending name the same device and inode match again, which
        // shows that the refusals came from the identity and did not disturb the folder.
        QCOMPARE(NewFile::publishFolder(parentFd, "ours.pending", own.st_dev, own.st_ino, "final", &error),
                 NewFile::Status::Ok);
        QCOMPARE(contentOf(folder + QStringLiteral("/final/inside")), QByteArray("ours"));
        QVERIFY(!exists(folder + QStringLiteral("/ours.pending")));
        ::close(parentFd);
    }

    void publishDescriptorLinksTheHeldFile()
    {
        const QString folder = freshFolder();
        const int folderFd = ::open(nameBytesNewFile(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folderFd >= 0);
        QVERIFY(writeFileNewFile(folder + QStringLiteral("/out.part"), "written by a child"));
        // The descriptor is opened for reading only, and the file was written by other means, so
        // publishing must not depend on a writable handle.
        const int fd = ::open(nameBytesNewFile(folder + QStringLiteral("/out.part")).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QVERIFY(writeFileNewFile(folder + QStringLiteral("/taken"), "existing"));
        QCOMPARE(NewFile::publishDescriptor(folderFd, fd, "out.part", "taken"), NewFile::Status::TargetExists);
        QCOMPARE(contentOf(folder + QStringLiteral("/taken")), QByteArray("existing"));

        // Another file under the pending name: ours is published, theirs keeps its name.
        QVERIFY(::rename(nameBytesNewFile(folder + QStringLiteral("/out.part")).constData(),
                         nameBytesNewFile(folder + QStringLiteral("/moved")).constData())
                == 0);
        QVERIFY(writeFileNewFile(folder + QStringLiteral("/out.part"), "theirs"));
        int error = 0;
        // The descriptor decides what is published, and the pending name only what is removed. Our
        // file gets the final name although it now stands under "moved", and the foreign file
        // under the pending name is kept and reported.
        QCOMPARE(NewFile::publishDescriptor(folderFd, fd, "out.part", "out", &error),
                 NewFile::Status::PendingNameLeft);
        QCOMPARE(error, ESTALE);
        QCOMPARE(contentOf(folder + QStringLiteral("/out")), QByteArray("written by a child"));
        QCOMPARE(contentOf(folder + QStringLiteral("/out.part")), QByteArray("theirs"));
        ::close(fd);

        const int fifoFolder = folderFd;
        QVERIFY(::mkfifo(nameBytesNewFile(folder + QStringLiteral("/fifo")).constData(), 0600) == 0);
        // Without O_NONBLOCK, opening a fifo for reading would wait for a writer that never comes.
        const int fifo = ::open(nameBytesNewFile(folder + QStringLiteral("/fifo")).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fifo >= 0);
        // The descriptor and the name agree here, so the refusal is due to the kind of object:
        // only a regular file may be published this way.
        QCOMPARE(NewFile::publishDescriptor(fifoFolder, fifo, "fifo", "fifo.out"), NewFile::Status::PublishFailed);
        QVERIFY(!exists(folder + QStringLiteral("/fifo.out")));
        ::close(fifo);
        ::close(folderFd);
    }

    // The swapping process again, against folders and files that somebody else wrote: what is
    // published under the final name is always the held object, never theirs.
    void swappingProcessNeverGetsItsObjectPublished_data()
    {
        QTest::addColumn<bool>("folders");
        QTest::newRow("folder") << true;
        QTest::newRow("descriptor") << false;
    }

    void swappingProcessNeverGetsItsObjectPublished()
    {
        QFETCH(bool, folders);
        const QString folder = freshFolder();
        const int parentFd = ::open(nameBytesNewFile(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(parentFd >= 0);
        Swapper swapper(folder);
        QVERIFY(swapper.running());
        int rounds = 0, wrong = 0, falseReports = 0, published = 0;
        QElapsedTimer elapsed;
        elapsed.start();
        for (; rounds < 2000 && elapsed.elapsed() < 3000; ++rounds) {
            const QString pending = folder + QStringLiteral("/pending-%1").arg(rounds);
            const QString theirs = folder + QStringLiteral("/theirs-%1").arg(rounds);
            const QString final = folder + QStringLiteral("/final-%1").arg(rounds);
            const QByteArray ourBytes = "ours " + QByteArray::number(rounds);
            // In the folder row a file "who" inside each folder tells the two apart, since a
            // folder has no content to compare; in the descriptor row the pending file itself is
            // read.
            const QString ourFile = folders ? pending + QStringLiteral("/who") : pending;
            const QString theirFile = folders ? theirs + QStringLiteral("/who") : theirs;
            if (folders) {
                QVERIFY(QDir().mkdir(pending));
                QVERIFY(QDir().mkdir(theirs));
            }
            QVERIFY(writeFileNewFile(ourFile, ourBytes));
            QVERIFY(writeFileNewFile(theirFile, "theirs"));
            const int ourFd = ::open(nameBytesNewFile(folders ? pending : ourFile).constData(),
                                     (folders ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
            QVERIFY(ourFd >= 0);
            struct stat own;
            // Read through the descriptor and before the swapper starts, so that the device and
            // inode are certain to be ours.
            QVERIFY(::fstat(ourFd, &own) == 0);

            QVERIFY(swapper.setRound(rounds));
            const QByteArray pendingName = "pending-" + QByteArray::number(rounds);
            const QByteArray finalName = "final-" + QByteArray::number(rounds);
            // Folders are identified by device and inode, files by the open descriptor. A folder
            // publish may rightly fail while their folder holds the pending name, so the checks
            // below accept a failure as long as it is true.
            const NewFile::Status result = folders
                ? NewFile::publishFolder(parentFd, pendingName, own.st_dev, own.st_ino, finalName)
                : NewFile::publishDescriptor(parentFd, ourFd, pendingName, finalName);
            QVERIFY(swapper.setRound(-1));

            const bool finalExists = exists(final);
            const QByteArray finalBytes = contentOf(folders ? final + QStringLiteral("/who") : final);
            if (finalExists && finalBytes != ourBytes)
                ++wrong; // their object stands under our final name
            // Both of these statuses claim that the final name was given, so it has to exist;
            // every other status claims the opposite, so it must not. With 'wrong' counted apart,
            // a false report is told from a wrong object.
            if (result == NewFile::Status::Ok || result == NewFile::Status::PendingNameLeft) {
                ++published;
                if (!finalExists)
                    ++falseReports;
            } else if (finalExists) {
                ++falseReports;
            }
            // Their object is still there under one of the two names.
            if (contentOf(folder + QStringLiteral("/theirs-%1").arg(rounds) + (folders ? QStringLiteral("/who") : QString()))
                    != "theirs"
                && contentOf(ourFile) != "theirs")
                ++wrong;
            ::close(ourFd);
        }
        qInfo("%d rounds, %ld exchanges, %d published", rounds, swapper.swaps(), published);
        QVERIFY2(swapper.swaps() > rounds, "the swapper did not run during the operations");
        // As failed publishes are tolerated round by round, a run in which all of them failed
        // would otherwise pass.
        QVERIFY(published > 0);
        QCOMPARE(wrong, 0);
        QCOMPARE(falseReports, 0);
        ::close(parentFd);
    }
};

QTEST_GUILESS_MAIN(tst_NewFile)
#include "tst_NewFile.moc"
