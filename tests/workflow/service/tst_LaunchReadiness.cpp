/*
 * Tests the launch checklist that WorkflowService derives from an incident snapshot, along with
 * the rule hits it stores and the instant at which a pretest lock is read. Before each test a
 * fresh database is made, a reviewer logs in and a complete incident is seeded, whose ids m_full
 * keeps. A typical test loads a snapshot, edits it in memory or changes the tables with SQL,
 * evaluates again and compares items as joined text. Snapshot edits are not saved, so a reload
 * drops them. The zone tests also switch the process's TZ and the lock's clock, both of which are
 * put back for later tests.
 */
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "workflow/service/PretestLockTime.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QtTest>

#include <memory>

#include <stdlib.h>
#include <time.h>

using namespace ServiceTestSupport;
using namespace WorkspaceFixture;

namespace {

// Stored for the test user only as the hash made in initTestCase; the plain form is needed again
// for the login in init.
const QString kPasswordLaunchReadiness = QStringLiteral("correct horse 7");

// 'sql' is whatever follows FROM: a table name and, if wanted, its WHERE clause. The count comes
// back as text, so callers compare it with "0" or "1" or convert it.
QString countLaunchReadiness(const QString &path, const QString &sql)
{
    return scalar(path, QStringLiteral("SELECT COUNT(*) FROM ") + sql);
}

// Joining key, state and message lets one comparison check all three and print them together when
// it fails.
QString line(const LaunchReadinessItem &item)
{
    return item.key + QLatin1Char('|') + item.state + QLatin1Char('|') + item.message;
}

// Builds a hit for a snapshot's ruleHits only; nothing is written to the database. The rule texts
// "r" and "t" are fillers, since these tests look at entity, id, severity, message and the active
// flag.
WorkflowRuleHitRecord hit(const QString &entity, int id, const QString &severity, const QString &message,
                          bool active = true)
{
    WorkflowRuleHitRecord h = WorkflowService::makeRuleHitRecord(1, entity, id, "r", "t", severity, message);
    h.is_active = active;
    return h;
}

}

// Each test works on its own database, service and seeded incident, so a test may damage any of
// them without undoing it. The helpers turn failures into warnings, default items or error texts,
// which then fail the comparison in the calling slot.
class tst_LaunchReadiness : public QObject
{
    Q_OBJECT

    QString m_hash;
    // Declared before m_service so that the service, destroyed in reverse order, goes before the
    // database it works on.
    std::unique_ptr<WorkflowTestDatabase> m_db;
    std::unique_ptr<WorkflowService> m_service;
    // Ids of the seeded incident, examinee, issue, question set and exam; valid only after init
    // has filled them.
    FullIncident m_full;

    // Needs the database made in init, as m_db is null before that.
    QString path() const { return m_db->path(); }

    // A negative examId stands for the fixture's exam, while 0 is passed on and means that no exam
    // exists yet. With 'record' the open items are also stored as rule hits.
    QVector<LaunchReadinessItem> evaluate(const IncidentWorkspaceSnapshot &s, int examId = -1, bool record = false)
    {
        QVector<LaunchReadinessItem> items;
        const WorkflowResult r = m_service->evaluateLaunchReadiness(
            s, m_full.examineeId, m_full.issueId, m_full.questionSetId, examId < 0 ? m_full.examId : examId,
            items, record);
        // A failed evaluation is only logged here. It leaves the list empty (see
        // policyReadFailure), so the caller's comparison of an item fails.
        if (!r.ok)
            qWarning() << r.message;
        return items;
    }

    // Finds items by key, so callers need not depend on their position. A missing key gives a
    // default item, which fails a comparison with an expected text instead of reading past the
    // list.
    LaunchReadinessItem itemOf(const QVector<LaunchReadinessItem> &items, const QString &key)
    {
        for (const LaunchReadinessItem &i : items)
            if (i.key == key)
                return i;
        return {};
    }

    // The process's local zone, taken up at once; false when the zone is not the one asked for
    // (no zone data): a test under it would prove nothing.
    static bool useZone(const QByteArray &zone, int offsetSecondsAt, const QDateTime &instant)
    {
        // The variable alone is not enough: tzset makes the C library read it again, so that later
        // local-time conversions in this process use the new zone.
        qputenv("TZ", zone);
        tzset();
        // The offset is checked at the given instant and not at the present one, because zones
        // with summer time have two. For Karachi 18000 s is expected; a zone that could not be
        // loaded and fell back to UTC would give 0 and be refused.
        return instant.toLocalTime().offsetFromUtc() == offsetSecondsAt;
    }

    // Locks the fixture's pretest review at 'lockedAt' (the service's clock) under the zone
    // 'lockZone', stores the set's wording at 'writtenAt' (UTC, as SQLite keeps it), then reads
    // launch readiness under 'readZone'.
    QString pretestStateAcrossZones(const QByteArray &lockZone, int lockOffset, const QByteArray &readZone,
                                    int readOffset, const QDateTime &lockedAt, const QDateTime &writtenAt)
    {
        // Each failure in this helper is returned as text. It can equal neither "ready" nor
        // "blocked", so the caller's comparison fails and shows the reason.
        if (!useZone(lockZone, lockOffset, lockedAt))
            return QStringLiteral("zone %1 not taken up").arg(QString::fromLatin1(lockZone));
        IncidentWorkspaceSnapshot s = loaded();
        QuestionSetPretestReviewRecord review = s.pretestReview;
        QVector<QuestionPretestReviewRecord> reviews = s.questionReviews;
        // The lock's time must be exactly 'lockedAt', as the wording is placed only seconds or
        // minutes from it.
        PretestLockTime::setClockForTesting([lockedAt] { return lockedAt; });
        const WorkflowResult locked = m_service->lockPretestReview(review, reviews, QStringLiteral("Final"));
        // Cleared before the result is looked at, so that a failed lock cannot leave the fixed
        // clock in place for later tests.
        PretestLockTime::setClockForTesting(nullptr);
        if (!locked.ok)
            return locked.message;
        // Written after the lock and straight into the table, so that the stored times are the
        // chosen ones. The text carries no zone mark, just as SQLite's CURRENT_TIMESTAMP writes
        // UTC.
        const QString written = exec(path(), QStringLiteral("UPDATE questions_v2 SET updated_at='%1' WHERE question_set_id=%2")
                                                 .arg(writtenAt.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                                                 .arg(m_full.questionSetId));
        // exec returns the error text, which is empty on success.
        if (!written.isEmpty())
            return written;
        // The zone changes between lock and read, as if the computer had been moved. The offset is
        // again checked at the lock's instant.
        if (!useZone(readZone, readOffset, lockedAt))
            return QStringLiteral("zone %1 not taken up").arg(QString::fromLatin1(readZone));
        // A fresh load is needed here: the lock's time has to come back from its stored text under
        // the new zone, not from the objects used for locking.
        return itemOf(evaluate(loaded()), QStringLiteral("pretest_readiness")).state;
    }

    // Returns an independent snapshot on each call. Tests change it freely to set up a case, and
    // call this again to get back to the stored state. A failed load is logged, and the snapshot
    // is returned as far as it was filled.
    IncidentWorkspaceSnapshot loaded()
    {
        IncidentWorkspaceSnapshot s;
        const WorkflowResult r = m_service->loadIncidentWorkspace(m_full.incidentId, s);
        if (!r.ok)
            qWarning() << r.message;
        return s;
    }

private slots:
    void initTestCase()
    {
        // Without a working database setup no later test can mean anything, so the run stops here
        // with the reason.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
        // Computed once and reused for the user that init adds to each new database.
        m_hash = WorkflowPasswordHash::hash(kPasswordLaunchReadiness);
    }

    // QtTest calls this before each test function and again before each data row, so rows do not
    // see one another's changes.
    void init()
    {
        // A zone test may have left another zone behind, such as Karachi's; the other tests start
        // from UTC.
        qputenv("TZ", "UTC");
        tzset();
        // The old service is released before the assignment below destroys the database it was
        // opened on.
        m_service.reset();
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY(addUser(path(), "rev", "Rick Reviewer", m_hash, "s", true, {"reviewer"}));
        m_service = std::make_unique<WorkflowService>(path());
        // The login comes before the seeding, which works through this same service.
        QVERIFY(m_service->login("rev", kPasswordLaunchReadiness).ok);
        m_full = FullIncident();
        // seedFullIncident fills m_full with the new ids and returns an error text, empty on
        // success.
        QCOMPARE(seedFullIncident(*m_service, m_full), QString());
    }

    // The whole fixture incident, loaded for real: everything is in the snapshot, the rules
    // agree with the stored hits, and the checklist reads it.
    void fullIncident()
    {
        // This snapshot is taken before any readiness hits are stored. The summary comparison at
        // the end of the test relies on that.
        IncidentWorkspaceSnapshot s = loaded();
        QCOMPARE(s.incident.incident_id, m_full.incidentId);
        QCOMPARE(s.casePersons.size(), 2);
        QCOMPARE(s.facts.size(), 2);
        QCOMPARE(s.exams.size(), 1);
        QCOMPARE(s.findings.size(), 1);
        QCOMPARE(s.attachments.size(), 1);
        QCOMPARE(s.overrides.size(), 2); // the plan step and the supervisor note
        QCOMPARE(s.consents.size(), 1);
        QCOMPARE(s.suitabilityReviews.size(), 1);

        QVector<RuleHit> hits;
        QVERIFY(m_service->evaluateWorkflowRules(s, 0, "workspace", hits).ok);
        int active = 0;
        // Active stored hits of type consistency_check are counted, to be matched against a new
        // evaluation of the same snapshot.
        for (const WorkflowRuleHitRecord &h : qAsConst(s.ruleHits))
            active += h.is_active && h.rule_type == QLatin1String("consistency_check");
        int withEntity = 0;
        // Only hits that name an entity are expected among the stored consistency checks, so the
        // others are left out of the count.
        for (const RuleHit &h : qAsConst(hits))
            withEntity += !h.entityName.isEmpty();
        QCOMPARE(active, withEntity);
        // The table is counted as well, so that the snapshot is shown to carry as many active hits
        // as are stored, not merely a number that happens to agree with the rules.
        QCOMPARE(countLaunchReadiness(path(), QString("workflow_rule_hits WHERE incident_id=%1 AND is_active=1 AND rule_type='consistency_check'")
                                   .arg(m_full.incidentId)).toInt(), withEntity);
        // The finding's drafted limitation summary is missing: the findings rule sees it.
        bool limitation = false;
        for (const RuleHit &h : qAsConst(hits))
            limitation = limitation || h.code == QLatin1String("findings_limitations_missing");
        QVERIFY(limitation);
        QVector<GuidanceItem> guidance;
        QVERIFY(m_service->buildAreaGuidance(s, m_full.questionSetId, "findings", guidance).ok);
        QVERIFY(!guidance.isEmpty());

        const QVector<LaunchReadinessItem> items = evaluate(s);
        // Seven items in a fixed order, whatever their states. The indexed checks below, and those
        // in questionItem, depend on this order.
        QCOMPARE(items.size(), 7);
        QStringList keys;
        for (const LaunchReadinessItem &i : items)
            keys << i.key;
        QCOMPARE(keys, QStringList({"issue_readiness", "question_readiness", "pretest_readiness", "suitability_readiness",
                                    "consent_readiness", "exam_plan_readiness", "exam_record"}));
        // items[1], the question item, has no fixed text here because its state follows the
        // fixture's question hits. The expectations further down allow for it being ready or not.
        QCOMPARE(line(items[0]), QStringLiteral("issue_readiness|ready|Cash box removal"));
        QCOMPARE(line(items[2]), QStringLiteral("pretest_readiness|ready|Pretest review is completed."));
        QCOMPARE(line(items[3]), QStringLiteral("suitability_readiness|ready|Suitability review marked suitable."));
        QCOMPARE(line(items[4]), QStringLiteral("consent_readiness|ready|Accepted consent is recorded and no legal-review rule is active."));
        QCOMPARE(line(items[5]), QStringLiteral("exam_plan_readiness|ready|Machine-led exam plan is confirmed and ready."));
        QCOMPARE(line(items[6]), QStringLiteral("exam_record|ready|Exam record exists for workflow launch."));
        // Only a warning can be overridden: a ready item needs no override and a blocked one does
        // not offer it.
        for (const LaunchReadinessItem &i : items)
            QCOMPARE(i.overrideRequired, i.state == QLatin1String("warning"));

        // Stored: the open items under the exam; the summary counts the warning ones only.
        const QVector<LaunchReadinessItem> zero = evaluate(s, 0, true);
        // A missing exam is a warning and not a blocker, since the launch itself creates the
        // record.
        QCOMPARE(line(zero[6]), QStringLiteral("exam_record|warning|Exam record will be created or updated at launch."));
        // With exam id 0 there is no exam to attach the hits to, so they are stored under the
        // incident's id. The rule name is the item's key and the severity its state; ready items
        // leave no row.
        QCOMPARE(scalar(path(), "SELECT group_concat(rule_name||'/'||severity, ',') FROM workflow_rule_hits WHERE "
                                "entity_name='workflow_readiness_incident' AND is_active=1 AND entity_id=?1", {m_full.incidentId}),
                 zero[1].state == QLatin1String("ready") ? QStringLiteral("exam_record/warning")
                                                         : "question_readiness/" + zero[1].state + ",exam_record/warning");
        // 's' was loaded before the hits were stored, so this summary still lacks them.
        GovernanceSummary before;
        QVERIFY(m_service->buildGovernanceSummary(s, 0, "exam_preparation", before).ok);
        // Only a reload brings the stored readiness hits into the snapshot.
        s = loaded();
        GovernanceSummary after;
        QVERIFY(m_service->buildGovernanceSummary(s, 0, "exam_preparation", after).ok);
        // The exam record item adds one warning. The question item adds a second only if it was a
        // warning: ready gives +1 in all, warning gives +2, and blocked also gives +1 because it
        // is not counted as a warning.
        QCOMPARE(after.activeWarningCount, before.activeWarningCount + 1
                     + (zero[1].state == QLatin1String("warning") ? 1 : 0));
    }

    // A lock counts only while the wording it vouches for is the one stored: a question
    // written after the lock (by another program, or before locks held their wording) blocks.
    void lockOverChangedWordingDoesNotCount()
    {
        IncidentWorkspaceSnapshot s = loaded();
        QuestionSetPretestReviewRecord review = s.pretestReview;
        QVector<QuestionPretestReviewRecord> reviews = s.questionReviews;
        // Makes sure that the loaded review belongs to the selected set before it is locked;
        // otherwise the lock would say nothing about these questions.
        QCOMPARE(review.question_set_id, m_full.questionSetId);
        QVERIFY(m_service->lockPretestReview(review, reviews, QStringLiteral("Final")).ok);
        // The questions written two minutes and the lock one minute back, so that the rewrite
        // below falls after the lock whatever the clock's second.
        QCOMPARE(exec(path(), "UPDATE questions_v2 SET updated_at=datetime('now','-120 seconds');"
                              "UPDATE question_set_pretest_reviews_v2 SET locked_at=datetime('now','localtime','-60 seconds')"),
                 QString());
        // Shows that the shifted times alone keep the lock valid, so the block below comes from
        // the rewrite.
        QCOMPARE(line(itemOf(evaluate(loaded()), "pretest_readiness")),
                 QStringLiteral("pretest_readiness|ready|Pretest review is completed."));
        // Only the question with the lowest id is rewritten. One question newer than the lock is
        // enough to invalidate the review of the whole set.
        QCOMPARE(exec(path(), QString("UPDATE questions_v2 SET question_text='Did you ever take anything?', "
                                      "updated_at=CURRENT_TIMESTAMP WHERE question_id=(SELECT MIN(question_id) "
                                      "FROM questions_v2 WHERE question_set_id=%1)").arg(m_full.questionSetId)),
                 QString());
        QCOMPARE(line(itemOf(evaluate(loaded()), "pretest_readiness")),
                 QStringLiteral("pretest_readiness|blocked|Question wording changed after the pretest review was "
                                "locked. Unlock and review it again."));
    }

    // The lock and the wording are compared as instants, whatever zone the clock had when the
    // review was locked and has when readiness is read: wording stored 30 s before the lock
    // keeps the lock, wording stored 30 s after it does not.
    void lockAndWordingAreInstantsAcrossZones_data()
    {
        QTest::addColumn<QByteArray>("lockZone");
        QTest::addColumn<int>("lockOffset");
        QTest::addColumn<QByteArray>("readZone");
        QTest::addColumn<int>("readOffset");
        QTest::addColumn<int>("wordingAfterLock");
        QTest::addColumn<QString>("state");
        const QByteArray jerusalem = "Asia/Jerusalem", karachi = "Asia/Karachi";
        // 2026-06-15: Jerusalem keeps summer time (+3 h), Karachi +5 h.
        const int j = 3 * 3600, k = 5 * 3600;
        // Two zones for locking times two for reading, each with the wording on either side of the
        // lock, give eight rows. Within one side the expected state is the same, whatever the
        // zones.
        for (int after : {-30, 30}) {
            const QString state = after < 0 ? QStringLiteral("ready") : QStringLiteral("blocked");
            const QByteArray tag = after < 0 ? "wording before the lock, " : "wording after the lock, ";
            QTest::newRow(tag + "Jerusalem then Jerusalem") << jerusalem << j << jerusalem << j << after << state;
            // The lock at 09:00Z is 12:00 in Jerusalem. Kept as bare local time and read in
            // Karachi it would become 07:00Z, and wording of 08:59:30Z would wrongly look newer
            // than the lock.
            QTest::newRow(tag + "Jerusalem then Karachi") << jerusalem << j << karachi << k << after << state;
            // The opposite error: 14:00 in Karachi read as Jerusalem time would be 11:00Z, and
            // wording of 09:00:30Z would wrongly pass as older than the lock.
            QTest::newRow(tag + "Karachi then Jerusalem") << karachi << k << jerusalem << j << after << state;
            QTest::newRow(tag + "Karachi then Karachi") << karachi << k << karachi << k << after << state;
        }
    }

    void lockAndWordingAreInstantsAcrossZones()
    {
        QFETCH(QByteArray, lockZone);
        QFETCH(int, lockOffset);
        QFETCH(QByteArray, readZone);
        QFETCH(int, readOffset);
        QFETCH(int, wordingAfterLock);
        QFETCH(QString, state);
        // A whole-second instant, as the wording's time is stored without fractions.
        const QDateTime lockedAt(QDate(2026, 6, 15), QTime(9, 0, 0), Qt::UTC);
        QCOMPARE(pretestStateAcrossZones(lockZone, lockOffset, readZone, readOffset, lockedAt,
                                         lockedAt.addSecs(wordingAfterLock)),
                 state);
    }

    // The repeated hour of a daylight-saving night: a lock taken in its second pass is read as
    // the instant it was, not as the same wall-clock time an hour earlier.
    void lockInTheRepeatedHourOfADaylightSavingNight_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("lockedAt");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("wordingAfterLock");
        QTest::addColumn<QString>("state");
        // New York, 2026-11-01: 01:00-02:00 comes twice, first at -4 h, then at -5 h.
        const QByteArray newYork = "America/New_York";
        // The two instants are an hour apart but show the same wall-clock time, so only the offset
        // tells them apart.
        const QDateTime firstNewYork(QDate(2026, 11, 1), QTime(5, 40, 0), Qt::UTC);  // 01:40 EDT
        const QDateTime secondNewYork(QDate(2026, 11, 1), QTime(6, 40, 0), Qt::UTC); // 01:40 EST
        // The wording is at 06:30Z and the lock at 06:40Z. If the lock were read as the first
        // 01:40, it would become 05:40Z and the row would be blocked.
        QTest::newRow("New York, wording 01:30 and lock 01:40, second pass")
            << newYork << secondNewYork << -5 * 3600 << -600 << QStringLiteral("ready");
        // The same wall-clock times an hour earlier: wording at 05:30Z, lock at 05:40Z. Always
        // choosing the second pass is therefore not the tested rule; the instant is.
        QTest::newRow("New York, wording 01:30 and lock 01:40, first pass")
            << newYork << firstNewYork << -4 * 3600 << -600 << QStringLiteral("ready");
        // Wording at 06:50Z follows the lock at 06:40Z, so the lock no longer counts.
        QTest::newRow("New York, wording 01:50 after a lock at 01:40, second pass")
            << newYork << secondNewYork << -5 * 3600 << 600 << QStringLiteral("blocked");
        // Minus 3000 s is 50 minutes: 05:50Z against the lock's 06:40Z. By the wall clock 01:50
        // looks later than 01:40, yet it is the earlier instant, so the lock holds.
        QTest::newRow("New York, wording of the first 01:50 before a lock at the second 01:40")
            << newYork << secondNewYork << -5 * 3600 << -3000 << QStringLiteral("ready");
        // Berlin, 2026-10-25: 02:00-03:00 comes twice, first at +2 h, then at +1 h.
        const QDateTime secondBerlin(QDate(2026, 10, 25), QTime(1, 40, 0), Qt::UTC); // 02:40 CET
        // Wording at 01:30Z and lock at 01:40Z. Read as the first 02:40, at +2 h, the lock would
        // fall to 00:40Z and seem older than the wording.
        QTest::newRow("Berlin, wording 02:30 and lock 02:40, second pass")
            << QByteArray("Europe/Berlin") << secondBerlin << 3600 << -600 << QStringLiteral("ready");
        // Wording at 01:50Z is ten minutes newer than the lock.
        QTest::newRow("Berlin, wording 02:50 after a lock at 02:40, second pass")
            << QByteArray("Europe/Berlin") << secondBerlin << 3600 << 600 << QStringLiteral("blocked");
    }

    void lockInTheRepeatedHourOfADaylightSavingNight()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, lockedAt);
        QFETCH(int, offset);
        QFETCH(int, wordingAfterLock);
        QFETCH(QString, state);
        // Lock and read share one zone and one offset, so that only the doubled hour can upset the
        // order.
        QCOMPARE(pretestStateAcrossZones(zone, offset, zone, offset, lockedAt, lockedAt.addSecs(wordingAfterLock)),
                 state);
    }

    // The lock is kept in UTC, the form of the questions' times, and shown in the local zone.
    void lockIsKeptInUtc()
    {
        // The five seconds show that the stored text keeps seconds and is not cut to the minute.
        const QDateTime lockedAt(QDate(2026, 6, 15), QTime(9, 0, 5), Qt::UTC);
        // Besides storing the lock, this call leaves the process in Karachi's zone, on which the
        // local times below depend.
        QCOMPARE(pretestStateAcrossZones("Asia/Karachi", 5 * 3600, "Asia/Karachi", 5 * 3600, lockedAt,
                                         lockedAt.addSecs(-30)),
                 QStringLiteral("ready"));
        const QString stored = scalar(path(), "SELECT locked_at FROM question_set_pretest_reviews_v2 WHERE question_set_id=?1",
                                      {m_full.questionSetId});
        // The trailing Z marks the text as UTC and sets it apart from a bare local time.
        QCOMPARE(stored, QStringLiteral("2026-06-15 09:00:05Z"));
        // 09:00:05Z plus five hours; the shown text drops the Z because it is local.
        QCOMPARE(PretestLockTime::shown(stored), QStringLiteral("2026-06-15 14:00:05"));
        // A row an older program wrote in local wall-clock time is read in the zone of now.
        QCOMPARE(PretestLockTime::instant(QStringLiteral("2026-06-15 14:00:05")), lockedAt);
        // Text that is not a time gives an invalid instant, while the display form hands it back
        // unchanged.
        QVERIFY(!PretestLockTime::instant(QStringLiteral("not a time")).isValid());
        QCOMPARE(PretestLockTime::shown(QStringLiteral("not a time")), QStringLiteral("not a time"));
    }

    void storedHitsSupersede()
    {
        // Emptying the reviews in memory is enough to block the suitability item; the stored
        // review stays for the reload below.
        IncidentWorkspaceSnapshot s = loaded();
        s.suitabilityReviews.clear();
        evaluate(s, -1, true);
        // Exactly one row: the default exam id selects the fixture's exam, so the hit is filed
        // under the exam and not the incident.
        QCOMPARE(countLaunchReadiness(path(), QString("workflow_rule_hits WHERE entity_name='workflow_readiness_exam' AND entity_id=%1 "
                                       "AND is_active=1 AND rule_name='suitability_readiness' AND severity='blocked' "
                                       "AND rule_type='workflow_readiness'").arg(m_full.examId)),
                 QStringLiteral("1"));
        // All ready for the exam: the earlier readiness hits are resolved, none added.
        s = loaded();
        // Recording again with the review present replaces the exam's earlier readiness hits by
        // those of this evaluation.
        const QVector<LaunchReadinessItem> items = evaluate(s, -1, true);
        bool allReady = true;
        for (const LaunchReadinessItem &i : items)
            allReady = allReady && (i.state == QLatin1String("ready") || i.key == QLatin1String("question_readiness"));
        QVERIFY(allReady);
        QCOMPARE(countLaunchReadiness(path(), QString("workflow_rule_hits WHERE entity_name='workflow_readiness_exam' AND is_active=1 "
                                       "AND rule_name='suitability_readiness'")),
                 QStringLiteral("0"));
        // The earlier hit is kept as history: it is switched off and given a resolved_at time, not
        // deleted.
        QCOMPARE(countLaunchReadiness(path(), QString("workflow_rule_hits WHERE entity_name='workflow_readiness_exam' AND is_active=0 "
                                       "AND resolved_at IS NOT NULL AND rule_name='suitability_readiness'")),
                 QStringLiteral("1"));
    }

    void issueItem_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("severities");
        QTest::addColumn<QString>("expected");
        // The status is judged even without any hit: an issue that is not primary blocks.
        QTest::newRow("active, not primary") << "active" << QStringList() << "blocked|The selected issue is not marked as primary.";
        // "block" and "Error" both block. The first blocking hit, b1, supplies the message, ahead
        // of the warning listed before it and the blocker after it.
        QTest::newRow("first blocking decides") << "primary" << QStringList{"warning:w1", "block:b1", "Error:b2"} << "blocked|b1";
        QTest::newRow("Error blocks") << "primary" << QStringList{"Error:e1"} << "blocked|e1";
        // Among warnings the last one supplies the message, unlike blockers. The inactive entry is
        // a "block" hit, so the row would turn to blocked if the active flag were ignored.
        QTest::newRow("last warning") << "primary" << QStringList{"warning:w1", "warning:w2", "inactive:x"} << "warning|w2";
    }

    void issueItem()
    {
        QFETCH(QString, status);
        QFETCH(QStringList, severities);
        QFETCH(QString, expected);
        IncidentWorkspaceSnapshot s = loaded();
        s.issues[0].status_code = status;
        // The fixture's own hits are removed so that only the row's entries can decide.
        s.ruleHits.clear();
        for (const QString &entry : severities) {
            // An entry is "severity:message"; the word "inactive" stands for a blocking hit whose
            // active flag is off.
            const QStringList p = entry.split(':');
            s.ruleHits << (p[0] == "inactive" ? hit("incident_issues", m_full.issueId, "block", p[1], false)
                                              : hit("incident_issues", m_full.issueId, p[0], p[1]));
        }
        const LaunchReadinessItem item = itemOf(evaluate(s), "issue_readiness");
        QCOMPARE(item.state + "|" + item.message, expected);
    }

    void questionItem_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("hitSeverity"); // on a question of the set; "other" on another set's
        QTest::addColumn<QString>("expected");
        QTest::newRow("approved, warning") << "approved" << "warning" << "warning|Question warnings remain. Review or override them explicitly.";
        // The hit is on question id 99999, which is not in the set, so it must not count against
        // it.
        QTest::newRow("approved, other set's warning") << "approved" << "other" << "ready|Question set is approved and no active question warnings remain.";
        QTest::newRow("approved, Error") << "approved" << "Error" << "blocked|Blocked question-quality issues remain in the selected question set.";
        // A reviewed set may launch with an override, whereas a draft blocks. Only an approved set
        // can reach ready.
        QTest::newRow("reviewed") << "reviewed" << "" << "warning|Question set is reviewed but not yet approved.";
        QTest::newRow("draft") << "draft" << "" << "blocked|Question set must be reviewed or approved.";
    }

    void questionItem()
    {
        QFETCH(QString, status);
        QFETCH(QString, hitSeverity);
        QFETCH(QString, expected);
        IncidentWorkspaceSnapshot s = loaded();
        s.questionSets[0].operator_status = status;
        // Without this, the fixture's hits could change the state expected for the row.
        s.ruleHits.clear();
        if (hitSeverity == "other")
            s.ruleHits << hit("questions_v2", 99999, "warning", "elsewhere");
        else if (!hitSeverity.isEmpty())
            s.ruleHits << hit("questions_v2", s.questions[1].question_id, hitSeverity, "q");
        const LaunchReadinessItem item = itemOf(evaluate(s), "question_readiness");
        QCOMPARE(item.state + "|" + item.message, expected);
        // The service is called directly because evaluate always passes the fixture's question
        // set. Set id 0 means none is selected: the call still succeeds, and the gap shows as two
        // blocked items.
        QVector<LaunchReadinessItem> none;
        QVERIFY(m_service->evaluateLaunchReadiness(s, m_full.examineeId, m_full.issueId, 0, 1, none, false).ok);
        QCOMPARE(line(none[1]), QStringLiteral("question_readiness|blocked|Select a question set before launch."));
        QCOMPARE(line(none[2]), QStringLiteral("pretest_readiness|blocked|Complete pretest review for the selected question set."));
    }

    void suitabilityAndConsent()
    {
        IncidentWorkspaceSnapshot s = loaded();
        // The copy differs only in its status, so the list position is the one thing that can
        // decide between the two reviews.
        SuitabilityReviewRecord older = s.suitabilityReviews[0];
        older.final_suitability_status = QStringLiteral("not_suitable");
        s.suitabilityReviews << older;
        // The unsuitable review is second in the list and is ignored: the first entry counts.
        QCOMPARE(itemOf(evaluate(s), "suitability_readiness").state, QStringLiteral("ready"));
        // The same two reviews in the other order now block, which confirms that position decides.
        std::swap(s.suitabilityReviews[0], s.suitabilityReviews[1]);
        QCOMPARE(line(itemOf(evaluate(s), "suitability_readiness")),
                 QStringLiteral("suitability_readiness|blocked|Suitability review is not cleared for launch."));
        s.suitabilityReviews[0].final_suitability_status = QStringLiteral("suitable_with_caution");
        const LaunchReadinessItem caution = itemOf(evaluate(s), "suitability_readiness");
        QCOMPARE(caution.state, QStringLiteral("warning"));
        QVERIFY(caution.overrideRequired);

        // Added to the snapshot only. Both flags are set, as the item looks for an active rule
        // that asks for legal review.
        JurisdictionRuleRecord rule;
        rule.requires_legal_review = true;
        rule.active_flag = true;
        s.jurisdictionRules << rule;
        // The message is taken from the policy table, so the item's text can be compared with what
        // is stored there.
        const QString text = scalar(path(), "SELECT message_text FROM workflow_policy_rules WHERE policy_code='legal_review_blocks_workflow_launch'");
        QCOMPARE(text, QStringLiteral("An active jurisdiction rule requires legal review before workflow launch can continue."));
        QCOMPARE(line(itemOf(evaluate(s), "consent_readiness")), "consent_readiness|blocked|" + text);
        // The snapshot stays the same while the policy row changes, so the new state shows that
        // the policy is read at evaluation. Level "warn" lowers the block to a warning and keeps
        // the text.
        QCOMPARE(exec(path(), "UPDATE workflow_policy_rules SET enforcement_level='warn' WHERE policy_code='legal_review_blocks_workflow_launch'"), QString());
        QCOMPARE(line(itemOf(evaluate(s), "consent_readiness")), "consent_readiness|warning|" + text);
        // With the policy switched off the jurisdiction rule is still reported, as a warning with
        // a built-in text.
        QCOMPARE(exec(path(), "UPDATE workflow_policy_rules SET active_flag=0 WHERE policy_code='legal_review_blocks_workflow_launch'"), QString());
        QCOMPARE(line(itemOf(evaluate(s), "consent_readiness")),
                 QStringLiteral("consent_readiness|warning|Legal review is required by an active jurisdiction rule."));
        // The legal-review rule is still in the snapshot, but missing consent outranks it and
        // blocks.
        s.consents[0].accepted_flag = false;
        QCOMPARE(line(itemOf(evaluate(s), "consent_readiness")),
                 QStringLiteral("consent_readiness|blocked|No accepted consent found for the selected examinee."));
        s.suitabilityReviews.clear();
        QCOMPARE(line(itemOf(evaluate(s), "suitability_readiness")),
                 QStringLiteral("suitability_readiness|blocked|No suitability review found for the selected examinee."));
    }

    void planItem()
    {
        IncidentWorkspaceSnapshot s = loaded();
        // A plan that is not for the selected question set is treated as if there were none.
        s.examPlans[0].question_set_id = 0;
        QCOMPARE(line(itemOf(evaluate(s), "exam_plan_readiness")),
                 QStringLiteral("exam_plan_readiness|blocked|Generate and confirm an exam plan before workflow launch."));
        s = loaded();
        // The id does not exist in the database. The item looks up the plan there and gives a
        // warning when the lookup finds nothing.
        s.examPlans[0].exam_plan_id = 99999;
        QCOMPARE(line(itemOf(evaluate(s), "exam_plan_readiness")),
                 QStringLiteral("exam_plan_readiness|warning|Exam plan was not found."));
        ExamPlanRecord plan;
        QVector<ExamPlanStepRecord> steps;
        // The new plan has its steps still pending and takes the place of the fixture's confirmed
        // plan.
        QVERIFY(m_service->generateExamPlan(m_full.incidentId, m_full.examineeId, m_full.issueId, m_full.questionSetId, plan, steps).ok);
        s = loaded();
        // The message names the required step that holds up the launch.
        QCOMPARE(line(itemOf(evaluate(s), "exam_plan_readiness")),
                 QStringLiteral("exam_plan_readiness|blocked|Required plan step is still pending: Confirm examinee identity"));
    }

    void policyReadFailure()
    {
        // Loaded before the table is renamed, so that the failure can only arise in the
        // evaluation.
        IncidentWorkspaceSnapshot s = loaded();
        // The table need not be renamed back, since init gives the next test a new database.
        QCOMPARE(exec(path(), "ALTER TABLE workflow_policy_rules RENAME TO gone;"), QString());
        // The list starts with one entry, so finding it empty proves that a failed evaluation
        // clears the caller's list and leaves no stale checklist behind.
        QVector<LaunchReadinessItem> items{LaunchReadinessItem()};
        const WorkflowResult r = m_service->evaluateLaunchReadiness(s, m_full.examineeId, m_full.issueId, m_full.questionSetId,
                                                                    m_full.examId, items, true);
        QVERIFY(!r.ok);
        QVERIFY(items.isEmpty());
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_LaunchReadiness)
#include "tst_LaunchReadiness.moc"
