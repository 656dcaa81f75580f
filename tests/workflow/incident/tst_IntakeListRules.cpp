/*
 * Checks the list rules for intake, which work on plain vectors of records: removing a row,
 * marking one issue as primary, building an issue from a template, and wording the readiness,
 * consistency, guidance, source and vocabulary texts. The rules change or read the lists passed to
 * them, so no database or window is needed and a test can compare whole lists before and after.
 * Positions come from a row index that may be invalid, and status codes are compared exactly as
 * stored. Most cases are data rows; the small builders at the top set only the fields that a rule
 * or a check reads.
 */
#include "workflow/incident/IntakeListRules.h"

#include <QtTest>

namespace {

// The title carries the id so that records stay distinguishable; fields not set here keep their
// defaults.
IncidentIssueRecord issueIntakeListRules(int id, const QString &status)
{
    IncidentIssueRecord record;
    record.issue_id = id;
    record.issue_title = QStringLiteral("Issue %1").arg(id);
    record.status_code = status;
    return record;
}

// Reduces the list to its codes in order, so one comparison covers the marked row and also the
// rows that had to stay as they were.
QStringList statuses(const QVector<IncidentIssueRecord> &issues)
{
    QStringList list;
    for (const IncidentIssueRecord &record : issues)
        list << record.status_code;
    return list;
}

// The number goes into the message, so the expected texts show which hits were listed and in what
// order.
RuleHit hitIntakeListRules(int n)
{
    RuleHit h;
    h.area = QStringLiteral("issues");
    h.entityName = QStringLiteral("incident_issues");
    h.code = QStringLiteral("custom_%1").arg(n);
    h.message = QStringLiteral("Hit number %1").arg(n);
    return h;
}

LookupValue value(const QString &category, const QString &code, const QString &label)
{
    LookupValue v;
    v.category_key = category;
    v.value_code = code;
    v.display_label = label;
    return v;
}

}

class tst_IntakeListRules : public QObject
{
    Q_OBJECT

private slots:
    void removal_data()
    {
        QTest::addColumn<QVector<int>>("ids");
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QVector<int>>("left");
        QTest::addColumn<QVector<int>>("removedIds");
        // Row 1 of 4, 5, 6 is taken out. Its id 5 is passed on, because the stored row still has
        // to be deleted at the next save.
        QTest::newRow("saved record leaves its id") << QVector<int>{4, 5, 6} << 1 << true
                                                    << QVector<int>{4, 6} << QVector<int>{5};
        // An id of 0 means the record has no stored row, so the entry just disappears and there is
        // nothing to delete later.
        QTest::newRow("never-saved record leaves none") << QVector<int>{4, 0, 6} << 1 << true
                                                        << QVector<int>{4, 6} << QVector<int>{};
        QTest::newRow("negative id counts as never saved")
            << QVector<int>{-3} << 0 << true << QVector<int>{} << QVector<int>{};
        // Row 1 is one past the end of a list with one entry. An invalid row returns false and
        // leaves both lists as they were, like -1 for no selection and row 0 of an empty list
        // below.
        QTest::newRow("row past the end") << QVector<int>{4} << 1 << false << QVector<int>{4}
                                          << QVector<int>{};
        QTest::newRow("no current row") << QVector<int>{4} << -1 << false << QVector<int>{4}
                                        << QVector<int>{};
        QTest::newRow("empty list") << QVector<int>{} << 0 << false << QVector<int>{}
                                    << QVector<int>{};
    }

    void removal()
    {
        QFETCH(QVector<int>, ids);
        QFETCH(int, row);
        QFETCH(bool, removed);
        QFETCH(QVector<int>, left);
        QFETCH(QVector<int>, removedIds);
        QVector<IncidentFactRecord> facts;
        for (int id : ids) {
            IncidentFactRecord fact;
            fact.fact_id = id;
            facts << fact;
        }
        // Starts with an id from an earlier removal, so the last check shows that new ids are
        // added behind it and do not replace it.
        QVector<int> gone{99};
        // The member pointer tells the rule which field holds the id, so the same function serves
        // facts here and issues in the next test.
        QCOMPARE(removeIntakeRow(facts, row, &IncidentFactRecord::fact_id, gone), removed);
        QVector<int> leftIds;
        for (const IncidentFactRecord &fact : facts)
            leftIds << fact.fact_id;
        QCOMPARE(leftIds, left);
        QCOMPARE(gone, QVector<int>{99} + removedIds);
    }

    // Removing twice at the same index acts on the entry that moved up.
    void removalTwiceAtOneIndex()
    {
        // Row 0 of 1, 2, 3 takes out id 1 and leaves 2, 3. Row 0 again takes out id 2 and leaves
        // only 3, so the ids are recorded in the order of removal.
        QVector<IncidentIssueRecord> issues{issueIntakeListRules(1, "draft"), issueIntakeListRules(2, "draft"), issueIntakeListRules(3, "draft")};
        QVector<int> gone;
        QVERIFY(removeIntakeRow(issues, 0, &IncidentIssueRecord::issue_id, gone));
        QVERIFY(removeIntakeRow(issues, 0, &IncidentIssueRecord::issue_id, gone));
        QCOMPARE(gone, (QVector<int>{1, 2}));
        QCOMPARE(issues.size(), 1);
        QCOMPARE(issues.first().issue_id, 3);
    }

    void markPrimary_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("first primary") << QStringList{"draft", "active"} << 1
                                       << QStringList{"draft", "primary"};
        // The status that the old primary had before it was marked is not remembered, so it goes
        // back to "draft". The issue in row 2 is not involved and keeps its code.
        QTest::newRow("second primary turns the first back to draft, not active")
            << QStringList{"primary", "active", "draft"} << 1
            << QStringList{"draft", "primary", "draft"};
        // The chosen row already holds the primary code, so the step that demotes other primaries
        // must not touch it.
        QTest::newRow("already primary stays") << QStringList{"active", "primary"} << 1
                                               << QStringList{"active", "primary"};
        // Stored data may hold more than one primary. Every other one is demoted, not just the
        // first found, so a single primary is left.
        QTest::newRow("two stored primaries become one")
            << QStringList{"primary", "primary", "active"} << 2
            << QStringList{"draft", "draft", "primary"};
        // "Primary" with a capital is just another code to this rule, so it is not demoted and
        // stays beside the new one.
        QTest::newRow("other letter case is not primary")
            << QStringList{"Primary", "draft"} << 1 << QStringList{"Primary", "primary"};
    }

    void markPrimary()
    {
        QFETCH(QStringList, before);
        QFETCH(int, row);
        QFETCH(QStringList, after);
        QVector<IncidentIssueRecord> issues;
        for (int i = 0; i < before.size(); ++i)
            issues << issueIntakeListRules(i + 1, before.at(i));
        // The result tells whether the row was valid, not whether something changed: it is also
        // true when the issue was primary already.
        QVERIFY(markPrimaryIssue(issues, row));
        QCOMPARE(statuses(issues), after);
    }

    void markPrimaryWithoutRowChangesNothing()
    {
        QVector<IncidentIssueRecord> issues{issueIntakeListRules(1, "primary")};
        // With one issue in the list both -1 and 1 are out of range. The check comes before any
        // demotion, otherwise the existing primary would be lost with no new one to take its
        // place.
        QVERIFY(!markPrimaryIssue(issues, -1));
        QVERIFY(!markPrimaryIssue(issues, 1));
        QCOMPARE(statuses(issues), QStringList{"primary"});
    }

    void readiness_data()
    {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QStringList{} << "Readiness: blocked. No issue is defined yet.";
        QTest::newRow("no primary")
            << QStringList{"draft", "active"}
            << "Readiness: warning. Issues exist but no primary issue is marked.";
        // Neither the upper-case code nor the one with a trailing blank matches "primary", so the
        // text still warns.
        QTest::newRow("primary in other case is not primary")
            << QStringList{"PRIMARY", "primary "}
            << "Readiness: warning. Issues exist but no primary issue is marked.";
        QTest::newRow("primary")
            << QStringList{"draft", "primary"}
            << "Readiness: ready. Primary issue exists. Template-driven issue framing is tracked "
               "in the source column.";
    }

    void readiness()
    {
        // This local list hides the statuses() helper of the same name inside this function.
        QFETCH(QStringList, statuses);
        QFETCH(QString, text);
        QVector<IncidentIssueRecord> issues;
        // All issues share the id 1, since the expected text depends only on their status codes.
        for (const QString &status : statuses)
            issues << issueIntakeListRules(1, status);
        QCOMPARE(issuesReadinessText(issues), text);
    }

    void consistencyCountsEveryHitButListsFour()
    {
        QCOMPARE(issuesConsistencyText({}),
                 QStringLiteral("Consistency QA: no issue-scope drift detected for the current "
                                "incident framing."));
        QVector<RuleHit> hits;
        // Six hits are two more than the text lists: the count in the heading says 6, while the
        // lines stop after the fourth.
        for (int n = 1; n <= 6; ++n)
            hits << hitIntakeListRules(n);
        QCOMPARE(issuesConsistencyText(hits),
                 QStringLiteral("Consistency QA: 6 issue warning(s).\nHit number 1\nHit number 2\n"
                                "Hit number 3\nHit number 4"));
        QCOMPARE(issuesConsistencyText({hitIntakeListRules(1)}),
                 QStringLiteral("Consistency QA: 1 issue warning(s).\nHit number 1"));
        // A hitIntakeListRules text holding a placeholder is not filled again.
        RuleHit odd = hitIntakeListRules(2);
        // The message is put into a text that is itself built from a count, so a %1 inside it must
        // survive and not be replaced by another value.
        odd.message = QStringLiteral("Odd %1 text");
        QCOMPARE(issuesConsistencyText({odd}),
                 QStringLiteral("Consistency QA: 1 issue warning(s).\nOdd %1 text"));
    }

    void guidanceLines()
    {
        QCOMPARE(issuesGuidanceText({}),
                 QStringLiteral("Guidance: define one precise, testable issue before moving to "
                                "question design."));
        GuidanceItem a;
        a.area = QStringLiteral("issues");
        a.title = QStringLiteral("One");
        a.text = QStringLiteral("first");
        // Copies the first item so that the two differ only in title and text. The result has one
        // "title: text" line for each item, with no line break after the last.
        GuidanceItem b = a;
        b.title = QStringLiteral("Two");
        b.text = QStringLiteral("second");
        QCOMPARE(issuesGuidanceText({a, b}), QStringLiteral("One: first\nTwo: second"));
    }

    void fromTemplate_data()
    {
        QTest::addColumn<bool>("needsTime");
        QTest::addColumn<bool>("needsPlace");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("place");
        // A required anchor is filled with a bracketed reminder, so the user sees what is still to
        // be entered. An anchor that is not required stays empty.
        QTest::newRow("both anchors") << true << true << "[required time anchor]"
                                      << "[required location anchor]";
        QTest::newRow("time only") << true << false << "[required time anchor]" << "";
        QTest::newRow("none") << false << false << "" << "";
    }

    void fromTemplate()
    {
        QFETCH(bool, needsTime);
        QFETCH(bool, needsPlace);
        QFETCH(QString, time);
        QFETCH(QString, place);
        IssueTemplateRecord t;
        // A nonzero template id, so that the check for issue_id 0 below shows it is not carried
        // over into the new issue.
        t.issue_template_id = 9;
        t.template_name = QStringLiteral("Theft of cash");
        t.issue_type = QStringLiteral("theft");
        t.default_issue_title = QStringLiteral("Cash theft");
        t.default_issue_statement = QStringLiteral("Did you steal the cash?");
        t.default_action_verb = QStringLiteral("stole");
        t.default_target_object_label = QStringLiteral("cash");
        t.requires_time_anchor = needsTime;
        t.requires_location_anchor = needsPlace;
        // The variable hides the builder function of the same name, so from here on the name means
        // the new issue.
        const IncidentIssueRecord issueIntakeListRules = issueFromTemplate(t);
        // Both ids are 0, so the issue counts as not yet saved and belongs to no incident until it
        // is stored.
        QCOMPARE(issueIntakeListRules.issue_id, 0);
        QCOMPARE(issueIntakeListRules.incident_id, 0);
        QCOMPARE(issueIntakeListRules.issue_code, QString());
        QCOMPARE(issueIntakeListRules.issue_title, QStringLiteral("Cash theft"));
        QCOMPARE(issueIntakeListRules.issue_type, QStringLiteral("theft"));
        QCOMPARE(issueIntakeListRules.issue_statement, QStringLiteral("Did you steal the cash?"));
        QCOMPARE(issueIntakeListRules.action_verb, QStringLiteral("stole"));
        QCOMPARE(issueIntakeListRules.target_object, QStringLiteral("cash"));
        // A template never yields a primary issue directly in this case; the new one starts as a
        // draft and has to be marked in a separate step.
        QCOMPARE(issueIntakeListRules.status_code, QStringLiteral("draft"));
        QCOMPARE(issueIntakeListRules.time_anchor_text, time);
        QCOMPARE(issueIntakeListRules.location_anchor_text, place);
        // The source text is read from the issue alone, so the template name must have been copied
        // into it; the template is not looked up again.
        QCOMPARE(issueSourceText(issueIntakeListRules), QStringLiteral("Issue template (Theft of cash)"));
    }

    void activeTemplatesKeepOrder()
    {
        // Only b has its flag switched off. The test relies on a new template record being active
        // by default, so a and c stay in the list and keep their order.
        IssueTemplateRecord a, b, c;
        a.template_name = QStringLiteral("A");
        b.template_name = QStringLiteral("B");
        b.active_flag = false;
        c.template_name = QStringLiteral("C");
        const QVector<IssueTemplateRecord> active = activeIssueTemplates({a, b, c});
        QCOMPARE(active.size(), 2);
        QCOMPARE(active.at(0).template_name, QStringLiteral("A"));
        QCOMPARE(active.at(1).template_name, QStringLiteral("C"));
    }

    void source_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("text");
        // An empty source is worded like "manual", so records without a stored source still get a
        // readable text.
        QTest::newRow("unknown") << "" << "" << "Manual entry";
        QTest::newRow("manual") << "manual" << "" << "Manual entry";
        QTest::newRow("template") << "issue_template" << "T1" << "Issue template (T1)";
        // The detail is added in brackets whenever it is filled, even if the source itself is
        // empty.
        QTest::newRow("name without source") << "" << "T1" << "Manual entry (T1)";
        // A source without a known label is shown by its code instead of being hidden or called
        // manual.
        QTest::newRow("source without a label shown as stored") << "imported" << "" << "imported";
    }

    void source()
    {
        QFETCH(QString, source);
        QFETCH(QString, detail);
        QFETCH(QString, text);
        IncidentIssueRecord record;
        record.source_type = source;
        record.source_detail = detail;
        QCOMPARE(issueSourceText(record), text);
    }

    void labels_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        QTest::newRow("relabelled value shows its stored label")
            << "person_role" << "suspect" << "Person of interest";
        QTest::newRow("first match wins") << "issue_status" << "draft" << "First draft";
        // Without a matching entry the code itself is returned, so an old or unknown value stays
        // visible.
        QTest::newRow("unknown code shown as stored") << "person_role" << "legacy_x" << "legacy_x";
        QTest::newRow("empty code shown empty") << "person_role" << "" << "";
        // "suspect" exists only under "person_role". Category and code must both match, so here
        // the code comes back unchanged.
        QTest::newRow("code of another category") << "issue_status" << "suspect" << "suspect";
        QTest::newRow("other letter case") << "person_role" << "Suspect" << "Suspect";
    }

    void labels()
    {
        QFETCH(QString, category);
        QFETCH(QString, code);
        QFETCH(QString, label);
        // The two "draft" entries share category and code on purpose, and their order decides the
        // result: swapping them would give "Second draft".
        const QVector<LookupValue> values{
            value("person_role", "suspect", "Person of interest"),
            value("issue_status", "draft", "First draft"),
            value("issue_status", "draft", "Second draft"),
        };
        QCOMPARE(vocabularyLabel(values, category, code), label);
    }
};

QTEST_GUILESS_MAIN(tst_IntakeListRules)
#include "tst_IntakeListRules.moc"
