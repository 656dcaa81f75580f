/*
 * Checks three repositories against SQLite databases: one records where an entity came from, the
 * other two hold policy rules and escalation rules. Provenance is written by an upsert keyed on
 * the entity, while the rule repositories insert when the record's id is 0 and update otherwise. A
 * fresh WorkflowTestDatabase already contains five policy rules and five escalation rules, and
 * several expected ids and orders build on those seeds. Stored results are mostly verified outside
 * the repositories, through sqliteCli, cliDump or a raw connection. The closing tests cover a path
 * that cannot be opened and rows with too few columns.
 */
#include "WorkflowTestDatabase.h"
#include "SqliteTestSupport.h"

#include "workflow/repositories/ReviewedChangeEscalationRuleRepository.h"
#include "workflow/repositories/WorkflowPolicyRuleRepository.h"
#include "workflow/repositories/WorkflowSourceMetadataRepository.h"

#include <QDir>
#include <QtTest>

#include <algorithm>

namespace {

// Entity name and entity id together form the key that upsert matches on; the incident id is
// ordinary data. Two records built with the same entity therefore address the same row, whatever
// incident they name.
WorkflowSourceMetadataRecord provenance(int incidentId, const QString &entity, int entityId,
                                        const QString &type = QStringLiteral("template"))
{
    WorkflowSourceMetadataRecord r;
    r.incident_id = incidentId;
    r.entity_name = entity;
    r.entity_id = entityId;
    r.source_type = type;
    r.source_detail = QStringLiteral("issue template 4");
    return r;
}

// The rule id stays at 0, so saving this record inserts. The level 'warn' is one of the three the
// table allows; tests that want a refusal overwrite it.
WorkflowPolicyRuleRecord policy(const QString &code, const QString &scope, const QString &name)
{
    WorkflowPolicyRuleRecord r;
    r.policy_code = code;
    r.policy_name = name;
    r.policy_scope = scope;
    r.enforcement_level = QStringLiteral("warn");
    r.message_text = QStringLiteral("Needs a reason.");
    return r;
}

// Rows as "key|...|id" read by the shell, in the order a C++ sort gives them.
QStringList sortedRows(const QString &path, const QString &sql)
{
    // Dropping empty parts removes the piece after a trailing newline, which would otherwise sort
    // to the front as an extra row.
    QStringList rows = sqliteCli(path, sql).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // QString compares by code unit, which for plain ASCII agrees with SQLite's default binary
    // order. The whole joined line is compared as text, so an id of 10 would come before 9; keep
    // that in mind when adding rows that tie on the earlier parts.
    std::sort(rows.begin(), rows.end());
    return rows;
}

}

// Tests that need a database create their own, so the seeded rules are back in their starting
// state for each of them, and the ids expected for new rules do not depend on test order.
class tst_ProvenanceGovernanceRepositories : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure here stops the remaining slots, so a broken setup is reported once with its
        // own text.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    // Writes the same entity twice and checks which columns follow the second write (incident,
    // type, detail, update time) and which survive it (row id, creation time).
    void upsertKeepsKeyAndCreationTime()
    {
        WorkflowTestDatabase db;
        WorkflowSourceMetadataRepository repo(db.path());
        WorkflowSourceMetadataRecord first = provenance(1, QStringLiteral("question_sets_v2"), 3);
        QString error = QStringLiteral("untouched");
        QVERIFY(repo.upsert(first, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        // Unlike the save methods, upsert does not hand the new key back; the record still says 0
        // after a successful insert.
        QCOMPARE(first.workflow_source_metadata_id, 0);
        // Both stamps are moved back to 2020 because the two writes may fall within the same
        // second, and then a refreshed updated_at could not be told from an unchanged one.
        RawConnection raw(db.path());
        QVERIFY(raw.exec(QStringLiteral(
            "UPDATE workflow_source_metadata SET created_at='2020-01-01 00:00:00', updated_at='2020-01-01 00:00:00';")));

        // Same entity, different incident: the existing row moves to incident 2 instead of a
        // second row appearing.
        WorkflowSourceMetadataRecord second = provenance(2, QStringLiteral("question_sets_v2"), 3,
                                                         QStringLiteral("fallback_generator"));
        second.source_detail.clear();
        // An id set by the caller is ignored. The expected row still shows 1 as the key, not 55.
        second.workflow_source_metadata_id = 55;
        QVERIFY(repo.upsert(second, error));
        // The parts are: one row, key 1, incident 2, the new type, 00 for a detail that is not
        // NULL and has length 0, the old creation time, and 1 for a changed update time. The max()
        // calls merely pick the single row's values.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT count(*)||'|'||max(workflow_source_metadata_id)||'|'||max(incident_id)||'|'||"
                     "max(source_type)||'|'||(max(source_detail) IS NULL)||length(max(source_detail))||'|'||"
                     "max(created_at)||'|'||(max(updated_at)<>'2020-01-01 00:00:00') FROM workflow_source_metadata;")),
                 QStringLiteral("1|1|2|fallback_generator|00|2020-01-01 00:00:00|1"));
    }

    void listIsOneIncidentByEntity()
    {
        WorkflowTestDatabase db;
        WorkflowSourceMetadataRepository repo(db.path());
        QString error;
        // The entities are given out of order, 9 before 2 and questions before plans, so insertion
        // order cannot pass for the sorted one. The third record belongs to incident 2 and must
        // not be listed.
        const QVector<WorkflowSourceMetadataRecord> input{
            provenance(1, QStringLiteral("questions_v2"), 9), provenance(1, QStringLiteral("exam_plans"), 4),
            provenance(2, QStringLiteral("exam_plans"), 1), provenance(1, QStringLiteral("questions_v2"), 2)};
        for (const WorkflowSourceMetadataRecord &r : input)
            QVERIFY(repo.upsert(r, error));
        // The earlier test showed that upsert stores a cleared detail as empty text, so a NULL
        // detail has to be written by raw SQL.
        RawConnection raw(db.path());
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO workflow_source_metadata (incident_id, entity_name, entity_id, source_type, source_detail) "
            "VALUES (1, 'incident_issues', 1, 'manual', NULL);")));
        // The list begins with a blank record, which would show up in the result if listing
        // appended instead of replacing.
        QVector<WorkflowSourceMetadataRecord> list{WorkflowSourceMetadataRecord()};
        QVERIFY(repo.listByIncident(1, list, error));
        QStringList got;
        for (const WorkflowSourceMetadataRecord &r : list)
            got << r.entity_name + QLatin1Char('/') + QString::number(r.entity_id);
        // Sorted by entity name, then by entity id. Incident 2's exam_plans/1 is absent although
        // it would have come first.
        QCOMPARE(got, (QStringList{"exam_plans/4", "incident_issues/1", "questions_v2/2", "questions_v2/9"}));
        QVERIFY(list.at(1).source_detail.isEmpty());
        QCOMPARE(list.at(0).source_detail, QStringLiteral("issue template 4"));
        QCOMPARE(list.at(0).incident_id, 1);
        QVERIFY(!list.at(0).created_at.isEmpty());
        QVERIFY(!list.at(0).updated_at.isEmpty());
    }

    void refusedProvenanceChangesNothing_data()
    {
        // The number selects which field the test body spoils; the text is the engine's part of
        // the message, compared exactly. A changed limit in the table has to be changed here too.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("engine");
        QTest::newRow("empty type") << 0 << "CHECK constraint failed: length(source_type) BETWEEN 1 AND 50";
        QTest::newRow("long detail") << 1 << "CHECK constraint failed: length(source_detail) <= 500";
        QTest::newRow("empty entity") << 2 << "CHECK constraint failed: length(entity_name) BETWEEN 1 AND 50";
        QTest::newRow("long entity") << 3 << "CHECK constraint failed: length(entity_name) BETWEEN 1 AND 50";
    }

    void refusedProvenanceChangesNothing()
    {
        QFETCH(int, which);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        WorkflowSourceMetadataRepository repo(db.path());
        QString error;
        // A valid row is stored first so that the dump has something a bad write could damage.
        QVERIFY(repo.upsert(provenance(1, QStringLiteral("exam_plans"), 4), error));
        const QString before = cliDump(db.path());
        // The same key takes the conflict update, which is refused as the insert would be.
        WorkflowSourceMetadataRecord r = provenance(1, QStringLiteral("exam_plans"), 4);
        // Cases 0 and 1 keep the stored key, so they attempt to overwrite the existing row. Cases
        // 2 and 3 change the entity name and so attempt a new one.
        switch (which) {
        case 0: r.source_type.clear(); break;
        // One character past the limit of 500; the entity name below is likewise one past its
        // limit of 50.
        case 1: r.source_detail = QString(501, QLatin1Char('d')); break;
        case 2: r.entity_name.clear(); break;
        default: r.entity_name = QString(51, QLatin1Char('e')); break;
        }
        QVERIFY(!repo.upsert(r, error));
        QCOMPARE(error, QStringLiteral("Failed to save workflow source metadata: ") + engine);
        // The refused overwrite must leave the old values and the update time in place, which the
        // full dump shows.
        QCOMPARE(cliDump(db.path()), before);
    }

    void policyListOrderAndSave()
    {
        WorkflowTestDatabase db;
        WorkflowPolicyRuleRepository repo(db.path());
        QString error;
        WorkflowPolicyRuleRecord added = policy(QStringLiteral("a_code"), QStringLiteral("exam_preparation"),
                                                QStringLiteral("Another exam rule"));
        // An empty message and an inactive flag differ from what the helper and the record
        // defaults give, so both have to travel through the insert to be seen below.
        added.message_text.clear();
        added.active_flag = false;
        QVERIFY(repo.save(added, error));
        // Five seeded rules take ids 1 to 5. Adding a seeded rule to the schema shifts this number
        // and the list size checked below.
        QCOMPARE(added.workflow_policy_rule_id, 6);
        // The result 000 reads as: message not NULL, length 0, rule inactive.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT (message_text IS NULL)||length(message_text)||active_flag FROM workflow_policy_rules "
                     "WHERE policy_code='a_code';")),
                 QStringLiteral("000"));

        QVector<WorkflowPolicyRuleRecord> list;
        QVERIFY(repo.list(list, error));
        QStringList got;
        // Builds the same joined text as the shell query below, so the list's order is compared
        // with a sort by scope, then name, then id. Inactive rules are included, as the added one
        // shows.
        for (const WorkflowPolicyRuleRecord &r : list)
            got << r.policy_scope + QLatin1Char('|') + r.policy_name + QLatin1Char('|')
                       + QString::number(r.workflow_policy_rule_id);
        // Checked separately so that a wrong row count is reported as a plain number before the
        // long lists are compared.
        QCOMPARE(got.size(), 6);
        QCOMPARE(got, sortedRows(db.path(), QStringLiteral(
                          "SELECT policy_scope||'|'||policy_name||'|'||workflow_policy_rule_id FROM workflow_policy_rules;")));
        // Looked up by code because its position depends on the scope and name order and changes
        // when rules are added.
        const auto seeded = std::find_if(list.cbegin(), list.cend(), [](const WorkflowPolicyRuleRecord &r) {
            return r.policy_code == QLatin1String("pretest_unlock_requires_reason");
        });
        QVERIFY(seeded != list.cend());
        QCOMPARE(seeded->enforcement_level, QStringLiteral("block"));
        QCOMPARE(seeded->message_text, QStringLiteral("Unlocking a completed pretest review needs a recorded reason."));
        QVERIFY(seeded->active_flag);
        QVERIFY(!seeded->updated_at.isEmpty());

        // The iterator gives read-only access to the list, so the change is made on a copy. The
        // copy keeps the seeded id, which makes this save an update.
        WorkflowPolicyRuleRecord edit = *seeded;
        edit.enforcement_level = QStringLiteral("off");
        QVERIFY(repo.save(edit, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT enforcement_level FROM workflow_policy_rules WHERE policy_code='pretest_unlock_requires_reason';")),
                 QStringLiteral("off"));

        const QString before = cliDump(db.path());
        // Id 900 matches no rule, so the update touches nothing and save still returns true. The
        // new code 'ghost' would make an accidental insert succeed and therefore show in the dump.
        WorkflowPolicyRuleRecord ghost = edit;
        ghost.workflow_policy_rule_id = 900;
        ghost.policy_code = QStringLiteral("ghost");
        QVERIFY(repo.save(ghost, error));
        QCOMPARE(cliDump(db.path()), before);
    }

    // Covers the unique policy code on both paths, insert and update, and the permitted levels on
    // insert.
    void refusedPolicySaves_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("engine");
        QTest::newRow("duplicate code") << 0 << "UNIQUE constraint failed: workflow_policy_rules.policy_code";
        QTest::newRow("unknown level") << 1 << "CHECK constraint failed: enforcement_level IN ('off', 'warn', 'block')";
        QTest::newRow("empty level") << 2 << "CHECK constraint failed: enforcement_level IN ('off', 'warn', 'block')";
        QTest::newRow("flag on update") << 3 << "UNIQUE constraint failed: workflow_policy_rules.policy_code";
    }

    void refusedPolicySaves()
    {
        QFETCH(int, which);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        WorkflowPolicyRuleRepository repo(db.path());
        // Taken before any save, so the baseline is the seeded content alone.
        const QString before = cliDump(db.path());
        WorkflowPolicyRuleRecord r = policy(QStringLiteral("new_code"), QStringLiteral("s"), QStringLiteral("n"));
        switch (which) {
        case 0: r.policy_code = QStringLiteral("pretest_unlock_requires_reason"); break;
        case 1: r.enforcement_level = QStringLiteral("deny"); break;
        case 2: r.enforcement_level.clear(); break;
        default:
            // An update that takes another rule's code.
            r.workflow_policy_rule_id = 1;
            // This works only while the rule with id 1 has a different code; if the seeds were
            // reordered so that it owned this one, the update would succeed and the test would
            // fail.
            r.policy_code = QStringLiteral("pretest_unlock_requires_reason");
            break;
        }
        QString error;
        // This is 0 in the insert cases and 1 in the update case. A refused save must not alter
        // it, or a corrected retry would take the wrong path.
        const int idBefore = r.workflow_policy_rule_id;
        QVERIFY(!repo.save(r, error));
        // Inserts and updates share this one message, whereas the pretest review repositories name
        // the operation that failed.
        QCOMPARE(error, QStringLiteral("Failed to save workflow policy: ") + engine);
        QCOMPARE(r.workflow_policy_rule_id, idBefore);
        QCOMPARE(cliDump(db.path()), before);
    }

    void escalationDefaultsListOrderAndRefusal()
    {
        WorkflowTestDatabase db;
        ReviewedChangeEscalationRuleRepository repo(db.path());
        // Only code, name and metric are filled in, so the row stored below reveals the record's
        // defaults.
        ReviewedChangeEscalationRuleRecord fresh;
        fresh.rule_code = QStringLiteral("from_default");
        fresh.rule_name = QStringLiteral("A default rule");
        fresh.metric_key = QStringLiteral("major_change_count");
        QString error;
        QVERIFY2(repo.save(fresh, error), qPrintable(error));
        QCOMPARE(fresh.reviewed_change_escalation_rule_id, 6);
        // Expected parts: threshold 1, window 30, not limited to legal review, active, a filter
        // that is not NULL with length 0, and an enforcement level of length 0. An empty level is
        // accepted here, although policy rules refuse one.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT threshold_count||'|'||window_days||'|'||legal_review_only||'|'||active_flag||'|'||"
                     "(issue_type_filter IS NULL)||length(issue_type_filter)||'|'||length(enforcement_level) "
                     "FROM reviewed_change_escalation_rules WHERE rule_code='from_default';")),
                 QStringLiteral("1|30|0|1|00|0"));

        ReviewedChangeEscalationRuleRecord retired = fresh;
        // The copy brought along the id 6 that the first save wrote; without this reset the save
        // would overwrite that rule instead of adding another.
        retired.reviewed_change_escalation_rule_id = 0;
        retired.rule_code = QStringLiteral("retired");
        // By name alone this rule would lead the list, and being inactive should send it to the
        // end, so the name puts the two sort keys in conflict.
        retired.rule_name = QStringLiteral("AAA retired first by name");
        retired.active_flag = false;
        retired.threshold_count = 7;
        retired.window_days = 365;
        retired.legal_review_only = true;
        retired.issue_type_filter = QStringLiteral("theft");
        retired.quality_category_filter = QStringLiteral("poor_data_quality");
        retired.enforcement_level = QStringLiteral("block");
        QVERIFY(repo.save(retired, error));

        QVector<ReviewedChangeEscalationRuleRecord> list{ReviewedChangeEscalationRuleRecord()};
        QVERIFY(repo.list(list, error));
        QStringList got;
        // Active rules become 0 and inactive ones 1, the same value as 1-active_flag in the query,
        // so that plain text sorting puts the active ones first.
        for (const ReviewedChangeEscalationRuleRecord &r : list)
            got << QString::number(r.active_flag ? 0 : 1) + QLatin1Char('|') + r.rule_name;
        QCOMPARE(got, sortedRows(db.path(), QStringLiteral(
                          "SELECT (1-active_flag)||'|'||rule_name FROM reviewed_change_escalation_rules;")));
        // States the point of the name chosen above: the inactive rule comes last despite its AAA.
        QCOMPARE(got.last(), QStringLiteral("1|AAA retired first by name"));
        // A reference into the list, valid as long as the list is not refilled or changed; the
        // checks that use it come before any other call on the repository.
        const ReviewedChangeEscalationRuleRecord &read = list.last();
        QCOMPARE(read.threshold_count, 7);
        QCOMPARE(read.window_days, 365);
        QVERIFY(read.legal_review_only);
        QCOMPARE(read.issue_type_filter, QStringLiteral("theft"));
        QCOMPARE(read.quality_category_filter, QStringLiteral("poor_data_quality"));
        QCOMPARE(read.enforcement_level, QStringLiteral("block"));
        QVERIFY(!read.created_at.isEmpty());
        // A seeded NULL filter reads as empty text.
        QVERIFY(list.first().issue_type_filter.isEmpty());

        const QString before = cliDump(db.path());
        // The code belongs to a seeded rule and the id is 0, so this is an insert that collides on
        // the unique code.
        ReviewedChangeEscalationRuleRecord duplicate;
        duplicate.rule_code = QStringLiteral("major_changes_30_days");
        QVERIFY(!repo.save(duplicate, error));
        QCOMPARE(error, QStringLiteral("Failed to save reviewed change escalation rule: UNIQUE constraint failed: "
                                       "reviewed_change_escalation_rules.rule_code"));
        QCOMPARE(duplicate.reviewed_change_escalation_rule_id, 0);
        QCOMPARE(cliDump(db.path()), before);

        // The earlier save put the new id into this record, so saving again updates. Had the id
        // stayed 0, the code 'retired' would have collided with its own row.
        retired.rule_name = QStringLiteral("Renamed");
        QVERIFY(repo.save(retired, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT rule_name FROM reviewed_change_escalation_rules WHERE rule_code='retired';")),
                 QStringLiteral("Renamed"));
    }

    void failuresWithoutHandle()
    {
        // A directory path cannot be opened as a database, so every call below fails while
        // preparing its statement. The constructors themselves report nothing.
        QTemporaryDir dir;
        WorkflowSourceMetadataRepository provenanceRepo(dir.path());
        WorkflowPolicyRuleRepository policyRepo(dir.path());
        ReviewedChangeEscalationRuleRepository escalationRepo(dir.path());
        QString error;
        // The lists in this test start with one blank record, which proves that they are emptied
        // on failure as well and callers are not left with stale rows.
        QVector<WorkflowSourceMetadataRecord> p{WorkflowSourceMetadataRecord()};
        QVERIFY(!provenanceRepo.listByIncident(1, p, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare workflow source metadata list"));
        QVERIFY(p.isEmpty());
        // Upsert can take a temporary because it writes nothing back, while the save calls below
        // need a named record to receive the id.
        QVERIFY(!provenanceRepo.upsert(WorkflowSourceMetadataRecord(), error));
        QCOMPARE(error, QStringLiteral("Failed to prepare workflow source metadata save"));
        QVector<WorkflowPolicyRuleRecord> pol{WorkflowPolicyRuleRecord()};
        QVERIFY(!policyRepo.list(pol, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare workflow policy query"));
        QVERIFY(pol.isEmpty());
        WorkflowPolicyRuleRecord pr;
        QVERIFY(!policyRepo.save(pr, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare workflow policy save"));
        QVector<ReviewedChangeEscalationRuleRecord> esc{ReviewedChangeEscalationRuleRecord()};
        QVERIFY(!escalationRepo.list(esc, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare reviewed change escalation query"));
        QVERIFY(esc.isEmpty());
        ReviewedChangeEscalationRuleRecord er;
        QVERIFY(!escalationRepo.save(er, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare reviewed change escalation save"));
    }

    void readersNeedTheirColumns()
    {
        SqliteRow row;
        // Seven cells are one too few for both readers, so they fall back to a default record: id
        // 0 rather than 2, and for a policy an active flag of true.
        for (int i = 0; i < 7; ++i)
            row << QStringLiteral("2");
        QCOMPARE(WorkflowSourceMetadataRepository::readRow(row).workflow_source_metadata_id, 0);
        QCOMPARE(WorkflowPolicyRuleRepository::readRow(row).workflow_policy_rule_id, 0);
        QVERIFY(WorkflowPolicyRuleRepository::readRow(row).active_flag);
        // The eighth cell is the last one for provenance, its updated_at, but created_at for a
        // policy. A policy's updated_at comes after that and may be missing.
        row << QStringLiteral("created");
        QCOMPARE(WorkflowSourceMetadataRepository::readRow(row).updated_at, QStringLiteral("created"));
        QCOMPARE(WorkflowPolicyRuleRepository::readRow(row).created_at, QStringLiteral("created"));
        QVERIFY(WorkflowPolicyRuleRepository::readRow(row).updated_at.isEmpty());

        SqliteRow esc;
        // Ten zeros are one cell short, and the defaults 1 and 30 come back. Zero-filled cells
        // make it plain that the values did not come from the row.
        for (int i = 0; i < 10; ++i)
            esc << QStringLiteral("0");
        QCOMPARE(ReviewedChangeEscalationRuleRepository::readRow(esc).threshold_count, 1);
        QCOMPARE(ReviewedChangeEscalationRuleRepository::readRow(esc).window_days, 30);
        // With eleven cells the row is read, and its zeros replace the defaults: threshold 0 and
        // inactive. The reader does not raise a stored 0 to the default of 1.
        esc << QStringLiteral("0");
        const ReviewedChangeEscalationRuleRecord r = ReviewedChangeEscalationRuleRepository::readRow(esc);
        QCOMPARE(r.threshold_count, 0);
        QVERIFY(!r.active_flag);
        QVERIFY(r.created_at.isEmpty());
        // Both time stamps are optional and are taken one at a time, so a row that ends after
        // created_at leaves updated_at empty.
        esc << QStringLiteral("c");
        QCOMPARE(ReviewedChangeEscalationRuleRepository::readRow(esc).created_at, QStringLiteral("c"));
        QVERIFY(ReviewedChangeEscalationRuleRepository::readRow(esc).updated_at.isEmpty());
    }
};

// Runs without a GUI, as these tests touch only files and rows. Keep the .moc include below it,
// since the class with Q_OBJECT has no header of its own.
QTEST_GUILESS_MAIN(tst_ProvenanceGovernanceRepositories)
#include "tst_ProvenanceGovernanceRepositories.moc"
