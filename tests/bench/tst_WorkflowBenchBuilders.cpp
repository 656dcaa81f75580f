/*
 * Builds small offices with the benchmarks' own helper functions and passes them through
 * WorkflowService, to show that the generated data is accepted as real data would be. One test
 * loads and saves the built incidents, one checks the sizes and label read back from a file, and
 * one changes an office and then signs in and backs it up. Each works on a database of its own, so
 * their order does not matter.
 */
#include "WorkflowTestDatabase.h"

#include "bench/WorkflowBenchDatabase.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QtTest>

namespace {

// Hashed into the offices built below and typed in again at login, so both uses need the same
// text.
const QString kPassword = QStringLiteral("bench password 1");

// SQLite changes this number on a connection when another connection has committed to the file,
// but not for the connection's own commits. Two readings can therefore be compared only if they
// come from the same handle. A failed reading gives -1.
qint64 dataVersion(sqlite3 *handle)
{
    sqlite3_stmt *statement = nullptr;
    qint64 version = -1;
    if (sqlite3_prepare_v2(handle, "PRAGMA data_version;", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        version = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return version;
}

}

// The benchmarks' office is one the program itself could have made: every incident they build
// loads and saves again, as built, through the office's own validation.
class tst_WorkflowBenchBuilders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // When initTestCase fails, QtTest runs none of the test functions, so a broken setup is
        // reported once with its reason.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    void everyBuiltIncidentSavesAsBuilt_data()
    {
        QTest::addColumn<QByteArray>("fill");
        QTest::addColumn<int>("incidents");
        QTest::newRow("office with exams") << QByteArray(benchIncidentsSql(12, true)) << 12;
        QTest::newRow("office without exams") << QByteArray(benchIncidentsSql(7, false)) << 7;
        QTest::newRow("one large incident") << QByteArray(largeBenchIncidentSql) << 1;
    }

    void everyBuiltIncidentSavesAsBuilt()
    {
        QFETCH(QByteArray, fill);
        QFETCH(int, incidents);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        // One transaction commits all the rows together. The fill has to end in a complete
        // statement, because COMMIT is appended straight to it.
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + fill + "COMMIT;"));
        WorkflowService service(db.path());
        // Relies on the fill numbering its incidents from 1 without gaps: 12 incidents are ids 1
        // to 12.
        for (int id = 1; id <= incidents; ++id) {
            IncidentWorkspaceSnapshot snapshot;
            const WorkflowResult loaded = service.loadIncidentWorkspace(id, snapshot);
            QVERIFY2(loaded.ok, qPrintable(QStringLiteral("incident %1: %2").arg(id).arg(loaded.message)));
            // The snapshot goes back exactly as it was loaded, so a refusal is due to the built
            // data and not to an edit.
            const WorkflowResult saved = service.saveIncidentWorkspace(snapshot, {}, {}, {});
            QVERIFY2(saved.ok, qPrintable(QStringLiteral("incident %1: %2").arg(id).arg(saved.message)));
        }
    }

    // The label a bench prints reads the file: a kept office of other sizes than asked for is
    // named by what it holds, and refused.
    void labelReadsTheFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("office-3.db"));
        QVERIFY(makeBenchOffice(path, 3, WorkflowPasswordHash::hash(kPassword).toUtf8()));
        QVERIFY(addBenchRawPackets(path, 10));
        BenchOfficeSizes sizes;
        QVERIFY(readBenchOfficeSizes(path, sizes));
        QCOMPARE(sizes.incidents, 3);
        QCOMPARE(sizes.exams, 3);
        QCOMPARE(sizes.findings, 1);
        QCOMPARE(sizes.rawPackets, 10);
        QCOMPARE(sizes.bytes, QFileInfo(path).size());
        QVERIFY(benchOfficeLabel(sizes).startsWith(
            QStringLiteral("3 incidents, 3 exams, 1 findings; 10 raw packets in the same file (")));
        QCOMPARE(benchOfficeMismatch(sizes, 3, 10), QString());
        QCOMPARE(benchOfficeMismatch(sizes, 100000, 16000000),
                 QStringLiteral("it holds 3 incidents and 10 raw packets, not the 100000 and 16000000 asked for"));
        // Holding more than was asked for is a mismatch too: 10 packets against 0.
        QVERIFY(!benchOfficeMismatch(sizes, 3, 0).isEmpty());
        // Without the classic tables: no raw packets.
        const QString bare = dir.filePath(QStringLiteral("office-2.db"));
        QVERIFY(makeBenchOffice(bare, 2, WorkflowPasswordHash::hash(kPassword).toUtf8()));
        // The same struct is filled again. It still holds 10 raw packets from the first file, so
        // the 0 below shows that the field is written anew.
        QVERIFY(readBenchOfficeSizes(bare, sizes));
        QCOMPARE(sizes.incidents, 2);
        QCOMPARE(sizes.rawPackets, 0);
        // A file that is no office is not labelled.
        QVERIFY(!readBenchOfficeSizes(dir.filePath(QStringLiteral("missing.db")), sizes));
    }

    void touchedOfficeStillBacksUp_data()
    {
        QTest::addColumn<bool>("keptByAnEarlierRun");
        QTest::newRow("office built now") << false;
        QTest::newRow("office kept with an earlier run's table") << true;
    }

    // A touched bench office is changed for every other connection, holds nothing the program's
    // schema lacks, and the program backs it up.
    void touchedOfficeStillBacksUp()
    {
        QFETCH(bool, keptByAnEarlierRun);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("office.db"));
        QVERIFY(makeBenchOffice(path, 4, WorkflowPasswordHash::hash(kPassword).toUtf8()));
        QVERIFY(addBenchRawPackets(path, 10));
        // Plays the earlier run by adding its table by hand, then tidies the file. Both rows go
        // through the same touch, login and backup afterwards.
        if (keptByAnEarlierRun) {
            QVERIFY(fillBenchDatabase(path, "CREATE TABLE bench_touch (x INTEGER); INSERT INTO bench_touch VALUES (1);"));
            QVERIFY(tidyKeptBenchOffice(path));
        }
        sqlite3 *other = nullptr;
        // A second, read-only connection stays open across the touch, since the data version has
        // to be read twice on one handle.
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &other, SQLITE_OPEN_READONLY, nullptr),
                 SQLITE_OK);
        const auto stored = [other] {
            QByteArray rows;
            sqlite3_stmt *statement = nullptr;
            if (sqlite3_prepare_v2(other, "SELECT incident_id, incident_title, updated_at FROM incidents ORDER BY 1;",
                                   -1, &statement, nullptr) == SQLITE_OK)
                while (sqlite3_step(statement) == SQLITE_ROW)
                    for (int column = 0; column < 3; ++column)
                        rows += reinterpret_cast<const char *>(sqlite3_column_text(statement, column))
                            + QByteArray("|");
            // Finalizing ends the read, so this connection holds no lock when the office is
            // touched.
            sqlite3_finalize(statement);
            return rows;
        };
        const QByteArray rowsBefore = stored();
        // A failed query gives an empty text, and two empty texts would compare equal below. This
        // makes sure that rows were really read.
        QVERIFY(rowsBefore.startsWith("1|Incident number 1|"));
        const qint64 before = dataVersion(other);
        QVERIFY(before >= 0);
        QVERIFY(touchBenchOffice(path));
        QVERIFY(dataVersion(other) != before);
        QCOMPARE(stored(), rowsBefore);
        sqlite3_close(other);

        WorkflowService service(path);
        QVERIFY(service.login(QStringLiteral("bench"), kPassword).ok);
        QString backup;
        const WorkflowResult made = service.createBackup(backup);
        QVERIFY2(made.ok, qPrintable(made.message));
        QVERIFY(QFileInfo(backup).isFile());
        // The path was handed back by createBackup and not chosen under the temporary folder, so
        // the backup and the manifest beside it are deleted by name.
        QFile::remove(backup);
        QFile::remove(backup + QStringLiteral(".manifest.txt"));
    }
};

QTEST_MAIN(tst_WorkflowBenchBuilders)
#include "tst_WorkflowBenchBuilders.moc"
