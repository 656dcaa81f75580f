/*
 * Exercises the SQLite repositories for suitability reviews, consents and jurisdiction rules
 * through their save, list and lookup calls. Tests that need stored rows build their own
 * WorkflowTestDatabase, write through a repository or a RawConnection, and check the outcome by
 * reading back, by sqliteCli queries or by comparing cliDump snapshots. The sample builders give
 * records that the tables accept, so a test changes just the fields it is about. Refusal tests are
 * data driven: a row names the field to spoil and the engine message that must come back. Two
 * tests need no schema: one points the repositories at a directory, the other feeds hand-built
 * rows to the readRow functions.
 */
#include "WorkflowTestDatabase.h"
#include "SqliteTestSupport.h"

#include "workflow/repositories/ConsentRepository.h"
#include "workflow/repositories/JurisdictionRuleRepository.h"
#include "workflow/repositories/SuitabilityReviewRepository.h"

#include <QtTest>

namespace {

// The id stays at its default of 0, which is what makes save insert instead of update. One status
// is "concern" while the other five checks are "ok", so a test can tell that column from its
// neighbours after a read.
SuitabilityReviewRecord sampleReview(int incident = 1, int person = 2,
                                     const QString &when = QStringLiteral("2026-05-01 09:00"))
{
    SuitabilityReviewRecord r;
    r.incident_id = incident;
    r.case_person_id = person;
    r.reviewer = QStringLiteral("examiner.a");
    r.review_datetime = when;
    r.language_comprehension_status = QStringLiteral("ok");
    r.orientation_status = QStringLiteral("ok");
    r.intoxication_status = QStringLiteral("ok");
    r.medical_concern_status = QStringLiteral("concern");
    r.distress_status = QStringLiteral("ok");
    r.voluntariness_status = QStringLiteral("ok");
    r.final_suitability_status = QStringLiteral("suitable_with_caution");
    r.notes = QStringLiteral("Takes blood pressure medication");
    return r;
}

// The person is fixed at 2 and the id stays 0, so saving the result inserts a new row. Tests that
// need a refused consent clear accepted_flag afterwards.
ConsentRecord sampleConsent(int incident = 1, const QString &when = QStringLiteral("2026-05-01 09:30"))
{
    ConsentRecord r;
    r.incident_id = incident;
    r.case_person_id = 2;
    r.consent_type = QStringLiteral("examination");
    r.consent_version = QStringLiteral("v3");
    r.consent_datetime = when;
    r.accepted_flag = true;
    r.witness_name = QStringLiteral("N. Witness");
    r.notes = QStringLiteral("signed on paper");
    return r;
}

// active_flag is left out on purpose of the arguments and the body: the record's own default
// applies, and ruleListsAndOrder checks that this default is true.
JurisdictionRuleRecord sampleRule(const QString &code = QStringLiteral("FR"),
                                  const QString &useCase = QStringLiteral("employment"))
{
    JurisdictionRuleRecord r;
    r.jurisdiction_code = code;
    r.use_case_type = useCase;
    r.restriction_level = QStringLiteral("restricted");
    r.rule_summary = QStringLiteral("Only with written consent");
    r.requires_legal_review = true;
    return r;
}

// A time far in the past, in the year-first text form whose string order is also time order. Tests
// write it into updated_at and later ask for updated_at > oldStamp(), which proves a refresh
// without waiting for the clock to move on by a second.
QString oldStamp()
{
    return QStringLiteral("2000-01-01 00:00:00");
}

}

// Qt Test runs the private slots as tests, with initTestCase first, and takes the rows for a test
// from the slot of the same name ending in _data. The class has no fields, so nothing carries over
// from one test to the next through it.
class tst_SuitabilityConsentRuleRepositories : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure inside initTestCase makes Qt Test skip the remaining tests, so a broken setup
        // is reported once with its own message instead of once per test.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    // ---- suitability reviews

    void personWithoutReviewGetsFreshRecord()
    {
        WorkflowTestDatabase db;
        SuitabilityReviewRepository repo(db.path());
        // A review of person 3 in the same incident: the lookup for person 2 must filter on the
        // person too, or it would return this row.
        SuitabilityReviewRecord other = sampleReview(1, 3);
        // The error text is seeded so that the check after the lookup can show that successful
        // calls leave it alone. Callers therefore have to go by the return value, not by whether
        // the text is empty.
        QString error = QStringLiteral("untouched");
        QVERIFY(repo.save(other, error));
        // The output record starts with foreign ids, a reviewer and a status. If the lookup merely
        // set the two ids, the old reviewer and status would remain and the isEmpty checks below
        // would fail.
        SuitabilityReviewRecord out = sampleReview(9, 9);
        out.suitability_review_id = 44;
        // Finding no review counts as success. The caller gets a blank record with id 0 and the
        // requested incident and person filled in, ready to be edited and passed to save as an
        // insert.
        QVERIFY(repo.getLatestForCasePerson(1, 2, out, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(out.suitability_review_id, 0);
        QCOMPARE(out.incident_id, 1);
        QCOMPARE(out.case_person_id, 2);
        QVERIFY(out.reviewer.isEmpty());
        QVERIFY(out.final_suitability_status.isEmpty());
        QVERIFY(out.created_at.isEmpty());
    }

    // Two orders are kept apart here. getLatestForCasePerson goes by the highest id, meaning the
    // review saved last, while listByIncident sorts by review time, newest first, and breaks ties
    // by the higher id.
    void latestIsHighestIdWhileListFollowsReviewTime()
    {
        WorkflowTestDatabase db;
        SuitabilityReviewRepository repo(db.path());
        QString error;
        // The names refer to the order of saving, not to the review time: early is saved first but
        // carries 3 May, late is saved second and carries 1 May. Only with the two orders crossed
        // like this can the test tell them apart.
        SuitabilityReviewRecord early = sampleReview(1, 2, QStringLiteral("2026-05-03 09:00"));
        SuitabilityReviewRecord late = sampleReview(1, 2, QStringLiteral("2026-05-01 09:00"));
        late.final_suitability_status = QStringLiteral("postpone");
        SuitabilityReviewRecord undated = sampleReview(1, 4, QString());
        SuitabilityReviewRecord sameTime = sampleReview(1, 5, QStringLiteral("2026-05-01 09:00"));
        SuitabilityReviewRecord otherIncident = sampleReview(2, 2, QStringLiteral("2026-06-01 09:00"));
        // The loop goes over pointers so that save writes the new ids into these very records; the
        // comparisons below rely on those ids.
        for (SuitabilityReviewRecord *r : {&early, &late, &undated, &sameTime, &otherIncident})
            QVERIFY2(repo.save(*r, error), qPrintable(error));
        RawConnection raw(db.path());
        // A direct insert gives a row whose review time is NULL, next to the undated record that
        // went through the repository. SQLite ranks NULL below empty text, so in descending order
        // this row comes last.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO suitability_reviews(incident_id, case_person_id, final_suitability_status, "
            "review_datetime) VALUES(1, 6, 'suitable', NULL);")));

        SuitabilityReviewRecord latest;
        QVERIFY(repo.getLatestForCasePerson(1, 2, latest, error));
        // For person 2 of incident 1 the candidates are early and late. The review dated 3 May
        // loses to the one saved after it, so the status is "postpone".
        QCOMPARE(latest.suitability_review_id, late.suitability_review_id);
        QCOMPARE(latest.final_suitability_status, QStringLiteral("postpone"));
        QCOMPARE(latest.notes, late.notes);
        QCOMPARE(latest.medical_concern_status, QStringLiteral("concern"));
        QVERIFY(!latest.created_at.isEmpty());
        QVERIFY(!latest.updated_at.isEmpty());

        // The list starts with one stray record. The call has to empty it first, otherwise the
        // size below would be 6 and not 5.
        QVector<SuitabilityReviewRecord> list{sampleReview()};
        QVERIFY(repo.listByIncident(1, list, error));
        // Incident 1 has early, late, undated, sameTime and the raw row; otherIncident belongs to
        // incident 2 and must stay out even though its review time is the newest.
        QCOMPARE(list.size(), 5);
        QCOMPARE(list[0].suitability_review_id, early.suitability_review_id);
        // sameTime and late both carry 1 May 09:00, and sameTime was saved later, so its higher id
        // puts it first.
        QCOMPARE(list[1].suitability_review_id, sameTime.suitability_review_id);
        QCOMPARE(list[2].suitability_review_id, late.suitability_review_id);
        QCOMPARE(list[3].suitability_review_id, undated.suitability_review_id);
        QCOMPARE(list[4].case_person_id, 6);
        // A NULL review time reads back as an empty string, so a caller cannot tell it from a time
        // stored as empty text.
        QVERIFY(list[4].review_datetime.isEmpty());
    }

    // The id decides the path through save: 0 inserts and writes the new id back, any other value
    // used here updates the row with that id.
    void reviewSaveInsertsThenUpdatesEveryColumn()
    {
        WorkflowTestDatabase db;
        SuitabilityReviewRepository repo(db.path());
        SuitabilityReviewRecord review = sampleReview();
        QString error;
        QVERIFY2(repo.save(review, error), qPrintable(error));
        const int id = review.suitability_review_id;
        QVERIFY(id > 0);
        // After an insert, only the id is shown coming back: the creation time set in the database
        // does not reach the caller's record. It has to be read again to get the timestamps.
        QVERIFY(review.created_at.isEmpty());
        RawConnection raw(db.path());
        // Backdating the row makes the refresh of updated_at visible even if insert and update
        // fall within the same second.
        QVERIFY(raw.exec(QStringLiteral("UPDATE suitability_reviews SET updated_at='%1';").arg(oldStamp())));

        // Starting from a blank record, each column gets a short value of its own. A parameter
        // bound to the wrong column would then change the order of the pieces in the joined string
        // below.
        SuitabilityReviewRecord changed;
        changed.suitability_review_id = id;
        changed.incident_id = 7;
        changed.case_person_id = 8;
        changed.reviewer = QStringLiteral("r2");
        changed.review_datetime = QStringLiteral("d2");
        changed.language_comprehension_status = QStringLiteral("s1");
        changed.orientation_status = QStringLiteral("s2");
        changed.intoxication_status = QStringLiteral("s3");
        changed.medical_concern_status = QStringLiteral("s4");
        changed.distress_status = QStringLiteral("s5");
        changed.voluntariness_status = QStringLiteral("s6");
        changed.final_suitability_status = QStringLiteral("not_suitable");
        changed.notes = QStringLiteral("n2");
        QVERIFY2(repo.save(changed, error), qPrintable(error));
        QCOMPARE(changed.suitability_review_id, id);
        // The row is read as one string: incident 7 and person 8 give "78", then follow r2, d2, s1
        // to s6, not_suitable and n2. The final 1 is the result of updated_at>'2000-01-01
        // 00:00:00', which is why the text ends in "n21".
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT incident_id||case_person_id||reviewer||review_datetime||"
                     "language_comprehension_status||orientation_status||intoxication_status||"
                     "medical_concern_status||distress_status||voluntariness_status||"
                     "final_suitability_status||notes||(updated_at>'%1') FROM suitability_reviews;")
                               .arg(oldStamp())),
                 QStringLiteral("78r2d2s1s2s3s4s5s6not_suitablen21"));

        // Updating an id that has no row returns true and leaves the dump as it was. A true result
        // from save therefore means that the statement ran, not that a row was changed.
        const QString before = cliDump(db.path());
        SuitabilityReviewRecord ghost = sampleReview();
        ghost.suitability_review_id = id + 10;
        QVERIFY(repo.save(ghost, error));
        QCOMPARE(cliDump(db.path()), before);
    }

    // The first column is a label that spoil switches on, so it need not be a column name:
    // "final_long" stands for the over-long case of final_suitability_status. The second is the
    // text SQLite gives for a failed CHECK, which quotes the constraint's expression, so rewording
    // a constraint in the schema means changing the row here.
    void reviewRefusals_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("engine");
        QTest::newRow("empty final status") << "final_suitability_status"
            << "CHECK constraint failed: length(final_suitability_status) BETWEEN 1 AND 30";
        QTest::newRow("long final status") << "final_long"
            << "CHECK constraint failed: length(final_suitability_status) BETWEEN 1 AND 30";
        QTest::newRow("long reviewer") << "reviewer" << "CHECK constraint failed: length(reviewer) <= 150";
        QTest::newRow("long distress status") << "distress_status"
            << "CHECK constraint failed: length(distress_status) <= 30";
    }

    // A row is tried twice, as a new record and as an edit of a stored one, because the insert and
    // update paths report different prefixes in front of the same engine text.
    void reviewRefusals()
    {
        QFETCH(QString, field);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        SuitabilityReviewRepository repo(db.path());
        SuitabilityReviewRecord stored = sampleReview();
        QString error;
        QVERIFY(repo.save(stored, error));
        const QString before = cliDump(db.path());
        // The lengths are one above the limits: 31 characters against 30 for the statuses, 151
        // against 150 for the reviewer. The last branch takes whatever label is not matched before
        // it, so a new data row needs its own branch or it will spoil distress_status.
        auto spoil = [&](SuitabilityReviewRecord &r) {
            if (field == QLatin1String("final_suitability_status"))
                r.final_suitability_status.clear();
            else if (field == QLatin1String("final_long"))
                r.final_suitability_status = QString(31, QLatin1Char('f'));
            else if (field == QLatin1String("reviewer"))
                r.reviewer = QString(151, QLatin1Char('r'));
            else
                r.distress_status = QString(31, QLatin1Char('d'));
        };
        SuitabilityReviewRecord fresh = sampleReview();
        spoil(fresh);
        QVERIFY(!repo.save(fresh, error));
        QCOMPARE(error, QStringLiteral("Failed to insert suitability review: ") + engine);
        // A refused insert leaves the id at 0, so a corrected record can be saved again and still
        // count as new.
        QCOMPARE(fresh.suitability_review_id, 0);
        // The copy keeps the id of the stored row, which sends the same bad value down the update
        // path.
        SuitabilityReviewRecord edited = stored;
        spoil(edited);
        QVERIFY(!repo.save(edited, error));
        QCOMPARE(error, QStringLiteral("Failed to update suitability review: ") + engine);
        QCOMPARE(edited.suitability_review_id, stored.suitability_review_id);
        // The snapshot was taken after the first valid save, so equality shows that neither
        // refusal added a row or altered the stored one.
        QCOMPARE(cliDump(db.path()), before);
    }

    // ---- consents

    void consentSaveAndListOrder()
    {
        WorkflowTestDatabase db;
        ConsentRepository repo(db.path());
        QString error;
        // older and twin share the time 09:30 to test the tie, refused has the newest time, and
        // elsewhere belongs to incident 2 so that the filter is tested as well.
        ConsentRecord older = sampleConsent(1, QStringLiteral("2026-05-01 09:30"));
        ConsentRecord refused = sampleConsent(1, QStringLiteral("2026-05-02 08:00"));
        refused.accepted_flag = false;
        refused.consent_type = QStringLiteral("recording");
        ConsentRecord twin = sampleConsent(1, QStringLiteral("2026-05-01 09:30"));
        ConsentRecord elsewhere = sampleConsent(2);
        for (ConsentRecord *c : {&older, &refused, &twin, &elsewhere})
            QVERIFY2(repo.save(*c, error), qPrintable(error));
        QVERIFY(older.consent_id > 0);
        // The inner query fixes the id order before the flags are joined. In order of saving they
        // are older 1, refused 0, twin 1 and elsewhere 1, giving "1,0,1,1".
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT group_concat(accepted_flag, ',') FROM (SELECT * FROM consents ORDER BY consent_id);")),
                 QStringLiteral("1,0,1,1"));

        QVector<ConsentRecord> list;
        QVERIFY(repo.listByIncident(1, list, error));
        QCOMPARE(list.size(), 3);
        // Newest consent time first: refused on 2 May, then the two from 1 May 09:30, where twin
        // precedes older because its id is higher.
        QCOMPARE(list[0].consent_id, refused.consent_id);
        QCOMPARE(list[1].consent_id, twin.consent_id);
        QCOMPARE(list[2].consent_id, older.consent_id);
        QVERIFY(!list[0].accepted_flag);
        QVERIFY(list[2].accepted_flag);
        QCOMPARE(list[2].consent_version, QStringLiteral("v3"));
        QCOMPARE(list[2].witness_name, QStringLiteral("N. Witness"));
        QCOMPARE(list[2].notes, QStringLiteral("signed on paper"));
        QVERIFY(!list[2].created_at.isEmpty());
        QVERIFY(!list[2].updated_at.isEmpty());

        RawConnection raw(db.path());
        // All rows are backdated here, but the query after the update looks at the edited one
        // alone.
        QVERIFY(raw.exec(QStringLiteral("UPDATE consents SET updated_at='%1';").arg(oldStamp())));
        // The edit starts from a record that was read back, so its id is set and save updates.
        // list[0] is the refused consent, which means accepted_flag really has to go from 0 to 1.
        ConsentRecord changed = list[0];
        changed.accepted_flag = true;
        changed.notes = QStringLiteral("changed mind");
        QVERIFY(repo.save(changed, error));
        QCOMPARE(changed.consent_id, refused.consent_id);
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT accepted_flag||'|'||notes||'|'||(updated_at>'%1') FROM consents WHERE consent_id=%2;")
                               .arg(oldStamp()).arg(refused.consent_id)),
                 QStringLiteral("1|changed mind|1"));
        // Four rows were inserted and there are still four, so the save above changed a row in
        // place and did not add one.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM consents;")), QStringLiteral("4"));
    }

    // Two kinds of limit are covered: consent_type must have 1 to 50 characters, while version and
    // witness have just an upper bound and may be empty.
    void consentRefusals_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("engine");
        QTest::newRow("empty type") << "consent_type"
            << "CHECK constraint failed: length(consent_type) BETWEEN 1 AND 50";
        QTest::newRow("long version") << "consent_version"
            << "CHECK constraint failed: length(consent_version) <= 50";
        QTest::newRow("long witness") << "witness_name"
            << "CHECK constraint failed: length(witness_name) <= 150";
    }

    // Follows the pattern of reviewRefusals for consents: a spoiled new record and a spoiled copy
    // of a stored one must both fail, each with the prefix of its own path.
    void consentRefusals()
    {
        QFETCH(QString, field);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        ConsentRepository repo(db.path());
        ConsentRecord stored = sampleConsent();
        QString error;
        QVERIFY(repo.save(stored, error));
        const QString before = cliDump(db.path());
        // 51 characters go one past the version limit of 50 and 151 one past the witness limit of
        // 150. Labels other than the first two end up spoiling the witness.
        auto spoil = [&](ConsentRecord &r) {
            if (field == QLatin1String("consent_type"))
                r.consent_type.clear();
            else if (field == QLatin1String("consent_version"))
                r.consent_version = QString(51, QLatin1Char('v'));
            else
                r.witness_name = QString(151, QLatin1Char('w'));
        };
        ConsentRecord fresh = sampleConsent();
        spoil(fresh);
        QVERIFY(!repo.save(fresh, error));
        QCOMPARE(error, QStringLiteral("Failed to insert consent: ") + engine);
        // The id would be a wrong handle if it were set on failure: a retry would then be taken
        // for an update.
        QCOMPARE(fresh.consent_id, 0);
        ConsentRecord edited = stored;
        spoil(edited);
        QVERIFY(!repo.save(edited, error));
        QCOMPARE(error, QStringLiteral("Failed to update consent: ") + engine);
        QCOMPARE(cliDump(db.path()), before);
    }

    // Flags are read as "not zero" and not as "equal to 1", so odd values from outside the
    // repositories still give a definite true or false.
    void storedNonZeroFlagsReadTrue()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // Rows written behind the tables' own checks, as an older writer might have left them.
        QVERIFY(raw.exec(QStringLiteral("PRAGMA ignore_check_constraints=ON;")));
        // The flag is 9, which a comparison with 1 would read as false. witness_name is not given
        // at all, and below it must come back empty.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO consents(incident_id, case_person_id, consent_type, accepted_flag) "
            "VALUES(1, 2, 'examination', 9);")));
        // The two flags of this row differ on purpose: -1 must read as true and 0 as false, so a
        // reader that returned true for both would be caught.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO jurisdiction_rules(jurisdiction_code, use_case_type, rule_summary, "
            "requires_legal_review, active_flag) VALUES('DE', 'criminal', 's', -1, 0);")));
        ConsentRepository consents(db.path());
        JurisdictionRuleRepository rules(db.path());
        QVector<ConsentRecord> consentList;
        QVector<JurisdictionRuleRecord> ruleList;
        QString error;
        QVERIFY(consents.listByIncident(1, consentList, error));
        QCOMPARE(consentList.size(), 1);
        QVERIFY(consentList[0].accepted_flag);
        QVERIFY(consentList[0].witness_name.isEmpty());
        QVERIFY(rules.listAll(ruleList, error));
        QCOMPARE(ruleList.size(), 1);
        QVERIFY(ruleList[0].requires_legal_review);
        QVERIFY(!ruleList[0].active_flag);
    }

    // ---- jurisdiction rules

    void ruleListsAndOrder()
    {
        WorkflowTestDatabase db;
        JurisdictionRuleRepository repo(db.path());
        QString error;
        // The list holds a record while the table has no rows. The call must clear the list even
        // when there is nothing to put in, and the result also shows that a new test database
        // starts without rules.
        QVector<JurisdictionRuleRecord> list{sampleRule()};
        QVERIFY(repo.listAll(list, error));
        QVERIFY(list.isEmpty());

        QVERIFY(JurisdictionRuleRecord().active_flag);
        // The rules are saved in an order other than the one expected back, and two of them share
        // jurisdiction and use case, so the last sort key has to decide between them.
        JurisdictionRuleRecord frCriminal = sampleRule(QStringLiteral("FR"), QStringLiteral("criminal"));
        JurisdictionRuleRecord deEmployment = sampleRule(QStringLiteral("DE"), QStringLiteral("employment"));
        JurisdictionRuleRecord frEmploymentOff = sampleRule(QStringLiteral("FR"), QStringLiteral("employment"));
        frEmploymentOff.active_flag = false;
        JurisdictionRuleRecord frCriminalTwin = sampleRule(QStringLiteral("FR"), QStringLiteral("criminal"));
        frCriminalTwin.requires_legal_review = false;
        for (JurisdictionRuleRecord *r : {&frCriminal, &deEmployment, &frEmploymentOff, &frCriminalTwin})
            QVERIFY2(repo.save(*r, error), qPrintable(error));
        QVERIFY(frCriminal.rule_id > 0);

        QVERIFY(repo.listAll(list, error));
        QCOMPARE(list.size(), 4);
        // Sorting is by jurisdiction code, then use case, then id ascending: DE employment, the
        // two FR criminal rules with the one saved first ahead, and FR employment. Ties go to the
        // lower id here, unlike the review and consent lists.
        QCOMPARE(list[0].rule_id, deEmployment.rule_id);
        QCOMPARE(list[1].rule_id, frCriminal.rule_id);
        QCOMPARE(list[2].rule_id, frCriminalTwin.rule_id);
        QCOMPARE(list[3].rule_id, frEmploymentOff.rule_id);
        QVERIFY(!list[3].active_flag);
        // The twins differ in this flag alone, so the two checks confirm that each row kept its
        // own values.
        QVERIFY(list[1].requires_legal_review);
        QVERIFY(!list[2].requires_legal_review);
        QCOMPARE(list[1].restriction_level, QStringLiteral("restricted"));
        QCOMPARE(list[1].rule_summary, QStringLiteral("Only with written consent"));
        QVERIFY(!list[1].created_at.isEmpty());
        QVERIFY(!list[1].updated_at.isEmpty());

        // The same list is passed again with four records in it. The inactive FR employment rule
        // drops out and the other three keep their order.
        QVERIFY(repo.listActive(list, error));
        QCOMPARE(list.size(), 3);
        QCOMPARE(list[0].rule_id, deEmployment.rule_id);
        QCOMPARE(list[1].rule_id, frCriminal.rule_id);
        QCOMPARE(list[2].rule_id, frCriminalTwin.rule_id);
    }

    void ruleSaveStoresEmptyTextsAndUpdates()
    {
        WorkflowTestDatabase db;
        JurisdictionRuleRepository repo(db.path());
        JurisdictionRuleRecord rule = sampleRule();
        // Clearing the text tests how an empty value is stored: typeof gives "text" and length
        // gives 0, so the column holds an empty string and not NULL. The closing 1 is the default
        // active_flag.
        rule.restriction_level.clear();
        QString error;
        QVERIFY2(repo.save(rule, error), qPrintable(error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT typeof(restriction_level)||'|'||length(restriction_level)||'|'||active_flag "
                     "FROM jurisdiction_rules;")),
                 QStringLiteral("text|0|1"));
        RawConnection raw(db.path());
        QVERIFY(raw.exec(QStringLiteral("UPDATE jurisdiction_rules SET updated_at='%1';").arg(oldStamp())));
        // The first save put the id into this record, so saving it again updates the row. The
        // expected "0|Suspended|1" is the cleared flag, the new summary and the proof that
        // updated_at moved past the old stamp.
        rule.active_flag = false;
        rule.rule_summary = QStringLiteral("Suspended");
        QVERIFY(repo.save(rule, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT active_flag||'|'||rule_summary||'|'||(updated_at>'%1') FROM jurisdiction_rules;")
                               .arg(oldStamp())),
                 QStringLiteral("0|Suspended|1"));
        const QString before = cliDump(db.path());
        // As with reviews, saving to an id without a row succeeds and changes nothing; no row is
        // created under the requested id.
        JurisdictionRuleRecord ghost = sampleRule();
        ghost.rule_id = rule.rule_id + 3;
        QVERIFY(repo.save(ghost, error));
        QCOMPARE(cliDump(db.path()), before);
    }

    // The code and the use case are required, with at least one character, while restriction_level
    // has just an upper bound of 30, in line with the empty value stored in the test above.
    void ruleRefusals_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("engine");
        QTest::newRow("empty jurisdiction") << "jurisdiction_code"
            << "CHECK constraint failed: length(jurisdiction_code) BETWEEN 1 AND 20";
        QTest::newRow("empty use case") << "use_case_type"
            << "CHECK constraint failed: length(use_case_type) BETWEEN 1 AND 50";
        QTest::newRow("long restriction") << "restriction_level"
            << "CHECK constraint failed: length(restriction_level) <= 30";
    }

    // Insert and update share one prefix for rules, "Failed to save jurisdiction rule", so the
    // message does not tell a caller which of the two was refused.
    void ruleRefusals()
    {
        QFETCH(QString, field);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        JurisdictionRuleRepository repo(db.path());
        JurisdictionRuleRecord stored = sampleRule();
        QString error;
        QVERIFY(repo.save(stored, error));
        const QString before = cliDump(db.path());
        // The 31 characters in the last branch are one more than the limit of 30; the other two
        // branches break the lower bound by leaving the text empty.
        auto spoil = [&](JurisdictionRuleRecord &r) {
            if (field == QLatin1String("jurisdiction_code"))
                r.jurisdiction_code.clear();
            else if (field == QLatin1String("use_case_type"))
                r.use_case_type.clear();
            else
                r.restriction_level = QString(31, QLatin1Char('x'));
        };
        JurisdictionRuleRecord fresh = sampleRule();
        spoil(fresh);
        QVERIFY(!repo.save(fresh, error));
        QCOMPARE(error, QStringLiteral("Failed to save jurisdiction rule: ") + engine);
        QCOMPARE(fresh.rule_id, 0);
        // The copy has a nonzero id, so this attempt tests the refusal of an edit, and the dump
        // shows that the stored rule keeps its old values.
        JurisdictionRuleRecord edited = stored;
        spoil(edited);
        QVERIFY(!repo.save(edited, error));
        QCOMPARE(error, QStringLiteral("Failed to save jurisdiction rule: ") + engine);
        QCOMPARE(cliDump(db.path()), before);
    }

    // ---- shared

    void operationsWithoutHandle()
    {
        // A directory cannot be opened as an SQLite database, so the repositories have no working
        // connection. Constructing them still succeeds; the failure appears when a statement is
        // prepared, as a fixed message without engine text behind it.
        QTemporaryDir dir;
        SuitabilityReviewRepository reviews(dir.path());
        ConsentRepository consents(dir.path());
        JurisdictionRuleRepository rules(dir.path());
        QString error;

        SuitabilityReviewRecord review = sampleReview();
        review.notes = QStringLiteral("keep");
        // A failed lookup leaves the caller's record as it was, notes included. The list calls
        // below behave differently and empty their list even when they fail.
        QVERIFY(!reviews.getLatestForCasePerson(1, 2, review, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare suitability review lookup"));
        QCOMPARE(review.notes, QStringLiteral("keep"));
        QVector<SuitabilityReviewRecord> reviewList{review};
        QVERIFY(!reviews.listByIncident(1, reviewList, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare suitability review list"));
        QVERIFY(reviewList.isEmpty());
        // The id is still 0, so the message names the insert; with the id set to 3 the same call
        // names the update. This shows which path save chose without a database.
        QVERIFY(!reviews.save(review, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare suitability review insert"));
        QCOMPARE(review.suitability_review_id, 0);
        review.suitability_review_id = 3;
        QVERIFY(!reviews.save(review, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare suitability review update"));

        ConsentRecord consent = sampleConsent();
        QVector<ConsentRecord> consentList{consent};
        QVERIFY(!consents.listByIncident(1, consentList, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare consent list"));
        QVERIFY(consentList.isEmpty());
        QVERIFY(!consents.save(consent, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare consent insert"));
        consent.consent_id = 3;
        QVERIFY(!consents.save(consent, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare consent update"));

        JurisdictionRuleRecord rule = sampleRule();
        QVector<JurisdictionRuleRecord> ruleList{rule};
        QVERIFY(!rules.listActive(ruleList, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare jurisdiction rule list"));
        QVERIFY(ruleList.isEmpty());
        // listActive has just emptied the list, so a record is put back to show that listAll
        // clears it on failure too.
        ruleList << rule;
        QVERIFY(!rules.listAll(ruleList, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare jurisdiction rule list"));
        QVERIFY(ruleList.isEmpty());
        // The single "save" message covers both paths for rules, so one call is enough here where
        // reviews and consents need two.
        QVERIFY(!rules.save(rule, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare jurisdiction rule save"));
        QCOMPARE(rule.rule_id, 0);
    }

    // readRow turns a row of texts into a record and checks the column count first: a row that is
    // too short gives a default record, and updated_at is filled in when the extra last column is
    // there.
    void readersTakeUpdatedAtWhenPresent()
    {
        SqliteRow review;
        // Thirteen columns are one short. If the row were parsed anyway the id would be 2, so the
        // 0 shows that it was rejected as a whole. The fourteenth column is created_at and the
        // fifteenth updated_at.
        for (int i = 0; i < 13; ++i)
            review << QStringLiteral("2");
        QCOMPARE(SuitabilityReviewRepository::readRow(review).suitability_review_id, 0);
        review << QStringLiteral("created");
        QCOMPARE(SuitabilityReviewRepository::readRow(review).created_at, QStringLiteral("created"));
        QVERIFY(SuitabilityReviewRepository::readRow(review).updated_at.isEmpty());
        review << QStringLiteral("updated");
        QCOMPARE(SuitabilityReviewRepository::readRow(review).updated_at, QStringLiteral("updated"));

        SqliteRow consent;
        // Nine columns of "1" give id 0, and adding the tenth gives id 1. The eleventh is the
        // optional updated_at.
        for (int i = 0; i < 9; ++i)
            consent << QStringLiteral("1");
        QCOMPARE(ConsentRepository::readRow(consent).consent_id, 0);
        consent << QStringLiteral("created");
        QCOMPARE(ConsentRepository::readRow(consent).consent_id, 1);
        QVERIFY(ConsentRepository::readRow(consent).updated_at.isEmpty());
        consent << QStringLiteral("updated");
        QCOMPARE(ConsentRepository::readRow(consent).updated_at, QStringLiteral("updated"));

        SqliteRow rule;
        // With zeros the id is 0 either way, so active_flag is the telling field: seven columns
        // give the default true, eight give the parsed false.
        for (int i = 0; i < 7; ++i)
            rule << QStringLiteral("0");
        JurisdictionRuleRecord r = JurisdictionRuleRepository::readRow(rule);
        QCOMPARE(r.rule_id, 0);
        QVERIFY(r.active_flag);
        rule << QStringLiteral("created");
        r = JurisdictionRuleRepository::readRow(rule);
        QVERIFY(!r.active_flag);
        QVERIFY(r.updated_at.isEmpty());
        rule << QStringLiteral("updated");
        QCOMPARE(JurisdictionRuleRepository::readRow(rule).updated_at, QStringLiteral("updated"));
    }
};

// The guiless variant runs the tests under QCoreApplication, so no display is needed. The moc
// include that follows is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_SuitabilityConsentRuleRepositories)
#include "tst_SuitabilityConsentRuleRepositories.moc"
