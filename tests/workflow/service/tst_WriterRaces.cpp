#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <memory>

using namespace ServiceTestSupport;
using namespace WorkspaceFixture;

// Two copies of the program on one office database: the first holds a copy read before the
// second changed the record, and saves from it. The second's change is made by another service
// object or by another process; where the record's own row would read the same after it (a
// change within the clock's second), the test puts the row's time stamps back as the first
// copy read them, so that nothing but the changed rows tells the copies apart.
namespace {

const char kPretestStale[] = "Pretest review changed or is unavailable. Reload before saving.";
const char kFindingStale[] = "Finding changed or is unavailable. Reload before saving.";

// ---- The second copy's changes, shared by the in-process rows and the helper process.

// Marks question `questionId` of the set "clarified" with a note, from a fresh load.
WorkflowResult clarifyQuestion(WorkflowService &service, int setId, int questionId)
{
    QVector<QuestionRecord> questions;
    QuestionSetPretestReviewRecord review;
    QVector<QuestionPretestReviewRecord> reviews;
    const WorkflowResult loaded = service.loadPretestReview(setId, questions, review, reviews);
    if (!loaded.ok)
        return loaded;
    for (QuestionPretestReviewRecord &r : reviews) {
        if (r.question_id == questionId) {
            r.review_status = QStringLiteral("clarified");
            r.paraphrase_notes = QStringLiteral("Examinee restated it as the night of 3 May.");
        }
    }
    return service.savePretestReview(review, reviews);
}

// Confirms step `stepId`, from a fresh load of the plan.
WorkflowResult confirmStep(WorkflowService &service, int planId, int stepId)
{
    ExamPlanRecord plan;
    QVector<ExamPlanStepRecord> steps;
    QVector<StepConfirmationRecord> confirmations;
    const WorkflowResult loaded = service.loadExamPlan(planId, plan, steps, confirmations);
    if (!loaded.ok)
        return loaded;
    return service.confirmPlanStep(planId, stepId, true, QString(), QString(), plan.row_state);
}

// Finalizes a finding on an exam the loaded form shows without one.
WorkflowResult finalizeFinding(WorkflowService &service, int examId)
{
    FindingRecord finding;
    const WorkflowResult loaded = service.getLatestFinding(examId, finding);
    if (!loaded.ok)
        return loaded;
    finding.final_result = QStringLiteral("no_significant_response_pattern");
    finding.confidence_level = QStringLiteral("high");
    finding.finalized_at = QStringLiteral("2026-05-04 10:00:00");
    return service.saveFinding(finding);
}

// The first settings save, from a fresh load, naming the examiner.
WorkflowResult firstSettings(WorkflowService &service)
{
    WorkflowAppSettings settings;
    const WorkflowResult loaded = service.loadAppSettings(settings);
    if (!loaded.ok)
        return loaded;
    settings.examiner_display_name = QStringLiteral("Bea Examiner");
    return service.saveAppSettings(settings);
}

// The helper process: signs in as `login` / `password` and runs one change.
int runHelper(const QStringList &args)
{
    if (args.size() < 4)
        return 3;
    WorkflowService service(args.at(1));
    if (!service.login(args.at(2), args.at(3)).ok)
        return 2;
    const QString change = args.at(0);
    const int a = args.value(4).toInt();
    const int b = args.value(5).toInt();
    WorkflowResult r = WorkflowResult::failure(QStringLiteral("unknown change"));
    if (change == QLatin1String("clarify"))
        r = clarifyQuestion(service, a, b);
    else if (change == QLatin1String("confirm"))
        r = confirmStep(service, a, b);
    else if (change == QLatin1String("finalize"))
        r = finalizeFinding(service, a);
    else if (change == QLatin1String("settings"))
        r = firstSettings(service);
    std::fputs(r.message.toUtf8().constData(), stdout);
    return r.ok ? 0 : 1;
}

}

class tst_WriterRaces : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    std::unique_ptr<WorkflowService> m_first;
    std::unique_ptr<WorkflowService> m_second;
    FullIncident m_seed;

    QString path() const { return m_db->path(); }

    // The second copy's change `change` with `ids`, made by m_second or by a process of its own
    // signed in as `login`; empty when it went through, else why not.
    QString otherCopy(bool process, const QString &change, const QVariantList &ids,
                      const QString &login = QStringLiteral("rev"), const QString &password = QStringLiteral("pw 1"))
    {
        if (!process) {
            WorkflowService &s = *m_second;
            if (s.login(login, password).ok) {
                WorkflowResult r = WorkflowResult::failure(QStringLiteral("unknown change"));
                if (change == QLatin1String("clarify"))
                    r = clarifyQuestion(s, ids.value(0).toInt(), ids.value(1).toInt());
                else if (change == QLatin1String("confirm"))
                    r = confirmStep(s, ids.value(0).toInt(), ids.value(1).toInt());
                else if (change == QLatin1String("finalize"))
                    r = finalizeFinding(s, ids.value(0).toInt());
                else if (change == QLatin1String("settings"))
                    r = firstSettings(s);
                return r.ok ? QString() : r.message;
            }
            return QStringLiteral("sign-in failed");
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WRITER_RACES_HELPER"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        QStringList args{change, path(), login, password};
        for (const QVariant &id : ids)
            args << id.toString();
        child.start(QCoreApplication::applicationFilePath(), args);
        if (!child.waitForFinished(-1))
            return QStringLiteral("helper did not finish");
        const QString said = QString::fromUtf8(child.readAllStandardOutput());
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return QStringLiteral("helper: %1 %2").arg(child.exitCode()).arg(said);
        return QString();
    }

    // The row's columns `columns` of `table` where `where` (bound to `id`), joined by '\x1f'.
    QString rowValues(const QString &table, const QStringList &columns, const QString &where, int id) const
    {
        QStringList quoted;
        for (const QString &c : columns)
            quoted << QStringLiteral("COALESCE(%1,'')").arg(c);
        return scalar(path(), QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                                  .arg(quoted.join(QStringLiteral("||char(31)||")), table, where),
                      {id});
    }

    // Puts `values` (from rowValues) back into the row: the change then happened within the same
    // second as the first copy's read, as far as the row's own columns tell.
    QString restoreRow(const QString &table, const QStringList &columns, const QString &where, int id,
                       const QString &values) const
    {
        const QStringList parts = values.split(QChar(0x1f));
        if (parts.size() != columns.size())
            return QStringLiteral("row not read");
        QStringList sets;
        QVariantList params;
        for (int i = 0; i < columns.size(); ++i) {
            sets << QStringLiteral("%1=?%2").arg(columns.at(i)).arg(i + 1);
            params << parts.at(i);
        }
        params << id;
        scalar(path(), QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(table, sets.join(QLatin1Char(',')),
                                                                     QString(where).replace(QStringLiteral("?1"),
                                                                                            QStringLiteral("?%1").arg(columns.size() + 1))),
               params);
        return rowValues(table, columns, where, id) == values ? QString() : QStringLiteral("row not restored");
    }

    // A second exam of the seeded incident, with no finding yet; its id.
    int examWithoutFinding()
    {
        ExamRecord exam;
        exam.incident_id = m_seed.incidentId;
        exam.case_person_id = m_seed.examineeId;
        exam.issue_id = m_seed.issueId;
        exam.question_set_id = m_seed.questionSetId;
        exam.exam_status = QStringLiteral("prepared");
        exam.exam_mode = QStringLiteral("workflow_guided");
        const WorkflowResult r = m_first->saveExamRecord(exam);
        if (!r.ok)
            qWarning("exam: %s", qPrintable(r.message));
        return exam.exam_id;
    }

    static void processColumn()
    {
        QTest::addColumn<bool>("process");
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    void init()
    {
        m_second.reset();
        m_first.reset();
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY(addReviewer(path()));
        QVERIFY(addUser(path(), "adm", "Ada Admin", quickHash("pw 2"), "s", true, {"admin"}) > 0);
        QVERIFY(addUser(path(), "adm2", "Abe Admin", quickHash("pw 3"), "s", true, {"admin"}) > 0);
        m_first = std::make_unique<WorkflowService>(path());
        m_second = std::make_unique<WorkflowService>(path());
        const QString seeded = seedFullIncidentAsReviewer(*m_first, m_seed);
        QVERIFY2(seeded.isEmpty(), qPrintable(seeded));
    }

    void pretestQuestionChangedWithinTheSecond_data()
    {
        processColumn();
        QTest::newRow("another service") << false;
        QTest::newRow("another process") << true;
    }

    // B clarifies question 1; the set's row reads as A read it. A's older copy is refused and
    // B's clarification stays.
    void pretestQuestionChangedWithinTheSecond()
    {
        QFETCH(bool, process);
        const int setId = m_seed.questionSetId;
        QVector<QuestionRecord> questions;
        QuestionSetPretestReviewRecord mine;
        QVector<QuestionPretestReviewRecord> myReviews;
        QVERIFY(m_first->loadPretestReview(setId, questions, mine, myReviews).ok);
        QVERIFY(!questions.isEmpty());
        const int questionId = questions.first().question_id;
        const QStringList setColumns{"review_status", "reviewed_by", "reviewed_at", "updated_at", "notes"};
        const QString where = QStringLiteral("question_set_id=?1");
        const QString setRow = rowValues("question_set_pretest_reviews_v2", setColumns, where, setId);
        QVERIFY(!setRow.isEmpty());

        const QString changed = otherCopy(process, "clarify", {setId, questionId});
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
        QCOMPARE(restoreRow("question_set_pretest_reviews_v2", setColumns, where, setId, setRow), QString());
        const QString reviewSql = QStringLiteral("SELECT review_status||'/'||COALESCE(paraphrase_notes,'') FROM "
                                                 "question_pretest_reviews_v2 WHERE question_id=?1");
        const QString theirs = scalar(path(), reviewSql, {questionId});
        QCOMPARE(theirs, QStringLiteral("clarified/Examinee restated it as the night of 3 May."));
        const QString audits = scalar(path(), "SELECT COUNT(*) FROM audit_log");

        mine.notes = QStringLiteral("Saved from the older copy");
        const WorkflowResult saved = m_first->savePretestReview(mine, myReviews);
        QCOMPARE(saved.message, QString::fromLatin1(kPretestStale));
        QCOMPARE(scalar(path(), reviewSql, {questionId}), theirs);
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM audit_log"), audits);

        // Read again, the same save keeps B's clarification.
        QVERIFY(m_first->loadPretestReview(setId, questions, mine, myReviews).ok);
        mine.notes = QStringLiteral("Saved after reloading");
        const WorkflowResult again = m_first->savePretestReview(mine, myReviews);
        QVERIFY2(again.ok, qPrintable(again.message));
        QCOMPARE(scalar(path(), reviewSql, {questionId}), theirs);
    }

    void pretestDecisionsFromStaleChildRows_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("change");
        // A question review rewritten under the set's row (another program's own write).
        QTest::newRow("save, review rewritten") << "save"
            << "UPDATE question_pretest_reviews_v2 SET operator_notes='Noted elsewhere' WHERE question_review_id="
               "(SELECT MIN(question_review_id) FROM question_pretest_reviews_v2 WHERE question_set_id=%1)";
        // A scored question added after the copy was read: completing from the copy would pass
        // a question nobody reviewed.
        QTest::newRow("complete, question added") << "complete"
            << "INSERT INTO questions_v2 (question_set_id, sequence_no, question_type, question_text, is_scored, "
               "is_active) VALUES (%1, 99, 'relevant', 'Did you hide the cash box on 3 May?', 1, 1)";
        QTest::newRow("lock, review removed") << "lock"
            << "DELETE FROM question_pretest_reviews_v2 WHERE question_review_id="
               "(SELECT MAX(question_review_id) FROM question_pretest_reviews_v2 WHERE question_set_id=%1)";
        QTest::newRow("final wording, scoring changed") << "wording"
            << "UPDATE questions_v2 SET is_scored=1-is_scored WHERE question_id="
               "(SELECT MAX(question_id) FROM questions_v2 WHERE question_set_id=%1)";
    }

    // Every pretest save checks the rows it rewrites or decides from, not only the set's row.
    void pretestDecisionsFromStaleChildRows()
    {
        QFETCH(QString, action);
        QFETCH(QString, change);
        const int setId = m_seed.questionSetId;
        QVector<QuestionRecord> questions;
        QuestionSetPretestReviewRecord mine;
        QVector<QuestionPretestReviewRecord> myReviews;
        QVERIFY(m_first->loadPretestReview(setId, questions, mine, myReviews).ok);
        QCOMPARE(exec(path(), change.arg(setId)), QString());
        const QString before = scalar(path(), "SELECT group_concat(x, ';') FROM (SELECT question_id||':'||"
                                              "review_status||':'||COALESCE(operator_notes,'') AS x FROM "
                                              "question_pretest_reviews_v2 ORDER BY question_review_id)");
        const QString setBefore = scalar(path(), "SELECT review_status||is_locked FROM question_set_pretest_reviews_v2");
        const QString wordingBefore = scalar(path(), "SELECT group_concat(question_text, ';') FROM questions_v2");
        WorkflowResult r;
        if (action == QLatin1String("save")) {
            r = m_first->savePretestReview(mine, myReviews);
        } else if (action == QLatin1String("complete")) {
            r = m_first->completePretestReview(mine, questions, myReviews);
        } else if (action == QLatin1String("lock")) {
            r = m_first->lockPretestReview(mine, myReviews, QStringLiteral("Reviewed with the examinee."));
        } else {
            QuestionRecord q = questions.first();
            q.question_text = QStringLiteral("Did you take the cash box from the office on 3 May?");
            r = m_first->saveQuestionFinalWording(q, mine, myReviews);
        }
        QCOMPARE(r.message, QString::fromLatin1(kPretestStale));
        QCOMPARE(scalar(path(), "SELECT group_concat(x, ';') FROM (SELECT question_id||':'||review_status||':'||"
                                "COALESCE(operator_notes,'') AS x FROM question_pretest_reviews_v2 "
                                "ORDER BY question_review_id)"),
                 before);
        QCOMPARE(scalar(path(), "SELECT review_status||is_locked FROM question_set_pretest_reviews_v2"), setBefore);
        QCOMPARE(scalar(path(), "SELECT group_concat(question_text, ';') FROM questions_v2"), wordingBefore);
    }

    void firstPretestReviewRaced_data()
    {
        processColumn();
        QTest::newRow("another service") << false;
        QTest::newRow("another process") << true;
    }

    // A set nobody reviewed yet: both copies start from none; the second to save is refused.
    void firstPretestReviewRaced()
    {
        QFETCH(bool, process);
        QCOMPARE(exec(path(), QStringLiteral("DELETE FROM question_pretest_reviews_v2 WHERE question_set_id=%1;"
                                             "DELETE FROM question_set_pretest_reviews_v2 WHERE question_set_id=%1;")
                                  .arg(m_seed.questionSetId)),
                 QString());
        QVector<QuestionRecord> questions;
        QuestionSetPretestReviewRecord mine;
        QVector<QuestionPretestReviewRecord> myReviews;
        QVERIFY(m_first->loadPretestReview(m_seed.questionSetId, questions, mine, myReviews).ok);
        QCOMPARE(mine.question_set_review_id, 0);
        const QString changed = otherCopy(process, "clarify", {m_seed.questionSetId, questions.first().question_id});
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
        const QString stored = scalar(path(), "SELECT group_concat(review_status, ',') FROM question_pretest_reviews_v2");

        const WorkflowResult saved = m_first->savePretestReview(mine, myReviews);
        QCOMPARE(saved.message, QString::fromLatin1(kPretestStale));
        QCOMPARE(scalar(path(), "SELECT group_concat(review_status, ',') FROM question_pretest_reviews_v2"), stored);
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM question_set_pretest_reviews_v2"), QStringLiteral("1"));
    }

    void planStepDecidedWithinTheSecond_data()
    {
        processColumn();
        QTest::newRow("another service") << false;
        QTest::newRow("another process") << true;
    }

    // B confirms a step; the plan's row reads as A read it. A's override from its older copy is
    // refused and the step stays confirmed.
    void planStepDecidedWithinTheSecond()
    {
        QFETCH(bool, process);
        ExamPlanRecord plan;
        QVector<ExamPlanStepRecord> steps;
        QVector<StepConfirmationRecord> confirmations;
        QVERIFY(m_first->loadExamPlan(m_seed.examPlanId, plan, steps, confirmations).ok);
        // A step that may be overridden (the seed overrode it; B now confirms it).
        int stepId = 0;
        for (const ExamPlanStepRecord &s : qAsConst(steps))
            if (s.allow_override && stepId == 0)
                stepId = s.exam_plan_step_id;
        QVERIFY(stepId > 0);
        const QStringList planColumns{"plan_status", "updated_at"};
        const QString where = QStringLiteral("exam_plan_id=?1");
        const QString planRow = rowValues("exam_plans", planColumns, where, m_seed.examPlanId);

        const QString changed = otherCopy(process, "confirm", {m_seed.examPlanId, stepId});
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
        QCOMPARE(restoreRow("exam_plans", planColumns, where, m_seed.examPlanId, planRow), QString());
        const QString stepSql = QStringLiteral("SELECT status_code FROM exam_plan_steps WHERE exam_plan_step_id=?1");
        QCOMPARE(scalar(path(), stepSql, {stepId}), QStringLiteral("confirmed"));
        const QString counts = QStringLiteral("SELECT (SELECT COUNT(*) FROM step_confirmations)||'/'||"
                                              "(SELECT COUNT(*) FROM workflow_overrides)||'/'||(SELECT COUNT(*) FROM audit_log)");
        const QString before = scalar(path(), counts);

        const WorkflowResult overridden = m_first->confirmPlanStep(
            m_seed.examPlanId, stepId, false, QStringLiteral("Skipped: examinee declined."), QString(), plan.row_state);
        QCOMPARE(overridden.message, QString::fromLatin1(StaleSaveText::examPlan));
        QCOMPARE(scalar(path(), stepSql, {stepId}), QStringLiteral("confirmed"));
        QCOMPARE(scalar(path(), counts), before);

        // The workspace's copy of the plan carries the same state as the plan's own load.
        IncidentWorkspaceSnapshot workspace;
        QVERIFY(m_first->loadIncidentWorkspace(m_seed.incidentId, workspace).ok);
        QVERIFY(m_first->loadExamPlan(m_seed.examPlanId, plan, steps, confirmations).ok);
        QCOMPARE(workspace.examPlans.first().row_state, plan.row_state);
        const WorkflowResult again = m_first->confirmPlanStep(
            m_seed.examPlanId, stepId, false, QStringLiteral("Skipped: examinee declined."), QString(), plan.row_state);
        QVERIFY2(again.ok, qPrintable(again.message));
        QCOMPARE(scalar(path(), stepSql, {stepId}), QStringLiteral("overridden"));
    }

    void firstFindingRaced_data()
    {
        processColumn();
        QTest::newRow("another service") << false;
        QTest::newRow("another process") << true;
    }

    // A opens an exam with no finding, B finalizes one, A saves a draft from the blank form:
    // refused, and the finalized finding stays the latest.
    void firstFindingRaced()
    {
        QFETCH(bool, process);
        const int examId = examWithoutFinding();
        QVERIFY(examId > 0);
        FindingRecord mine;
        QVERIFY(m_first->getLatestFinding(examId, mine).ok);
        QCOMPARE(mine.finding_id, 0);

        const QString changed = otherCopy(process, "finalize", {examId});
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
        const QString rows = QStringLiteral("SELECT COUNT(*) FROM findings WHERE exam_id=?1");
        QCOMPARE(scalar(path(), rows, {examId}), QStringLiteral("1"));

        mine.final_result = QStringLiteral("inconclusive");
        mine.limitation_summary = QStringLiteral("Draft from the blank form");
        const WorkflowResult saved = m_first->saveFinding(mine);
        QCOMPARE(saved.message, QString::fromLatin1(kFindingStale));
        QCOMPARE(mine.finding_id, 0);
        QCOMPARE(scalar(path(), rows, {examId}), QStringLiteral("1"));
        FindingRecord latest;
        QVERIFY(m_first->getLatestFinding(examId, latest).ok);
        QCOMPARE(latest.final_result, QStringLiteral("no_significant_response_pattern"));
        QVERIFY(!latest.finalized_at.isEmpty());
    }

    void unattributedDraftOverFinalized_data()
    {
        QTest::addColumn<bool>("fromBlankForm");
        QTest::newRow("blank form") << true;
        QTest::newRow("copy of the finalized finding") << false;
    }

    // Nobody signed in: no draft takes the place of a finalized finding.
    void unattributedDraftOverFinalized()
    {
        QFETCH(bool, fromBlankForm);
        const int examId = examWithoutFinding();
        QVERIFY(examId > 0);
        WorkflowService nobody(path());
        FindingRecord copy;
        QVERIFY(nobody.getLatestFinding(examId, copy).ok);
        QCOMPARE(otherCopy(false, "finalize", {examId}), QString());
        if (!fromBlankForm)
            QVERIFY(nobody.getLatestFinding(examId, copy).ok);
        QCOMPARE(copy.finding_id > 0, !fromBlankForm);
        const QString stored = scalar(path(), "SELECT group_concat(finding_id||':'||revision||':'||finalized_at, ',') "
                                              "FROM findings WHERE exam_id=?1", {examId});
        const QString versions = scalar(path(), "SELECT COUNT(*) FROM finding_versions");

        copy.finalized_at.clear();
        copy.final_result = QStringLiteral("inconclusive");
        copy.limitation_summary = QStringLiteral("Unattributed draft");
        const WorkflowResult saved = nobody.saveFinding(copy);
        QCOMPARE(saved.message, QStringLiteral("You must sign in before performing findings finalization."));
        QCOMPARE(scalar(path(), "SELECT group_concat(finding_id||':'||revision||':'||finalized_at, ',') "
                                "FROM findings WHERE exam_id=?1", {examId}),
                 stored);
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM finding_versions"), versions);
        FindingRecord latest;
        QVERIFY(nobody.getLatestFinding(examId, latest).ok);
        QVERIFY(!latest.finalized_at.isEmpty());

        // A signed-in user of a findings role may reopen it; the draft is attributed.
        FindingRecord reopened;
        QVERIFY(m_first->getLatestFinding(examId, reopened).ok);
        reopened.finalized_at.clear();
        const WorkflowResult byReviewer = m_first->saveFinding(reopened);
        QVERIFY2(byReviewer.ok, qPrintable(byReviewer.message));
        QCOMPARE(scalar(path(), "SELECT saved_by_display_name FROM findings WHERE finding_id=?1", {reopened.finding_id}),
                 QStringLiteral("Rick Reviewer"));
    }

    // An unattributed draft where no finding exists is still taken, as before.
    void unattributedFirstDraftIsKept()
    {
        const int examId = examWithoutFinding();
        QVERIFY(examId > 0);
        WorkflowService nobody(path());
        FindingRecord draft;
        QVERIFY(nobody.getLatestFinding(examId, draft).ok);
        draft.final_result = QStringLiteral("inconclusive");
        const WorkflowResult saved = nobody.saveFinding(draft);
        QVERIFY2(saved.ok, qPrintable(saved.message));
        QCOMPARE(scalar(path(), "SELECT COUNT(*)||':'||saved_by_display_name FROM findings WHERE exam_id=?1", {examId}),
                 QStringLiteral("1:"));
    }

    void firstSettingsRaced_data()
    {
        processColumn();
        QTest::newRow("another service") << false;
        QTest::newRow("another process") << true;
    }

    // Two administrators on a database with no settings row: the second save, from the empty
    // copy, is refused; the first's examiner name stays.
    void firstSettingsRaced()
    {
        QFETCH(bool, process);
        QCOMPARE(exec(path(), "DELETE FROM app_settings"), QString());
        WorkflowService admin(path());
        QVERIFY(admin.login("adm", "pw 2").ok);
        WorkflowAppSettings mine;
        QVERIFY(admin.loadAppSettings(mine).ok);
        QCOMPARE(mine.settings_id, 0);

        const QString changed = otherCopy(process, "settings", {}, "adm2", "pw 3");
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
        const QString stored = scalar(path(), "SELECT COUNT(*)||':'||MAX(examiner_display_name) FROM app_settings");
        QCOMPARE(stored, QStringLiteral("1:Bea Examiner"));

        mine.organization_name = QStringLiteral("Office of the first administrator");
        const WorkflowResult saved = admin.saveAppSettings(mine);
        QCOMPARE(saved.message, QString::fromLatin1(StaleSaveText::adminEntry));
        QCOMPARE(mine.settings_id, 0);
        QCOMPARE(scalar(path(), "SELECT COUNT(*)||':'||MAX(examiner_display_name) FROM app_settings"), stored);

        // Read again, the save updates the stored row and keeps the name.
        QVERIFY(admin.loadAppSettings(mine).ok);
        mine.organization_name = QStringLiteral("Office of the first administrator");
        const WorkflowResult again = admin.saveAppSettings(mine);
        QVERIFY2(again.ok, qPrintable(again.message));
        QCOMPARE(scalar(path(), "SELECT COUNT(*)||':'||MAX(examiner_display_name) FROM app_settings"), stored);
    }

    // A new settings row made from the current one (the page's Clear) goes through while that row
    // is still current, and is refused once another administrator saved settings.
    void newSettingsRowFromCurrentCopy()
    {
        WorkflowService admin(path());
        QVERIFY(admin.login("adm", "pw 2").ok);
        WorkflowAppSettings current;
        QVERIFY(admin.loadAppSettings(current).ok);
        current.examiner_display_name = QStringLiteral("First");
        QVERIFY(admin.saveAppSettings(current).ok);
        QVERIFY(admin.loadAppSettings(current).ok);
        WorkflowAppSettings fresh;
        fresh.row_state = current.row_state;
        fresh.examiner_display_name = QStringLiteral("Second");
        QVERIFY(admin.saveAppSettings(fresh).ok);
        QVERIFY(fresh.settings_id > current.settings_id);

        WorkflowAppSettings stale;
        stale.row_state = current.row_state;
        stale.examiner_display_name = QStringLiteral("Third");
        QCOMPARE(admin.saveAppSettings(stale).message, QString::fromLatin1(StaleSaveText::adminEntry));
        WorkflowAppSettings shown;
        QVERIFY(admin.loadAppSettings(shown).ok);
        QCOMPARE(shown.examiner_display_name, QStringLiteral("Second"));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("WRITER_RACES_HELPER"))
        return runHelper(app.arguments().mid(1));
    tst_WriterRaces test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WriterRaces.moc"
