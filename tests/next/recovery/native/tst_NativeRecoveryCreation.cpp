/*
 * Exercises the making, verifying and staged restoring of native recovery archives against real
 * files, SQLite databases and command line tools. One exam and one finished session are built at
 * the start and serve as the source for most tests, so a test that alters that session's databases
 * undoes the change before it compares results. A typical test makes an archive through create(),
 * then stages it, or seals a changed copy of it, and ends by listing the target folder to show
 * what was left there. Points inside an operation are reached through a global step hook, where a
 * test throws, cancels, kills the process or edits files.
 */
#include "CameraCloseFixture.h"
#include "NativeRecoveryTestSupport.h"
#include "PreparedSessionFixture.h"

#include "camera/evidence/CameraCloseAttempt.h"
#include "camera/evidence/CameraHelperOutputs.h"
#include "camera/evidence/CameraSealInputs.h"
#include "evidence/EvidenceOutputFile.h"
#include "platform/MonotonicClock.h"
#include "tests/KilledChild.h"

#include "evidence/InterfaceText.h"
#include "evidence/JsonDigest.h"
#include "next/handoff/SessionSidecar.h"
#include "next/recovery/native/NativeRecoveryCreation.h"
#include "next/recovery/native/NativeRecoveryManifest.h"
#include "next/recovery/native/NativeRecoveryQualification.h"
#include "next/recovery/native/NativeRecoveryRestore.h"
#include "next/recovery/native/RecoveryDatabaseVerification.h"
#include "next/recovery/native/RecoveryFolders.h"
#include "next/recovery/native/ScopedSqlConnection.h"
#include "tests/FifoCall.h"
#include "tests/next/InterfaceRowsTranslator.h"
#include "tests/ToolDigests.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace KestrilonNext;
using namespace NativeTest;
using namespace PreparedFixture;

namespace {

// What failureOf() gives when its call throws nothing. It lets a success stand in the same
// expected column as the refusal texts, as in the "another session's digits" row of
// creationRefusals().
const QString noErrorNativeRecoveryCreation = QStringLiteral("<no error>");
const QString cancelledTextNativeRecoveryCreation = QStringLiteral("Cancelled; no completed archive/restore published");

// Takes the classic database's id for the question at position q in the transfer's mapping. JSON
// numbers are read as doubles, so the cast back to qint64 is exact only for ids up to 2^53.
qint64 legacyId(const Session &s, int q)
{
    return qint64(s.transfer.value("mapping").toArray().at(q).toObject().value("legacy_question_id").toDouble());
}

// The classic window's own markers for the fixture's journal (offsets at 100q+20, answers at 100q+30).
void writeMarkers(const Session &s, int questions)
{
    // Three questions give offsets at 20, 120 and 220, answers at 30, 130 and 230, and the answer
    // values 1, 0, 1. The default chart of 400 records reaches past all of them, while the 100
    // records of gradedNotFailed()'s "short-chart" row do not. A failed QCOMPARE returns from this
    // helper only; the calling test runs on.
    for (int q = 0; q < questions; ++q)
        QCOMPARE(sqlite(s.classicDatabase,
                        QStringLiteral("INSERT INTO sessionquestions(sessionID,time,question) VALUES(%1,%2,%3);"
                                       "INSERT INTO sessionanswers(sessionID,time,question,answer) VALUES(%1,%4,%3,%5)")
                            .arg(s.sessionId).arg(100 * q + 20).arg(legacyId(s, q)).arg(100 * q + 30).arg(q % 2 == 0 ? 1 : 0)),
                 QString());
}

QString receiptOf(const Session &s)
{
    return preparedReceiptPath(s.sessionsFolder, s.sessionId);
}

// Digests of every original: the session's files and both databases.
QMap<QString, QString> originals(const Session &s)
{
    QStringList paths;
    // Only files are listed, hidden ones included, so an empty folder made in the session tree
    // does not change the map. A file that is added or removed does, because the paths are the
    // keys and two maps are compared whole.
    QDirIterator it(s.sessionsFolder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    paths << s.prepDatabase << s.classicDatabase;
    // One call digests the whole list, and the loop below pairs digests with paths by index, so
    // both lists must keep the same order.
    const QStringList digests = ToolDigests::sha256sums(paths);
    QMap<QString, QString> out;
    for (int k = 0; k < paths.size(); ++k)
        out.insert(paths[k], digests[k]);
    return out;
}

// Builds the expected refusal for one schema object, given as its kind and name: "trigger
// wipe_audit" ends up in the brackets at the end of the sentence.
QString differs(const QString &object)
{
    return "Recovery schema differs from the current build; do not restore (" + object + ")";
}

QStringList entriesOf(const QString &folder)
{
    // Hidden is needed to see pending names that start with a dot. System is needed for FIFOs and
    // for links whose target is gone, which QDir leaves out otherwise, so an empty result really
    // means an empty folder.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// An archive sealed under this account like 'archive', whose database copy 'member' has had 'sql'
// run on it, with the manifest's digests and logical verification made to match: an archive an
// older build made from such a database, or one someone with the account's key made.
void sealWithChangedDatabase(const QString &archive, const QString &member, const QString &sql, const QString &work,
                             const QString &target)
{
    QVERIFY(QDir().mkpath(work));
    // The restore does two jobs here: it unpacks the members into the work folder, which become
    // the source of the new archive, and it returns the manifest that the steps below bring into
    // line with the changed copy.
    QJsonObject manifest = restoreNativeRecoveryArchive(archive, work, RecoveryCancelFlag());
    const QString changed = work + "/" + member;
    // The SQL has to run before the size and digest are taken below, or the manifest would
    // describe the unchanged copy and the archive would fail on its digests instead of on its
    // schema.
    QCOMPARE(sqlite(changed, sql), QString());
    QJsonArray files;
    // The entries are copies, so the list is rebuilt in its old order with only the changed
    // member's size and digest replaced. The data records below follow this same order.
    for (const QJsonValue &value : manifest.value("files").toArray()) {
        QJsonObject entry = value.toObject();
        if (entry.value("path").toString() == member) {
            entry.insert("size", double(QFileInfo(changed).size()));
            entry.insert("sha256", sha256sum(changed));
        }
        files.append(entry);
    }
    manifest.insert("files", files);
    // The total is summed again over the new list because the SQL can make the database file
    // larger or smaller.
    double total = 0;
    for (const QJsonValue &value : files)
        total += value.toObject().value("size").toDouble();
    manifest.insert("total_bytes", total);
    QJsonObject databases = manifest.value("databases").toObject();
    const bool edition = member == NativeRecoveryManifestFormat::editionMember;
    {
        // The logical inspection is made again with the program's own function and stored under
        // "next" for the edition member and "legacy" for the classic one. The inner scope ends the
        // connection before the files are read for sealing.
        ScopedSqlConnection connection(changed);
        databases.insert(edition ? "next" : "legacy", inspectRecoveryDatabase(connection, edition, RecoveryCancelFlag()));
    }
    manifest.insert("databases", databases);

    // The magic goes in front as plain bytes; what the writer produces is appended after it
    // through the callback. The callback returns true throughout because appending to memory has
    // no failure to report.
    QByteArray out = NativeRecoveryArchiveFormat::magic;
    NativeRecoveryArchiveWriter writer([&](const char *data, qint64 size) {
        out.append(data, int(size));
        return true;
    });
    // The record order is fixed: the manifest first, then the data of each file, then a closing
    // record with the digest of the same manifest. Any change to the manifest must therefore be
    // made above this line.
    writer.writeRecord(QJsonObject{{"kind", "manifest"}, {"manifest", manifest}});
    for (const QJsonValue &value : files) {
        const QString path = value.toObject().value("path").toString();
        const QByteArray bytes = readFile(work + "/" + path);
        // Splits a file into pieces of at most chunkBytes, each written with its offset. A file of
        // two and a half chunks gives three records, at offsets 0, one chunk and two chunks, the
        // last of them half full. An empty file gives no data record.
        for (int offset = 0; offset < bytes.size(); offset += int(NativeRecoveryArchiveFormat::chunkBytes))
            writer.writeDataRecord(path, offset, bytes.mid(offset, int(NativeRecoveryArchiveFormat::chunkBytes)));
    }
    writer.writeRecord(QJsonObject{{"kind", "complete"}, {"manifest_digest", jsonDigest(manifest)}});
    QVERIFY(writeFile(target, out));
}

// The camera side of a recorded session as the camera close finds it: the camera support's record
// and the helper's media folder, on the receipt's own host clock. Returns the session's clock.
QJsonObject writeClosedCamera(const Session &s)
{
    // The origin is kept as decimal text in the clock context, since a JSON number would lose
    // digits above 2^53, so it is parsed as an unsigned 64 bit integer. The capture rows are
    // placed relative to it.
    const QJsonObject context = buildCameraHostClock(s.receipt);
    const std::uint64_t origin =
        context.value("source_clock").toObject().value("origin_ticks").toString().toULongLong();
    const int frames = 5;
    CameraCloseFixture::writeFile(s.sessionsFolder + QStringLiteral("/camera-v1-%1.jsonl").arg(s.sessionId),
                                  CameraCloseFixture::rowsBytes({QJsonObject{{"contract", "camera-frame-1"},
                                                                             {"session_id", s.sessionId},
                                                                             {"camera_clock_context", context}}}));
    const QString media = s.sessionsFolder + "/" + CameraHelperOutputs::mediaFolderName(s.sessionId);
    // mkdir() also fails when the folder is already there, so this can run once per session. It
    // throws because QVERIFY contains a bare return, which a function with a return value cannot
    // use.
    if (!QDir().mkdir(media))
        throw std::runtime_error("camera media folder exists");
    QFile::setPermissions(media, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The positions in this list carry the meaning: 0 is the capture rows, 1 the video, 2 the
    // metadata and 3 the recording receipt. The writes below depend on that order.
    const QStringList names = CameraHelperOutputs::fileNames(s.sessionId);
    QList<QJsonObject> rows;
    // With five frames the rows carry the ticks origin+100, +200, +300, +400 and +500. The video,
    // metadata and receipt below are made for the same frame count so that the four files agree.
    for (int i = 0; i < frames; ++i)
        rows << CameraCloseFixture::captureRow(context, i, i + 1, origin + 100 * std::uint64_t(i + 1));
    CameraCloseFixture::writeFile(media + "/" + names.at(0), CameraCloseFixture::rowsBytes(rows));
    CameraCloseFixture::writeFile(media + "/" + names.at(1), CameraCloseFixture::videoBytes(frames));
    CameraCloseFixture::writeFile(media + "/" + names.at(2),
                                  QJsonDocument(CameraCloseFixture::metadata(s.sessionId, frames)).toJson());
    CameraCloseFixture::writeFile(media + "/" + names.at(3),
                                  QJsonDocument(CameraCloseFixture::recordingReceipt(context, frames)).toJson());
    return context;
}

}

// Qt Test calls the private slots in the order they are declared, with init() and cleanup() around
// each data row, and a slot named X_data() fills the table for X(). Checks inside a lambda or a
// hook return from that lambda only, so the tests mostly carry failures out in strings and compare
// them in the test body.
class tst_NativeRecoveryCreation : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;
    // The shared source session, with its journal stopped and a full chart. Tests expect its
    // evidence to qualify, so its files must stay as they are; a test that has to damage session
    // files makes a session of its own.
    Session m_good;

    // Gives a folder that only its owner can enter. A folder that already exists is kept with what
    // is in it, so a test that uses one name for several data rows must look for its archive
    // first, as failureOrCancelDuringRestore() does.
    QString outFolder(const QString &name)
    {
        const QString path = m_exam.folders->path(name);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    // A complete prepared session: journal stopped, markers, chart of `rows` records finalized.
    Session completeSession(int rows = 400, const PreparedSessionRequirements &r = sourceClockRequirements())
    {
        // gradedNotFailed() repeats these steps by hand in the same order, leaving one out or
        // cutting it short. Keep the two in line when a step is added here.
        Session s = m_exam.reserved(r);
        writeJournal(s);
        writeMarkers(s, 3);
        recordAndFinalize(s, rows);
        return s;
    }

    QJsonObject create(const Session &s, const QString &archive, const RecoveryCancelFlag &cancel = RecoveryCancelFlag(),
                       const RecoveryPublicationGate &gate = RecoveryPublicationGate())
    {
        // Consent is fixed to true and the database and exam are the session's own, so failures
        // seen through this helper come from elsewhere. creationRefusals() calls the underlying
        // function directly because it varies those arguments.
        return createNativeRecoveryArchive(receiptOf(s), s.prepDatabase, s.examId, archive, true, cancel, gate);
    }

private slots:
    void initTestCase()
    {
        // The exam has to exist and its folders be in use before the shared session is reserved,
        // since completeSession() takes the session from that exam.
        m_exam.make(3);
        m_exam.useFolders();
        m_good = completeSession();
    }
    void cleanupTestCase() { m_exam.release(); }
    void init() { m_exam.useFolders(); }
    // Hooks capture locals of the test by reference, so one that outlived its test would refer to
    // variables that are gone. Qt Test calls this after a failed check too, when the test has
    // returned before any clearing of its own.
    void cleanup() { setRecoveryStepHookForTesting({}); }

    // What a user checks with the shell on a new archive.
    void archiveAsAUserChecksIt()
    {
        const Session &s = m_good;
        const QMap<QString, QString> before = originals(s);
        const QString folder = outFolder("archives");
        const QString archive = folder + QStringLiteral("/session-%1.ksnnative").arg(s.sessionId);
        // Set by the publication gate, to show that a successful creation asks the gate and does
        // not pass it by.
        bool gated = false;
        const QJsonObject manifest = create(s, archive, RecoveryCancelFlag(), [&] { gated = true; });
        QVERIFY(gated);
        // The listing includes hidden names, so this also shows that the staging folders and the
        // pending archive are gone after publication.
        QCOMPARE(entriesOf(folder), QStringList{QFileInfo(archive).fileName()});
        QCOMPARE(mode(archive), QStringLiteral("600"));

        // Reads the first 44 bytes with an outside tool: 20 bytes of magic, 4 bytes of length, and
        // the first 20 bytes of the record that follows, of which 16 are compared.
        QProcess headTool;
        headTool.start("head", {"-c", "44", archive});
        QVERIFY(headTool.waitForFinished(-1));
        const QByteArray head = headTool.readAllStandardOutput();
        QCOMPARE(head.size(), 44);
        QCOMPARE(head.left(20), QByteArray("KSNATIVE-RECOVERY-1\n"));
        const uchar *length = reinterpret_cast<const uchar *>(head.constData() + 20);
        // The length is stored with its highest byte first: the bytes 0, 0, 1, 44 make 256 + 44 =
        // 300. Going through uchar keeps bytes of 128 and above from turning negative before the
        // shift.
        const quint32 first = quint32(length[0]) << 24 | quint32(length[1]) << 16 | quint32(length[2]) << 8 | length[3];
        QVERIFY(first >= 1 && first <= 2097152);
        QCOMPARE(head.mid(24, 16), QByteArray("KSNEXT-DEVICE-1\n"));
        int code = -1;
        // These texts must not be found in the archive as plain bytes. With no matching line grep
        // prints 0 but exits with 1, so the printed count is checked and the exit code is not.
        QCOMPARE(run("grep", {"-c", "Dana Levi", archive}, &code).trimmed(), QStringLiteral("0"));
        QCOMPARE(run("grep", {"-c", "Did you take van", archive}, &code).trimmed(), QStringLiteral("0"));

        // The tool shows the manifest; every session file's digest equals sha256sum's of the original.
        QByteArray error;
        // The tool opens the archive in a process of its own, so the comparison below shows that
        // the manifest create() returned is also the one that can be read back from the file.
        const QJsonObject printed = QJsonDocument::fromJson(
            run(KESTRILON_BINARY_DIR "/bin/kestrilon-recovery-json", {archive}, &code, &error).toUtf8()).object();
        QCOMPARE(code, 0);
        QCOMPARE(printed, manifest);
        int sessionFiles = 0;
        for (const QJsonValue &v : printed.value("files").toArray()) {
            const QString path = v.toObject().value("path").toString();
            if (!path.startsWith("native/"))
                continue;
            ++sessionFiles;
            // mid(7) drops the "native/" prefix, which leaves the name the file has in the session
            // folder. The digest from the manifest is held against one made by an outside tool
            // from the original.
            QCOMPARE(v.toObject().value("sha256").toString(), sha256sum(s.sessionsFolder + "/" + path.mid(7)));
        }
        QVERIFY(sessionFiles >= 5); // chart, receipt, events, save result, source clock
        const QJsonObject inspection = manifest.value("inspection").toObject();
        // Full qualification is expected because the session has a stopped journal, markers inside
        // its chart and a finalized chart. gradedNotFailed() holds the cases where one of these is
        // wanting.
        QCOMPARE(inspection.value("recording_evidence_qualified"), QJsonValue(true));
        QCOMPARE(inspection.value("evidence").toObject().value("chart").toString(), QStringLiteral("verified_exact_bytes"));
        QCOMPARE(inspection.value("evidence").toObject().value("source_clock").toString(),
                 QStringLiteral("verified_host_provenance_only"));
        QCOMPARE(inspection.value("evidence").toObject().value("operator_events").toString(),
                 QStringLiteral("operator_stopped_not_a_coverage_certificate"));
        QCOMPARE(before, originals(s));

        // A second archive never replaces the first.
        QCOMPARE(failureOf([&] { create(s, archive); }), QStringLiteral("Archive already exists; never overwrite"));
        QCOMPARE(entriesOf(folder), QStringList{QFileInfo(archive).fileName()});
    }

    void stageRestoreAsAUserChecksIt()
    {
        // Stages one archive twice and checks the result from outside: the names, bytes and modes
        // of what is on disk, both databases, and whether the kept folder can be judged again
        // without the archive.
        const Session &s = m_good;
        const QString folder = outFolder("restore-source");
        const QString archive = folder + "/session.ksnnative";
        create(s, archive);
        const QMap<QString, QString> before = originals(s);
        const QString parent = outFolder("restores");
        bool gated = false;
        const QJsonObject result =
            stageIsolatedNativeRecovery(archive, parent, true, RecoveryCancelFlag(), [&] { gated = true; });
        QVERIFY(gated);
        const QString staged = result.value("staged_folder").toString();
        QVERIFY(QFileInfo(staged).fileName().startsWith("native-isolated-restore-"));
        // The restore is built under a hidden name in this same parent, so one visible entry shows
        // both that it was published and that no hidden folder stayed behind.
        QCOMPARE(entriesOf(parent), QStringList{QFileInfo(staged).fileName()});
        QCOMPARE(result.value("recording_evidence_qualified"), QJsonValue(true));

        // find lists exactly the expected entries.
        QStringList expected{"legacy", "legacy/database.db", "native", "next", "next/database.ksnext",
                             "recovery.native-manifest"};
        // The expected list joins the fixed entries with the file paths from a separate reading of
        // the archive, so an extra file in the staged folder fails the comparison just as a
        // missing one does.
        const QJsonObject manifest = verifyNativeRecoveryArchive(archive, RecoveryCancelFlag());
        for (const QJsonValue &v : manifest.value("files").toArray())
            expected << v.toObject().value("path").toString();
        // A database path can come both from the fixed list and from the manifest, while find
        // prints it once.
        expected.removeDuplicates();
        expected.sort();
        // %P prints each path without the staged folder in front, which matches the manifest's
        // relative form. The doubled backslash hands "\n" to find, which turns it into the line
        // end the split relies on.
        QStringList found = run("find", {staged, "-mindepth", "1", "-printf", "%P\\n"}).split('\n', Qt::SkipEmptyParts);
        found.sort();
        QCOMPARE(found, expected);
        // cmp of every restored session file with its original is silent.
        for (const QString &entry : expected) {
            if (!entry.startsWith("native/"))
                continue;
            int code = -1;
            QCOMPARE(run("cmp", {s.sessionsFolder + "/" + entry.mid(7), staged + "/" + entry}, &code), QString());
            QCOMPARE(code, 0);
        }
        QCOMPARE(sqlite(staged + "/next/database.ksnext", "PRAGMA integrity_check"), QStringLiteral("ok"));
        QCOMPARE(sqlite(staged + "/legacy/database.db", "PRAGMA integrity_check"), QStringLiteral("ok"));
        QCOMPARE(mode(staged), QStringLiteral("700"));
        // Tells files from folders by name: an entry with a dot or one below "native/" is a file
        // and must be 600, while the bare "legacy", "native" and "next" are folders and must be
        // 700. The prefix test is needed because the session file named by its number alone has no
        // dot.
        for (const QString &entry : expected)
            QCOMPARE(mode(staged + "/" + entry), entry.contains('.') || entry.startsWith("native/") ? QStringLiteral("600")
                                                                                                  : QStringLiteral("700"));
        // The kept folder re-qualifies from its sealed manifest.
        QJsonObject again = requalifyStagedRecovery(staged, RecoveryCancelFlag());
        // The result of requalifying has no folder entry of its own, so it is added before the two
        // results are compared whole.
        again.insert("staged_folder", staged);
        QCOMPARE(again, result);
        QCOMPARE(before, originals(s));
        // Twice into the same parent: two folders.
        const QJsonObject second = stageIsolatedNativeRecovery(archive, parent, true, RecoveryCancelFlag());
        QVERIFY(second.value("staged_folder").toString() != staged);
        QCOMPARE(entriesOf(parent).size(), 2);
    }

    // A database copy holding an object this build does not make, or lacking one it makes, is
    // refused by name before anything is staged; the archive's bytes themselves still verify.
    void plantedSchemaObjectRefused_data()
    {
        // Each row names the database copy to change, the SQL to run on it, and the exact refusal.
        // Added and dropped objects give the same sentence, with the object's kind and name in it.
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("refusal");
        const QString classic = NativeRecoveryManifestFormat::classicMember;
        const QString edition = NativeRecoveryManifestFormat::editionMember;
        QTest::newRow("classic trigger empties the audit log")
            << classic << "CREATE TRIGGER wipe_audit AFTER INSERT ON sessionanswers BEGIN DELETE FROM audit_log; END"
            << differs("trigger wipe_audit");
        QTest::newRow("classic view") << classic << "CREATE VIEW every_answer AS SELECT * FROM sessionanswers"
                                      << differs("view every_answer");
        QTest::newRow("classic extra index") << classic << "CREATE INDEX answers_by_time ON sessionanswers(time)"
                                             << differs("index answers_by_time");
        QTest::newRow("classic guard trigger dropped") << classic << "DROP TRIGGER trg_findings_insert_revision_one"
                                                       << differs("trigger trg_findings_insert_revision_one");
        QTest::newRow("edition trigger deletes audit rows")
            << edition << "CREATE TRIGGER purge_audit AFTER INSERT ON events BEGIN DELETE FROM audit; END"
            << differs("trigger purge_audit");
        QTest::newRow("edition view") << edition << "CREATE VIEW all_exams AS SELECT * FROM exams" << differs("view all_exams");
        QTest::newRow("edition index dropped") << edition << "DROP INDEX exams_case" << differs("index exams_case");
        // Planted by hand (writable_schema) under names near SQLite's own, and counters with ids
        // the formats do not hold.
        const QString plant = "PRAGMA writable_schema=ON; INSERT INTO sqlite_master(type,name,tbl_name,rootpage,sql) "
                              "VALUES ('trigger','%1','%2',0,'CREATE TRIGGER %1 AFTER INSERT ON %2 BEGIN "
                              "DELETE FROM %3; END')";
        // The three arguments fill in the trigger's name, the table it fires on and the table it
        // empties. The row is written straight into sqlite_master because SQLite refuses to create
        // an object whose name starts with "sqlite_". Both this name and "sqlitewipe", which has
        // no underscore, must be reported, so looking like an internal name excuses nothing.
        QTest::newRow("classic trigger named sqlite_x")
            << classic << plant.arg("sqlite_x", "sessionanswers", "audit_log") << differs("trigger sqlite_x");
        QTest::newRow("edition trigger named sqlitewipe")
            << edition << plant.arg("sqlitewipe", "events", "audit") << differs("trigger sqlitewipe");
        // 4294967296 is 2^32, the first value that needs 33 bits. The schema itself is untouched
        // here: only a counter row differs, and it is reported under the table's name and the
        // counter's.
        QTest::newRow("classic sessions counter past 32 bits")
            << classic << "UPDATE sqlite_sequence SET seq=4294967296 WHERE name='sessions'"
            << differs("sqlite_sequence sessions");
        // 9223372036854775807 is 2^63 - 1, the largest value a signed 64 bit integer holds, so the
        // counter has no room for a next id.
        QTest::newRow("edition audit counter at the top")
            << edition << "UPDATE sqlite_sequence SET seq=9223372036854775807 WHERE name='audit'"
            << differs("sqlite_sequence audit");
        // A recorded migration is data and not a schema object, so this row has a sentence of its
        // own that names the migration.
        QTest::newRow("classic records a foreign migration")
            << classic << "INSERT INTO schema_migrations(migration_name,origin,success) VALUES('999_foreign.sql','x',1)"
            << "The backup records a migration this program does not have (999_foreign.sql).";
    }
    void plantedSchemaObjectRefused()
    {
        QFETCH(QString, member);
        QFETCH(QString, sql);
        QFETCH(QString, refusal);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QString folder = outFolder("planted-" + tag);
        const QString clean = folder + "/clean.ksnnative";
        create(m_good, clean);
        const QString planted = folder + "/planted.ksnnative";
        sealWithChangedDatabase(clean, member, sql, folder + "/work", planted);
        // The checks inside sealWithChangedDatabase() return from that helper only. Without this
        // line the test would go on with an archive that was not written.
        QVERIFY(!QTest::currentTestFailed());
        // The digests match the changed copy, so plain verification accepts the archive. The
        // refusal below can then only come from the checks that staging adds.
        QVERIFY(verifyNativeRecoveryArchive(planted, RecoveryCancelFlag()).value("files").isArray());

        const QString parent = outFolder("planted-restore-" + tag);
        bool gated = false;
        QCOMPARE(failureOf([&] { stageIsolatedNativeRecovery(planted, parent, true, RecoveryCancelFlag(), [&] { gated = true; }); }),
                 refusal);
        // The gate was not asked, so the refusal came before the step at which publication would
        // be authorized.
        QVERIFY(!gated);
        QCOMPARE(entriesOf(parent), QStringList());

        // The clean archive it was made from still verifies and restores.
        verifyNativeRecoveryArchive(clean, RecoveryCancelFlag());
        // Staging goes into the same parent that refused the planted archive, which shows that the
        // refusal left nothing there that gets in the way of a good restore.
        const QJsonObject restored = stageIsolatedNativeRecovery(clean, parent, true, RecoveryCancelFlag());
        QCOMPARE(entriesOf(parent), QStringList{QFileInfo(restored.value("staged_folder").toString()).fileName()});
        QCOMPARE(restored.value("recording_evidence_qualified"), QJsonValue(true));
    }

    // The page shows the worker's refusal as it comes: in the interface language, the object named.
    void plantedSchemaRefusalInTheInterfaceLanguage()
    {
        const QString folder = outFolder("planted-language");
        const QString clean = folder + "/clean.ksnnative";
        create(m_good, clean);
        const QString planted = folder + "/planted.ksnnative";
        sealWithChangedDatabase(clean, NativeRecoveryManifestFormat::editionMember,
                                "CREATE VIEW all_exams AS SELECT * FROM exams", folder + "/work", planted);
        QVERIFY(!QTest::currentTestFailed());
        const QString parent = outFolder("planted-language-restore");
        RowsTranslator arabic(2);
        const QString pattern = arabic.value("Recovery schema differs from the current build; do not restore (%1)");
        // An empty pattern would mean that the translator has no row for this sentence, and the
        // comparison below would then no longer test a translation.
        QVERIFY(!pattern.isEmpty());
        // The translator covers the staging call alone. The archives are made before it is
        // installed and the comparisons come after it is removed, so only the refusal under test
        // is produced in the other language.
        QCoreApplication::installTranslator(&arabic);
        const QString refusal = failureOf([&] { stageIsolatedNativeRecovery(planted, parent, true, RecoveryCancelFlag()); });
        QCoreApplication::removeTranslator(&arabic);
        // Only the sentence is translated; the object's kind and name go into it unchanged.
        QCOMPARE(refusal, fillPlaceholders(pattern, {"view all_exams"}));
        QCOMPARE(entriesOf(parent), QStringList());
    }

    // An archive whose copy would be refused on restore is never published: the live database
    // itself is only read, as before.
    void plantedLiveObjectPublishesNothing()
    {
        // The trigger is planted in the live database of the shared session, so it is dropped
        // again before the first comparison that could end the test early. Otherwise the tests
        // after this one would meet the same refusal.
        const Session &s = m_good;
        const QString folder = outFolder("planted-live");
        QCOMPARE(sqlite(s.classicDatabase,
                        "CREATE TRIGGER wipe_audit AFTER INSERT ON sessionanswers BEGIN DELETE FROM audit_log; END"),
                 QString());
        const QString failure = failureOf([&] { create(s, folder + "/a.ksnnative"); });
        QCOMPARE(sqlite(s.classicDatabase, "DROP TRIGGER wipe_audit"), QString());
        QCOMPARE(failure, differs("trigger wipe_audit"));
        QCOMPARE(entriesOf(folder), QStringList());
        // The same archive name works at once after the drop, so the refused attempt reserved
        // nothing under it.
        create(s, folder + "/a.ksnnative");
        QCOMPARE(entriesOf(folder), QStringList{"a.ksnnative"});
    }

    // A failure or a cancel at any step before publication leaves nothing behind.
    void failureOrCancelAtEveryStep_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("cancel");
        // These are the step names the creation passes to the hook. Each is used twice, once with
        // a throw and once with a cancel, which makes ten rows.
        for (const char *step : {"snapshot-copied", "staged", "pending-written", "verified", "publishing"}) {
            QTest::newRow(qPrintable(QStringLiteral("fail at %1").arg(step))) << QString(step) << false;
            QTest::newRow(qPrintable(QStringLiteral("cancel at %1").arg(step))) << QString(step) << true;
        }
    }
    void failureOrCancelAtEveryStep()
    {
        QFETCH(QString, step);
        QFETCH(bool, cancel);
        const Session &s = m_good;
        const QMap<QString, QString> before = originals(s);
        const QString folder = outFolder("failing-" + step + (cancel ? "-c" : "-f"));
        // The flag is shared between the hook and the running creation. Setting it throws nothing
        // by itself; the creation has to notice it after the step, even at "publishing", the last
        // one listed.
        auto flag = std::make_shared<std::atomic_bool>(false);
        setRecoveryStepHookForTesting([&](const QString &at, const QString &) {
            if (at != step)
                return;
            if (cancel)
                flag->store(true);
            else
                throw Error(QStringLiteral("injected failure"));
        });
        // An injected failure must come out with its own text, while a cancel comes out as the
        // fixed cancel sentence.
        QCOMPARE(failureOf([&] { create(s, folder + "/a.ksnnative", flag); }),
                 cancel ? cancelledTextNativeRecoveryCreation : QStringLiteral("injected failure"));
        QCOMPARE(entriesOf(folder), QStringList());
        QCOMPARE(before, originals(s));
    }

    void failureOrCancelDuringRestore_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("cancel");
        // The staging of a restore has step names of its own. "gated" is reached after the gate
        // was asked, so those rows show that a failure or cancel is still honoured after
        // authorization.
        for (const char *step : {"restored", "qualified", "sealed", "requalified", "gated"}) {
            QTest::newRow(qPrintable(QStringLiteral("fail at %1").arg(step))) << QString(step) << false;
            QTest::newRow(qPrintable(QStringLiteral("cancel at %1").arg(step))) << QString(step) << true;
        }
    }
    void failureOrCancelDuringRestore()
    {
        QFETCH(QString, step);
        QFETCH(bool, cancel);
        const QString source = outFolder("restore-failing-source");
        const QString archive = source + "/a.ksnnative";
        // The source folder's name is the same for each row, so an archive from an earlier row is
        // used again if it is still there. It is made before the hook is installed, so the hook
        // acts on the restore alone.
        if (!QFile::exists(archive))
            create(m_good, archive);
        const QString parent = outFolder("restore-failing-" + step + (cancel ? "-c" : "-f"));
        auto flag = std::make_shared<std::atomic_bool>(false);
        setRecoveryStepHookForTesting([&](const QString &at, const QString &) {
            if (at != step)
                return;
            if (cancel)
                flag->store(true);
            else
                throw Error(QStringLiteral("injected failure"));
        });
        QCOMPARE(failureOf([&] { stageIsolatedNativeRecovery(archive, parent, true, flag); }),
                 cancel ? cancelledTextNativeRecoveryCreation : QStringLiteral("injected failure"));
        QCOMPARE(entriesOf(parent), QStringList());
        // A refusing gate is a failure too.
        setRecoveryStepHookForTesting({});
        // The gate refuses by throwing. Its text must reach the caller unchanged and the hidden
        // folder must be removed, just as after a failed step.
        QCOMPARE(failureOf([&] {
                     stageIsolatedNativeRecovery(archive, parent, true, RecoveryCancelFlag(), [] {
                         throw Error(QStringLiteral("Recovery owner authorization unavailable or changed"));
                     });
                 }),
                 QStringLiteral("Recovery owner authorization unavailable or changed"));
        QCOMPARE(entriesOf(parent), QStringList());
    }

    // An archive chosen as a FIFO with no writer is refused at once and nothing is staged.
    void restoreFromAFifoRefusedAtOnce()
    {
        // Opening a FIFO for reading normally waits until something opens it for writing, so a
        // plain open would hang here. returnsWithin() turns such a wait into a failed check, and
        // the refusals are kept in strings to be compared outside the lambda.
        const QString archive = outFolder("fifo-source") + "/session.ksnnative";
        QVERIFY(FifoCall::make(archive));
        const QString parent = outFolder("fifo-restores");
        const QString target = outFolder("fifo-target");
        bool gated = false;
        QString staged;
        QString restored;
        QVERIFY(FifoCall::returnsWithin(archive, [&] {
            staged = failureOf([&] {
                stageIsolatedNativeRecovery(archive, parent, true, RecoveryCancelFlag(), [&] { gated = true; });
            });
            restored = failureOf([&] { restoreNativeRecoveryArchive(archive, target, RecoveryCancelFlag()); });
        }));
        QCOMPARE(staged, QStringLiteral("A regular nonredirecting file is required"));
        QCOMPARE(restored, QStringLiteral("A regular nonredirecting file is required"));
        QVERIFY(!gated);
        QCOMPARE(entriesOf(parent), QStringList());
        QCOMPARE(entriesOf(target), QStringList());
        // The FIFO itself is still there: the refusal does not remove the file that was chosen.
        QCOMPARE(entriesOf(QFileInfo(archive).path()), QStringList{"session.ksnnative"});
    }

    // Another process exchanges the hidden restore folder with its own right before publication:
    // its folder never takes the restore's name, and ours is not removed from under its new name.
    void exchangedRestoreFolderIsNeverPublished()
    {
        const QString source = outFolder("restore-exchanged-source");
        const QString archive = source + "/a.ksnnative";
        create(m_good, archive);
        const QString parent = outFolder("restore-exchanged");
        // "gated" is the last moment before the folder gets its final name, and the hook is handed
        // the folder's current hidden path, which the exchange needs.
        setRecoveryStepHookForTesting([&](const QString &at, const QString &folder) {
            if (at != "gated")
                return;
            QVERIFY(QDir().mkdir(parent + "/foreign"));
            QFile planted(parent + "/foreign/planted");
            QVERIFY(planted.open(QIODevice::WriteOnly));
            planted.close();
            // RENAME_EXCHANGE swaps both names in one step. Afterwards the hidden name leads to
            // the folder with "planted" in it, and "foreign" leads to the real restore. Code that
            // went by the path alone would now publish the wrong folder.
            QCOMPARE(::renameat2(AT_FDCWD, QFile::encodeName(folder).constData(), AT_FDCWD,
                                 QFile::encodeName(parent + "/foreign").constData(), RENAME_EXCHANGE),
                     0);
        });
        QCOMPARE(failureOf([&] { stageIsolatedNativeRecovery(archive, parent, true, RecoveryCancelFlag()); }),
                 QStringLiteral("Cannot reserve isolated restore directory"));
        setRecoveryStepHookForTesting({});
        const QStringList left = entriesOf(parent);
        // Two entries stay: "foreign", and the hidden name that now holds the other folder.
        // Neither has the prefix of a published restore.
        QCOMPARE(left.size(), 2);
        QVERIFY2(left.contains("foreign"), qPrintable(left.join(',')));
        for (const QString &name : left)
            QVERIFY2(!name.startsWith("native-isolated-restore-"), qPrintable(left.join(',')));
        // The sealed manifest lies under "foreign", which shows that the real restore was moved
        // there by the exchange and that the cleanup did not delete it.
        QVERIFY(QFile::exists(parent + "/foreign/recovery.native-manifest"));
    }

    // A process killed at a step before publication: no archive or restore under a final name, the
    // originals untouched. What a killed process cannot remove keeps its hidden pending name, until
    // the next run of the same operation into the same folder removes it.
    void killedAtAStep_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("database snapshot copied") << "snapshot-copied";
        QTest::newRow("staged") << "staged";
        QTest::newRow("pending written") << "pending-written";
        QTest::newRow("verified") << "verified";
        QTest::newRow("publishing") << "publishing";
        QTest::newRow("restore requalified") << "requalified";
    }
    void killedAtAStep()
    {
        QFETCH(QString, step);
        const Session &s = m_good;
        const QMap<QString, QString> before = originals(s);
        const QString folder = outFolder("killed-" + step);
        // A restore row keeps its archive in another folder, so that whatever lies in the killed
        // folder comes from the killed run. A creation row aims its archive at the killed folder
        // itself.
        const bool restore = step == "requalified";
        const QString archive = restore ? outFolder("killed-source") + "/a.ksnnative" : folder + "/a.ksnnative";
        if (restore && !QFile::exists(archive))
            create(s, archive);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // SIGKILL cannot be caught, so no destructor or handler gets to tidy up, as after a
            // power cut. The hook is set in the child only, and the parent's later run is not
            // affected by it.
            setRecoveryStepHookForTesting([&](const QString &at, const QString &) {
                if (at == step)
                    ::raise(SIGKILL);
            });
            // The child is a copy of the whole test process and must not return into the test
            // runner. Exceptions are swallowed and _exit() ends it without running exit handlers
            // or flushing the parent's buffers a second time.
            try {
                if (restore)
                    stageIsolatedNativeRecovery(archive, folder, true, RecoveryCancelFlag());
                else
                    create(s, archive);
            } catch (...) {
            }
            ::_exit(3);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // Proves that the step was reached. A child that got past it would have ended with exit
        // code 3 and not by a signal.
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const QStringList left = entriesOf(folder);
        for (const QString &entry : left)
            QVERIFY2(entry.startsWith('.'), qPrintable(entry));
        // Something hidden must have stayed. Without that, the run below would have nothing to
        // sweep and its single entry would prove nothing.
        QVERIFY(!left.isEmpty());
        if (!restore)
            QVERIFY(!QFile::exists(archive));
        QCOMPARE(before, originals(s));

        // The next run into the same folder.
        QString made;
        if (restore) {
            made = stageIsolatedNativeRecovery(archive, folder, true, RecoveryCancelFlag())
                       .value("staged_folder").toString();
        } else {
            // The second creation uses a new name, so that the single entry found afterwards can
            // only come from this run, with the leftovers of the killed one removed.
            made = folder + "/b.ksnnative";
            create(s, made);
        }
        QCOMPARE(entriesOf(folder), QStringList{QFileInfo(made).fileName()});
        QCOMPARE(before, originals(s));
    }

    // A second creation into the same folder starts while the first is at each step: its sweep of
    // killed creations passes the live one's folders and pending archive by, and both publish.
    void liveCreationSurvivesASecondOne_data()
    {
        QTest::addColumn<QString>("step");
        for (const char *step : {"snapshot-copied", "staged", "pending-written", "verified", "publishing"})
            QTest::newRow(step) << QString(step);
    }
    void liveCreationSurvivesASecondOne()
    {
        QFETCH(QString, step);
        const Session &s = m_good;
        const QString folder = outFolder("live-" + step);
        // The second creation reports its steps to the same global hook. Without this flag it
        // would start a third one at the same step, and so on without end.
        bool nested = false;
        QString secondFailure;
        setRecoveryStepHookForTesting([&](const QString &at, const QString &) {
            if (at != step || nested)
                return;
            nested = true;
            // Runs a whole creation, sweep and publication included, while the first one stands
            // still at its step. The failure is kept as text, because an exception thrown out of
            // the hook would break off the first creation.
            secondFailure = failureOf([&] { create(s, folder + "/second.ksnnative"); });
        });
        create(s, folder + "/first.ksnnative");
        QVERIFY(nested);
        QCOMPARE(secondFailure, QStringLiteral("<no error>"));
        QCOMPARE(entriesOf(folder), (QStringList{"first.ksnnative", "second.ksnnative"}));
    }

    // A link planted in a staging folder to a file outside: the operation fails and the cleanup
    // removes the link, never the file it leads to.
    void plantedLinkIsRemovedNotFollowed_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("creation staging") << "staged";
        QTest::newRow("restore folder") << "restored";
    }
    void plantedLinkIsRemovedNotFollowed()
    {
        QFETCH(QString, step);
        const QString outside = m_exam.folders->path("outside-" + step + ".txt");
        QVERIFY(writeFile(outside, "must survive"));
        QVERIFY(QDir().mkpath(m_exam.folders->path("outside-folder-" + step)));
        QVERIFY(writeFile(m_exam.folders->path("outside-folder-" + step + "/inner.txt"), "must survive too"));
        const QString digest = sha256sum(outside);
        const QString folder = outFolder("planted-" + step);
        QString archive = folder + "/a.ksnnative";
        // The restore row needs an archive to read, and keeps it in another folder so that the
        // tested folder has to end up empty. The creation row makes its archive in the tested
        // folder, where the failure has to prevent it.
        if (step == "restored")
            create(m_good, archive = outFolder("planted-source") + "/a.ksnnative");
        setRecoveryStepHookForTesting([&](const QString &at, const QString &path) {
            if (at != step)
                return;
            // Two kinds of link are planted: one to a file, inside "native", and one to a folder,
            // at the top. A cleanup that walked through the folder link would delete inner.txt,
            // which the last check reads again.
            QVERIFY(QFile::link(outside, path + "/native/planted-link"));
            QVERIFY(QFile::link(m_exam.folders->path("outside-folder-" + step), path + "/planted-folder-link"));
        });
        const QString failure = failureOf([&] {
            if (step == "restored")
                stageIsolatedNativeRecovery(archive, folder, true, RecoveryCancelFlag());
            else
                create(m_good, archive);
        });
        QCOMPARE(failure, QStringLiteral("Restored inventory redirects"));
        QCOMPARE(entriesOf(folder), QStringList());
        QCOMPARE(sha256sum(outside), digest);
        QCOMPARE(readFile(m_exam.folders->path("outside-folder-" + step + "/inner.txt")), QByteArray("must survive too"));
    }

    void creationRefusals_data()
    {
        // The setup word selects what is arranged before the call. In "stray:" rows the rest is
        // the name of a file to write beside the session, with %1 standing for the session's
        // number; in "camera:" rows it is a file for the media folder.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expected");
        QTest::newRow("existing archive") << "existing" << "Archive already exists; never overwrite";
        // QFile::exists() is false for a link whose target is missing, so this row checks that the
        // name itself counts as taken.
        QTest::newRow("dangling link archive") << "dangling" << "Archive already exists; never overwrite";
        QTest::newRow("archive in the session folder") << "in-session" << "Archive must be outside the source session folder";
        QTest::newRow("archive below the session folder") << "below-session" << "Archive must be outside the source session folder";
        QTest::newRow("archive in camera media") << "in-camera" << "Archive must be outside source camera media";
        QTest::newRow("no consent") << "consent" << "Fresh consent to full databases and sensitive session media is required";
        QTest::newRow("another exam") << "exam" << "Select the exact original Next exam and prepared receipt";
        QTest::newRow("another edition database") << "database" << "Select the exact original Next exam and prepared receipt";
        QTest::newRow("receipt backup beside") << "stray:session-%1.native-prepared.bak"
                                               << "Unexpected selected-session artifact; nothing silently omitted";
        QTest::newRow("mp3 audio beside") << "stray:audio-%1.mp3" << "Unexpected selected-session artifact; nothing silently omitted";
        QTest::newRow("v2 camera journal beside") << "stray:camera-v2-%1.jsonl"
                                                  << "Unexpected selected-session artifact; nothing silently omitted";
        QTest::newRow("cam file with a suffix") << "stray:cam%1.old" << "Unexpected selected-session artifact; nothing silently omitted";
        // Only what an interrupted camera close leaves is carried; any other pending-looking name is foreign.
        QTest::newRow("receipt under a pending name") << "stray:session-%1.native-prepared.partial"
                                                     << "Unexpected selected-session artifact; nothing silently omitted";
        QTest::newRow("outcome under a pending name") << "stray:session-%1.native-camera-host-attempt.outcome.partial"
                                                     << "Unexpected selected-session artifact; nothing silently omitted";
        QTest::newRow("host result leftover with a suffix") << "stray:session-%1.native-camera-host-result.partial.old"
                                                           << "Unexpected selected-session artifact; nothing silently omitted";
        QTest::newRow("host result leftover, other case") << "stray:session-%1.native-camera-host-result.PARTIAL"
                                                         << "Unexpected selected-session artifact; nothing silently omitted";
        // For session 7 the name becomes session-77.native-prepared, which belongs to session 77.
        // It begins with the same characters but must not be taken for an artifact of session 7,
        // so the archive is made.
        QTest::newRow("another session's digits") << "stray:session-%1%1.native-prepared" << noErrorNativeRecoveryCreation;
        QTest::newRow("fifth camera file") << "camera:extra.mp4" << "Unexpected camera artifact; nothing silently omitted";
        QTest::newRow("camera sub-folder") << "camera-folder" << "Unexpected camera artifact; nothing silently omitted";
        // This row and the "before publication" one add the same file at different steps, "staged"
        // and "verified". They meet two separate checks, told apart by their texts.
        QTest::newRow("session file added while staging") << "added" << "Source media inventory changed; no archive published";
        QTest::newRow("session file rewritten after its copy") << "rewritten" << "Recovery source size changed";
        QTest::newRow("session file added before publication") << "added-late"
                                                               << "Source evidence inventory changed before archive publication";
        QTest::newRow("database changed during its snapshot") << "changed-db"
                                                              << "Database changed during snapshot; no backup published";
        QTest::newRow("session file changed while held") << "changed-file" << "Recovery source size changed";
    }
    void creationRefusals()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        // These rows write into the session's own files or its camera folder, so they get a new
        // session and m_good stays fit for the other tests.
        const bool fresh = setup.startsWith("stray") || setup.startsWith("camera") || setup == "in-camera"
            || setup == "changed-file" || setup == "rewritten";
        const Session s = fresh ? completeSession() : m_good;
        const QString n = QString::number(s.sessionId);
        const QString folder = outFolder("refused-" + QString(setup).replace(':', '-').replace('%', '_'));
        QString archive = folder + "/a.ksnnative";
        QString exam = s.examId;
        QString database = s.prepDatabase;
        bool consent = true;
        QStringList cleanupFiles;
        if (setup == "existing")
            QVERIFY(writeFile(archive, "older archive"));
        else if (setup == "dangling")
            QVERIFY(QFile::link(folder + "/nowhere", archive));
        else if (setup == "in-session")
            archive = s.sessionsFolder + "/session-" + n + ".ksnnative";
        else if (setup == "below-session") {
            QDir().mkpath(s.sessionsFolder + "/backups");
            archive = s.sessionsFolder + "/backups/a.ksnnative";
        } else if (setup == "in-camera") {
            QVERIFY(QDir().mkpath(s.sessionsFolder + "/camera-media-" + n));
            archive = s.sessionsFolder + "/camera-media-" + n + "/a.ksnnative";
        } else if (setup == "consent")
            consent = false;
        else if (setup == "exam")
            exam = "another-exam";
        else if (setup == "database") {
            // The copy has the same contents at another path, so the refusal shows that equal
            // bytes are not enough to count as the original. An older copy is removed first
            // because QFile::copy() does not overwrite.
            database = m_exam.folders->path("copy.ksnext");
            QFile::remove(database);
            QVERIFY(QFile::copy(s.prepDatabase, database));
        } else if (setup.startsWith("stray:")) {
            const QString name = setup.mid(6).replace("%1", n);
            QVERIFY(writeFile(s.sessionsFolder + "/" + name, "stray"));
            cleanupFiles << s.sessionsFolder + "/" + name;
        } else if (setup.startsWith("camera")) {
            // One file with an expected camera name is written first, so that the refusal is
            // caused by the extra file or the sub-folder. mid(7) takes what follows "camera:",
            // here "extra.mp4".
            const QString media = s.sessionsFolder + "/camera-media-" + n;
            QVERIFY(writeFile(media + "/session-" + n + "_face.mp4", "video"));
            if (setup == "camera-folder")
                QVERIFY(QDir().mkpath(media + "/sub"));
            else
                QVERIFY(writeFile(media + "/" + setup.mid(7), "extra"));
        } else if (setup == "rewritten") {
            // By "staged" the session's files have been copied. Appending makes the original
            // longer than what was recorded for it, which the size check reports.
            setRecoveryStepHookForTesting([=](const QString &at, const QString &) {
                if (at != "staged")
                    return;
                QFile f(s.sessionsFolder + "/" + n);
                if (f.open(QIODevice::Append))
                    f.write(QByteArray(26, '\0'));
            });
        } else if (setup == "added" || setup == "added-late") {
            // A session file the fixture does not write.
            const QString added = s.sessionsFolder + "/audio-" + n + ".native-host-clock.jsonl";
            cleanupFiles << added;
            setRecoveryStepHookForTesting([=](const QString &at, const QString &) {
                if (at == (setup == "added" ? "staged" : "verified"))
                    writeFile(added, QByteArray(80, '\0'));
            });
        } else if (setup == "changed-db") {
            // The hook is told which database was just copied, and acts for the classic one only.
            // IF NOT EXISTS keeps the statement valid should the step be reported for that
            // database more than once.
            setRecoveryStepHookForTesting([=](const QString &at, const QString &source) {
                if (at == "snapshot-copied" && source == s.classicDatabase)
                    sqlite(s.classicDatabase, "CREATE TABLE IF NOT EXISTS late_change(v); INSERT INTO late_change VALUES(1)");
            });
        } else if (setup == "changed-file") {
            // The change is made as soon as the edition database has been copied. One more byte in
            // the events file is enough to fail the size check.
            setRecoveryStepHookForTesting([=](const QString &at, const QString &source) {
                if (at == "snapshot-copied" && source == s.prepDatabase) {
                    QFile f(receiptOf(s) + ".events");
                    if (f.open(QIODevice::Append))
                        f.write("\n");
                }
            });
        }
        // Taken after the setup, so stray files are already in it, while files that a hook adds
        // later are not. The comparison further down allows for both.
        const QMap<QString, QString> before = originals(s);
        const QString failure = failureOf(
            [&] { createNativeRecoveryArchive(receiptOf(s), database, exam, archive, consent, RecoveryCancelFlag()); });
        // The hook is cleared and the added files are removed before the first comparison, because
        // a failed check returns at once and would leave them in a session that other tests share.
        setRecoveryStepHookForTesting({});
        for (const QString &file : cleanupFiles)
            QFile::remove(file);
        QCOMPARE(failure, expected);
        // Besides cleaning up, a successful drop proves that the hook really made its change, so
        // the refusal was not caused by something else.
        if (setup == "changed-db")
            QCOMPARE(sqlite(s.classicDatabase, "DROP TABLE late_change"), QString());
        if (expected == noErrorNativeRecoveryCreation)
            return;
        // Nothing published, nothing staged, originals as they were (apart from the change a row made).
        const QStringList left = entriesOf(folder);
        // In the "existing" and "dangling" rows the test itself put the name there, so an entry in
        // the folder is expected for them.
        QVERIFY2(left.isEmpty() || setup == "existing" || setup == "dangling", qPrintable(left.join(',')));
        // In these three rows the test changed an original on purpose, so the digests have to
        // differ. For the others the removed files are taken out of both maps, whichever of the
        // two they were in.
        if (setup != "changed-db" && setup != "changed-file" && setup != "rewritten") {
            QMap<QString, QString> after = originals(s);
            for (const QString &file : cleanupFiles)
                after.remove(file);
            QMap<QString, QString> was = before;
            for (const QString &file : cleanupFiles)
                was.remove(file);
            QCOMPARE(after, was);
        }
        QVERIFY(!QFile::exists(s.sessionsFolder + "/session-" + n + ".ksnnative"));
    }

    // A camera close cut off at a step, by a power cut (kill -9) or a write that fails halfway,
    // leaves what it wrote, some of it under the names it is written under first. The session
    // whose close was interrupted is archived with all of it, each file carried as it was left,
    // and comes back from the archive byte for byte under the same names.
    void archiveAfterAnInterruptedCameraClose_data()
    {
        QTest::addColumn<QString>("close");     // "begin", "finish", "fail": how far the close runs
        QTest::addColumn<int>("operation");     // EvidenceOutputFile::Operation cut off, -1 for none
        QTest::addColumn<QString>("file");      // the name it is cut off on, after "session-N"
        QTest::addColumn<bool>("killed");       // killed there; else the write fails halfway
        QTest::addColumn<QStringList>("left");  // the close's files afterwards, after "session-N"
        const int create = int(EvidenceOutputFile::Operation::Create);
        const int write = int(EvidenceOutputFile::Operation::Write);
        const int rename = int(EvidenceOutputFile::Operation::Rename);
        const int syncFolder = int(EvidenceOutputFile::Operation::SyncFolder);
        const QString intent = ".native-camera-host-attempt";
        const QString intentPartial = intent + ".partial";
        const QString pending = intent + ".pending";
        const QString outcome = intent + ".outcome";
        const QString result = ".native-camera-host-result";
        const QString resultPartial = result + ".partial";
        // The fault comes before the operation is carried out: a kill at Create leaves no file,
        // and a kill at Write leaves an empty one. Create and Write are reported under the first
        // name and Rename under the final one, which is why a kill at Rename on the intent leaves
        // the partial file.
        QTest::newRow("before the intent is made") << "begin" << create << intentPartial << true << QStringList();
        QTest::newRow("intent made, nothing written") << "begin" << write << intentPartial << true
                                                      << QStringList{intentPartial};
        QTest::newRow("intent written, not yet named") << "begin" << rename << intent << true << QStringList{intentPartial};
        QTest::newRow("intent named") << "begin" << syncFolder << intent << true << QStringList{intent};
        QTest::newRow("intent write fails halfway") << "begin" << write << intentPartial << false
                                                    << QStringList{intentPartial};
        // The pending outcome is already there when the host result is about to be created, so the
        // outcome's place is taken before the result is written.
        QTest::newRow("outcome reserved") << "finish" << create << resultPartial << true << QStringList{intent, pending};
        QTest::newRow("host result made, nothing written") << "finish" << write << resultPartial << true
                                                           << QStringList{intent, pending, resultPartial};
        QTest::newRow("host result written, not yet named") << "finish" << rename << result << true
                                                            << QStringList{intent, pending, resultPartial};
        QTest::newRow("host result named, outcome not written") << "finish" << write << pending << true
                                                                << QStringList{intent, pending, result};
        QTest::newRow("outcome written, not yet committed") << "finish" << rename << outcome << true
                                                            << QStringList{intent, pending, result};
        // A failed write, unlike a kill, lets the close go on: it commits its outcome, so the
        // pending name is gone, and the half written result stays under its partial name.
        QTest::newRow("host result write fails halfway") << "finish" << write << resultPartial << false
                                                         << QStringList{intent, outcome, resultPartial};
        QTest::newRow("failed close, outcome not yet committed") << "fail" << rename << outcome << true
                                                                 << QStringList{intent, pending};
        // No cut at all: with an empty file name runClose installs no fault, and the three files
        // carry their final names.
        QTest::newRow("close completed") << "finish" << -1 << QString() << false << QStringList{intent, outcome, result};
    }

    void archiveAfterAnInterruptedCameraClose()
    {
        QFETCH(QString, close);
        QFETCH(int, operation);
        QFETCH(QString, file);
        QFETCH(bool, killed);
        QFETCH(QStringList, left);
        const Session s = completeSession();
        const QString n = QString::number(s.sessionId);
        const QJsonObject context = writeClosedCamera(s);
        const QJsonObject request = CameraCloseFixture::closeRequest(context, MonotonicClock::ticks());
        const QByteArray cutName = file.isEmpty() ? QByteArray() : QFile::encodeName("session-" + n + file);

        // Runs in a process of its own, as it has to when it may kill itself, so the fault set
        // here does not reach the archive steps below.
        const auto runClose = [&] {
            if (!cutName.isEmpty()) {
                EvidenceOutputFile::setFaultForTesting([=](EvidenceOutputFile::Operation op, const QByteArray &name,
                                                           qint64 *length) {
                    // Returning 0 lets the operation go ahead. A match either kills the process or
                    // halves the length and returns an error, so that a write of 900 bytes leaves
                    // 450 on disk and then fails with EIO.
                    if (int(op) != operation || name != cutName)
                        return 0;
                    if (killed)
                        ::raise(SIGKILL);
                    *length /= 2; // half the bytes land, then the disk fails
                    return EIO;
                });
            }
            // Both later stages need the attempt that is begun here. In rows cut off on the intent
            // the close gets no further than this call.
            beginCameraAttempt(s.sessionsFolder, s.receipt, request, CameraAttemptCancelQuery());
            if (close == QLatin1String("finish"))
                finishCameraAttempt(s.sessionsFolder, s.receipt, CameraAttemptCancelQuery());
            else if (close == QLatin1String("fail"))
                failCameraAttempt(s.sessionsFolder, s.receipt, QStringLiteral("helper_timeout"));
        };
        QCOMPARE(diedKilled(runClose), killed);

        QStringList found = QDir(s.sessionsFolder)
                                .entryList({"session-" + n + ".native-camera-host-*"},
                                           QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Strips the session's part so that the names compare with the table's suffixes. The table
        // lists them in the order they are written, so both lists are sorted.
        found.replaceInStrings(QRegularExpression("^session-" + n), QString());
        found.sort();
        left.sort();
        QCOMPARE(found, left);
        // A write that failed before any byte landed would leave an empty file, and the row would
        // then test the same thing as the kill at Write.
        if (!killed && !cutName.isEmpty()) {
            const qint64 size = QFileInfo(s.sessionsFolder + "/session-" + n + file).size();
            QVERIFY2(size > 0, "the failed write left nothing to carry");
        }
        // Only the uncut close has a complete outcome to verify. The check shows that the
        // fixture's camera files pass for a real recording, so the other rows are incomplete
        // because of their cut and not because of their input.
        if (operation == -1) {
            const QJsonObject verified = verifyCameraAttemptOutcome(s.sessionsFolder, s.receipt, CameraAttemptCancelQuery());
            QCOMPARE(verified.value("status").toString(), QStringLiteral("completed_candidate_preservation"));
        }

        // Taken after the close, so the leftovers count as originals and must not be renamed,
        // completed or removed by archiving.
        const QMap<QString, QString> before = originals(s);
        // The row names contain spaces and commas, so the folder is named after a hash of the row
        // name.
        const QString folder = outFolder("interrupted-close-" + QString::number(QTest::currentDataTag() ? qHash(QString::fromUtf8(QTest::currentDataTag())) : 0));
        const QString archive = folder + "/a.ksnnative";
        QJsonObject manifest;
        QCOMPARE(failureOf([&] { manifest = create(s, archive); }), noErrorNativeRecoveryCreation);
        QCOMPARE(before, originals(s));
        QMap<QString, QString> carried;
        for (const QJsonValue &v : manifest.value("files").toArray())
            carried.insert(v.toObject().value("path").toString(), v.toObject().value("sha256").toString());
        // Each leftover must be listed under its own name with the digest of the bytes on disk. A
        // partial file is not renamed to its final name on the way into the archive.
        for (const QString &name : left) {
            const QString member = "native/session-" + n + name;
            QVERIFY2(carried.contains(member), qPrintable(member));
            QCOMPARE(carried.value(member), sha256sum(s.sessionsFolder + "/session-" + n + name));
        }
        QCOMPARE(manifest.value("computer_camera_directory_present"), QJsonValue(true));

        const QString restored = outFolder("interrupted-close-restored-" + QString::number(qHash(archive)));
        // Restoring checks the archive and returns its manifest, which must equal the one the
        // creation returned. Only then are the names and digests on disk compared.
        QCOMPARE(restoreNativeRecoveryArchive(archive, restored, RecoveryCancelFlag()), manifest);
        QStringList back = QDir(restored + "/native")
                               .entryList({"session-" + n + ".native-camera-host-*"},
                                          QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        back.replaceInStrings(QRegularExpression("^session-" + n), QString());
        back.sort();
        QCOMPARE(back, left);
        for (const QString &name : left)
            QCOMPARE(sha256sum(restored + "/native/session-" + n + name),
                     sha256sum(s.sessionsFolder + "/session-" + n + name));
    }

    // The recursion starts at 1 and adds a row while x is below 2000001, which makes 2000001 rows.
    // The table is dropped before anything is compared because the database is shared, and VACUUM
    // gives the freed pages back so that later snapshots do not copy them.
    void rowBoundStopsTheBackup()
    {
        const Session &s = m_good;
        QCOMPARE(sqlite(s.classicDatabase, "CREATE TABLE bulk(v INTEGER);"
                                           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<2000001)"
                                           " INSERT INTO bulk SELECT x FROM n;"),
                 QString());
        const QString folder = outFolder("rows");
        const QString failure = failureOf([&] { create(s, folder + "/a.ksnnative"); });
        QCOMPARE(sqlite(s.classicDatabase, "DROP TABLE bulk; VACUUM;"), QString());
        QCOMPARE(failure, QStringLiteral("Recovery row bound exceeded"));
        QCOMPARE(entriesOf(folder), QStringList());
    }

    // Evidence that fails is graded, the archive still made.
    void gradedNotFailed_data()
    {
        // Each row names what is done to the session, which entry of the evidence is looked at,
        // and the grade it must get. The two "no save result" rows lack the same chart and differ
        // only in the contract, which decides the wording of the grade.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("grade");
        QTest::newRow("torn journal") << "torn" << "operator_events" << "incomplete_torn_tail";
        QTest::newRow("marker beyond the chart") << "short-chart" << "operator_events" << "missing_failed_or_changed_evidence";
        QTest::newRow("no save result, contract 5") << "no-save-5" << "chart" << "missing_failed_or_changed_evidence";
        QTest::newRow("no save result, contract 6") << "no-save-6" << "chart"
                                                    << "required_chart_or_audio_finalization_missing_failed_or_changed";
        QTest::newRow("camera journal without its folder") << "camera-journal" << "computer_camera"
                                                           << "all_inventoried_bytes_preserved_media_semantics_unqualified";
        QTest::newRow("empty camera folder") << "camera-folder" << "computer_camera"
                                             << "all_inventoried_bytes_preserved_media_semantics_unqualified";
    }
    void gradedNotFailed()
    {
        QFETCH(QString, change);
        QFETCH(QString, member);
        QFETCH(QString, grade);
        // Only "no-save-6" asks for the full set of requirements, so the missing chart is graded
        // there as a required finalization.
        Session s = m_exam.reserved(change == "no-save-6" ? allRequirements() : sourceClockRequirements());
        // A torn tail is what a power cut leaves in a journal still being written.
        writeJournal(s, change != "torn");
        writeMarkers(s, 3);
        // The "no-save" rows skip the recording altogether. "short-chart" stops at 100 records,
        // before the markers of the second question at 120 and 130.
        if (!change.startsWith("no-save"))
            recordAndFinalize(s, change == "short-chart" ? 100 : 400);
        const QString n = QString::number(s.sessionId);
        if (change == "torn") {
            QFile f(s.journalPath);
            QVERIFY(f.open(QIODevice::Append));
            f.write("xyz"); // shorter than a frame's length field
        } else if (change == "camera-journal") {
            QVERIFY(writeFile(s.sessionsFolder + "/camera-v1-" + n + ".jsonl", "{}\n"));
        } else if (change == "camera-folder") {
            QVERIFY(QDir().mkpath(s.sessionsFolder + "/camera-media-" + n));
        }
        const QString folder = outFolder("graded-" + change);
        const QJsonObject manifest = create(s, folder + "/a.ksnnative");
        const QJsonObject inspection = manifest.value("inspection").toObject();
        // Each row ends up unqualified, whichever piece of evidence is wanting, while the check on
        // the preserved bytes further down still holds. Weak evidence lowers the grade but does
        // not stop the backup.
        QCOMPARE(inspection.value("recording_evidence_qualified"), QJsonValue(false));
        QCOMPARE(inspection.value("evidence").toObject().value(member).toString(), grade);
        QCOMPARE(inspection.value("all_inventoried_bytes_restored"), QJsonValue(true));
        if (change == "camera-folder")
            QCOMPARE(manifest.value("computer_camera_directory_present"), QJsonValue(true));
        // And the restore agrees with it.
        const QJsonObject restored = stageIsolatedNativeRecovery(folder + "/a.ksnnative", outFolder("graded-restore-" + change),
                                                                 true, RecoveryCancelFlag());
        // Staging judges the restored copy anew, so equal evidence shows that the grade follows
        // from the carried bytes and not from the place they were read.
        QCOMPARE(restored.value("evidence"), inspection.value("evidence"));
        // An empty folder has no file entry to bring it back, so its presence travels in the
        // manifest's flag, and the restore has to create it from that.
        if (change == "camera-folder")
            QVERIFY(QFileInfo(restored.value("staged_folder").toString() + "/native/camera-media-" + n).isDir());
    }
};

QTEST_GUILESS_MAIN(tst_NativeRecoveryCreation)
#include "tst_NativeRecoveryCreation.moc"
