/*
 * Checks that a save, removal, decision or link made from a copy older than the stored record is
 * refused and leaves the database as it was. Before each test a new database is seeded and two
 * WorkflowService sessions are opened on it. A test loads its copy first, lets the other session
 * or plain SQL change the stored row, then acts from the old copy and compares the refusal text,
 * the stored values and often the audit count. Many tests then load again and repeat the action,
 * which shows that the age of the copy was the obstacle. The row_state carried inside a loaded
 * record is what ties a copy to the row it was read from.
 */
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QtTest>

#include <functional>
#include <memory>

using namespace ServiceTestSupport;
using namespace WorkspaceFixture;

namespace {

// How one save kind stores its record from a loaded snapshot.
using SaveKind = std::function<WorkflowResult(WorkflowService &, IncidentWorkspaceSnapshot &)>;

// A failed load only prints a warning, because the QtTest check macros return without a value and
// cannot be used in a function that returns one. The caller then works on an incomplete snapshot
// and fails at its own checks.
IncidentWorkspaceSnapshot loaded(WorkflowService &service, int incidentId)
{
    IncidentWorkspaceSnapshot s;
    const WorkflowResult r = service.loadIncidentWorkspace(incidentId, s);
    if (!r.ok)
        qWarning("load failed: %s", qPrintable(r.message));
    return s;
}

// Saves the incident with its persons, facts and issues and removes nothing. The snapshot goes in
// by reference, so ids and row states set by the save are there for the next one.
WorkflowResult saveWorkspace(WorkflowService &service, IncidentWorkspaceSnapshot &s)
{
    return service.saveIncidentWorkspace(s, {}, {}, {});
}

// Saves `s` without the `kind` row `id` ("case person", "fact" or "issue"), removing it as the
// copy in `s` read it; `stateless` removes it by id alone, as from a copy that never read it.
WorkflowResult saveRemoving(WorkflowService &service, IncidentWorkspaceSnapshot s, const QString &kind, int id,
                            bool stateless = false)
{
    // The snapshot came in by value, so the caller's copy still contains the row and can be used
    // for a second attempt.
    const QVector<int> ids{id};
    QVector<CasePersonRecord> persons;
    QVector<IncidentFactRecord> facts;
    QVector<IncidentIssueRecord> issues;
    // Picks the removed rows out of the list before they are taken from it, because their loaded
    // state has to go along with the removal. For a stateless removal the lookup gets an empty
    // list of the same type, so no loaded state can be found.
    const auto take = [&](auto &list, auto idField, auto &removed) {
        removed = loadedRowsWithIds(stateless ? std::decay_t<decltype(list)>() : list, ids, idField);
        // Stepping i back after a removal makes the loop look at the row that moved into the freed
        // place.
        for (int i = 0; i < list.size(); ++i)
            if (list.at(i).*idField == id)
                list.removeAt(i--);
    };
    // Just one of the three removal lists is filled, and the other two go to the save empty. A
    // kind that is neither "case person" nor "fact" is treated as an issue.
    if (kind == QLatin1String("case person"))
        take(s.casePersons, &CasePersonRecord::case_person_id, persons);
    else if (kind == QLatin1String("fact"))
        take(s.facts, &IncidentFactRecord::fact_id, facts);
    else
        take(s.issues, &IncidentIssueRecord::issue_id, issues);
    return service.saveIncidentWorkspace(s, persons, facts, issues);
}

// One administration entry of kind `kind` (0 settings, 1 issue template, 2 jurisdiction rule,
// 3 question rule, 4 question template, 5 escalation rule, 6 vocabulary value, 7 policy rule),
// held as a copy: each call saves the copy (new the first time) and keeps what is handed back.
using HeldEntrySave = std::function<WorkflowResult(WorkflowService &)>;

// Binds a record to the service method that stores it, so entries of different types can be used
// through one function type.
template <typename Record>
HeldEntrySave heldEntry(Record record, WorkflowResult (WorkflowService::*save)(Record &))
{
    // The record is on the heap and shared, since a std::function may be copied and the copies
    // must go on from the same record. It also lets the lambda change the record without being
    // mutable.
    auto held = std::make_shared<Record>(std::move(record));
    return [held, save](WorkflowService &service) { return (service.*save)(*held); };
}

// The numbers are repeated in staleAdministrationEntry_data, whose SQL finds each entry by the
// name or code given here or in the fixture. Changing either side alone makes the SQL miss its
// row.
HeldEntrySave adminEntry(int kind)
{
    switch (kind) {
    case 0: {
        WorkflowAppSettings r;
        r.examiner_display_name = QStringLiteral("Office");
        return heldEntry(r, &WorkflowService::saveAppSettings);
    }
    case 1:
        return heldEntry(issueTemplate(), &WorkflowService::saveIssueTemplate);
    case 2: {
        // The code "IL" is the key by which the test's UPDATE and SELECT find this rule.
        JurisdictionRuleRecord r;
        r.jurisdiction_code = QStringLiteral("IL");
        r.use_case_type = QStringLiteral("employment");
        r.rule_summary = QStringLiteral("Summary");
        return heldEntry(r, &WorkflowService::saveJurisdictionRule);
    }
    case 3: {
        QuestionRuleRecord r;
        r.rule_name = QStringLiteral("Rule");
        r.rule_type = QStringLiteral("wording");
        r.severity = QStringLiteral("warning");
        r.pattern_text = QStringLiteral("maybe");
        r.message_text = QStringLiteral("Avoid maybe.");
        return heldEntry(r, &WorkflowService::saveQuestionRule);
    }
    case 4:
        return heldEntry(questionTemplate(), &WorkflowService::saveQuestionTemplate);
    case 5:
        return heldEntry(escalationRule(), &WorkflowService::saveReviewedChangeEscalationRule);
    case 6: {
        LookupValue r;
        r.category_key = QStringLiteral("issue_type");
        r.value_code = QStringLiteral("new_code");
        r.display_label = QStringLiteral("New");
        return heldEntry(r, &WorkflowService::saveLookupValue);
    }
    // Kind 7 ends up here, and so would a number outside the range.
    default: {
        return heldEntry(policyRule(), &WorkflowService::saveWorkflowPolicyRule);
    }
    }
}

// The table and id column of each removable child kind.
QPair<QString, QString> childTable(const QString &kind)
{
    // The names are put straight into SQL text by the callers, which works because they are fixed
    // here and do not come from data. Kinds other than the two tested mean issues, as in
    // saveRemoving.
    if (kind == QLatin1String("case person"))
        return {QStringLiteral("case_persons"), QStringLiteral("case_person_id")};
    if (kind == QLatin1String("fact"))
        return {QStringLiteral("incident_facts"), QStringLiteral("fact_id")};
    return {QStringLiteral("incident_issues"), QStringLiteral("issue_id")};
}

}

// Two sessions on one office database, each holding a copy loaded before the other saved.
class tst_StaleSaves : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // The sessions are declared after the database and so are destroyed before it, which closes
    // them while the database still exists. init keeps the same order by hand.
    std::unique_ptr<WorkflowService> m_first;
    std::unique_ptr<WorkflowService> m_second;
    // The ids of the seeded incident and its records, filled again for each test. An id kept from
    // an earlier test would belong to a database that is gone.
    FullIncident m_seed;

    // The database must have been created by init before this is called. Services opened on the
    // path and the direct SQL of the helpers reach the same stored data.
    QString path() const { return m_db->path(); }

    static QHash<QString, SaveKind> kinds()
    {
        // The four kinds stored by the workspace save share one function. The other three have
        // their own save and use the first record of the snapshot, which the seed has to provide.
        QHash<QString, SaveKind> k;
        for (const char *name : {"incident", "case person", "fact", "issue"})
            k.insert(QString::fromLatin1(name), saveWorkspace);
        k.insert("consent", [](WorkflowService &service, IncidentWorkspaceSnapshot &s) {
            // first() refers into the snapshot, so the state handed back by the save stays there.
            // The last step of olderCopyIsRefused saves again from the same snapshot and depends
            // on it.
            return service.saveConsent(s.consents.first());
        });
        k.insert("suitability", [](WorkflowService &service, IncidentWorkspaceSnapshot &s) {
            return service.saveSuitabilityReview(s.suitabilityReviews.first());
        });
        k.insert("exam", [](WorkflowService &service, IncidentWorkspaceSnapshot &s) {
            return service.saveExamRecord(s.exams.first());
        });
        return k;
    }

    // The field of the row's record that one session changes (`other` false) and the one the
    // older copy changes (`other` true).
    static QString &field(const QString &kind, IncidentWorkspaceSnapshot &s, bool other)
    {
        // Returns a reference, so a test can assign to the field by kind. The two fields of a kind
        // match the two columns its SQL in olderCopyIsRefused_data joins, with the `other` false
        // one first: phone, then email for a person.
        if (kind == QLatin1String("case person"))
            return other ? s.casePersons.first().email : s.casePersons.first().phone;
        if (kind == QLatin1String("fact"))
            return other ? s.facts.first().source_reference : s.facts.first().fact_text;
        if (kind == QLatin1String("issue"))
            return other ? s.issues.first().target_object : s.issues.first().location_anchor_text;
        if (kind == QLatin1String("consent"))
            return other ? s.consents.first().witness_name : s.consents.first().notes;
        if (kind == QLatin1String("suitability"))
            return other ? s.suitabilityReviews.first().reviewer : s.suitabilityReviews.first().notes;
        if (kind == QLatin1String("exam"))
            return other ? s.exams.first().examiner_name : s.exams.first().notes;
        return other ? s.incident.incident_title : s.incident.allegation_summary;
    }

    // One more person, fact and issue that nothing else refers to, so that each may be removed;
    // the id of the `kind` one.
    int addRemovableRow(const QString &kind)
    {
        // The three rows are added whichever kind is asked for. planOverRowChangedMeanwhile
        // depends on that: it asks for a person and then uses the new issue as well.
        IncidentWorkspaceSnapshot s = loaded(*m_first, m_seed.incidentId);
        s.casePersons << person(QStringLiteral("Cal"), QStringLiteral("Carter"), false);
        s.facts << fact(QStringLiteral("A spare key hangs in the hall."));
        s.issues << issue(QStringLiteral("Spare key copy"));
        const WorkflowResult r = saveWorkspace(*m_first, s);
        if (!r.ok)
            qWarning("seed failed: %s", qPrintable(r.message));
        const QPair<QString, QString> table = childTable(kind);
        // The row just added has the highest id of its table, so MAX finds it. Should the seeding
        // save fail, this would be the id of an older row, hence the warning above.
        return scalar(path(), QStringLiteral("SELECT MAX(%1) FROM %2").arg(table.second, table.first)).toInt();
    }

    // A draft set of the seeded incident that no exam uses, so that it may be deleted; its id.
    int addDeletableSet()
    {
        // Makes a second set from the seeded one. The seeded set is used by an exam, while the new
        // one is free of such references until a test adds them.
        QuestionSetRecord set;
        QVector<QuestionRecord> questions;
        // 0 tells the caller that there is no set, and the callers check for an id above 0 before
        // going on.
        if (!m_first->loadQuestionSet(m_seed.questionSetId, set, questions).ok)
            return 0;
        // With the ids at 0 and the states empty the save takes these as new records. Left as
        // loaded, they would be an update of the seeded set and its questions.
        set.question_set_id = 0;
        set.version_no = 0;
        set.row_state.clear();
        set.set_name = QStringLiteral("Spare set");
        set.operator_status = QStringLiteral("draft");
        for (QuestionRecord &q : questions) {
            q.question_id = 0;
            q.row_state.clear();
        }
        const WorkflowResult r = m_first->saveQuestionSet(set, questions, {});
        if (!r.ok)
            qWarning("set failed: %s", qPrintable(r.message));
        // The save has written the new id into the record that was passed to it.
        return set.question_set_id;
    }

    // The account `login` as `service` lists it.
    static WorkflowUserRecord listedUser(WorkflowService &service, const char *login)
    {
        // A failed listing and an unknown login both give a default record, so the caller checks
        // the id before using it.
        QVector<WorkflowUserRecord> users;
        if (!service.listWorkflowUsers(users).ok)
            return WorkflowUserRecord();
        for (const WorkflowUserRecord &u : users)
            if (u.login_name == QLatin1String(login))
                return u;
        return WorkflowUserRecord();
    }

    // How many rows of every table that names a case person name one that is not stored.
    static QString orphansSql()
    {
        // Adds up one count per table. A count cannot be negative, so a sum of 0 means that none
        // of the tables has such a row. Rows whose person is NULL are left out, as they name
        // nobody. A further table with a case_person_id would have to be added to the list.
        QStringList counts;
        for (const char *table : {"kestrilon_exams", "office_exam_identities", "consents", "suitability_reviews",
                                  "question_sets_v2", "exam_plans", "office_person_case_links"})
            counts << QStringLiteral("(SELECT COUNT(*) FROM %1 t WHERE t.case_person_id IS NOT NULL AND NOT EXISTS "
                                     "(SELECT 1 FROM case_persons p WHERE p.case_person_id=t.case_person_id))")
                          .arg(QLatin1String(table));
        return QStringLiteral("SELECT ") + counts.join(QLatin1Char('+'));
    }

private slots:
    void initTestCase()
    {
        // Runs once before the tests. If it fails, QtTest runs none of them, so a broken database
        // setup is reported once and not by each test.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    // QtTest calls this before each test and before each row of a data table, so an edit or a
    // dropped trigger made by one row is not seen by the next.
    void init()
    {
        // The old sessions are closed before their database is replaced on the line after, so that
        // neither is left open on a database being removed.
        m_second.reset();
        m_first.reset();
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY(addReviewer(path()));
        // The administrator account is used by the tests that save office entries and user
        // accounts. Those open their own services and sign in as "adm".
        QVERIFY(addUser(path(), "adm", "Ada Admin", quickHash("pw 2"), "s", true, {"admin"}) > 0);
        m_first = std::make_unique<WorkflowService>(path());
        m_second = std::make_unique<WorkflowService>(path());
        const QString seeded = seedFullIncidentAsReviewer(*m_first, m_seed);
        QVERIFY2(seeded.isEmpty(), qPrintable(seeded));
        // The second session signs in by itself, since being signed in belongs to a service object
        // and not to the database.
        QVERIFY(m_second->login("rev", "pw 1").ok);
    }

    // Office lists read rows without their state; a record taken from one is never saved back
    // over the stored row, and the state comes back for the reads after the list.
    void anOfficeListCopyIsNeverSavedBack()
    {
        // The list load returns many incidents, and the seeded one is searched by id. If it were
        // missing, the default record's id would fail the comparison that follows.
        QVector<IncidentWorkspaceSnapshot> office;
        const WorkflowResult listed = m_first->loadOfficeSnapshots(office);
        QVERIFY2(listed.ok, qPrintable(listed.message));
        IncidentWorkspaceSnapshot fromList;
        for (const IncidentWorkspaceSnapshot &s : qAsConst(office))
            if (s.incident.incident_id == m_seed.incidentId)
                fromList = s;
        QCOMPARE(fromList.incident.incident_id, m_seed.incidentId);
        // An empty row_state is what marks a copy as one that cannot be saved back. The incident
        // id is still set, so the save below can't be taken for a new incident.
        QVERIFY(fromList.incident.row_state.isEmpty());
        const QString before = scalar(path(), "SELECT incident_title FROM incidents WHERE incident_id=" +
                                                  QString::number(m_seed.incidentId));

        fromList.incident.incident_title = QStringLiteral("Saved from the office list");
        const WorkflowResult saved = saveWorkspace(*m_first, fromList);
        QVERIFY(!saved.ok);
        QCOMPARE(scalar(path(), "SELECT incident_title FROM incidents WHERE incident_id=" +
                                    QString::number(m_seed.incidentId)),
                 before);

        // The same session loads again after the list. This guards against the list's way of
        // reading without states staying switched on for later loads.
        IncidentWorkspaceSnapshot fresh = loaded(*m_first, m_seed.incidentId);
        QVERIFY(!fresh.incident.row_state.isEmpty());
        fresh.incident.incident_title = QStringLiteral("Saved from a fresh load");
        const WorkflowResult again = saveWorkspace(*m_first, fresh);
        QVERIFY2(again.ok, qPrintable(again.message));
    }

    void olderCopyIsRefused_data()
    {
        // The SQL joins two columns with a bar: the field the second session saves, then the field
        // the older copy tries to save. COALESCE is needed for columns that may be NULL, since
        // joining NULL to text in SQL gives NULL and would hide the other value.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("storedSql");
        QTest::newRow("incident") << "incident" << "Incident was changed by someone else. Reload before saving."
                                  << "SELECT allegation_summary||'|'||incident_title FROM incidents";
        // The order by id with a limit of 1 picks the row that the test edits as the first of its
        // list.
        QTest::newRow("case person") << "case person"
                                     << "Case person was changed by someone else. Reload before saving."
                                     << "SELECT phone||'|'||email FROM case_persons ORDER BY case_person_id LIMIT 1";
        QTest::newRow("fact") << "fact" << "Incident fact was changed by someone else. Reload before saving."
                              << "SELECT fact_text||'|'||COALESCE(source_reference,'') FROM incident_facts "
                                 "ORDER BY fact_id LIMIT 1";
        QTest::newRow("issue") << "issue" << "Incident issue was changed by someone else. Reload before saving."
                               << "SELECT location_anchor_text||'|'||target_object FROM incident_issues "
                                  "ORDER BY issue_id LIMIT 1";
        QTest::newRow("consent") << "consent" << "Consent record was changed by someone else. Reload before saving."
                                 << "SELECT notes||'|'||COALESCE(witness_name,'') FROM consents LIMIT 1";
        // The newest review is read here, in descending order of id, to match the first review in
        // the snapshot.
        QTest::newRow("suitability") << "suitability"
                                     << "Suitability review was changed by someone else. Reload before saving."
                                     << "SELECT notes||'|'||reviewer FROM suitability_reviews "
                                        "ORDER BY suitability_review_id DESC LIMIT 1";
        QTest::newRow("exam") << "exam" << "Exam record was changed by someone else. Reload before saving."
                              << "SELECT notes||'|'||COALESCE(examiner_name,'') FROM kestrilon_exams LIMIT 1";
    }

    // Both load; the second saves one field; the first saves another from its older copy:
    // refused, nothing of it written, the second's value kept.
    void olderCopyIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, refusal);
        QFETCH(QString, storedSql);
        const SaveKind save = kinds().value(kind);
        // Both copies are taken before either session saves. Loaded later, the first copy would
        // contain the second examiner's value and there would be no conflict.
        IncidentWorkspaceSnapshot mine = loaded(*m_first, m_seed.incidentId);
        IncidentWorkspaceSnapshot theirs = loaded(*m_second, m_seed.incidentId);
        const QString before = scalar(path(), storedSql);

        // The two sessions edit different fields on purpose, since a conflict must be found by row
        // and not by field. Writing the older copy whole would otherwise put the old value back
        // into the field the second examiner changed.
        field(kind, theirs, false) = QStringLiteral("Saved by the second examiner");
        const WorkflowResult second = save(*m_second, theirs);
        QVERIFY2(second.ok, qPrintable(second.message));
        const QString afterSecond = scalar(path(), storedSql);
        QVERIFY(afterSecond.startsWith(QStringLiteral("Saved by the second examiner|")));
        // Counted after the second session's save, so that its own audit entries are included. The
        // refused save must add none, or the log would tell of a change that did not take place.
        const QString audits = scalar(path(), "SELECT COUNT(*) FROM audit_log");

        field(kind, mine, true) = QStringLiteral("Saved from the older copy");
        const WorkflowResult first = save(*m_first, mine);
        QVERIFY(!first.ok);
        // A workspace save rewrites the incident row too; whether its time stamp moved depends on
        // the clock's second, so either refusal is the stale copy's.
        const QString incidentRefusal =
            QStringLiteral("Incident was changed by someone else. Reload before saving.");
        if (kind == QLatin1String("case person") || kind == QLatin1String("fact") || kind == QLatin1String("issue"))
            QVERIFY2(first.message == refusal || first.message == incidentRefusal, qPrintable(first.message));
        else
            QCOMPARE(first.message, refusal);
        // Both columns are compared in one string, so neither the older copy's own field nor the
        // second examiner's may have moved.
        QCOMPARE(scalar(path(), storedSql), afterSecond);
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM audit_log"), audits);
        // Makes sure that the second save really changed the row. Without a change the refusal
        // would prove nothing.
        QVERIFY(before != afterSecond);

        // Reloaded, the same edit goes through and keeps the other session's value.
        mine = loaded(*m_first, m_seed.incidentId);
        field(kind, mine, true) = QStringLiteral("Saved from the older copy");
        const WorkflowResult again = save(*m_first, mine);
        QVERIFY2(again.ok, qPrintable(again.message));
        // The bar separates the two examiners' values, and both being there shows that the edits
        // were combined and that neither one was lost.
        QCOMPARE(scalar(path(), storedSql),
                 QStringLiteral("Saved by the second examiner|Saved from the older copy"));
        // The copy handed back carries the new state: a second save from it is not refused.
        field(kind, mine, true) = QStringLiteral("Saved twice");
        const WorkflowResult twice = save(*m_first, mine);
        QVERIFY2(twice.ok, qPrintable(twice.message));
    }

    void staleChildRowIsRefused_data()
    {
        // Each statement changes one column of the lowest row id and sets no time stamp itself, as
        // a program unaware of row states might do.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("case person") << "UPDATE case_persons SET phone='555-0101' WHERE case_person_id="
                                        "(SELECT MIN(case_person_id) FROM case_persons)"
                                     << "Case person was changed by someone else. Reload before saving.";
        QTest::newRow("fact") << "UPDATE incident_facts SET fact_text='The office was locked at 18:30.' WHERE "
                                 "fact_id=(SELECT MIN(fact_id) FROM incident_facts)"
                              << "Incident fact was changed by someone else. Reload before saving.";
        QTest::newRow("issue") << "UPDATE incident_issues SET location_anchor_text='Back office' WHERE issue_id="
                                  "(SELECT MIN(issue_id) FROM incident_issues)"
                               << "Incident issue was changed by someone else. Reload before saving.";
    }

    // Another program changed one child row only: the workspace save names that row's kind,
    // and the incident's own change is not written either.
    void staleChildRowIsRefused()
    {
        QFETCH(QString, change);
        QFETCH(QString, refusal);
        IncidentWorkspaceSnapshot mine = loaded(*m_first, m_seed.incidentId);
        // exec returns the error text, so an empty string means that the statement ran. A mistyped
        // statement fails here and not later as a missing refusal.
        QCOMPARE(exec(path(), change), QString());
        mine.incident.incident_title = QStringLiteral("Renamed from the older copy");
        // The exact text can be required here because the incident row itself was not touched. In
        // olderCopyIsRefused the other session's save rewrites that row too, and two texts are
        // possible.
        QCOMPARE(saveWorkspace(*m_first, mine).message, refusal);
        QVERIFY(scalar(path(), "SELECT incident_title FROM incidents") != QStringLiteral("Renamed from the older copy"));
    }

    void staleRemovalIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("refusal");
        // The %1 is replaced by the id of the row added for the test, so the change hits the very
        // row that is to be removed.
        QTest::newRow("case person") << "case person" << "UPDATE case_persons SET phone='555-0101' WHERE case_person_id=%1"
                                     << "Case person was changed by someone else. Reload before saving.";
        QTest::newRow("fact") << "fact" << "UPDATE incident_facts SET fact_text='The key was found on 4 May.' WHERE fact_id=%1"
                              << "Incident fact was changed by someone else. Reload before saving.";
        QTest::newRow("issue") << "issue" << "UPDATE incident_issues SET location_anchor_text='Back office' WHERE issue_id=%1"
                               << "Incident issue was changed by someone else. Reload before saving.";
    }

    // A row another session changed after this copy read it is not removed unseen: the whole
    // save is refused, the row keeps the other's change and the copy's own edits are not written.
    void staleRemovalIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, change);
        QFETCH(QString, refusal);
        // The order matters: add the row, load the copy, change the stored row. The copy then
        // contains the row in its earlier form.
        const int id = addRemovableRow(kind);
        QVERIFY(id > 0);
        const QPair<QString, QString> table = childTable(kind);
        const QString rowSql = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2=?1").arg(table.first, table.second);
        IncidentWorkspaceSnapshot mine = loaded(*m_first, m_seed.incidentId);
        QCOMPARE(exec(path(), change.arg(id)), QString());
        // The new title is a marker. If it turned up in the database, part of a refused save would
        // have been written.
        mine.incident.incident_title = QStringLiteral("Renamed from the older copy");
        QCOMPARE(saveRemoving(*m_first, mine, kind, id).message, refusal);
        // The row is counted by a bound id, and the count comes back as text.
        QCOMPARE(scalar(path(), rowSql, {id}), QStringLiteral("1"));
        QVERIFY(scalar(path(), "SELECT incident_title FROM incidents") != QStringLiteral("Renamed from the older copy"));

        // Read again, the removal goes through.
        mine = loaded(*m_first, m_seed.incidentId);
        // The reloaded copy carries the state after the change, so nothing is removed that this
        // copy has not read.
        const WorkflowResult again = saveRemoving(*m_first, mine, kind, id);
        QVERIFY2(again.ok, qPrintable(again.message));
        QCOMPARE(scalar(path(), rowSql, {id}), QStringLiteral("0"));
    }

    // The same race between two sessions of the program: B edits the row, A's older copy removes it.
    void removalAfterOtherSessionsEdit_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("case person") << "case person";
        QTest::newRow("fact") << "fact";
        QTest::newRow("issue") << "issue";
    }

    void removalAfterOtherSessionsEdit()
    {
        // Differs from staleRemovalIsRefused in that the other change comes through a service,
        // which rewrites the incident and the remaining rows as well.
        QFETCH(QString, kind);
        const int id = addRemovableRow(kind);
        QVERIFY(id > 0);
        IncidentWorkspaceSnapshot mine = loaded(*m_first, m_seed.incidentId);
        IncidentWorkspaceSnapshot theirs = loaded(*m_second, m_seed.incidentId);
        const QString edited = QStringLiteral("Edited by the second examiner");
        // The three loops compare with the same number, although ids of different tables may
        // coincide. A row of another kind could then be edited too, which does no harm, because
        // everything but the removed row is loaded again below.
        for (CasePersonRecord &r : theirs.casePersons)
            if (r.case_person_id == id)
                r.alibi_notes = edited;
        for (IncidentFactRecord &r : theirs.facts)
            if (r.fact_id == id)
                r.source_reference = edited;
        for (IncidentIssueRecord &r : theirs.issues)
            if (r.issue_id == id)
                r.target_object = edited;
        const WorkflowResult second = saveWorkspace(*m_second, theirs);
        QVERIFY2(second.ok, qPrintable(second.message));
        // B's save rewrote the incident and every other row too, which A's copy would be refused
        // for anyway: all of A's copy but the removed row is taken current, so that only the
        // removed row's copy is old.
        IncidentWorkspaceSnapshot current = loaded(*m_first, m_seed.incidentId);
        // Puts the old copy of one row into a freshly loaded list and leaves the other rows
        // current. The member pointer names the id field, so one lambda serves the three record
        // types.
        const auto keepOld = [id](auto &currentRows, const auto &oldRows, auto idField) {
            for (auto &row : currentRows)
                for (const auto &old : oldRows)
                    if (row.*idField == id && old.*idField == id)
                        row = old;
        };
        if (kind == QLatin1String("case person"))
            keepOld(current.casePersons, mine.casePersons, &CasePersonRecord::case_person_id);
        else if (kind == QLatin1String("fact"))
            keepOld(current.facts, mine.facts, &IncidentFactRecord::fact_id);
        else
            keepOld(current.issues, mine.issues, &IncidentIssueRecord::issue_id);
        mine = current;
        // With the rest of the snapshot current, the old state of the removed row is the one thing
        // left that can cause a refusal.
        const WorkflowResult first = saveRemoving(*m_first, mine, kind, id);
        QVERIFY(!first.ok);
        QVERIFY2(first.message.endsWith(QStringLiteral("was changed by someone else. Reload before saving.")),
                 qPrintable(first.message));
        // Both checks are needed: the ending is shared by all the kinds, and an incident refusal
        // would mean that the removed row had not been examined.
        QVERIFY2(!first.message.startsWith(QStringLiteral("Incident was")), qPrintable(first.message));
        const QPair<QString, QString> table = childTable(kind);
        QCOMPARE(scalar(path(), QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2=?1").arg(table.first, table.second),
                        {id}),
                 QStringLiteral("1"));
    }

    void removalOfGoneRow_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("case person") << "case person";
        QTest::newRow("fact") << "fact";
        QTest::newRow("issue") << "issue";
    }

    // A row someone else already deleted is gone either way: removing it again loses nothing and
    // the rest of the save is stored. A removal by id alone, from a copy that never read the row,
    // is refused while the row is stored.
    void removalOfGoneRow()
    {
        QFETCH(QString, kind);
        const int id = addRemovableRow(kind);
        QVERIFY(id > 0);
        const QPair<QString, QString> table = childTable(kind);
        const QString rowSql = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2=?1").arg(table.first, table.second);
        IncidentWorkspaceSnapshot mine = loaded(*m_first, m_seed.incidentId);
        // The copy does contain the row, but the last argument drops its loaded state. The row is
        // still stored, so the removal would go ahead unseen and is refused.
        QVERIFY(!saveRemoving(*m_first, mine, kind, id, true).ok);
        QCOMPARE(scalar(path(), rowSql, {id}), QStringLiteral("1"));

        // Deleting by SQL leaves the incident row as it was, so the copy loaded above is still
        // current apart from the missing row.
        QCOMPARE(exec(path(), QStringLiteral("DELETE FROM %1 WHERE %2=%3").arg(table.first, table.second).arg(id)),
                 QString());
        mine.incident.incident_title = QStringLiteral("Renamed after the row went");
        // The earlier attempt worked on its own copy of the snapshot, so the row is still in this
        // one and is passed with its loaded state. The new title shows that the rest of the save
        // is stored.
        const WorkflowResult saved = saveRemoving(*m_first, mine, kind, id);
        QVERIFY2(saved.ok, qPrintable(saved.message));
        QCOMPARE(scalar(path(), "SELECT incident_title FROM incidents"), QStringLiteral("Renamed after the row went"));
        mine = loaded(*m_first, m_seed.incidentId);
        // With the row gone there is no unseen change to lose, so even a removal without state
        // succeeds.
        QVERIFY2(saveRemoving(*m_first, mine, kind, id, true).ok, "a stateless removal of a gone row");
    }

    void staleQuestionSetWrite_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("refusal");
        // Deleting and saving have different refusal texts, so the expected one depends on the
        // action and not on what was changed.
        const QString setText = QStringLiteral("Question set was changed by someone else. Reload before saving.");
        const QString saveText = QStringLiteral("Question set changed or is unavailable. Reload before saving.");
        // Changes the question with the lowest id. The "remove" action takes the first question
        // off its list, so the removed question is the changed one.
        const QString reworded =
            QStringLiteral("UPDATE questions_v2 SET question_text='Did you take the cash box from the office on 3 May?' "
                           "WHERE question_id=(SELECT MIN(question_id) FROM questions_v2 WHERE question_set_id=%1)");
        // The change is either an SQL statement with a place for the set id or one of two words,
        // "session save" and "final wording", that the test carries out through the second
        // session.
        QTest::newRow("delete after another program renamed the set")
            << "delete" << "UPDATE question_sets_v2 SET set_name='Renamed elsewhere' WHERE question_set_id=%1" << setText;
        QTest::newRow("delete after the other session saved the set") << "delete" << "session save" << setText;
        // The set row is as read; only one of its questions changed, which makes the copy of the
        // set stale as a whole.
        QTest::newRow("delete after another program reworded a question") << "delete" << reworded << setText;
        QTest::newRow("delete after the pretest's final wording") << "delete" << "final wording" << setText;
        QTest::newRow("save after another program reworded a question") << "save" << reworded << saveText;
        QTest::newRow("save after the pretest's final wording") << "save" << "final wording" << saveText;
        // The question the older copy removes is the one that changed.
        QTest::newRow("remove a question another program reworded") << "remove" << reworded << saveText;
        QTest::newRow("remove a question after the pretest's final wording") << "remove" << "final wording"
                                                                             << saveText;
    }

    // A set deleted or saved from a copy older than the stored set or one of its questions is
    // refused and writes nothing; read again, the same action goes through.
    void staleQuestionSetWrite()
    {
        QFETCH(QString, action);
        QFETCH(QString, change);
        QFETCH(QString, refusal);
        const int setId = addDeletableSet();
        QVERIFY(setId > 0);
        QuestionSetRecord mine;
        QVector<QuestionRecord> myQuestions;
        QVERIFY(m_first->loadQuestionSet(setId, mine, myQuestions).ok);
        QVERIFY(!myQuestions.isEmpty());
        // Puts the set's name and the texts of its questions into one string. The inner query
        // sorts by id first, so that group_concat joins the texts in a steady order and two
        // readings can be compared.
        const QString storedSql = QStringLiteral(
            "SELECT s.set_name||'|'||(SELECT group_concat(question_text,'/') FROM (SELECT question_text FROM "
            "questions_v2 WHERE question_set_id=s.question_set_id ORDER BY question_id)) FROM question_sets_v2 s "
            "WHERE s.question_set_id=%1").arg(setId);

        if (change == QLatin1String("session save")) {
            QuestionSetRecord theirs;
            QVector<QuestionRecord> theirQuestions;
            QVERIFY(m_second->loadQuestionSet(setId, theirs, theirQuestions).ok);
            // The scope is not part of the compared string, so that string is the same before and
            // after this change. The refusal text is what shows that the change was noticed.
            theirs.scope_statement = QStringLiteral("Scope set by the second examiner");
            const WorkflowResult r = m_second->saveQuestionSet(theirs, theirQuestions, {});
            QVERIFY2(r.ok, qPrintable(r.message));
        } else if (change == QLatin1String("final wording")) {
            QuestionSetRecord theirs;
            QVector<QuestionRecord> theirQuestions;
            QVERIFY(m_second->loadQuestionSet(setId, theirs, theirQuestions).ok);
            theirQuestions[0].question_text = QStringLiteral("Did you take the cash box from the office on 3 May?");
            // This call gets a question alone and not its set, yet the older copy of the set has
            // to count as out of date afterwards.
            const WorkflowResult r = m_second->updateQuestionFinalWording(theirQuestions.first());
            QVERIFY2(r.ok, qPrintable(r.message));
        } else {
            QCOMPARE(exec(path(), change.arg(setId)), QString());
        }
        const QString afterChange = scalar(path(), storedSql);
        const QString audits = scalar(path(), "SELECT COUNT(*) FROM audit_log");

        const QString count = QStringLiteral("SELECT COUNT(*) FROM questions_v2 WHERE question_set_id=%1").arg(setId);
        const int questionsBefore = scalar(path(), count).toInt();
        // Captures by reference, so the second call works on the reloaded set and questions
        // without being written twice. The branches have to return the same type, as the lambda's
        // return type is deduced from them.
        const auto act = [&]() {
            if (action == QLatin1String("delete"))
                return m_first->deleteQuestionSet(mine);
            mine.set_name = QStringLiteral("Renamed from the older copy");
            if (action == QLatin1String("remove")) {
                // The removed question is taken from a copy of the list and passed separately with
                // its loaded state, so the service can tell whether it changed since.
                QVector<QuestionRecord> kept = myQuestions;
                const QuestionRecord gone = kept.takeFirst();
                return m_first->saveQuestionSet(mine, kept, {gone});
            }
            return m_first->saveQuestionSet(mine, myQuestions, {});
        };
        // The expected string was read after the other change, so this checks that the older copy
        // has neither undone that change nor added its own.
        QCOMPARE(act().message, refusal);
        QCOMPARE(scalar(path(), storedSql), afterChange);
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM audit_log"), audits);

        // The reload overwrites both variables that the lambda refers to and so replaces the old
        // states and the new name set by the refused attempt.
        QVERIFY(m_first->loadQuestionSet(setId, mine, myQuestions).ok);
        const WorkflowResult again = act();
        QVERIFY2(again.ok, qPrintable(again.message));
        if (action == QLatin1String("delete"))
            QCOMPARE(scalar(path(), QStringLiteral("SELECT COUNT(*) FROM questions_v2 WHERE question_set_id=%1").arg(setId)),
                     QStringLiteral("0"));
        else if (action == QLatin1String("remove"))
            QCOMPARE(scalar(path(), count).toInt(), questionsBefore - 1);
        else
            QCOMPARE(scalar(path(), storedSql), QStringLiteral("Renamed from the older copy|") + afterChange.section('|', 1));
    }

    // The person removal outside the workspace save takes the same care.
    void staleDirectPersonRemoval()
    {
        const int id = addRemovableRow(QStringLiteral("case person"));
        QVERIFY(id > 0);
        IncidentWorkspaceSnapshot mine = loaded(*m_first, m_seed.incidentId);
        // Takes the person as loaded, state included, since removeCasePerson gets nothing else to
        // compare with the stored row.
        const QVector<CasePersonRecord> copy =
            loadedRowsWithIds(mine.casePersons, {id}, &CasePersonRecord::case_person_id);
        QCOMPARE(exec(path(), QStringLiteral("UPDATE case_persons SET alibi_notes='At home' WHERE case_person_id=%1").arg(id)),
                 QString());
        QCOMPARE(m_first->removeCasePerson(copy.first()).message,
                 QStringLiteral("Case person was changed by someone else. Reload before saving."));
        // The note written by the other program must still be there, which shows that the row was
        // neither removed nor rewritten.
        QCOMPARE(scalar(path(), QStringLiteral("SELECT alibi_notes FROM case_persons WHERE case_person_id=%1").arg(id)),
                 QStringLiteral("At home"));
        mine = loaded(*m_first, m_seed.incidentId);
        QVERIFY(m_first->removeCasePerson(loadedRowsWithIds(mine.casePersons, {id}, &CasePersonRecord::case_person_id)
                                              .first()).ok);
        QCOMPARE(scalar(path(), QStringLiteral("SELECT COUNT(*) FROM case_persons WHERE case_person_id=%1").arg(id)),
                 QStringLiteral("0"));
    }

    void staleAdministrationEntry_data()
    {
        // The number picks the entry in adminEntry. The last column reads back the field that the
        // UPDATE changed.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("stored");
        QTest::newRow("settings") << 0 << "UPDATE app_settings SET organization_name='Set elsewhere'"
                                  << "SELECT organization_name FROM app_settings";
        // The issue template is changed by its type and not by a free text, so the test expects
        // "damage" for kind 1 and "Set elsewhere" for the others.
        QTest::newRow("issue template") << 1 << "UPDATE issue_templates SET issue_type='damage' WHERE template_name='Theft of property'"
                                        << "SELECT issue_type FROM issue_templates WHERE template_name='Theft of property'";
        QTest::newRow("jurisdiction rule") << 2 << "UPDATE jurisdiction_rules SET rule_summary='Set elsewhere' WHERE jurisdiction_code='IL'"
                                           << "SELECT rule_summary FROM jurisdiction_rules WHERE jurisdiction_code='IL'";
        QTest::newRow("question rule") << 3 << "UPDATE question_rules SET message_text='Set elsewhere' WHERE rule_name='Rule'"
                                       << "SELECT message_text FROM question_rules WHERE rule_name='Rule'";
        QTest::newRow("question template") << 4 << "UPDATE question_templates SET template_text='Set elsewhere' WHERE "
                                                   "template_name='Relevant direct'"
                                           << "SELECT template_text FROM question_templates WHERE template_name='Relevant direct'";
        QTest::newRow("escalation rule") << 5 << "UPDATE reviewed_change_escalation_rules SET rule_name='Set elsewhere' WHERE "
                                                 "rule_code='new_rule'"
                                         << "SELECT rule_name FROM reviewed_change_escalation_rules WHERE rule_code='new_rule'";
        QTest::newRow("vocabulary value") << 6 << "UPDATE workflow_lookup_values SET display_label='Set elsewhere' WHERE "
                                                  "value_code='new_code'"
                                          << "SELECT display_label FROM workflow_lookup_values WHERE value_code='new_code'";
        QTest::newRow("policy rule") << 7 << "UPDATE workflow_policy_rules SET policy_name='Set elsewhere' WHERE "
                                             "policy_code='new_policy'"
                                     << "SELECT policy_name FROM workflow_policy_rules WHERE policy_code='new_policy'";
    }

    // An administrator's older copy of an entry another administrator changed is not written
    // back over it; the copy a save hands back is current.
    void staleAdministrationEntry()
    {
        QFETCH(int, kind);
        QFETCH(QString, change);
        QFETCH(QString, stored);
        // A separate service is signed in as administrator, leaving the two reviewer sessions from
        // init alone.
        WorkflowService admin(path());
        QVERIFY(admin.login("adm", "pw 2").ok);
        const HeldEntrySave save = adminEntry(kind);
        // The first call creates the entry and the second updates it from the same held record.
        // The second succeeds only if the first handed back the id and state of the stored row.
        WorkflowResult r = save(admin);
        QVERIFY2(r.ok, qPrintable(r.message));
        r = save(admin);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(exec(path(), change), QString());
        const QString audits = scalar(path(), "SELECT COUNT(*) FROM audit_log");
        // The held record has the state of the second save, which the SQL has since made out of
        // date. The audit count was taken after that SQL, so the refused save has to leave it
        // unchanged.
        QCOMPARE(save(admin).message, QStringLiteral("Entry was changed by someone else. Reload before saving."));
        QCOMPARE(scalar(path(), stored), QString::fromLatin1(kind == 1 ? "damage" : "Set elsewhere"));
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM audit_log"), audits);
    }

    // A set someone else already deleted: deleting it again loses nothing.
    void deletingGoneQuestionSet()
    {
        const int setId = addDeletableSet();
        QVERIFY(setId > 0);
        QuestionSetRecord mine;
        QVector<QuestionRecord> myQuestions;
        QVERIFY(m_first->loadQuestionSet(setId, mine, myQuestions).ok);
        // Has the id but no state. While the set is stored, such a deletion is refused like one
        // from an old copy.
        QuestionSetRecord byIdOnly;
        byIdOnly.question_set_id = setId;
        QCOMPARE(m_first->deleteQuestionSet(byIdOnly).message,
                 QStringLiteral("Question set was changed by someone else. Reload before saving."));
        // The second session deletes with the copy that the first one loaded. A state describes
        // the stored row and not the session that read it, so it is valid in either.
        QVERIFY(m_second->deleteQuestionSet(mine).ok);
        QCOMPARE(scalar(path(), QStringLiteral("SELECT COUNT(*) FROM question_sets_v2 WHERE question_set_id=%1").arg(setId)),
                 QStringLiteral("0"));
        // The copy's state no longer matches a stored row. Since the wanted outcome is already
        // there, this counts as success and not as a conflict.
        const WorkflowResult again = m_first->deleteQuestionSet(mine);
        QVERIFY2(again.ok, qPrintable(again.message));
    }

    // A review stored by someone else for the same person, where this copy had none, is not
    // shadowed by a second first review.
    void firstSuitabilityReviewRaced()
    {
        const int person = m_seed.examineeId;
        // This is the number of reviews before the race, compared again at the end.
        const QString latestBefore = scalar(path(), "SELECT COUNT(*) FROM suitability_reviews");
        IncidentWorkspaceSnapshot mine = loaded(*m_first, m_seed.incidentId);
        SuitabilityReviewRecord stale = mine.suitabilityReviews.first();
        // Both copies have the same id and state. The save of one moves the stored row on and
        // leaves the other behind.
        SuitabilityReviewRecord fresh = stale;
        fresh.notes = QStringLiteral("Second examiner");
        QVERIFY(m_second->saveSuitabilityReview(fresh).ok);
        stale.notes = QStringLiteral("Older copy");
        QCOMPARE(m_first->saveSuitabilityReview(stale).message,
                 QStringLiteral("Suitability review was changed by someone else. Reload before saving."));
        // A person without a review: both start from none, the second to save is refused.
        const int other = scalar(path(), "SELECT case_person_id FROM case_persons WHERE case_person_id<>?1 LIMIT 1",
                                 {person}).toInt();
        QVERIFY(other > 0);
        // With id 0 and no state this says that the person has no review yet. That was true when
        // it was read and is no longer true after the other copy is saved.
        SuitabilityReviewRecord a = stale;
        a.suitability_review_id = 0;
        a.case_person_id = other;
        a.row_state.clear();
        SuitabilityReviewRecord b = a;
        // The same record stored through the other session becomes the person's first review. The
        // older copy must then be refused although it has no state to compare: finding a review
        // where none was expected is the conflict.
        QVERIFY(m_second->saveSuitabilityReview(b).ok);
        QCOMPARE(m_first->saveSuitabilityReview(a).message,
                 QStringLiteral("Suitability review was changed by someone else. Reload before saving."));
        // The first save updated the existing review and the two refused ones wrote nothing, so
        // just the other person's review is added: one more than before.
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM suitability_reviews"),
                 QString::number(latestBefore.toInt() + 1));
    }

    // An attachment changed by another program since it was listed is not removed unseen.
    void staleAttachmentRemoval()
    {
        IncidentWorkspaceSnapshot mine = loaded(*m_first, m_seed.incidentId);
        // The seed has a single attachment, so the UPDATE below needs no WHERE and the final
        // counts are 1 and 0.
        QCOMPARE(mine.attachments.size(), 1);
        QCOMPARE(exec(path(), "UPDATE incident_attachments SET note='Original kept in safe 2'"), QString());
        QCOMPARE(m_first->removeIncidentAttachment(mine.attachments.first()).message,
                 QStringLiteral("Attachment was changed by someone else. Reload before saving."));
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM incident_attachments"), QStringLiteral("1"));
        // A new load is needed for the attachment's state after the note was changed. With it the
        // same removal is accepted.
        mine = loaded(*m_first, m_seed.incidentId);
        QVERIFY(m_first->removeIncidentAttachment(mine.attachments.first()).ok);
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM incident_attachments"), QStringLiteral("0"));
    }

    // A plan step decided from a plan that another session changed since is refused.
    void stalePlanDecision()
    {
        IncidentWorkspaceSnapshot mine = loaded(*m_first, m_seed.incidentId);
        QVERIFY(!mine.examPlans.isEmpty());
        // The test confirms the second step, so the plan must have at least two.
        QVERIFY(mine.planSteps.size() >= 2);
        const ExamPlanRecord plan = mine.examPlans.first();
        const int confirmations = scalar(path(), "SELECT COUNT(*) FROM step_confirmations").toInt();
        // Another program instance rewrote the plan's summary.
        QCOMPARE(exec(path(), "UPDATE exam_plans SET plan_summary='Revised by the supervisor'"), QString());
        // The state passed along is the plan's and not the step's, so a change to the plan row
        // alone is enough to refuse a decision on one of its steps.
        QCOMPARE(m_first->confirmPlanStep(plan.exam_plan_id, mine.planSteps.at(1).exam_plan_step_id, true,
                                          QString(), QString(), plan.row_state).message,
                 QStringLiteral("Exam plan was changed by someone else. Reload before saving."));
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM step_confirmations").toInt(), confirmations);
        // Read again, the decision goes through.
        mine = loaded(*m_first, m_seed.incidentId);
        // Both the step and the state come from the new load. The refused attempt stored no
        // confirmation that could stand in the way.
        QVERIFY(m_first->confirmPlanStep(plan.exam_plan_id, mine.planSteps.at(1).exam_plan_step_id, true,
                                         QString(), QString(), mine.examPlans.first().row_state).ok);
    }

    void staleUserCopyIsRefused_data()
    {
        QTest::addColumn<bool>("theirActive");
        QTest::addColumn<QStringList>("theirRoles");
        QTest::addColumn<QString>("stored");
        // Administrator A's older copy, saved with only a new display name, must not make the
        // account B deactivated active again (and able to sign in).
        QTest::newRow("deactivated") << false << QStringList{"reviewer"} << "0|Rick Reviewer|reviewer";
        // Nor put back the roles B granted or took.
        QTest::newRow("roles changed") << true << QStringList{"reviewer", "supervisor"}
                                       << "1|Rick Reviewer|reviewer,supervisor";
    }

    void staleUserCopyIsRefused()
    {
        QFETCH(bool, theirActive);
        QFETCH(QStringList, theirRoles);
        QFETCH(QString, stored);
        WorkflowService first(path());
        WorkflowService second(path());
        QVERIFY(first.login("adm", "pw 2").ok);
        QVERIFY(second.login("adm", "pw 2").ok);
        // Both administrators read the account before either saves. The state therefore has to
        // cover the roles too, since in the second row of the table they are the one thing that
        // changes.
        WorkflowUserRecord mine = listedUser(first, "rev");
        WorkflowUserRecord theirs = listedUser(second, "rev");
        QVERIFY(mine.workflow_user_id > 0);
        theirs.active_flag = theirActive;
        QVERIFY(second.saveWorkflowUser(theirs, theirRoles).ok);
        // Only the name is edited, but the save takes the whole record and a list of roles.
        // Written from this copy, it would also bring back the old active flag and the old roles.
        mine.display_name = QStringLiteral("Richard Reviewer");
        QCOMPARE(first.saveWorkflowUser(mine, {"reviewer"}).message,
                 QStringLiteral("User account was changed by someone else. Reload before saving."));
        // Reads the roles through a sorted inner query and leaves out inactive ones, so the text
        // does not depend on the order in which they were granted.
        QCOMPARE(scalar(path(), "SELECT u.active_flag||'|'||u.display_name||'|'||(SELECT group_concat(role_code) FROM "
                                "(SELECT role_code FROM workflow_user_roles r WHERE r.workflow_user_id=u.workflow_user_id "
                                "AND r.active_flag=1 ORDER BY role_code)) FROM workflow_users u WHERE u.login_name='rev'"),
                 stored);
        WorkflowService signIn(path());
        // Signing in is the effect that counts: the deactivated account has to stay shut out,
        // while the account whose roles changed can still sign in with its password.
        QCOMPARE(signIn.login("rev", "pw 1").ok, theirActive);
    }

    // The user's own sign-in is no change an administrator's copy has to reload for.
    void signInLeavesAdministratorsCopyCurrent()
    {
        WorkflowService first(path());
        QVERIFY(first.login("adm", "pw 2").ok);
        // Stamps from long ago, so that the sign-in below surely writes others.
        QCOMPARE(exec(path(), "UPDATE workflow_users SET last_login_at='2000-01-01 00:00:00', "
                              "updated_at='2000-01-01 00:00:00' WHERE login_name='rev'"), QString());
        // Read after the stamps were set back and before the sign-in, so the copy is older than
        // the stamps the sign-in writes.
        WorkflowUserRecord reviewer = listedUser(first, "rev");
        WorkflowService later(path());
        QVERIFY(later.login("rev", "pw 1").ok);
        // The two stamps are joined without a separator, so the expected text is the old stamp
        // twice. A difference proves that the sign-in wrote to the row, without which the save
        // below would show nothing.
        QVERIFY(scalar(path(), "SELECT last_login_at||updated_at FROM workflow_users WHERE login_name='rev'")
                != QStringLiteral("2000-01-01 00:00:002000-01-01 00:00:00"));
        reviewer.display_name = QStringLiteral("Richard Reviewer");
        // This succeeds although the stored row has changed, so the stamps of a sign-in must not
        // count as a change. Otherwise an administrator would have to reload each time the user
        // signs in.
        const WorkflowResult saved = first.saveWorkflowUser(reviewer, {"reviewer"});
        QVERIFY2(saved.ok, qPrintable(saved.message));
    }

    // Copy A links a recording to the prepared exam; copy B, which read the exam before that (or
    // after it), then links another recording. B's link never undoes A's completion nor takes the
    // exam from A's recording; a link from a current copy of a prepared exam goes through.
    void linkRacesAnotherCopysRecording_data()
    {
        QTest::addColumn<QString>("firstDoes");  // "", "link" or "link and complete"
        QTest::addColumn<bool>("secondReadsAfter");
        QTest::addColumn<int>("secondSession");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<QString>("stored");     // legacy_session_id|exam_status afterwards
        // Both "completed" rows expect a refusal, with an older and with a current copy, so a
        // completed exam is protected by its status and not just by the row state.
        QTest::newRow("completed, older copy") << "link and complete" << false << 202 << false << "101|completed";
        QTest::newRow("completed, current copy") << "link and complete" << true << 202 << false << "101|completed";
        QTest::newRow("recording, older copy") << "link" << false << 202 << false << "101|in_progress";
        // The copy is current here, yet the exam already belongs to recording 101 and must not be
        // moved to 202.
        QTest::newRow("recording, current copy") << "link" << true << 202 << false << "101|in_progress";
        // Linking the recording that is already linked is allowed from a current copy. From an
        // older copy, in the next row, it is refused even though the stored values would be the
        // same.
        QTest::newRow("same recording again") << "link" << true << 101 << true << "101|in_progress";
        QTest::newRow("same recording, older copy") << "link" << false << 101 << false << "101|in_progress";
        QTest::newRow("prepared, current copy") << "" << true << 202 << true << "202|in_progress";
    }

    void linkRacesAnotherCopysRecording()
    {
        QFETCH(QString, firstDoes);
        QFETCH(bool, secondReadsAfter);
        QFETCH(int, secondSession);
        QFETCH(bool, linked);
        QFETCH(QString, stored);
        const int examId = m_seed.examId;
        // ifnull turns a missing session into empty text. Joining NULL would make the whole result
        // NULL and hide the status.
        const QString storedSql = QStringLiteral(
            "SELECT ifnull(legacy_session_id,'')||'|'||exam_status FROM kestrilon_exams WHERE exam_id=?1");
        QCOMPARE(scalar(path(), "SELECT exam_status FROM kestrilon_exams WHERE exam_id=?1", {examId}),
                 QStringLiteral("prepared"));
        // This is the older copy, read while the exam is still prepared. It is read again below
        // only in the rows that test a current copy.
        ExamRecord secondsCopy;
        QVERIFY(m_second->getExam(examId, secondsCopy).ok);
        // The start matches both "link" and "link and complete", and the ending matches only the
        // second. An empty text matches neither and leaves the exam as seeded.
        if (firstDoes.startsWith(QLatin1String("link"))) {
            const WorkflowResult first = m_first->linkLegacySession(examId, 101, examState(*m_first, examId));
            QVERIFY2(first.ok, qPrintable(first.message));
        }
        if (firstDoes.endsWith(QLatin1String("complete"))) {
            // As the window completes the exam when its recording stops.
            ExamRecord exam;
            // The exam is read again because linking has changed its row. A copy from before the
            // link would itself be refused here.
            QVERIFY(m_first->getExam(examId, exam).ok);
            exam.exam_status = QStringLiteral("completed");
            const WorkflowResult completed = m_first->saveExamRecord(exam);
            QVERIFY2(completed.ok, qPrintable(completed.message));
        }
        if (secondReadsAfter)
            QVERIFY(m_second->getExam(examId, secondsCopy).ok);
        // quote() writes a missing date as the word NULL, so the joined text is not lost. The date
        // and the time stamp show whether a refused link touched the row.
        const QString rowBefore = scalar(path(), "SELECT quote(exam_datetime)||updated_at FROM kestrilon_exams "
                                                 "WHERE exam_id=?1", {examId});
        const QString linkAudits = QStringLiteral(
            "SELECT COUNT(*) FROM audit_log WHERE action_type='link_legacy_session' AND new_value=?1");
        const WorkflowResult second = m_second->linkLegacySession(examId, secondSession, secondsCopy.row_state);
        QCOMPARE(second.ok, linked);
        if (!linked) {
            QCOMPARE(second.message, QStringLiteral("Exam record was changed by someone else. Reload before saving."));
            QCOMPARE(scalar(path(), "SELECT quote(exam_datetime)||updated_at FROM kestrilon_exams WHERE exam_id=?1",
                            {examId}),
                     rowBefore);
            // When both sessions link 101, the first one's accepted link is already in the audit
            // log under that number. Expecting none is therefore right just for a different
            // recording.
            if (secondSession != 101)
                QCOMPARE(scalar(path(), linkAudits, {QString::number(secondSession)}), QStringLiteral("0"));
        }
        // In the refused cases this is still what the first session left, and in the accepted ones
        // it shows the second session's recording.
        QCOMPARE(scalar(path(), storedSql, {examId}), stored);
    }

    // Copy B saves a record for a witness that copy A's copy shows nothing for; A then saves the
    // workspace with the witness removed. The person stays, A's save is refused whole with a
    // message naming what refers to the person, and no row points at a missing person.
    void removedPersonStillReferred_data()
    {
        // The refusal has to name the kind of record that refers to the person, so that the user
        // knows what stands in the way. The person link has a text of its own.
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("exam") << "exam" << "Case person cannot be removed: an exam record refers to this person.";
        QTest::newRow("consent") << "consent" << "Case person cannot be removed: a consent record refers to this person.";
        QTest::newRow("suitability review") << "suitability"
                                            << "Case person cannot be removed: a suitability review refers to this person.";
        QTest::newRow("question set") << "question set"
                                      << "Case person cannot be removed: a question set refers to this person.";
        QTest::newRow("exam plan") << "exam plan" << "Case person cannot be removed: an exam plan refers to this person.";
        QTest::newRow("person link")
            << "person link"
            << "This participant has a preserved person link. Ordinary removal is refused; an audited correction is "
               "required.";
    }

    void removedPersonStillReferred()
    {
        QFETCH(QString, reference);
        QFETCH(QString, refusal);
        const int witness = addRemovableRow(QStringLiteral("case person"));
        QVERIFY(witness > 0);
        // Loaded after the witness was added and before the second session refers to it, so this
        // copy shows the witness without any reference.
        IncidentWorkspaceSnapshot mine = loaded(*m_first, m_seed.incidentId);
        const int incident = m_seed.incidentId;
        if (reference == QLatin1String("exam")) {
            ExamRecord exam;
            exam.incident_id = incident;
            exam.case_person_id = witness;
            exam.issue_id = m_seed.issueId;
            exam.question_set_id = m_seed.questionSetId;
            exam.exam_status = QStringLiteral("prepared");
            const WorkflowResult r = m_second->saveExamRecord(exam);
            QVERIFY2(r.ok, qPrintable(r.message));
        } else if (reference == QLatin1String("consent")) {
            ConsentRecord consent;
            consent.incident_id = incident;
            consent.case_person_id = witness;
            consent.consent_type = QStringLiteral("privacy_notice");
            const WorkflowResult r = m_second->saveConsent(consent);
            QVERIFY2(r.ok, qPrintable(r.message));
        } else if (reference == QLatin1String("suitability")) {
            SuitabilityReviewRecord review;
            review.incident_id = incident;
            review.case_person_id = witness;
            // The six statuses are filled through pointers to keep the fields in one list.
            // recordForRemovedPerson has the same list, and the two should change together.
            for (QString *f : {&review.language_comprehension_status, &review.orientation_status,
                               &review.intoxication_status, &review.medical_concern_status, &review.distress_status,
                               &review.voluntariness_status})
                *f = QStringLiteral("ok");
            review.final_suitability_status = QStringLiteral("suitable");
            const WorkflowResult r = m_second->saveSuitabilityReview(review);
            QVERIFY2(r.ok, qPrintable(r.message));
        } else if (reference == QLatin1String("question set")) {
            QuestionSetRecord set = draftQuestionSet(incident, witness, m_seed.issueId, QStringLiteral("Witness set"));
            QVector<QuestionRecord> questions{question(QStringLiteral("Did you see who took the cash box?"))};
            const WorkflowResult r = m_second->saveQuestionSet(set, questions, {});
            QVERIFY2(r.ok, qPrintable(r.message));
        } else if (reference == QLatin1String("exam plan")) {
            // Inserted by plain SQL, so the plan exists without going through generateExamPlan and
            // its checks. The id markers are filled from left to right by the chained arg calls.
            QCOMPARE(exec(path(), QStringLiteral("INSERT INTO exam_plans (incident_id, case_person_id, issue_id, "
                                                 "question_set_id, plan_summary) VALUES (%1, %2, %3, %4, 'Witness plan')")
                                      .arg(incident).arg(witness).arg(m_seed.issueId).arg(m_seed.questionSetId)),
                     QString());
        } else {
            // Written by another program; its guard wants a stored person profile and account.
            QCOMPARE(exec(path(), QStringLiteral("DROP TRIGGER trg_office_person_case_links_insert_guard; "
                                                 "INSERT INTO office_person_case_links (case_person_id, incident_id, "
                                                 "person_uuid, person_revision, linked_by_user_id, "
                                                 "linked_by_account_uuid) VALUES (%1, %2, 'p', 1, 1, 'a')")
                                      .arg(witness).arg(incident)),
                     QString());
        }
        mine.incident.incident_title = QStringLiteral("Renamed from the older copy");
        // The new title is part of the same save, so its absence below shows that the refusal
        // covers the whole workspace and not just the removal.
        const WorkflowResult removed = saveRemoving(*m_first, mine, QStringLiteral("case person"), witness);
        QVERIFY(!removed.ok);
        QCOMPARE(removed.message, refusal);
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM case_persons WHERE case_person_id=?1", {witness}),
                 QStringLiteral("1"));
        QVERIFY(scalar(path(), "SELECT incident_title FROM incidents") != QStringLiteral("Renamed from the older copy"));
        // The removal outside the workspace save is refused alike.
        mine = loaded(*m_first, m_seed.incidentId);
        // This copy is current, so its age cannot be the reason for the refusal. The same text
        // from removeCasePerson shows that the reference itself is what blocks the removal.
        const QVector<CasePersonRecord> copy =
            loadedRowsWithIds(mine.casePersons, {witness}, &CasePersonRecord::case_person_id);
        QCOMPARE(copy.size(), 1);
        QCOMPARE(m_first->removeCasePerson(copy.first()).message, refusal);
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM case_persons WHERE case_person_id=?1", {witness}),
                 QStringLiteral("1"));
        // Counts over the tables that name a person, so it would also catch a reference left
        // behind by an earlier step of the test.
        QCOMPARE(scalar(path(), orphansSql()), QStringLiteral("0"));
    }

    // The other order: A removes the witness first; B, whose copy still shows the witness, then
    // saves a record for it. B is asked to reload and nothing points at the missing person.
    void recordForRemovedPerson_data()
    {
        QTest::addColumn<QString>("record");
        QTest::newRow("exam") << "exam";
        QTest::newRow("consent") << "consent";
        QTest::newRow("suitability review") << "suitability";
        QTest::newRow("question set") << "question set";
    }

    void recordForRemovedPerson()
    {
        QFETCH(QString, record);
        // The second session needs no loaded snapshot here: the witness id alone, used after the
        // removal, is what an older copy would send.
        const int witness = addRemovableRow(QStringLiteral("case person"));
        QVERIFY(witness > 0);
        IncidentWorkspaceSnapshot mine = loaded(*m_first, m_seed.incidentId);
        const WorkflowResult removed = saveRemoving(*m_first, mine, QStringLiteral("case person"), witness);
        QVERIFY2(removed.ok, qPrintable(removed.message));
        // The row counts of five tables form one text, so a record that was partly written, such
        // as a set without its questions, is noticed as well.
        const QString tables = QStringLiteral("SELECT (SELECT COUNT(*) FROM kestrilon_exams)||'|'||"
                                              "(SELECT COUNT(*) FROM consents)||'|'||"
                                              "(SELECT COUNT(*) FROM suitability_reviews)||'|'||"
                                              "(SELECT COUNT(*) FROM question_sets_v2)||'|'||"
                                              "(SELECT COUNT(*) FROM questions_v2)");
        const QString before = scalar(path(), tables);
        WorkflowResult saved;
        if (record == QLatin1String("exam")) {
            ExamRecord exam;
            exam.incident_id = m_seed.incidentId;
            exam.case_person_id = witness;
            exam.issue_id = m_seed.issueId;
            exam.question_set_id = m_seed.questionSetId;
            exam.exam_status = QStringLiteral("prepared");
            saved = m_second->saveExamRecord(exam);
            // A refused save must leave the id at 0. With an id filled in, the caller's next save
            // would be taken as an update of a row that was not stored.
            QCOMPARE(exam.exam_id, 0);
        } else if (record == QLatin1String("consent")) {
            ConsentRecord consent;
            consent.incident_id = m_seed.incidentId;
            consent.case_person_id = witness;
            consent.consent_type = QStringLiteral("privacy_notice");
            saved = m_second->saveConsent(consent);
        } else if (record == QLatin1String("question set")) {
            QuestionSetRecord set =
                draftQuestionSet(m_seed.incidentId, witness, m_seed.issueId, QStringLiteral("Witness set"));
            QVector<QuestionRecord> questions{question(QStringLiteral("Did you see who took the cash box?"))};
            saved = m_second->saveQuestionSet(set, questions, {});
            QCOMPARE(set.question_set_id, 0);
        } else {
            SuitabilityReviewRecord review;
            review.incident_id = m_seed.incidentId;
            review.case_person_id = witness;
            for (QString *f : {&review.language_comprehension_status, &review.orientation_status,
                               &review.intoxication_status, &review.medical_concern_status, &review.distress_status,
                               &review.voluntariness_status})
                *f = QStringLiteral("ok");
            review.final_suitability_status = QStringLiteral("suitable");
            saved = m_second->saveSuitabilityReview(review);
        }
        QVERIFY(!saved.ok);
        // A person who is gone is reported in the same words as a changed one, as in both cases
        // the user has to reload. The text does not depend on which record was being saved.
        QCOMPARE(saved.message, QStringLiteral("Case person was changed by someone else. Reload before saving."));
        QCOMPARE(scalar(path(), tables), before);
        QCOMPARE(scalar(path(), orphansSql()), QStringLiteral("0"));
    }

    // Copy A reads the examinee, issue and set of a new plan; before its transaction begins,
    // copy B removes or changes one of them. A's plan is refused with the reload message, and
    // no plan names a row that is gone.
    void planOverRowChangedMeanwhile_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("refusal");
        // The row without a change shows that the plan itself is valid. Without it, the other
        // refusals might come from something wrong in the setup.
        QTest::newRow("nothing") << "" << "";
        QTest::newRow("examinee removed") << "remove person"
                                          << "Case person was changed by someone else. Reload before saving.";
        QTest::newRow("examinee changed") << "change person"
                                          << "Case person was changed by someone else. Reload before saving.";
        QTest::newRow("issue removed") << "remove issue"
                                       << "Incident issue was changed by someone else. Reload before saving.";
        QTest::newRow("issue changed") << "change issue"
                                       << "Incident issue was changed by someone else. Reload before saving.";
        QTest::newRow("set deleted") << "delete set"
                                     << "Question set was changed by someone else. Reload before saving.";
        QTest::newRow("set renamed") << "rename set"
                                     << "Question set was changed by someone else. Reload before saving.";
        QTest::newRow("incident changed") << "change incident"
                                          << "Incident was changed by someone else. Reload before saving.";
    }

    void planOverRowChangedMeanwhile()
    {
        QFETCH(QString, change);
        QFETCH(QString, refusal);
        const int incident = m_seed.incidentId;
        const int witness = addRemovableRow(QStringLiteral("case person"));
        QVERIFY(witness > 0);
        // addRemovableRow stored a spare issue together with the witness, and as the newest row it
        // has the highest id. The check below makes sure that it is not the seeded issue.
        const int spareIssue = scalar(path(), "SELECT MAX(issue_id) FROM incident_issues").toInt();
        QVERIFY(spareIssue != m_seed.issueId);
        // The set asks the seeded examinee, so that nothing but the plan would name the witness.
        QuestionSetRecord set = draftQuestionSet(incident, m_seed.examineeId, spareIssue, QStringLiteral("Key set"));
        QVector<QuestionRecord> questions{question(QStringLiteral("Did you take the cash box during the night of 3 May?"))};
        const WorkflowResult setSaved = m_first->saveQuestionSet(set, questions, {});
        QVERIFY2(setSaved.ok, qPrintable(setSaved.message));

        const QString plans = QStringLiteral("SELECT (SELECT COUNT(*) FROM exam_plans)||'|'||"
                                             "(SELECT COUNT(*) FROM exam_plan_steps)||'|'||"
                                             "(SELECT COUNT(*) FROM audit_log WHERE entity_name='exam_plans')");
        const QString before = scalar(path(), plans);
        // Set by the callback, so the test can tell that the change really happened within the
        // call.
        bool changed = false;
        // The callback runs inside generateExamPlan, after its reads and before its transaction,
        // which gives a fixed order without threads. It captures local variables by reference, so
        // it must run while this test is still active.
        m_first->setBeforeNextSaveForTesting([&]() {
            changed = true;
            if (change.isEmpty())
                return;
            IncidentWorkspaceSnapshot theirs = loaded(*m_second, incident);
            // Starts as a success because two of the branches work by plain SQL and leave it
            // alone. The warning at the end is then given just for a failed service call.
            WorkflowResult r = WorkflowResult::success();
            if (change == QLatin1String("remove person")) {
                r = saveRemoving(*m_second, theirs, QStringLiteral("case person"), witness);
            } else if (change == QLatin1String("remove issue")) {
                // A workspace save rewrites each person it holds: once its second differs from the
                // examinee's last write, that row is another too, and it is checked first.
                const QString examinee = QStringLiteral("SELECT updated_at FROM case_persons WHERE case_person_id=%1")
                                             .arg(witness);
                const QString read = scalar(path(), examinee);
                // The save writes the remaining persons too. If their time stamp moves on by a
                // second, the person check fails first, so the expected text is adjusted to what
                // really happened.
                r = saveRemoving(*m_second, theirs, QStringLiteral("issue"), spareIssue);
                if (scalar(path(), examinee) != read)
                    refusal = QStringLiteral("Case person was changed by someone else. Reload before saving.");
            } else if (change == QLatin1String("change person")) {
                for (CasePersonRecord &p : theirs.casePersons)
                    if (p.case_person_id == witness)
                        p.last_name = QStringLiteral("Carver");
                r = saveWorkspace(*m_second, theirs);
            } else if (change == QLatin1String("change issue")) {
                // Another program's edit of that row alone (a workspace save rewrites the persons too).
                QCOMPARE(exec(path(), QStringLiteral("UPDATE incident_issues SET target_object='the spare key' "
                                                     "WHERE issue_id=%1").arg(spareIssue)),
                         QString());
            } else if (change == QLatin1String("change incident")) {
                QCOMPARE(exec(path(), QStringLiteral("UPDATE incidents SET case_number='C-2026-777' WHERE incident_id=%1")
                                          .arg(incident)),
                         QString());
            } else {
                // The two changes to the set share a load, as both need a current copy of it. If
                // the load fails, neither is tried and the warning below reports it.
                QuestionSetRecord theirSet;
                QVector<QuestionRecord> theirQuestions;
                r = m_second->loadQuestionSet(set.question_set_id, theirSet, theirQuestions);
                if (r.ok && change == QLatin1String("delete set")) {
                    r = m_second->deleteQuestionSet(theirSet);
                } else if (r.ok) {
                    theirSet.set_name = QStringLiteral("Key set, revised");
                    r = m_second->saveQuestionSet(theirSet, theirQuestions, {});
                }
            }
            if (!r.ok)
                qWarning("the other copy's change failed: %s", qPrintable(r.message));
        });
        ExamPlanRecord plan;
        QVector<ExamPlanStepRecord> steps;
        // The plan is for the witness, not for the person the set was drafted for. This call
        // triggers the callback above.
        const WorkflowResult generated =
            m_first->generateExamPlan(incident, witness, spareIssue, set.question_set_id, plan, steps);
        QVERIFY(changed);
        if (refusal.isEmpty()) {
            QVERIFY2(generated.ok, qPrintable(generated.message));
            // A generated plan has nine steps here. Changing the steps the service generates means
            // changing this number.
            QCOMPARE(steps.size(), 9);
            QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM exam_plans WHERE case_person_id=?1", {witness}),
                     QStringLiteral("1"));
        } else {
            QVERIFY(!generated.ok);
            QCOMPARE(generated.message, refusal);
            // The output arguments must stay empty on a refusal, so that a caller does not go on
            // with a plan that was not stored.
            QCOMPARE(plan.exam_plan_id, 0);
            QVERIFY(steps.isEmpty());
            QCOMPARE(scalar(path(), plans), before);
        }
        QCOMPARE(scalar(path(), orphansSql()), QStringLiteral("0"));
        // orphansSql covers the person of a plan. This query adds the other two rows a plan names,
        // its issue and its question set.
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM exam_plans p WHERE NOT EXISTS (SELECT 1 FROM incident_issues i "
                                "WHERE i.issue_id=p.issue_id) OR NOT EXISTS (SELECT 1 FROM question_sets_v2 s "
                                "WHERE s.question_set_id=p.question_set_id)"),
                 QStringLiteral("0"));
    }

    // Copy B builds a plan over a set that copy A has loaded; A's deletion of the set is then
    // refused, the set and its questions stay, and the plan still loads the set it names.
    void setNamedByPlanIsNotDeleted()
    {
        const int setId = addDeletableSet();
        QVERIFY(setId > 0);
        QuestionSetRecord mine;
        QVector<QuestionRecord> myQuestions;
        QVERIFY(m_first->loadQuestionSet(setId, mine, myQuestions).ok);
        const QString stored = QStringLiteral("SELECT (SELECT COUNT(*) FROM question_sets_v2 WHERE question_set_id=?1)"
                                              "||'|'||(SELECT COUNT(*) FROM questions_v2 WHERE question_set_id=?1)");
        // The ?1 occurs twice in the query but is one parameter, so a single value is bound. For a
        // set of three questions the text would be "1|3".
        const QString before = scalar(path(), stored, {setId});
        QCOMPARE(before, QStringLiteral("1|%1").arg(myQuestions.size()));
        ExamPlanRecord plan;
        QVector<ExamPlanStepRecord> steps;
        // Made through the second session and without a reload by the first, so the copy the first
        // one holds knows nothing of the plan.
        const WorkflowResult generated =
            m_second->generateExamPlan(m_seed.incidentId, m_seed.examineeId, m_seed.issueId, setId, plan, steps);
        QVERIFY2(generated.ok, qPrintable(generated.message));
        // The text speaks of use by a plan and not of a change: the set's own row and questions
        // are as they were read, so the copy is current and the reference is what prevents the
        // deletion.
        QCOMPARE(m_first->deleteQuestionSet(mine).message,
                 QStringLiteral("Question set is used by an exam plan and cannot be deleted."));
        QCOMPARE(scalar(path(), stored, {setId}), before);
        ExamPlanRecord loadedPlan;
        QVector<ExamPlanStepRecord> loadedSteps;
        QVector<StepConfirmationRecord> confirmations;
        // Follows the link from the stored plan to its set, which would fail if the set had been
        // deleted under it.
        QVERIFY(m_first->loadExamPlan(plan.exam_plan_id, loadedPlan, loadedSteps, confirmations).ok);
        QuestionSetRecord named;
        QVector<QuestionRecord> namedQuestions;
        QVERIFY(m_first->loadQuestionSet(loadedPlan.question_set_id, named, namedQuestions).ok);
        QCOMPARE(named.set_name, mine.set_name);
    }
};

// Starts the slots without a graphical application. Since the test class is defined in this source
// file, its moc output has to be included after it.
QTEST_GUILESS_MAIN(tst_StaleSaves)
#include "tst_StaleSaves.moc"
