/*
 * Tests the step that copies a frozen preparation's questions into the original database and
 * leaves a sealed receipt beside it. A successful transfer makes a backup first, then commits one
 * question set, then writes the receipt file, and the tests stop or disturb it at each of these
 * points. They judge the outcome by the refusal text, the row counts, the number of backups and
 * the receipt files left in the sessions folder. Repeating a transfer is the way to recover, so
 * several tests run it twice and expect the same rows and receipt. The last ones check the type
 * letters and the receipt validation on their own.
 */
#include "PreparedSessionFixture.h"

#include "evidence/JsonDigest.h"
#include "next/handoff/ClassicDatabaseAccess.h"
#include "next/handoff/PreparedOffer.h"
#include "next/handoff/PreparedTransfer.h"
#include "next/handoff/SessionSidecar.h"
#include "platform/NewFile.h"
#include "tests/next/PlanTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cerrno>

#include <sqlite3.h>

#include <sys/stat.h>

using namespace PreparedFixture;
using StoreTest::sqlite;
using KestrilonNext::Store;

namespace {

const QString noErrorPreparedTransfer = QStringLiteral("<no error>");
// One message covers four refusals: no acknowledgement, customer 0, another contract and a blank
// actor.
const QString preconditions =
    QStringLiteral("Explicit person mapping, attribution and synthetic-transfer acknowledgement required");

// Counts by file name, so receipts in the same folder are left out. A test expects 0 after a try
// that wrote nothing, and one for each try that got as far as committing or finding its rows.
int backups(const Session &s)
{
    return QDir(s.sessionsFolder).entryList({QStringLiteral("native-transfer-backup-*.db")}, QDir::Files).size();
}

// The file name follows from the transfer id alone, which is why a repeated transfer meets the
// receipt of the first one.
QString receiptPathOf(const Session &s, const QJsonObject &receipt)
{
    return QDir(s.sessionsFolder).filePath(QStringLiteral("handoff-") + receipt.value("transfer_id").toString()
                                           + QStringLiteral(".ksnhandoff"));
}

// The digest covers the receipt without its own digest field, so the old one has to go before the
// new one is computed. A receipt changed and then resealed passes the digest check and reaches the
// checks behind it.
QJsonObject resealed(QJsonObject receipt)
{
    receipt.remove(QStringLiteral("receipt_digest"));
    receipt.insert(QStringLiteral("receipt_digest"), jsonDigest(receipt));
    return receipt;
}

// Gives sets, questions and memberships in one text, separated by bars: one set of two questions
// reads "1|2|2".
QString rowCounts(const Session &s)
{
    return sqlite(s.classicDatabase, QStringLiteral("SELECT (SELECT COUNT(*) FROM questionsset),(SELECT COUNT(*) FROM "
                                                    "questions),(SELECT COUNT(*) FROM questionsinset)"));
}

// Reads the file with a separate program, so the test does not rely only on the code that wrote
// it. The wait has no time limit; a program that cannot start gives empty output, and the caller's
// search for the transfer id then fails.
QString sidecarToolPreparedTransfer(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-sidecar-json"), {path});
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput());
}

}

// Qt Test runs a slot once for each row of the slot with the same name and _data at the end.
// QCOMPARE leaves the slot at the first mismatch, so later lines may rely on the earlier
// comparisons.
class tst_PreparedTransfer : public QObject
{
    Q_OBJECT

private slots:
    void transferWritesOneSetAndASealedReceipt()
    {
        StoreTest::Folders folders;
        Session s = transferred(folders, 4);
        const QJsonObject &r = s.transfer;
        // The exact number of keys is fixed, so a key added to the receipt or dropped from it
        // shows up here.
        QCOMPARE(r.size(), 14);
        QCOMPARE(r.value("contract").toString(), QStringLiteral("native-prepared-transfer-1"));
        const QString transferId = r.value("transfer_id").toString();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(transferId).hasMatch());
        QCOMPARE(sqlite(s.classicDatabase, QStringLiteral("SELECT name FROM questionsset")),
                 QStringLiteral("Prepared ") + transferId);
        // Each entry reads color, type letter, sn, badflag, timernext and level. The third,
        // "#335c81:C:3:1:0:3", is a comparison question with number 3, the flag set, no timer and
        // level 3. The flag is 1 for R and C, and 0 for N and I.
        QCOMPARE(sqlite(s.classicDatabase,
                        QStringLiteral("SELECT group_concat(q.color||':'||q.type||':'||q.sn||':'||q.badflag||':'||q.timernext||':'||i.level, ' ') "
                                       "FROM questionsinset i JOIN questions q ON q.id=i.question ORDER BY i.level")),
                 QStringLiteral("#335c81:R:1:1:0:1 #335c81:N:2:0:0:2 #335c81:C:3:1:0:3 #335c81:I:4:0:0:4"));
        // The receipt holds canonical paths, with links and relative parts resolved, so that the
        // same file is always named the same way.
        QCOMPARE(r.value("source_database").toString(), QFileInfo(s.prepDatabase).canonicalFilePath());
        QCOMPARE(r.value("legacy_database").toString(), QFileInfo(s.classicDatabase).canonicalFilePath());
        QCOMPARE(r.value("customer_id").toInt(), s.customerId);
        QCOMPARE(r.value("binding").toObject(), s.offer.value("binding").toObject());
        QCOMPARE(r.value("person_mapping").toString(), QStringLiteral("operator_declared_not_inferred"));
        // Compared as a JSON value because toBool() would also give false for a missing key.
        QCOMPARE(r.value("professional_ready"), QJsonValue(false));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                    .match(r.value("created_utc").toString()).hasMatch());
        const QJsonArray mapping = r.value("mapping").toArray();
        QCOMPARE(mapping.size(), 4);
        // QJsonObject returns its keys sorted, so the list is written in alphabetical order.
        QCOMPARE(mapping.at(1).toObject().keys(),
                 (QStringList{"color", "expected_yes", "id", "legacy_question_id", "legacy_type", "text"}));
        QCOMPARE(mapping.at(1).toObject().value("expected_yes"), QJsonValue(false));
        validateTransferReceipt(r);

        // The backup shows the database before the transfer: it passes SQLite's integrity check
        // and holds no question set yet.
        const QString backup = r.value("backup").toString();
        QCOMPARE(QFileInfo(backup).path(), s.sessionsFolder);
        QCOMPARE(sqlite(backup, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        QCOMPARE(sqlite(backup, QStringLiteral("SELECT COUNT(*) FROM questionsset")), QStringLiteral("0"));
        struct stat st;
        QCOMPARE(::stat(backup.toUtf8().constData(), &st), 0);
        // Only the owner may read or write the backup; the mask 0777 drops the file type bits from
        // the mode.
        QCOMPARE(int(st.st_mode & 0777), 0600);

        const QString receiptFile = receiptPathOf(s, r);
        // The receipt returned to the caller and the one in the file must be equal, as later steps
        // may start from either.
        QCOMPARE(readSessionSidecar(receiptFile), r);
        QVERIFY(sidecarToolPreparedTransfer(receiptFile).contains(transferId));
    }

    // The transfer id depends on what is transferred, for whom and by whom. The same input finds
    // the existing rows and returns the first receipt; a change to an answer, the customer or the
    // actor gives a new id and a new set.
    void repetitionReusesRowsAndReceipt()
    {
        StoreTest::Folders folders;
        Session s = transferred(folders, 3);
        const QString counts = rowCounts(s);
        const QByteArray receiptBytes = StoreTest::fileSha256(receiptPathOf(s, s.transfer));
        const QJsonObject again = transferPreparedQuestions(s.offer, s.customerId, s.answers, s.classicDatabase,
                                                            s.sessionsFolder, true);
        QCOMPARE(again, s.transfer);
        QCOMPARE(rowCounts(s), counts);
        // The repetition adds no rows but still makes its own backup, so there are two.
        QCOMPARE(backups(s), 2);
        QCOMPARE(StoreTest::fileSha256(receiptPathOf(s, s.transfer)), receiptBytes);

        // Another expected answer, customer or attribution: another transfer.
        QJsonArray answers = s.answers;
        // Flips the first answer, so it differs from the original whichever value the fixture
        // chose.
        answers.replace(0, !answers.at(0).toBool());
        const QJsonObject other = transferPreparedQuestions(s.offer, s.customerId, answers, s.classicDatabase,
                                                            s.sessionsFolder, true);
        QVERIFY(other.value("transfer_id") != s.transfer.value("transfer_id"));
        QVERIFY(other.value("question_set_id") != s.transfer.value("question_set_id"));
        const qint32 second = insertCustomer(s.classicDatabase, QStringLiteral("Other"));
        const QJsonObject third = transferPreparedQuestions(s.offer, second, s.answers, s.classicDatabase,
                                                            s.sessionsFolder, true);
        QVERIFY(third.value("transfer_id") != s.transfer.value("transfer_id"));
        QJsonObject renamed = s.offer;
        renamed.insert(QStringLiteral("actor"), QStringLiteral("Examiner B"));
        const QJsonObject fourth = transferPreparedQuestions(renamed, s.customerId, s.answers, s.classicDatabase,
                                                             s.sessionsFolder, true);
        QVERIFY(fourth.value("transfer_id") != s.transfer.value("transfer_id"));
        // The first transfer and the three variants make four sets; the exact repetition added
        // none.
        QCOMPARE(sqlite(s.classicDatabase, QStringLiteral("SELECT COUNT(*) FROM questionsset")), QStringLiteral("4"));
    }

    // The change column is a keyword that the test turns into one altered argument. Each row is
    // refused before the backup is made.
    void refusedBeforeWriting_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("not acknowledged") << "ack" << preconditions;
        QTest::newRow("customer 0") << "customer0" << preconditions;
        QTest::newRow("other contract") << "contract" << preconditions;
        QTest::newRow("blank actor") << "actor" << preconditions;
        QTest::newRow("no answers") << "noanswers" << "Declare the expected Yes/No setting for every question";
        QTest::newRow("one answer short") << "short" << "Declare the expected Yes/No setting for every question";
        // The number 1 and the text "yes" are refused although both could be read as true: only a
        // JSON boolean counts as a declared answer.
        QTest::newRow("answer 1") << "number" << "Expected answer is a manual setting, never an inferred fact";
        QTest::newRow("answer yes") << "text" << "Expected answer is a manual setting, never an inferred fact";
        // Customer 99 is a valid number without a row in the database, so it passes the first
        // check and is refused by the lookup, unlike customer 0.
        QTest::newRow("unknown customer") << "customer" << "Select an existing original examinee explicitly";
        QTest::newRow("binding edited") << "binding" << "Frozen preparation changed; reopen preparation";
    }

    // Starts from an offer that would be accepted and alters one argument, so the message can come
    // only from that change.
    void refusedBeforeWriting()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        StoreTest::Folders folders;
        const Session s = offered(folders, 2);
        QJsonObject offer = s.offer;
        qint32 customer = s.customerId;
        QJsonArray answers = s.answers;
        bool ack = true;
        if (change == "ack") ack = false;
        if (change == "customer0") customer = 0;
        if (change == "customer") customer = 99;
        if (change == "contract") offer.insert("contract", "native-prepared-offer-2");
        // Spaces alone count as no actor, although the text is not empty.
        if (change == "actor") offer.insert("actor", "   ");
        if (change == "noanswers") answers = QJsonArray();
        if (change == "short") answers.removeLast();
        if (change == "number") answers.replace(1, 1);
        if (change == "text") answers.replace(1, QStringLiteral("yes"));
        if (change == "binding") {
            // toObject() returns a copy, so the edited binding has to be put back into the offer.
            QJsonObject binding = offer.value("binding").toObject();
            binding.insert("snapshot_digest", QString(64, QLatin1Char('0')));
            offer.insert("binding", binding);
        }
        const QString before = rowCounts(s);
        QCOMPARE(failureOf([&] {
                     transferPreparedQuestions(offer, customer, answers, s.classicDatabase, s.sessionsFolder, ack);
                 }),
                 message);
        QCOMPARE(rowCounts(s), before);
        QCOMPARE(backups(s), 0);
        // Stricter than the backup count: no file of any kind may be left in the sessions folder.
        QCOMPARE(QDir(s.sessionsFolder).entryList(QDir::Files).size(), 0);
    }

    // Another program writes to the original database during the hand-off: the examiner reads at
    // once that it is busy, nothing is written, and no backup is left of a try that wrote nothing
    // (taken before the backup, or between the backup and the transaction); the retry after the
    // lock leaves one backup.
    void anotherProgramsLockIsSaidAtOnceWithoutABackup_data()
    {
        QTest::addColumn<bool>("afterTheBackup");
        QTest::newRow("held before the hand-off") << false;
        QTest::newRow("taken after the backup") << true;
    }
    // A second SQLite connection plays the other program. BEGIN IMMEDIATE takes the write lock
    // without writing anything, so the row counts can still be read and compared afterwards.
    void anotherProgramsLockIsSaidAtOnceWithoutABackup()
    {
        QFETCH(bool, afterTheBackup);
        StoreTest::Folders folders;
        const Session s = offered(folders, 2);
        const QString before = rowCounts(s);
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open(s.classicDatabase.toUtf8().constData(), &other), SQLITE_OK);
        const auto lock = [other] { return sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); };
        if (afterTheBackup) {
            // The hook takes the lock at the backup's SyncFolder stage, so the backup goes through
            // and the transaction after it finds the database locked. Returning 0 lets the backup
            // go on.
            KestrilonNext::setBackupHookForTesting([&lock](KestrilonNext::BackupStage stage) {
                // QVERIFY leaves the function with a plain return, which does not compile in a
                // lambda that returns an int; qVerify only records the result.
                if (stage == KestrilonNext::BackupStage::SyncFolder)
                    QTest::qVerify(lock() == SQLITE_OK, "lock()", "", __FILE__, __LINE__);
                return 0;
            });
        } else {
            QCOMPARE(lock(), SQLITE_OK);
        }
        QCOMPARE(failureOf([&] {
                     transferPreparedQuestions(s.offer, s.customerId, s.answers, s.classicDatabase, s.sessionsFolder,
                                               true);
                 }),
                 QStringLiteral("The database is busy: another program is writing to it. Nothing was changed; try "
                                "again in a moment."));
        // Removed before the retry, whose own backup would otherwise call the hook with a
        // connection that is closed by then.
        KestrilonNext::setBackupHookForTesting({});
        // Autocommit is off only inside a transaction, so this proves that the other connection
        // held its lock throughout, and in the second row that the hook really ran.
        QVERIFY(!sqlite3_get_autocommit(other));
        QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        QCOMPARE(rowCounts(s), before);
        QCOMPARE(backups(s), 0);
        const QJsonObject receipt =
            transferPreparedQuestions(s.offer, s.customerId, s.answers, s.classicDatabase, s.sessionsFolder, true);
        QCOMPARE(receipt.value("contract").toString(), QStringLiteral("native-prepared-transfer-1"));
        // Only the retry's backup is there; the refused try has removed its own, if it made one.
        QCOMPARE(backups(s), 1);
    }

    // The original database at the top of its ids, in each table the hand-off writes: a row
    // planted at the top 32-bit id, or a counter at or past the highest id an insert gives, or one
    // that leaves room for the first question but not the second. The next id would be one the
    // examination window cannot hold or the backup check refuses. The transfer is refused and
    // said; nothing it wrote before stays, and no backup is kept of the state it did not change.
    void topIdsInTheOriginalDatabaseAreRefused_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::newRow("question set at the top id") << "INSERT INTO questionsset (id, name) VALUES (2147483647, 'Planted');";
        QTest::newRow("question at the top id") << "INSERT INTO questions (id, text, badflag, color, type, sn, timernext) "
                                                   "VALUES (2147483647, 'Planted', 0, '#000000', 'N', 1, 0);";
        // SQLite gives an AUTOINCREMENT table the counter plus one. From 2147483646 the next id
        // would be 2147483647, and from 2147483647 it would be 2147483648, past the 32-bit range;
        // both are refused, as the highest id given is 2147483646. The old counter row is deleted
        // first because sqlite_sequence does not keep names unique.
        for (const char *table : {"questionsset", "questions", "questionsinset"}) {
            for (const char *seq : {"2147483646", "2147483647"})
                QTest::addRow("%s counter at %s", table, seq)
                    << QStringLiteral("DELETE FROM sqlite_sequence WHERE name='%1'; "
                                      "INSERT INTO sqlite_sequence (name, seq) VALUES ('%1', %2);")
                           .arg(QLatin1String(table), QLatin1String(seq));
        }
        // From 2147483645 the first row gets 2147483646 and the second would get 2147483647. The
        // refusal comes in the middle of the transfer, so rows already inserted have to be rolled
        // back. The set table is left out because a transfer adds only one row to it.
        for (const char *table : {"questions", "questionsinset"})
            QTest::addRow("%s counter with room for one row", table)
                << QStringLiteral("DELETE FROM sqlite_sequence WHERE name='%1'; "
                                  "INSERT INTO sqlite_sequence (name, seq) VALUES ('%1', 2147483645);")
                       .arg(QLatin1String(table));
    }

    void topIdsInTheOriginalDatabaseAreRefused()
    {
        QFETCH(QString, plant);
        StoreTest::Folders folders;
        const Session s = offered(folders, 2);
        QCOMPARE(sqlite(s.classicDatabase, plant), QString());
        // The dump holds every table as text, the id counters included, so comparing it finds
        // changes that row counts would miss.
        const QString before = sqlite(s.classicDatabase, QStringLiteral(".dump"));
        // Makes sure the dump really has content; two empty outputs would be equal and prove
        // nothing.
        QVERIFY(before.contains(QStringLiteral("INSERT INTO customer")));
        QCOMPARE(failureOf([&] {
                     transferPreparedQuestions(s.offer, s.customerId, s.answers, s.classicDatabase, s.sessionsFolder,
                                               true);
                 }),
                 QStringLiteral("The original database has no free id left for a new row; nothing was changed."));
        QCOMPARE(sqlite(s.classicDatabase, QStringLiteral(".dump")), before);
        // Looks for new rows above the highest id allowed. Planted rows are left out by their
        // text; questionsinset needs no such exception, as no case plants a row there.
        QCOMPARE(sqlite(s.classicDatabase,
                        QStringLiteral("SELECT (SELECT count(*) FROM questionsset WHERE id > 2147483646 AND name <> 'Planted') "
                                       "+ (SELECT count(*) FROM questions WHERE id > 2147483646 AND text <> 'Planted') "
                                       "+ (SELECT count(*) FROM questionsinset WHERE id > 2147483646)")),
                 QStringLiteral("0"));
        QCOMPARE(backups(s), 0);
        QVERIFY(QDir(s.sessionsFolder).entryList({QStringLiteral("handoff-*")}, QDir::Files).isEmpty());
    }

    // The last id an insert gives is still given: a counter one below it leaves room for the set.
    void lastFittingIdIsGiven()
    {
        StoreTest::Folders folders;
        const Session s = offered(folders, 2);
        QCOMPARE(sqlite(s.classicDatabase, QStringLiteral("INSERT INTO sqlite_sequence (name, seq) "
                                                          "VALUES ('questionsset', 2147483645);")),
                 QString());
        const QJsonObject receipt =
            transferPreparedQuestions(s.offer, s.customerId, s.answers, s.classicDatabase, s.sessionsFolder, true);
        QCOMPARE(receipt.value("question_set_id").toDouble(), 2147483646.0);
        QCOMPARE(sqlite(s.classicDatabase, QStringLiteral("SELECT id FROM questionsset")), QStringLiteral("2147483646"));
        QCOMPARE(backups(s), 1);
    }

    // Here the offer is untouched and the preparation has moved on: the exam goes back to draft
    // and is frozen again after the offer was built. The binding in the offer then names a
    // snapshot that is no longer the current one.
    void olderOfferRefusedAfterANewerSnapshot()
    {
        StoreTest::Folders folders;
        const QString db = folders.path(QStringLiteral("prep.ksnext"));
        const QString examId = createFrozenExam(db, 2);
        const QJsonObject offer = buildOffer(db, examId);
        {
            // The Store is closed at the end of the block, before the transfer reads the
            // preparation.
            Store store;
            store.open(db, false);
            StoreTest::forceState(store, examId, QStringLiteral("draft"));
            store.freezeExam(examId, PlanTest::examiner);
        }
        const QString classic = folders.path(QStringLiteral("Kestrilon.db"));
        createClassicDatabase(classic);
        const qint32 customer = insertCustomer(classic);
        const QString sessions = folders.path(QStringLiteral("sessions"));
        QDir().mkpath(sessions);
        // The two answers match the two questions, so the older snapshot is the only reason left
        // to refuse.
        QCOMPARE(failureOf([&] { transferPreparedQuestions(offer, customer, {true, true}, classic, sessions, true); }),
                 QStringLiteral("Frozen preparation changed; reopen preparation"));
        // A fresh offer of the newer snapshot transfers.
        QCOMPARE(failureOf([&] {
                     transferPreparedQuestions(buildOffer(db, examId), customer, {true, true}, classic, sessions, true);
                 }),
                 noErrorPreparedTransfer);
    }

    // The two faults hit different moments: with EIO the receipt file never comes into being, with
    // ENOSPC it exists and has to be removed again.
    void failedReceiptWriteKeepsTheCommittedSet_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("code");
        QTest::newRow("receipt not created") << int(NewFile::Operation::Create) << EIO;
        // A full disk part-way through the receipt.
        QTest::newRow("receipt write out of space") << int(NewFile::Operation::Write) << ENOSPC;
    }

    // The question set is committed before the receipt is written, so a failed receipt leaves the
    // rows in place. The same transfer run again must find them and write only the receipt.
    void failedReceiptWriteKeepsTheCommittedSet()
    {
        QFETCH(int, operation);
        QFETCH(int, code);
        StoreTest::Folders folders;
        Session s = offered(folders, 2);
        // The name test limits the fault to the receipt; the backup is also a new file, but its
        // name lacks "handoff-" and it gets 0, which means no fault.
        NewFile::setFaultForTesting([operation, code](NewFile::Operation op, const QByteArray &name) {
            return int(op) == operation && name.contains("handoff-") ? code : 0;
        });
        const QString message = failureOf([&] {
            transferPreparedQuestions(s.offer, s.customerId, s.answers, s.classicDatabase, s.sessionsFolder, true);
        });
        NewFile::setFaultForTesting({});
        // Only the fact of a failure is checked, because the text may differ between the two
        // faults.
        QVERIFY(message != noErrorPreparedTransfer);
        const QString counts = rowCounts(s);
        QCOMPARE(counts, QStringLiteral("1|2|2"));
        // No partial receipt may stay behind, since the retry would take it for an earlier one.
        QCOMPARE(QDir(s.sessionsFolder).entryList({QStringLiteral("handoff-*")}, QDir::Files).size(), 0);

        const QJsonObject receipt = transferPreparedQuestions(s.offer, s.customerId, s.answers, s.classicDatabase,
                                                              s.sessionsFolder, true);
        QCOMPARE(rowCounts(s), counts);
        QCOMPARE(readSessionSidecar(receiptPathOf(s, receipt)), receipt);
        // One backup from the failed try, which had committed its rows, and one from the retry.
        QCOMPARE(backups(s), 2);
    }

    // Each row damages one thing a repetition would rely on: the memberships, the uniqueness of
    // the set's name, the receipt or the wording. The transfer must stop and not repair it.
    void damagedEarlierStateStopsTheRepetition_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        QTest::newRow("membership removed") << "membership" << "Existing transfer is incomplete; do not replay it";
        QTest::newRow("duplicate set") << "duplicate" << "Duplicate prepared set requires independent review";
        QTest::newRow("receipt of another mapping") << "mapping" << "Existing transfer receipt differs; do not overwrite";
        QTest::newRow("invalid receipt") << "invalid" << "Prepared transfer receipt is invalid";
        QTest::newRow("question edited") << "edited" << "Prepared wording/order/settings changed; do not start";
    }

    // The same input as the first transfer leads to the same id, and so to the damaged rows or
    // receipt.
    void damagedEarlierStateStopsTheRepetition()
    {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        StoreTest::Folders folders;
        Session s = transferred(folders, 3);
        const QString receiptFile = receiptPathOf(s, s.transfer);
        // The set is found again by this name, so a second row with the same name makes the
        // earlier transfer ambiguous.
        const QString setName = QStringLiteral("Prepared ") + s.transfer.value("transfer_id").toString();
        if (damage == "membership")
            sqlite(s.classicDatabase, QStringLiteral("DELETE FROM questionsinset WHERE level=2"));
        if (damage == "duplicate")
            sqlite(s.classicDatabase, QStringLiteral("INSERT INTO questionsset(name) VALUES('%1')").arg(setName));
        if (damage == "edited")
            sqlite(s.classicDatabase, QStringLiteral("UPDATE questions SET text='changed' WHERE sn=2"));
        if (damage == "mapping" || damage == "invalid") {
            // Both receipt cases change the same answer and differ only in the seal. With
            // "mapping" the digest is computed again, so the receipt is valid but not the one this
            // transfer gives; with "invalid" the old digest stays and no longer fits.
            QFile::remove(receiptFile);
            QJsonObject forged = s.transfer;
            QJsonArray mapping = forged.value("mapping").toArray();
            QJsonObject first = mapping.at(0).toObject();
            first.insert("expected_yes", !first.value("expected_yes").toBool());
            mapping.replace(0, first);
            forged.insert("mapping", mapping);
            if (damage == "mapping")
                forged = resealed(forged);
            writeSessionSidecar(receiptFile, forged);
        }
        const QString counts = rowCounts(s);
        // Taken after the damage, so the comparisons at the end show that the refused repetition
        // neither added rows nor replaced the receipt.
        const QByteArray receiptBytes = StoreTest::fileSha256(receiptFile);
        QCOMPARE(failureOf([&] {
                     transferPreparedQuestions(s.offer, s.customerId, s.answers, s.classicDatabase, s.sessionsFolder, true);
                 }),
                 message);
        QCOMPARE(rowCounts(s), counts);
        QCOMPARE(StoreTest::fileSha256(receiptFile), receiptBytes);
    }

    // An empty letter means that the type must be refused. Names have to match exactly, so
    // "Relevant" with a capital is not accepted as "relevant".
    void questionTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("letter");
        QTest::newRow("relevant") << "relevant" << "R";
        QTest::newRow("neutral") << "neutral" << "N";
        QTest::newRow("comparison") << "comparison" << "C";
        QTest::newRow("instruction") << "instruction" << "I";
        QTest::newRow("capital") << "Relevant" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("symptomatic") << "symptomatic" << "";
    }

    void questionTypes()
    {
        QFETCH(QString, type);
        QFETCH(QString, letter);
        // Declared outside the lambda because failureOf returns only the message; it stays empty
        // when the call fails.
        QString result;
        const QString message = failureOf([&] { result = legacyQuestionType(type); });
        if (letter.isEmpty())
            QCOMPARE(message, QStringLiteral("Unsupported original-runtime question type"));
        else
            QCOMPARE(result, letter);
    }

    // With reseal set, the digest is computed again after the change, so the row tests the check
    // behind the digest. The two rows aimed at the digest itself leave it off, because resealing
    // would undo what they test.
    void receiptValidation_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("reseal");
        QTest::addColumn<QString>("message");
        QTest::newRow("valid") << "" << false << noErrorPreparedTransfer;
        QTest::newRow("key changed after digest") << "actor" << false << "Prepared transfer receipt is invalid";
        QTest::newRow("digest missing") << "nodigest" << false << "Prepared transfer receipt is invalid";
        QTest::newRow("other contract") << "contract" << true << "Prepared transfer receipt is invalid";
        QTest::newRow("customer as text") << "customertext" << true << "Invalid exact legacy integer in prepared evidence";
        // Zero is a whole number but no valid row id, and it gets the same message as a number
        // stored as text.
        QTest::newRow("set id 0") << "set0" << true << "Invalid exact legacy integer in prepared evidence";
        // A missing key must be refused like a wrong one; reading it with toBool() would take it
        // for false and let it pass.
        QTest::newRow("professional_ready missing") << "noscope" << true << "Invalid transfer scope";
        QTest::newRow("professional_ready true") << "scopetrue" << true << "Invalid transfer scope";
        QTest::newRow("mapping short") << "short" << true << "Frozen mapping count mismatch";
        QTest::newRow("duplicate classic question") << "duplicate" << true << "Frozen question mapping mismatch";
        QTest::newRow("expected_yes text") << "yestext" << true << "Frozen question mapping mismatch";
        QTest::newRow("other text") << "text" << true << "Frozen question mapping mismatch";
        QTest::newRow("other letter") << "letter" << true << "Frozen question mapping mismatch";
        QTest::newRow("frozen type capital") << "type" << true << "Unsupported original-runtime question type";
    }

    // Changes one part of a receipt that was valid and validates it directly, without a database
    // or a file in between.
    void receiptValidation()
    {
        QFETCH(QString, change);
        QFETCH(bool, reseal);
        QFETCH(QString, message);
        StoreTest::Folders folders;
        const Session s = transferred(folders, 3);
        QJsonObject r = s.transfer;
        QJsonArray mapping = r.value("mapping").toArray();
        QJsonObject binding = r.value("binding").toObject();
        QJsonArray questions = binding.value("questions").toArray();
        // Qt's JSON values are copies, so a changed entry goes back into the array and the array
        // back into the receipt; without the last insert the receipt would stay as it was.
        const auto setEntry = [&](int i, const char *key, const QJsonValue &value) {
            QJsonObject m = mapping.at(i).toObject();
            m.insert(QLatin1String(key), value);
            mapping.replace(i, m);
            r.insert("mapping", mapping);
        };
        if (change == "actor") r.insert("actor", "Someone else");
        if (change == "nodigest") r.remove("receipt_digest");
        if (change == "contract") r.insert("contract", "native-prepared-transfer-2");
        if (change == "customertext") r.insert("customer_id", QString::number(s.customerId));
        if (change == "set0") r.insert("question_set_id", 0);
        if (change == "noscope") r.remove("professional_ready");
        if (change == "scopetrue") r.insert("professional_ready", true);
        if (change == "short") { mapping.removeLast(); r.insert("mapping", mapping); }
        // Gives the third entry the question id of the first, so two frozen questions point to one
        // row.
        if (change == "duplicate") setEntry(2, "legacy_question_id", mapping.at(0).toObject().value("legacy_question_id"));
        if (change == "yestext") setEntry(1, "expected_yes", QStringLiteral("true"));
        if (change == "text") setEntry(1, "text", QStringLiteral("Other wording"));
        if (change == "letter") setEntry(1, "legacy_type", QStringLiteral("R"));
        // This edit is made in the frozen binding, not in the mapping: the type is turned into a
        // letter before it is compared, so the refusal names the type and not a mapping mismatch.
        if (change == "type") {
            QJsonObject q = questions.at(0).toObject();
            q.insert("type", "Relevant");
            questions.replace(0, q);
            binding.insert("questions", questions);
            r.insert("binding", binding);
        }
        // Has to come after all changes, since the digest covers the receipt as it stands at this
        // point.
        if (reseal)
            r = resealed(r);
        QCOMPARE(failureOf([&] { validateTransferReceipt(r); }), message);
    }
};

// Runs without a GUI application object, so no display is needed. The .moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_PreparedTransfer)
#include "tst_PreparedTransfer.moc"
