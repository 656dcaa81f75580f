/*
 * Exercises how a fresh set of rule hits takes the place of an entity's active ones, and how an
 * incident's hits are listed. Most tests fill a new WorkflowTestDatabase with seed, call
 * replaceActiveHits or replaceActiveHitsOfType, and compare the table afterwards through state,
 * sqliteCli or cliDump. Replacement marks old rows as resolved and adds new ones as a single unit:
 * a refused hit or a locked database must leave the data as it was. The expected strings depend on
 * the rows of seed and their order, so a change there affects several tests.
 */
#include "app/SqliteConnection.h"
#include "WorkflowTestDatabase.h"
#include "SqliteTestSupport.h"

#include "workflow/repositories/WorkflowRuleHitRepository.h"

#include <QDir>
#include <QtTest>

namespace {

// Sets no incident or entity, because the replace methods take those from their arguments. The
// texts are all within the table's limits, so a test can break one at a time.
WorkflowRuleHitRecord hit(const QString &name, const QString &type = QStringLiteral("issue_quality"))
{
    WorkflowRuleHitRecord r;
    r.rule_name = name;
    r.rule_type = type;
    r.severity = QStringLiteral("warning");
    r.message_text = QStringLiteral("Issue has no time anchor.");
    return r;
}

// Hits of incident 1: entity issues/5 has two active hits (one with a NULL note, one with an
// empty note, the first of type consistency_check) and one resolved earlier; issues/6 and
// incident 2's issues/5 each have an active hit.
bool seed(const QString &path)
{
    RawConnection raw(path);
    return raw.exec(QStringLiteral(
        "INSERT INTO workflow_rule_hits (incident_id, entity_name, entity_id, rule_name, rule_type, "
        "severity, message_text, is_active, triggered_at, resolved_at, resolution_note) VALUES "
        "(1, 'issues', 5, 'old-null', 'consistency_check', 'warning', 'm', 1, '2026-01-01 08:00:00', NULL, NULL),"
        "(1, 'issues', 5, 'old-empty', 'issue_quality', 'warning', 'm', 1, '2026-01-01 09:00:00', NULL, ''),"
        "(1, 'issues', 5, 'resolved', 'issue_quality', 'warning', 'm', 0, '2025-12-01 08:00:00', '2025-12-02 08:00:00', 'fixed'),"
        "(1, 'issues', 6, 'other-entity', 'issue_quality', 'warning', 'm', 1, '2026-01-01 07:00:00', NULL, NULL),"
        "(2, 'issues', 5, 'other-incident', 'issue_quality', 'warning', 'm', 1, '2026-01-01 07:00:00', NULL, NULL);"));
}

// Writes each row as name:active:resolved:note in id order, for example old-empty:1:0: for an
// active hit with an empty note. COALESCE is needed because a NULL note would turn the row's whole
// text into NULL, and group_concat would then leave that row out unnoticed.
QString state(const QString &path)
{
    return sqliteCli(path, QStringLiteral(
        "SELECT group_concat(rule_name||':'||is_active||':'||(resolved_at IS NOT NULL)||':'||"
        "COALESCE(resolution_note, '<null>'), ' ') FROM "
        "(SELECT * FROM workflow_rule_hits ORDER BY workflow_rule_hit_id);"));
}

}

class tst_WorkflowRuleHitRepository : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void replaceSupersedesTheEntitysActiveHits()
    {
        WorkflowTestDatabase db;
        QVERIFY(seed(db.path()));
        WorkflowRuleHitRepository repo(db.path());
        WorkflowRuleHitRecord a = hit(QStringLiteral("new-a"));
        // The record's own entity, incident and flag do not count.
        a.incident_id = 77;
        a.entity_name = QStringLiteral("elsewhere");
        a.entity_id = 88;
        a.is_active = false;
        WorkflowRuleHitRecord b = hit(QStringLiteral("new-b"));
        // A note supplied with a new hit is stored although the hit is active and unresolved.
        b.resolution_note = QStringLiteral("carried note");
        QString error = QStringLiteral("untouched");
        QVERIFY(repo.replaceActiveHits(1, QStringLiteral("issues"), 5, {a, b}, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        // The superseding text only fills a note that was NULL: old-null receives it, while
        // old-empty is resolved too but keeps its empty note. The row resolved earlier keeps
        // fixed, and the hits of the other entity and the other incident stay active. new-a ends
        // with an empty note, not <null>, so an unset note is stored as empty text.
        QCOMPARE(state(db.path()),
                 QStringLiteral("old-null:0:1:Superseded by latest workflow validation. "
                                "old-empty:0:1: resolved:0:1:fixed other-entity:1:0:<null> "
                                "other-incident:1:0:<null> new-a:1:0: new-b:1:0:carried note"));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT group_concat(incident_id||'/'||entity_name||'/'||entity_id||'/'||"
                     "(triggered_at IS NOT NULL), ' ') FROM workflow_rule_hits WHERE rule_name LIKE 'new-%';")),
                 QStringLiteral("1/issues/5/1 1/issues/5/1"));
        // The earlier resolution keeps its own time.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT resolved_at FROM workflow_rule_hits WHERE rule_name='resolved';")),
                 QStringLiteral("2025-12-02 08:00:00"));
        QVERIFY(a.workflow_rule_hit_id == 0 && b.workflow_rule_hit_id == 0);
    }

    void emptyReplacementLeavesNoActiveHits()
    {
        WorkflowTestDatabase db;
        QVERIFY(seed(db.path()));
        WorkflowRuleHitRepository repo(db.path());
        QString error;
        // An empty list is a valid request meaning that the entity has no findings now: its active
        // hits are resolved and nothing is added.
        QVERIFY(repo.replaceActiveHits(1, QStringLiteral("issues"), 5, {}, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT count(*) FROM workflow_rule_hits WHERE incident_id=1 AND entity_name='issues' "
                     "AND entity_id=5 AND is_active=1;")),
                 QStringLiteral("0"));
        // All five seeded rows are still there, because superseding updates rows and never deletes
        // them.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM workflow_rule_hits;")),
                 QStringLiteral("5"));
    }

    void typedReplacementKeepsOtherTypesActive()
    {
        WorkflowTestDatabase db;
        QVERIFY(seed(db.path()));
        WorkflowRuleHitRepository repo(db.path());
        QString error;
        // The type argument chooses which active hits are superseded. Only old-null is a
        // consistency_check, so old-empty stays active. The new hit is accepted although its own
        // type, anything, differs from the argument.
        QVERIFY(repo.replaceActiveHitsOfType(1, QStringLiteral("issues"), 5,
                                             QStringLiteral("consistency_check"),
                                             {hit(QStringLiteral("typed-new"), QStringLiteral("anything"))},
                                             error));
        QCOMPARE(state(db.path()),
                 QStringLiteral("old-null:0:1:Superseded by latest workflow validation. "
                                "old-empty:1:0: resolved:0:1:fixed other-entity:1:0:<null> "
                                "other-incident:1:0:<null> typed-new:1:0:"));
    }

    void refusedHitUndoesTheWholeReplacement_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("engine");
        // The numbers select the field that the test spoils; 4 falls to the default branch of its
        // switch. The texts quote the schema's CHECK expressions and must follow any change to
        // them.
        const QList<QPair<int, QString>> cases{
            {0, "CHECK constraint failed: length(message_text) BETWEEN 1 AND 1000"},
            {1, "CHECK constraint failed: length(rule_name) BETWEEN 1 AND 200"},
            {2, "CHECK constraint failed: length(rule_type) BETWEEN 1 AND 50"},
            {3, "CHECK constraint failed: length(severity) BETWEEN 1 AND 30"},
            {4, "CHECK constraint failed: length(resolution_note) <= 1000"},
        };
        // Gives ten rows, named from all 0 to typed 4, so both replace methods meet the same five
        // refusals.
        for (bool typed : {false, true})
            for (const auto &c : cases)
                QTest::addRow("%s %d", typed ? "typed" : "all", c.first) << typed << c.first << c.second;
    }

    void refusedHitUndoesTheWholeReplacement()
    {
        QFETCH(bool, typed);
        QFETCH(int, which);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        QVERIFY(seed(db.path()));
        const QString before = cliDump(db.path());
        WorkflowRuleHitRepository repo(db.path());
        WorkflowRuleHitRecord bad = hit(QStringLiteral("bad"));
        switch (which) {
        case 0: bad.message_text.clear(); break;
        case 1: bad.rule_name.clear(); break;
        // In the typed run this is refused even though the type argument is issue_quality, so the
        // value written to the row is the hit's own rule_type and not the argument.
        case 2: bad.rule_type.clear(); break;
        case 3: bad.severity.clear(); break;
        default: bad.resolution_note = QString(1001, QLatin1Char('r')); break;
        }
        QString error;
        // The good hit comes first on purpose: by the time the bad one is refused, old hits have
        // been superseded and one new row added, so there is real work to undo.
        const QVector<WorkflowRuleHitRecord> hits{hit(QStringLiteral("good")), bad};
        const bool ok = typed
            ? repo.replaceActiveHitsOfType(1, QStringLiteral("issues"), 5, QStringLiteral("issue_quality"), hits, error)
            : repo.replaceActiveHits(1, QStringLiteral("issues"), 5, hits, error);
        QVERIFY(!ok);
        // The two methods use different prefixes, which tells a reader of the error which of them
        // failed.
        QCOMPARE(error, (typed ? QStringLiteral("Failed to store typed workflow rule hit: ")
                               : QStringLiteral("Failed to store workflow rule hit: ")) + engine);
        // Neither the supersede nor the first new hit stays.
        QCOMPARE(cliDump(db.path()), before);
        // The repository is usable afterwards.
        QVERIFY(repo.replaceActiveHits(1, QStringLiteral("issues"), 5, {hit(QStringLiteral("good"))}, error));
    }

    void lockedDatabaseRefusesBeforeAnyChange()
    {
        WorkflowTestDatabase db;
        QVERIFY(seed(db.path()));
        const QString before = cliDump(db.path());
        RawConnection holder(db.path());
        // Takes the write lock at once without changing anything. The repository can still open
        // the file but cannot start writing.
        QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE;")));
        WorkflowRuleHitRepository repo(db.path());
        QString error;
        QVERIFY(!repo.replaceActiveHits(1, QStringLiteral("issues"), 5, {hit(QStringLiteral("x"))}, error));
        // The busy text arrives without any "Failed to" prefix, unlike the errors from single
        // statements.
        QCOMPARE(error, QString::fromLatin1(SqliteConnection::busyWriteText()));
        // Even with no hits to add, the call needs the write lock, since resolving old hits is a
        // write as well.
        QVERIFY(!repo.replaceActiveHitsOfType(1, QStringLiteral("issues"), 5, QStringLiteral("t"), {}, error));
        QCOMPARE(error, QString::fromLatin1(SqliteConnection::busyWriteText()));
        QVERIFY(holder.exec(QStringLiteral("ROLLBACK;")));
        QCOMPARE(cliDump(db.path()), before);
    }

    void listIsActiveFirstThenNewest()
    {
        WorkflowTestDatabase db;
        QVERIFY(seed(db.path()));
        RawConnection raw(db.path());
        // Shares its time with old-empty but has the higher id, and belongs to a third entity,
        // since the list covers the whole incident.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO workflow_rule_hits (incident_id, entity_name, entity_id, rule_name, rule_type, "
            "severity, message_text, is_active, triggered_at) VALUES "
            "(1, 'issues', 7, 'same-second', 't', 's', 'm', 1, '2026-01-01 09:00:00');")));
        WorkflowRuleHitRepository repo(db.path());
        QVector<WorkflowRuleHitRecord> list{WorkflowRuleHitRecord()};
        QString error;
        QVERIFY(repo.listByIncident(1, list, error));
        QStringList got;
        for (const WorkflowRuleHitRecord &r : list)
            got << r.rule_name;
        // At 09:00 same-second precedes old-empty by id, then come old-null at 08:00 and
        // other-entity at 07:00. The inactive hit is last, and other-incident is absent.
        QCOMPARE(got, (QStringList{"same-second", "old-empty", "old-null", "other-entity", "resolved"}));
        const WorkflowRuleHitRecord &resolved = list.last();
        QVERIFY(!resolved.is_active);
        QCOMPARE(resolved.resolved_at, QStringLiteral("2025-12-02 08:00:00"));
        QCOMPARE(resolved.resolution_note, QStringLiteral("fixed"));
        QCOMPARE(resolved.incident_id, 1);
        QCOMPARE(resolved.entity_id, 5);
        // old-null has NULL in both columns, and they are read as empty strings.
        QCOMPARE(list.at(2).resolved_at, QString());
        QCOMPARE(list.at(2).resolution_note, QString());
        QVERIFY(list.at(2).is_active);
    }

    void failuresWithoutHandleOrTable()
    {
        QTemporaryDir dir;
        WorkflowRuleHitRepository none(dir.path());
        QVector<WorkflowRuleHitRecord> list{WorkflowRuleHitRecord()};
        QString error;
        // The leftover record must be gone even though the call fails, so a caller never sees old
        // hits after an error.
        QVERIFY(!none.listByIncident(1, list, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare workflow rule-hit list"));
        QVERIFY(list.isEmpty());
        // With no usable handle the complaint comes from preparing the resolution step, not from
        // the lock, so the busy text stays reserved for real contention.
        QVERIFY(!none.replaceActiveHits(1, QStringLiteral("issues"), 1, {}, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare workflow rule-hit resolution"));

        WorkflowRuleHitRepository empty(QDir(dir.path()).filePath(QStringLiteral("empty.db")));
        // No hits are passed, yet the missing table is reported, because the resolution statement
        // is prepared whether or not there is anything to insert.
        QVERIFY(!empty.replaceActiveHits(1, QStringLiteral("issues"), 1, {}, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare workflow rule-hit resolution: no such table: workflow_rule_hits"));
        QVERIFY(!empty.replaceActiveHitsOfType(1, QStringLiteral("issues"), 1, QStringLiteral("t"), {}, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare typed workflow rule-hit resolution: no such table: workflow_rule_hits"));
    }

    void readerTakesTheNoteOnlyWhenPresent()
    {
        SqliteRow row;
        // Ten cells are too few, so a default record comes back, and its is_active is true. Had
        // the cells been read, the 0 would have made it false, as happens once the eleventh cell
        // is added.
        for (int i = 0; i < 10; ++i)
            row << QStringLiteral("0");
        QVERIFY(WorkflowRuleHitRepository::readRow(row).is_active);
        row << QStringLiteral("resolved");
        const WorkflowRuleHitRecord r = WorkflowRuleHitRepository::readRow(row);
        QVERIFY(!r.is_active);
        QCOMPARE(r.resolved_at, QStringLiteral("resolved"));
        QVERIFY(r.resolution_note.isEmpty());
        // The note is the twelfth cell and optional: eleven cells already give a full record with
        // an empty note, whereas the override reader insists on twelve.
        row << QStringLiteral("note");
        QCOMPARE(WorkflowRuleHitRepository::readRow(row).resolution_note, QStringLiteral("note"));
    }
};

QTEST_GUILESS_MAIN(tst_WorkflowRuleHitRepository)
#include "tst_WorkflowRuleHitRepository.moc"
