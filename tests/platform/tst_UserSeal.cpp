/*
 * Exercises sealing and opening of byte blobs under a key file that is made on first use. A test
 * takes a folder path of its own, plants or provokes a key state there, calls the sealing layer,
 * then checks the result, the failure code and what is left in the folder. Blobs are also
 * decrypted with libsodium directly, so an error shared by seal and open would still show. Tests
 * share the environment variables for the default folders and two hooks for publishing and folder
 * sync, which cleanup() resets. The same executable doubles as the child process of the
 * cross-process race.
 */
#include "platform/UserSeal.h"
#include "tests/KilledChild.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <new>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Passed by keyRaceBetweenProcesses() and recognised in main(), which then runs runRaceChild() in
// place of the tests.
const char raceChildOption[] = "--race-child";

// A file that cannot be opened and an empty one both give an empty array, so callers compare the
// content or its size and do not take the result as proof that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// NewOnly makes the call fail when the name is already taken, so a helper cannot overwrite a key
// or blob that the code under test has put there.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(bytes) == bytes.size();
}

// lstat() reports a link itself and not its target, which lets refusedKeyFile() see whether a link
// was replaced by a file. A missing entry gives 0, which is neither a folder nor a regular file to
// S_ISDIR and S_ISREG.
mode_t modeOf(const QString &path)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode;
}

// Hidden is needed to see temporary keys, whose names start with a dot, and System to see FIFOs
// and dangling links. Without them a leftover would go unnoticed in the tests that expect the key
// alone.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Opens a blob with libsodium directly, so that the stored layout (nonce, then the box) is
// checked apart from the code under test.
std::optional<QByteArray> openIndependently(const QByteArray &blob, const QByteArray &key)
{
    // The nonce takes 24 bytes and the authentication tag 16, so a blob under 40 bytes cannot be
    // valid. The check also keeps the size computed for the output below from going negative.
    if (key.size() != crypto_secretbox_KEYBYTES
        || blob.size() < int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        return std::nullopt;
    // The box starts right after the nonce, at byte 24; the nonce itself is read from the start of
    // the blob.
    const auto *in = reinterpret_cast<const unsigned char *>(blob.constData());
    // A blob of exactly 40 bytes leaves an output of length 0. Its success is an optional holding
    // an empty array, which callers must tell apart from nullopt.
    QByteArray out(blob.size() - int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES), '\0');
    // The tag is checked as part of opening: a wrong key or a changed byte gives a nonzero result
    // and no plaintext is handed out.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(out.data()),
                                   in + crypto_secretbox_NONCEBYTES,
                                   blob.size() - crypto_secretbox_NONCEBYTES, in,
                                   reinterpret_cast<const unsigned char *>(key.constData()))
        != 0)
        return std::nullopt;
    return out;
}

// The publish hook receives the key folder and nothing else, so the key it writes and the count of
// its calls travel through globals. losingTheRaceAdoptsTheWinnersKey() sets both before it
// installs the hook.
QByteArray g_rivalKey;
int g_hookCalls = 0;

// A rival sealer writes its key as this layer does: 0600.
void publishRivalKey(const QString &keyFolder)
{
    // Counted even if the write below finds the name taken, so the number tells how often the
    // sealing code reached the point of publishing.
    ++g_hookCalls;
    const QString path = keyFolder + QStringLiteral("/user-seal.key");
    writeFile(path, g_rivalKey);
    // Creation follows the umask: with 022 the file would be 0644, which the sealing code refuses
    // as unprotected. Setting the permissions afterwards gives 0600 under any umask.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

// Set in the encoded form the sync hook receives, because failFolderSync() compares the bytes of
// the two paths exactly; a trailing slash would be enough to miss.
QByteArray g_failingFolder;
QList<QByteArray> g_syncedFolders;

// Returns an errno value for the one chosen folder and 0 for others. Recording the folder first
// lets a test prove that the failure it saw came from a sync of the folder it meant.
int failFolderSync(const QByteArray &folder)
{
    g_syncedFolders.append(folder);
    return folder == g_failingFolder ? EIO : 0;
}

// The digest of a file by the system's own tool.
QByteArray sha256sum(const QString &path)
{
    QProcess tool;
    // The arguments go to the tool as a list, without a shell, so the path needs no quoting.
    tool.start(QStringLiteral("sha256sum"), {path});
    if (!tool.waitForFinished(-1) || tool.exitCode() != 0)
        return QByteArray();
    // The tool prints the digest, blanks and the file name; the part before the first blank is the
    // 64 hex digits. A failed run gives an empty array instead, which the caller's size check
    // catches.
    return tool.readAllStandardOutput().split(' ').value(0);
}

// A key file made directly, with exactly the given mode.
bool plantKey(const QString &path, const QByteArray &key, mode_t mode)
{
    // O_EXCL refuses an existing name, so a planted key is sure to be a new file. The final mode
    // cannot be given here, since the umask would cut it: 0666 under umask 022 would become 0644.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // fchmod() ignores the umask and runs only after a complete write, so true means both the
    // bytes and the exact mode are in place.
    const bool written = ::write(fd, key.constData(), size_t(key.size())) == key.size() && ::fchmod(fd, mode) == 0;
    ::close(fd);
    return written;
}

// Child side of the cross-process race: announce readiness, wait for the start signal,
// seal, and leave the blob for the parent to open.
int runRaceChild(const QString &workFolder)
{
    // The process id keeps the children's files apart and is also part of the sealed text, so the
    // parent can match each blob to its file name.
    const QString id = QString::number(::getpid());
    // The file's existence is the signal, so it can be empty. The parent counts these names before
    // it lets the race start.
    if (!writeFile(workFolder + QStringLiteral("/ready-") + id, QByteArray()))
        return 2;
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(workFolder + QStringLiteral("/go"))) {
        // The limit ends a child whose parent died or gave up before writing the start file. Exit
        // codes differ by step: 2 for the ready file, 3 for this wait, 4 for sealing and 5 for
        // storing the blob.
        if (waited.elapsed() > 60000)
            return 3;
        QThread::usleep(100);
    }
    QString failure;
    // seal() takes its folder from the environment, where the parent has set KESTRILON_KEY_DIR for
    // its children, so this path covers the default folder as well as the race.
    const std::optional<QByteArray> blob = UserSeal::seal("child " + id.toUtf8(), &failure);
    if (!blob) {
        // The parent forwards the child's error channel, so the failure code appears in the test's
        // own output beside exit code 4.
        fprintf(stderr, "%s\n", qPrintable(failure));
        return 4;
    }
    return writeFile(workFolder + QStringLiteral("/blob-") + id, *blob) ? 0 : 5;
}

}

class tst_UserSeal : public QObject
{
    Q_OBJECT

private:
    // Holds the folders of the test cases and the default data and key folders; QTemporaryDir
    // removes the whole tree when the test object goes.
    QTemporaryDir m_root;
    int m_folderCount = 0;

    // Gives a new path, case-1, case-2 and so on, but creates nothing there. Tests that need an
    // existing folder call mkpath() themselves; others rely on its absence to see whether the code
    // under test makes it.
    QString freshFolder()
    {
        return m_root.path() + QStringLiteral("/case-") + QString::number(++m_folderCount);
    }

    // Must name the file the sealing layer uses, as must publishRivalKey(): planted keys and the
    // checks of folder contents depend on it.
    static QString keyPath(const QString &folder) { return folder + QStringLiteral("/user-seal.key"); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // sodium_init() returns 1 when the library is already set up, so only a negative value is
        // a failure. The tests' own random keys and direct decryption need it done first.
        QVERIFY(sodium_init() >= 0);
        // Both defaults point below the temporary root, so calls without an explicit folder do not
        // touch the key of the account that runs the tests.
        qputenv("KESTRILON_DATA_DIR", QFile::encodeName(m_root.path() + QStringLiteral("/data")));
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(m_root.path() + QStringLiteral("/keys")));
    }

    // Qt Test runs this after each test function and data row, also when a failed check returned
    // early. A hook left installed would otherwise make the next case fail or count calls that are
    // not its own.
    void cleanup()
    {
        UserSeal::setBeforeKeyPublishForTesting(nullptr);
        UserSeal::setFolderSyncFaultForTesting(nullptr);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("plaintext");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray("x");
        // The length is given because the bytes contain NULs; without it the array would end
        // before its first byte. The seven bytes include one above 0x7f.
        QTest::newRow("binary with zeros") << QByteArray("\0\x01\xff\0{}\n", 7);
        QByteArray large(1 << 20, Qt::Uninitialized);
        randombytes_buf(large.data(), size_t(large.size()));
        QTest::newRow("1 MiB") << large;
    }

    void roundTrip()
    {
        QFETCH(QByteArray, plaintext);
        const QString folder = freshFolder();
        QString failure;
        const std::optional<QByteArray> blob = UserSeal::sealWithKeyFolder(plaintext, folder, &failure);
        QVERIFY2(blob, qPrintable(failure));
        // The cost of sealing does not depend on the content: one byte of plaintext gives a blob
        // of 1 + 24 + 16 = 41 bytes.
        QCOMPARE(blob->size(), plaintext.size() + UserSeal::overhead);
        const std::optional<QByteArray> opened = UserSeal::openWithKeyFolder(*blob, folder, &failure);
        QVERIFY2(opened, qPrintable(failure));
        QCOMPARE(*opened, plaintext);

        // Nonce first, then the secretbox, under the key stored in the file.
        const std::optional<QByteArray> independent = openIndependently(*blob, readFile(keyPath(folder)));
        // Kept apart from the comparison below, since an empty plaintext must be told from a
        // failed decryption.
        QVERIFY(independent);
        QCOMPARE(*independent, plaintext);
    }

    // Shows that the default folder is looked up at each call and not once per process: the
    // variables change between two seals, and the second seal and open follow them.
    void defaultKeyFolderFollowsEnvironment()
    {
        const QString keys = freshFolder();
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(keys));
        const std::optional<QByteArray> blob = UserSeal::seal("default");
        QVERIFY(blob);
        // A folder named by KESTRILON_KEY_DIR holds the key directly; the "keys" part is added
        // only to the data folder.
        QVERIFY(QFileInfo(keyPath(keys)).isFile());
        QCOMPARE(UserSeal::open(*blob).value_or(QByteArray()), QByteArray("default"));

        // Without a key folder of its own the key goes below the data folder.
        const QString data = freshFolder();
        // Set before the other variable is removed, so that the fallback already points to a new
        // folder when it comes into effect.
        qputenv("KESTRILON_DATA_DIR", QFile::encodeName(data));
        qunsetenv("KESTRILON_KEY_DIR");
        QVERIFY(UserSeal::seal("below data"));
        QVERIFY(QFileInfo(keyPath(data + QStringLiteral("/keys"))).isFile());
        QVERIFY(!UserSeal::open(*blob)); // another key now
        // Later tests that use the default must find the value from initTestCase() again, because
        // the environment outlives this test.
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(m_root.path() + QStringLiteral("/keys")));
    }

    void keyIsKeptAcrossCalls()
    {
        const QString folder = freshFolder();
        const std::optional<QByteArray> first = UserSeal::sealWithKeyFolder("one", folder);
        QVERIFY(first);
        // Read between the two seals, so the comparison after the second one shows whether the key
        // was replaced.
        const QByteArray key = readFile(keyPath(folder));
        QCOMPARE(key.size(), UserSeal::keySize);
        const std::optional<QByteArray> second = UserSeal::sealWithKeyFolder("one", folder);
        QVERIFY(second);
        QCOMPARE(readFile(keyPath(folder)), key);
        // A fresh nonce every time: the same plaintext never gives the same blob.
        QVERIFY(first->left(UserSeal::nonceSize) != second->left(UserSeal::nonceSize));
        // Follows from the nonce differing, and would also catch a second blob copied from the
        // first.
        QVERIFY(*first != *second);
        QCOMPARE(UserSeal::openWithKeyFolder(*first, folder).value_or(QByteArray()), QByteArray("one"));
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("user-seal.key")});
    }

    void anotherKeyFails()
    {
        const QString mine = freshFolder();
        const QString theirs = freshFolder();
        const std::optional<QByteArray> blob = UserSeal::sealWithKeyFolder("secret", mine);
        QVERIFY(blob);
        // This seal is made only for its side effect: without a key in the other folder the open
        // below would fail with user_seal_key_missing and say nothing about a wrong key.
        QVERIFY(UserSeal::sealWithKeyFolder("theirs", theirs));
        QVERIFY(readFile(keyPath(mine)) != readFile(keyPath(theirs)));
        QString failure;
        QVERIFY(!UserSeal::openWithKeyFolder(*blob, theirs, &failure));
        QCOMPARE(failure, QStringLiteral("user_seal_blob_rejected"));
    }

    // Opening with a newly made key could not succeed and would leave a key that matches no blob.
    // The test therefore checks that a failed open leaves a missing folder missing and an empty
    // one empty.
    void openNeverCreatesAKey()
    {
        const QString sealer = freshFolder();
        const std::optional<QByteArray> blob = UserSeal::sealWithKeyFolder("secret", sealer);
        QVERIFY(blob);

        QString failure;
        const QString absent = freshFolder();
        QVERIFY(!UserSeal::openWithKeyFolder(*blob, absent, &failure));
        QCOMPARE(failure, QStringLiteral("user_seal_key_missing"));
        QVERIFY(!QFileInfo::exists(absent));

        const QString empty = freshFolder();
        QVERIFY(QDir().mkpath(empty));
        QVERIFY(!UserSeal::openWithKeyFolder(*blob, empty, &failure));
        QCOMPARE(failure, QStringLiteral("user_seal_key_missing"));
        QVERIFY(entriesOf(empty).isEmpty());
    }

    void everyAlteredBitFails()
    {
        const QString folder = freshFolder();
        const std::optional<QByteArray> blob = UserSeal::sealWithKeyFolder("a short secret", folder);
        QVERIFY(blob);
        // The 14 bytes of text make a blob of 54: bytes 0 to 23 are the nonce, 24 to 39 the tag
        // and 40 to 53 the ciphertext. That gives 54 * 8 = 432 altered blobs, each with one bit
        // flipped in a new copy.
        for (int i = 0; i < blob->size(); ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                QByteArray altered = *blob;
                altered[i] = char(altered.at(i) ^ (1 << bit));
                QString failure;
                QVERIFY2(!UserSeal::openWithKeyFolder(altered, folder, &failure),
                         qPrintable(QStringLiteral("byte %1 bit %2").arg(i).arg(bit)));
                QCOMPARE(failure, QStringLiteral("user_seal_blob_rejected"));
            }
        }
    }

    void truncatedOrExtendedBlobFails()
    {
        const QString folder = freshFolder();
        const std::optional<QByteArray> blob = UserSeal::sealWithKeyFolder("a short secret", folder);
        QVERIFY(blob);
        // With an overhead of 40, lengths 0 to 39 are refused for their size alone, while 40 to 53
        // are long enough to be tried and fail authentication. The full length is left out because
        // it opens.
        for (int length = 0; length < blob->size(); ++length) {
            QString failure;
            QVERIFY2(!UserSeal::openWithKeyFolder(blob->left(length), folder, &failure),
                     qPrintable(QString::number(length)));
            QCOMPARE(failure, length < UserSeal::overhead ? QStringLiteral("user_seal_blob_too_short")
                                                           : QStringLiteral("user_seal_blob_rejected"));
        }
        // A byte added at the end changes the authenticated box; one added in front also shifts
        // the nonce by a position. Extra bytes must not be ignored at either end.
        QVERIFY(!UserSeal::openWithKeyFolder(*blob + '\0', folder));
        QVERIFY(!UserSeal::openWithKeyFolder(QByteArray(1, '\0') + *blob, folder));
    }

    void emptyBlobFails()
    {
        const QString folder = freshFolder();
        // The key has to exist, so that the blob is the only thing left to refuse in the calls
        // below.
        QVERIFY(UserSeal::sealWithKeyFolder("make a key", folder));
        QString failure;
        QVERIFY(!UserSeal::openWithKeyFolder(QByteArray(), folder, &failure));
        QCOMPARE(failure, QStringLiteral("user_seal_blob_too_short"));
        // The smallest real blob (an empty plaintext) is exactly the overhead.
        const std::optional<QByteArray> smallest = UserSeal::sealWithKeyFolder(QByteArray(), folder);
        QVERIFY(smallest);
        QCOMPARE(smallest->size(), UserSeal::overhead);
        // Forty zero bytes pass the length check and reach authentication, which is why the code
        // is not the one for a short blob.
        QVERIFY(!UserSeal::openWithKeyFolder(QByteArray(UserSeal::overhead, '\0'), folder, &failure));
        QCOMPARE(failure, QStringLiteral("user_seal_blob_rejected"));
    }

    void keyAndFolderModes_data()
    {
        QTest::addColumn<int>("mask");
        // Under 000 nothing is taken from the mode a file is created with, so a folder made with
        // the usual 0777 would stay open to everybody. 022 and 077 check that the result is the
        // same under stricter masks.
        QTest::newRow("umask 000") << 0;
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 077") << 077;
    }

    void keyAndFolderModes()
    {
        QFETCH(int, mask);
        // None of the three levels exists yet, so the sealing code has to create each of them and
        // each mode can be checked.
        const QString top = freshFolder();
        const QString folder = top + QStringLiteral("/nested/keys");
        // The umask belongs to the whole process. It is changed for the one call and put back
        // before the first check, since a failing QVERIFY returns from the function at once.
        const mode_t previous = ::umask(mode_t(mask));
        const std::optional<QByteArray> blob = UserSeal::sealWithKeyFolder("modes", folder);
        ::umask(previous);
        QVERIFY(blob);
        for (const QString &created : {top, top + QStringLiteral("/nested"), folder}) {
            const mode_t mode = modeOf(created);
            QVERIFY2(S_ISDIR(mode), qPrintable(created));
            // The mask 07777 includes the setuid, setgid and sticky bits, so an extra special bit
            // fails as well.
            QCOMPARE(mode & 07777, mode_t(0700));
        }
        const mode_t keyMode = modeOf(keyPath(folder));
        QVERIFY(S_ISREG(keyMode));
        QCOMPARE(keyMode & 07777, mode_t(0600));
        QCOMPARE(QFileInfo(keyPath(folder)).size(), qint64(UserSeal::keySize));
        // Nothing but the key is left in the folder: no temporary file.
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("user-seal.key")});
    }

    void unusableKeyFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("code");
        // An "@" at the start stands for the case's own base folder, whose path is not known while
        // the rows are built.
        QTest::newRow("empty") << QString() << "user_seal_no_key_folder";
        QTest::newRow("relative") << "relative/keys" << "user_seal_key_folder_unusable";
        QTest::newRow("a regular file") << "@file" << "user_seal_key_folder_unusable";
        QTest::newRow("below a regular file") << "@file/keys" << "user_seal_key_folder_unusable";
    }

    void unusableKeyFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, code);
        const QString base = freshFolder();
        QVERIFY(QDir().mkpath(base));
        QVERIFY(writeFile(base + QStringLiteral("/file"), "not a folder"));
        // Turns "@file/keys" into the base folder followed by "/file/keys". The empty and the
        // relative path have no "@" and reach the sealing code as they are.
        if (folder.startsWith(QLatin1Char('@')))
            folder = base + QLatin1Char('/') + folder.mid(1);
        QString failure;
        QVERIFY(!UserSeal::sealWithKeyFolder("x", folder, &failure));
        QCOMPARE(failure, code);
        // A path that runs into a regular file must neither replace nor change that file; the
        // listing below shows that nothing was created beside it.
        QCOMPARE(readFile(base + QStringLiteral("/file")), QByteArray("not a folder"));
        QCOMPARE(entriesOf(base), QStringList{QStringLiteral("file")});
    }

    void refusedKeyFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("code");
        // The target is a usable key, so what is refused is the link itself. The dangling row adds
        // that creating a key through the link is refused too.
        QTest::newRow("link to a valid key") << "link" << "user_seal_key_is_link";
        QTest::newRow("dangling link") << "dangling" << "user_seal_key_is_link";
        QTest::newRow("folder") << "folder" << "user_seal_key_not_regular_file";
        QTest::newRow("fifo") << "fifo" << "user_seal_key_not_regular_file";
        // The number after "size " is parsed by the test. 31 and 33 lie on either side of the 32
        // bytes a key must have.
        QTest::newRow("empty") << "size 0" << "user_seal_key_wrong_size";
        QTest::newRow("31 bytes") << "size 31" << "user_seal_key_wrong_size";
        QTest::newRow("33 bytes") << "size 33" << "user_seal_key_wrong_size";
    }

    void refusedKeyFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, code);
        // A valid key elsewhere, and a blob sealed with it.
        const QString elsewhere = freshFolder();
        // The blob would open with the key it was sealed with, so a refusal below is due to the
        // key entry and not to the blob.
        const std::optional<QByteArray> blob = UserSeal::sealWithKeyFolder("payload", elsewhere);
        QVERIFY(blob);

        const QString folder = freshFolder();
        QVERIFY(QDir().mkpath(folder));
        const QString key = keyPath(folder);
        // Stays null for links, the folder and the FIFO, which have no content to compare; the
        // check near the end uses this to skip them.
        QByteArray content;
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(keyPath(elsewhere), key));
        } else if (kind == QLatin1String("dangling")) {
            QVERIFY(QFile::link(folder + QStringLiteral("/absent-target"), key));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(key));
        } else if (kind == QLatin1String("fifo")) {
            // A plain open for reading waits on a FIFO until a writer comes, and here none does. A
            // key opened that way would hang this row instead of failing it.
            QCOMPARE(::mkfifo(QFile::encodeName(key).constData(), 0600), 0);
        } else {
            // mid(5) drops "size ", so "size 31" cuts the valid key by one byte. For "size 33"
            // left() can give only the 32 that exist, and the step below adds one 'k'.
            content = readFile(keyPath(elsewhere)).left(kind.mid(5).toInt());
            if (content.size() < kind.mid(5).toInt())
                content += QByteArray(kind.mid(5).toInt() - content.size(), 'k');
            QVERIFY(writeFile(key, content));
        }
        // Includes the file type, so a link replaced by a regular file would show even if the
        // permission bits stayed equal.
        const mode_t before = modeOf(key);

        QString failure;
        QVERIFY(!UserSeal::sealWithKeyFolder("x", folder, &failure));
        QCOMPARE(failure, code);
        // Emptied so that the code compared next was set by the open and is not left from the
        // seal.
        failure.clear();
        QVERIFY(!UserSeal::openWithKeyFolder(*blob, folder, &failure));
        QCOMPARE(failure, code);

        // The refused entry is left exactly as it was, and no key appears in its place.
        QCOMPARE(modeOf(key), before);
        if (!content.isNull())
            QCOMPARE(readFile(key), content);
        // Creating a key through the dangling link would have made its target, which this would
        // reveal. The folder listing below would show it as well.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/absent-target")));
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("user-seal.key")});
    }

    void losingTheRaceAdoptsTheWinnersKey()
    {
        const QString folder = freshFolder();
        // Random, so the key the sealer drew for itself cannot be equal to it and the comparison
        // below tells the two apart.
        g_rivalKey = QByteArray(UserSeal::keySize, Qt::Uninitialized);
        randombytes_buf(g_rivalKey.data(), size_t(g_rivalKey.size()));
        g_hookCalls = 0;
        // The hook runs when the sealer has its own key ready but has not yet given it the final
        // name. The rival's file takes that name first, so publishing must fail without replacing
        // it.
        UserSeal::setBeforeKeyPublishForTesting(&publishRivalKey);

        QString failure;
        const std::optional<QByteArray> blob = UserSeal::sealWithKeyFolder("mine", folder, &failure);
        QVERIFY2(blob, qPrintable(failure));
        QCOMPARE(g_hookCalls, 1);
        // The rival's key is still on disk, and the blob opens with it: the sealer dropped the key
        // it had drawn and read the winner's. Had it sealed with its own, the blob could not be
        // opened after this call.
        QCOMPARE(readFile(keyPath(folder)), g_rivalKey);
        QCOMPARE(openIndependently(*blob, g_rivalKey).value_or(QByteArray()), QByteArray("mine"));
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("user-seal.key")});

        // Once a key exists nothing is published again.
        QVERIFY(UserSeal::sealWithKeyFolder("again", folder));
        // Still 1 after a second seal, which found the key and did not reach the hook.
        QCOMPARE(g_hookCalls, 1);
    }

    void keyRaceBetweenThreads()
    {
        const QString folder = freshFolder();
        constexpr int threads = 8;
        constexpr int rounds = 20;
        // A start barrier: each worker adds one and spins until all eight have, so their first
        // seals meet in a folder that does not exist yet.
        std::atomic<int> ready{0};
        std::atomic<int> failures{0};
        // Sized in advance, so workers write to separate elements and need no lock. Thread 2 in
        // round 5 owns slot 2 * 20 + 5 = 45. The joins make the writes visible to the check at the
        // end.
        std::vector<QByteArray> blobs(threads * rounds);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // The thread number is captured by value, since the loop variable changes while the
            // workers run; the rest is shared by reference and outlives them because of the joins.
            workers.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < threads) {
                }
                for (int r = 0; r < rounds; ++r) {
                    const QByteArray plain = QByteArray::number(t) + '/' + QByteArray::number(r);
                    const std::optional<QByteArray> sealed = UserSeal::sealWithKeyFolder(plain, folder);
                    const std::optional<QByteArray> opened =
                        sealed ? UserSeal::openWithKeyFolder(*sealed, folder) : std::nullopt;
                    // Workers count failures instead of using QVERIFY, which would only return
                    // from the lambda; the main thread checks the total after the joins.
                    if (!opened || *opened != plain)
                        failures.fetch_add(1);
                    else
                        blobs[size_t(t * rounds + r)] = *sealed;
                }
            });
        }
        for (std::thread &w : workers)
            w.join();
        QCOMPARE(failures.load(), 0);
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("user-seal.key")});
        // Opening all 160 blobs with the one key on disk proves that no thread sealed with a key
        // that lost the race, even where its own open succeeded at the time.
        const QByteArray key = readFile(keyPath(folder));
        for (const QByteArray &blob : blobs)
            QVERIFY(openIndependently(blob, key));
    }

    void keyRaceBetweenProcesses_data()
    {
        QTest::addColumn<int>("round");
        // The rows repeat one and the same race, because a single run may happen to interleave
        // harmlessly; the number serves to name the row.
        for (int i = 0; i < 5; ++i)
            QTest::newRow(qPrintable(QStringLiteral("round %1").arg(i))) << i;
    }

    void keyRaceBetweenProcesses()
    {
        const QString work = freshFolder();
        // Left uncreated, so the sealers also race to make the folder. The ready, go and blob
        // files stay one level up and do not mix with its contents.
        const QString folder = work + QStringLiteral("/keys");
        QVERIFY(QDir().mkpath(work));
        constexpr int children = 6;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Set in a copy for the children; this process keeps its own default and names the folder
        // explicitly in its threads.
        environment.insert(QStringLiteral("KESTRILON_KEY_DIR"), folder);
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = 0; i < children; ++i) {
            processes.push_back(std::make_unique<QProcess>());
            processes.back()->setProcessEnvironment(environment);
            processes.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Starts this same executable with two arguments, which makes argc 3 in the child and
            // sends it to runRaceChild().
            processes.back()->start(QCoreApplication::applicationFilePath(),
                                    {QString::fromLatin1(raceChildOption), work});
            QVERIFY(processes.back()->waitForStarted());
        }
        QElapsedTimer waited;
        waited.start();
        // Counts the children's ready files, so the start is not given while a process is still
        // loading. The time limit turns a child that never reports into a failure instead of a
        // hang.
        while (entriesOf(work).filter(QStringLiteral("ready-")).size() < children) {
            QVERIFY2(waited.elapsed() < 60000, "children did not get ready");
            QThread::msleep(1);
        }
        // In-process sealers join the race at the same moment.
        std::atomic<bool> go{false};
        // As in the race between threads, failures are counted here and checked after the joins.
        std::atomic<int> threadFailures{0};
        std::vector<std::thread> threads;
        std::vector<QByteArray> threadBlobs(4);
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load()) {
                }
                const std::optional<QByteArray> blob = UserSeal::sealWithKeyFolder("thread", folder);
                if (blob)
                    threadBlobs[size_t(t)] = *blob;
                else
                    threadFailures.fetch_add(1);
            });
        }
        // The children poll for this file and the threads for the flag, so the two are released
        // one directly after the other. The file is checked first, as children without it would
        // wait until their limit.
        QVERIFY(writeFile(work + QStringLiteral("/go"), QByteArray()));
        go.store(true);
        for (std::thread &t : threads)
            t.join();
        for (const auto &process : processes) {
            // Waits without a limit, which cannot last for the start signal at least, since a
            // child gives up on that by itself. A nonzero exit code names the step that failed.
            QVERIFY(process->waitForFinished(-1));
            QCOMPARE(process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(process->exitCode(), 0);
        }
        QCOMPARE(threadFailures.load(), 0);

        // One key, no leftovers, and everybody sealed with it.
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("user-seal.key")});
        const QByteArray key = readFile(keyPath(folder));
        const QStringList blobFiles = entriesOf(work).filter(QStringLiteral("blob-"));
        // Checked before the loop, which would pass without a single comparison if no blob had
        // been written.
        QCOMPARE(blobFiles.size(), children);
        for (const QString &name : blobFiles) {
            const std::optional<QByteArray> opened = openIndependently(readFile(work + QLatin1Char('/') + name), key);
            QVERIFY2(opened, qPrintable(name));
            // "blob-" has five characters, so a file named blob-4711 must hold the text "child
            // 4711".
            QCOMPARE(*opened, "child " + name.mid(5).toUtf8());
        }
        for (const QByteArray &blob : threadBlobs)
            QCOMPARE(openIndependently(blob, key).value_or(QByteArray()), QByteArray("thread"));
    }

    // A key is never used to seal while its folder entry may still be only in memory.
    void failedFolderSyncSealsNothing_data()
    {
        QTest::addColumn<QString>("situation");
        // The rows differ in which folder entry is in doubt: the new key's name in its folder, the
        // new folder's name in its parent, or the name of a key that was already there.
        QTest::newRow("new key") << "new key";
        QTest::newRow("new key folder") << "new folder";
        QTest::newRow("existing key, first use") << "existing key";
    }

    void failedFolderSyncSealsNothing()
    {
        QFETCH(QString, situation);
        const QString folder = freshFolder();
        const QByteArray planted(UserSeal::keySize, 'k');
        // Encoded as the hook will see it. This is the folder whose sync fails unless the
        // situation below picks another.
        g_failingFolder = QFile::encodeName(folder);
        if (situation == QLatin1String("new folder")) {
            // The entry of a new folder is stored in its parent, here the temporary root, so that
            // is the sync which has to fail.
            g_failingFolder = QFile::encodeName(m_root.path());
        } else if (situation == QLatin1String("existing key")) {
            QVERIFY(QDir().mkpath(folder));
            // mkpath() follows the umask and could leave the folder writable by the group. With
            // 0700 its protection cannot be the reason for the refusal.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QVERIFY(plantKey(keyPath(folder), planted, 0600));
        }
        g_syncedFolders.clear();
        UserSeal::setFolderSyncFaultForTesting(&failFolderSync);

        QString failure;
        QVERIFY(!UserSeal::sealWithKeyFolder("secret", folder, &failure));
        QCOMPARE(failure, QStringLiteral("user_seal_key_not_synced"));
        // Shows that the sync was attempted on the intended folder and that the code above was not
        // reached some other way.
        QVERIFY(g_syncedFolders.contains(g_failingFolder));
        // Trying again while the folder still cannot be synced hands out nothing either,
        // although a key may now stand in the folder.
        failure.clear();
        QVERIFY(!UserSeal::sealWithKeyFolder("secret", folder, &failure));
        QCOMPARE(failure, QStringLiteral("user_seal_key_not_synced"));
        // Empty when the failed attempts left no key. If there is one, it has to survive the
        // successful seal below unchanged.
        const QByteArray key = readFile(keyPath(folder));
        if (situation == QLatin1String("existing key"))
            QCOMPARE(key, planted);

        // Once the folder syncs, sealing works with the same key, and reports no failure.
        UserSeal::setFolderSyncFaultForTesting(nullptr);
        // A leftover text that success must clear; an untouched string would fail the check for
        // emptiness.
        failure = QStringLiteral("stale");
        const std::optional<QByteArray> blob = UserSeal::sealWithKeyFolder("secret", folder, &failure);
        QVERIFY2(blob, qPrintable(failure));
        QVERIFY(failure.isEmpty());
        // A key found after a failed sync is synced again and used, not replaced by a new one.
        if (!key.isEmpty())
            QCOMPARE(readFile(keyPath(folder)), key);
        QCOMPARE(openIndependently(*blob, readFile(keyPath(folder))).value_or(QByteArray()), QByteArray("secret"));
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("user-seal.key")});
    }

    // kill -9 while a first key is made, then a seal in the next run: the folder holds the key
    // alone. A temporary key file never published sealed nothing; one that is a second name of the
    // key (a kill in the link fallback) is only a name.
    void killedKeyCreationLeavesNoTemporaryFile_data()
    {
        QTest::addColumn<QString>("situation");
        // The first two rows let the real code die at a hook; the other three build by hand the
        // state that such a death or a second process can leave.
        QTest::newRow("killed after writing the temporary key") << "kill before publish";
        QTest::newRow("killed after publishing, before the folder sync") << "kill at folder sync";
        QTest::newRow("killed right after creating the temporary file") << "empty temporary";
        QTest::newRow("temporary key beside a key another process published") << "beside a key";
        QTest::newRow("temporary name that is a second name of the key") << "second name";
    }

    void killedKeyCreationLeavesNoTemporaryFile()
    {
        QFETCH(QString, situation);
        const QString folder = freshFolder();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Has the shape of a writer's temporary name: a leading dot, the key's name, 16 hex digits
        // and ".tmp". A differently formed name would not test the clearing of leftovers.
        const QString temporary = folder + QStringLiteral("/.user-seal.key.0123456789abcdef.tmp");
        const QByteArray planted(UserSeal::keySize, 'p');
        if (situation.startsWith(QLatin1String("kill"))) {
            // SIGKILL cannot be caught, so no destructor or error path of the sealing code gets to
            // tidy up. The lambda runs in a process of its own, and the hooks it installs end with
            // that process.
            QVERIFY2(diedKilled([&] {
                         if (situation == QLatin1String("kill before publish"))
                             UserSeal::setBeforeKeyPublishForTesting([](const QString &) { ::raise(SIGKILL); });
                         else
                             UserSeal::setFolderSyncFaultForTesting([](const QByteArray &) { ::raise(SIGKILL); return 0; });
                         UserSeal::sealWithKeyFolder("secret", folder);
                     }),
                     "the key creation was not cut off");
            if (situation == QLatin1String("kill before publish")) {
                // The state to recover from: one temporary file and no published key. Without this
                // check the seal below might be working on a folder that was empty all along.
                QCOMPARE(entriesOf(folder).size(), 1);
                QVERIFY(entriesOf(folder).first().startsWith(QStringLiteral(".user-seal.key.")));
            }
        } else if (situation == QLatin1String("empty temporary")) {
            QVERIFY(writeFile(temporary, QByteArray()));
        } else if (situation == QLatin1String("beside a key")) {
            QVERIFY(plantKey(keyPath(folder), planted, 0600));
            // The two keys differ, 'p' against 't', so a seal that took up the temporary one would
            // fail the comparison with the planted key.
            QVERIFY(plantKey(temporary, QByteArray(UserSeal::keySize, 't'), 0600));
        } else {
            QVERIFY(plantKey(keyPath(folder), planted, 0600));
            // A hard link gives one file two names. Removing the temporary name must leave the key
            // and its content reachable under the other.
            QCOMPARE(::link(QFile::encodeName(keyPath(folder)).constData(), QFile::encodeName(temporary).constData()), 0);
        }

        QString failure;
        const std::optional<QByteArray> blob = UserSeal::sealWithKeyFolder("secret", folder, &failure);
        QVERIFY2(blob, qPrintable(failure));
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("user-seal.key")});
        const QByteArray key = readFile(keyPath(folder));
        // Where a key had already been published it must be kept. In the other situations nothing
        // was planted, and it is enough that the blob opens with the key now in the folder.
        if (situation == QLatin1String("beside a key") || situation == QLatin1String("second name"))
            QCOMPARE(key, planted);
        QCOMPARE(openIndependently(*blob, key).value_or(QByteArray()), QByteArray("secret"));
    }

    // A writer between creating its temporary key and publishing it holds the folder: its file is
    // not taken for an abandoned one; once it lets go, the next seal clears what is left.
    void liveKeyWritersFileIsLeftAlone()
    {
        const QString folder = freshFolder();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(plantKey(keyPath(folder), QByteArray(UserSeal::keySize, 'p'), 0600));
        const QString temporary = folder + QStringLiteral("/.user-seal.key.fedcba9876543210.tmp");
        QVERIFY(plantKey(temporary, QByteArray(UserSeal::keySize, 't'), 0600));
        // A folder can be locked through a read-only descriptor. An flock() lock belongs to this
        // open file, so it also stands against another open of the same folder within this
        // process.
        const int held = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(held >= 0);
        // Plays a writer that is still at work. The lock is shared, so the seal below can go on
        // and finish; it only has to leave the temporary file where it is.
        QCOMPARE(::flock(held, LOCK_SH), 0);
        QVERIFY(UserSeal::sealWithKeyFolder("secret", folder));
        QVERIFY(QFileInfo::exists(temporary));
        ::close(held);
        // Closing the descriptor has released the lock, so this seal finds nobody at work and
        // removes the file.
        QVERIFY(UserSeal::sealWithKeyFolder("secret", folder));
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("user-seal.key")});
    }

    void successLeavesNoFailureCode()
    {
        const QString folder = freshFolder();
        // Set on purpose: a function that writes the string only on failure would leave this text.
        // The first call covers making a key and the later one opening with it.
        QString failure = QStringLiteral("stale");
        const std::optional<QByteArray> blob = UserSeal::sealWithKeyFolder("first key", folder, &failure);
        QVERIFY(blob);
        QCOMPARE(failure, QString());
        failure = QStringLiteral("stale");
        QVERIFY(UserSeal::openWithKeyFolder(*blob, folder, &failure));
        QCOMPARE(failure, QString());
    }

    // As ssh refuses a private key that others can read: an open key or key folder is neither
    // used nor repaired.
    void unprotectedKeyRefused_data()
    {
        QTest::addColumn<int>("keyMode");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<bool>("foreignKey");
        QTest::addColumn<bool>("foreignFolder");
        QTest::addColumn<bool>("refused");
        // For the key file one permission bit for group or others is enough to refuse it, down to
        // the single execute bit in 0610 and 0601. The owner's bits do not matter, as the accepted
        // 0400 and 0700 show.
        QTest::newRow("key 0644") << 0644 << 0700 << false << false << true;
        QTest::newRow("key 0640") << 0640 << 0700 << false << false << true;
        QTest::newRow("key 0604") << 0604 << 0700 << false << false << true;
        QTest::newRow("key 0610") << 0610 << 0700 << false << false << true;
        QTest::newRow("key 0601") << 0601 << 0700 << false << false << true;
        QTest::newRow("key 0666") << 0666 << 0700 << false << false << true;
        QTest::newRow("key of another account") << 0600 << 0700 << true << false << true;
        // The folder is judged by write access: 0770 and 0702 let others replace the key, while
        // 0755 and 0711 are accepted. The sticky bit in 1777 does not make up for the open write
        // access.
        QTest::newRow("folder 0777") << 0600 << 0777 << false << false << true;
        QTest::newRow("folder 0770") << 0600 << 0770 << false << false << true;
        QTest::newRow("folder 0702") << 0600 << 0702 << false << false << true;
        QTest::newRow("folder 1777") << 0600 << 01777 << false << false << true;
        // 0755 is accepted in a row below when the folder belongs to the caller, so the owner is
        // the only reason for the refusal here.
        QTest::newRow("folder of another account") << 0600 << 0755 << false << true << true;
        QTest::newRow("key 0600") << 0600 << 0700 << false << false << false;
        QTest::newRow("key 0400") << 0400 << 0700 << false << false << false;
        QTest::newRow("key 0700") << 0700 << 0700 << false << false << false;
        QTest::newRow("folder 0755") << 0600 << 0755 << false << false << false;
        QTest::newRow("folder 0711") << 0600 << 0711 << false << false << false;
    }

    void unprotectedKeyRefused()
    {
        QFETCH(int, keyMode);
        QFETCH(int, folderMode);
        QFETCH(bool, foreignKey);
        QFETCH(bool, foreignFolder);
        QFETCH(bool, refused);
        const QString folder = freshFolder();
        QVERIFY(QDir().mkpath(folder));
        QByteArray planted(UserSeal::keySize, Qt::Uninitialized);
        randombytes_buf(planted.data(), size_t(planted.size()));
        // Starts out protected, so that a blob can be sealed before the row's modes and owners are
        // applied.
        QVERIFY(plantKey(keyPath(folder), planted, 0600));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // A blob sealed with this very key while it was protected.
        const std::optional<QByteArray> earlier = UserSeal::sealWithKeyFolder("earlier", folder);
        QVERIFY(earlier);

        const QByteArray keyFile = QFile::encodeName(keyPath(folder));
        const QByteArray folderName = QFile::encodeName(folder);
        if (foreignKey || foreignFolder) {
            // Only root may give a file away, so the two rows about another account are skipped
            // for ordinary users while the rest still run.
            if (::geteuid() != 0)
                QSKIP("giving a file to another account needs root");
            QCOMPARE(::chown(foreignKey ? keyFile.constData() : folderName.constData(), 65534, 65534), 0);
        }
        // Applied after the earlier seal, which would otherwise be refused itself. chmod() sets
        // the bits exactly, whatever the umask is.
        QCOMPARE(::chmod(keyFile.constData(), mode_t(keyMode)), 0);
        QCOMPARE(::chmod(folderName.constData(), mode_t(folderMode)), 0);
        // Taken with a tool outside the sealing code, after the modes were changed, so that any
        // later rewrite of the key shows. The size check makes sure there is a digest to compare.
        const QByteArray digest = sha256sum(keyPath(folder));
        QCOMPARE(digest.size(), 64);
        const mode_t keyModeBefore = modeOf(keyPath(folder));

        QString failure;
        // Both calls are made before either is judged, each with its own string, so the checks
        // after them cover the traces of sealing and of opening together.
        const std::optional<QByteArray> blob = UserSeal::sealWithKeyFolder("now", folder, &failure);
        QString openFailure;
        const std::optional<QByteArray> opened = UserSeal::openWithKeyFolder(*earlier, folder, &openFailure);
        if (refused) {
            QVERIFY(!blob);
            QCOMPARE(failure, QStringLiteral("user_seal_key_unprotected"));
            // The blob is valid for this very key, so the refusal can only come from the
            // protection of the key or its folder.
            QVERIFY(!opened);
            QCOMPARE(openFailure, QStringLiteral("user_seal_key_unprotected"));
        } else {
            QVERIFY2(blob, qPrintable(failure));
            QCOMPARE(openIndependently(*blob, planted).value_or(QByteArray()), QByteArray("now"));
            QCOMPARE(opened.value_or(QByteArray()), QByteArray("earlier"));
        }
        // The key is never rewritten, replaced or repaired.
        QCOMPARE(sha256sum(keyPath(folder)), digest);
        QCOMPARE(modeOf(keyPath(folder)), keyModeBefore);
        // The folder must keep the row's mode also when it was refused: tightening it would hide
        // that others had access before.
        QCOMPARE(modeOf(folder) & 07777, mode_t(folderMode));
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("user-seal.key")});
    }

    // The held key seals as the key file does, creates a missing key as seal() does, draws a
    // fresh nonce per blob, and keeps sealing with the key it read when the file changes.
    void sealerReadsTheKeyOnce()
    {
        const QString folder = freshFolder();
        QString failure = QStringLiteral("stale");
        // The folder does not exist yet, so loading has to create it and the key, and clear the
        // stale text on success.
        std::unique_ptr<UserSeal::Sealer> sealer = UserSeal::Sealer::loadWithKeyFolder(folder, &failure);
        QVERIFY2(sealer, qPrintable(failure));
        QCOMPARE(failure, QString());
        QCOMPARE(modeOf(keyPath(folder)) & 07777, mode_t(0600));
        const QByteArray key = readFile(keyPath(folder));
        QCOMPARE(key.size(), UserSeal::keySize);

        const std::optional<QByteArray> first = sealer->seal("record", &failure);
        const std::optional<QByteArray> second = sealer->seal("record", &failure);
        QVERIFY(first && second);
        // Six characters and the overhead of 40 give 46 bytes, the same layout that
        // sealWithKeyFolder() produces.
        QCOMPARE(first->size(), 6 + UserSeal::overhead);
        QVERIFY(first->left(UserSeal::nonceSize) != second->left(UserSeal::nonceSize));
        QCOMPARE(openIndependently(*first, key).value_or(QByteArray()), QByteArray("record"));
        QCOMPARE(UserSeal::openWithKeyFolder(*second, folder).value_or(QByteArray()), QByteArray("record"));
        const std::optional<QByteArray> empty = sealer->seal(QByteArray());
        QVERIFY(empty);
        // The fallback "x" is needed because the expected plaintext is empty: with an empty
        // fallback a failed open would look like success.
        QCOMPARE(openIndependently(*empty, key).value_or(QByteArray("x")), QByteArray());

        // The file is not read again: a removed key does not stop a writer in mid-session.
        QVERIFY(QFile::remove(keyPath(folder)));
        const std::optional<QByteArray> after = sealer->seal("after", &failure);
        QVERIFY2(after, qPrintable(failure));
        QCOMPARE(openIndependently(*after, key).value_or(QByteArray()), QByteArray("after"));
        // The sealer has not written the key back either: the folder stays empty.
        QCOMPARE(entriesOf(folder), QStringList());
    }

    void sealerLoadsAnExistingKey()
    {
        const QString folder = freshFolder();
        QVERIFY(UserSeal::sealWithKeyFolder("first", folder));
        const QByteArray key = readFile(keyPath(folder));
        const std::unique_ptr<UserSeal::Sealer> sealer = UserSeal::Sealer::loadWithKeyFolder(folder);
        QVERIFY(sealer);
        QCOMPARE(readFile(keyPath(folder)), key);
        // If sealing fails, the empty fallback is under 40 bytes and is refused by
        // openIndependently(), so a failure at either step ends as an unequal text and not as a
        // crash.
        QCOMPARE(openIndependently(sealer->seal("second").value_or(QByteArray()), key).value_or(QByteArray()),
                 QByteArray("second"));

        // The default folder follows the environment, as seal() does.
        const QString keys = freshFolder();
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(keys));
        const std::unique_ptr<UserSeal::Sealer> byDefault = UserSeal::Sealer::load();
        // Restored before the first check that could leave the function. The sealer still uses the
        // key of the other folder afterwards, as it was read when it was loaded.
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(m_root.path() + QStringLiteral("/keys")));
        QVERIFY(byDefault);
        QCOMPARE(openIndependently(byDefault->seal("default").value_or(QByteArray()), readFile(keyPath(keys)))
                     .value_or(QByteArray()),
                 QByteArray("default"));
    }

    void sealerRefusesWhatSealRefuses_data()
    {
        QTest::addColumn<int>("keyMode");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("keyBytes");
        QTest::addColumn<QString>("failure");
        // Either the modes or the length is wrong in a row, not both, so the expected code has one
        // cause. With a key of 32 bytes the last two rows plant 31 and 33.
        QTest::newRow("key 0644") << 0644 << 0700 << UserSeal::keySize << "user_seal_key_unprotected";
        QTest::newRow("folder 0777") << 0600 << 0777 << UserSeal::keySize << "user_seal_key_unprotected";
        QTest::newRow("short key") << 0600 << 0700 << UserSeal::keySize - 1 << "user_seal_key_wrong_size";
        QTest::newRow("long key") << 0600 << 0700 << UserSeal::keySize + 1 << "user_seal_key_wrong_size";
    }

    void sealerRefusesWhatSealRefuses()
    {
        QFETCH(int, keyMode);
        QFETCH(int, folderMode);
        QFETCH(int, keyBytes);
        QFETCH(QString, failure);
        const QString folder = freshFolder();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(plantKey(keyPath(folder), QByteArray(keyBytes, '\x5a'), mode_t(keyMode)));
        // Done after planting and independent of the umask, so the folder has exactly the row's
        // mode when it is judged.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);
        QString got;
        QVERIFY(!UserSeal::Sealer::loadWithKeyFolder(folder, &got));
        QCOMPARE(got, failure);
        QString viaSeal;
        // The same folder through the direct call: both ways of sealing must give one and the same
        // code, so a caller can switch between them.
        QVERIFY(!UserSeal::sealWithKeyFolder("x", folder, &viaSeal));
        QCOMPARE(viaSeal, failure);
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("user-seal.key")});
    }

    // The held key opens what the key file opens, never creates a key, refuses another key's
    // blob or a cut one, and keeps opening with the key it read when the file goes.
    void openerReadsTheKeyOnce()
    {
        const QString folder = freshFolder();
        QString failure = QStringLiteral("stale");
        // Unlike a Sealer, an Opener does not make a missing key, nor the folder for it.
        QVERIFY(!UserSeal::Opener::loadWithKeyFolder(folder, &failure));
        QCOMPARE(failure, QStringLiteral("user_seal_key_missing"));
        QVERIFY(!QFileInfo::exists(folder));

        const std::optional<QByteArray> sealed = UserSeal::sealWithKeyFolder("record", folder);
        QVERIFY(sealed);
        std::unique_ptr<UserSeal::Opener> opener = UserSeal::Opener::loadWithKeyFolder(folder, &failure);
        QVERIFY2(opener, qPrintable(failure));
        QCOMPARE(failure, QString());
        QCOMPARE(opener->open(*sealed, &failure).value_or(QByteArray()), QByteArray("record"));
        QCOMPARE(failure, QString());

        const QString other = freshFolder();
        const std::optional<QByteArray> foreign = UserSeal::sealWithKeyFolder("elsewhere", other);
        QVERIFY(foreign);
        QVERIFY(!opener->open(*foreign, &failure));
        QCOMPARE(failure, QStringLiteral("user_seal_blob_rejected"));
        // 39 bytes, one less than the smallest possible blob, so the length is refused before any
        // decryption.
        QVERIFY(!opener->open(sealed->left(UserSeal::overhead - 1), &failure));
        QCOMPARE(failure, QStringLiteral("user_seal_blob_too_short"));
        QByteArray altered = *sealed;
        // Flips the lowest bit of the last ciphertext byte; the length stays right and only
        // authentication can notice.
        altered[altered.size() - 1] = char(altered.at(altered.size() - 1) ^ 1);
        QVERIFY(!opener->open(altered, &failure));
        QCOMPARE(failure, QStringLiteral("user_seal_blob_rejected"));

        // Not read again: a removed key does not stop a reader that holds it.
        QVERIFY(QFile::remove(keyPath(folder)));
        // The call that reads the file fails now, while the opener goes on with the key it holds.
        // The pair shows that the opener does not look at the file again.
        QVERIFY(!UserSeal::openWithKeyFolder(*sealed, folder));
        QCOMPARE(opener->open(*sealed, &failure).value_or(QByteArray()), QByteArray("record"));
        QCOMPARE(entriesOf(folder), QStringList());
    }

    void openerRefusesWhatOpenRefuses_data()
    {
        // Opening must refuse the same key states as sealing, so the rows are shared. A column
        // changed there has to be changed in both test functions that fetch it.
        sealerRefusesWhatSealRefuses_data();
    }

    void openerRefusesWhatOpenRefuses()
    {
        QFETCH(int, keyMode);
        QFETCH(int, folderMode);
        QFETCH(int, keyBytes);
        QFETCH(QString, failure);
        const QString folder = freshFolder();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(plantKey(keyPath(folder), QByteArray(keyBytes, '\x5a'), mode_t(keyMode)));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);
        QString got;
        QVERIFY(!UserSeal::Opener::loadWithKeyFolder(folder, &got));
        QCOMPARE(got, failure);
        QString viaOpen;
        // 64 bytes are above the minimum of 40, so the blob's length cannot be what is refused and
        // the code must describe the key.
        QVERIFY(!UserSeal::openWithKeyFolder(QByteArray(64, 'b'), folder, &viaOpen));
        QCOMPARE(viaOpen, failure);
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("user-seal.key")});
    }

    void sealerNeedsAKeyOnDisk()
    {
        const QString folder = freshFolder();
        // The folder is new, so loading would have to make a key and sync this folder. The sync
        // fails, and no sealer may be handed out with a key that could vanish.
        g_failingFolder = QFile::encodeName(folder);
        g_syncedFolders.clear();
        UserSeal::setFolderSyncFaultForTesting(failFolderSync);
        QString failure;
        QVERIFY(!UserSeal::Sealer::loadWithKeyFolder(folder, &failure));
        QCOMPARE(failure, QStringLiteral("user_seal_key_not_synced"));
        QString relative;
        // Refused for its path, with a code other than the sync failure, although the hook is
        // still installed.
        QVERIFY(!UserSeal::Sealer::loadWithKeyFolder(QStringLiteral("relative/keys"), &relative));
        QCOMPARE(relative, QStringLiteral("user_seal_key_folder_unusable"));
    }

    void openFolderGetsNoNewKey()
    {
        const QString folder = freshFolder();
        QVERIFY(QDir().mkpath(folder));
        // Anyone could replace a key stored here. The refusal must come before anything is
        // written, so that not even a temporary file remains.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        QString failure;
        QVERIFY(!UserSeal::sealWithKeyFolder("x", folder, &failure));
        QCOMPARE(failure, QStringLiteral("user_seal_key_unprotected"));
        QVERIFY(entriesOf(folder).isEmpty());
    }

    // The blob must fit a QByteArray: Qt 5 keeps a header and a terminating NUL in the same
    // block, which stays below 2 GiB.
    void blobBoundIsWhatQtCanHold()
    {
        // Adding the overhead of 40 gives 2147483622. On a 64-bit system Qt 5 needs 24 more bytes
        // for its header and 1 for the NUL, which makes exactly 2147483647, the largest int.
        QCOMPARE(qint64(UserSeal::maximumPlaintextSize), qint64(2147483582));
        QCOMPARE(UserSeal::maximumBlobSize, UserSeal::maximumPlaintextSize + UserSeal::overhead);
        // Uninitialised: the pages are reserved but never touched, so this costs no memory.
        bool largestFits = true;
        try {
            QByteArray largest(UserSeal::maximumBlobSize, Qt::Uninitialized);
            largestFits = largest.size() == UserSeal::maximumBlobSize;
        } catch (const std::bad_alloc &) {
            // Qt 5 reports a size it cannot allocate by throwing, so the exception is the answer
            // to the question and not an error of the test.
            largestFits = false;
        }
        QVERIFY(largestFits);
        bool oneMoreFits = true;
        try {
            // One more byte brings the block to 2147483648, past the limit. Together with the case
            // above this pins the bound from both sides.
            QByteArray oneMore(UserSeal::maximumBlobSize + 1, Qt::Uninitialized);
        } catch (const std::bad_alloc &) {
            oneMoreFits = false;
        }
        QVERIFY(!oneMoreFits);
    }

    void plaintextBeyondTheBlobBoundRefused_data()
    {
        QTest::addColumn<int>("size");
        // 2147483583 is the first refused size. INT_MAX less the overhead still gives a sum that
        // fits an int but not a QByteArray, while INT_MAX plus 40 would overflow the int, so the
        // size has to be checked before it is added to.
        QTest::newRow("one beyond the bound") << UserSeal::maximumPlaintextSize + 1;
        QTest::newRow("INT_MAX - overhead") << INT_MAX - UserSeal::overhead;
        QTest::newRow("INT_MAX") << INT_MAX;
    }

    void plaintextBeyondTheBlobBoundRefused()
    {
        QFETCH(int, size);
        // Zero pages that are never touched stand in for a plaintext this large.
        void *pages = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        QVERIFY(pages != MAP_FAILED);
        // fromRawData() makes no copy: the array points into the mapping and may be read only
        // until munmap() below. The pages are read-only, so a write to the plaintext would crash.
        const QByteArray plaintext = QByteArray::fromRawData(static_cast<const char *>(pages), size);
        QString failure;
        bool threw = false;
        std::optional<QByteArray> blob;
        // Catches everything so that the mapping is released in any case and a throw is reported
        // as a failure of this check, as the sealing call has to return its refusal.
        try {
            blob = UserSeal::sealWithKeyFolder(plaintext, freshFolder(), &failure);
        } catch (...) {
            threw = true;
        }
        ::munmap(pages, size_t(size));
        QVERIFY2(!threw, "seal threw");
        QVERIFY(!blob);
        QCOMPARE(failure, QStringLiteral("user_seal_too_large"));
    }

    void wipeOverwritesOnlyItsOwnCopy()
    {
        const QByteArray original("secret");
        // Shares its bytes with the original until one of the two is written to. Zeroing the
        // shared block in place would destroy both, so wipe() has to work on a copy that is
        // detached.
        QByteArray copy = original;
        UserSeal::wipe(copy);
        // The length stays 6: the content is overwritten with zeros, and the array is not cleared.
        QCOMPARE(copy, QByteArray(6, '\0'));
        QCOMPARE(original, QByteArray("secret"));
    }
};

// Written out instead of using a QTEST macro, because the race child has to branch off before Qt
// Test sees the arguments, which it would not understand. Its exit code is the result the parent
// test checks.
int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], raceChildOption) == 0)
        return runRaceChild(QFile::decodeName(argv[2]));
    QCoreApplication app(argc, argv);
    tst_UserSeal test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_UserSeal.moc"
