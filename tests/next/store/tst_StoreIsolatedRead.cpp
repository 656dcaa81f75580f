#include "tests/next/StoreTestSupport.h"

#include "next/store/NativeOwnerRead.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstring>
#include <thread>

#include "tests/ToolDigests.h"
#include "tests/next/store/SecondOwnerProcess.h"

using ToolDigests::sha256sum;

using namespace StoreTest;
using KestrilonNext::Store;
using KestrilonNext::StoreTransaction;

using namespace SecondOwnerProcess;

namespace {

const QString unavailable = QStringLiteral("Native owner read is unavailable or changed");

QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// A closed edition database with one case, examinee and examination.
QString makeDatabase(const Folders &folders, Scene *scene = nullptr, const QString &name = QStringLiteral("case.ksnext"))
{
    const QString path = folders.path(name);
    auto store = openStore(path);
    const Scene made = makeScene(*store);
    if (scene)
        *scene = made;
    return canonical(path);
}

}

class tst_StoreIsolatedRead : public QObject
{
    Q_OBJECT

private slots:
    void readsWithoutChangingTheOwnedFile();
    void seesOneStateAndLeavesTheOwnerLocksInPlace();
    void endsUncommittedSoTheOwnerWritesAfterwards();
    void refusedFiles_data();
    void refusedFiles();
    void refusedAfterOpenLeavesNothingOpen();
    void belongsToTheThreadThatOpenedIt();
};

void tst_StoreIsolatedRead::readsWithoutChangingTheOwnedFile()
{
    Folders folders;
    Scene scene;
    const QString path = makeDatabase(folders, &scene);
    auto owner = openStore(path);
    const QString before = sha256sum(path);
    {
        Store isolated;
        isolated.openIsolatedReadOnly(path);
        QVERIFY(isolated.isOpen());
        QCOMPARE(isolated.databasePath(), path);
        QCOMPARE(isolated.connectionDatabaseName(), path);
        QVERIFY(isolated.connectionName() != owner->connectionName());
        QCOMPARE(isolated.queryRow(QStringLiteral("PRAGMA query_only")).value(0).toLongLong(), 1LL);
        const QJsonObject exam = isolated.loadRecord(QStringLiteral("exams"), scene.examId);
        QCOMPARE(exam.value(QStringLiteral("person_id")).toString(), scene.personId);
        QCOMPARE(exam.value(QStringLiteral("case_id")).toString(), scene.caseId);
        // Query-only: SQLite refuses the write (SQLITE_READONLY), the file keeps its bytes.
        QCOMPARE(messageOf([&] {
                     isolated.execute(QStringLiteral("UPDATE exams SET state='aborted' WHERE id=?"), {scene.examId});
                 }),
                 QStringLiteral("Database operation failed (8)"));
        QVERIFY(!QFile::exists(path + QStringLiteral("-journal")));
        // The owner keeps its lock file: another process is still refused.
        QCOMPARE(childOpen(path), QString::fromLatin1(ownedMessage));
    }
    QVERIFY(!QFile::exists(path + QStringLiteral("-journal")));
    QCOMPARE(sha256sum(path), before);
    QCOMPARE(childOpen(path), QString::fromLatin1(ownedMessage));
    owner.reset();
    QCOMPARE(childOpen(path), QStringLiteral("opened\n"));
}

void tst_StoreIsolatedRead::seesOneStateAndLeavesTheOwnerLocksInPlace()
{
    Folders folders;
    Scene scene;
    const QString path = makeDatabase(folders, &scene);
    auto owner = openStore(path);
    // The owner is half-way through a write: its RESERVED lock is a POSIX lock of this process.
    StoreTransaction transaction(*owner);
    owner->execute(QStringLiteral("UPDATE exams SET state='aborted' WHERE id=?"), {scene.examId});
    {
        Store isolated;
        isolated.openIsolatedReadOnly(path);
        // The uncommitted write is not seen.
        QCOMPARE(isolated.loadRecord(QStringLiteral("exams"), scene.examId).value(QStringLiteral("state")).toString(),
                 QStringLiteral("draft"));
    }
    // Closing the second connection did not drop the owner's lock: another writer is still kept out.
    QCOMPARE(sqlite(path, QStringLiteral("PRAGMA busy_timeout=0; BEGIN IMMEDIATE; ROLLBACK;")).left(16),
             QStringLiteral("<sqlite3 failed:"));
    transaction.commit();
    Store isolated;
    isolated.openIsolatedReadOnly(path);
    QCOMPARE(isolated.loadRecord(QStringLiteral("exams"), scene.examId).value(QStringLiteral("state")).toString(),
             QStringLiteral("aborted"));
}

void tst_StoreIsolatedRead::endsUncommittedSoTheOwnerWritesAfterwards()
{
    Folders folders;
    Scene scene;
    const QString path = makeDatabase(folders, &scene);
    auto owner = openStore(path);
    auto isolated = std::make_unique<Store>();
    isolated->openIsolatedReadOnly(path);
    isolated->loadRecord(QStringLiteral("exams"), scene.examId);
    owner->execute(QStringLiteral("PRAGMA busy_timeout=0"));
    // While the read transaction lasts, the owner cannot commit (and nothing half-written stays).
    QCOMPARE(messageOf([&] { owner->createCase(caseRecord(QStringLiteral("Second case"))); }),
             QStringLiteral("Cannot commit transaction"));
    QCOMPARE(sqlite(path, QStringLiteral("SELECT COUNT(*) FROM cases")), QStringLiteral("1"));
    isolated.reset();
    // No read transaction is left behind to keep the owner's commit waiting.
    owner->createCase(caseRecord(QStringLiteral("Second case")));
    QCOMPARE(sqlite(path, QStringLiteral("SELECT COUNT(*) FROM cases")), QStringLiteral("2"));
}

void tst_StoreIsolatedRead::refusedFiles_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("link to the file") << QStringLiteral("link");
    QTest::newRow("through a linked folder") << QStringLiteral("folder link");
    QTest::newRow("not canonical") << QStringLiteral("dot");
    QTest::newRow("relative") << QStringLiteral("relative");
    QTest::newRow("missing") << QStringLiteral("missing");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("application id 1") << QStringLiteral("app id");
    QTest::newRow("schema 1") << QStringLiteral("schema 1");
    QTest::newRow("schema 6") << QStringLiteral("schema 6");
    QTest::newRow("schema row missing") << QStringLiteral("schema missing");
    QTest::newRow("empty") << QStringLiteral("empty");
}

void tst_StoreIsolatedRead::refusedFiles()
{
    QFETCH(QString, change);
    Folders folders;
    const QString path = makeDatabase(folders);
    QString given = path;
    if (change == QLatin1String("link")) {
        given = folders.path(QStringLiteral("alias.ksnext"));
        QVERIFY(QFile::link(path, given));
    } else if (change == QLatin1String("folder link")) {
        QVERIFY(QFile::link(QFileInfo(path).path(), folders.path(QStringLiteral("linked"))));
        given = folders.path(QStringLiteral("linked/case.ksnext"));
    } else if (change == QLatin1String("dot")) {
        given = QFileInfo(path).path() + QStringLiteral("/./case.ksnext");
    } else if (change == QLatin1String("relative")) {
        given = QDir::current().relativeFilePath(path);
    } else if (change == QLatin1String("missing")) {
        given = QFileInfo(path).path() + QStringLiteral("/other.ksnext");
    } else if (change == QLatin1String("folder")) {
        given = QFileInfo(path).path();
    } else if (change == QLatin1String("app id")) {
        QCOMPARE(sqlite(path, QStringLiteral("PRAGMA application_id=1")), QString());
    } else if (change == QLatin1String("schema 1") || change == QLatin1String("schema 6")) {
        QCOMPARE(sqlite(path, QStringLiteral("UPDATE metadata SET value='%1' WHERE key='schema_version'")
                                  .arg(change.right(1))),
                 QString());
    } else if (change == QLatin1String("schema missing")) {
        QCOMPARE(sqlite(path, QStringLiteral("DELETE FROM metadata WHERE key='schema_version'")), QString());
    } else if (change == QLatin1String("empty")) {
        given.clear();
    }
    const QString before = sha256sum(path);
    Store isolated;
    QCOMPARE(messageOf([&] { isolated.openIsolatedReadOnly(given); }), unavailable);
    QVERIFY(!isolated.isOpen());
    QVERIFY(isolated.databasePath().isEmpty());
    QCOMPARE(sha256sum(path), before);
    QVERIFY(!QFile::exists(path + QStringLiteral("-journal")));
    QVERIFY(!QFile::exists(path + QStringLiteral(".next-lock")));
}

void tst_StoreIsolatedRead::refusedAfterOpenLeavesNothingOpen()
{
    Folders folders;
    const QString path = makeDatabase(folders);
    const QString other = makeDatabase(folders, nullptr, QStringLiteral("other.ksnext"));
    Store isolated;
    isolated.openIsolatedReadOnly(path);
    // A second open of the same Store is refused and leaves the first connection as it was.
    QCOMPARE(messageOf([&] { isolated.openIsolatedReadOnly(other); }), unavailable);
    QCOMPARE(isolated.connectionDatabaseName(), path);
    QCOMPARE(messageOf([&] { isolated.open(other, false); }), QStringLiteral("Database already open"));

    // A plain SQLite file (no application id) is refused and leaves the Store closed.
    const QString plain = folders.path(QStringLiteral("plain.sqlite"));
    QCOMPARE(sqlite(plain, QStringLiteral("CREATE TABLE t(x)")), QString());
    Store refused;
    QCOMPARE(messageOf([&] { refused.openIsolatedReadOnly(canonical(plain)); }), unavailable);
    QVERIFY(!refused.isOpen());
    QVERIFY(refused.connectionDatabaseName().isEmpty());
}

void tst_StoreIsolatedRead::belongsToTheThreadThatOpenedIt()
{
    Folders folders;
    Scene scene;
    const QString path = makeDatabase(folders, &scene);
    auto owner = openStore(path);
    bool ownedThere = false;
    bool ownedHereAfterwards = true;
    QString state;
    QString error;
    std::thread worker([&] {
        try {
            auto isolated = std::make_unique<Store>();
            isolated->openIsolatedReadOnly(path);
            ownedThere = isolated->isOwnerThread();
            state = isolated->loadRecord(QStringLiteral("exams"), scene.examId).value(QStringLiteral("state")).toString();
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
    });
    worker.join();
    QCOMPARE(error, QString());
    QVERIFY(ownedThere);
    QCOMPARE(state, QStringLiteral("draft"));
    Store here;
    here.openIsolatedReadOnly(path);
    std::thread([&] { ownedHereAfterwards = here.isOwnerThread(); }).join();
    QVERIFY(!ownedHereAfterwards);
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], childOption) == 0)
        return runChild(argv[2]);
    QCoreApplication app(argc, argv);
    tst_StoreIsolatedRead test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_StoreIsolatedRead.moc"
