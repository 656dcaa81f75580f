// What the exam plan tab shows of stored plan texts, and the suitability and compliance
// notices: generated English is recognised (by the service's own generator) and translated,
// an edited text or another incident's plan is shown as stored, and unknown codes pass through.
#include "tests/next/InterfaceRowsTranslator.h"

#include "evidence/InterfaceText.h"

#include "WorkspaceFixture.h"
#include "workflow/exam/ExamPlanTexts.h"
#include "workflow/exam/SuitabilityConsentTexts.h"
#include "workflow/service/ExamPlanBuilder.h"

#include <QCoreApplication>
#include <QtTest>

namespace {

// One saved incident as a loaded snapshot would hold it, and the generator's plan over it.
struct Generated
{
    // Holds the incident, examinees, issue and question set that the plan refers to by id. Tests
    // alter it after generation to make a stored text go stale.
    IncidentWorkspaceSnapshot snapshot;
    ExamPlanRecord plan;
    QVector<ExamPlanStepRecord> steps;
};

// Builds a consistent incident and plan: the ids given to the snapshot's records are the ones the
// plan points at, and the texts come from the service's own generator. The two parameters cover an
// issue without a target object and one without time and location anchors.
Generated generated(const QString &targetObject = QStringLiteral("the cash box"), bool anchors = true)
{
    Generated g;
    g.snapshot = WorkspaceFixture::newSnapshot();
    g.snapshot.incident.incident_id = 7;
    g.snapshot.casePersons[0].case_person_id = 11;
    // The second person gets an id of its own, so removing the first leaves nobody who matches the
    // plan's examinee 11.
    g.snapshot.casePersons[1].case_person_id = 12;
    // A reference into the snapshot, not a copy: the changes below must reach both the generator
    // and the later lookups, or the rebuilt text would differ from the stored one.
    IncidentIssueRecord &issue = g.snapshot.issues[0];
    issue.issue_id = 21;
    issue.target_object = targetObject;
    if (!anchors) {
        issue.time_anchor_text.clear();
        issue.location_anchor_text.clear();
    }
    QuestionSetRecord set;
    set.question_set_id = 31;
    set.set_name = QStringLiteral("Cash box set");
    set.version_no = 3;
    g.snapshot.questionSets << set;
    // These ids tie the plan to the snapshot above: incident 7, examinee 11, issue 21 and question
    // set 31. Changing one side alone breaks the match, which storedTextWins() does on purpose.
    g.plan.exam_plan_id = 41;
    g.plan.incident_id = 7;
    g.plan.case_person_id = 11;
    g.plan.issue_id = 21;
    g.plan.question_set_id = 31;
    g.plan.plan_status = QStringLiteral("in_progress");
    g.plan.strategy_type = QStringLiteral("direct_issue_targeted");
    g.plan.timing_profile = QStringLiteral("baseline_then_targeted_runs");
    g.plan.repeat_strategy = QStringLiteral("repeat_relevant_questions_across_multiple_runs");
    // Summary and steps are generated last, once the issue and the set have their final values. An
    // edit made after this point counts as a change since the plan was stored.
    g.plan.plan_summary = buildExamPlanSummary(issue, set);
    g.steps = buildExamPlanSteps(g.snapshot.incident, g.snapshot.casePersons[0], issue, set);
    for (int i = 0; i < g.steps.size(); ++i)
        g.steps[i].exam_plan_step_id = 100 + i;
    return g;
}

} // namespace

class ExamPlanTextsTest : public QObject
{
    Q_OBJECT

private slots:
    // Only the two exact codes have a label of their own. Everything else, including an empty
    // code, falls back to pending, so an unknown status cannot pass for a confirmation.
    void stepStatus_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("hebrew");
        QTest::newRow("confirmed") << "confirmed" << "confirmed" << "אושר";
        QTest::newRow("overridden") << "overridden" << "overridden" << "נעקף";
        QTest::newRow("pending") << "pending" << "pending" << "ממתין";
        QTest::newRow("empty") << "" << "pending" << "ממתין";
        // Exact comparison: another case is not "confirmed".
        QTest::newRow("other case") << "Confirmed" << "pending" << "ממתין";
        QTest::newRow("unknown") << "skipped" << "pending" << "ממתין";
    }

    void stepStatus()
    {
        QFETCH(QString, code);
        QFETCH(QString, english);
        QFETCH(QString, hebrew);
        QCOMPARE(planStepStatusLabel(code), english);
        // The number selects the language of the rows: in these tests 1 is Hebrew, 3 Russian, 4
        // French and 5 Spanish.
        RowsTranslator translator(1);
        QCoreApplication::installTranslator(&translator);
        // The text is fetched while the translator is installed and compared after it is removed.
        // A failing QCOMPARE returns from the function at once, so the removal has to come first.
        const QString shown = planStepStatusLabel(code);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(shown, hebrew);
    }

    // Plan status, input type, strategy, timing and repeat codes share one lookup. Unlike a step
    // status, a code outside the table has no fallback label and comes back unchanged.
    void codeLabels_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("french");
        QTest::newRow("draft") << "draft" << "Draft" << "Brouillon";
        QTest::newRow("in progress") << "in_progress" << "In progress" << "En cours";
        QTest::newRow("ready") << "ready" << "Ready" << "Prêt";
        QTest::newRow("incomplete") << "incomplete" << "Incomplete" << "Incomplet";
        QTest::newRow("yes/no") << "yes_no" << "Yes / No" << "Oui / Non";
        QTest::newRow("informational") << "informational" << "Informational" << "Informatif";
        QTest::newRow("knowledge") << "knowledge_issue_targeted" << "Targeted knowledge issue"
                                   << "Point de connaissance ciblé";
        QTest::newRow("direct") << "direct_issue_targeted" << "Targeted direct issue" << "Point direct ciblé";
        QTest::newRow("timing") << "baseline_then_targeted_runs" << "Baseline, then targeted runs"
                                << "Ligne de base, puis passages ciblés";
        QTest::newRow("repeat") << "repeat_relevant_questions_across_multiple_runs"
                                << "Repeat relevant questions across multiple runs"
                                << "Répéter les questions pertinentes sur plusieurs passages";
        // Not in the table: shown as stored, in every language.
        QTest::newRow("unknown") << "free_text_answer" << "free_text_answer" << "free_text_answer";
        QTest::newRow("other case") << "Ready" << "Ready" << "Ready";
        QTest::newRow("empty") << "" << "" << "";
    }

    void codeLabels()
    {
        QFETCH(QString, code);
        QFETCH(QString, english);
        QFETCH(QString, french);
        // The first call runs without a translator and pins the English source text, which is also
        // what a translation is looked up by.
        QCOMPARE(examPlanCodeLabel(code), english);
        RowsTranslator translator(4);
        QCoreApplication::installTranslator(&translator);
        const QString shown = examPlanCodeLabel(code);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(shown, french);
    }

    // The catalogue and the generator must agree word for word, or no stored step would ever
    // be recognised and translated.
    void catalogueMatchesTheGenerator()
    {
        const Generated g = generated();
        const QVector<ExamPlanStepText> &catalogue = examPlanStepCatalogue();
        // The sizes are compared first because the loop uses one index for both lists. A mismatch
        // ends the test here, before an index could run past the shorter one.
        QCOMPARE(catalogue.size(), g.steps.size());
        for (int i = 0; i < g.steps.size(); ++i) {
            QCOMPARE(QString::fromLatin1(catalogue.at(i).stepType), g.steps.at(i).step_type);
            QCOMPARE(QString::fromLatin1(catalogue.at(i).title), g.steps.at(i).step_title);
            // In English the generated text is recognised and shown unchanged.
            QCOMPARE(localizedStepInstruction(g.steps.at(i), g.plan, g.snapshot), g.steps.at(i).instruction_text);
        }
        // Two calls must return the same object, so a reference to the catalogue stays valid and
        // the table is not rebuilt for each lookup.
        QCOMPARE(&examPlanStepCatalogue(), &catalogue);
    }

    // Each row gives a zero-based step index and its full Hebrew sentence. The first three steps
    // embed values from the snapshot: case number and examinee, the act, then set name and
    // version. The last has no values to fill in.
    void instructions_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("hebrew");
        QTest::newRow("identity") << 0
                                  << "אמתו את זהות הנבדק בתיק C-2026-001 ואשרו ש-Ann Archer הוא הנבדק המיועד לפני "
                                     "שממשיכים.";
        QTest::newRow("scope") << 1
                               << "הקריאו את הסוגיה העיקרית בקול, אשרו שהמעשה הנבדק הוא 'took the cash box' וודאו "
                                  "שהנבדק מבין את ההיקף שהוגדר.";
        // Name and version come from the question set in generated(), so "Cash box set" stays in
        // English and the version reads 3 inside the Hebrew sentence.
        QTest::newRow("set") << 2 << "השתמשו במערך השאלות 'Cash box set' גרסה 3 וודאו שאין שינויי ניסוח ממתינים שלא נסקרו.";
        QTest::newRow("no arguments") << 5
                                      << "אשרו שהסכמה שהתקבלה נרשמה ורשמו כל אזהרה משפטית או אזהרת ציות לפני הכניסה "
                                         "לסביבת הריצה המוגנת.";
    }

    // To be translated, the stored instruction has to equal what the generator's wording gives for
    // this plan and snapshot. The same values are then placed into the Hebrew wording, so user
    // text such as a name survives untranslated.
    void instructions()
    {
        QFETCH(int, step);
        QFETCH(QString, hebrew);
        const Generated g = generated();
        RowsTranslator translator(1);
        QCoreApplication::installTranslator(&translator);
        const QString shown = localizedStepInstruction(g.steps.at(step), g.plan, g.snapshot);
        const QString title = localizedStepTitle(g.steps.at(step));
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(shown, hebrew);
        // The title goes through a separate lookup that needs only the step. Here it is enough
        // that it no longer reads as the English one.
        QVERIFY(title != g.steps.at(step).step_title);
    }

    // Each value names one change that storedTextWins() makes to an otherwise matching plan, so a
    // failure points at the single condition that was not honoured.
    void storedTextWins_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("edited instruction") << "edited";
        QTest::newRow("edited title") << "title";
        QTest::newRow("plan of another incident") << "incident";
        QTest::newRow("examinee gone") << "person";
        QTest::newRow("issue gone") << "issue";
        QTest::newRow("set renamed since") << "set";
        QTest::newRow("step type unknown") << "type";
    }

    // What an operator edited, or what no longer matches the shown incident, is never
    // replaced by a translation of what the generator would write now.
    void storedTextWins()
    {
        QFETCH(QString, change);
        Generated g = generated();
        // Step 1 names the examinee, 2 the act, 3 the set.
        int index = 0;
        if (change == QLatin1String("edited")) {
            // One added sentence is enough: recognition compares the whole text, not its
            // beginning, so the addition cannot vanish behind a translation.
            g.steps[0].instruction_text += QStringLiteral(" Photo ID checked.");
        } else if (change == QLatin1String("title")) {
            // The instruction itself is untouched here and is still expected as stored. A step
            // counts as generated only while its title matches too.
            g.steps[0].step_title = QStringLiteral("Confirm examinee identity (twice)");
        } else if (change == QLatin1String("incident")) {
            // The snapshot still shows incident 7, and the examinee, issue and set ids all still
            // resolve. The incident id alone has to stop the translation.
            g.plan.incident_id = 8;
        } else if (change == QLatin1String("person")) {
            // Removes person 11 and leaves person 12. The plan's examinee must be found by id:
            // taking whoever is first in the list would put the wrong name into the instruction.
            g.snapshot.casePersons.removeFirst();
        } else if (change == QLatin1String("issue")) {
            // The test moves to the step that quotes the act, since that is the one whose text
            // depends on the issue.
            index = 1;
            g.snapshot.issues.clear();
        } else if (change == QLatin1String("set")) {
            index = 2;
            // The id stays 31, so the set is still found, but its text would now name "Cash box
            // set B". The stored instruction names "Cash box set", and the difference keeps it as
            // written.
            g.snapshot.questionSets[0].set_name = QStringLiteral("Cash box set B");
        } else {
            g.steps[0].step_type = QStringLiteral("confirm_identity_v2");
        }
        RowsTranslator translator(1);
        QCoreApplication::installTranslator(&translator);
        const QString shown = localizedStepInstruction(g.steps.at(index), g.plan, g.snapshot);
        const QString title = localizedStepTitle(g.steps.at(index));
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(shown, g.steps.at(index).instruction_text);
        // Only these two changes affect the title lookup, which depends on step type and title. In
        // the other cases the title may still be translated although the instruction is not, so it
        // is not compared.
        if (change == QLatin1String("title") || change == QLatin1String("type"))
            QCOMPARE(title, g.steps.at(index).step_title);
    }

    // An issue without a target object: the act is the verb alone, without a trailing blank.
    void actWithoutTarget()
    {
        // With the default target the act reads 'took the cash box'. The null string passed here
        // has to leave just 'took'.
        const Generated g = generated(QString());
        QCOMPARE(g.steps.at(1).instruction_text,
                 QStringLiteral("Read the primary issue aloud, confirm the act under test is 'took', and verify the "
                                "examinee understands the defined scope."));
        RowsTranslator translator(3);
        QCoreApplication::installTranslator(&translator);
        const QString shown = localizedStepInstruction(g.steps.at(1), g.plan, g.snapshot);
        QCoreApplication::removeTranslator(&translator);
        // The Russian wording puts the act in angle quotes. Finding the closing quote directly
        // after the verb shows that no blank was left where the target would be.
        QVERIFY2(shown.contains(QStringLiteral("«took»")), qPrintable(shown));
    }

    // Each anchor adds a sentence of its own, so a plan without anchors ends after the question
    // set. Issue title, set name and anchor texts are user data and stay in English inside the
    // Spanish sentence.
    void summary_data()
    {
        QTest::addColumn<bool>("anchors");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("spanish");
        QTest::newRow("both anchors")
            << true
            << "Machine-guided plan for issue 'Cash box removal' using question set 'Cash box set'. Time anchor: the "
               "night of 3 May. Location anchor: the office."
            << "Plan guiado por máquina para el asunto 'Cash box removal' con el conjunto de preguntas 'Cash box "
               "set'. Anclaje temporal: the night of 3 May. Anclaje de lugar: the office.";
        QTest::newRow("no anchor") << false
                                   << "Machine-guided plan for issue 'Cash box removal' using question set 'Cash box "
                                      "set'."
                                   << "Plan guiado por máquina para el asunto 'Cash box removal' con el conjunto de "
                                      "preguntas 'Cash box set'.";
    }

    void summary()
    {
        QFETCH(bool, anchors);
        QFETCH(QString, english);
        QFETCH(QString, spanish);
        const Generated g = generated(QStringLiteral("the cash box"), anchors);
        // The stored and the localized summary are both compared with the literal English, so a
        // change in the generator's wording shows up here and not only as a lost translation.
        QCOMPARE(g.plan.plan_summary, english);
        QCOMPARE(localizedPlanSummary(g.plan, g.snapshot), english);
        RowsTranslator translator(5);
        QCoreApplication::installTranslator(&translator);
        const QString shown = localizedPlanSummary(g.plan, g.snapshot);
        // A copy, so that the edit leaves g.plan intact for the stale check below, which needs the
        // generated summary unchanged.
        ExamPlanRecord edited = g.plan;
        edited.plan_summary += QStringLiteral(" Second run in Spanish.");
        const QString keptEdit = localizedPlanSummary(edited, g.snapshot);
        // The opposite case: the summary is unedited but the issue has changed since. A summary
        // generated now would name 4 May, so the stored one no longer matches and must be shown as
        // it is, in both rows.
        IncidentWorkspaceSnapshot anchorAdded = g.snapshot;
        anchorAdded.issues[0].time_anchor_text = QStringLiteral("4 May");
        const QString keptStale = localizedPlanSummary(g.plan, anchorAdded);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(shown, spanish);
        QCOMPARE(keptEdit, edited.plan_summary);
        QCOMPARE(keptStale, g.plan.plan_summary);
    }

    // Two of the messages are a fixed sentence followed by a step title. Both parts are
    // translated, but only if the title belongs to a step of the plan; the Russian rows show the
    // title translated along with the sentence.
    void readiness_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("russian");
        QTest::newRow("all confirmed") << "All required exam plan steps are confirmed."
                                       << "Все обязательные шаги плана обследования подтверждены.";
        QTest::newRow("pending") << "Required plan step is still pending: Confirm issue scope"
                                 << "Обязательный шаг плана ещё не выполнен: Подтвердить рамки вопроса расследования";
        QTest::newRow("not overridable") << "Plan step cannot be overridden: Confirm pretest lock"
                                         << "Шаг плана нельзя переопределить: Подтвердить блокировку предтестового "
                                            "разбора";
        // A title the plan does not hold, or an unknown message: shown as given.
        QTest::newRow("unknown title") << "Required plan step is still pending: Confirm lunch"
                                       << "Required plan step is still pending: Confirm lunch";
        QTest::newRow("other message") << "Exam plan was not found." << "Exam plan was not found.";
    }

    void readiness()
    {
        QFETCH(QString, message);
        QFETCH(QString, russian);
        const Generated g = generated();
        // Without a translator each message has to come back unchanged, whether or not it is one
        // of the known sentences.
        QCOMPARE(localizedReadinessMessage(message, g.steps), message);
        RowsTranslator translator(3);
        QCoreApplication::installTranslator(&translator);
        const QString shown = localizedReadinessMessage(message, g.steps);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(shown, russian);
    }

    // An operator-renamed step keeps its own title inside the translated sentence.
    void readinessWithEditedTitle()
    {
        Generated g = generated();
        // The title is changed in the plan and quoted in the message, so it is found among the
        // steps. It is not a generated title, however, so only the sentence around it is
        // translated.
        g.steps[3].step_title = QStringLiteral("Pretest locked by QA");
        RowsTranslator translator(4);
        QCoreApplication::installTranslator(&translator);
        const QString shown =
            localizedReadinessMessage(QStringLiteral("Required plan step is still pending: Pretest locked by QA"), g.steps);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(shown, QStringLiteral("Une étape obligatoire du plan est encore en attente : Pretest locked by QA"));
    }

    void latestConfirmation()
    {
        // The list is handed over newest first. Step 101 has an override at 10:05 and an older
        // confirmation at 09:00, and the text must report the override.
        QVector<StepConfirmationRecord> confirmations;
        StepConfirmationRecord c;
        // Newest first: the step 101 override is its latest action.
        c.exam_plan_step_id = 101;
        c.confirmed_flag = false;
        c.confirmed_by = QStringLiteral("Rick Reviewer");
        c.confirmed_at = QStringLiteral("2026-12-14 10:05:00");
        c.override_reason = QStringLiteral("Cleared by nurse");
        confirmations << c;
        // The same record is reused, so the name carries over from the previous entry. The reason
        // is cleared further down because a confirmation without one must not show a reason part.
        c.exam_plan_step_id = 100;
        c.confirmed_flag = true;
        c.confirmed_at = QStringLiteral("2026-12-14 10:00:00");
        c.override_reason.clear();
        confirmations << c;
        c.exam_plan_step_id = 101;
        c.confirmed_at = QStringLiteral("2026-12-14 09:00:00");
        confirmations << c;
        QCOMPARE(latestConfirmationText(101, confirmations),
                 QStringLiteral("Overridden by Rick Reviewer at 2026-12-14 10:05:00 | Reason: Cleared by nurse"));
        QCOMPARE(latestConfirmationText(100, confirmations),
                 QStringLiteral("Confirmed by Rick Reviewer at 2026-12-14 10:00:00"));
        // Records exist for other steps but not for 102, so the result depends on the step id and
        // not on whether the list is empty.
        QCOMPARE(latestConfirmationText(102, confirmations), QStringLiteral("No confirmation recorded yet."));
    }

    // In Hebrew the time keeps its order and a reason typed in English keeps its punctuation with it.
    void latestConfirmationInHebrew()
    {
        StepConfirmationRecord c;
        c.exam_plan_step_id = 101;
        c.confirmed_flag = false;
        c.confirmed_by = QStringLiteral("Rick Reviewer");
        c.confirmed_at = QStringLiteral("2026-12-14 10:05:00");
        c.override_reason = QStringLiteral("Examinee reported a cold; cleared by nurse.");
        RowsTranslator translator(1);
        QCoreApplication::installTranslator(&translator);
        // Besides the translator, this application property tells the code under test which
        // interface language is active. It is what brings in the direction marks expected below.
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        const QString shown = latestConfirmationText(101, {c});
        // An invalid QVariant removes the dynamic property. This happens before the comparison
        // because a failing QCOMPARE leaves the function, and the property would then affect later
        // tests.
        qApp->setProperty("kestrilonUiLocale", QVariant());
        QCoreApplication::removeTranslator(&translator);
        // The expected text is assembled from the translator's own rows, so it tests the
        // composition and not the Hebrew wording. The time sits in a left-to-right isolate
        // (U+2066), and the reason in a first-strong isolate (U+2068) that takes its direction
        // from its own text; U+2069 closes both.
        const QString expected =
            fillPlaceholders(translator.value("%1 by %2 at %3"),
                             {translator.value("Overridden"), c.confirmed_by,
                              QChar(0x2066) + c.confirmed_at + QChar(0x2069)})
            + fillPlaceholders(translator.value(" | Reason: %1"),
                               {QChar(0x2068) + c.override_reason + QChar(0x2069)});
        QCOMPARE(shown, expected);
    }

    void stepDetail()
    {
        Generated g = generated();
        // Neither value is in its table, and the two fall back differently: the status becomes
        // pending, while the input type is shown as stored.
        g.steps[8].status_code = QStringLiteral("skipped");
        g.steps[8].expected_input_type = QStringLiteral("free_text_answer");
        QCOMPARE(planStepDetailText(g.steps.at(8), g.plan, g.snapshot, {}),
                 QStringLiteral("Step: Review post-exam analytics\nStatus: pending\nRequired confirmation: no\n"
                                "Operator override allowed: no\nExpected input: free_text_answer\n\nInstruction:\n")
                     + g.steps.at(8).instruction_text + QStringLiteral("\n\nLatest confirmation:\nNo confirmation "
                                                                        "recorded yet."));
        // The fifth step is the counterpart to the ninth: it is required, may be overridden and
        // has a known input type, so each of the three lines shows its other value.
        QVERIFY(planStepDetailText(g.steps.at(4), g.plan, g.snapshot, {})
                    .contains(QStringLiteral("Required confirmation: yes\nOperator override allowed: yes\n"
                                             "Expected input: Yes / No\n")));
    }

    // The cases are decided in order: no saved incident, no plan, then the plan's own state. The
    // first row has plan id 41 and ready set, yet still expects the introductory text, so a
    // missing incident outweighs both.
    void banners_data()
    {
        QTest::addColumn<int>("incidentId");
        QTest::addColumn<int>("planId");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("readiness");
        QTest::addColumn<QString>("status");
        QTest::newRow("unsaved incident")
            << 0 << 41 << true << ""
            << "The plan layer leads the operator through a command-and-confirm workflow before exam launch.";
        QTest::newRow("no plan") << 7 << 0 << true << ""
                                 << "Required launch steps will stay blocked until their confirmations are "
                                    "recorded here.";
        QTest::newRow("ready") << 7 << 41 << true << "All required exam plan steps are confirmed."
                               << "Plan status: In progress\nReadiness: All required exam plan steps are confirmed.";
        // When the check returns no message, the ready flag supplies the word: Incomplete here,
        // Ready in the next row. The line is therefore not left blank after "Readiness:".
        QTest::newRow("check gave nothing") << 7 << 41 << false << "" << "Plan status: In progress\nReadiness: Incomplete";
        QTest::newRow("ready without message") << 7 << 41 << true << "" << "Plan status: In progress\nReadiness: Ready";
    }

    void banners()
    {
        QFETCH(int, incidentId);
        QFETCH(int, planId);
        QFETCH(bool, ready);
        QFETCH(QString, readiness);
        QFETCH(QString, status);
        Generated g = generated();
        // Set after generation, so an id of 0 makes the incident look unsaved while the plan and
        // its steps stay fully populated. What the banner shows then depends on the ids, not on
        // empty texts.
        g.snapshot.incident.incident_id = incidentId;
        g.plan.exam_plan_id = planId;
        const ExamPlanBanners banners = examPlanBanners(g.snapshot, g.plan, g.steps, ready, readiness);
        QCOMPARE(banners.status, status);
        // Summary and strategy are compared only when both ids are set, since the plan they
        // describe counts as existing only then.
        if (incidentId > 0 && planId > 0) {
            QCOMPARE(banners.summary, g.plan.plan_summary);
            QCOMPARE(banners.strategy, QStringLiteral("Strategy: Targeted direct issue\nTiming profile: Baseline, then "
                                                      "targeted runs\nRepeat strategy: Repeat relevant questions across "
                                                      "multiple runs"));
        }
    }

    // Codes are compared exactly, without trimming or case folding. Anything outside the four
    // known codes gets the neutral grey, so a misspelt result is not shown in the colour of a real
    // one.
    void suitabilityColour_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("colour");
        QTest::newRow("suitable") << "suitable" << "#2f7d32";
        QTest::newRow("caution") << "suitable_with_caution" << "#9a6a00";
        QTest::newRow("postpone") << "postpone" << "#b71c1c";
        QTest::newRow("not suitable") << "not_suitable" << "#b71c1c";
        QTest::newRow("empty") << "" << "#6b7280";
        QTest::newRow("outside the table") << "fit" << "#6b7280";
        QTest::newRow("other case") << "Suitable" << "#6b7280";
        QTest::newRow("blank around") << " suitable" << "#6b7280";
    }

    void suitabilityColour()
    {
        QFETCH(QString, code);
        QFETCH(QString, colour);
        QCOMPARE(suitabilityResultColour(code), colour);
        QCOMPARE(suitabilityResultStyleSheet(code), QStringLiteral("padding: 6px; color: white; background: %1;").arg(colour));
    }

    // The notice takes the most serious case that applies: a rule asking for legal review, then
    // the mere presence of rules, then none.
    void compliance_data()
    {
        // One flag for each rule, so the length of the list is the number of rules and an empty
        // list means none are configured.
        QTest::addColumn<QVector<bool>>("legalReview");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        QTest::newRow("no rule") << QVector<bool>{}
                                 << "Compliance status: informational. No active jurisdiction rules are configured."
                                 << "#1f4e79";
        // The flag sits in the middle, so looking at only the first or the last rule would miss it
        // and give the milder warning.
        QTest::newRow("one of three asks legal review")
            << QVector<bool>{false, true, false}
            << "Workflow warning: one or more active jurisdiction rules require legal review before workflow launch."
            << "#8a1f11";
        QTest::newRow("rules without legal review")
            << QVector<bool>{false, false}
            << "Compliance warning: active jurisdiction rules exist. Review the rule summary table before continuing."
            << "#8a6d1f";
    }

    void compliance()
    {
        QFETCH(QVector<bool>, legalReview);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        QVector<JurisdictionRuleRecord> rules;
        for (bool legal : legalReview) {
            JurisdictionRuleRecord rule;
            rule.rule_summary = QStringLiteral("Summary");
            rule.requires_legal_review = legal;
            rules << rule;
        }
        const ComplianceNotice notice = complianceNotice(rules);
        QCOMPARE(notice.text, text);
        QCOMPARE(notice.styleSheet, QStringLiteral("color: %1; font-weight: bold;").arg(colour));
        // qAsConst keeps the range loop from detaching the shared list. Each rule's prefix follows
        // its own flag, so with false, true, false only the second summary is marked.
        for (const JurisdictionRuleRecord &rule : qAsConst(rules))
            QCOMPARE(jurisdictionRuleSummaryText(rule),
                     rule.requires_legal_review ? QStringLiteral("[Legal Review] Summary") : QStringLiteral("Summary"));
    }
};

QTEST_MAIN(ExamPlanTextsTest)
#include "tst_ExamPlanTexts.moc"
