/*
 * Checks that an export reaches its target whole or not at all, whatever fails on the way.
 * writeExportFile goes through NewFile, whose testing hook is told of an operation before it is
 * carried out and returns 0 to go on or an errno value to make it fail. The hook is shared by the
 * whole process, so tests that set it also clear it. For crashes and races the program starts
 * itself again as a child, which reports through its standard output.
 */
#include "tests/next/StoreTestSupport.h"

#include "next/workspace/AnalysisExport.h"
#include "platform/NewFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

using namespace KestrilonNext;

namespace {

// The second process: writes `count` exports of `size` copies of `fill` to the target, replacing
// it when `replace` is "replace"; with a stop point (a NewFile operation), announces "ready" there
// and waits to be killed.
constexpr char childOption[] = "--export-child";

// Turns the word from the command line into a NewFile operation. A word it does not know, such as
// the "none" of racingSecondProcess, gives -1, and runChild then installs no hook and runs to its
// end.
int stopOperation(const QByteArray &stop)
{
    if (stop == "write")
        return int(NewFile::Operation::Write);
    if (stop == "sync")
        return int(NewFile::Operation::SyncFile);
    if (stop == "rename")
        return int(NewFile::Operation::Rename);
    if (stop == "syncfolder")
        return int(NewFile::Operation::SyncFolder);
    if (stop == "remove")
        return int(NewFile::Operation::Remove);
    return -1;
}

int runChild(const char *target, const char *fill, const char *size, const char *count, const char *stopAt,
             const char *replace)
{
    const QByteArray bytes(QByteArray(size).toInt(), fill[0]);
    const int stop = stopOperation(QByteArray(stopAt));
    if (stop >= 0) {
        NewFile::setFaultForTesting([stop](NewFile::Operation operation, const QByteArray &) {
            if (int(operation) == stop) {
                // The parent waits for this word before it kills the child. Standard output is a
                // buffered pipe there, so without the flush the word would stay in the child and
                // the parent would wait for ever. pause() returns after a handled signal, hence
                // the loop around it.
                std::fputs("ready\n", stdout);
                std::fflush(stdout);
                for (;;)
                    ::pause();
            }
            return 0;
        });
    }
    const int n = QByteArray(count).toInt();
    for (int i = 0; i < n; ++i) {
        try {
            writeExportFile(QString::fromLocal8Bit(target), bytes, std::strcmp(replace, "replace") == 0);
        } catch (const std::exception &error) {
            std::fprintf(stdout, "failed: %s\n", error.what());
            return 3;
        }
    }
    std::fputs("done\n", stdout);
    return 0;
}

// The caller owns the returned process. The seven arguments stand in the order runChild() expects
// and, with the program name, make the argc of 8 that main() tests for.
QProcess *startChild(const QString &target, char fill, int size, int count, const char *stopAt, bool replace = true)
{
    auto *child = new QProcess;
    child->start(QCoreApplication::applicationFilePath(),
                 {QString::fromLatin1(childOption), target, QString(QLatin1Char(fill)), QString::number(size),
                  QString::number(count), QString::fromLatin1(stopAt),
                  replace ? QStringLiteral("replace") : QStringLiteral("new")});
    return child;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// Pending files start with a dot, so without QDir::Hidden the list would be empty and the clean-up
// checks would prove nothing. Folders are left out, even when their name fits.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({"*.partial"}, QDir::Files | QDir::Hidden | QDir::System);
}

// lstat looks at the name itself, not at what a link points to. The mask keeps the permission bits
// and the result is octal text: read and write for the owner gives "600".
QString modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("<missing>");
    return QString::number(st.st_mode & 07777, 8);
}

// A failing QCOMPARE or QVERIFY returns from the test at once. The destructor then still clears
// the hook, which would otherwise go on acting in the tests that follow.
struct FaultReset
{
    ~FaultReset() { NewFile::setFaultForTesting(nullptr); }
};

}

class tst_AnalysisExport : public QObject
{
    Q_OBJECT

private slots:
    // The exported bytes are the stored object with its "id", as indented JSON that an
    // independent parser reads back unchanged.
    void exportBytes()
    {
        const QJsonObject analysis{{"id", "0c5b2f4e-1111-4a2b-9c3d-5e6f7a8b9c0d"},
                                   {"engine", "descriptive-signals-1"},
                                   {"presentations", QJsonArray{QJsonObject{{"median", 0.1234567891}}}},
                                   {"limitations", u8"Hebrew עברית and <markup>"}};
        const QByteArray bytes = analysisExportBytes(analysis);
        QVERIFY(bytes.endsWith('\n'));
        QVERIFY(bytes.contains("\n    \"engine\""));
        QCOMPARE(QJsonDocument::fromJson(bytes).object(), analysis);

        StoreTest::Folders folders;
        const QString path = folders.path("export.json");
        writeExportFile(path, bytes, false);
        QProcess python;
        // With -c, sys.argv[1] is the first argument after the script, here the path. repr()
        // prints the shortest digits that give the same double, so 0.1234567891 shows that the
        // export lost no precision.
        python.start("python3", {"-c", "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
                                       "print(d['id']); print(repr(d['presentations'][0]['median']))",
                                 path});
        QVERIFY(python.waitForFinished(-1));
        QCOMPARE(python.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()),
                 QStringLiteral("0c5b2f4e-1111-4a2b-9c3d-5e6f7a8b9c0d\n0.1234567891\n"));
    }

    void newTargetIsPrivate()
    {
        StoreTest::Folders folders;
        const QString path = folders.path("export.json");
        // With a mask of 0 the system strips no permission bits, so 600 must come from the
        // exporter itself. Under a mask of 077 even a file created as 666 would end up as 600, and
        // the test would show nothing.
        const mode_t old = ::umask(0);
        writeExportFile(path, "{}\n", false);
        ::umask(old);
        QCOMPARE(readAll(path), QByteArray("{}\n"));
        QCOMPARE(modeOf(path), QStringLiteral("600"));
        QVERIFY(leftovers(folders.path(".")).isEmpty());
    }

    // An existing target changes only when replacing was confirmed; a replaced target is 0600
    // whatever the old file's mode was.
    void existingTarget_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("not confirmed") << false;
        QTest::newRow("confirmed") << true;
    }

    void existingTarget()
    {
        QFETCH(bool, confirmed);
        StoreTest::Folders folders;
        const QString path = folders.path("export.json");
        QVERIFY(writeFile(path, "old content"));
        // Mode 604 differs from the 600 of an export, so the result tells a kept file from a
        // replaced one: unconfirmed it stays 604, confirmed it becomes 600 and nothing is carried
        // over from the old file.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        const QString message = StoreTest::messageOf([&] { writeExportFile(path, "new\n", confirmed); });
        if (confirmed) {
            QCOMPARE(message, QStringLiteral("<no error>"));
            QCOMPARE(readAll(path), QByteArray("new\n"));
            QCOMPARE(modeOf(path), QStringLiteral("600"));
        } else {
            QCOMPARE(message, QStringLiteral("Export failed"));
            QCOMPARE(readAll(path), QByteArray("old content"));
            QCOMPARE(modeOf(path), QStringLiteral("604"));
        }
        QVERIFY(leftovers(folders.path(".")).isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<int>("operation"); // NewFile::Operation to fail, or -1
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<QString>("message");
        // The message tells the stage: a pending file that cannot be created gives "Cannot write
        // export", and a failure after that gives "Export failed". For a new target the Rename
        // operation stands for the publishing step.
        QTest::newRow("cannot create beside the target") << int(NewFile::Operation::Create) << true << "Cannot write export";
        QTest::newRow("disk full while writing") << int(NewFile::Operation::Write) << true << "Export failed";
        QTest::newRow("sync fails") << int(NewFile::Operation::SyncFile) << true << "Export failed";
        QTest::newRow("sync fails, new target") << int(NewFile::Operation::SyncFile) << false << "Export failed";
        QTest::newRow("publishing fails, new target") << int(NewFile::Operation::Rename) << false << "Export failed";
    }

    // Every failure before the rename leaves the old target as it was and no file of ours
    // behind.
    void failures()
    {
        QFETCH(int, operation);
        QFETCH(bool, confirmed);
        QFETCH(QString, message);
        StoreTest::Folders folders;
        const QString path = folders.path("export.json");
        if (confirmed)
            QVERIFY(writeFile(path, "old content"));
        FaultReset reset;
        // Fails the chosen operation with ENOSPC and lets the others pass, so the exporter can
        // still remove its pending file afterwards.
        NewFile::setFaultForTesting([operation](NewFile::Operation op, const QByteArray &) {
            return int(op) == operation ? ENOSPC : 0;
        });
        QCOMPARE(StoreTest::messageOf([&] { writeExportFile(path, "new\n", confirmed); }), message);
        NewFile::setFaultForTesting(nullptr);
        if (confirmed)
            QCOMPARE(readAll(path), QByteArray("old content"));
        else
            QVERIFY(!QFileInfo::exists(path));
        QVERIFY2(leftovers(folders.path(".")).isEmpty(), qPrintable(leftovers(folders.path(".")).join(',')));
    }

    void badTargets_data()
    {
        QTest::addColumn<QString>("target"); // relative to the test folder; "" for the empty path
        QTest::addColumn<QString>("message");
        // Paths without a usable folder or file name are refused with "Cannot write export". A
        // folder as target gets "Export failed" even though replacing is confirmed, because a file
        // cannot take the name of an existing folder.
        QTest::newRow("empty path") << "" << "Cannot write export";
        QTest::newRow("relative path") << "relative" << "Cannot write export";
        QTest::newRow("missing folder") << "missing/export.json" << "Cannot write export";
        QTest::newRow("folder as target") << "existing-folder" << "Export failed";
        QTest::newRow("parent name as leaf") << "existing-folder/.." << "Cannot write export";
    }

    void badTargets()
    {
        QFETCH(QString, target);
        QFETCH(QString, message);
        StoreTest::Folders folders;
        QVERIFY(QDir().mkpath(folders.path("existing-folder/inside")));
        QString path;
        // The word "relative" becomes a bare file name, and an empty target stays an empty path.
        // The others are joined by hand, so "existing-folder/.." arrives with its last part in
        // place.
        if (target == "relative")
            path = "export.json";
        else if (!target.isEmpty())
            path = folders.path(".") + "/" + target;
        QCOMPARE(StoreTest::messageOf([&] { writeExportFile(path, "x", true); }), message);
        QVERIFY(QFileInfo(folders.path("existing-folder/inside")).isDir());
        QVERIFY(leftovers(folders.path(".")).isEmpty());
        QVERIFY(leftovers(folders.path("existing-folder")).isEmpty());
    }

    // A folder reached through a link is fine (the examiner chose it); a target that is a link
    // is replaced as a name, and the file it pointed at stays untouched.
    void links()
    {
        StoreTest::Folders folders;
        QVERIFY(QDir().mkpath(folders.path("real")));
        QVERIFY(QFile::link(folders.path("real"), folders.path("via-link")));
        writeExportFile(folders.path("via-link/a.json"), "a\n", false);
        QCOMPARE(readAll(folders.path("real/a.json")), QByteArray("a\n"));

        QVERIFY(writeFile(folders.path("real/victim.txt"), "victim"));
        QVERIFY(QFile::link(folders.path("real/victim.txt"), folders.path("real/b.json")));
        // The link counts as an existing target, so an unconfirmed export refuses it. The
        // confirmed one below takes over the name, since a rename replaces a link and does not
        // follow it.
        QCOMPARE(StoreTest::messageOf([&] { writeExportFile(folders.path("real/b.json"), "b\n", false); }),
                 QStringLiteral("Export failed"));
        writeExportFile(folders.path("real/b.json"), "b\n", true);
        QVERIFY(!QFileInfo(folders.path("real/b.json")).isSymLink());
        QCOMPARE(readAll(folders.path("real/b.json")), QByteArray("b\n"));
        QCOMPARE(readAll(folders.path("real/victim.txt")), QByteArray("victim"));
    }

    // Another process creates the target after the examiner chose a new name: its file stays.
    void targetAppearsMeanwhile()
    {
        StoreTest::Folders folders;
        const QString path = folders.path("export.json");
        FaultReset reset;
        // The Write operation comes after the export has begun but before it is published, so the
        // target appears too late for a check made at the start. The publishing step itself has to
        // refuse a name that is in use.
        NewFile::setFaultForTesting([path](NewFile::Operation op, const QByteArray &) {
            if (op == NewFile::Operation::Write && !QFileInfo::exists(path))
                writeFile(path, "other process");
            return 0;
        });
        QCOMPARE(StoreTest::messageOf([&] { writeExportFile(path, "ours\n", false); }), QStringLiteral("Export failed"));
        QCOMPARE(readAll(path), QByteArray("other process"));
        QVERIFY(leftovers(folders.path(".")).isEmpty());
    }

    void powerCut_data()
    {
        QTest::addColumn<QString>("stopAt");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<bool>("published"); // the new content is under the target's name
        // The child stops before the named operation is carried out, so "sync" means written but
        // not yet synced. In the two published rows the pending name still stands beside the
        // target, because its removal comes later, and powerCut therefore expects one leftover in
        // every row.
        QTest::newRow("replacing, killed before writing") << "write" << true << false;
        QTest::newRow("replacing, killed after writing, before the rename") << "sync" << true << false;
        QTest::newRow("new, killed before writing") << "write" << false << false;
        QTest::newRow("new, killed after writing") << "sync" << false << false;
        QTest::newRow("new, killed after the sync, before publishing") << "rename" << false << false;
        QTest::newRow("new, killed after publishing, before the folder sync") << "syncfolder" << false << true;
        QTest::newRow("new, killed before removing the pending name") << "remove" << false << true;
    }

    // A writer killed at any step leaves the old target whole (or, once published, the new one);
    // what remains of it is a hidden pending file, never under the target's name, and the next
    // export into the same folder, of any target, removes it.
    void powerCut()
    {
        QFETCH(QString, stopAt);
        QFETCH(bool, replace);
        QFETCH(bool, published);
        StoreTest::Folders folders;
        const QString path = folders.path("export.json");
        if (replace)
            QVERIFY(writeFile(path, "old content"));
        // The child makes one export of 1 << 20, that is 1048576, bytes of 'n' and halts at its
        // stop point. SIGKILL cannot be caught, so none of the child's destructors or clean-up
        // code runs.
        std::unique_ptr<QProcess> child(startChild(path, 'n', 1 << 20, 1, qPrintable(stopAt), replace));
        QVERIFY(child->waitForStarted(-1));
        QVERIFY(child->waitForReadyRead(-1));
        QCOMPARE(child->readAllStandardOutput(), QByteArray("ready\n"));
        ::kill(pid_t(child->processId()), SIGKILL);
        QVERIFY(child->waitForFinished(-1));
        if (published)
            QVERIFY(readAll(path) == QByteArray(1 << 20, 'n'));
        else if (replace)
            QCOMPARE(readAll(path), QByteArray("old content"));
        else
            QVERIFY(!QFileInfo::exists(path));
        const QStringList pending = leftovers(folders.path("."));
        QCOMPARE(pending.size(), 1);
        QVERIFY(pending.first().startsWith(".export.json."));
        QCOMPARE(modeOf(folders.path(pending.first())), QStringLiteral("600"));
        // The next export, of another analysis into the same folder, finds the leftover.
        writeExportFile(folders.path("other.json"), "after\n", false);
        QCOMPARE(readAll(folders.path("other.json")), QByteArray("after\n"));
        // Hidden files are listed too, so an exact match proves that the pending file has gone.
        // export.json belongs in the list if it was published or was there before; sorted, it
        // comes ahead of other.json.
        QStringList expected{QStringLiteral("other.json")};
        if (published || replace)
            expected << QStringLiteral("export.json");
        expected.sort();
        QCOMPARE(QDir(folders.path(".")).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
        if (published)
            QVERIFY(readAll(path) == QByteArray(1 << 20, 'n'));
    }

    // A pending file that only looks like one of an export, or a folder under such a name, is not
    // the export's to remove.
    void foreignNamesStay()
    {
        StoreTest::Folders folders;
        // The first four names come close to a pending file's: one lacks the leading dot, one has
        // capital hex digits, one has 15 digits instead of 16, and one has an extra ending. The
        // folder made below has a fitting name but is not a file.
        const QStringList foreign{"export.json.0123456789abcdef.partial", ".export.json.0123456789ABCDEF.partial",
                                  ".export.json.0123456789abcde.partial", ".export.json.0123456789abcdef.partial.kept",
                                  "notes.txt"};
        for (const QString &name : foreign)
            QVERIFY(writeFile(folders.path(name), "theirs"));
        QVERIFY(QDir().mkdir(folders.path(".folder.0123456789abcdef.partial")));
        writeExportFile(folders.path("export.json"), "ours\n", false);
        for (const QString &name : foreign)
            QCOMPARE(readAll(folders.path(name)), QByteArray("theirs"));
        QVERIFY(QFileInfo(folders.path(".folder.0123456789abcdef.partial")).isDir());
    }

    // Two processes replacing the same target over and over: every read of the target finds
    // one writer's whole content, and no pending file survives.
    void racingSecondProcess()
    {
        StoreTest::Folders folders;
        const QString path = folders.path("export.json");
        // Different sizes and letters make a mixture visible: a read counts as whole with 300000
        // times 'a' or 200000 times 'b', so 200000 bytes of 'a' would fail.
        const int sizeA = 300000;
        const int sizeB = 200000;
        std::unique_ptr<QProcess> a(startChild(path, 'a', sizeA, 40, "none"));
        std::unique_ptr<QProcess> b(startChild(path, 'b', sizeB, 40, "none"));
        QVERIFY(a->waitForStarted(-1));
        QVERIFY(b->waitForStarted(-1));
        int reads = 0;
        QElapsedTimer timer;
        timer.start();
        while ((a->state() != QProcess::NotRunning || b->state() != QProcess::NotRunning) && timer.elapsed() < 60000) {
            QFile file(path);
            // The target does not exist until the first export is published, so a failed open is
            // skipped. Once open, the handle keeps showing the file it opened, even if a rename
            // gives the name to another one.
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray content = file.readAll();
                const bool wholeA = content.size() == sizeA && content.count('a') == sizeA;
                const bool wholeB = content.size() == sizeB && content.count('b') == sizeB;
                QVERIFY2(wholeA || wholeB, qPrintable(QString::number(content.size())));
                ++reads;
            }
            // No event loop runs here. These short waits let QProcess notice the end of a child;
            // without them state() would not change and the loop would run to its time limit.
            a->waitForFinished(1);
            b->waitForFinished(1);
        }
        // waitForFinished answers false for a process that has already ended.
        QVERIFY(a->state() == QProcess::NotRunning || a->waitForFinished(-1));
        QVERIFY(b->state() == QProcess::NotRunning || b->waitForFinished(-1));
        QCOMPARE(a->exitStatus(), QProcess::NormalExit);
        QCOMPARE(b->exitStatus(), QProcess::NormalExit);
        // A child that returns 3 after an error also counts as NormalExit, so it is this text that
        // proves all 40 exports went through.
        QCOMPARE(a->readAllStandardOutput(), QByteArray("done\n"));
        QCOMPARE(b->readAllStandardOutput(), QByteArray("done\n"));
        QVERIFY(reads > 0);
        const QByteArray last = readAll(path);
        QVERIFY(last == QByteArray(sizeA, 'a') || last == QByteArray(sizeB, 'b'));
        QCOMPARE(modeOf(path), QStringLiteral("600"));
        QVERIFY(leftovers(folders.path(".")).isEmpty());
    }

private:
    static bool writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }
};

int main(int argc, char **argv)
{
    // Decided before the application object and the test framework come into play, so the child
    // neither reads its arguments as test options nor runs a test.
    if (argc == 8 && std::strcmp(argv[1], childOption) == 0)
        return runChild(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]);
    QCoreApplication app(argc, argv);
    tst_AnalysisExport test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_AnalysisExport.moc"
