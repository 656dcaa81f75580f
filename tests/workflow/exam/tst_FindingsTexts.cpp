// The findings tab's governance and analytics texts in the interface language: the governance
// summary's own sentences and the comparison's codes and explanations are never shown in English
// or as stored codes in Hebrew.
#include "workflow/exam/FindingsTexts.h"

#include "tests/next/InterfaceRowsTranslator.h"

#include <QCoreApplication>
#include <QtTest>

namespace {

// Builds a global policy in which just the code and the enforcement level vary, so one level can
// be applied to several policies at once.
WorkflowPolicyRuleRecord policy(const QString &code, const QString &level)
{
    WorkflowPolicyRuleRecord p;
    p.policy_code = code;
    p.policy_scope = QStringLiteral("global");
    p.enforcement_level = level;
    return p;
}

// A summary that carries every sentence the governance rules give at the `level` of its policies.
GovernanceSummary summaryAt(const QString &level)
{
    IncidentWorkspaceSnapshot snapshot;
    snapshot.incident.incident_id = 4;
    // One active hit per severity, so that the summary receives both a blocking and a warning hit
    // whatever the level of the policies.
    for (const QString &severity : {QStringLiteral("block"), QStringLiteral("warning")}) {
        WorkflowRuleHitRecord hit;
        hit.is_active = true;
        hit.severity = severity;
        snapshot.ruleHits << hit;
    }
    for (const QString &type : {QStringLiteral("question_approval_warning"), QStringLiteral("pretest_unlock")}) {
        WorkflowOverrideRecord override;
        override.override_type = type;
        snapshot.overrides << override;
    }
    // The rule is both active and in need of legal review, which gives the legal review policies
    // below something to act on.
    JurisdictionRuleRecord rule;
    rule.requires_legal_review = true;
    rule.active_flag = true;
    snapshot.jurisdictionRules << rule;
    const QVector<WorkflowPolicyRuleRecord> policies{
        policy(QStringLiteral("legal_review_blocks_workflow_launch"), level),
        policy(QStringLiteral("findings_finalization_requires_governance_clearance"), level),
        policy(QStringLiteral("report_requires_governance_review_for_legal_flag"), level)};
    GovernanceSummary summary;
    computeGovernanceSummary(snapshot, 0, QStringLiteral("findings"), policies, summary);
    return summary;
}

// Switches the application to Hebrew for the lifetime of the object. The destructor undoes it even
// when a failing check returns early, so the next test starts in English. An application object
// must exist before one is created.
struct Hebrew
{
    Hebrew() : translator(1)
    {
        QCoreApplication::installTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
    }
    ~Hebrew()
    {
        QCoreApplication::removeTranslator(&translator);
        // Storing an invalid QVariant removes a dynamic property, so the locale is unset again
        // rather than left as an empty text.
        qApp->setProperty("kestrilonUiLocale", QVariant());
    }
    // Open to the tests, which look up the expected Hebrew by its English sentence in the very
    // rows that are installed.
    RowsTranslator translator;
};

}

class tst_FindingsTexts : public QObject
{
    Q_OBJECT

private slots:
    void governanceSentencesInHebrew_data()
    {
        QTest::addColumn<QString>("level");
        QTest::newRow("block") << "block";
        QTest::newRow("warn") << "warn";
    }

    void governanceSentencesInHebrew()
    {
        QFETCH(QString, level);
        // Computed before Hebrew is switched on, so the messages are the English sentences that
        // serve as keys for the translator's rows.
        const GovernanceSummary summary = summaryAt(level);
        // With an empty list the loops below would check nothing and still pass, so both kinds of
        // message must be present at either level.
        QVERIFY(!summary.blockerMessages.isEmpty());
        QVERIFY(!summary.warningMessages.isEmpty());
        const QStringList sentences = summary.blockerMessages + summary.warningMessages;

        Hebrew he;
        const QString governance = findingsGovernanceText(WorkflowResult::success(QString()), summary);
        const QString blocked = findingsBlockedText(summary);
        QCOMPARE(governanceMessageTexts(sentences).size(), sentences.size());
        for (const QString &sentence : sentences) {
            // A sentence without a row fails here under its own name, before its translation is
            // looked up. This is what catches a governance sentence that was reworded without
            // updating its Hebrew row.
            QVERIFY2(he.translator.has(sentence), qPrintable(sentence));
            const QString hebrew = he.translator.value(sentence);
            QVERIFY2(governance.contains(hebrew), qPrintable(sentence));
            // Finding the Hebrew is not enough: the English sentence must be gone too, or a text
            // showing both would pass.
            QVERIFY2(!governance.contains(sentence), qPrintable(sentence));
            QVERIFY(governanceMessageTexts({sentence}) == QStringList{hebrew});
        }
        // The blocked text is checked against the blockers alone; the warnings belong to the
        // governance text above.
        for (const QString &sentence : summary.blockerMessages) {
            QVERIFY(blocked.contains(he.translator.value(sentence)));
            QVERIFY(!blocked.contains(sentence));
        }
    }

    // A sentence without a row (a message from elsewhere) is shown as it came.
    void unknownGovernanceSentenceAsItCame()
    {
        Hebrew he;
        QCOMPARE(governanceMessageTexts({QStringLiteral("Custom site rule: call the supervisor.")}),
                 QStringList{QStringLiteral("Custom site rule: call the supervisor.")});
    }

    // Every explanation the comparison gives, its change level and the confidence levels by
    // their labels; a code no list knows stays as stored.
    void analyticsInHebrew_data()
    {
        QTest::addColumn<QString>("machineInterpretation");
        QTest::addColumn<QString>("reviewedInterpretation");
        QTest::addColumn<QString>("machineConfidence");
        QTest::addColumn<QString>("reviewedConfidence");
        QTest::addColumn<bool>("questionChanged");
        // Each row differs from this one in a single respect: the interpretation, the confidence,
        // or a question marked as changed. That leads the comparison to its different
        // explanations.
        QTest::newRow("aligned") << "inconclusive" << "inconclusive" << "moderate" << "moderate" << false;
        QTest::newRow("interpretation") << "inconclusive" << "poor_data_quality" << "moderate" << "moderate"
                                        << false;
        QTest::newRow("confidence") << "inconclusive" << "inconclusive" << "high" << "low" << false;
        QTest::newRow("question level") << "inconclusive" << "inconclusive" << "moderate" << "moderate" << true;
    }

    void analyticsInHebrew()
    {
        QFETCH(QString, machineInterpretation);
        QFETCH(QString, reviewedInterpretation);
        QFETCH(QString, machineConfidence);
        QFETCH(QString, reviewedConfidence);
        QFETCH(bool, questionChanged);
        ExamAnalyticsRecord machine;
        machine.exam_id = 9;
        machine.machine_interpretation = machineInterpretation;
        machine.confidence_level = machineConfidence;
        // Copied from the machine record, so the exam id and every field not set below are equal
        // and cannot cause a difference of their own.
        ExamAnalyticsRecord reviewed = machine;
        reviewed.machine_interpretation = reviewedInterpretation;
        reviewed.confidence_level = reviewedConfidence;
        QVector<QuestionAnalyticsDiff> questions;
        if (questionChanged) {
            QuestionAnalyticsDiff q;
            // The exam-level values stay equal in this row, so the flagged question is the sole
            // reason for a difference.
            q.material_change = true;
            questions << q;
        }
        ExamAnalyticsDiff diff;
        // Runs before Hebrew is installed, since the explanation it stores is used below as the
        // English key of a translation row.
        buildExamAnalyticsDiff(machine, reviewed, questions, diff);
        QVERIFY(!diff.explanation_text.isEmpty());

        Hebrew he;
        const QString shown = findingsAnalyticsText(true, machine, true, diff, questions);
        QVERIFY2(he.translator.has(diff.explanation_text), qPrintable(diff.explanation_text));
        QVERIFY2(shown.contains(he.translator.value(diff.explanation_text)), qPrintable(shown));
        QVERIFY2(!shown.contains(diff.explanation_text), qPrintable(shown));
        QVERIFY2(!shown.contains(diff.change_level), qPrintable(shown));
        // The leading colon and blank tie the search to the place of a value, so the same word
        // inside a sentence does not count as a raw code.
        for (const QString &confidence : {machineConfidence, reviewedConfidence})
            QVERIFY2(!shown.contains(QStringLiteral(": ") + confidence), qPrintable(shown));
        // The machine confidence in the data rows is either high or moderate, so this two-way
        // choice covers them; a row with another level needs a further label here.
        QVERIFY2(shown.contains(QString::fromUtf8("רמת ביטחון: ") + he.translator.value(
                     machineConfidence == QLatin1String("high") ? QStringLiteral("High") : QStringLiteral("Moderate"))),
                 qPrintable(shown));
    }

    void analyticsCodesInEnglish()
    {
        ExamAnalyticsRecord machine;
        machine.exam_id = 9;
        machine.machine_interpretation = QStringLiteral("inconclusive");
        machine.confidence_level = QStringLiteral("moderate");
        ExamAnalyticsDiff diff;
        // Comparing the machine record with itself gives the unchanged result, so the change level
        // is known without building a reviewed record.
        buildExamAnalyticsDiff(machine, machine, {}, diff);
        const QString shown = findingsAnalyticsText(true, machine, true, diff, {});
        // The line breaks on both sides make this match a whole line, so a longer label or extra
        // text after the level would fail.
        QVERIFY2(shown.contains(QStringLiteral("\nConfidence: Moderate\n")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("\nChange level: No Meaningful Change\n")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("Reviewed confidence: Moderate")), qPrintable(shown));
        // A level no list knows stays as stored.
        diff.change_level = QStringLiteral("site_level");
        QVERIFY(findingsAnalyticsText(true, machine, true, diff, {}).contains(QStringLiteral("Change level: site_level")));
    }
};

// The slots install translators and set a property on qApp, so they need the application object
// that this macro creates.
QTEST_MAIN(tst_FindingsTexts)
#include "tst_FindingsTexts.moc"
