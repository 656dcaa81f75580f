// The pretest review tab on a migrated database with the real service, driven through its
// buttons with a page stand-in that reloads the incident after each change: marks and their
// saved statuses, the final wording, completion, lock and unlock with their reasons, the
// refusals of bad input (the database unchanged), cancelled reason questions, an incident
// without sets, and a caller that destroys the tab while it asks.
#include "ExamTabTest.h"
#include "ExamTestSupport.h"
#include "RecordingAskUser.h"
#include "ServiceTestSupport.h"
#include "WorkspaceFixture.h"
#include "workflow/exam/ui/PretestReviewTab.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "../../repositories/WorkflowTestDatabase.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <memory>

using namespace ExamTestSupport;
using namespace WorkspaceFixture;

namespace {

// Given to openSignedIn in init and used again for every later login, so the accounts "rev" and
// "ex" are expected to share it.
const char kPasswordPretestReviewTab[] = "correct horse 42";

using TabAskPretestReviewTab = TextAnswersAskUser;

} // namespace

// Each test gets a fresh database, a saved incident with one draft set of three questions, and a
// new tab from init. A test then presses the tab's buttons by object name and compares three
// things: what the tab shows, what the database holds, and what m_ask recorded of the questions
// and warnings raised.
class tst_PretestReviewTab : public ExamTabTest
{
    Q_OBJECT

    std::unique_ptr<PretestReviewTab> m_tab;
    // Stands in for the dialogs: texts holds the answers to give, asked records what was asked,
    // and whileAsking runs in the middle of a question. The tab is handed a plain pointer to it,
    // so it has to outlive the tab; cleanup sees to that by destroying the tab first.
    TabAskPretestReviewTab m_ask;
    // Id of the incident saved by init; reloadTab reads the workspace back through it.
    int m_incident = 0;
    // Id of the question set, known only after saveQuestionSet has filled it in; the SQL checks
    // filter on it.
    int m_setId = 0;

    // Digest of the complete SQL dump of the database. Two equal values mean that no table
    // changed, audit and override rows included, so a refusal can be checked without listing the
    // tables it might have touched.
    QString fingerprint() const
    {
        return QString::fromLatin1(
            QCryptographicHash::hash(sqliteShellArgs(path(), {QStringLiteral(".dump")}).toUtf8(),
                                     QCryptographicHash::Sha256)
                .toHex());
    }
    // Changes the acting user on the same service. The tab is not told, so a test calls reloadTab
    // afterwards.
    void signIn(const char *login)
    {
        QVERIFY(m_service->signOut().ok);
        QVERIFY(m_service->login(QString::fromLatin1(login), kPasswordPretestReviewTab).ok);
    }
    // Plays the part of the page around the tab: reads the whole incident from the database and
    // hands it over. init connects it to pretestReviewChanged, so it also runs inside a button
    // click that saved something; changes made by plain SQL or by another service need an explicit
    // call.
    void reloadTab()
    {
        IncidentWorkspaceSnapshot s;
        QVERIFY(m_service->loadIncidentWorkspace(m_incident, s).ok);
        m_tab->setWorkspace(s.casePersons, s.issues, s.questionSets, s.selectedQuestionSetId, s.pretestReview,
                            s.questions, s.questionReviews);
    }
    // The lookups by object name return null for an unknown name and the tests use the result
    // directly, so renaming a widget in the tab means renaming it here too.
    QPushButton *button(const char *name) const { return m_tab->findChild<QPushButton *>(QString::fromLatin1(name)); }
    QComboBox *combo(const char *name) const { return m_tab->findChild<QComboBox *>(QString::fromLatin1(name)); }
    QString line(const char *name) const { return m_tab->findChild<QLineEdit *>(QString::fromLatin1(name))->text(); }
    QPlainTextEdit *box(const char *name) const
    {
        return m_tab->findChild<QPlainTextEdit *>(QString::fromLatin1(name));
    }
    QTableWidget *reviews() const { return m_tab->findChild<QTableWidget *>(QStringLiteral("pretestReviews")); }
    // The stored review statuses of the set as one string in question order, such as
    // "understood,pending,pending". The inner query sorts by sequence_no before the outer one
    // joins the values.
    QString storedStatuses() const
    {
        return sql(QString("SELECT group_concat(r.review_status, ',') FROM (SELECT r.review_status FROM "
                           "question_pretest_reviews_v2 r JOIN questions_v2 q ON q.question_id=r.question_id "
                           "WHERE r.question_set_id=%1 ORDER BY q.sequence_no) r").arg(m_setId));
    }
    // Selects each row, presses the given mark button and saves, inactive questions included. Each
    // save reloads the tab and so may refill the table, which is why the table is looked up and
    // the row selected again on every pass.
    void markAll(const char *buttonName)
    {
        for (int row = 0; row < reviews()->rowCount(); ++row) {
            // The mark and the save act on the chosen question, so the row has to be selected
            // before either button is pressed.
            reviews()->selectRow(row);
            button(buttonName)->click();
            button("saveClarification")->click();
        }
    }

private slots:
    // Without a usable database setup no test could give a meaningful result, so the run stops
    // here with the reason.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    void init()
    {
        // The old tab goes before its asker is replaced, and a new asker starts without leftover
        // answers, records or a whileAsking hook from the previous test.
        m_tab.reset();
        m_ask = TabAskPretestReviewTab();
        openSignedIn(kPasswordPretestReviewTab, true);
        // A failed check inside openSignedIn only leaves that helper. Without this test init would
        // go on with a service that may not exist.
        if (QTest::currentTestFailed())
            return;
        IncidentWorkspaceSnapshot s = newSnapshot();
        QVERIFY(m_service->saveIncidentWorkspace(s, {}, {}, {}).ok);
        // The save fills in the incident, person and issue ids of the snapshot; the question set
        // below is tied to them.
        m_incident = s.incident.incident_id;
        QuestionSetRecord set = draftQuestionSet(m_incident, s.casePersons.first().case_person_id,
                                                 s.issues.first().issue_id, QStringLiteral("Cash box v1"));
        QVector<QuestionRecord> questions{question("Did you take the cash box during the night of 3 May?"),
                                          question("Did you open the cash box during the night of 3 May?"),
                                          question("Did you hide the cash box during the night of 3 May?")};
        // One question is left inactive so that the progress count can be told apart from the row
        // count: three rows, but two questions that count.
        questions[2].is_active = false;
        const WorkflowResult saved = m_service->saveQuestionSet(set, questions, {});
        QVERIFY2(saved.ok, qPrintable(saved.message));
        m_setId = set.question_set_id;
        // The tab gets no parent, so the unique_ptr is its only owner and a test may destroy it at
        // any moment.
        m_tab = std::make_unique<PretestReviewTab>(m_service.get(), nullptr, &m_ask);
        // Connected before the first load, so that each successful save in a test is followed by a
        // reload. A QSignalSpy created later in a test sees the same signal independently of this
        // one.
        connect(m_tab.get(), &PretestReviewTab::pretestReviewChanged, this, [this]() { reloadTab(); });
        reloadTab();
    }

    void cleanup()
    {
        // The tab was given plain pointers to the service, so it is destroyed before the database
        // is closed.
        m_tab.reset();
        closeDatabase();
    }

    // The state right after loading: the set is chosen without any click, and questions that were
    // never reviewed show as pending.
    void summaryOfTheNewestSet()
    {
        QCOMPARE(combo("pretestSet")->currentText(), QStringLiteral("Cash box v1"));
        QCOMPARE(reviews()->rowCount(), 3);
        // The inactive third question counts on neither side.
        QCOMPARE(line("pretestProgress"), QStringLiteral("0 / 2"));
        QCOMPARE(reviews()->item(2, 4)->text(), QStringLiteral("No"));
        QCOMPARE(reviews()->item(0, 2)->text(), QStringLiteral("Pending"));
        // The cell carries the stored status key beside its caption: "Pending" is for the reader,
        // "pending" is the value the database uses.
        QCOMPARE(reviews()->item(0, 2)->data(Qt::UserRole).toString(), QStringLiteral("pending"));
        QCOMPARE(line("pretestLock"), QStringLiteral("Unlocked"));
    }

    void marksAndTheirSavedStatus_data()
    {
        QTest::addColumn<QString>("mark"); // button, or empty for none
        // List index to choose, or -1 to leave both lists as the mark button set them.
        QTest::addColumn<int>("understood");
        QTest::addColumn<int>("clarification");
        QTest::addColumn<QString>("clarificationNotes");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("progress");
        QTest::newRow("understood") << "markUnderstood" << -1 << -1 << "" << "understood" << "1 / 2";
        // The mark leaves the lists at No/Yes, which save as clarified.
        QTest::newRow("needs clarification") << "markNeedsClarification" << -1 << -1 << "Explained 'open'."
                                             << "clarified" << "1 / 2";
        // Index 2 of the first list with index 0 of the second is stored as not_understood. The
        // notes are needed here: the same choice without them is refused, as badInput shows.
        QTest::newRow("not understood") << "" << 2 << 0 << "Examinee asked what 'open' means." << "not_understood"
                                        << "0 / 2";
        // Index 0 in both lists makes no statement, so the save succeeds but the status stays
        // pending and the progress does not move.
        QTest::newRow("nothing definite") << "" << 0 << 0 << "" << "pending" << "0 / 2";
    }

    // Sets up the first question by mark button or by lists, saves it, and checks the stored
    // status, the wording flag and the progress shown.
    void marksAndTheirSavedStatus()
    {
        QFETCH(QString, mark);
        QFETCH(int, understood);
        QFETCH(int, clarification);
        QFETCH(QString, clarificationNotes);
        QFETCH(QString, stored);
        QFETCH(QString, progress);
        reviews()->selectRow(0);
        if (!mark.isEmpty())
            button(mark.toLatin1().constData())->click();
        // Both lists are set together, so a row that gives an index for understood has to give one
        // for clarification as well.
        if (understood >= 0) {
            combo("pretestUnderstood")->setCurrentIndex(understood);
            combo("pretestClarification")->setCurrentIndex(clarification);
        }
        box("pretestClarificationNotes")->setPlainText(clarificationNotes);
        // Surrounding blanks and line breaks are no wording change.
        box("pretestFinalWording")->setPlainText("  Did you take the cash box during the night of 3 May?\r\n");
        // The spy starts after the input, so the one signal expected is that of the save.
        QSignalSpy changed(m_tab.get(), &PretestReviewTab::pretestReviewChanged);
        button("saveClarification")->click();
        QCOMPARE(m_ask.asked, QStringList());
        QCOMPARE(changed.count(), 1);
        // Saving one question leaves review rows for all three, the two untouched ones as pending:
        // "understood" gives "understood,pending,pending".
        QCOMPARE(storedStatuses(), stored + ",pending,pending");
        // A wording change would set the flag to 1. Here the flag stays 0 and the note stays
        // empty, which gives "0|".
        QCOMPARE(sql(QString("SELECT r.wording_changed_flag, r.wording_change_note FROM question_pretest_reviews_v2 r "
                             "JOIN questions_v2 q ON q.question_id=r.question_id WHERE q.question_set_id=%1 AND "
                             "q.sequence_no=1").arg(m_setId)),
                 QStringLiteral("0|"));
        QCOMPARE(line("pretestProgress"), progress);
    }

    // Another instance saved the review after this tab loaded it: "Update final wording" is
    // refused whole, the question keeps its stored wording.
    void staleFinalWordingChangesNothing()
    {
        // A second service on the same file plays the other instance. It loads and saves the
        // review while the tab still holds the state it read in init.
        WorkflowService other(path());
        QuestionSetPretestReviewRecord review;
        QVector<QuestionRecord> questions;
        QVector<QuestionPretestReviewRecord> questionReviews;
        QVERIFY(other.loadPretestReview(m_setId, questions, review, questionReviews).ok);
        review.notes = QStringLiteral("Saved elsewhere");
        QVERIFY(other.savePretestReview(review, questionReviews).ok);
        const QString wordingSql = QString("SELECT question_text FROM questions_v2 WHERE question_set_id=%1 "
                                           "AND sequence_no=2").arg(m_setId);
        // Read after the other instance's save, so the comparison below covers the tab's click
        // alone.
        const QString stored = sql(wordingSql);
        reviews()->selectRow(1);
        box("pretestFinalWording")->setPlainText("Did you force open the cash box during the night of 3 May?");
        button("updateFinalWording")->click();
        // Exactly one warning and no question: the refusal comes from the stored review having
        // moved on, not from the wording typed.
        QCOMPARE(m_ask.asked, QStringList{"warn|Pretest Review|Pretest review changed or is unavailable. "
                                          "Reload before saving."});
        QCOMPARE(sql(wordingSql), stored);
        // The wording update has its own audit action. No such row may exist, so nothing of the
        // refused step was recorded either.
        QCOMPARE(sql("SELECT COUNT(*) FROM audit_log WHERE action_type='update_final_wording'"), QStringLiteral("0"));
    }

    // A new final wording replaces the question's own text, while the review row keeps the former
    // text and the fact that it changed.
    void finalWordingUpdatesTheQuestion()
    {
        reviews()->selectRow(1);
        const QString original = "Did you open the cash box during the night of 3 May?";
        const QString changed = "Did you force open the cash box during the night of 3 May?";
        box("pretestFinalWording")->setPlainText(changed);
        button("updateFinalWording")->click();
        QCOMPARE(m_ask.asked, QStringList());
        QCOMPARE(sql(QString("SELECT question_text FROM questions_v2 WHERE question_set_id=%1 AND sequence_no=2")
                         .arg(m_setId)),
                 changed);
        // Joined with bars, the row reads flag 1, the original wording, a reason the test never
        // typed, and pending: changing the wording does not count as a mark, so the question still
        // has to be reviewed.
        QCOMPARE(sql(QString("SELECT r.wording_changed_flag || '|' || r.original_question_text || '|' || "
                             "r.clarification_reason || '|' || r.review_status FROM question_pretest_reviews_v2 r "
                             "JOIN questions_v2 q ON q.question_id=r.question_id WHERE q.sequence_no=2 AND "
                             "q.question_set_id=%1").arg(m_setId)),
                 "1|" + original + "|Wording updated during pretest review.|pending");
        // The new text reaches the table through the reload that follows the signal.
        QCOMPARE(reviews()->item(1, 1)->text(), changed);
    }

    // The full course of a review in its required order: settle the questions, complete, lock with
    // a reason, unlock with a reason.
    void completeLockAndUnlock()
    {
        markAll("markUnderstood");
        QCOMPARE(storedStatuses(), QStringLiteral("understood,understood,understood"));
        box("pretestNotes")->setPlainText("Examinee cooperative.");
        button("completePretestReview")->click();
        QCOMPARE(m_ask.asked, QStringList());
        QCOMPARE(line("pretestStatus"), QStringLiteral("Completed"));

        // The answer has to be queued before the click, because the question is asked and answered
        // while click() runs. The blanks around it check that the reason is stored trimmed.
        m_ask.texts << "  Reviewed with QA lead  ";
        button("lockPretestReview")->click();
        // The last part of the record tells the kind of text field: the lock reason is asked for
        // in a multi-line one, the unlock reason below in a single-line one.
        QCOMPARE(m_ask.asked, QStringList{"text|Lock Reviewed Question Set|Lock reason|multi"});
        QCOMPARE(sql(QString("SELECT review_status, is_locked, lock_reason FROM question_set_pretest_reviews_v2 "
                             "WHERE question_set_id=%1").arg(m_setId)),
                 QStringLiteral("locked|1|Reviewed with QA lead"));
        QCOMPARE(line("pretestLock"), QStringLiteral("Locked | Reason: Reviewed with QA lead"));

        // Cleared so that the next comparison sees the unlock question alone.
        m_ask.asked.clear();
        m_ask.texts << "Typo in question 2";
        button("unlockPretestReview")->click();
        QCOMPARE(m_ask.asked, QStringList{"text|Unlock Pretest Review|Unlock reason|single"});
        // Unlocking keeps the former lock reason and adds its own, so the line shows both.
        QCOMPARE(line("pretestLock"),
                 QStringLiteral("Unlocked | Reason: Reviewed with QA lead | Unlock: Typo in question 2"));
        // An unlocked review does not return to completed; it is in progress again and would have
        // to be completed anew.
        QCOMPARE(line("pretestStatus"), QStringLiteral("In progress"));
        // An unlock leaves exactly one override row carrying its reason.
        QCOMPARE(sql("SELECT COUNT(*) FROM workflow_overrides WHERE override_reason='Typo in question 2'"),
                 QStringLiteral("1"));
    }

    // Each row names the state to prepare, the user who acts, the button to press, the answer to
    // give and the warning expected.
    void badInput_data()
    {
        QTest::addColumn<QString>("setup");  // "settled": every question understood first
        QTest::addColumn<QString>("signIn"); // who acts
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("reason"); // the text question's answer
        QTest::addColumn<QString>("message");
        // The answer is only a blank, a line break and a blank, which has to count as no reason at
        // all.
        QTest::newRow("blank lock reason") << "settled" << "rev" << "lockPretestReview" << " \n "
                                           << "Lock reason is required.";
        QTest::newRow("lock with open questions") << "" << "rev" << "lockPretestReview" << "done"
                                                  << "All questions must be understood or clarified before locking "
                                                     "pretest review.";
        // The review is never locked in this row, yet the role is what the message names: the
        // refusal does not wait for the lock state to be looked at.
        QTest::newRow("examiner unlock") << "settled" << "ex" << "unlockPretestReview" << "typo"
                                         << "Current workflow user is not allowed to perform pretest unlock. "
                                            "Required role: Reviewer, Supervisor, Admin.";
        // An empty but non-null answer is a confirmed question with nothing typed, unlike a
        // cancelled one, so it ends in a warning.
        QTest::newRow("empty unlock reason") << "settled" << "rev" << "unlockPretestReview" << ""
                                             << "Unlock reason is required.";
        // The null reason in this row and the next means that the action asks no question, so no
        // answer is queued.
        QTest::newRow("not understood without notes")
            << "bare not understood" << "rev" << "saveClarification" << QString()
            << "Questions marked not understood require clarification notes.";
        QTest::newRow("complete with open questions")
            << "" << "rev" << "completePretestReview" << QString()
            << "All active scored questions must be understood or clarified before completing pretest review.";
    }

    void badInput()
    {
        QFETCH(QString, setup);
        QFETCH(QString, signIn);
        QFETCH(QString, action);
        QFETCH(QString, reason);
        QFETCH(QString, message);
        // The marks are saved while the user from init is still signed in; the user under test
        // acts only on the button press below.
        if (setup == QLatin1String("settled"))
            markAll("markUnderstood");
        // The fetched variable hides the helper of the same name, hence the explicit this.
        this->signIn(signIn.toLatin1().constData());
        reloadTab();
        // Set after the reload, which would otherwise replace this unsaved input with the stored
        // review.
        if (setup == QLatin1String("bare not understood")) {
            reviews()->selectRow(0);
            combo("pretestUnderstood")->setCurrentIndex(2);
            combo("pretestClarification")->setCurrentIndex(0);
            box("pretestClarificationNotes")->clear();
        }
        m_ask.asked.clear();
        // isNull, not isEmpty: the row with "" has to deliver an empty answer, while a null one
        // queues nothing.
        if (!reason.isNull())
            m_ask.texts << reason;
        // Taken after the marks, the sign-in and the reload, so that only the action can make the
        // later value differ.
        const QString before = fingerprint();
        const QString shownStatus = line("pretestStatus");
        QSignalSpy changed(m_tab.get(), &PretestReviewTab::pretestReviewChanged);
        button(action.toLatin1().constData())->click();
        // The last entry, because the lock and unlock actions may first record their text
        // question; the actions without one record the warning alone.
        QCOMPARE(m_ask.asked.last(), "warn|Pretest Review|" + message);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(fingerprint(), before);
        QCOMPARE(line("pretestStatus"), shownStatus);
    }

    void cancelledReasonsChangeNothing_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("lock") << "lockPretestReview";
        QTest::newRow("unlock") << "unlockPretestReview";
    }

    // No answer is queued, which the asker treats as a cancelled question. The action has to end
    // there: one question asked, no warning after it, nothing written.
    void cancelledReasonsChangeNothing()
    {
        QFETCH(QString, action);
        const QString before = fingerprint();
        QSignalSpy changed(m_tab.get(), &PretestReviewTab::pretestReviewChanged);
        button(action.toLatin1().constData())->click();
        QCOMPARE(m_ask.asked.size(), 1);
        QVERIFY(m_ask.asked.first().startsWith("text|"));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(fingerprint(), before);
    }

    // The choices and texts of the question panel belong to the chosen question's review: before a
    // question is chosen, and once its set is gone, nothing can be typed there to be lost.
    void itemFieldsFollowTheChosenQuestion()
    {
        // Checked as one string of name=on or name=off pairs, so a failure shows which field is in
        // the wrong state.
        const char *fields[] = {"pretestUnderstood", "pretestClarification", "pretestClarificationNotes",
                                "pretestClarificationReason", "pretestFinalWording"};
        const auto enabled = [&]() {
            QStringList states;
            for (const char *name : fields)
                states << QString::fromLatin1(name) + '='
                        + (m_tab->findChild<QWidget *>(QString::fromLatin1(name))->isEnabled() ? "on" : "off");
            return states.join(' ');
        };
        const QString off = "pretestUnderstood=off pretestClarification=off pretestClarificationNotes=off "
                            "pretestClarificationReason=off pretestFinalWording=off";
        const QString on = QString(off).replace("=off", "=on");
        // Focus and typed keys need a window that is really shown, hence the wait before the first
        // key.
        m_tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_tab.get()));
        QCOMPARE(reviews()->currentRow(), -1);
        QCOMPARE(enabled(), off);
        // The keys are sent straight to the disabled box, which has to ignore them; otherwise text
        // could be typed that belongs to no question.
        box("pretestClarificationNotes")->setFocus();
        QTest::keyClicks(box("pretestClarificationNotes"), "explained the word hide");
        QCOMPARE(box("pretestClarificationNotes")->toPlainText(), QString());
        QVERIFY(!m_tab->hasUnsavedInput());

        reviews()->selectRow(1);
        QCOMPARE(enabled(), on);
        box("pretestClarificationNotes")->setFocus();
        QTest::keyClicks(box("pretestClarificationNotes"), "explained the word open");
        QCOMPARE(box("pretestClarificationNotes")->toPlainText(), QStringLiteral("explained the word open"));
        // The save reloads the tab through the signal, so the checks below see a freshly filled
        // panel.
        button("saveClarification")->click();
        QCOMPARE(sql(QString("SELECT clarification_notes FROM question_pretest_reviews_v2 r JOIN questions_v2 q ON "
                             "q.question_id=r.question_id WHERE r.question_set_id=%1 AND q.sequence_no=2")
                         .arg(m_setId)),
                 QStringLiteral("explained the word open"));
        // Read again after the save, the same question stays chosen and its fields open.
        QCOMPARE(enabled(), on);

        // Reviews go before the questions and sets they refer to. An empty result means that the
        // shell reported no error.
        QCOMPARE(sql("DELETE FROM question_pretest_reviews_v2; DELETE FROM question_set_pretest_reviews_v2; "
                     "DELETE FROM questions_v2; DELETE FROM question_sets_v2;"),
                 QString());
        // The deletion went past the service and the tab, so no signal was sent and the tab has to
        // be reloaded by hand.
        reloadTab();
        QCOMPARE(enabled(), off);
    }

    void incidentWithoutSets()
    {
        QCOMPARE(sql("DELETE FROM question_pretest_reviews_v2; DELETE FROM question_set_pretest_reviews_v2; "
                     "DELETE FROM questions_v2; DELETE FROM question_sets_v2;"),
                 QString());
        // The incident itself still exists, so this load succeeds and hands the tab empty lists.
        reloadTab();
        QCOMPARE(combo("pretestSet")->count(), 0);
        QCOMPARE(line("pretestProgress"), QStringLiteral("0 / 0"));
        QCOMPARE(reviews()->rowCount(), 0);
        QVERIFY(m_tab->findChild<QLabel *>("pretestGuidance")->text().startsWith(
            "Empty state: there is no reviewed question set yet. Finish Question Design before starting pretest "
            "review."));
        // Nothing to act on: the actions without a row stay silent.
        button("markUnderstood")->click();
        button("saveClarification")->click();
        button("updateFinalWording")->click();
        QCOMPARE(m_ask.asked, QStringList());
    }

    // A second program instance locks the review after this tab loaded it: the tab's save is
    // refused, the lock stays, and the tab shows the stored row.
    // Another instance changed one question's review and nothing the set's row shows (as a
    // save within the same second leaves it): the tab's save is refused all the same, and the
    // other review stays.
    void staleQuestionReviewAloneIsSeen()
    {
        markAll("markUnderstood");
        const QString reviewSql = QString("SELECT review_status||'|'||COALESCE(operator_notes,'') FROM "
                                          "question_pretest_reviews_v2 WHERE question_set_id=%1 ORDER BY "
                                          "question_id LIMIT 1").arg(m_setId);
        // Written by SQL instead of through the service, so that the set's own review row stays
        // exactly as the tab loaded it and only one question's review differs.
        QCOMPARE(sql(QString("UPDATE question_pretest_reviews_v2 SET review_status='not_understood', "
                             "operator_notes='Asked to repeat' WHERE question_review_id=(SELECT MIN(question_review_id) "
                             "FROM question_pretest_reviews_v2 WHERE question_set_id=%1)").arg(m_setId)),
                 QString());
        const QString theirs = sql(reviewSql);
        // Also confirms that the update and the reading query, which pick their row by different
        // columns, hit the same review.
        QCOMPARE(theirs, QStringLiteral("not_understood|Asked to repeat"));
        m_ask.asked.clear();
        // The input is a note on the whole set and touches no question, yet the save has to be
        // refused, as it would be based on question reviews that are out of date.
        box("pretestNotes")->setPlainText("Examiner's note");
        QSignalSpy changed(m_tab.get(), &PretestReviewTab::pretestReviewChanged);
        button("saveReviewNotes")->click();
        QCOMPARE(m_ask.asked, QStringList{"warn|Pretest Review|Pretest review changed or is unavailable. "
                                          "Reload before saving."});
        QCOMPARE(changed.count(), 0);
        QCOMPARE(sql(reviewSql), theirs);
    }

    // Checks the refusal when the other instance has locked the set, and then that a save based on
    // the fresh state goes through.
    void staleTabSaveKeepsOtherInstancesLock()
    {
        markAll("markUnderstood");
        WorkflowService other(path());
        QVERIFY(other.login("rev", kPasswordPretestReviewTab).ok);
        QuestionSetPretestReviewRecord review;
        QVector<QuestionRecord> questions;
        QVector<QuestionPretestReviewRecord> questionReviews;
        QuestionSetRecord set;
        // loadQuestionSet fills the questions that loadPretestReview is then given, and the lock
        // needs the review and question reviews from that second load.
        QVERIFY(other.loadQuestionSet(m_setId, set, questions).ok);
        QVERIFY(other.loadPretestReview(m_setId, questions, review, questionReviews).ok);
        QVERIFY(other.lockPretestReview(review, questionReviews,
                                        QStringLiteral("Final wording agreed with supervisor")).ok);
        const QString rowSql = QString("SELECT review_status||'|'||is_locked||'|'||locked_by||'|'||lock_reason FROM "
                                       "question_set_pretest_reviews_v2 WHERE question_set_id=%1").arg(m_setId);
        const QString locked = QStringLiteral("locked|1|Rick Reviewer|Final wording agreed with supervisor");
        QCOMPARE(sql(rowSql), locked);
        // The tab is not told of the other instance's lock and still shows the old state, which is
        // what makes its next save stale.
        QCOMPARE(line("pretestLock"), QStringLiteral("Unlocked"));

        m_ask.asked.clear();
        box("pretestNotes")->setPlainText("Examiner's note");
        QSignalSpy changed(m_tab.get(), &PretestReviewTab::pretestReviewChanged);
        button("saveReviewNotes")->click();
        QCOMPARE(m_ask.asked, QStringList{"warn|Pretest Review|Pretest review changed or is unavailable. "
                                          "Reload before saving."});
        QCOMPARE(sql(rowSql), locked);
        QCOMPARE(sql("SELECT COUNT(*) FROM workflow_overrides"), QStringLiteral("0"));
        // No signal means that reloadTab did not run, so the lock shown below was read again by
        // the tab itself after the refusal.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(line("pretestLock"), QStringLiteral("Locked | Reason: Final wording agreed with supervisor"));

        // Reloaded, the next save goes through and keeps the lock.
        m_ask.asked.clear();
        // The note is typed again, since the tab took over the stored row after the refusal.
        box("pretestNotes")->setPlainText("Examiner's note");
        button("saveReviewNotes")->click();
        QCOMPARE(m_ask.asked, QStringList());
        // Saving notes on a locked set is allowed, but it must not alter the status, the lock, who
        // set it or its reason.
        QCOMPARE(sql(rowSql), locked);
        QCOMPARE(sql(QString("SELECT notes FROM question_set_pretest_reviews_v2 WHERE question_set_id=%1")
                         .arg(m_setId)),
                 QStringLiteral("Examiner's note"));
    }

    // The tab is deleted from within its own click handler while the reason is being asked. The
    // question is still answered, so the handler has to notice that its tab is gone before it
    // touches a member or saves.
    void destroyedWhileAsking()
    {
        m_ask.texts << "Reviewed";
        m_ask.whileAsking = [this]() { m_tab.reset(); };
        const QString before = fingerprint();
        button("lockPretestReview")->click();
        // Shows that the hook really ran; otherwise the unchanged database would prove nothing.
        QVERIFY(!m_tab);
        QCOMPARE(fingerprint(), before);
    }
};

// Supplies main with an application object, which widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_PretestReviewTab)
#include "tst_PretestReviewTab.moc"
