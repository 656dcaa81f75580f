// The findings tab over the scripted exam, driven through its buttons as an examiner would:
// the evidence it shows, the draft/finalize/reopen revisions the database keeps (read with the
// sqlite3 shell), two tabs racing on one finding, governance that blocks finalization, a stored
// result outside the vocabulary, an author the database refuses, and no exam at all.
#include "ExamFixture.h"
#include "ExamTestSupport.h"
#include "RecordingAskUser.h"
#include "ServiceTestSupport.h"
#include "workflow/exam/ui/FindingsTab.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "../../repositories/WorkflowTestDatabase.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace ExamTestSupport;

namespace {
// Shared by both racing tests: a stale revision and a finding that appeared after loading get the
// same answer.
const char kChanged[] = "Finding changed or is unavailable. Reload before saving.";
}

// Drives FindingsTab through its buttons against a real database. Each test calls seed with the
// data it needs, fills a tab from a fresh snapshot, acts, and then compares three things: the
// boxes recorded in m_ask, the widgets, and the rows in the file. Refused saves are recognised by
// an unchanged number of finding versions.
class tst_FindingsTab : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    std::unique_ptr<WorkflowService> m_service;
    ExamFixture::Exam m_exam;
    RecordingAskUser m_ask;

    QString path() const { return m_db->path(); }

    // Builds a new database, service and exam for the calling test. The old service is released
    // before its database is replaced. After seeding, the service is still signed in as the
    // fixture's examiner, which the tests that save rely on.
    void seed(bool withFinding, bool withRuns = true)
    {
        m_service.reset();
        m_db = std::make_unique<WorkflowTestDatabase>();
        m_service = std::make_unique<WorkflowService>(path());
        m_exam = ExamFixture::Exam();
        ExamFixture::Options options;
        options.rowsPerChart = 300;
        options.withFinding = withFinding;
        options.withRuns = withRuns;
        QCOMPARE(ExamFixture::seed(*m_service, m_exam, options), QString());
    }

    // Loads the incident anew on each call, so it reflects whatever was saved before. It returns a
    // value and cannot use the test macros, so a failed load is logged and whatever was filled in
    // is returned.
    IncidentWorkspaceSnapshot snapshot()
    {
        IncidentWorkspaceSnapshot s;
        const WorkflowResult r = m_service->loadIncidentWorkspace(m_exam.incidentId, s);
        if (!r.ok)
            qWarning() << r.message;
        return s;
    }

    static QPushButton *button(QWidget *tab, const char *name)
    {
        return tab->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    static QComboBox *combo(QWidget *tab, const char *name)
    {
        return tab->findChild<QComboBox *>(QString::fromLatin1(name));
    }
    static QPlainTextEdit *editor(QWidget *tab, const char *name)
    {
        return tab->findChild<QPlainTextEdit *>(QString::fromLatin1(name));
    }
    // The information label under a caption.
    static QString info(QWidget *tab, const char *caption)
    {
        // Relies on the order of the tab's child labels: the value has to be the label right after
        // its caption. Putting another label between the two would make this return the wrong
        // text. A missing caption gives a marker text naming it, so a failed comparison tells
        // which one was sought.
        const QList<QLabel *> labels = tab->findChildren<QLabel *>();
        for (int i = 0; i + 1 < labels.size(); ++i)
            if (labels.at(i)->text() == QLatin1String(caption))
                return labels.at(i + 1)->text();
        return QStringLiteral("<no label %1>").arg(QLatin1String(caption));
    }
    // Counts the versions of all findings together. A successful save adds one row, so the same
    // count before and after an action shows that nothing was written.
    int versions() { return sqliteShell(path(), "SELECT count(*) FROM finding_versions").toInt(); }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    void init() { m_ask.asked.clear(); }

    // Same order as in seed: the service is released before the database it uses.
    void cleanup()
    {
        m_service.reset();
        m_db.reset();
    }

    void showsTheExamsEvidenceAndFinding()
    {
        seed(true);
        FindingsTab tab(m_service.get(), nullptr, &m_ask);
        tab.setWorkspace(snapshot());
        QCOMPARE(combo(&tab, "findingsExam")->count(), 1);
        // Nine characters cover the prefix for an id of one digit: "Exam 1 | " is four letters, a
        // space, the digit, a space, the bar and a space.
        QCOMPARE(combo(&tab, "findingsExam")->currentText().left(9), QStringLiteral("Exam %1 | ").arg(m_exam.examId));
        QCOMPARE(tab.selectedExamId(), m_exam.examId);
        // Each entry carries the stored code as its data; the visible text is a separate label, as
        // the first entry shows.
        QCOMPARE(combo(&tab, "findingsResult")->currentData().toString(),
                 QStringLiteral("no_significant_response_pattern"));
        QCOMPARE(combo(&tab, "findingsResult")->itemText(0), QStringLiteral("(Select result)"));
        QCOMPARE(combo(&tab, "findingsConfidence")->currentData().toString(), QStringLiteral("moderate"));
        QCOMPARE(editor(&tab, "findingsLimitations")->toPlainText(), QStringLiteral("Movement on chart 3."));
        QCOMPARE(tab.findChild<QLineEdit *>("findingsFinalizedAt")->text(), QStringLiteral("2026-12-14 11:00:00"));
        QCOMPARE(tab.findChild<QLineEdit *>("findingsFinalizedBy")->text(), QStringLiteral("Erin Examiner"));
        // The seeded finding is finalized and stands at revision 2, so the next save on it makes
        // revision 3.
        QCOMPARE(tab.currentFinding().revision, 2);

        // "NSR " of chart 2 is the same outcome as "NSR".
        QCOMPARE(info(&tab, "Physiological outcome"), QStringLiteral("NSR"));
        // Listed newest chart score first: chart 3's outcome leads.
        QCOMPARE(info(&tab, "Data quality outcome"), QStringLiteral("movement noted, adequate"));
        QCOMPARE(info(&tab, "Procedural quality outcome"), QStringLiteral("standard"));
        // Read from the stored row instead of being spelled out, so the test does not depend on
        // how the analysis words its result.
        const QString interpretation = sqliteShell(
            path(), "SELECT machine_interpretation FROM exam_analytics WHERE exam_id=" + QString::number(m_exam.examId));
        QVERIFY(!interpretation.isEmpty());
        const QString analytics = info(&tab, "Machine-assisted analytics");
        // The label is built in order: the interpretation, the confidence on the next line, then
        // the decision support after a blank line.
        QVERIFY2(analytics.startsWith(interpretation + QStringLiteral("\nConfidence: ")), qPrintable(analytics));
        QVERIFY2(analytics.contains(QStringLiteral("\n\nSupervisor decision support:\n")), qPrintable(analytics));
        QVERIFY(info(&tab, "Governance summary").startsWith(QStringLiteral("Governance state: ")));
        // Both summaries are filled: no suggestion lines.
        QVERIFY(!info(&tab, "Examiner guidance").contains(QStringLiteral("Limitation suggestion")));
        QVERIFY(!info(&tab, "Examiner guidance").contains(QStringLiteral("Recommendation suggestion")));
        // The fixture's examiner may finalize; finalizeNeedsAFindingsRole covers a user who may
        // not.
        QVERIFY(button(&tab, "finalizeFindings")->isEnabled());
        QCOMPARE(button(&tab, "finalizeFindings")->toolTip(), QStringLiteral("Finalize the current findings record."));
        QVERIFY(m_ask.asked.isEmpty());
    }

    // Walks one finding through its three states with one tab: a draft is revision 1, finalizing
    // makes 2 and reopening makes 3. The tab has to take over the new revision after each save, or
    // the next click would be refused as stale.
    void draftFinalizeReopenKeepEveryRevision()
    {
        seed(false);
        FindingsTab tab(m_service.get(), nullptr, &m_ask);
        tab.setWorkspace(snapshot());
        QSignalSpy changed(&tab, &FindingsTab::findingsChanged);
        // A new exam: nothing chosen, both suggestions shown.
        QCOMPARE(combo(&tab, "findingsResult")->currentText(), QStringLiteral("(Select result)"));
        QCOMPARE(combo(&tab, "findingsConfidence")->currentText(), QStringLiteral("No stored code - select explicitly"));
        QVERIFY(info(&tab, "Examiner guidance").contains(QStringLiteral("Limitation suggestion: ")));
        QVERIFY(info(&tab, "Examiner guidance").contains(QStringLiteral("Recommendation suggestion: ")));

        QComboBox *result = combo(&tab, "findingsResult");
        // Chosen by code, so the test holds whatever the label says.
        result->setCurrentIndex(result->findData(QStringLiteral("inconclusive")));
        QComboBox *confidence = combo(&tab, "findingsConfidence");
        confidence->setCurrentIndex(confidence->findData(QStringLiteral("low")));
        // The spaces at both ends are deliberate; the stored text is compared with brackets around
        // it further down.
        editor(&tab, "findingsLimitations")->setPlainText(QStringLiteral("  Short chart 2.  "));
        button(&tab, "saveDraftFindings")->click();
        QCOMPARE(m_ask.asked, QStringList());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(tab.currentFinding().revision, 1);

        // With the field emptied, finalizing has to fill in the name of the signed-in examiner by
        // itself.
        tab.findChild<QLineEdit *>("findingsFinalizedBy")->clear();
        button(&tab, "finalizeFindings")->click();
        QCOMPARE(m_ask.asked, QStringList());
        QCOMPARE(tab.findChild<QLineEdit *>("findingsFinalizedBy")->text(), QStringLiteral("Erin Examiner"));
        QVERIFY(!tab.findChild<QLineEdit *>("findingsFinalizedAt")->text().isEmpty());

        button(&tab, "reopenFindings")->click();
        QCOMPARE(m_ask.asked, QStringList());
        // One signal for each successful write: save, finalize and reopen.
        QCOMPARE(changed.count(), 3);
        QVERIFY(tab.findChild<QLineEdit *>("findingsFinalizedAt")->text().isEmpty());

        const QString id = QString::number(tab.currentFinding().finding_id);
        // The comparison with the empty string prints 1 for a finalized version and 0 for a draft.
        // The shell separates columns with a bar and rows with a line break, so "2|1" is revision
        // 2, finalized.
        QCOMPARE(sqliteShell(path(), "SELECT revision, finalized_at<>'' FROM finding_versions WHERE finding_id=" + id
                                         + " ORDER BY revision"),
                 QStringLiteral("1|0\n2|1\n3|0"));
        // Typed as typed, not trimmed.
        QCOMPARE(sqliteShell(path(), "SELECT '[' || limitation_summary || ']' FROM findings WHERE finding_id=" + id),
                 QStringLiteral("[  Short chart 2.  ]"));
        // The inner query sorts the entries before they are joined, so the text gives the order of
        // the actions. Reopening is logged as save_draft, because it stores the finding again as a
        // draft.
        QCOMPARE(sqliteShell(path(), "SELECT group_concat(action_type) FROM (SELECT action_type FROM audit_log WHERE "
                                     "entity_name='findings' ORDER BY audit_id)"),
                 QStringLiteral("create_draft,finalize,save_draft"));
    }

    // Both tabs load the finding at revision 2. The first save moves it to 3, while the second tab
    // still holds 2, and so its save is refused rather than overwriting the other text.
    void secondTabOnTheSameFindingIsRefused()
    {
        seed(true);
        FindingsTab first(m_service.get(), nullptr, &m_ask);
        FindingsTab second(m_service.get(), nullptr, &m_ask);
        first.setWorkspace(snapshot());
        second.setWorkspace(snapshot());
        editor(&first, "findingsRecommendations")->setPlainText(QStringLiteral("Retest in a month."));
        button(&first, "saveDraftFindings")->click();
        QCOMPARE(m_ask.asked, QStringList());
        // Counted after the first tab's save, so that its new version is not mistaken for one by
        // the second tab.
        const int before = versions();

        QSignalSpy changed(&second, &FindingsTab::findingsChanged);
        editor(&second, "findingsRecommendations")->setPlainText(QStringLiteral("Close the case."));
        button(&second, "saveDraftFindings")->click();
        QCOMPARE(m_ask.asked, QStringList{QStringLiteral("warn|Findings|") + QLatin1String(kChanged)});
        QCOMPARE(changed.count(), 0);
        // The refused text stays in the editor, so the person can copy it before reloading.
        QCOMPARE(editor(&second, "findingsRecommendations")->toPlainText(), QStringLiteral("Close the case."));
        QCOMPARE(versions(), before);
        QCOMPARE(sqliteShell(path(), "SELECT recommendation_summary FROM findings"), QStringLiteral("Retest in a month."));
    }

    // Two tabs open on an exam without a finding: the second one's blank form does not add a
    // finding that would hide the first one's; the person hears to reload and keeps the input.
    void secondTabOnABlankFormIsRefused()
    {
        seed(false);
        FindingsTab first(m_service.get(), nullptr, &m_ask);
        FindingsTab second(m_service.get(), nullptr, &m_ask);
        first.setWorkspace(snapshot());
        second.setWorkspace(snapshot());
        // Neither tab has a finding to compare revisions with, so the refusal has to come from
        // noticing that the exam has gained one since the form was loaded.
        QCOMPARE(sqliteShell(path(), "SELECT count(*) FROM findings"), QStringLiteral("0"));
        editor(&first, "findingsRecommendations")->setPlainText(QStringLiteral("Retest in a month."));
        button(&first, "saveDraftFindings")->click();
        QCOMPARE(m_ask.asked, QStringList());

        QSignalSpy changed(&second, &FindingsTab::findingsChanged);
        editor(&second, "findingsRecommendations")->setPlainText(QStringLiteral("Close the case."));
        button(&second, "saveDraftFindings")->click();
        QCOMPARE(m_ask.asked, QStringList{QStringLiteral("warn|Findings|") + QLatin1String(kChanged)});
        QCOMPARE(changed.count(), 0);
        QCOMPARE(editor(&second, "findingsRecommendations")->toPlainText(), QStringLiteral("Close the case."));
        // Puts the number of findings and the stored text into one value: "1:" shows that no
        // second finding was added, the rest that the first tab's text survived.
        QCOMPARE(sqliteShell(path(), "SELECT count(*)||':'||MAX(recommendation_summary) FROM findings"),
                 QStringLiteral("1:Retest in a month."));
    }

    // The blocking hit is added to the snapshot and not saved to the database, so the tab has to
    // judge governance by the workspace it was given. The same hit is then lowered to a warning to
    // show that its severity decides.
    void blockedGovernanceStopsFinalization()
    {
        seed(true);
        FindingsTab tab(m_service.get(), nullptr, &m_ask);
        IncidentWorkspaceSnapshot s = snapshot();
        // The exam's id ties the hit to this exam.
        WorkflowRuleHitRecord hit = WorkflowService::makeRuleHitRecord(
            m_exam.incidentId, QStringLiteral("kestrilon_exams"), m_exam.examId, QStringLiteral("consent_gap"),
            QStringLiteral("consistency"), QStringLiteral("block"), QStringLiteral("Consent is missing."));
        s.ruleHits << hit;
        tab.setWorkspace(s);
        GovernanceSummary summary;
        // The expected texts come from the same service call the summary is based on, so the
        // wording is not fixed here. The list is checked for being empty first, because first()
        // needs an element.
        QVERIFY(m_service->buildGovernanceSummary(s, m_exam.examId, QStringLiteral("findings"), summary).ok);
        QCOMPARE(summary.status, QStringLiteral("blocked"));
        QVERIFY(!summary.blockerMessages.isEmpty());
        QVERIFY(info(&tab, "Governance summary").contains(summary.blockerMessages.first()));
        const int before = versions();

        button(&tab, "finalizeFindings")->click();
        QCOMPARE(m_ask.asked.size(), 1);
        // The box holds the fixed sentence, a blank line and then each blocker on a line of its
        // own.
        QCOMPARE(m_ask.asked.first(), QStringLiteral("warn|Findings|Findings finalization is blocked by governance "
                                                     "policy.\n\n")
                                          + summary.blockerMessages.join(QLatin1Char('\n')));
        QCOMPARE(versions(), before);

        // A warning does not stop it.
        s.ruleHits.last().severity = QStringLiteral("warning");
        // The tab is filled again so that it works with the lowered severity, and the earlier box
        // is cleared so that the list shows the second click alone.
        tab.setWorkspace(s);
        m_ask.asked.clear();
        button(&tab, "finalizeFindings")->click();
        QCOMPARE(m_ask.asked, QStringList());
        // Exactly one more version: the finalization went through once.
        QCOMPARE(versions(), before + 1);
    }

    // The row is written with SQL, past the service's own check of the vocabulary. The tab has to
    // show such a code without changing it to a known one, and the service refuses to save it
    // again, so a person has to choose a valid result.
    void storedResultOutsideTheVocabularyIsKept()
    {
        seed(false);
        // A finding recorded before the vocabulary was enforced.
        QCOMPARE(execBound(path(), "INSERT INTO findings(exam_id, revision, saved_by_user_id, saved_by_display_name, "
                                   "final_result, confidence_level) VALUES(?1, 1, ?2, 'Erin Examiner', 'legacy_pass', "
                                   "'moderate')",
                           {m_exam.examId, m_exam.examinerUserId}),
                 QString());
        FindingsTab tab(m_service.get(), nullptr, &m_ask);
        tab.setWorkspace(snapshot());
        QComboBox *result = combo(&tab, "findingsResult");
        // The text warns about the code while the data keeps it as stored. Falling back to the
        // empty choice would hide what the finding says.
        QCOMPARE(result->currentText(), QStringLiteral("Unrecognized stored code: legacy_pass (review required)"));
        QCOMPARE(result->currentData().toString(), QStringLiteral("legacy_pass"));
        const int before = versions();

        button(&tab, "saveDraftFindings")->click();
        QCOMPARE(m_ask.asked, QStringList{QStringLiteral("warn|Findings|Finding result must use a controlled value.")});
        QCOMPARE(versions(), before);
        // After the refusal neither the form nor the stored row has been altered.
        QCOMPARE(result->currentData().toString(), QStringLiteral("legacy_pass"));
        QCOMPARE(sqliteShell(path(), "SELECT final_result FROM findings"), QStringLiteral("legacy_pass"));
    }

    void authorRefusedByTheDatabase()
    {
        seed(true, false);
        // The exam's identity is frozen; a setup session has no account to author a revision.
        QCOMPARE(execBound(path(), "UPDATE workflow_users SET password_hash=''", {}), QString());
        // The stored password hashes are emptied before this sign-in, which passes an empty name
        // and password with the setup flag set.
        QVERIFY(m_service->login(QString(), QString(), true).ok);
        FindingsTab tab(m_service.get(), nullptr, &m_ask);
        tab.setWorkspace(snapshot());
        const int before = versions();
        editor(&tab, "findingsLimitations")->setPlainText(QStringLiteral("Edited in setup."));
        button(&tab, "saveDraftFindings")->click();
        // The box points to the account and the history instead of passing on the database's own
        // error.
        QCOMPARE(m_ask.asked,
                 QStringList{QStringLiteral("warn|Findings|Finding history unavailable. Reload and check your account.")});
        QCOMPARE(versions(), before);
    }

    // Another program renamed the policy table away: the tab says the summary is unavailable and
    // why, instead of a summary without the office's policies; it comes back with the table.
    void governanceUnreadable()
    {
        seed(true);
        // Loaded once, before the rename, and used for all three fills. The workspace is therefore
        // the same each time, and the policy table is the one thing that changes.
        const IncidentWorkspaceSnapshot workspace = snapshot();
        FindingsTab tab(m_service.get(), nullptr, &m_ask);
        tab.setWorkspace(workspace);
        QVERIFY(info(&tab, "Governance summary").startsWith(QStringLiteral("Governance state: ")));
        QCOMPARE(execBound(path(), "ALTER TABLE workflow_policy_rules RENAME TO workflow_policy_rules_away", {}),
                 QString());
        tab.setWorkspace(workspace);
        const QString shown = info(&tab, "Governance summary");
        const QString prefix = QStringLiteral("Governance summary is unavailable: ");
        // The length check makes sure that a reason follows the prefix and not just the bare
        // sentence.
        QVERIFY2(shown.startsWith(prefix) && shown.size() > prefix.size(), qPrintable(shown));
        // The reason has to name the table that cannot be read, so that the cause can be found.
        QVERIFY2(shown.contains(QStringLiteral("workflow_policy_rules")), qPrintable(shown));
        QCOMPARE(execBound(path(), "ALTER TABLE workflow_policy_rules_away RENAME TO workflow_policy_rules", {}),
                 QString());
        // Filling the tab again is enough to recover: the policies are read anew and the failure
        // is not kept.
        tab.setWorkspace(workspace);
        QVERIFY(info(&tab, "Governance summary").startsWith(QStringLiteral("Governance state: ")));
        QVERIFY(m_ask.asked.isEmpty());
    }

    // The exam is seeded by the examiner first. Then a user without roles signs in to the same
    // service, before the tab is built, so the tab sees the clerk's rights from the start.
    void finalizeNeedsAFindingsRole()
    {
        seed(true, false);
        // Uses the fixture's password, because signIn takes just the user name.
        QVERIFY(ServiceTestSupport::addUser(path(), "clerk", "Cal Clerk", WorkflowPasswordHash::hash(ExamFixture::kPassword),
                                            "s", true, {}));
        QVERIFY(ExamFixture::signIn(*m_service, "clerk"));
        FindingsTab tab(m_service.get(), nullptr, &m_ask);
        tab.setWorkspace(snapshot());
        QVERIFY(!button(&tab, "finalizeFindings")->isEnabled());
        // The tooltip of the disabled button gives the reason and lists the roles that would be
        // enough.
        QCOMPARE(button(&tab, "finalizeFindings")->toolTip(),
                 QStringLiteral("Current workflow user is not allowed to perform findings finalization. Required role: "
                                "Examiner, Reviewer, Supervisor, Admin."));
        // The service refuses the clerk's save as well.
        const int before = versions();
        // click() does nothing on a disabled button, so the box also shows that saving a draft
        // stays enabled; the refusal comes after the click.
        button(&tab, "saveDraftFindings")->click();
        QCOMPARE(m_ask.asked.size(), 1);
        QVERIFY(m_ask.asked.first().startsWith(QStringLiteral("warn|Findings|Current workflow user is not allowed")));
        QCOMPARE(versions(), before);
    }

    // The database does hold an exam, but the tab gets an empty workspace, so its texts have to
    // come from what it was given. Each area shows its own sentence for the empty case instead of
    // staying blank.
    void withoutExams()
    {
        seed(false, false);
        FindingsTab tab(m_service.get(), nullptr, &m_ask);
        tab.setWorkspace(IncidentWorkspaceSnapshot());
        QCOMPARE(combo(&tab, "findingsExam")->count(), 0);
        QVERIFY(info(&tab, "Examiner guidance")
                    .startsWith(QStringLiteral("Empty state: no exam is selected yet. Create or select an exam record "
                                               "before drafting findings.")));
        QCOMPARE(info(&tab, "Machine-assisted analytics"),
                 QStringLiteral("No machine-assisted post-exam analytics are saved for this exam yet."));
        QCOMPARE(info(&tab, "Physiological outcome"), QStringLiteral("No chart scoring metadata is available yet."));
        QSignalSpy report(&tab, &FindingsTab::openReportRequested);
        button(&tab, "openReportPreview")->click();
        QCOMPARE(report.count(), 1);
        // The report request is still sent without an exam, with 0 as the id; whoever receives it
        // has to expect that.
        QCOMPARE(report.first().at(0).toInt(), 0);
        button(&tab, "saveDraftFindings")->click();
        // Saving is stopped with a warning, and the count of 0 below shows that no version was
        // written.
        QCOMPARE(m_ask.asked, QStringList{QStringLiteral("warn|Findings|Findings require a selected exam.")});
        QCOMPARE(versions(), 0);
    }

    void selectExamAndReportRequest()
    {
        seed(true, false);
        // A second exam in the same incident.
        ExamRecord exam;
        // Person, issue and question set are those of the seeded exam. The record's own id is not
        // set, so it is saved as a new exam.
        exam.incident_id = m_exam.incidentId;
        exam.case_person_id = m_exam.examineeId;
        exam.issue_id = m_exam.issueId;
        exam.question_set_id = m_exam.questionSetId;
        exam.exam_status = QStringLiteral("draft");
        const WorkflowResult saved = m_service->saveExamRecord(exam);
        QVERIFY2(saved.ok, qPrintable(saved.message));
        FindingsTab tab(m_service.get(), nullptr, &m_ask);
        tab.setWorkspace(snapshot());
        QComboBox *exams = combo(&tab, "findingsExam");
        QCOMPARE(exams->count(), 2);
        // The first listed exam is chosen; the other one is the drill-down's target.
        const int first = exams->itemData(0).toInt();
        // Taken from the list, so the test does not depend on which of the two exams comes first.
        const int other = exams->itemData(1).toInt();
        QCOMPARE(tab.selectedExamId(), first);
        tab.selectExam(other);
        QCOMPARE(tab.selectedExamId(), other);
        // Covers both orders: if the other exam is the seeded one, its finding has to be loaded;
        // if it is the new one, the id is 0 because it has no finding. A finding left over from
        // the first exam would fail either way.
        QCOMPARE(tab.currentFinding().finding_id, other == m_exam.examId ? m_exam.findingId : 0);
        tab.selectExam(9999); // not listed: the choice stays
        QCOMPARE(tab.selectedExamId(), other);
        // A reload keeps the chosen exam.
        tab.setWorkspace(snapshot());
        QCOMPARE(tab.selectedExamId(), other);
        QSignalSpy report(&tab, &FindingsTab::openReportRequested);
        button(&tab, "openReportPreview")->click();
        // The request carries the exam that is selected now, not the one chosen when the tab was
        // filled.
        QCOMPARE(report.first().at(0).toInt(), other);
    }

    // A page that reloads (and so refills this tab) from the change signal.
    void reloadFromTheChangeSignal()
    {
        seed(true, false);
        FindingsTab tab(m_service.get(), nullptr, &m_ask);
        tab.setWorkspace(snapshot());
        int reloads = 0;
        // The lambda runs inside the save click, so setWorkspace refills the form while the save
        // is still on the stack. The tab must have stored the finding before it signals, or the
        // reload would bring back the old one.
        connect(&tab, &FindingsTab::findingsChanged, this, [&]() {
            ++reloads;
            tab.setWorkspace(snapshot());
        });
        editor(&tab, "findingsRecommendations")->setPlainText(QStringLiteral("Second opinion."));
        button(&tab, "saveDraftFindings")->click();
        // Exactly one reload shows that filling the tab does not send the change signal itself; if
        // it did, the two would call each other without end.
        QCOMPARE(reloads, 1);
        // The seeded revision 2 plus this one save. The form has to end up with the reloaded
        // finding and its new text.
        QCOMPARE(tab.currentFinding().revision, 3);
        QCOMPARE(editor(&tab, "findingsRecommendations")->toPlainText(), QStringLiteral("Second opinion."));
    }
};

// Provides main() with an application object for the widgets. The moc output is included below
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(tst_FindingsTab)
#include "tst_FindingsTab.moc"
