#include "platform/LeftoverFile.h"
#include "platform/NewFile.h"
#include "tests/NameExchanger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool writeLeftoverFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readLeftoverFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList namesInLeftoverFolder(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

LeftoverFile::Identity identityOfLeftover(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return {quint64(st.st_dev), quint64(st.st_ino)};
}

}

class tst_LeftoverFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_quarantine;
    int m_folderFd = -1;
    int m_quarantineFd = -1;

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_folder = m_dir.filePath(QStringLiteral("%1-%2").arg(QTest::currentTestFunction(),
                                                              QString::number(qHash(QString::fromUtf8(QTest::currentDataTag())))));
        m_quarantine = m_folder + QStringLiteral("/quarantine");
        QVERIFY(QDir().mkpath(m_quarantine));
        m_folderFd = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        m_quarantineFd = ::open(QFile::encodeName(m_quarantine).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(m_folderFd >= 0 && m_quarantineFd >= 0);
    }

    void cleanup()
    {
        ::close(m_folderFd);
        ::close(m_quarantineFd);
    }

    void removalNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("removal");
        QTest::newRow("platform form") << ".removing-" + QString(32, QLatin1Char('a')) << true;
        QTest::newRow("inode form") << ".removing-123-" + QString(32, QLatin1Char('f')) << true;
        QTest::newRow("upper-case hex") << ".removing-" + QString(32, QLatin1Char('A')) << false;
        QTest::newRow("short") << ".removing-" + QString(31, QLatin1Char('a')) << false;
        QTest::newRow("long") << ".removing-" + QString(33, QLatin1Char('a')) << false;
        QTest::newRow("no dot") << "removing-" + QString(32, QLatin1Char('a')) << false;
        QTest::newRow("suffix") << ".removing-" + QString(32, QLatin1Char('a')) + ".db" << false;
        QTest::newRow("newline") << ".removing-" + QString(32, QLatin1Char('a')) + "\n" << false;
    }

    void removalNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, removal);
        QCOMPARE(LeftoverFile::isRemovalName(QFile::encodeName(name)), removal);
    }

    // What becomes of one leftover, by what it is.
    void settleByWhatTheEntryIs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("withQuarantine");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("stays");
        const int kept = int(LeftoverFile::Outcome::Kept);
        const int removed = int(LeftoverFile::Outcome::Removed);
        const int quarantined = int(LeftoverFile::Outcome::Quarantined);
        QTest::newRow("sole name, quarantine") << "sole" << true << quarantined << false;
        QTest::newRow("sole name, copies folder") << "sole" << false << removed << false;
        QTest::newRow("second name") << "second" << true << removed << false;
        QTest::newRow("second name of a protected file") << "second protected" << true << removed << false;
        QTest::newRow("protected, quarantine") << "protected" << true << kept << true;
        QTest::newRow("protected, copies folder") << "protected" << false << kept << true;
        QTest::newRow("held by a live writer") << "locked" << false << kept << true;
        QTest::newRow("folder") << "folder" << false << kept << true;
        QTest::newRow("link") << "link" << false << kept << true;
        QTest::newRow("FIFO") << "fifo" << false << kept << true;
        QTest::newRow("gone") << "gone" << false << kept << false;
    }

    void settleByWhatTheEntryIs()
    {
        QFETCH(QString, kind);
        QFETCH(bool, withQuarantine);
        QFETCH(int, outcome);
        QFETCH(bool, stays);
        const QString name = QStringLiteral(".pending-") + QString(32, QLatin1Char('c'));
        const QString path = m_folder + QLatin1Char('/') + name;
        const QString other = m_folder + QStringLiteral("/kept");
        QSet<LeftoverFile::Identity> protectedFiles;
        NewFile live;
        if (kind == "sole" || kind == "protected") {
            QVERIFY(writeLeftoverFile(path, "rows"));
        } else if (kind == "second" || kind == "second protected") {
            QVERIFY(writeLeftoverFile(other, "rows"));
            QCOMPARE(::link(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
        } else if (kind == "locked") {
            NewFile::Status status;
            live = NewFile::create(path, 0600, status);
            QCOMPARE(int(status), int(NewFile::Status::Ok));
        } else if (kind == "folder") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == "link") {
            QVERIFY(writeLeftoverFile(other, "rows"));
            QVERIFY(QFile::link(other, path));
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        if (kind.contains("protected"))
            protectedFiles.insert(identityOfLeftover(path));
        const QStringList before = namesInLeftoverFolder(m_folder);
        QByteArray placed;
        const LeftoverFile::Outcome got =
            LeftoverFile::settle(m_folderFd, QFile::encodeName(name), protectedFiles, withQuarantine ? m_quarantineFd : -1,
                                 &placed);
        QCOMPARE(int(got), outcome);
        QCOMPARE(namesInLeftoverFolder(m_folder).contains(name), stays);
        if (stays)
            QCOMPARE(namesInLeftoverFolder(m_folder), before);
        // Nothing is left under a removal name, whatever happened.
        for (const QString &left : namesInLeftoverFolder(m_folder))
            QVERIFY2(!left.startsWith(QLatin1String(".removing-")), qPrintable(left));
        if (got == LeftoverFile::Outcome::Quarantined) {
            QCOMPARE(QString::fromUtf8(placed), name.mid(1));
            QCOMPARE(namesInLeftoverFolder(m_quarantine), QStringList{name.mid(1)});
            QCOMPARE(readLeftoverFile(m_quarantine + QLatin1Char('/') + name.mid(1)), QByteArray("rows"));
        } else {
            QCOMPARE(namesInLeftoverFolder(m_quarantine), QStringList());
        }
        if (kind.startsWith("second") || kind == "link")
            QCOMPARE(readLeftoverFile(other), QByteArray("rows"));
        if (live.isOpen())
            live.discard();
    }

    // A careless caller's name that is not one name directly in the folder moves nothing.
    void onlyNamesDirectlyInTheFolder_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("path into a subfolder") << QByteArray("sub/.removing-") + QByteArray(32, 'a');
        QTest::newRow("dot") << QByteArray(".");
        QTest::newRow("dot dot") << QByteArray("..");
        QTest::newRow("NUL inside") << QByteArray("sub\0x", 5);
    }

    void onlyNamesDirectlyInTheFolder()
    {
        QFETCH(QByteArray, name);
        QVERIFY(QDir().mkpath(m_folder + QStringLiteral("/sub")));
        QVERIFY(writeLeftoverFile(m_folder + QStringLiteral("/sub/.removing-") + QString(32, QLatin1Char('a')), "rows"));
        const QStringList before = namesInLeftoverFolder(m_folder);
        QCOMPARE(int(LeftoverFile::settle(m_folderFd, name, {}, -1)), int(LeftoverFile::Outcome::Kept));
        QCOMPARE(int(LeftoverFile::settle(m_folderFd, name, {}, m_quarantineFd)), int(LeftoverFile::Outcome::Kept));
        QCOMPARE(namesInLeftoverFolder(m_folder), before);
        QCOMPARE(readLeftoverFile(m_folder + QStringLiteral("/sub/.removing-") + QString(32, QLatin1Char('a'))),
                 QByteArray("rows"));
        QCOMPARE(namesInLeftoverFolder(m_quarantine), QStringList());
    }

    // Two leftovers of one name meet in the quarantine: neither replaces the other.
    void quarantineNeverReplaces()
    {
        const QByteArray name = ".import-3-" + QByteArray(32, 'e');
        const QString path = m_folder + QLatin1Char('/') + QString::fromLatin1(name);
        QVERIFY(writeLeftoverFile(path, "first"));
        QCOMPARE(int(LeftoverFile::settle(m_folderFd, name, {}, m_quarantineFd)), int(LeftoverFile::Outcome::Quarantined));
        QVERIFY(writeLeftoverFile(path, "second"));
        QByteArray placed;
        QCOMPARE(int(LeftoverFile::settle(m_folderFd, name, {}, m_quarantineFd, &placed)),
                 int(LeftoverFile::Outcome::Quarantined));
        QCOMPARE(placed, name.mid(1) + "-2");
        QCOMPARE(readLeftoverFile(m_quarantine + QLatin1Char('/') + QString::fromLatin1(name.mid(1))), QByteArray("first"));
        QCOMPARE(readLeftoverFile(m_quarantine + QLatin1Char('/') + QString::fromLatin1(placed)), QByteArray("second"));
    }

    // Another process exchanges a protected file with the leftover's name as fast as it can while
    // settle() runs, many times over: the protected file is never removed or quarantined, and
    // the leftover's data is never lost either.
    void protectedFileSurvivesANameExchanger()
    {
        const QString name = QStringLiteral(".import-9-") + QString(32, QLatin1Char('d'));
        const QString path = m_folder + QLatin1Char('/') + name;
        const QString chart = m_folder + QStringLiteral("/1");
        for (int round = 0; round < 200; ++round) {
            QFile::remove(path);
            QFile::remove(chart);
            QDir(m_quarantine).removeRecursively();
            QVERIFY(QDir().mkpath(m_quarantine));
            ::close(m_quarantineFd);
            m_quarantineFd = ::open(QFile::encodeName(m_quarantine).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            QVERIFY(writeLeftoverFile(chart, "chart"));
            QVERIFY(writeLeftoverFile(path, "leftover"));
            const LeftoverFile::Identity chartIdentity = identityOfLeftover(chart);
            NameExchanger exchanger(chart, path);
            QVERIFY(exchanger.started());
            LeftoverFile::settle(m_folderFd, QFile::encodeName(name), {chartIdentity}, m_quarantineFd);
            QVERIFY(exchanger.stop());
            QVERIFY(namesInLeftoverFolder(m_quarantine).size() <= 1);
            for (const QString &left : namesInLeftoverFolder(m_quarantine))
                QCOMPARE(readLeftoverFile(m_quarantine + QLatin1Char('/') + left), QByteArray("leftover"));
            int charts = 0, leftovers = 0;
            for (const QString &where : {m_folder, m_quarantine}) {
                for (const QString &left : QDir(where).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
                    const QByteArray bytes = readLeftoverFile(where + QLatin1Char('/') + left);
                    charts += bytes == "chart";
                    leftovers += bytes == "leftover";
                    QVERIFY2(!left.startsWith(QLatin1String(".removing-")), qPrintable(left));
                }
            }
            QCOMPARE(charts, 1);
            QCOMPARE(leftovers, 1);
        }
    }

    // The copies-folder sweep: removal names and the caller's pending names go; a journal stays
    // while the pending copy it belongs to (group 1) is there; other names stay.
    void settleCopiesIn()
    {
        const QString hex(32, QLatin1Char('b'));
        const QStringList gone{".removing-" + hex, ".copy-" + hex + ".part", "orphan.part-journal"};
        const QStringList kept{"owned.part-journal", "owned.part.kept", "notes.txt", ".copy-short.part"};
        for (const QString &name : gone + kept)
            QVERIFY(writeLeftoverFile(m_folder + QLatin1Char('/') + name, "x"));
        NewFile::Status status;
        NewFile owner = NewFile::create(m_folder + QStringLiteral("/owned.part"), 0600, status);
        QCOMPARE(int(status), int(NewFile::Status::Ok));
        const QRegularExpression pattern(QStringLiteral("^\\.copy-[0-9a-f]{32}\\.part$|^([a-z]+\\.part)-journal$"));
        QCOMPARE(LeftoverFile::settleCopiesIn(m_folder, pattern), gone.size());
        QStringList expected = kept + QStringList{QStringLiteral("owned.part"), QStringLiteral("quarantine")};
        expected.sort();
        QCOMPARE(namesInLeftoverFolder(m_folder), expected);
        owner.discard();
        QCOMPARE(LeftoverFile::settleCopiesIn(m_folder, pattern), 1); // the journal, once its copy is gone
        // A folder reached through a link is not swept.
        const QString link = m_dir.filePath(QStringLiteral("through-a-link"));
        QVERIFY(QFile::link(m_folder, link));
        QVERIFY(writeLeftoverFile(m_folder + QLatin1Char('/') + gone.first(), "x"));
        QCOMPARE(LeftoverFile::settleCopiesIn(link, pattern), 0);
        QVERIFY(QFile::exists(m_folder + QLatin1Char('/') + gone.first()));
    }

    // Another process sweeps the folder over and over while this one makes, writes and publishes
    // pending files, with the moment between making a file and locking it widened: no live
    // writer's file is ever taken, and each one is published whole.
    void liveWriterSurvivesARacingSweep()
    {
        const QRegularExpression pattern(QStringLiteral("^\\.race-[0-9]+\\.part$"));
        struct Sweeper
        {
            pid_t pid = -1;
            ~Sweeper()
            {
                if (pid > 0) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
                NewFile::setLockGapForTesting(nullptr);
            }
        } sweeper;
        sweeper.pid = ::fork();
        if (sweeper.pid == 0) {
            for (;;)
                LeftoverFile::settleCopiesIn(m_folder, pattern);
        }
        QVERIFY(sweeper.pid > 0);
        // Widened once per name: a sweep that takes the file makes its writer make it again.
        auto widened = std::make_shared<QSet<QByteArray>>();
        NewFile::setLockGapForTesting([widened](const QByteArray &name) {
            if (!widened->contains(name)) {
                widened->insert(name);
                ::usleep(300);
            }
        });
        const int rounds = 300;
        QStringList failures;
        for (int i = 0; i < rounds; ++i) {
            const QByteArray payload = "rows of export " + QByteArray::number(i);
            NewFile::Status status;
            NewFile writer = NewFile::create(m_folder + QStringLiteral("/.race-%1.part").arg(i), 0600, status);
            if (status != NewFile::Status::Ok) {
                failures << QStringLiteral("%1: create %2").arg(i).arg(int(status));
                continue;
            }
            const NewFile::Status wrote = writer.write(payload);
            const NewFile::Status published = wrote == NewFile::Status::Ok
                ? writer.publishAs(QStringLiteral("race-%1").arg(i))
                : wrote;
            if (published != NewFile::Status::Ok)
                failures << QStringLiteral("%1: write or publish %2, errno %3").arg(i).arg(int(published)).arg(writer.lastError());
        }
        NewFile::setLockGapForTesting(nullptr);
        ::kill(sweeper.pid, SIGKILL);
        ::waitpid(sweeper.pid, nullptr, 0);
        sweeper.pid = -1;
        QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 of %2 writers failed; first: %3")
                                                    .arg(failures.size()).arg(rounds).arg(failures.value(0))));
        QStringList expected{QStringLiteral("quarantine")};
        for (int i = 0; i < rounds; ++i) {
            expected << QStringLiteral("race-%1").arg(i);
            QCOMPARE(readLeftoverFile(m_folder + QStringLiteral("/race-%1").arg(i)),
                     "rows of export " + QByteArray::number(i));
        }
        expected.sort();
        // A sweep killed between its steps may leave a removal name; the next sweep takes it.
        LeftoverFile::settleCopiesIn(m_folder, pattern);
        QCOMPARE(namesInLeftoverFolder(m_folder), expected);
    }

    // Staging folders: a killed one goes with everything in it (a link inside is removed, what it
    // leads to stays); one a live operation holds, a link under a staging name and other names stay.
    void settleCopyFoldersIn()
    {
        const QString outside = m_dir.filePath(QStringLiteral("outside-%1").arg(qHash(m_folder)));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(writeLeftoverFile(outside + QStringLiteral("/kept.txt"), "outside"));
        const QString dead = m_folder + QStringLiteral("/.stage-AAAAAA");
        QVERIFY(QDir().mkpath(dead + QStringLiteral("/native/camera-media-1")));
        QVERIFY(writeLeftoverFile(dead + QStringLiteral("/database.ksnext"), "rows"));
        QVERIFY(writeLeftoverFile(dead + QStringLiteral("/native/camera-media-1/cam1.mp4"), "media"));
        QVERIFY(QFile::link(outside, dead + QStringLiteral("/native/link-to-folder")));
        QVERIFY(QFile::link(outside + QStringLiteral("/kept.txt"), dead + QStringLiteral("/link-to-file")));
        const QString live = m_folder + QStringLiteral("/.stage-BBBBBB");
        QVERIFY(QDir().mkpath(live));
        const int held = LeftoverFile::lockOwnFolder(m_folderFd, QByteArrayLiteral(".stage-BBBBBB"));
        QVERIFY(held >= 0);
        QVERIFY(writeLeftoverFile(live + QStringLiteral("/database.ksnext"), "live rows"));
        QVERIFY(QFile::link(outside, m_folder + QStringLiteral("/.stage-CCCCCC")));
        QVERIFY(QDir().mkpath(m_folder + QStringLiteral("/stage-DDDDDD")));
        const QRegularExpression pattern(QStringLiteral("^\\.stage-[A-Za-z0-9]{6}\\z"));

        QCOMPARE(LeftoverFile::settleCopyFoldersIn(m_folder, pattern), 1);
        QStringList expected{".stage-BBBBBB", ".stage-CCCCCC", "quarantine", "stage-DDDDDD"};
        QCOMPARE(namesInLeftoverFolder(m_folder), expected);
        QCOMPARE(readLeftoverFile(live + QStringLiteral("/database.ksnext")), QByteArray("live rows"));
        QCOMPARE(namesInLeftoverFolder(outside), QStringList{QStringLiteral("kept.txt")});
        QCOMPARE(readLeftoverFile(outside + QStringLiteral("/kept.txt")), QByteArray("outside"));

        ::close(held); // the operation ended without cleaning up (a kill)
        QCOMPARE(LeftoverFile::settleCopyFoldersIn(m_folder, pattern), 1);
        expected.removeFirst();
        QCOMPARE(namesInLeftoverFolder(m_folder), expected);
        // A folder that a sweep took before it was locked is not handed out.
        QVERIFY(QDir().mkpath(m_folder + QStringLiteral("/.stage-EEEEEE")));
        QCOMPARE(LeftoverFile::settleCopyFoldersIn(m_folder, pattern), 1);
        QCOMPARE(LeftoverFile::lockOwnFolder(m_folderFd, QByteArrayLiteral(".stage-EEEEEE")), -1);
        QCOMPARE(LeftoverFile::lockOwnFolder(m_folderFd, QByteArrayLiteral(".stage-CCCCCC")), -1);
    }

    // A pending file its writer still holds is left without its name moving even for a moment:
    // the writer publishes and removes names by name, and must find them where it left them.
    // The one check of every quarantine folder, by a held folder and name or by a path: only a
    // folder of this account that nobody else can write is handed out, made 0700 when missing.
    void quarantineFolderIsTheUsersOwn_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("byPath");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<bool>("created");
        for (const bool byPath : {false, true}) {
            const char *how = byPath ? "by path" : "by name";
            QTest::newRow(qPrintable(QStringLiteral("missing, %1").arg(how))) << "missing" << byPath << true << true;
            QTest::newRow(qPrintable(QStringLiteral("own 0700, %1").arg(how))) << "0700" << byPath << true << false;
            QTest::newRow(qPrintable(QStringLiteral("own 0750, %1").arg(how))) << "0750" << byPath << true << false;
            QTest::newRow(qPrintable(QStringLiteral("own 0777, %1").arg(how))) << "0777" << byPath << false << false;
            QTest::newRow(qPrintable(QStringLiteral("own 0702, %1").arg(how))) << "0702" << byPath << false << false;
            QTest::newRow(qPrintable(QStringLiteral("own 0720, %1").arg(how))) << "0720" << byPath << false << false;
            QTest::newRow(qPrintable(QStringLiteral("another owner, %1").arg(how))) << "chown" << byPath << false << false;
            QTest::newRow(qPrintable(QStringLiteral("link to an own folder, %1").arg(how))) << "link" << byPath << false << false;
            QTest::newRow(qPrintable(QStringLiteral("plain file, %1").arg(how))) << "file" << byPath << false << false;
        }
    }

    void quarantineFolderIsTheUsersOwn()
    {
        QFETCH(QString, setup);
        QFETCH(bool, byPath);
        QFETCH(bool, usable);
        QFETCH(bool, created);
        const QString path = m_folder + QStringLiteral("/held");
        const QByteArray native = QFile::encodeName(path);
        if (setup == QLatin1String("link")) {
            QCOMPARE(::symlink(QFile::encodeName(m_quarantine).constData(), native.constData()), 0);
        } else if (setup == QLatin1String("file")) {
            QVERIFY(writeLeftoverFile(path, "x"));
        } else if (setup != QLatin1String("missing")) {
            QCOMPARE(::mkdir(native.constData(), 0700), 0);
            QCOMPARE(::chmod(native.constData(), setup == QLatin1String("chown") ? 0700 : mode_t(setup.toUInt(nullptr, 8))), 0);
            if (setup == QLatin1String("chown")) {
                if (::geteuid() != 0)
                    QSKIP("only root can give a folder to another account; run as root to try this row");
                QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
            }
        }
        bool made = !created;
        const int fd = byPath ? LeftoverFile::openQuarantineFolder(AT_FDCWD, native, &made)
                              : LeftoverFile::openQuarantineFolder(m_folderFd, QByteArrayLiteral("held"), &made);
        if (fd >= 0)
            ::close(fd);
        QCOMPARE(fd >= 0, usable);
        QCOMPARE(made, created);
        if (created) {
            struct stat st {};
            QCOMPARE(::lstat(native.constData(), &st), 0);
            QVERIFY(S_ISDIR(st.st_mode));
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
        }
        if (setup == QLatin1String("link"))
            QVERIFY(QFileInfo(path).isSymLink());
    }

    void heldFileNameNeverMoves_data()
    {
        QTest::addColumn<bool>("quarantine");
        QTest::newRow("folder of copies") << false;
        QTest::newRow("folder with a quarantine") << true;
    }

    void heldFileNameNeverMoves()
    {
        QFETCH(bool, quarantine);
        const QString pending = QStringLiteral(".copy-") + QString(32, QLatin1Char('c')) + QStringLiteral(".part");
        NewFile::Status status;
        NewFile writer = NewFile::create(m_folder + QLatin1Char('/') + pending, 0600, status);
        QCOMPARE(int(status), int(NewFile::Status::Ok));
        QVERIFY(writer.write(QByteArray("live")) == NewFile::Status::Ok);
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(m_folder).constData(), IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE) >= 0);
        QCOMPARE(int(LeftoverFile::settle(m_folderFd, QFile::encodeName(pending), {}, quarantine ? m_quarantineFd : -1)),
                 int(LeftoverFile::Outcome::Kept));
        const QRegularExpression pattern(QStringLiteral("^\\.copy-[0-9a-f]{32}\\.part$"));
        QCOMPARE(LeftoverFile::settleCopiesIn(m_folder, pattern), 0);
        char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);
        const int readError = errno;
        ::close(watch);
        QCOMPARE(got, ssize_t(-1));
        QCOMPARE(readError, EAGAIN);
        QVERIFY(writer.publishAs(QStringLiteral("copy.csv")) == NewFile::Status::Ok);
        QCOMPARE(namesInLeftoverFolder(m_folder), (QStringList{QStringLiteral("copy.csv"), QStringLiteral("quarantine")}));
    }
};

QTEST_MAIN(tst_LeftoverFile)
#include "tst_LeftoverFile.moc"
