/*
 * Exercises saving and listing of workflow overrides against real SQLite files. Tests that need
 * the schema make their own WorkflowTestDatabase, act through a WorkflowOverrideRepository, then
 * check either the stored rows with sqliteCli or the records that listByIncident hands back.
 * RawConnection prepares rows and triggers without going through the repository. The repository is
 * tried both with a path and with a borrowed SqliteConnection, where the caller's transaction
 * decides whether an insert lasts. Error texts are compared in full, so rewording one in the
 * repository means changing it here too.
 */
#include "WorkflowTestDatabase.h"
#include "SqliteTestSupport.h"

#include "app/SqliteConnection.h"
#include "workflow/repositories/WorkflowOverrideRepository.h"

#include <QDir>
#include <QtTest>

namespace {

// Leaves exam_id and performed_by_user_id at their defaults, which insert stores as NULL. The
// other fields are acceptable as they stand, so a test can spoil one of them and know that it
// caused the refusal.
WorkflowOverrideRecord sampleOverride(int incidentId = 1)
{
    WorkflowOverrideRecord r;
    r.incident_id = incidentId;
    r.entity_name = QStringLiteral("repeat_group_reviews");
    r.entity_id = 12;
    r.override_type = QStringLiteral("material_change");
    r.override_reason = QStringLiteral("Supervisor accepted the reviewed change.");
    r.performed_by = QStringLiteral("supervisor");
    r.performed_by_role_code = QStringLiteral("supervisor");
    r.notes = QStringLiteral("see chart 2");
    return r;
}

// Names no id for the new row; the borrowed-connection test counts on it becoming incident 1.
bool addIncident(const QString &path)
{
    RawConnection raw(path);
    return raw.exec(QStringLiteral(
        "INSERT INTO incidents (case_number, incident_title, incident_type, allegation_summary) "
        "VALUES ('C-1', 'T', 'theft', 'A');"));
}

}

class tst_WorkflowOverrideRepository : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot first and skips the tests if it fails, so a broken database setup is
    // reported once, with its own message.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void insertStoresNullReferencesAndListsThemAsZero()
    {
        WorkflowTestDatabase db;
        WorkflowOverrideRepository repo(db.path());
        WorkflowOverrideRecord r = sampleOverride();
        r.performed_by_role_code.clear();
        r.notes.clear();
        // The caller's time is not stored, and the stored time is not written back: afterwards the
        // record still says ignored while the row holds something else.
        r.performed_at = QStringLiteral("ignored");
        // A successful insert leaves error alone, so only the returned bool tells success from
        // failure.
        QString error = QStringLiteral("untouched");
        QVERIFY(repo.insert(r, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(r.workflow_override_id, 1);
        QCOMPARE(r.performed_at, QStringLiteral("ignored"));
        // Each IS NULL test gives 1 or 0: 1 and 1 for the two references, then 0 with length 0 for
        // the role code and the same for the notes, hence 110000. Cleared strings are thus stored
        // as empty text. A NULL there would make its length NULL, and the whole joined value with
        // it.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT (exam_id IS NULL)||(performed_by_user_id IS NULL)||"
                     "(performed_by_role_code IS NULL)||length(performed_by_role_code)||"
                     "(notes IS NULL)||length(notes)||'|'||performed_by||'|'||(performed_at<>'ignored') "
                     "FROM workflow_overrides;")),
                 QStringLiteral("110000|supervisor|1"));

        WorkflowOverrideRecord second = sampleOverride();
        second.exam_id = 7;
        second.performed_by_user_id = 3;
        QVERIFY(repo.insert(second, error));
        QCOMPARE(second.workflow_override_id, 2);

        // Starts with one leftover record, so a size of 2 shows that the call replaces the
        // contents instead of appending.
        QVector<WorkflowOverrideRecord> list{WorkflowOverrideRecord()};
        QVERIFY(repo.listByIncident(1, list, error));
        QCOMPARE(list.size(), 2);
        // Same second: the higher id first.
        QCOMPARE(list.at(0).workflow_override_id, 2);
        QCOMPARE(list.at(0).exam_id, 7);
        QCOMPARE(list.at(0).performed_by_user_id, 3);
        QCOMPARE(list.at(0).notes, QStringLiteral("see chart 2"));
        QCOMPARE(list.at(1).workflow_override_id, 1);
        // NULL references are read back as 0, the same value that insert turned into NULL.
        QCOMPARE(list.at(1).exam_id, 0);
        QCOMPARE(list.at(1).performed_by_user_id, 0);
        QCOMPARE(list.at(1).entity_name, QStringLiteral("repeat_group_reviews"));
        QCOMPARE(list.at(1).entity_id, 12);
        QCOMPARE(list.at(1).override_type, QStringLiteral("material_change"));
        QCOMPARE(list.at(1).override_reason, sampleOverride().override_reason);
        QVERIFY(!list.at(1).performed_at.isEmpty());
        QVERIFY(list.at(1).notes.isEmpty());
    }

    void listIsNewestFirstPerIncident()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // Entity 2 is the newest of incident 1. Entities 4 and 1 share a time, so the later row,
        // 4, goes first, giving 2, 4, 1. Entity 3 is newer than them all but belongs to incident
        // 2.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO workflow_overrides (incident_id, entity_name, entity_id, override_type, "
            "override_reason, performed_by, performed_at, notes) VALUES "
            "(1, 'e', 1, 't', 'r', 'p', '2026-01-02 10:00:00', NULL),"
            "(1, 'e', 2, 't', 'r', 'p', '2026-03-01 10:00:00', NULL),"
            "(2, 'e', 3, 't', 'r', 'p', '2026-04-01 10:00:00', NULL),"
            "(1, 'e', 4, 't', 'r', 'p', '2026-01-02 10:00:00', NULL);")));
        WorkflowOverrideRepository repo(db.path());
        QVector<WorkflowOverrideRecord> list;
        QString error;
        QVERIFY(repo.listByIncident(1, list, error));
        QStringList got;
        for (const WorkflowOverrideRecord &r : list)
            got << QString::number(r.entity_id);
        QCOMPARE(got, (QStringList{"2", "4", "1"}));
        QVERIFY(list.last().notes.isEmpty());
        // An incident without overrides is a success with an empty list, and the three records
        // from the previous call are dropped.
        QVERIFY(repo.listByIncident(9, list, error));
        QVERIFY(list.isEmpty());
    }

    void refusedInsertWritesNothing_data()
    {
        // The engine column is SQLite's own message, which quotes the CHECK expression as the
        // schema spells it. Changing a limit there, or even its spacing, changes the text expected
        // here.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("engine");
        QTest::newRow("empty reason") << 0 << "CHECK constraint failed: length(override_reason) BETWEEN 1 AND 1000";
        QTest::newRow("empty entity") << 1 << "CHECK constraint failed: length(entity_name) BETWEEN 1 AND 50";
        QTest::newRow("empty type") << 2 << "CHECK constraint failed: length(override_type) BETWEEN 1 AND 50";
        QTest::newRow("empty performer") << 3 << "CHECK constraint failed: length(performed_by) BETWEEN 1 AND 150";
        QTest::newRow("long notes") << 4 << "CHECK constraint failed: length(notes) <= 1000";
    }

    void refusedInsertWritesNothing()
    {
        QFETCH(int, which);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        WorkflowOverrideRepository repo(db.path());
        WorkflowOverrideRecord r = sampleOverride();
        switch (which) {
        case 0: r.override_reason.clear(); break;
        case 1: r.entity_name.clear(); break;
        case 2: r.override_type.clear(); break;
        case 3: r.performed_by.clear(); break;
        // One character over the limit of 1000.
        default: r.notes = QString(1001, QLatin1Char('n')); break;
        }
        // An id that no insert would hand out here, so finding it again proves that a refused
        // insert does not touch the record's id.
        r.workflow_override_id = -4;
        QString error;
        QVERIFY(!repo.insert(r, error));
        QCOMPARE(error, QStringLiteral("Failed to save workflow override: ") + engine);
        QCOMPARE(r.workflow_override_id, -4);
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM workflow_overrides;")),
                 QStringLiteral("0"));
    }

    void insertThatAddsNoRowFails()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // RAISE(IGNORE) drops the row without raising an error, so the statement itself appears to
        // succeed. The repository must still notice that nothing was added, and its message has no
        // engine part because SQLite reported no fault.
        QVERIFY(raw.exec(QStringLiteral(
            "CREATE TRIGGER swallow_override BEFORE INSERT ON workflow_overrides "
            "BEGIN SELECT RAISE(IGNORE); END;")));
        WorkflowOverrideRepository repo(db.path());
        WorkflowOverrideRecord r = sampleOverride();
        QString error;
        QVERIFY(!repo.insert(r, error));
        QCOMPARE(error, QStringLiteral("Failed to save workflow override"));
        QCOMPARE(r.workflow_override_id, 0);
    }

    void borrowedConnectionJoinsTheCallersTransaction()
    {
        WorkflowTestDatabase db;
        QVERIFY(addIncident(db.path()));
        SqliteConnection connection(db.path());
        // The setting belongs to this one connection, and SQLite ignores it inside a transaction,
        // so it has to come before BEGIN.
        QVERIFY(connection.execute(QStringLiteral("PRAGMA foreign_keys=ON;")));
        {
            // The inner scope destroys the repository before the connection it borrows, which lets
            // the checks after it show that the connection outlives it.
            WorkflowOverrideRepository repo(connection);
            QString error;
            QVERIFY(connection.execute(QStringLiteral("BEGIN IMMEDIATE;")));
            // Foreign keys are on for the lender's connection: the incident must exist.
            WorkflowOverrideRecord orphan = sampleOverride(99);
            QVERIFY(!repo.insert(orphan, error));
            QCOMPARE(error, QStringLiteral("Failed to save workflow override: FOREIGN KEY constraint failed"));
            QCOMPARE(orphan.workflow_override_id, 0);

            WorkflowOverrideRecord r = sampleOverride(1);
            QVERIFY2(repo.insert(r, error), qPrintable(error));
            // The refused orphan left no row and did not end the transaction, so the first id is
            // still 1.
            QCOMPARE(r.workflow_override_id, 1);
            QVERIFY(connection.execute(QStringLiteral("ROLLBACK;")));
            QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM workflow_overrides;")),
                     QStringLiteral("0"));

            QVERIFY(connection.execute(QStringLiteral("BEGIN IMMEDIATE;")));
            WorkflowOverrideRecord kept = sampleOverride(1);
            QVERIFY(repo.insert(kept, error));
            QVERIFY(connection.execute(QStringLiteral("COMMIT;")));
            // Only the committed row remains after the earlier rollback, so the query yields a
            // single id.
            QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT workflow_override_id FROM workflow_overrides;")),
                     QString::number(kept.workflow_override_id));
        }
        // The repository is gone; the lender's connection is still open.
        QVERIFY(connection.isOpen());
        QVERIFY(connection.execute(QStringLiteral("SELECT 1;")));
    }

    void failuresWithoutHandleOrTable()
    {
        QTemporaryDir dir;
        // A directory cannot be opened as a database, so there is no handle and no engine text
        // after the message.
        WorkflowOverrideRepository none(dir.path());
        WorkflowOverrideRecord r = sampleOverride();
        QVector<WorkflowOverrideRecord> list{r};
        QString error;
        QVERIFY(!none.insert(r, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare workflow override insert"));
        QVERIFY(!none.listByIncident(1, list, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare workflow override list"));
        QVERIFY(list.isEmpty());

        // SQLite creates a missing file as an empty database, so here the handle works and the
        // failure is the absent table, which the engine names.
        WorkflowOverrideRepository empty(QDir(dir.path()).filePath(QStringLiteral("empty.db")));
        QVERIFY(!empty.listByIncident(1, list, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare workflow override list: no such table: workflow_overrides"));
    }

    void readerNeedsTwelveColumns()
    {
        SqliteRow row;
        // Eleven cells are one too few: the id stays 0 although the first cell says 5. With the
        // twelfth, the notes, the whole row is read and the id becomes 5.
        for (int i = 0; i < 11; ++i)
            row << QStringLiteral("5");
        QCOMPARE(WorkflowOverrideRepository::readRow(row).workflow_override_id, 0);
        row << QStringLiteral("notes");
        const WorkflowOverrideRecord r = WorkflowOverrideRepository::readRow(row);
        QCOMPARE(r.workflow_override_id, 5);
        QCOMPARE(r.performed_by_user_id, 5);
        QCOMPARE(r.notes, QStringLiteral("notes"));
    }
};

// Runs the slots without a GUI application. The moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_WorkflowOverrideRepository)
#include "tst_WorkflowOverrideRepository.moc"
