/*
 * Exercises a single-owner SQLite store from the outside, with results read through the store, the
 * sqlite tool, file hashes, process exits or a system call trace. Many cases share one path:
 * create a database, let that store go so its lock is free, change the file with the sqlite tool,
 * hash it, reopen it and compare. The order matters, because an accepted open itself writes an
 * audit row and may move an interrupted examination to another state. The same executable also
 * serves as its own second process: main looks at the arguments first and, for a child option,
 * opens the given database and exits without running a test.
 */
#include "tests/next/StoreTestSupport.h"
#include "tests/next/store/UndecryptableText.h"
#include "tests/SyscallTrace.h"

#include "next/store/ReviewBusyGuard.h"
#include "platform/UserSeal.h"
#include "tests/next/store/SecondOwnerProcess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QRegularExpression>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

using namespace StoreTest;
using KestrilonNext::Error;
using KestrilonNext::Store;
using KestrilonNext::StoreTransaction;

using namespace SecondOwnerProcess;

namespace {

// Takes two more arguments, the database path and the examination id, so main expects an argc of 4
// with it.
const char crashOption[] = "--crash-in-rehearsal";

// Opens the database, puts the examination into rehearsal and dies without any cleanup,
// leaving its lock file behind.
int runCrashingChild(const char *path, const char *examId)
{
    // A failure goes to stdout with exit code 3. The parent expects empty output and code 0, so
    // its failed comparison shows the reason.
    try {
        // Left undeleted on purpose. A Store on the stack would be destroyed at the end of the try
        // block, before _Exit, and would take its lock file with it.
        Store *store = new Store;
        store->open(QString::fromLocal8Bit(path), false);
        // No transaction is open, so the update is committed on its own before the process dies.
        // It leaves the revision alone, so that the step the parent test sees comes from the
        // recovery at the next open.
        store->execute(QStringLiteral("UPDATE exams SET state='rehearsal' WHERE id=?"), {QString::fromLatin1(examId)});
    } catch (const std::exception &error) {
        std::fputs(error.what(), stdout);
        return 3;
    }
    // _Exit does not flush stdio buffers and runs no destructors or exit handlers, so anything
    // buffered has to go out here.
    std::fflush(stdout);
    std::_Exit(0);
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}

// Qt Test runs the private slots as tests in the order declared. The class has no fields: each
// test builds its own folders and stores, so none depends on what an earlier one left.
class tst_Store : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot ending in _data with the test of the same name and runs that test once
    // for each row. Renaming one without the other breaks the pair.
    void missingFileIsCreatedAsVersion5_data();
    void missingFileIsCreatedAsVersion5();
    void sqliteToolSeesApplicationIdAndIntegrity();
    void schemaHasEveryTableAndIndex();
    void createNewRefusesExistingFile();
    void secondStoreInProcessIsRefused();
    void secondSpellingOfSamePathIsRefused();
    void secondProcessIsRefusedByLockFile();
    void lockIsReleasedOnDestruction();
    void newDatabaseAndCompanionsAreTheUsersAlone();
    void lockOfACrashedProcessIsRecovered();
    void openTwiceIsRefused();
    void emptyPathIsRefused();
    void plainSqliteFileIsNotAnEditionDatabase();
    void schemaVersions_data();
    void schemaVersions();
    void anotherUsersKeyIsRefusedAndNothingChanges();
    void refusedOpenLeavesNothingOpenOrLocked_data();
    void refusedOpenLeavesNothingOpenOrLocked();
    // This name is also passed as a string inside the test's body, so a rename has to change both.
    void commitIsOnDiskBeforeItReturns();
    void payloadsHoldNoReadableText();
    void interruptedRehearsalNeedsRecovery();
    void integrityFailureIsRefused();
    void plantedSchemaObjectsAreRefused_data();
    void plantedSchemaObjectsAreRefused();
    void guardRefusalAtOpenLeavesNothing();
    void guardRunsBeforeEveryStatement();
    void queryWithoutRowIsEmpty();
    void failedStatementReportsNativeCode();
    void preparationFailures();
    void transactionRollsBackUnlessCommitted();
    void sharedFlagsOutliveTheStore();
};

// A path without a file is created whichever way it is opened. The flag makes a difference only
// when the file is already there, as createNewRefusesExistingFile checks.
void tst_Store::missingFileIsCreatedAsVersion5_data()
{
    QTest::addColumn<bool>("createNew");
    QTest::newRow("create-new") << true;
    QTest::newRow("plain open") << false;
}

void tst_Store::missingFileIsCreatedAsVersion5()
{
    QFETCH(bool, createNew);
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    {
        // The inner block ends the store's life, so the lock file can be checked both while it is
        // held and after it has gone.
        Store store;
        store.open(path, createNew);
        QVERIFY(store.isOpen());
        QCOMPARE(store.queryRow(QStringLiteral("SELECT value FROM metadata WHERE key='schema_version'")).value(0).toString(),
                 QStringLiteral("5"));
        QCOMPARE(store.queryRow(QStringLiteral("PRAGMA application_id")).value(0).toLongLong(), qlonglong(0x4B534E31));
        // SQLite keeps foreign_keys per connection and not in the file, so only the store's own
        // connection can show that open switched it on.
        QCOMPARE(store.queryRow(QStringLiteral("PRAGMA foreign_keys")).value(0).toLongLong(), 1LL);
        // Creating and opening in one call leaves one audit row, not one for each step. Later
        // tests count from this 1.
        QCOMPARE(count(store, QStringLiteral("SELECT COUNT(*) FROM audit")), 1LL);
        const QVariantList audit = store.queryRow(QStringLiteral("SELECT entity_id,action,created_at FROM audit"));
        QCOMPARE(audit.value(0).toString(), QStringLiteral("database"));
        QCOMPARE(audit.value(1).toString(), QStringLiteral("opened_development_database"));
        // The time must be UTC with exactly three fraction digits and a closing Z. A local offset
        // or whole seconds would not match.
        const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
        QVERIFY2(iso.match(audit.value(2).toString()).hasMatch(), qPrintable(audit.value(2).toString()));
        QVERIFY(QFile::exists(path + QStringLiteral(".next-lock")));
    }
    QVERIFY(!QFile::exists(path + QStringLiteral(".next-lock")));
    // New databases hold examination data: readable by their owner only.
    QCOMPARE(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
}

void tst_Store::sqliteToolSeesApplicationIdAndIntegrity()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    {
        // The store is closed before the sqlite tool reads the file, so the tool sees a finished
        // database with no connection on it.
        Store store;
        store.open(path, true);
        makeScene(store);
    }
    QCOMPARE(sqlite(path, QStringLiteral("PRAGMA application_id; PRAGMA integrity_check")),
             QStringLiteral("1263750705\nok"));
}

void tst_Store::schemaHasEveryTableAndIndex()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    // Resetting the returned pointer at once leaves a finished, unlocked file behind for the
    // sqlite tool.
    openStore(path).reset();
    // The whole list is compared, so an extra table fails as well as a lost one. SQLite orders by
    // byte value and an underscore comes before the small letters, which puts case_plans before
    // cases and participant_contexts before participants. A new table has to be entered at its
    // sorted place.
    QCOMPARE(sqlite(path, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                                         "ORDER BY name")).split(QLatin1Char('\n')),
             QStringList({"analyses", "assertions", "audit", "case_plans", "cases", "events", "exams", "metadata",
                          "office_assignments", "office_examiners", "office_opinions", "office_peer_reviews",
                          "participant_contexts", "participants", "persons", "plan_runs", "preparations",
                          "question_reviews", "questions", "reviews", "snapshots", "sources"}));
    // SQLite names the indexes it makes for primary keys and unique columns sqlite_autoindex_...,
    // so the filter leaves only those created by name.
    QCOMPARE(sqlite(path, QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE "
                                         "'sqlite_%' ORDER BY name")).split(QLatin1Char('\n')),
             QStringList({"active_question_position", "assertions_case", "events_exam", "exams_case",
                          "single_active_rehearsal"}));
    // Every table that the recovery check counts exists.
    for (const char *table : {"metadata", "persons", "cases", "participants", "sources", "assertions", "exams",
                              "questions", "question_reviews", "preparations", "snapshots", "events", "analyses",
                              "reviews", "audit", "case_plans", "participant_contexts", "plan_runs"})
        QCOMPARE(sqlite(path, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name='%1'")
                                  .arg(QLatin1String(table))),
                 QStringLiteral("1"));
}

void tst_Store::createNewRefusesExistingFile()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    openStore(path).reset();
    const QByteArray before = readAll(path);
    Store store;
    // messageOf runs the call and gives back the text of its error, or "<no error>" if nothing was
    // thrown, so a call that wrongly succeeds fails this comparison too.
    QCOMPARE(messageOf([&] { store.open(path, true); }),
             QStringLiteral("NEW database required; existing files are never opened or overwritten by this action"));
    QVERIFY(!store.isOpen());
    // Byte equality also rules out an audit row, which a normal open would have added.
    QCOMPARE(readAll(path), before);
}

void tst_Store::secondStoreInProcessIsRefused()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    // The pointer has to stay alive for the whole test, since its destruction would release the
    // lock.
    auto first = openStore(path);
    Store second;
    // A second store in this process gets the same message as a second process does in
    // secondProcessIsRefusedByLockFile.
    QCOMPARE(messageOf([&] { second.open(path, false); }), QString::fromLatin1(ownedMessage));
    QVERIFY(!second.isOpen());
    // The first keeps working.
    QVERIFY(!first->createCase(caseRecord()).isEmpty());
}

void tst_Store::secondSpellingOfSamePathIsRefused()
{
    Folders folders;
    QDir().mkpath(folders.path(QStringLiteral("real")));
    // On Unix QFile::link makes a symbolic link, so alias/case.ksnext and real/case.ksnext are one
    // file.
    QVERIFY(QFile::link(folders.path(QStringLiteral("real")), folders.path(QStringLiteral("alias"))));
    // The first open creates the file through the link; the lock must still be shared.
    auto first = openStore(folders.path(QStringLiteral("alias/case.ksnext")));
    QVERIFY(QFile::exists(folders.path(QStringLiteral("real/case.ksnext"))));
    // A lock kept by the path as typed would stop only the third spelling, the one used by the
    // first open. The first two are refused only if links, "." and ".." are resolved before the
    // lock is chosen.
    for (const QString &spelling : {folders.path(QStringLiteral("real/case.ksnext")),
                                    folders.path(QStringLiteral("real/../real/./case.ksnext")),
                                    folders.path(QStringLiteral("alias/case.ksnext"))}) {
        Store second;
        QCOMPARE(messageOf([&] { second.open(spelling, false); }), QString::fromLatin1(ownedMessage));
    }
}

void tst_Store::secondProcessIsRefusedByLockFile()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    auto first = openStore(path);
    QProcess child;
    // The test starts its own executable, and main sends this option to runChild instead of the
    // test run.
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(childOption), path});
    // -1 waits without a time limit, so a slow machine cannot turn into a false failure.
    QVERIFY(child.waitForFinished(-1));
    QCOMPARE(child.exitCode(), 3);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), QString::fromLatin1(ownedMessage));

    // Once the first is gone, another process opens it.
    first.reset();
    // The same QProcess can be started again because its first run has finished.
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(childOption), path});
    QVERIFY(child.waitForFinished(-1));
    // The output is compared before the exit code, so that a refusal shows its message and not
    // just a number.
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), QStringLiteral("opened\n"));
    QCOMPARE(child.exitCode(), 0);
}

void tst_Store::lockIsReleasedOnDestruction()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    QString caseId;
    {
        auto store = openStore(path);
        caseId = store->createCase(caseRecord());
    }
    auto again = openStore(path);
    QCOMPARE(again->loadRecord(QStringLiteral("cases"), caseId).value(QStringLiteral("title")).toString(),
             QStringLiteral("Warehouse shortfall"));
    // One row from the creating open and one from the reopening: each successful open adds its
    // own.
    QCOMPARE(count(*again, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action='opened_development_database'")), 2LL);
}

// Whatever the umask, the database, its lock and its journal are the user's alone.
void tst_Store::newDatabaseAndCompanionsAreTheUsersAlone()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    // Under 022 a file made with the usual mode 666 would come out as 644, so a result of 600 has
    // to come from the store and not from the caller's umask. The umask belongs to the whole
    // process, hence the saved value.
    const mode_t kept = ::umask(022);
    // The modes are collected here and compared only at the end. QCOMPARE returns from the
    // function when it fails, which would skip restoring the umask for the tests that follow.
    QStringList modes;
    {
        auto store = openStore(path);
        // The rollback journal exists only while a write is in progress, so its mode has to be
        // read inside an open transaction.
        store->execute(QStringLiteral("BEGIN IMMEDIATE"));
        // BEGIN IMMEDIATE takes the write lock but changes no page. This change makes SQLite
        // create the journal.
        store->execute(QStringLiteral("CREATE TABLE mode_probe(a)"));
        for (const QString &name : {path, path + QStringLiteral(".next-lock"), path + QStringLiteral("-journal")}) {
            struct stat st;
            // The mask 07777 keeps the set-id and sticky bits as well as the permissions, so a
            // stray one would show. A file that is not there appears as "missing" in its place in
            // the list.
            modes << (::stat(QFile::encodeName(name).constData(), &st) == 0
                          ? QString::number(st.st_mode & 07777, 8) : QStringLiteral("missing"));
        }
        // Undoes the probe table, so the schema stays as the store made it.
        store->execute(QStringLiteral("ROLLBACK"));
    }
    ::umask(kept);
    QCOMPARE(modes, (QStringList{"600", "600", "600"}));
}

void tst_Store::lockOfACrashedProcessIsRecovered()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    // Declared outside the block so that the examination id outlives the store that made it. The
    // store must be gone before the child can take the lock.
    Scene scene;
    {
        auto store = openStore(path);
        scene = makeScene(*store);
    }
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(crashOption), path, scene.examId});
    QVERIFY(child.waitForFinished(-1));
    // Checked before the exit code, because the child prints its error here if it could not open
    // or update the database.
    QCOMPARE(child.readAllStandardOutput(), QByteArray());
    QCOMPARE(child.exitCode(), 0);
    // The crashed run left its lock; it names a process that no longer runs.
    QVERIFY(QFile::exists(path + QStringLiteral(".next-lock")));
    auto store = openStore(path);
    // The open that takes over the stale lock also finds the examination the child left in
    // rehearsal, moves it to recovery_required and raises its revision.
    QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("recovery_required"));
    QCOMPARE(revisionOf(*store, scene.examId), 1LL);
}

void tst_Store::openTwiceIsRefused()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("a.ksnext")));
    // The refusal comes before the second path is touched: no b.ksnext appears, although a plain
    // open would create a missing file.
    QCOMPARE(messageOf([&] { store->open(folders.path(QStringLiteral("b.ksnext")), false); }),
             QStringLiteral("Database already open"));
    QVERIFY(!QFile::exists(folders.path(QStringLiteral("b.ksnext"))));
}

void tst_Store::emptyPathIsRefused()
{
    Folders folders;
    Store store;
    // SQLite itself accepts an empty file name and gives a private temporary database, so records
    // would vanish on close. The store has to refuse it first.
    QCOMPARE(messageOf([&] { store.open(QString(), false); }),
             QStringLiteral("Explicit development database path required"));
}

void tst_Store::plainSqliteFileIsNotAnEditionDatabase()
{
    Folders folders;
    const QString classic = folders.path(QStringLiteral("Kestrilon.db"));
    // The metadata table carries the accepted version 5 on purpose. The file has no application_id
    // of its own, so it reads as 0, and that alone must be enough to refuse it.
    QCOMPARE(sqlite(classic, QStringLiteral("CREATE TABLE kestrilon_exams(exam_id INTEGER PRIMARY KEY); "
                                            "CREATE TABLE metadata(key TEXT PRIMARY KEY, value TEXT NOT NULL); "
                                            "INSERT INTO metadata VALUES('schema_version','5');")),
             QString());
    const QByteArray before = readAll(classic);
    {
        Store store;
        QCOMPARE(messageOf([&] { store.open(classic, false); }),
                 QStringLiteral("Not a KestrilonNext database. Legacy databases are never migrated here."));
        QVERIFY(!store.isOpen());
    }
    QCOMPARE(readAll(classic), before);

    // SQLite takes a file of zero bytes as a valid empty database and would fill it on the first
    // write. A plain open creates a file only where none exists, so this one must be refused and
    // still be 0 bytes long afterwards.
    const QString empty = folders.path(QStringLiteral("empty.ksnext"));
    QFile file(empty);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    Store store;
    QCOMPARE(messageOf([&] { store.open(empty, false); }),
             QStringLiteral("Not a KestrilonNext database. Legacy databases are never migrated here."));
    QCOMPARE(QFileInfo(empty).size(), 0);
}

void tst_Store::schemaVersions_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("1") << "1" << false;
    QTest::newRow("2") << "2" << true;
    QTest::newRow("3") << "3" << true;
    QTest::newRow("4") << "4" << true;
    QTest::newRow("5") << "5" << true;
    QTest::newRow("6") << "6" << false;
    // The version is compared as text. "05" and "5 " would both pass as the number 5, yet both are
    // refused.
    QTest::newRow("05") << "05" << false;
    QTest::newRow("5 with space") << "5 " << false;
}

void tst_Store::schemaVersions()
{
    QFETCH(QString, version);
    QFETCH(bool, accepted);
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    openStore(path).reset();
    // Only the version text changes and the tables stay those of version 5, so the rows for 2 to 4
    // also show that an older version may hold the newer tables. An update prints nothing, hence
    // the empty result.
    QCOMPARE(sqlite(path, QStringLiteral("UPDATE metadata SET value='%1' WHERE key='schema_version'").arg(version)),
             QString());
    Store store;
    if (accepted) {
        store.open(path, false);
        // Never migrated: the version text stays as it was.
        QCOMPARE(store.queryRow(QStringLiteral("SELECT value FROM metadata WHERE key='schema_version'")).value(0).toString(),
                 version);
    } else {
        QCOMPARE(messageOf([&] { store.open(path, false); }),
                 QStringLiteral("Unsupported development schema. No automatic migration is performed."));
        // The single row is from the creating open; the refused one has added none.
        QCOMPARE(sqlite(path, QStringLiteral("SELECT COUNT(*) FROM audit")), QStringLiteral("1"));
    }
}

void tst_Store::anotherUsersKeyIsRefusedAndNothingChanges()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    {
        auto store = openStore(path);
        // Stores a record under the first user's key, which the other keys below must fail to
        // open.
        store->createPerson(person());
    }
    // The hash is taken after the store has closed, so closing cannot account for a later
    // difference.
    const QByteArray before = fileSha256(path);
    // Switches the key folder for the calls that follow. Sealing something there next makes sure a
    // key exists, so the refusal is about the wrong key and not a missing one.
    folders.useKey(QStringLiteral("other-user-keys"));
    // The other user has a key of their own.
    QVERIFY(UserSeal::seal("warm-up").has_value());
    {
        Store store;
        QCOMPARE(messageOf([&] { store.open(path, false); }), keyDoesNotOpenText());
    }
    QCOMPARE(fileSha256(path), before);
    QCOMPARE(sqlite(path, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action='opened_development_database'")),
             QStringLiteral("1"));

    // Without any key of its own the other user is refused the same way.
    folders.useKey(QStringLiteral("keyless-user"));
    {
        Store store;
        // A user with no key gets a different message from a user with the wrong key.
        QCOMPARE(messageOf([&] { store.open(path, false); }), noUserKeyText());
    }
    QCOMPARE(fileSha256(path), before);
    // The refused open must not make a key as a side effect, or the next attempt would report a
    // wrong key instead of none.
    QVERIFY(!QFile::exists(folders.path(QStringLiteral("keyless-user/user-seal.key"))));

    // The original user still opens it.
    folders.useKey(QStringLiteral("keys"));
    auto store = openStore(path);
    QCOMPARE(store->listRecords(QStringLiteral("persons")).size(), 1);
}

void tst_Store::refusedOpenLeavesNothingOpenOrLocked_data()
{
    // The first column selects how the test spoils the file or the key, the second is the message
    // expected from open.
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("message");
    // The value starting with @ is a marker that expandUndecryptable turns into the real message
    // when the test compares.
    QTest::newRow("another user's key") << "key"
                                        << "@key-does-not-open";
    QTest::newRow("unknown schema version") << "schema"
                                            << "Unsupported development schema. No automatic migration is performed.";
    QTest::newRow("not an edition database") << "application id"
                                             << "Not a KestrilonNext database. Legacy databases are never migrated here.";
}

void tst_Store::refusedOpenLeavesNothingOpenOrLocked()
{
    QFETCH(QString, refusal);
    QFETCH(QString, message);
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    {
        auto store = openStore(path);
        store->createPerson(person());
    }
    if (refusal == QLatin1String("key")) {
        folders.useKey(QStringLiteral("other-user-keys"));
        QVERIFY(UserSeal::seal("the other user's own key").has_value());
    } else if (refusal == QLatin1String("schema")) {
        QCOMPARE(sqlite(path, QStringLiteral("UPDATE metadata SET value='9' WHERE key='schema_version'")), QString());
    } else {
        QCOMPARE(sqlite(path, QStringLiteral("PRAGMA application_id=0")), QString());
    }
    // Hashed after the file has been altered, so any later difference comes from the refused
    // store.
    const QByteArray before = fileSha256(path);
    const QString dump = sqlite(path, QStringLiteral(".dump"));
    // Makes sure the dump holds a schema. Two empty outputs would also compare equal further down.
    QVERIFY(dump.contains(QStringLiteral("CREATE TABLE")));

    // This store stays alive to the end of the test. Had it kept a connection or the lock after
    // refusing, the writes below or the second store would reveal it.
    Store store;
    QCOMPARE(messageOf([&] { store.open(path, false); }), expandUndecryptable(message));
    QVERIFY(!store.isOpen());
    QCOMPARE(store.databasePath(), QString());
    QVERIFY(!QFile::exists(path + QStringLiteral(".next-lock")));
    // Nothing reaches the refused file through the store that refused it.
    QVERIFY(messageOf([&] { store.createPerson(person(QStringLiteral("Avi Cohen"))); }) != QLatin1String("<no error>"));
    QVERIFY(messageOf([&] { store.createCase(caseRecord()); }) != QLatin1String("<no error>"));
    // Plain SQL is tried besides the record methods, so the refusal does not depend on checks that
    // only those methods make.
    QVERIFY(messageOf([&] { store.execute(QStringLiteral("DELETE FROM audit")); }) != QLatin1String("<no error>"));
    QCOMPARE(fileSha256(path), before);
    QCOMPARE(sqlite(path, QStringLiteral(".dump")), dump);

    // The lock went with the refusal: a second attempt meets the same refusal, not the lock.
    Store second;
    QCOMPARE(messageOf([&] { second.open(path, false); }), expandUndecryptable(message));
    QVERIFY(!second.isOpen());
    QCOMPARE(fileSha256(path), before);
}

// strace shows the database's folder synced after the journal went, before createPerson
// returned: a power cut then can no longer undo the acknowledged record.
void tst_Store::commitIsOnDiskBeforeItReturns()
{
    // The test plays two parts. The folder is set only in the traced run, which does the work to
    // be watched; the normal run starts that trace and judges it.
    const QString childFolder = SyscallTrace::childFolder();
    if (!childFolder.isEmpty()) {
        Folders folders;
        Store store;
        store.open(childFolder + QStringLiteral("/case.ksnext"), true);
        store.createPerson(person());
        // Marks in the trace the moment createPerson came back. It has to follow that call
        // directly, as syncs are counted only if they come before the mark.
        SyscallTrace::markReturn(childFolder);
        // Ends the traced run here, so that it does not start a trace of its own.
        return;
    }
    Folders folders;
    QVERIFY(QDir().mkpath(folders.path(QStringLiteral("traced"))));
    // The name given is that of this very test, so the traced run comes back into this function
    // and takes the branch above. An empty result means that the order was right.
    const QString error =
        SyscallTrace::checkJournalRemovalsSynced(QStringLiteral("commitIsOnDiskBeforeItReturns"), folders.path(QStringLiteral("traced")));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_Store::payloadsHoldNoReadableText()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    // An unlikely name, so that a hit can only be the stored record and not some chance word in
    // the file.
    const QString name = QStringLiteral("Zebulon Quartermaine");
    {
        auto store = openStore(path);
        store->createPerson(person(name));
        store->createCase(caseRecord(QStringLiteral("Orchardvale burglary")));
    }
    // -a makes grep read the database as text and -F takes the needle literally. -c counts
    // matching lines, not hits, and prints 0 when there are none. grep then exits with 1, so only
    // the output is used.
    auto grepCount = [&](const QString &needle) {
        QProcess grep;
        grep.start(QStringLiteral("grep"), {QStringLiteral("-c"), QStringLiteral("-a"), QStringLiteral("-F"), needle, path});
        grep.waitForFinished(-1);
        return QString::fromUtf8(grep.readAllStandardOutput()).trimmed();
    };
    QProcess strings;
    // Prints runs of at least 4 characters. Each needle below is longer than that, so none is
    // missed for being too short.
    strings.start(QStringLiteral("strings"), {QStringLiteral("-a"), QStringLiteral("-n"), QStringLiteral("4"), path});
    QVERIFY(strings.waitForFinished(-1));
    const QString printable = QString::fromUtf8(strings.readAllStandardOutput());
    // The tools do see plain columns, so their silence about the payloads means something.
    QVERIFY(printable.contains(QStringLiteral("create_persons")));
    QCOMPARE(grepCount(QStringLiteral("create_persons")), QStringLiteral("1"));
    // Besides the names, two JSON keys are searched with their quotes, so the structure of a
    // payload must be unreadable too and not just its values.
    for (const QString &secret : {name, QStringLiteral("Zebulon"), QStringLiteral("Orchardvale"),
                                  QStringLiteral("\"language\""), QStringLiteral("\"name\"")}) {
        QVERIFY2(!printable.contains(secret), qPrintable(secret));
        QCOMPARE(grepCount(secret), QStringLiteral("0"));
    }
}

void tst_Store::interruptedRehearsalNeedsRecovery()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    Scene scene;
    {
        auto store = openStore(path);
        scene = makeScene(*store);
    }
    // paused counts as interrupted just as rehearsal does in the crash test. Starting from
    // revision 4 makes the step visible: the open must give 5, and the open after that must leave
    // 5.
    QCOMPARE(sqlite(path, QStringLiteral("UPDATE exams SET state='paused',revision=4")), QString());
    {
        auto store = openStore(path);
        QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("recovery_required"));
        QCOMPARE(revisionOf(*store, scene.examId), 5LL);
    }
    // Only once: a recovery_required examination is left as it is.
    auto store = openStore(path);
    QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("recovery_required"));
    QCOMPARE(revisionOf(*store, scene.examId), 5LL);
}

void tst_Store::integrityFailureIsRefused()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    {
        auto store = openStore(path);
        makeScene(*store);
        makeScene(*store);
    }
    // An index that no longer matches its table.
    QCOMPARE(sqlite(path, QStringLiteral("PRAGMA writable_schema=ON; UPDATE sqlite_master SET "
                                         "sql='CREATE INDEX exams_case ON exams(person_id)' WHERE name='exams_case';")),
             QString());
    // Rewriting the text in sqlite_master does not rebuild the index, so its entries still follow
    // the old definition. This confirms that SQLite itself sees the mismatch before the store is
    // asked.
    QVERIFY(sqlite(path, QStringLiteral("PRAGMA integrity_check")) != QLatin1String("ok"));
    const QByteArray before = fileSha256(path);
    {
        Store store;
        QCOMPARE(messageOf([&] { store.open(path, false); }), QStringLiteral("Database integrity check failed"));
    }
    QCOMPARE(fileSha256(path), before);
}

// A chosen file whose schema holds an object this build does not make (or lacks one it does):
// refused by name before anything is written, so no planted trigger ever runs.
void tst_Store::plantedSchemaObjectsAreRefused_data()
{
    QTest::addColumn<QString>("sql");
    // The text goes into the brackets of the message, so "table notes" expects an ending of
    // "(table notes)".
    QTest::addColumn<QString>("refused"); // empty: opens
    addPlantedSchemaRows();
    QTest::newRow("table of its own") << "CREATE TABLE notes(x);" << "table notes";
    // What must be present depends on the version in the file: without office_peer_reviews a
    // version 3 file opens, while the version 5 file in the next row is refused for lacking it.
    QTest::newRow("schema 3 without the peer reviews")
        << "DROP TABLE office_peer_reviews; UPDATE metadata SET value='3' WHERE key='schema_version';" << "";
    QTest::newRow("schema 5 without the peer reviews")
        << "DROP TABLE office_peer_reviews;" << "table office_peer_reviews";
}

void tst_Store::plantedSchemaObjectsAreRefused()
{
    QFETCH(QString, sql);
    QFETCH(QString, refused);
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    {
        auto store = openStore(path);
        makeScene(*store);
    }
    QCOMPARE(sqlite(path, sql), QString());
    const QString auditBefore = sqlite(path, QStringLiteral("SELECT count(*) FROM audit"));
    // Shows that the count is a real number above zero, since toInt gives 0 for text it cannot
    // read.
    QVERIFY(auditBefore.toInt() > 0);
    const QByteArray before = fileSha256(path);
    const QString message =
        QStringLiteral("Database schema differs from this build; the file is not opened (%1)").arg(refused);
    {
        Store store;
        // One comparison serves both kinds of row: with an empty refused column, open must succeed
        // and messageOf returns its "<no error>".
        QCOMPARE(messageOf([&] { store.open(path, false); }), refused.isEmpty() ? QStringLiteral("<no error>") : message);
        QCOMPARE(store.isOpen(), refused.isEmpty());
    }
    if (!refused.isEmpty()) {
        QCOMPARE(fileSha256(path), before);
        QCOMPARE(sqlite(path, QStringLiteral("SELECT count(*) FROM audit")), auditBefore);
        // Read apart, as another workspace's file: the same refusal.
        Store isolated;
        QCOMPARE(messageOf([&] { isolated.openIsolatedReadOnly(QFileInfo(path).canonicalFilePath()); }), message);
        // Nothing stays locked: the workspace lock is free again.
        QLockFile lock(QFileInfo(path).canonicalFilePath() + QStringLiteral(".next-lock"));
        // A timeout of 0 tries once without waiting, so a lock still held by either refused open
        // fails at once.
        QVERIFY(lock.tryLock(0));
    } else {
        // An accepted open adds its own audit row, so a count of 3 before would be 4 here.
        QCOMPARE(sqlite(path, QStringLiteral("SELECT count(*) FROM audit")).toInt(), auditBefore.toInt() + 1);
    }
}

void tst_Store::guardRefusalAtOpenLeavesNothing()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    // The guard throws on its first call. Since a plain open would create the missing file, the
    // absence of both files shows that the guard runs before either is made.
    Store store([] { throw Error(QStringLiteral("Original account sign-in required")); });
    QCOMPARE(messageOf([&] { store.open(path, false); }), QStringLiteral("Original account sign-in required"));
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QFile::exists(path + QStringLiteral(".next-lock")));
}

void tst_Store::guardRunsBeforeEveryStatement()
{
    Folders folders;
    // The guard holds references to these two variables. They are declared before the store, so
    // they are destroyed after it.
    int calls = 0;
    bool refuse = false;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")), [&] {
        ++calls;
        if (refuse)
            throw Error(QStringLiteral("Workflow role required"));
    });
    const Scene scene = makeScene(*store);
    // Opening and building the scene have already run the guard, so the count starts again from 0.
    calls = 0;
    store->queryRow(QStringLiteral("SELECT 1"));
    QCOMPARE(calls, 1);
    // Sets the revision to itself: a real write statement that leaves the data as it was.
    store->execute(QStringLiteral("UPDATE exams SET revision=revision WHERE id=?"), {scene.examId});
    QCOMPARE(calls, 2);

    // Counted before refuse is set, because the count is itself a statement and would be refused.
    const qlonglong audits = count(*store, QStringLiteral("SELECT COUNT(*) FROM audit"));
    refuse = true;
    QCOMPARE(messageOf([&] { store->createCase(caseRecord()); }), QStringLiteral("Workflow role required"));
    QCOMPARE(messageOf([&] { store->loadRecord(QStringLiteral("cases"), scene.caseId); }),
             QStringLiteral("Workflow role required"));
    QCOMPARE(messageOf([&] { store->listRecords(QStringLiteral("cases")); }), QStringLiteral("Workflow role required"));
    // Protecting a payload is guarded like the statements, even for an empty object.
    QCOMPARE(messageOf([&] { store->protectPayload(QJsonObject()); }), QStringLiteral("Workflow role required"));
    // The guard has to allow statements again before the two counts below can run.
    refuse = false;
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit")), audits);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM cases")), 1LL);
}

void tst_Store::queryWithoutRowIsEmpty()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    // No row gives an empty list, while a row holding NULL gives a list with a null value. A
    // caller can therefore tell "not found" from "found but null" by the size.
    QVERIFY(store->queryRow(QStringLiteral("SELECT id FROM cases WHERE id=?"), {QStringLiteral("nothing")}).isEmpty());
    // One column for each SQLite storage class: null, integer, text, blob and real.
    const QVariantList row = store->queryRow(QStringLiteral("SELECT NULL, 7, 'x', x'0102', 1.5"));
    QCOMPARE(row.size(), 5);
    QVERIFY(row.at(0).isNull());
    QCOMPARE(row.at(1), QVariant(7LL));
    QCOMPARE(row.at(2), QVariant(QStringLiteral("x")));
    QCOMPARE(row.at(3), QVariant(QByteArray("\x01\x02", 2)));
    QCOMPARE(row.at(4), QVariant(1.5));
}

void tst_Store::failedStatementReportsNativeCode()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    // A participant link to a case and a person that do not exist: a foreign key failure.
    QCOMPARE(messageOf([&] {
                 // 19 is SQLITE_CONSTRAINT, the primary result code. The extended code for a
                 // foreign key failure would be 787, so the message shows the short form. The
                 // failure also depends on foreign_keys being on for this connection.
                 store->execute(QStringLiteral("INSERT INTO participants VALUES(?,?)"),
                                {QStringLiteral("no-case"), QStringLiteral("no-person")});
             }),
             QStringLiteral("Database operation failed (19)"));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM participants")), 0LL);
}

void tst_Store::preparationFailures()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    // execute and queryRow word this failure differently, so the message tells which of the two
    // was called.
    QCOMPARE(messageOf([&] { store->execute(QStringLiteral("UPDATE nowhere SET x=1")); }),
             QStringLiteral("Database statement preparation failed"));
    QCOMPARE(messageOf([&] { store->queryRow(QStringLiteral("SELECT x FROM nowhere")); }),
             QStringLiteral("Database query preparation failed"));
    // A store that was never opened has no database to prepare against, and reports it as an
    // ordinary error with the same text as bad SQL.
    Store closed;
    QCOMPARE(messageOf([&] { closed.queryRow(QStringLiteral("SELECT 1")); }),
             QStringLiteral("Database query preparation failed"));
}

void tst_Store::transactionRollsBackUnlessCommitted()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    try {
        // Leaving the try block by the exception destroys the transaction without a commit, and
        // its destructor rolls back.
        StoreTransaction transaction(*store);
        store->insertRecord(QStringLiteral("cases"), caseRecord());
        throw Error(QStringLiteral("stop"));
    } catch (const Error &) {
    }
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM cases")), 0LL);
    // The audit must not tell of a case that was rolled back, so both counts have to be 0.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action='create_cases'")), 0LL);
    {
        StoreTransaction transaction(*store);
        store->insertRecord(QStringLiteral("cases"), caseRecord());
        // The transaction is still destroyed at the end of the block. After a commit that must
        // undo nothing, which the count of 1 below confirms.
        transaction.commit();
    }
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM cases")), 1LL);
    // Transactions are not nested.
    StoreTransaction outer(*store);
    // The inner constructor throws, so there is no inner object to roll back. The outer one is
    // declared after the store and is therefore destroyed, and rolled back, while the store still
    // exists.
    QCOMPARE(messageOf([&] { StoreTransaction inner(*store); }), QStringLiteral("Cannot start transaction"));
}

void tst_Store::sharedFlagsOutliveTheStore()
{
    Folders folders;
    // Kept outside the block: these shared pointers keep the flags alive after the store is gone,
    // so they can still be read then.
    std::shared_ptr<std::atomic<bool>> alive;
    std::shared_ptr<std::atomic<bool>> busy;
    {
        auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
        alive = store->aliveFlag();
        busy = store->reviewBusyFlag();
        QVERIFY(alive->load());
        // exchange returns the old value, so false here means that nobody was busy and that this
        // call has now claimed the flag.
        QVERIFY(!busy->exchange(true));
        {
            KestrilonNext::ReviewBusyGuard guard(busy);
            // The old value is true, so the guard has taken over a flag that was already set and
            // left it set. It clears the flag only when it is destroyed.
            QVERIFY(busy->exchange(true));
        }
        QVERIFY(!busy->load());
    }
    // The store's destruction turns the flag false, so work that outlives the store can find out
    // without touching it.
    QVERIFY(!alive->load());
}

// The child runs are recognised by an exact argument count and option, so the usual Qt Test
// arguments, such as a single test name, pass through to qExec.
int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], childOption) == 0)
        return runChild(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], crashOption) == 0)
        return runCrashingChild(argv[2], argv[3]);
    // Needed before the tests run, because applicationFilePath, which they use to start their
    // children, depends on an application object.
    QCoreApplication app(argc, argv);
    tst_Store test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_Store.moc"
