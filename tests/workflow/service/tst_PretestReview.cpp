#include "ServiceTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QtTest>

#include <memory>

using namespace ServiceTestSupport;
using namespace WorkspaceFixture;

namespace {

const QString kPasswordPretestReview = QStringLiteral("correct horse 7");

QString countPretestReview(const QString &path, const QString &sql)
{
    return scalar(path, QStringLiteral("SELECT COUNT(*) FROM ") + sql);
}

}

class tst_PretestReview : public QObject
{
    Q_OBJECT

    QString m_hash;
    std::unique_ptr<WorkflowTestDatabase> m_db;
    std::unique_ptr<WorkflowService> m_service;
    int m_incident = 0;
    int m_set = 0;
    QVector<QuestionRecord> m_questions;

    QString path() const { return m_db->path(); }

    void load(QuestionSetPretestReviewRecord &review, QVector<QuestionPretestReviewRecord> &reviews)
    {
        QVERIFY(m_service->loadPretestReview(m_set, m_questions, review, reviews).ok);
    }

    // Signed in as the reviewer, every question understood and the review locked.
    void lockAsReviewer(QuestionSetPretestReviewRecord &review, QVector<QuestionPretestReviewRecord> &reviews)
    {
        QVERIFY(m_service->login("rev", kPasswordPretestReview).ok);
        load(review, reviews);
        for (QuestionPretestReviewRecord &r : reviews)
            r.review_status = QStringLiteral("understood");
        QVERIFY(m_service->lockPretestReview(review, reviews, QStringLiteral("Final")).ok);
    }

    QString storedStatus() const
    {
        return scalar(path(), "SELECT review_status||'|'||is_locked FROM question_set_pretest_reviews_v2 WHERE question_set_id=?1",
                      {m_set});
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
        m_hash = WorkflowPasswordHash::hash(kPasswordPretestReview);
    }

    void init()
    {
        m_service.reset();
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY(addUser(path(), "ex", "Eve Examiner", m_hash, "s", true, {"examiner"}));
        QVERIFY(addUser(path(), "rev", "Rick Reviewer", m_hash, "s", true, {"reviewer"}));
        m_service = std::make_unique<WorkflowService>(path());
        IncidentWorkspaceSnapshot s = newSnapshot();
        QVERIFY(m_service->saveIncidentWorkspace(s, {}, {}, {}).ok);
        m_incident = s.incident.incident_id;
        QuestionSetRecord set;
        set.incident_id = m_incident;
        set.case_person_id = s.casePersons.first().case_person_id;
        set.issue_id = s.issues.first().issue_id;
        set.set_name = QStringLiteral("Set");
        set.language_code = QStringLiteral("en");
        set.operator_status = set.qa_status = QStringLiteral("draft");
        m_questions = {question(QStringLiteral("Did you take the cash box during the night of 3 May?")),
                       question(QStringLiteral("Did you open the cash box during the night of 3 May?")),
                       question(QStringLiteral("Did you hide the cash box during the night of 3 May?"))};
        m_questions[2].is_active = false;
        QVERIFY(m_service->saveQuestionSet(set, m_questions, {}).ok);
        m_set = set.question_set_id;
    }

    void loadWithoutStoredReviews()
    {
        QuestionSetPretestReviewRecord review;
        QVector<QuestionPretestReviewRecord> reviews;
        load(review, reviews);
        QCOMPARE(review.review_status, QStringLiteral("pending"));
        QCOMPARE(review.question_set_id, m_set);
        QCOMPARE(review.question_set_review_id, 0);
        QCOMPARE(reviews.size(), 3);
        QCOMPARE(reviews[1].original_question_text, m_questions[1].question_text);
        QCOMPARE(reviews[1].review_status, QStringLiteral("pending"));
        QCOMPARE(reviews[1].question_review_id, 0);
    }

    void validation_data()
    {
        QTest::addColumn<int>("questionId");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("paraphrase");
        QTest::addColumn<QString>("clarification");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("message");
        QTest::newRow("question") << 0 << "understood" << "" << "" << false << "Pretest review requires a valid question.";
        QTest::newRow("status empty") << 1 << "" << "" << "" << false << "Pretest review status is required.";
        QTest::newRow("status unknown") << 1 << " understood" << "" << "" << false << "Pretest review status is invalid.";
        QTest::newRow("Clarified capital") << 1 << "Clarified" << "" << "" << false << "Clarified questions require paraphrase notes.";
        QTest::newRow("not understood") << 1 << "not_understood" << "" << "" << false << "Questions marked not understood require clarification notes.";
        QTest::newRow("wording change") << 1 << "understood" << "" << "" << true << "Wording changes require a wording change note.";
        QTest::newRow("valid") << 1 << "clarified" << "Said it back." << "" << false << "";
    }

    void validation()
    {
        QFETCH(int, questionId);
        QFETCH(QString, status);
        QFETCH(QString, paraphrase);
        QFETCH(QString, clarification);
        QFETCH(bool, changed);
        QFETCH(QString, message);
        QuestionPretestReviewRecord r;
        r.question_id = questionId;
        r.review_status = status;
        r.paraphrase_notes = paraphrase;
        r.clarification_notes = clarification;
        r.wording_changed_flag = changed;
        const WorkflowResult result = m_service->validateQuestionPretestReview(r);
        QCOMPARE(result.message, message);
        QCOMPARE(result.ok, message.isEmpty());
    }

    // One invalid review stores none of them.
    void invalidReviewStoresNothing()
    {
        QuestionSetPretestReviewRecord review;
        QVector<QuestionPretestReviewRecord> reviews;
        load(review, reviews);
        reviews[0].review_status = QStringLiteral("understood");
        reviews[1].review_status = QStringLiteral("clarified");
        const WorkflowResult r = m_service->savePretestReview(review, reviews);
        QCOMPARE(r.message, QStringLiteral("Clarified questions require paraphrase notes."));
        QCOMPARE(countPretestReview(path(), "question_pretest_reviews_v2"), QStringLiteral("0"));
        QCOMPARE(countPretestReview(path(), "question_set_pretest_reviews_v2"), QStringLiteral("0"));
        QCOMPARE(reviews[0].question_review_id, 0);
        QCOMPARE(review.review_status, QStringLiteral("pending"));
        QuestionSetPretestReviewRecord none;
        QCOMPARE(m_service->savePretestReview(none, reviews).message, QStringLiteral("Pretest review requires a selected question set."));
    }

    // The pretest tab shows these refusals through the interface texts: each has its row in
    // every other language.
    void refusalsReadInEveryLanguage()
    {
        QVERIFY(m_service->login("ex", kPasswordPretestReview).ok);
        QuestionSetPretestReviewRecord review;
        QVector<QuestionPretestReviewRecord> reviews;
        load(review, reviews);
        QVector<WorkflowResult> refused;
        QuestionSetPretestReviewRecord none;
        refused << m_service->savePretestReview(none, reviews);
        for (const char *status : {"clarified", "not_understood", "unknown", ""}) {
            QVector<QuestionPretestReviewRecord> changed = reviews;
            changed[0].review_status = QString::fromLatin1(status);
            refused << m_service->savePretestReview(review, changed);
        }
        refused << m_service->lockPretestReview(review, reviews, QStringLiteral(" \t"));
        QSet<QString> messages;
        for (const WorkflowResult &result : refused) {
            QVERIFY(!result.ok);
            QVERIFY(!result.message.isEmpty());
            messages.insert(result.message);
        }
        QCOMPARE(messages.size(), refused.size());
        for (const QString &message : messages) {
            for (int column = 1; column <= 5; ++column)
                QVERIFY2(RowsTranslator(column).has(message),
                         qPrintable(QStringLiteral("column %1: %2").arg(column).arg(message)));
        }
    }

    void saveCompleteLockUnlock()
    {
        QVERIFY(m_service->login("ex", kPasswordPretestReview).ok);
        QuestionSetPretestReviewRecord review;
        QVector<QuestionPretestReviewRecord> reviews;
        load(review, reviews);
        reviews[0].review_status = QStringLiteral("understood");
        const WorkflowResult saved = m_service->savePretestReview(review, reviews);
        QCOMPARE(saved.message, QStringLiteral("Pretest review saved."));
        QCOMPARE(storedStatus(), QStringLiteral("in_progress|0"));
        QCOMPARE(review.reviewed_by, QStringLiteral("Eve Examiner"));
        QCOMPARE(scalar(path(), "SELECT entity_name||'|'||action_type||'|'||new_value||'|'||note FROM audit_log ORDER BY audit_id DESC LIMIT 1"),
                 QStringLiteral("question_set_pretest_reviews_v2|save_review|in_progress|Pretest review state saved."));
        QCOMPARE(scalar(path(), "SELECT autosave_text FROM workflow_autosaves WHERE entity_name='pretest_review'"),
                 QStringLiteral("Pretest review checkpoint saved."));

        // An active scored question still pending refuses completion; the inactive one may be.
        QCOMPARE(m_service->completePretestReview(review, m_questions, reviews).message,
                 QStringLiteral("All active scored questions must be understood or clarified before completing pretest review."));
        reviews[1].review_status = QStringLiteral("not_understood");
        reviews[1].clarification_notes = QStringLiteral("Asked what 'open' means.");
        QCOMPARE(m_service->completePretestReview(review, m_questions, reviews).message,
                 QStringLiteral("All active scored questions must be understood or clarified before completing pretest review."));
        reviews[1].review_status = QStringLiteral("clarified");
        reviews[1].paraphrase_notes = QStringLiteral("Explained.");
        QVERIFY(m_service->completePretestReview(review, m_questions, reviews).ok);
        QCOMPARE(storedStatus(), QStringLiteral("completed|0"));
        QVERIFY(m_service->savePretestReview(review, reviews).ok);
        QCOMPARE(storedStatus(), QStringLiteral("in_progress|0"));

        QCOMPARE(m_service->lockPretestReview(review, reviews, QStringLiteral(" \t")).message, QStringLiteral("Lock reason is required."));
        QCOMPARE(m_service->lockPretestReview(review, reviews, QStringLiteral("Final")).message,
                 QStringLiteral("All questions must be understood or clarified before locking pretest review."));
        reviews[2].review_status = QStringLiteral("understood");
        QVERIFY(m_service->lockPretestReview(review, reviews, QStringLiteral(" Final wording agreed ")).ok);
        QCOMPARE(storedStatus(), QStringLiteral("locked|1"));
        QCOMPARE(scalar(path(), "SELECT lock_reason||'|'||locked_by FROM question_set_pretest_reviews_v2"),
                 QStringLiteral(" Final wording agreed |Eve Examiner"));
        QVERIFY(m_service->savePretestReview(review, reviews).ok);
        QCOMPARE(storedStatus(), QStringLiteral("locked|1"));

        QCOMPARE(m_service->unlockPretestReview(review, QStringLiteral("Typo")).message,
                 QStringLiteral("Current workflow user is not allowed to perform pretest unlock. Required role: Reviewer, Supervisor, Admin."));
        QVERIFY(m_service->signOut().ok);
        QVERIFY(m_service->login("rev", kPasswordPretestReview).ok);
        QCOMPARE(m_service->unlockPretestReview(review, QString()).message, QStringLiteral("Unlock reason is required."));
        review.notes = QStringLiteral("First note");
        const WorkflowResult unlocked = m_service->unlockPretestReview(review, QStringLiteral("Typo in question 2"));
        QCOMPARE(unlocked.message, QStringLiteral("Pretest review unlocked."));
        QCOMPARE(storedStatus(), QStringLiteral("in_progress|0"));
        QCOMPARE(scalar(path(), "SELECT notes||'|'||unlocked_by||'|'||COALESCE(locked_at,'')||'|'||lock_reason FROM question_set_pretest_reviews_v2"),
                 QStringLiteral("First note\nUnlock reason: Typo in question 2|Rick Reviewer|| Final wording agreed "));
        QCOMPARE(scalar(path(), "SELECT override_type||'|'||override_reason||'|'||notes||'|'||performed_by FROM workflow_overrides"),
                 QStringLiteral("pretest_unlock|Typo in question 2|Reviewed material was unlocked.|Rick Reviewer"));
    }

    // The unlock stands only with its override: a refused override keeps the review locked.
    void failedOverrideKeepsLock()
    {
        QuestionSetPretestReviewRecord review;
        QVector<QuestionPretestReviewRecord> reviews;
        lockAsReviewer(review, reviews);
        const QuestionSetPretestReviewRecord locked = review;
        // A reason of blanks passes the unlock's own check but not the override's.
        const WorkflowResult blank = m_service->unlockPretestReview(review, QStringLiteral("   "));
        QCOMPARE(blank.message, QStringLiteral("Please provide an override reason."));
        QCOMPARE(storedStatus(), QStringLiteral("locked|1"));
        QCOMPARE(exec(path(), "CREATE TRIGGER no_override BEFORE INSERT ON workflow_overrides BEGIN "
                              "SELECT RAISE(ABORT, 'override refused'); END;"), QString());
        const WorkflowResult r = m_service->unlockPretestReview(review, QStringLiteral("Typo"));
        QVERIFY(!r.ok);
        QVERIFY2(r.message.contains(QLatin1String("override refused")), qPrintable(r.message));
        QCOMPARE(storedStatus(), QStringLiteral("locked|1"));
        QCOMPARE(review.is_locked, true);
        QCOMPARE(review.notes, locked.notes);
        QCOMPARE(countPretestReview(path(), "workflow_overrides"), QStringLiteral("0"));
    }

    // Two program instances on one database: a tab holding the review as it was before a
    // reviewer locked it cannot save the lock away, nor unlock it without the override row.
    void staleSaveKeepsOtherInstancesLock()
    {
        WorkflowService reviewer(path());
        QVERIFY(m_service->login("ex", kPasswordPretestReview).ok);
        QVERIFY(reviewer.login("rev", kPasswordPretestReview).ok);
        QuestionSetPretestReviewRecord review;
        QVector<QuestionPretestReviewRecord> reviews;
        load(review, reviews);
        for (QuestionPretestReviewRecord &r : reviews)
            r.review_status = QStringLiteral("understood");
        QVERIFY(m_service->savePretestReview(review, reviews).ok);

        QuestionSetPretestReviewRecord theirs;
        QVector<QuestionPretestReviewRecord> theirReviews;
        QVERIFY(reviewer.loadPretestReview(m_set, m_questions, theirs, theirReviews).ok);
        const QString reason = QStringLiteral("Final wording agreed with supervisor");
        QVERIFY(reviewer.lockPretestReview(theirs, theirReviews, reason).ok);
        const QString lockedRow = QStringLiteral("locked|1|Rick Reviewer|") + reason;
        const QString rowSql = QStringLiteral("SELECT review_status||'|'||is_locked||'|'||COALESCE(locked_by,'')||'|'||"
                                              "COALESCE(lock_reason,'') FROM question_set_pretest_reviews_v2");
        QCOMPARE(scalar(path(), rowSql), lockedRow);

        QVERIFY(!m_service->unlockPretestReview(review, QStringLiteral("Mine")).ok);
        const QString stale = QStringLiteral("Pretest review changed or is unavailable. Reload before saving.");
        const QuestionSetPretestReviewRecord held = review;
        reviews[0].operator_notes = QStringLiteral("Note on question one");
        QCOMPARE(m_service->savePretestReview(review, reviews).message, stale);
        QCOMPARE(scalar(path(), rowSql), lockedRow);
        QCOMPARE(review.is_locked, held.is_locked);
        QCOMPARE(review.row_state, held.row_state);
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM question_pretest_reviews_v2 WHERE operator_notes<>''"),
                 QStringLiteral("0"));
        QCOMPARE(m_service->completePretestReview(review, m_questions, reviews).message, stale);
        QCOMPARE(m_service->lockPretestReview(review, reviews, QStringLiteral("Mine")).message, stale);
        QCOMPARE(scalar(path(), rowSql), lockedRow);

        // A record that claims the lock is gone, with a fresh state, still cannot lift it.
        QuestionSetPretestReviewRecord careless;
        QVector<QuestionPretestReviewRecord> again;
        load(careless, again);
        careless.is_locked = false;
        careless.locked_by.clear();
        careless.lock_reason.clear();
        careless.review_status = QStringLiteral("in_progress");
        again[0].operator_notes = QStringLiteral("Note on question one");
        QCOMPARE(m_service->savePretestReview(careless, again).message, QStringLiteral("Pretest review saved."));
        QCOMPARE(scalar(path(), rowSql), lockedRow);
        QCOMPARE(careless.is_locked, true);
        QCOMPARE(countPretestReview(path(), "workflow_overrides"), QStringLiteral("0"));

        // The reviewer's copy is now stale too: the unlock is refused until it reloads.
        QCOMPARE(reviewer.unlockPretestReview(theirs, QStringLiteral("Typo")).message, stale);
        QCOMPARE(scalar(path(), rowSql), lockedRow);
        QVERIFY(reviewer.loadPretestReview(m_set, m_questions, theirs, theirReviews).ok);
        QVERIFY(reviewer.unlockPretestReview(theirs, QStringLiteral("Typo")).ok);
        QCOMPARE(scalar(path(), rowSql), QStringLiteral("in_progress|0|Rick Reviewer|") + reason);
        QCOMPARE(countPretestReview(path(), "workflow_overrides WHERE override_type='pretest_unlock'"), QStringLiteral("1"));
        // Saved in a row, each save hands back the state the next one is checked against.
        QVERIFY(reviewer.savePretestReview(theirs, theirReviews).ok);
        QVERIFY(reviewer.savePretestReview(theirs, theirReviews).ok);
    }

    // A record loaded before the first save (no stored row yet) cannot write over one stored since.
    void staleFirstSave()
    {
        WorkflowService other(path());
        QuestionSetPretestReviewRecord first, second;
        QVector<QuestionPretestReviewRecord> firstReviews, secondReviews;
        load(first, firstReviews);
        QVERIFY(other.loadPretestReview(m_set, m_questions, second, secondReviews).ok);
        QVERIFY(other.savePretestReview(second, secondReviews).ok);
        first.notes = QStringLiteral("Mine");
        QCOMPARE(m_service->savePretestReview(first, firstReviews).message,
                 QStringLiteral("Pretest review changed or is unavailable. Reload before saving."));
        QCOMPARE(first.question_set_review_id, 0);
        QCOMPARE(scalar(path(), "SELECT COALESCE(notes,'') FROM question_set_pretest_reviews_v2"), QString());
    }

    // The wording and the review are one save, the review's check first: a stale review copy
    // leaves the question's wording as it was.
    void finalWordingWithStaleReviewWritesNothing()
    {
        QuestionSetPretestReviewRecord mine, theirs;
        QVector<QuestionPretestReviewRecord> myReviews, theirReviews;
        load(mine, myReviews);
        WorkflowService other(path());
        QVector<QuestionRecord> listed;
        QVERIFY(other.loadPretestReview(m_set, listed, theirs, theirReviews).ok);
        theirs.notes = QStringLiteral("Theirs");
        QVERIFY(other.savePretestReview(theirs, theirReviews).ok);
        QuestionRecord q = m_questions[0];
        const QString before = q.question_text;
        q.question_text = QStringLiteral("Did you remove the cash box during the night of 3 May?");
        QCOMPARE(m_service->saveQuestionFinalWording(q, mine, myReviews).message,
                 QStringLiteral("Pretest review changed or is unavailable. Reload before saving."));
        QCOMPARE(scalar(path(), "SELECT question_text FROM questions_v2 WHERE question_id=?1", {q.question_id}), before);
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM audit_log WHERE action_type='update_final_wording'"), QStringLiteral("0"));

        load(mine, myReviews);
        QVERIFY(m_service->saveQuestionFinalWording(q, mine, myReviews).ok);
        QCOMPARE(scalar(path(), "SELECT question_text FROM questions_v2 WHERE question_id=?1", {q.question_id}), q.question_text);
        QCOMPARE(scalar(path(), "SELECT COALESCE(notes,'') FROM question_set_pretest_reviews_v2"), QStringLiteral("Theirs"));
    }

    // A question read before another session rewrote it is not written over.
    void finalWordingOfStaleQuestionIsRefused()
    {
        QuestionRecord mine = m_questions[0];
        QuestionRecord theirs = m_questions[0];
        theirs.question_text = QStringLiteral("Did you take the cash box from the office on 3 May?");
        WorkflowService other(path());
        QVERIFY(other.updateQuestionFinalWording(theirs).ok);
        mine.question_text = QStringLiteral("Did you remove the cash box during the night of 3 May?");
        QCOMPARE(m_service->updateQuestionFinalWording(mine).message,
                 QStringLiteral("Question was changed by someone else. Reload before saving."));
        QCOMPARE(scalar(path(), "SELECT question_text FROM questions_v2 WHERE question_id=?1", {mine.question_id}),
                 theirs.question_text);
        QCOMPARE(scalar(path(), "SELECT old_value||' -> '||new_value FROM audit_log WHERE action_type='update_final_wording'"),
                 m_questions[0].question_text + QStringLiteral(" -> ") + theirs.question_text);
    }

    // Under a locked review neither the final wording nor the set (back to a draft with new
    // wording) changes; after the unlock, with its audit row, the wording may change again.
    void lockedReviewHoldsWordingAndState()
    {
        QuestionSetPretestReviewRecord review;
        QVector<QuestionPretestReviewRecord> reviews;
        lockAsReviewer(review, reviews);
        const QString locked =
            QStringLiteral("Pretest review is locked. Unlock it before changing the question set's wording or state.");
        const QString stored = scalar(path(), "SELECT group_concat(question_text,'|') FROM questions_v2");
        const QString status = scalar(path(), "SELECT operator_status FROM question_sets_v2 WHERE question_set_id=?1", {m_set});

        QuestionRecord q = m_questions[0];
        q.question_text = QStringLiteral("Did you remove the cash box during the night of 3 May?");
        QCOMPARE(m_service->updateQuestionFinalWording(q).message, locked);
        QCOMPARE(m_service->saveQuestionFinalWording(q, review, reviews).message, locked);

        QuestionSetRecord set;
        QVector<QuestionRecord> questions;
        QVERIFY(m_service->loadQuestionSet(m_set, set, questions).ok);
        set.operator_status = status == QLatin1String("draft") ? QStringLiteral("in_review") : QStringLiteral("draft");
        questions[0].question_text = q.question_text;
        QCOMPARE(m_service->saveQuestionSet(set, questions, {}).message, locked);
        QCOMPARE(scalar(path(), "SELECT group_concat(question_text,'|') FROM questions_v2"), stored);
        QCOMPARE(scalar(path(), "SELECT operator_status FROM question_sets_v2 WHERE question_set_id=?1", {m_set}),
                 status);

        QVERIFY(m_service->unlockPretestReview(review, QStringLiteral("Wording of question 1")).ok);
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM workflow_overrides WHERE override_type='pretest_unlock'"),
                 QStringLiteral("1"));
        QVERIFY(m_service->updateQuestionFinalWording(q).ok);
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM audit_log WHERE action_type='update_final_wording' "
                                "AND entity_name='questions_v2' AND entity_id=?1", {q.question_id}),
                 QStringLiteral("1"));
    }

    void finalWording()
    {
        QuestionRecord q = m_questions[0];
        q.question_text = QStringLiteral("Did you remove the cash box during the night of 3 May?");
        QCOMPARE(m_service->updateQuestionFinalWording(q).message, QStringLiteral("Question wording updated."));
        QCOMPARE(scalar(path(), "SELECT question_text FROM questions_v2 WHERE question_id=?1", {q.question_id}), q.question_text);
    }
};

QTEST_GUILESS_MAIN(tst_PretestReview)
#include "tst_PretestReview.moc"
