// Backup, folder verification, isolated restore and the two COPY upgrades of an edition database,
// checked with sqlite3, sha256sum, stat and python's JSON reader; refusals leave the live file
// and every folder as they were.
#include "tests/next/PlanTestSupport.h"
#include "tests/next/store/UndecryptableText.h"
#include "tests/next/StoreTestSupport.h"

#include "next/store/DatabaseRecovery.h"
#include "platform/NewFile.h"
#include "tests/FifoWatchdog.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace StoreTest;
using KestrilonNext::Store;

namespace {

// Runs Store's backup, verification, restore and upgrade calls on real files and checks the
// results with outside programs. Tests build an Edition, a fresh database with an open Store and
// an empty backup folder, then compare file hashes, folder listings and manifests before and after
// a call. Refusals are checked by their exact message and by what they leave on disk. Interrupted
// runs are made in two ways: a fault hook in NewFile acts at a chosen file operation, or this
// program is started again as a child that kills itself at that operation. The hook is
// process-wide, so tests that set it clear it before their checks.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Without a time limit this fails when the program can't be started. The marker then differs
    // from any output the tests expect. The exit code isn't looked at, so callers judge by the
    // output.
    if (!process.waitForFinished(-1))
        return QStringLiteral("<timeout>");
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The tool prints the digest, blanks and the path; the part before the first blank is kept. A file
// that can't be read gives an empty string.
QString sha256sum(const QString &path)
{
    return run(QStringLiteral("sha256sum"), {path}).section(QLatin1Char(' '), 0, 0);
}

// Hidden and special entries such as FIFOs are included, so a leftover of any kind shows up in the
// counts. The order is by name, which lets tests compare whole lists.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Finds the one published folder of a kind. Pending names are skipped because "next-backup-" is
// also the start of "next-backup-pending-". No match gives an empty string and more than one gives
// "<several>", so neither can pass for a real name.
QString only(const QStringList &names, const QString &prefix)
{
    QString found;
    for (const QString &name : names)
        if (name.startsWith(prefix) && !name.contains(QLatin1String("pending")))
            found = found.isEmpty() ? name : QStringLiteral("<several>");
    return found;
}

// A missing file, unreadable JSON or an array all give an empty object, so such a failure appears
// in the caller's comparison of members.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Removes the old entry first, so the bytes go into a new file and the former one isn't written
// through. The file is flushed and closed when the function returns.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile::remove(path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Uses lstat, so a symbolic link gives its own inode and not its target's. Zero stands for a name
// that can't be examined.
ino_t inodeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The name in the folder that leads to the inode, empty when none does.
QString nameOfInode(const QString &folder, ino_t inode)
{
    // A rename keeps the inode, so a folder can be followed through name changes that a path would
    // lose.
    for (const QString &name : entries(folder))
        if (inodeOf(folder + QLatin1Char('/') + name) == inode)
            return name;
    return QString();
}

// Exchanges two names in one folder (renameat2 RENAME_EXCHANGE).
bool exchange(const QString &folder, const QString &first, const QString &second)
{
    // The byte arrays are kept in variables so that the pointers passed to the system call stay
    // valid.
    const QByteArray a = QFile::encodeName(folder + QLatin1Char('/') + first);
    const QByteArray b = QFile::encodeName(folder + QLatin1Char('/') + second);
    // The kernel swaps both names in one step, so neither is missing at any moment. Both must
    // exist, or the call fails and nothing changes.
    return ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0;
}

// A database with records of every kind the walk reads, a frozen snapshot among them.
struct Edition
{
    Folders folders;
    QString path;
    // Declared after folders and so destroyed before them: the Store closes its database before
    // the fixture that holds the file goes away.
    std::unique_ptr<Store> store;
    Scene scene;

    // Creates a database at the current schema, closes it, edits it down to the wanted version and
    // opens it again. The rows are thus the same for each version, and tests of old schemas need
    // no stored sample files.
    explicit Edition(const QString &schemaVersion = QStringLiteral("5"))
    {
        path = folders.path(QStringLiteral("case.ksnext"));
        {
            // The inner scope closes this Store before sqlite3 changes the file, so the Store
            // opened below reads the edited schema from the start.
            auto created = std::make_unique<Store>();
            created->open(path, true);
            scene = makeScene(*created);
            PlanTest::freezeManual(*created, scene, 2);
        }
        // Version 3 also lacks the office_peer_reviews table. For version 4 changing the number is
        // enough, which matches the account upgrade test, where the dumps differ in that number
        // alone.
        if (schemaVersion == QLatin1String("3"))
            sqlite(path, QStringLiteral("DROP TABLE office_peer_reviews; UPDATE metadata SET value='3' WHERE key='schema_version';"));
        else if (schemaVersion != QLatin1String("5"))
            sqlite(path, QStringLiteral("UPDATE metadata SET value='%1' WHERE key='schema_version';").arg(schemaVersion));
        store = openStore(path);
        // The backup parent must exist before a backup is asked for; a missing one is refused.
        QDir().mkpath(parent());
    }
    QString parent() const { return folders.path(QStringLiteral("backups")); }
};

}

// Each test makes its own Edition, so a damaged or half-finished folder in one can't affect
// another. Slots with a _data partner run once for each of its rows.
class tst_DatabaseRecovery : public QObject
{
    Q_OBJECT

private slots:
    void backupIsVerifiedAndPublished();
    void verificationObject();
    void folderVerificationRefusals_data();
    void folderVerificationRefusals();
    void manifestSizeLimit();
    void databaseRefusals_data();
    void databaseRefusals();
    void plantedSchemaObjects_data();
    void plantedSchemaObjects();
    void journalBesideRecoveryDatabase_data();
    void journalBesideRecoveryDatabase();
    void backupRefusedDuringRehearsal();
    void failedPublicationLeavesPendingFolder();
    void killedBeforePublication_data();
    void killedBeforePublication();
    void liveBackupIsPassedBy();
    void killedUpgradeIsSettledByTheNext_data();
    void killedUpgradeIsSettledByTheNext();
    void pendingFolderExchangedAtPublication_data();
    void pendingFolderExchangedAtPublication();
    void pendingFolderExchangedByAnotherProcess();
    void isolatedRestore();
    void officeUpgradeCopy();
    void accountUpgradeCopy();
    void upgradeRefusedOnWrongSchema_data();
    void upgradeRefusedOnWrongSchema();
};

// Checks a successful backup from outside: name, contents, digest, manifest text and file modes,
// with the live file unchanged byte for byte.
void tst_DatabaseRecovery::backupIsVerifiedAndPublished()
{
    Edition e;
    const QString liveBefore = sha256sum(e.path);
    const QString published = e.store->createDatabaseBackup(e.parent());
    const QStringList names = entries(e.parent());
    QCOMPARE(names.size(), 1);
    QVERIFY(names.first().startsWith(QLatin1String("next-backup-")));
    // The name ends in a UUID in lower case without braces, which makes a clash between two
    // backups into the same parent practically impossible.
    QVERIFY(QRegularExpression(QStringLiteral("^next-backup-[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$"))
                .match(names.first()).hasMatch());
    // The returned path uses the canonical parent, so a caller that passed a path through links
    // gets the resolved one back.
    QCOMPARE(published, QDir(e.parent()).canonicalPath() + QLatin1Char('/') + names.first());
    // The exact list also proves that no journal or temporary file was left in the published
    // folder.
    QCOMPARE(entries(published), (QStringList{QStringLiteral("database.ksnext"), QStringLiteral("manifest.json")}));
    const QJsonObject manifest = readJson(published + QStringLiteral("/manifest.json"));
    // The digest is taken again from the file as published, so a change made after the manifest
    // was written would show.
    QCOMPARE(manifest.value(QStringLiteral("database_sha256")).toString(), sha256sum(published + QStringLiteral("/database.ksnext")));
    // QJsonObject gives its keys sorted, so the literal list is sorted too. An added or dropped
    // member fails here.
    QCOMPARE(manifest.keys(), (QStringList{"authenticity", "contract", "created_at", "database_file",
                                           "database_sha256", "protection", "verification"}));
    QCOMPARE(manifest.value(QStringLiteral("contract")).toString(), QStringLiteral("next-database-backup-1"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                .match(manifest.value(QStringLiteral("created_at")).toString()).hasMatch());
    // Indented by four, members sorted: python's reader writes the same text back.
    QCOMPARE(run(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json,sys; t=open(sys.argv[1]).read(); "
                                 "print(json.dumps(json.loads(t), indent=4, sort_keys=True, ensure_ascii=False)==t.rstrip('\\n'))"),
                  published + QStringLiteral("/manifest.json")}),
             QStringLiteral("True"));
    // An independent check by sqlite3, besides the verification that the backup call makes itself.
    QCOMPARE(sqlite(published + QStringLiteral("/database.ksnext"), QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    // The folder and its files are open to their owner alone, whatever umask the test is run with.
    QCOMPARE(run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), published}), QStringLiteral("700"));
    QCOMPARE(run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), published + QStringLiteral("/database.ksnext")}),
             QStringLiteral("600"));
    QCOMPARE(run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), published + QStringLiteral("/manifest.json")}),
             QStringLiteral("600"));
    QCOMPARE(sha256sum(e.path), liveBefore);
    // A second backup is another folder; nothing is reused.
    const QString second = e.store->createDatabaseBackup(e.parent());
    QVERIFY(second != published);
    QCOMPARE(entries(e.parent()).size(), 2);
    // Verifying the folder again must give the very object stored at backup time. That holds only
    // if the verification depends on the database content and not on the time or place of the run.
    QCOMPARE(e.store->verifyBackupFolder(published), manifest.value(QStringLiteral("verification")).toObject());
}

// Compares each part of the verification object with a value found another way: counts by SQL,
// decrypted payloads by summing rows, and the digest by a Python script.
void tst_DatabaseRecovery::verificationObject()
{
    Edition e;
    const QJsonObject v = e.store->verifyRecoveryDatabase(e.path);
    QCOMPARE(v.value(QStringLiteral("schema_version")).toInt(), 5);
    QCOMPARE(v.value(QStringLiteral("integrity")).toString(), QStringLiteral("ok"));
    QCOMPARE(v.value(QStringLiteral("foreign_keys")).toString(), QStringLiteral("ok"));
    const QJsonObject counts = v.value(QStringLiteral("table_counts")).toObject();
    // The exact size catches a table reported beyond the walk; the loop below catches one that is
    // missing.
    QCOMPARE(counts.size(), 22);
    qint64 payloadRows = 0;
    for (const QString &table : KestrilonNext::recoveryWalkTables(5)) {
        QVERIFY2(counts.contains(table), qPrintable(table));
        QCOMPARE(counts.value(table).toInt(), sqlite(e.path, QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt());
        // A table takes part when it has a column named payload. Its full row count is added, so
        // the total equals payloads_decrypted only if each such row was decrypted and counted
        // once.
        if (sqlite(e.path, QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('%1') WHERE name='payload'").arg(table)) == QLatin1String("1"))
            payloadRows += counts.value(table).toInt();
    }
    // An empty table is still reported, with zero, and isn't left out.
    QCOMPARE(counts.value(QStringLiteral("office_peer_reviews")).toInt(), 0);
    // Makes sure that the walk met a frozen snapshot; with none, the snapshot check would have had
    // nothing to do.
    QVERIFY(counts.value(QStringLiteral("snapshots")).toInt() >= 1);
    // JSON numbers are doubles, so the value is read as one and converted back before the
    // comparison.
    QCOMPARE(qint64(v.value(QStringLiteral("payloads_decrypted")).toDouble()), payloadRows);
    // The logical digest, recomputed independently from the rows sqlite3 prints.
    const QString script = QStringLiteral(
        "import sqlite3,hashlib,base64,sys\n"
        "c=sqlite3.connect('file:'+sys.argv[1]+'?mode=ro',uri=True); c.text_factory=bytes\n"
        "h=hashlib.sha256()\n"
        "def cell(v):\n"
        "  if v is None: return 'null'\n"
        "  if isinstance(v,int): b=str(v).encode()\n"
        "  elif isinstance(v,float): b=repr(v).encode()\n"
        "  else: b=bytes(v)\n"
        "  return '\"'+base64.b64encode(b).decode()+'\"'\n"
        "for t in sys.argv[2].split(','):\n"
        "  for r in c.execute('SELECT * FROM '+t+' ORDER BY rowid'):\n"
        "    row=('['+','.join(cell(v) for v in r)+']').encode()\n"
        "    h.update(t.encode()); h.update(str(len(row)).encode()+b':'); h.update(row)\n"
        "print(h.hexdigest())\n");
    // The script hashes table name, row length, a colon and the row, in walk order and by rowid. A
    // row (5, NULL) becomes ["NQ==",null], 13 bytes, so "13:" precedes it. The length marks where
    // a row ends, and null stays distinct from an empty text, which becomes a pair of quotes.
    QCOMPARE(run(QStringLiteral("python3"), {QStringLiteral("-c"), script, e.path,
                                              KestrilonNext::recoveryWalkTables(5).join(QLatin1Char(','))}),
             v.value(QStringLiteral("logical_digest")).toString());
}

// Each row names one change to a sound backup folder and the message it must give. Since a row
// changes one thing, the message also tells which check found it.
void tst_DatabaseRecovery::folderVerificationRefusals_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    // The manifest stays intact and the copy differs in one byte, so the checksum must catch it.
    QTest::newRow("one byte of the copy") << "dd" << "Recovery checksum mismatch";
    // The database and its checksum still agree here. The refusal comes from the later step that
    // verifies the content and compares it with the manifest.
    QTest::newRow("verification edited") << "verification" << "Recovery content differs from its verification manifest";
    QTest::newRow("contract changed") << "contract" << "Unsupported recovery contract or filename";
    QTest::newRow("database_file changed") << "file" << "Unsupported recovery contract or filename";
    // An absent checksum counts as one that doesn't match, so leaving the member out can't skip
    // the check.
    QTest::newRow("checksum missing") << "nosha" << "Recovery checksum mismatch";
    QTest::newRow("manifest not an object") << "array" << "Invalid recovery manifest";
    QTest::newRow("manifest missing") << "missing" << "Missing or oversized recovery manifest";
    // The link leads to the intact manifest, so it is refused for being a link and not for its
    // content.
    QTest::newRow("manifest a link") << "link" << "Missing or oversized recovery manifest";
    // Opening a FIFO for reading normally waits for a writer. These two rows require a refusal
    // without such a wait.
    QTest::newRow("manifest a FIFO") << "manifestfifo" << "Missing or oversized recovery manifest";
    QTest::newRow("database a FIFO") << "databasefifo" << "Cannot read backup database";
}

// Makes a sound backup, applies the row's change, then requires the exact message and an unchanged
// live file.
void tst_DatabaseRecovery::folderVerificationRefusals()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    Edition e;
    const QString folder = e.store->createDatabaseBackup(e.parent());
    const QString manifestPath = folder + QStringLiteral("/manifest.json");
    QJsonObject manifest = readJson(manifestPath);
    if (change == QLatin1String("dd")) {
        // conv=notrunc keeps the file's length, so one byte is replaced and the rest stays. The
        // final echo gives run() an output to check, as it doesn't look at exit codes.
        QCOMPARE(run(QStringLiteral("sh"), {QStringLiteral("-c"),
                                             QStringLiteral("printf 'Z' | dd of='%1' bs=1 seek=200 conv=notrunc status=none; echo done")
                                                 .arg(folder + QStringLiteral("/database.ksnext"))}),
                 QStringLiteral("done"));
    } else if (change == QLatin1String("verification")) {
        QJsonObject v = manifest.value(QStringLiteral("verification")).toObject();
        // One more than the true count is still a plausible number, so only a comparison with the
        // real content can reveal it.
        v.insert(QStringLiteral("payloads_decrypted"), v.value(QStringLiteral("payloads_decrypted")).toInt() + 1);
        manifest.insert(QStringLiteral("verification"), v);
        writeBytes(manifestPath, QJsonDocument(manifest).toJson());
    } else if (change == QLatin1String("contract")) {
        manifest.insert(QStringLiteral("contract"), QStringLiteral("next-database-backup-2"));
        writeBytes(manifestPath, QJsonDocument(manifest).toJson());
    } else if (change == QLatin1String("file")) {
        // The last part of the path is right but it leads out of the folder. The whole value has
        // to match, not just the file name.
        manifest.insert(QStringLiteral("database_file"), QStringLiteral("../database.ksnext"));
        writeBytes(manifestPath, QJsonDocument(manifest).toJson());
    } else if (change == QLatin1String("nosha")) {
        manifest.remove(QStringLiteral("database_sha256"));
        writeBytes(manifestPath, QJsonDocument(manifest).toJson());
    } else if (change == QLatin1String("array")) {
        // This is valid JSON, so the refusal concerns its type and not its syntax.
        writeBytes(manifestPath, "[1,2]");
    } else if (change == QLatin1String("missing")) {
        QVERIFY(QFile::remove(manifestPath));
    } else if (change == QLatin1String("link")) {
        // The target stays in the same folder with its bytes unchanged.
        QVERIFY(QFile::rename(manifestPath, folder + QStringLiteral("/real.json")));
        QVERIFY(QFile::link(folder + QStringLiteral("/real.json"), manifestPath));
    }
    // Stays empty for the rows without a FIFO, and then no watchdog is made below.
    QString fifo;
    if (change == QLatin1String("manifestfifo") || change == QLatin1String("databasefifo")) {
        fifo = folder + (change == QLatin1String("manifestfifo") ? QStringLiteral("/manifest.json")
                                                                 : QStringLiteral("/database.ksnext"));
        // The name has to be free before mkfifo, which fails on an existing one.
        QVERIFY(QFile::remove(fifo));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    }
    const QString liveBefore = sha256sum(e.path);
    // Started before the call that might block, since afterwards nothing in this thread could free
    // it.
    std::unique_ptr<FifoWatchdog> watchdog(fifo.isEmpty() ? nullptr : new FifoWatchdog(fifo));
    QCOMPARE(messageOf([&] { e.store->verifyBackupFolder(folder); }), message);
    // A true result means that the watchdog had to step in: the verification had blocked, even if
    // its message was right in the end.
    if (watchdog)
        QVERIFY2(!watchdog->finish(), "the folder verification blocked on a FIFO");
    QCOMPARE(sha256sum(e.path), liveBefore);
}

// Tests both sides of the size limit with a manifest that is valid in either case, so nothing but
// its length decides.
void tst_DatabaseRecovery::manifestSizeLimit()
{
    Edition e;
    const QString folder = e.store->createDatabaseBackup(e.parent());
    const QString manifestPath = folder + QStringLiteral("/manifest.json");
    // The compact form is far shorter than the limit, which leaves room for padding. JSON allows
    // blanks after the value, so the padded text means the same.
    const QByteArray text = QJsonDocument(readJson(manifestPath)).toJson(QJsonDocument::Compact);
    // Padded with blanks to the largest size that is still read, then one byte more.
    writeBytes(manifestPath, text + QByteArray(1048575 - text.size(), ' '));
    // Confirms the size on disk: 1048575 bytes, one less than 1 MiB.
    QCOMPARE(QFileInfo(manifestPath).size(), 1048575);
    QCOMPARE(messageOf([&] { e.store->verifyBackupFolder(folder); }), QStringLiteral("<no error>"));
    // At exactly 1048576 bytes the manifest is refused, so the limit itself is already too large.
    writeBytes(manifestPath, text + QByteArray(1048576 - text.size(), ' '));
    QCOMPARE(messageOf([&] { e.store->verifyBackupFolder(folder); }),
             QStringLiteral("Missing or oversized recovery manifest"));
}

// Pairs each fault of a database chosen by hand with its message. The first three concern the kind
// of file; the others concern what is in it.
void tst_DatabaseRecovery::databaseRefusals_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    QTest::newRow("a link to a valid database") << "link" << "Recovery database must be an existing regular file";
    QTest::newRow("a folder") << "folder" << "Recovery database must be an existing regular file";
    QTest::newRow("missing") << "missing" << "Recovery database must be an existing regular file";
    QTest::newRow("another application id") << "appid" << "Not a Kestrilon Next recovery database";
    QTest::newRow("schema version 6") << "v6" << "Unsupported recovery schema; no migration is attempted";
    // The schema is measured against the verifying workspace, and the message names the first
    // object that is missing.
    QTest::newRow("schema 3 under a schema-5 workspace") << "v3" << "Recovery schema differs from the current build; do not restore (table office_peer_reviews)";
    QTest::newRow("snapshot digest edited") << "snapshot" << "Recovery frozen snapshot digest mismatch";
    QTest::newRow("broken relationship") << "foreign" << "Recovery contains broken foreign-key relationships";
    // The text in the second column is a placeholder that expandUndecryptable turns into the
    // message to expect; the other rows hold their message in full.
    QTest::newRow("sealed under another account") << "key"
                                                  << "@no-key";
    QTest::newRow("not a database") << "text" << "Recovery validation query failed";
}

// Works on a copy taken from a backup, so the live database and the backup stay sound. After the
// refusal the copy must be unchanged, without a journal and no longer open in this process.
void tst_DatabaseRecovery::databaseRefusals()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    Edition e;
    const QString folder = e.store->createDatabaseBackup(e.parent());
    QString copy = e.folders.path(QStringLiteral("copy.ksnext"));
    QVERIFY(QFile::copy(folder + QStringLiteral("/database.ksnext"), copy));
    if (change == QLatin1String("link")) {
        // The path under test becomes the link, while its target is a database that would pass.
        const QString link = e.folders.path(QStringLiteral("link.ksnext"));
        QVERIFY(QFile::link(copy, link));
        copy = link;
    } else if (change == QLatin1String("folder")) {
        copy = e.parent();
    } else if (change == QLatin1String("missing")) {
        copy = e.folders.path(QStringLiteral("none.ksnext"));
    } else if (change == QLatin1String("appid")) {
        sqlite(copy, QStringLiteral("PRAGMA application_id=1"));
    } else if (change == QLatin1String("v6")) {
        sqlite(copy, QStringLiteral("UPDATE metadata SET value='6' WHERE key='schema_version'"));
    } else if (change == QLatin1String("v3")) {
        sqlite(copy, QStringLiteral("DROP TABLE office_peer_reviews; UPDATE metadata SET value='3' WHERE key='schema_version'"));
    } else if (change == QLatin1String("snapshot")) {
        // Sixty-four characters have the shape of a digest, so the refusal must come from
        // comparing it with the snapshot's content.
        sqlite(copy, QStringLiteral("UPDATE snapshots SET digest='%1'").arg(QString(64, QLatin1Char('0'))));
    } else if (change == QLatin1String("foreign")) {
        // With enforcement switched off, SQLite accepts the update that leaves the exams pointing
        // to a case that doesn't exist.
        sqlite(copy, QStringLiteral("PRAGMA foreign_keys=OFF; UPDATE exams SET case_id='nobody'"));
    } else if (change == QLatin1String("key")) {
        // Another account verifies with its own workspace: a store holds its account's key from its open.
        e.folders.useKey(QStringLiteral("other-keys"));
        // This Store is opened after the key was changed and then replaces the Edition's own. The
        // copy remains sealed under the first key, so its payloads can't be decrypted.
        auto other = std::make_unique<Store>();
        other->open(e.folders.path(QStringLiteral("other.ksnext")), true);
        e.store = std::move(other);
    } else if (change == QLatin1String("text")) {
        // The file has a plausible size but no SQLite header, so the first query on it fails.
        writeBytes(copy, QByteArray(4096, 'x'));
    }
    // Empty for the folder and the missing file, where there is nothing to hash. For a link the
    // bytes of its target are hashed.
    const QString before = QFileInfo(copy).isFile() ? sha256sum(copy) : QString();
    QCOMPARE(messageOf([&] { e.store->verifyRecoveryDatabase(copy); }), expandUndecryptable(message));
    if (!before.isEmpty()) {
        QCOMPARE(sha256sum(copy), before);
        // A journal would show that the verification had begun to write to the copy.
        QVERIFY(!QFileInfo::exists(copy + QStringLiteral("-journal")));
    }
    // A refused copy is let go: no descriptor of this process still points at it.
    const QString target = QFileInfo(copy).canonicalFilePath();
    // Links are resolved here because /proc/self/fd shows the real file. The result is empty when
    // the path doesn't exist, and then there is nothing to look for.
    if (!target.isEmpty()) {
        // Each entry is a link from a descriptor number to what it has open, so a handle left
        // behind by the refused call shows up by its target.
        const QDir descriptors(QStringLiteral("/proc/self/fd"));
        for (const QString &fd : descriptors.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
            QVERIFY2(QFileInfo(descriptors.filePath(fd)).symLinkTarget() != target, qPrintable(fd));
    }
}

// Objects planted in a recovery database (a copy chosen by hand, or the database of a backup folder
// whose manifest was rewritten to match): refused by name before its tables are read.
void tst_DatabaseRecovery::plantedSchemaObjects_data()
{
    // The shared helper fills in the rows. Each gives the SQL that plants an object and the
    // object's description as it appears in the message.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("object");
    addPlantedSchemaRows();
}

// Plants the same object in two places: in a loose copy, then in a backup folder's database. The
// refusal must be the same through verification, folder verification and restore.
void tst_DatabaseRecovery::plantedSchemaObjects()
{
    QFETCH(QString, sql);
    QFETCH(QString, object);
    const QString message =
        QStringLiteral("Recovery schema differs from the current build; do not restore (%1)").arg(object);
    Edition e;
    const QString folder = e.store->createDatabaseBackup(e.parent());
    const QString database = folder + QStringLiteral("/database.ksnext");
    const QString copy = e.folders.path(QStringLiteral("copy.ksnext"));
    QVERIFY(QFile::copy(database, copy));
    // The planting prints nothing when it works, so any output here means that the object isn't as
    // intended.
    QCOMPARE(sqlite(copy, sql), QString());
    // Counted after planting and before verifying, so a row added to audit by the verification
    // itself would show in the second count.
    const QString audit = sqlite(copy, QStringLiteral("SELECT count(*) FROM audit"));
    QCOMPARE(messageOf([&] { e.store->verifyRecoveryDatabase(copy); }), expandUndecryptable(message));
    QCOMPARE(sqlite(copy, QStringLiteral("SELECT count(*) FROM audit")), audit);

    // The backup folder's own database changed the same way, its manifest's digest rewritten.
    QCOMPARE(sqlite(database, sql), QString());
    QJsonObject manifest = readJson(folder + QStringLiteral("/manifest.json"));
    // Without the new digest the folder would be refused for its checksum, and the schema check
    // would never be reached.
    manifest.insert(QStringLiteral("database_sha256"), sha256sum(database));
    writeBytes(folder + QStringLiteral("/manifest.json"), QJsonDocument(manifest).toJson(QJsonDocument::Compact));
    const QStringList before = entries(e.parent());
    QCOMPARE(messageOf([&] { e.store->verifyBackupFolder(folder); }), message);
    // The restore must refuse as well, and the listing below shows that it left no folder behind,
    // not even a pending one.
    QCOMPARE(messageOf([&] { e.store->stageIsolatedRestore(folder, e.parent()); }), message);
    QCOMPARE(entries(e.parent()), before);
    // The folder's database and the copy came from the same backup and got the same SQL, so the
    // count taken from the copy serves for both.
    QCOMPARE(sqlite(database, QStringLiteral("SELECT count(*) FROM audit")), audit);
}

// A journal beside a recovery database (a writer killed mid-transaction, a commit only in its WAL):
// the file alone is not the database, so it is refused by the journal's name and left as it is.
void tst_DatabaseRecovery::journalBesideRecoveryDatabase_data()
{
    // Three suffixes in two places make six rows, with names such as "-wal in a backup folder".
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("inFolder"); // beside a backup folder's database, else beside a chosen copy
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        QTest::addRow("%s beside a chosen copy", suffix) << QString::fromLatin1(suffix) << false;
        QTest::addRow("%s in a backup folder", suffix) << QString::fromLatin1(suffix) << true;
    }
}

// Puts a journal beside the database and requires a refusal that names it, with both files
// unchanged afterwards.
void tst_DatabaseRecovery::journalBesideRecoveryDatabase()
{
    QFETCH(QString, suffix);
    QFETCH(bool, inFolder);
    Edition e;
    const QString folder = e.store->createDatabaseBackup(e.parent());
    QString database = folder + QStringLiteral("/database.ksnext");
    if (!inFolder) {
        const QString copy = e.folders.path(QStringLiteral("copy.ksnext"));
        QVERIFY(QFile::copy(database, copy));
        database = copy;
    }
    if (suffix == QLatin1String("-journal")) {
        // A writer killed inside its transaction: its journal stays beside the file.
        QProcess writer;
        writer.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"), database});
        QVERIFY(writer.waitForStarted());
        // The small cache makes SQLite write changed pages to the file before the commit, so the
        // file is half changed and its journal is needed. The final SELECT prints a word that
        // tells when this point is reached.
        writer.write("PRAGMA cache_size=10; BEGIN; DELETE FROM audit; UPDATE persons SET payload=randomblob(4000); "
                     "SELECT 'written';\n");
        QByteArray out;
        // Output may arrive in pieces, so it is collected until the word appears. The loop also
        // ends when the writer exits, and the next check then reports its errors.
        while (!out.contains("written") && writer.waitForReadyRead(-1))
            out += writer.readAllStandardOutput();
        QVERIFY2(out.contains("written"), writer.readAllStandardError().constData());
        ::kill(pid_t(writer.processId()), SIGKILL);
        // Waits until the killed process is gone; from then on nothing else can touch the file or
        // its journal.
        QVERIFY(writer.waitForFinished());
    } else {
        // The WAL gets zero bytes and the shared-memory file stays empty. Neither holds a usable
        // transaction, so the mere presence of the file has to be enough for the refusal.
        writeBytes(database + suffix, QByteArray(suffix == QLatin1String("-wal") ? 32 : 0, '\0'));
    }
    // Guards the setup: without the journal the call below would have no reason to refuse.
    QVERIFY(QFileInfo::exists(database + suffix));
    // An ordinary open would roll a left-over journal back, changing the database and removing the
    // journal. The two hashes show that no such open took place.
    const QString fileBefore = sha256sum(database);
    const QString journalBefore = sha256sum(database + suffix);
    // The message carries the file name without its folder, for example "copy.ksnext-wal".
    const QString message = QStringLiteral("Recovery database has a journal file beside it; it is refused (%1)")
                                .arg(QFileInfo(database).fileName() + suffix);
    if (inFolder) {
        QCOMPARE(messageOf([&] { e.store->verifyBackupFolder(folder); }), message);
        QCOMPARE(messageOf([&] { e.store->stageIsolatedRestore(folder, e.parent()); }), message);
    } else {
        QCOMPARE(messageOf([&] { e.store->verifyRecoveryDatabase(database); }), message);
    }
    QCOMPARE(sha256sum(database), fileBefore);
    QCOMPARE(sha256sum(database + suffix), journalBefore);
}

// A backup is refused while an exam is paused in rehearsal. The second half shows the order of the
// checks by giving a parent folder that doesn't exist.
void tst_DatabaseRecovery::backupRefusedDuringRehearsal()
{
    Edition e;
    // Done before the hash is taken, because setting the state writes to the live file.
    forceState(*e.store, e.scene.examId, QStringLiteral("paused"));
    const QString liveBefore = sha256sum(e.path);
    QCOMPARE(messageOf([&] { e.store->createDatabaseBackup(e.parent()); }),
             QStringLiteral("Stop active rehearsal before creating a backup"));
    QVERIFY(entries(e.parent()).isEmpty());
    QCOMPARE(sha256sum(e.path), liveBefore);
    // Two things are wrong in this call, and the rehearsal is the one reported: the state is
    // checked before the parent folder.
    QCOMPARE(messageOf([&] { e.store->createDatabaseBackup(e.folders.path(QStringLiteral("nowhere"))); }),
             QStringLiteral("Stop active rehearsal before creating a backup"));
    // With the state back to "ready", the same call gets as far as the parent folder and is
    // refused for that.
    forceState(*e.store, e.scene.examId, QStringLiteral("ready"));
    QCOMPARE(messageOf([&] { e.store->createDatabaseBackup(e.folders.path(QStringLiteral("nowhere"))); }),
             QStringLiteral("Select an existing parent directory"));
}

// Lets everything up to the final rename succeed and makes the rename fail, so that the work
// already done must remain on disk.
void tst_DatabaseRecovery::failedPublicationLeavesPendingFolder()
{
    Edition e;
    NewFile::setFaultForTesting([](NewFile::Operation operation, const QByteArray &name) {
        // The hook returns an errno value, which makes the operation fail with it, or zero to let
        // it go ahead. The prefix limits the fault to the folder's own rename.
        return operation == NewFile::Operation::Rename && name.startsWith("next-backup-") ? EIO : 0;
    });
    const QString message = messageOf([&] { e.store->createDatabaseBackup(e.parent()); });
    // Cleared before the first check: a failing check returns at once and would leave the fault
    // set for the next test.
    NewFile::setFaultForTesting(nullptr);
    QCOMPARE(message, QStringLiteral("Backup verified but publication failed; inspect the pending directory"));
    const QStringList names = entries(e.parent());
    QCOMPARE(names.size(), 1);
    QVERIFY(names.first().startsWith(QLatin1String("next-backup-pending-")));
    // The complete, verified folder stays under its pending name.
    QCOMPARE(e.store->verifyBackupFolder(e.parent() + QLatin1Char('/') + names.first()).value(QStringLiteral("integrity")).toString(),
             QStringLiteral("ok"));
}

// Each row stops the child at a file operation on a name that starts as given. The operation is
// stored as a number because it is handed over as text in an environment variable.
void tst_DatabaseRecovery::killedBeforePublication_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("complete"); // everything of the backup is in its pending folder
    // The child dies when it is about to write the manifest, so the folder has its database but no
    // usable manifest.
    QTest::newRow("manifest reserved") << int(NewFile::Operation::Write) << "manifest.json" << false;
    // Killing a process doesn't discard bytes it has already handed to the kernel. The manifest is
    // therefore readable and the folder counts as complete.
    QTest::newRow("manifest written, not synced") << int(NewFile::Operation::SyncFile) << "manifest.json" << true;
    QTest::newRow("publishing") << int(NewFile::Operation::SyncFile) << "next-backup-pending-" << true;
}

// A backup killed at a step before its publication leaves only its pending folder, the live file
// unchanged. The next backup into the same parent finishes a complete one (publishes it under a
// backup name, as the killed run would have) and leaves an incomplete one for inspection.
void tst_DatabaseRecovery::killedBeforePublication()
{
    QFETCH(int, operation);
    QFETCH(QString, name);
    QFETCH(bool, complete);
    Edition e;
    // The live Store has to let go of the database before the child can open it.
    e.store.reset();
    // The child's own open adds its audit row; nothing else of the live file may change.
    const QString tablesBefore = sqlite(e.path, QStringLiteral(".dump --nosys")).remove(QRegularExpression(QStringLiteral("INSERT INTO audit[^\n]*\n")));
    // Kept apart from the dump, which leaves out the audit lines, so the number of added rows can
    // be checked exactly.
    const int auditBefore = sqlite(e.path, QStringLiteral("SELECT COUNT(*) FROM audit")).toInt();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RECOVERY_CHILD_DATABASE"), e.path);
    environment.insert(QStringLiteral("RECOVERY_CHILD_PARENT"), e.parent());
    // The child reads this as operation number, a bar and the start of the name; see childBackup.
    environment.insert(QStringLiteral("RECOVERY_CHILD_STOP"), QString::number(operation) + QLatin1Char('|') + name);
    child.setProcessEnvironment(environment);
    // Starts this same program. main sees RECOVERY_CHILD_DATABASE and runs the child's part in
    // place of the tests.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(-1));
    // The child ends by its own SIGKILL. A normal exit would mean that the chosen step was never
    // reached, and the rest would prove nothing.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const QStringList names = entries(e.parent());
    QCOMPARE(names.size(), 1);
    const QString killed = names.first();
    // The kill came before the rename, so the folder must still have its pending name.
    QVERIFY(killed.startsWith(QLatin1String("next-backup-pending-")));
    QCOMPARE(sqlite(e.path, QStringLiteral(".dump --nosys")).remove(QRegularExpression(QStringLiteral("INSERT INTO audit[^\n]*\n"))), tablesBefore);
    QCOMPARE(sqlite(e.path, QStringLiteral("SELECT COUNT(*) FROM audit")).toInt(), auditBefore + 1);
    QCOMPARE(sqlite(e.path, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    // Taken before the next backup starts, to show later that finishing or leaving the folder
    // didn't touch its database.
    const QString killedDatabase = sha256sum(e.parent() + QLatin1Char('/') + killed + QStringLiteral("/database.ksnext"));

    e.store = openStore(e.path);
    // This call does two jobs: it settles what the killed run left in the parent and makes a
    // backup of its own.
    const QString next = e.store->createDatabaseBackup(e.parent());
    const QStringList after = entries(e.parent());
    QVERIFY(after.contains(QFileInfo(next).fileName()));
    // The killed run's folder and the new one: nothing was deleted, and no second copy was made of
    // the old one.
    QCOMPARE(after.size(), 2);
    if (complete) {
        // The killed run's folder, finished: a backup that verifies, its database as it was.
        QVERIFY2(!after.join(',').contains(QLatin1String("pending")), qPrintable(after.join(',')));
        // The finished folder got a new name that isn't returned, so it is found as the one that
        // isn't the new backup.
        QString finished;
        for (const QString &folder : after)
            if (folder != QFileInfo(next).fileName())
                finished = folder;
        QVERIFY(finished.startsWith(QLatin1String("next-backup-")));
        const QString path = e.parent() + QLatin1Char('/') + finished;
        QCOMPARE(e.store->verifyBackupFolder(path).value(QStringLiteral("integrity")).toString(), QStringLiteral("ok"));
        QCOMPARE(sha256sum(path + QStringLiteral("/database.ksnext")), killedDatabase);
    } else {
        // An incomplete folder keeps both its pending name and its content.
        QVERIFY(after.contains(killed));
        QCOMPARE(sha256sum(e.parent() + QLatin1Char('/') + killed + QStringLiteral("/database.ksnext")), killedDatabase);
    }
}

// A backup into the same parent starts while another one is at each of its last steps: the live
// run's pending folder is passed by, and each run publishes its own folder once.
void tst_DatabaseRecovery::liveBackupIsPassedBy()
{
    Edition e;
    // Set at the first hit. The inner backup passes through the same hook, and without the flag it
    // would start another backup without end.
    bool nested = false;
    QString second;
    QString secondFailure;
    NewFile::setFaultForTesting([&](NewFile::Operation operation, const QByteArray &name) {
        // Waits for the moment when the outer backup syncs its own pending folder: all is written
        // but nothing is published yet.
        if (nested || operation != NewFile::Operation::SyncFile || !name.startsWith("next-backup-pending-"))
            return 0;
        nested = true;
        // The inner backup runs to its end within the outer one's step. Its failure is kept as
        // text, so an exception doesn't pass through the outer backup.
        secondFailure = messageOf([&] { second = e.store->createDatabaseBackup(e.parent()); });
        return 0;
    });
    const QString first = e.store->createDatabaseBackup(e.parent());
    NewFile::setFaultForTesting(nullptr);
    // Shows that the hook was really reached; otherwise this would be two backups in no relation
    // to each other.
    QVERIFY(nested);
    QCOMPARE(secondFailure, QStringLiteral("<no error>"));
    // Exactly these two names may remain. If the inner run had published the outer folder, the
    // outer run would have had nothing left to rename.
    QStringList expected{QFileInfo(first).fileName(), QFileInfo(second).fileName()};
    expected.sort();
    QCOMPARE(entries(e.parent()), expected);
}

// The name column may carry a count after a bar: "manifest.json|3" stops at the third matching
// write. The upgrade's own manifest is the third one of the run.
void tst_DatabaseRecovery::killedUpgradeIsSettledByTheNext_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("complete");
    // The backup and the restore of the run write their manifests first.
    QTest::newRow("upgraded, manifest reserved") << int(NewFile::Operation::Write) << "manifest.json|3" << false;
    // All is written and checked at this point and only the rename is missing, so the next run can
    // publish the folder.
    QTest::newRow("publishing") << int(NewFile::Operation::SyncFile) << "next-office-upgrade-pending-" << true;
}

// An office upgrade killed before its publication leaves its pending folder. The next upgrade into
// the same parent publishes a complete one (its manifest, written after every check, names the
// digest its database has) and leaves an incomplete one for inspection.
void tst_DatabaseRecovery::killedUpgradeIsSettledByTheNext()
{
    QFETCH(int, operation);
    QFETCH(QString, name);
    QFETCH(bool, complete);
    // An office upgrade starts from schema 3, so the database is brought to that version first.
    Edition e(QStringLiteral("3"));
    e.store.reset();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RECOVERY_CHILD_DATABASE"), e.path);
    environment.insert(QStringLiteral("RECOVERY_CHILD_PARENT"), e.parent());
    environment.insert(QStringLiteral("RECOVERY_CHILD_STOP"), QString::number(operation) + QLatin1Char('|') + name);
    // Chooses the upgrade in childBackup, which otherwise makes a plain backup.
    environment.insert(QStringLiteral("RECOVERY_CHILD_OPERATION"), QStringLiteral("office-upgrade"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(-1));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // The killed run also made a backup and a restore folder, so the listing is narrowed to the
    // upgrade before it is counted.
    const QStringList pending = entries(e.parent()).filter(QRegularExpression(QStringLiteral("^next-office-upgrade-pending-")));
    QCOMPARE(pending.size(), 1);
    const QString killed = pending.first();
    const QString killedDatabase = sha256sum(e.parent() + QLatin1Char('/') + killed + QStringLiteral("/database.ksnext"));

    e.store = openStore(e.path);
    // Makes a full upgrade of its own and settles the folder left in the same parent on the way.
    const QString upgraded = e.store->createOfficeUpgradeCopy(e.parent());
    const QStringList after = entries(e.parent());
    // The prefix takes in published and pending upgrades alike, so the count of two holds in both
    // cases.
    QStringList upgrades;
    for (const QString &folder : after)
        if (folder.startsWith(QLatin1String("next-office-upgrade-")))
            upgrades << folder;
    QCOMPARE(upgrades.size(), 2);
    QVERIFY(upgrades.contains(QFileInfo(upgraded).fileName()));
    if (complete) {
        // Looks at each folder of the parent, so a pending backup or restore would fail here as
        // well.
        QVERIFY2(!after.join(',').contains(QLatin1String("pending")), qPrintable(after.join(',')));
        // With the new upgrade taken out, the one that remains is the folder of the killed run.
        upgrades.removeOne(QFileInfo(upgraded).fileName());
        const QString path = e.parent() + QLatin1Char('/') + upgrades.first();
        QCOMPARE(sha256sum(path + QStringLiteral("/database.ksnext")), killedDatabase);
        // The manifest's digest, the hash taken before the next run and the file as it is now must
        // all agree.
        QCOMPARE(readJson(path + QStringLiteral("/manifest.json")).value(QStringLiteral("upgraded_database_sha256")).toString(),
                 killedDatabase);
    } else {
        QVERIFY(upgrades.contains(killed));
        QCOMPARE(sha256sum(e.parent() + QLatin1Char('/') + killed + QStringLiteral("/database.ksnext")), killedDatabase);
    }
}

// Another folder (an older, complete backup) is put under the pending name just before the
// publication's check, or between the check and the rename: nothing is published, the older
// folder keeps its content and gets no new name, and the pending folder is left to inspect.
void tst_DatabaseRecovery::pendingFolderExchangedAtPublication_data()
{
    // The two operations lie on either side of the check that the pending name still leads to the
    // folder just written.
    QTest::addColumn<int>("operation");
    QTest::newRow("before the check") << int(NewFile::Operation::SyncFile);
    QTest::newRow("between the check and the rename") << int(NewFile::Operation::Rename);
}

// The hook swaps the names at one exact moment, so the outcome doesn't depend on timing.
// Afterwards folders are told apart by inode, because their names no longer say which is which.
void tst_DatabaseRecovery::pendingFolderExchangedAtPublication()
{
    QFETCH(int, operation);
    Edition e;
    const QString parent = QDir(e.parent()).canonicalPath();
    const QString older = e.store->createDatabaseBackup(parent);
    // Under this name the older backup is neither a published nor a pending folder, so the backup
    // below doesn't take it for a leftover.
    QVERIFY(QDir().rename(older, parent + QStringLiteral("/older")));
    const ino_t olderInode = inodeOf(parent + QStringLiteral("/older"));
    const QString olderDigest = sha256sum(parent + QStringLiteral("/older/manifest.json"));
    // Limits the swap to one time. A second one would put the names back and undo the situation
    // under test.
    bool exchanged = false;
    NewFile::setFaultForTesting([&](NewFile::Operation op, const QByteArray &name) {
        // The publication's own steps: syncing the pending folder, renaming it to its final name.
        const bool publishing = op == NewFile::Operation::SyncFile ? name.startsWith("next-backup-pending-")
                                                                   : !name.startsWith("next-backup-pending-");
        // For the rename the hook is given the final name, so a pending name is excluded there;
        // for the sync it is required.
        if (int(op) != operation || exchanged || !publishing || !name.startsWith("next-backup-"))
            return 0;
        // The pending name contains a UUID not known in advance, so it is looked up in the folder
        // at this moment.
        for (const QString &name : entries(parent)) {
            if (name.startsWith(QLatin1String("next-backup-pending-")))
                exchanged = exchange(parent, name, QStringLiteral("older"));
        }
        // Zero lets the operation itself go ahead: the fault lies in what the names now lead to,
        // not in a failing call.
        return 0;
    });
    const QString message = messageOf([&] { e.store->createDatabaseBackup(parent); });
    NewFile::setFaultForTesting(nullptr);
    QVERIFY(exchanged);
    QCOMPARE(message, QStringLiteral("Backup verified but publication failed; inspect the pending directory"));
    // Nothing under a published name but nothing else moved either: the older folder is under
    // the pending name, the pending folder under "older", as the other process left them.
    const QStringList names = entries(parent);
    QCOMPARE(names.size(), 2);
    for (const QString &name : names)
        QVERIFY2(name == QLatin1String("older") || name.startsWith(QLatin1String("next-backup-pending-")), qPrintable(name));
    // Found by inode: the older folder must sit under the pending name, where the exchange put it.
    const QString olderNow = nameOfInode(parent, olderInode);
    QVERIFY(olderNow.startsWith(QLatin1String("next-backup-pending-")));
    QCOMPARE(sha256sum(parent + QLatin1Char('/') + olderNow + QStringLiteral("/manifest.json")), olderDigest);
    // The new folder is complete although it wasn't published, so nothing of the backup's work is
    // lost.
    QCOMPARE(e.store->verifyBackupFolder(parent + QStringLiteral("/older")).value(QStringLiteral("integrity")).toString(),
             QStringLiteral("ok"));
}

// A second process exchanges every pending backup folder it sees with an older backup, as fast as
// it can, while backups are made: whatever is published is a new folder, never the older one.
void tst_DatabaseRecovery::pendingFolderExchangedByAnotherProcess()
{
    Edition e;
    const QString parent = QDir(e.parent()).canonicalPath();
    const QString older = e.store->createDatabaseBackup(parent);
    QVERIFY(QDir().rename(older, parent + QStringLiteral("/older")));
    const ino_t olderInode = inodeOf(parent + QStringLiteral("/older"));
    const QJsonObject olderManifest = readJson(parent + QStringLiteral("/older/manifest.json"));
    // Encoded before the fork, because the child must not allocate memory.
    const QByteArray parentName = QFile::encodeName(parent);
    // Either outcome of a round is allowed, so successes are counted and reported at the end, not
    // required.
    int published = 0;
    const int rounds = 6;
    for (int round = 0; round < rounds; ++round) {
        // Folders that earlier rounds left pending are finished by this backup's start, and one
        // exchanged with the older folder just then would be published like any complete leftover:
        // the exchanges aim at this round's own folder only.
        std::vector<QByteArray> leftovers;
        for (const QString &name : entries(parent))
            if (name.startsWith(QLatin1String("next-backup-pending-")))
                leftovers.push_back(QFile::encodeName(name));
        const pid_t child = ::fork();
        if (child == 0) {
            // Only system calls here: the parent may hold locks of other threads. Ends with a
            // parent that a timeout or a crash ended mid-round.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The child keeps the folder open and names entries relative to it, so it needs no
            // path building.
            const int dir = ::open(parentName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // The kernel writes records of varying length into this buffer; the alignment allows
            // them to be read as dirent64 in place.
            alignas(8) char buffer[8192];
            for (;;) {
                ::lseek(dir, 0, SEEK_SET);
                // The system call is made directly because readdir takes locks and its setup
                // allocates. On an error or at the end of the list the inner loop doesn't run, and
                // the list is read anew.
                const long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
                for (long at = 0; at < got;) {
                    const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
                    bool leftover = false;
                    // Compared with strcmp on bytes prepared before the fork, again without
                    // allocating.
                    for (const QByteArray &name : leftovers)
                        leftover = leftover || std::strcmp(entry->d_name, name.constData()) == 0;
                    // Twenty is the length of "next-backup-pending-", so any name with that start
                    // matches, whatever follows.
                    if (!leftover && std::strncmp(entry->d_name, "next-backup-pending-", 20) == 0)
                        ::renameat2(dir, entry->d_name, dir, "older", RENAME_EXCHANGE);
                    // Records differ in length, and each states its own distance to the next.
                    at += entry->d_reclen;
                }
            }
        }
        QVERIFY(child > 0);
        QString folder;
        // A refused publication is a valid result here, so it is kept as text and the round goes
        // on.
        const QString message = messageOf([&] { folder = e.store->createDatabaseBackup(parent); });
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The central check: of the published folders, none may have the older folder's inode.
        for (const QString &name : entries(parent)) {
            if (name.startsWith(QLatin1String("next-backup-")) && !name.startsWith(QLatin1String("next-backup-pending-")))
                QVERIFY2(inodeOf(parent + QLatin1Char('/') + name) != olderInode, "the older folder was published");
        }
        // The swaps may have stopped at either name, so the folder is searched by inode. The end
        // of the round puts it back, by an exchange if "older" is taken and by a plain rename if
        // it is free.
        const QString olderNow = nameOfInode(parent, olderInode);
        QVERIFY(!olderNow.isEmpty());
        // Besides keeping its identity, the older folder must keep its content.
        QCOMPARE(readJson(parent + QLatin1Char('/') + olderNow + QStringLiteral("/manifest.json")), olderManifest);
        if (message == QLatin1String("<no error>")) {
            ++published;
            // The creation time tells the new backup from the older one even if the two databases
            // were alike.
            QVERIFY(readJson(folder + QStringLiteral("/manifest.json")).value(QStringLiteral("created_at"))
                    != olderManifest.value(QStringLiteral("created_at")));
            QCOMPARE(readJson(folder + QStringLiteral("/manifest.json")).value(QStringLiteral("database_sha256")).toString(),
                     sha256sum(folder + QStringLiteral("/database.ksnext")));
        }
        // The older folder goes back under its own name for the next round.
        if (olderNow != QLatin1String("older") && !exchange(parent, olderNow, QStringLiteral("older")))
            QVERIFY(QDir().rename(parent + QLatin1Char('/') + olderNow, parent + QStringLiteral("/older")));
    }
    // How many succeed depends on how the two processes are scheduled, so the number is printed
    // for information.
    qInfo("backups published while their pending folder was exchanged: %d of %d", published, rounds);
}

// Restores a backup into a second parent, then restores that result again, and finally tries a
// damaged backup. The restored copy must equal the backup byte for byte and carry the same
// manifest.
void tst_DatabaseRecovery::isolatedRestore()
{
    Edition e;
    const QString backup = e.store->createDatabaseBackup(e.parent());
    // A parent of its own keeps the restore folders countable apart from the backup.
    const QString restoreParent = e.folders.path(QStringLiteral("restores"));
    QDir().mkpath(restoreParent);
    const QString restored = e.store->stageIsolatedRestore(backup, restoreParent);
    QVERIFY(QFileInfo(restored).fileName().startsWith(QLatin1String("next-restore-")));
    QVERIFY(!restored.contains(QLatin1String("pending")));
    QCOMPARE(entries(restored), (QStringList{QStringLiteral("database.ksnext"), QStringLiteral("manifest.json")}));
    // cmp prints nothing when the files are equal and names the first difference otherwise.
    QCOMPARE(run(QStringLiteral("cmp"), {backup + QStringLiteral("/database.ksnext"), restored + QStringLiteral("/database.ksnext")}),
             QString());
    // The manifest is carried over unchanged, which is why a restore folder passes the same
    // verification as a backup folder.
    QCOMPARE(readJson(restored + QStringLiteral("/manifest.json")), readJson(backup + QStringLiteral("/manifest.json")));
    QCOMPARE(run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), restored + QStringLiteral("/database.ksnext")}),
             QStringLiteral("600"));
    QVERIFY(!e.store->verifyBackupFolder(restored).isEmpty());
    // A restore folder is itself a backup folder.
    const QString again = e.store->stageIsolatedRestore(restored, restoreParent);
    QCOMPARE(entries(restoreParent).size(), 2);
    // The second restore is compared with the original backup, so a change in either of the two
    // steps would show.
    QCOMPARE(sha256sum(again + QStringLiteral("/database.ksnext")), sha256sum(backup + QStringLiteral("/database.ksnext")));
    // A damaged backup gives no restore folder.
    QCOMPARE(run(QStringLiteral("sh"), {QStringLiteral("-c"),
                                         QStringLiteral("printf 'Z' | dd of='%1' bs=1 seek=300 conv=notrunc status=none; echo done")
                                             .arg(backup + QStringLiteral("/database.ksnext"))}),
             QStringLiteral("done"));
    // The checksum is tested before a folder is made; the count below stays at the two earlier
    // restores.
    QCOMPARE(messageOf([&] { e.store->stageIsolatedRestore(backup, restoreParent); }), QStringLiteral("Recovery checksum mismatch"));
    QCOMPARE(entries(restoreParent).size(), 2);
}

// Upgrades a schema-3 database by copy and checks that the result differs only by the new empty
// table and the version number, while the live file stays at version 3.
void tst_DatabaseRecovery::officeUpgradeCopy()
{
    Edition e(QStringLiteral("3"));
    const QString liveBefore = sha256sum(e.path);
    const QString upgraded = e.store->createOfficeUpgradeCopy(e.parent());
    const QStringList names = entries(e.parent());
    // One call leaves a backup, a restore made from it and the upgraded copy, each in its own
    // folder.
    QCOMPARE(names.size(), 3);
    QVERIFY(!only(names, QStringLiteral("next-backup-")).isEmpty());
    QVERIFY(!only(names, QStringLiteral("next-restore-")).isEmpty());
    QCOMPARE(only(names, QStringLiteral("next-office-upgrade-")), QFileInfo(upgraded).fileName());
    const QString copy = upgraded + QStringLiteral("/database.ksnext");
    QCOMPARE(sqlite(copy, QStringLiteral("SELECT value FROM metadata WHERE key='schema_version'")), QStringLiteral("4"));
    QCOMPARE(sqlite(copy, QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('office_peer_reviews')")), QStringLiteral("5"));
    QCOMPARE(sqlite(copy, QStringLiteral("SELECT COUNT(*) FROM office_peer_reviews")), QStringLiteral("0"));
    QCOMPARE(sqlite(e.path, QStringLiteral("SELECT value FROM metadata WHERE key='schema_version'")), QStringLiteral("3"));
    for (const QString &table : KestrilonNext::recoveryWalkTables(3)) {
        // The version row is the one row meant to differ, so it is left out for the metadata
        // table.
        const QString where = table == QLatin1String("metadata") ? QStringLiteral(" WHERE key<>'schema_version'") : QString();
        QCOMPARE(sqlite(copy, QStringLiteral("SELECT quote(hex(group_concat(quote(x),'|'))) FROM (SELECT * FROM %1%2 ORDER BY rowid) AS x").arg(table, where)),
                 sqlite(e.path, QStringLiteral("SELECT quote(hex(group_concat(quote(x),'|'))) FROM (SELECT * FROM %1%2 ORDER BY rowid) AS x").arg(table, where)));
        // A dump holds the table's definition as well as its rows. The quoted version numbers are
        // taken out of both texts, and what remains must be the same.
        QCOMPARE(sqlite(copy, QStringLiteral(".dump %1").arg(table)).remove(QStringLiteral("'4'")),
                 sqlite(e.path, QStringLiteral(".dump %1").arg(table)).remove(QStringLiteral("'3'")));
    }
    const QJsonObject manifest = readJson(upgraded + QStringLiteral("/manifest.json"));
    QCOMPARE(manifest.value(QStringLiteral("contract")).toString(), QStringLiteral("next-office-upgrade-1"));
    QCOMPARE(manifest.value(QStringLiteral("source_schema")).toInt(), 3);
    QCOMPARE(manifest.value(QStringLiteral("target_schema")).toInt(), 4);
    // This manifest has source_verification but neither of these two members; the account upgrade
    // below has both.
    QVERIFY(!manifest.contains(QStringLiteral("verification")));
    QVERIFY(!manifest.contains(QStringLiteral("account_relinked")));
    // The digest covers the database after the upgrade, not the restored file that it started
    // from.
    QCOMPARE(manifest.value(QStringLiteral("upgraded_database_sha256")).toString(), sha256sum(copy));
    QCOMPARE(manifest.value(QStringLiteral("activation")).toString(), QStringLiteral("manual_only"));
    // The default of true makes a missing member fail, so false must really have been written.
    QCOMPARE(manifest.value(QStringLiteral("media_included")).toBool(true), false);
    QCOMPARE(manifest.value(QStringLiteral("original_records_preserved")).toBool(), true);
    // The manifest leads back to the backup made in the same run, by its canonical path.
    QCOMPARE(manifest.value(QStringLiteral("verified_backup")).toString(),
             QDir(e.parent()).canonicalPath() + QLatin1Char('/') + only(names, QStringLiteral("next-backup-")));
    QCOMPARE(manifest.value(QStringLiteral("source_verification")).toObject().value(QStringLiteral("schema_version")).toInt(), 3);
    QCOMPARE(sqlite(copy, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    QCOMPARE(sha256sum(e.path), liveBefore);
}

// The step from schema 4 to 5 changes the version number and nothing else, so the complete dumps
// can be compared once that number is put back.
void tst_DatabaseRecovery::accountUpgradeCopy()
{
    Edition e(QStringLiteral("4"));
    const QString liveBefore = sha256sum(e.path);
    const QString upgraded = e.store->createAccountUpgradeCopy(e.parent());
    // As in the office upgrade, these are the backup, the restore and the upgraded copy.
    QCOMPARE(entries(e.parent()).size(), 3);
    QVERIFY(QFileInfo(upgraded).fileName().startsWith(QLatin1String("next-account-upgrade-")));
    const QString copy = upgraded + QStringLiteral("/database.ksnext");
    QCOMPARE(sqlite(copy, QStringLiteral("SELECT value FROM metadata WHERE key='schema_version'")), QStringLiteral("5"));
    // Replacing the key together with its value limits the change to the version row, so a 5 found
    // anywhere else would still count as a difference.
    QCOMPARE(sqlite(copy, QStringLiteral(".dump")).replace(QStringLiteral("'schema_version','5'"), QStringLiteral("'schema_version','4'")),
             sqlite(e.path, QStringLiteral(".dump")));
    const QJsonObject manifest = readJson(upgraded + QStringLiteral("/manifest.json"));
    QCOMPARE(manifest.value(QStringLiteral("contract")).toString(), QStringLiteral("next-office-account-upgrade-1"));
    // Read with a default of true, so the member must be present as well as false.
    QCOMPARE(manifest.value(QStringLiteral("account_relinked")).toBool(true), false);
    const QJsonObject v = manifest.value(QStringLiteral("verification")).toObject();
    const QJsonObject s = manifest.value(QStringLiteral("source_verification")).toObject();
    QCOMPARE(v.value(QStringLiteral("schema_version")).toInt(), 5);
    QCOMPARE(s.value(QStringLiteral("schema_version")).toInt(), 4);
    // The same number of rows in each table before and after: the upgrade neither added nor
    // dropped a record.
    QCOMPARE(v.value(QStringLiteral("table_counts")).toObject(), s.value(QStringLiteral("table_counts")).toObject());
    QCOMPARE(sha256sum(e.path), liveBefore);
}

// Each upgrade accepts a single starting version. The rows try the office upgrade on 4 and 5, and
// the account upgrade on 3 and 5; toFour says which of the two is called.
void tst_DatabaseRecovery::upgradeRefusedOnWrongSchema_data()
{
    QTest::addColumn<QString>("schema");
    QTest::addColumn<bool>("toFour");
    QTest::addColumn<QString>("message");
    const QString four = QStringLiteral(
        "Only an explicit schema-3 COPY upgrade is supported; schema2 and legacy files are not migrated");
    const QString five = QStringLiteral("Only an explicit schema-4 to schema-5 COPY upgrade is supported. No in-place "
                                        "upgrade or automatic account relinking.");
    QTest::newRow("schema-4 button on schema 4") << "4" << true << four;
    QTest::newRow("schema-4 button on schema 5") << "5" << true << four;
    QTest::newRow("schema-5 button on schema 3") << "3" << false << five;
    QTest::newRow("schema-5 button on schema 5") << "5" << false << five;
}

// The parent must stay empty, which shows that the schema is checked before the run makes its
// first backup.
void tst_DatabaseRecovery::upgradeRefusedOnWrongSchema()
{
    QFETCH(QString, schema);
    QFETCH(bool, toFour);
    QFETCH(QString, message);
    Edition e(schema);
    QCOMPARE(messageOf([&] {
                 if (toFour)
                     e.store->createOfficeUpgradeCopy(e.parent());
                 else
                     e.store->createAccountUpgradeCopy(e.parent());
             }),
             message);
    QVERIFY(entries(e.parent()).isEmpty());
}

// Run as a child: a backup (or an office upgrade) killed at the step RECOVERY_CHILD_STOP names.
static int childBackup()
{
    QCoreApplication::setApplicationName(QStringLiteral("tst_DatabaseRecovery"));
    auto store = std::make_unique<Store>();
    store->open(qEnvironmentVariable("RECOVERY_CHILD_DATABASE"), false);
    // "<operation>|<name start>[|<occurrence>]"
    const QStringList stop = qEnvironmentVariable("RECOVERY_CHILD_STOP").split(QLatin1Char('|'));
    // The parts are operation, start of the name and an optional count. Without a count the first
    // match ends the process.
    const int stopOperation = stop.value(0).toInt();
    const QByteArray stopName = stop.value(1).toUtf8();
    const int occurrence = stop.size() > 2 ? stop.value(2).toInt() : 1;
    // Held by a shared pointer because the lambda is stored by value: copies of the hook then go
    // on counting in the same place.
    auto seen = std::make_shared<int>(0);
    NewFile::setFaultForTesting([stopOperation, stopName, occurrence, seen](NewFile::Operation operation, const QByteArray &name) {
        // The counter is raised last in the condition, so it moves only for the wanted operation
        // and name. SIGKILL can't be caught and runs no destructors, so the files stay just as
        // they were at that step.
        if (int(operation) == stopOperation && name.startsWith(stopName) && ++*seen == occurrence)
            ::kill(::getpid(), SIGKILL);
        return 0;
    });
    if (qEnvironmentVariable("RECOVERY_CHILD_OPERATION") == QLatin1String("office-upgrade"))
        store->createOfficeUpgradeCopy(qEnvironmentVariable("RECOVERY_CHILD_PARENT"));
    else
        store->createDatabaseBackup(qEnvironmentVariable("RECOVERY_CHILD_PARENT"));
    // Reached when the chosen step never came. The parent then sees a normal exit and fails its
    // check for a crash.
    return 0;
}

// One program with two roles. The test puts the variable into the child's environment and not into
// its own, so the parent runs the tests and the child runs one operation.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("RECOVERY_CHILD_DATABASE"))
        return childBackup();
    tst_DatabaseRecovery test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_DatabaseRecovery.moc"
