/*
 * Tests the repositories for controlled vocabulary values, autosave checkpoints and the sync queue
 * against real SQLite files. Small builders make the records, the repositories store or list them,
 * and sqliteCli, cliDump or a RawConnection give an independent view of the tables. Besides
 * saving, the focus is on the order of the lists and on where they are cut off, for which rows are
 * generated in bulk by recursive SQL. The vocabulary tests also lean on values that a new test
 * database already contains. The last two tests cover paths that cannot be opened or have no
 * tables, and rows with too few columns.
 */
#include "WorkflowTestDatabase.h"
#include "SqliteTestSupport.h"

#include "workflow/repositories/SyncQueueRepository.h"
#include "workflow/repositories/WorkflowAutosaveRepository.h"
#include "workflow/repositories/WorkflowLookupValueRepository.h"

#include <QDir>
#include <QtTest>

#include <algorithm>

namespace {

// All values go into one category that the seeded vocabulary does not use, so a list of it holds
// just what the test saved. The description is derived from the code, "about e" for "e", which
// ties a row read back to its origin.
LookupValue value(const QString &code, const QString &label, int sortOrder, bool active = true)
{
    LookupValue v;
    v.category_key = QStringLiteral("test_category");
    v.value_code = code;
    v.display_label = label;
    v.sort_order = sortOrder;
    v.active_flag = active;
    v.description = QStringLiteral("about ") + code;
    return v;
}

// Reduces a list to its codes, so that content and order can be checked in one comparison and a
// failure shows the codes that differ.
QStringList codes(const QVector<LookupValue> &values)
{
    QStringList out;
    for (const LookupValue &v : values)
        out << v.value_code;
    return out;
}

// The record's own id is left unset: a checkpoint is found by incident, entity name and entity id,
// not by workflow_autosave_id.
WorkflowAutosaveRecord autosave(int incidentId, const QString &entity, int entityId, const QString &text)
{
    WorkflowAutosaveRecord r;
    r.incident_id = incidentId;
    r.entity_name = entity;
    r.entity_id = entityId;
    r.autosave_text = text;
    return r;
}

// The payload is built from the entity id, "snapshot 1" for 1, so a test can tell whose payload it
// got. The status is passed in because enqueue stores it as given, even when it is empty.
SyncQueueRecord syncItem(int entityId, const QString &status)
{
    SyncQueueRecord r;
    r.entity_name = QStringLiteral("report_snapshots");
    r.entity_id = entityId;
    r.operation_type = QStringLiteral("snapshot_saved");
    r.payload_text = QStringLiteral("snapshot %1").arg(entityId);
    r.status_code = status;
    return r;
}

}

// Each test creates its own database or temporary directory and there are no fields, so tests can
// be run singly or in another order.
class tst_VocabularyAutosaveSyncRepositories : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the tests and stops the run with the setup's own message if the shared
    // preparation of test databases failed.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    // Active values come first; within the active and the retired group the order is sort order,
    // then label, then id.
    void categoryListsActiveOnlyOrAllWithRetiredLast()
    {
        WorkflowTestDatabase db;
        WorkflowLookupValueRepository repo(db.path());
        QString error;
        // Tracing the active ones: e has sort order 0, b and c share order 1 and the label Alpha
        // and so go by id, and a follows with Beta. The retired d has order 0 and the label
        // Aardvark, yet it must come after all active values, with f behind it.
        const QVector<LookupValue> input{
            value(QStringLiteral("a"), QStringLiteral("Beta"), 1),
            value(QStringLiteral("b"), QStringLiteral("Alpha"), 1),
            value(QStringLiteral("c"), QStringLiteral("Alpha"), 1),
            value(QStringLiteral("d"), QStringLiteral("Aardvark"), 0, false),
            value(QStringLiteral("e"), QStringLiteral("Zulu"), 0),
            value(QStringLiteral("f"), QStringLiteral("Retired late"), 5, false),
        };
        // The loop variable is a copy, since save takes a record it can write the id into and the
        // input is const. The ids are lost with the copies, which is why the checks go by code.
        for (LookupValue v : input)
            QVERIFY2(repo.save(v, error), qPrintable(error));
        QVector<LookupValue> list{LookupValue()};
        QVERIFY(repo.listCategory(QStringLiteral("test_category"), true, list, error));
        QCOMPARE(codes(list), (QStringList{"e", "b", "c", "a"}));
        QVERIFY(repo.listCategory(QStringLiteral("test_category"), false, list, error));
        QCOMPARE(codes(list), (QStringList{"e", "b", "c", "a", "d", "f"}));
        QVERIFY(!list.at(4).active_flag);
        QCOMPARE(list.at(0).description, QStringLiteral("about e"));
        QCOMPARE(list.at(0).sort_order, 0);
        QCOMPARE(list.at(3).sort_order, 1);
        QVERIFY(!list.at(0).updated_at.isEmpty());
        // An unknown category is not an error: the call succeeds and empties the list, which still
        // held six values.
        QVERIFY(repo.listCategory(QStringLiteral("no_such_category"), false, list, error));
        QVERIFY(list.isEmpty());
    }

    // Checks the full order without writing it down: each value becomes a text key, and the list
    // must match the same keys taken straight from the table and sorted here.
    void listAllFollowsCategorySortLabelId()
    {
        WorkflowTestDatabase db;
        WorkflowLookupValueRepository repo(db.path());
        QString error;
        // An extra value with the label Draft at order 10 is placed in a seeded category, next to
        // a seeded one with the same label and order, so that the id has to break the tie.
        LookupValue extra = value(QStringLiteral("x"), QStringLiteral("Draft"), 10);
        extra.category_key = QStringLiteral("exam_status");
        extra.description.clear();
        QVERIFY(repo.save(extra, error));
        QVector<LookupValue> list;
        QVERIFY(repo.listAll(list, error));
        QStringList got;
        // The parts are joined in sort order, category first. The separator, character 1, ranks
        // below printable characters, so a short category comes before a longer one that starts
        // with it; padding to eight digits makes 2 sort before 10 as text.
        for (const LookupValue &v : list)
            got << v.category_key + QChar(1) + QString::asprintf("%08d", v.sort_order) + QChar(1)
                       + v.display_label + QChar(1) + QString::asprintf("%08d", v.lookup_value_id);
        // The query has no ORDER BY because the sort below supplies the expected order,
        // independent of the one the repository asks SQLite for.
        QStringList expected = sqliteCli(db.path(), QStringLiteral(
            "SELECT category_key||char(1)||printf('%08d', sort_order)||char(1)||display_label||char(1)||"
            "printf('%08d', lookup_value_id) FROM workflow_lookup_values;")).split(QLatin1Char('\n'));
        std::sort(expected.begin(), expected.end());
        // Guards against a comparison that would pass on an almost empty table: the seeded values
        // must be there.
        QVERIFY(got.size() > 80);
        QCOMPARE(got, expected);
        // Two "Draft" values of one category at the same sort order: the seeded one first.
        const int at = got.indexOf(QRegularExpression(QStringLiteral("^exam_status\\x01.*\\x01Draft\\x01.*")));
        // The index must be valid before it is used in list.at. It can serve for the list as well,
        // since got was filled from it one to one.
        QVERIFY(at >= 0);
        QVERIFY(list.at(at).lookup_value_id < list.at(at + 1).lookup_value_id);
        // The value just saved has the higher id and therefore comes second of the two.
        QCOMPARE(list.at(at + 1).value_code, QStringLiteral("x"));
        QVERIFY(list.at(at + 1).description.isEmpty());
    }

    // A record with just category, code and label set must be enough, with the defaults supplying
    // an active value at sort order 0.
    void valueFromDefaultRecordAndUpdates()
    {
        WorkflowTestDatabase db;
        WorkflowLookupValueRepository repo(db.path());
        LookupValue v;
        v.category_key = QStringLiteral("consent_type");
        v.value_code = QStringLiteral("video");
        v.display_label = QStringLiteral("Video consent");
        QString error = QStringLiteral("untouched");
        QVERIFY(repo.save(v, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QVERIFY(v.lookup_value_id > 0);
        // The expected "1|0|00" reads: active, sort order 0, then 0 for "description IS NULL" and
        // 0 for its length. An unset description is thus stored as empty text and not as NULL.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT active_flag||'|'||sort_order||'|'||(description IS NULL)||length(description) "
                     "FROM workflow_lookup_values WHERE value_code='video';")),
                 QStringLiteral("1|0|00"));
        // The id from the first save is still in the record, so this renames and retires the
        // existing value instead of adding a second one with the same code.
        v.display_label = QStringLiteral("Recorded consent");
        v.active_flag = false;
        QVERIFY(repo.save(v, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT display_label||'|'||active_flag FROM workflow_lookup_values WHERE value_code='video';")),
                 QStringLiteral("Recorded consent|0"));
        const QString before = cliDump(db.path());
        // No row has this id, and save still returns true while the dump stays the same. The
        // caller is not told that nothing was updated.
        LookupValue ghost = v;
        ghost.lookup_value_id = 100000;
        QVERIFY(repo.save(ghost, error));
        QCOMPARE(cliDump(db.path()), before);
    }

    // The number picks the case in refusedValues. The texts are SQLite's own, so they change
    // whenever the table's UNIQUE or CHECK clauses are reworded.
    void refusedValues_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("engine");
        QTest::newRow("duplicate code") << 0 << "UNIQUE constraint failed: workflow_lookup_values.category_key, workflow_lookup_values.value_code";
        QTest::newRow("empty category") << 1 << "CHECK constraint failed: length(category_key) BETWEEN 1 AND 100";
        QTest::newRow("empty code") << 2 << "CHECK constraint failed: length(value_code) BETWEEN 1 AND 100";
        QTest::newRow("empty label") << 3 << "CHECK constraint failed: length(display_label) BETWEEN 1 AND 200";
        QTest::newRow("long label") << 4 << "CHECK constraint failed: length(display_label) BETWEEN 1 AND 200";
        QTest::newRow("long code") << 5 << "CHECK constraint failed: length(value_code) BETWEEN 1 AND 100";
    }

    void refusedValues()
    {
        QFETCH(int, which);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        WorkflowLookupValueRepository repo(db.path());
        // The snapshot is taken before any save, because the seeded rows are enough of a baseline
        // to show that a refused insert leaves no trace.
        const QString before = cliDump(db.path());
        LookupValue v = value(QStringLiteral("new"), QStringLiteral("New"), 1);
        switch (which) {
        // The seeded vocabulary already has the code "draft" under exam_status, so the clash comes
        // from that row and the test need not save one first.
        case 0:
            v.category_key = QStringLiteral("exam_status");
            v.value_code = QStringLiteral("draft");
            break;
        case 1: v.category_key.clear(); break;
        case 2: v.value_code.clear(); break;
        case 3: v.display_label.clear(); break;
        // 201 characters is one over the label limit of 200, and the default case has 101 against
        // 100 for the code.
        case 4: v.display_label = QString(201, QLatin1Char('l')); break;
        default: v.value_code = QString(101, QLatin1Char('c')); break;
        }
        QString error;
        QVERIFY(!repo.save(v, error));
        QCOMPARE(error, QStringLiteral("Failed to save controlled vocabulary value: ") + engine);
        QCOMPARE(v.lookup_value_id, 0);
        QCOMPARE(cliDump(db.path()), before);
    }

    // A list that is too long is cut without an error, and the cut falls after sorting, so the
    // values that sort last are the ones lost.
    void categoryListIsCutAtItsLimit()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // One recursive statement makes 2005 rows. The sort order is 2006-i, so v2005 gets 1 and
        // comes first while v1 gets 2005 and comes last, the reverse of the order of insertion.
        QVERIFY(raw.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2005) "
            "INSERT INTO workflow_lookup_values (category_key, value_code, display_label, sort_order) "
            "SELECT 'big', 'v'||i, 'L', 2006-i FROM n;")));
        WorkflowLookupValueRepository repo(db.path());
        QVector<LookupValue> list;
        QString error;
        QVERIFY(repo.listCategory(QStringLiteral("big"), true, list, error));
        QCOMPARE(list.size(), WorkflowLookupValueRepository::categoryLimit);
        QCOMPARE(list.first().value_code, QStringLiteral("v2005"));
        // From v2005 down to v6 there are 2005-6+1 = 2000 values; v5 to v1 fall beyond the limit.
        QCOMPARE(list.last().value_code, QStringLiteral("v6"));
    }

    // A second upsert for the same incident, entity name and entity id overwrites the stored
    // checkpoint, so one row remains.
    void autosaveUpsertKeepsOneCheckpoint()
    {
        WorkflowTestDatabase db;
        WorkflowAutosaveRepository repo(db.path());
        QString error = QStringLiteral("untouched");
        // No incident 42 exists; the checkpoint is stored all the same.
        QVERIFY(repo.upsert(autosave(42, QStringLiteral("incident_workspace"), 0, QStringLiteral("first")), error));
        QCOMPARE(error, QStringLiteral("untouched"));
        RawConnection raw(db.path());
        // Backdating the row lets the next query show that the second upsert renewed updated_at,
        // even if both happen within one second.
        QVERIFY(raw.exec(QStringLiteral("UPDATE workflow_autosaves SET updated_at='2020-01-01 00:00:00';")));
        // The second record carries no text and an id of 9. The id must be ignored, and the
        // missing text must replace "first" as an empty value.
        WorkflowAutosaveRecord again = autosave(42, QStringLiteral("incident_workspace"), 0, QString());
        again.workflow_autosave_id = 9;
        QVERIFY(repo.upsert(again, error));
        // Read as "1|1|0|1": one row, its id still 1 and not 9, a text of length 0, and an
        // updated_at that differs from the backdated one.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT count(*)||'|'||max(workflow_autosave_id)||'|'||length(max(autosave_text))||'|'||"
                     "(max(updated_at)<>'2020-01-01 00:00:00') FROM workflow_autosaves;")),
                 QStringLiteral("1|1|0|1"));
        // Changing either the entity id or the incident makes a separate checkpoint, so these two
        // calls bring the table to three rows.
        QVERIFY(repo.upsert(autosave(42, QStringLiteral("incident_workspace"), 1, QStringLiteral("other id")), error));
        QVERIFY(repo.upsert(autosave(43, QStringLiteral("incident_workspace"), 0, QStringLiteral("other incident")), error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM workflow_autosaves;")), QStringLiteral("3"));
    }

    void autosavesListNewestFirstPerIncident()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // The rows are inserted directly because upsert sets updated_at itself, which would leave
        // no control over the order. They are also mixed in time, so insertion order cannot pass
        // for the right one.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO workflow_autosaves (incident_id, entity_name, entity_id, autosave_text, updated_at) VALUES "
            "(1, 'a', 0, 'older', '2026-01-01 10:00:00'), (1, 'b', 0, 'newest', '2026-01-03 10:00:00'),"
            "(2, 'a', 0, 'elsewhere', '2026-01-04 10:00:00'), (1, 'c', 3, 'middle', '2026-01-02 10:00:00');")));
        WorkflowAutosaveRepository repo(db.path());
        QVector<WorkflowAutosaveRecord> list{WorkflowAutosaveRecord()};
        QString error;
        QVERIFY(repo.listByIncident(1, list, error));
        QStringList got;
        for (const WorkflowAutosaveRecord &r : list)
            got << r.autosave_text;
        // The row of incident 2 is the newest of the four, yet it must not show up in the list for
        // incident 1.
        QCOMPARE(got, (QStringList{"newest", "middle", "older"}));
        QCOMPARE(list.at(1).entity_name, QStringLiteral("c"));
        QCOMPARE(list.at(1).entity_id, 3);
        QCOMPARE(list.at(1).incident_id, 1);
        QCOMPARE(list.at(1).updated_at, QStringLiteral("2026-01-02 10:00:00"));
        QVERIFY(list.at(1).workflow_autosave_id > 0);

        // 1002 checkpoints, each one minute newer than the one before, so t1002 is the newest.
        QVERIFY(raw.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1002) "
            "INSERT INTO workflow_autosaves (incident_id, entity_name, entity_id, autosave_text, updated_at) "
            "SELECT 5, 'bulk', i, 't'||i, datetime('2026-01-01', '+'||i||' minutes') FROM n;")));
        QVERIFY(repo.listByIncident(5, list, error));
        QCOMPARE(list.size(), WorkflowAutosaveRepository::listLimit);
        QCOMPARE(list.first().autosave_text, QStringLiteral("t1002"));
        // From t1002 down to t3 there are 1000 entries. The oldest two, t2 and t1, are the ones
        // cut off.
        QCOMPARE(list.last().autosave_text, QStringLiteral("t3"));
    }

    // enqueue stores what it is given and returns the new id in the record; listPending gives the
    // rows with status "pending", oldest first.
    void syncQueueEnqueueAndPending()
    {
        WorkflowTestDatabase db;
        SyncQueueRepository repo(db.path());
        SyncQueueRecord first = syncItem(1, QStringLiteral("pending"));
        // An empty status is neither replaced nor refused. Such an item is stored but does not
        // appear among the pending ones.
        SyncQueueRecord blank = syncItem(2, QString());
        SyncQueueRecord third = syncItem(3, QStringLiteral("pending"));
        third.operation_type = QStringLiteral("export_final_report");
        third.payload_text.clear();
        QString error = QStringLiteral("untouched");
        QVERIFY(repo.enqueue(first, error));
        QVERIFY(repo.enqueue(blank, error));
        QVERIFY(repo.enqueue(third, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QVERIFY(first.sync_queue_id < blank.sync_queue_id && blank.sync_queue_id < third.sync_queue_id);
        // For each row the status stands in brackets, followed by whether the payload is NULL. The
        // 0 for the third row shows that its cleared payload was stored as empty text.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT group_concat('['||status_code||']'||(payload_text IS NULL), ' ') FROM sync_queue;")),
                 QStringLiteral("[pending]0 []0 [pending]0"));
        RawConnection raw(db.path());
        // An item with another status, which the pending list has to leave out just as it does the
        // blank one.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO sync_queue (entity_name, entity_id, operation_type, status_code) VALUES ('x', 4, 'y', 'sent');")));

        QVector<SyncQueueRecord> list{SyncQueueRecord()};
        QVERIFY(repo.listPending(list, error));
        // Of the four rows, the first and the third are pending; the stray record put into the
        // list beforehand is gone.
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).sync_queue_id, first.sync_queue_id);
        QCOMPARE(list.at(0).payload_text, QStringLiteral("snapshot 1"));
        QCOMPARE(list.at(0).entity_name, QStringLiteral("report_snapshots"));
        QCOMPARE(list.at(0).entity_id, 1);
        QVERIFY(!list.at(0).created_at.isEmpty());
        QCOMPARE(list.at(1).operation_type, QStringLiteral("export_final_report"));
        QCOMPARE(list.at(1).status_code, QStringLiteral("pending"));

        // The statement gives no status, and the rows still count as pending, so the table's
        // default supplies it.
        QVERIFY(raw.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000) "
            "INSERT INTO sync_queue (entity_name, entity_id, operation_type) SELECT 'bulk', i, 'op' FROM n;")));
        QVERIFY(repo.listPending(list, error));
        QCOMPARE(list.size(), SyncQueueRepository::listLimit);
        QCOMPARE(list.first().sync_queue_id, first.sync_queue_id);
        // The limit keeps the oldest items: the two from above plus the bulk rows 1 to 998 make
        // 1000, and bulk rows 999 and 1000 wait beyond the cut.
        QCOMPARE(list.last().entity_id, 998);
    }

    // Two kinds of failure are told apart: a path that is a directory, where no database opens and
    // the message stands alone, and a database without the table, where SQLite's reason is
    // appended.
    void failuresWithoutHandleOrTable()
    {
        QTemporaryDir dir;
        WorkflowLookupValueRepository lookup(dir.path());
        WorkflowAutosaveRepository autosaves(dir.path());
        SyncQueueRepository queue(dir.path());
        QString error;
        QVector<LookupValue> values{LookupValue()};
        QVERIFY(!lookup.listAll(values, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare controlled vocabulary list"));
        QVERIFY(values.isEmpty());
        // The list was emptied by the failed call above, so it is filled again to show that
        // listCategory clears it on failure as well.
        values.append(LookupValue());
        QVERIFY(!lookup.listCategory(QStringLiteral("c"), true, values, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare controlled vocabulary category list"));
        QVERIFY(values.isEmpty());
        LookupValue v;
        QVERIFY(!lookup.save(v, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare controlled vocabulary save"));
        QVERIFY(!autosaves.upsert(WorkflowAutosaveRecord(), error));
        QCOMPARE(error, QStringLiteral("Failed to prepare autosave upsert"));
        QVector<WorkflowAutosaveRecord> saves{WorkflowAutosaveRecord()};
        QVERIFY(!autosaves.listByIncident(1, saves, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare autosave query"));
        QVERIFY(saves.isEmpty());
        SyncQueueRecord item = syncItem(1, QStringLiteral("pending"));
        // A recognisable id is set to show that a failed enqueue does not overwrite it.
        item.sync_queue_id = 3;
        QVERIFY(!queue.enqueue(item, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare sync enqueue"));
        QCOMPARE(item.sync_queue_id, 3);
        QVector<SyncQueueRecord> items{SyncQueueRecord()};
        QVERIFY(!queue.listPending(items, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare sync queue query"));
        QVERIFY(items.isEmpty());

        // The file does not exist yet. The reply is "no such table" and not the bare message, so
        // the database did open, as a new and empty one, and the failure came from the missing
        // schema.
        SyncQueueRepository empty(QDir(dir.path()).filePath(QStringLiteral("empty.db")));
        QVERIFY(!empty.enqueue(item, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare sync enqueue: no such table: sync_queue"));
    }

    // The readers need a minimum number of columns before they parse a row, and a trailing
    // updated_at is read when it is there.
    void readersNeedTheirColumns()
    {
        SqliteRow row;
        // Zeros make active_flag the telling field: seven columns give the default true, and the
        // eighth makes the vocabulary row parse as false.
        for (int i = 0; i < 7; ++i)
            row << QStringLiteral("0");
        QVERIFY(WorkflowLookupValueRepository::readRow(row).active_flag);
        QCOMPARE(SyncQueueRepository::readRow(row).sync_queue_id, 0);
        row << QStringLiteral("c");
        QVERIFY(!WorkflowLookupValueRepository::readRow(row).active_flag);
        QVERIFY(WorkflowLookupValueRepository::readRow(row).updated_at.isEmpty());
        // The same eight columns mean different things to the two readers: for the sync queue the
        // eighth is updated_at, while the vocabulary reader still finds none.
        QCOMPARE(SyncQueueRepository::readRow(row).updated_at, QStringLiteral("c"));
        // Five columns leave updated_at empty in an autosave row, and the sixth supplies it.
        SqliteRow autosaveRow = row.mid(0, 5);
        QCOMPARE(WorkflowAutosaveRepository::readRow(autosaveRow).updated_at, QString());
        autosaveRow << QStringLiteral("u");
        QCOMPARE(WorkflowAutosaveRepository::readRow(autosaveRow).updated_at, QStringLiteral("u"));
    }
};

// Generates a main function with QCoreApplication and no GUI. The moc file is included after it
// because the test class with Q_OBJECT lives in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_VocabularyAutosaveSyncRepositories)
#include "tst_VocabularyAutosaveSyncRepositories.moc"
