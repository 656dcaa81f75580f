// What the question design tab shows beside its form: the draft source, the approval exception
// on record, the guidance with its empty states, the consistency count with at most five
// listed hits, the ids a generated draft displaces, and their Hebrew rows.
#include "tests/next/InterfaceRowsTranslator.h"

#include "workflow/exam/QuestionDesignTexts.h"

#include <QCoreApplication>
#include <QtTest>

namespace {

// The entity defaults to the question set table, so a row names one only to force a mismatch.
// Although override has a special meaning after a member function's declarator, it is an ordinary
// identifier here.
WorkflowOverrideRecord override(int entityId, const QString &type, const QString &reason,
                                const QString &entity = QStringLiteral("question_sets_v2"))
{
    WorkflowOverrideRecord r;
    r.entity_name = entity;
    r.entity_id = entityId;
    r.override_type = type;
    r.override_reason = reason;
    // Performer and time are the same for every record, so the expected texts can spell them out,
    // and records differ only in what the parameters set.
    r.performed_by = QStringLiteral("Rick Reviewer");
    r.performed_at = QStringLiteral("2026-05-04 10:00:00");
    return r;
}

// Only the id matters to the merge test. An id of 0 stands for a question that has not been saved
// yet.
QuestionRecord savedQuestion(int id)
{
    QuestionRecord q;
    q.question_id = id;
    return q;
}

} // namespace

// Only the record vector needs declaring. QVector<int> and QStringList, also used as columns
// below, are already known to Qt's meta type system.
Q_DECLARE_METATYPE(QVector<WorkflowOverrideRecord>)

class tst_QuestionDesignTexts : public QObject
{
    Q_OBJECT

private slots:
    // Each row carries two results for the same record: shown comes from draftSourceText(), which
    // may use the fallback, and loaded from loadedDraftSourceText(), which is given none.
    void draftSource_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("loaded");
        QTest::newRow("template") << "question_template" << "Theft relevant (en)" << ""
                                  << "Draft source: Question template (Theft relevant (en))"
                                  << "Draft source: Question template (Theft relevant (en))";
        // Without a detail the brackets are left out altogether instead of being shown empty.
        QTest::newRow("no detail") << "fallback_generator" << "" << "" << "Draft source: Fallback generator"
                                   << "Draft source: Fallback generator";
        // With no stored type the two functions part ways: the first names the fallback it was
        // handed, the second reports that no source was persisted.
        QTest::newRow("generated without type") << "" << "" << "fallback_generator"
                                                << "Draft source: Fallback generator"
                                                << "Draft source: not persisted for this saved set yet.";
        // A source this program does not know is shown as stored.
        QTest::newRow("unknown source") << "imported_v9" << "" << "" << "Draft source: imported_v9"
                                        << "Draft source: imported_v9";
        // A placeholder inside the detail is never filled again.
        QTest::newRow("placeholder in detail") << "question_template" << "%1 v%2" << ""
                                               << "Draft source: Question template (%1 v%2)"
                                               << "Draft source: Question template (%1 v%2)";
    }

    void draftSource()
    {
        QFETCH(QString, type);
        QFETCH(QString, detail);
        QFETCH(QString, fallback);
        QFETCH(QString, shown);
        QFETCH(QString, loaded);
        // One record feeds both calls, so a difference between shown and loaded can come only from
        // the functions and the fallback.
        QuestionSetRecord set;
        set.source_type = type;
        set.source_detail = detail;
        QCOMPARE(draftSourceText(set, fallback), shown);
        QCOMPARE(loadedDraftSourceText(set), loaded);
    }

    // Both records in the "newest of two" row have the same time, so the result rests on position
    // alone. Whoever supplies the list must already have it newest first. The two question warning
    // types count equally as approval exceptions.
    void governance_data()
    {
        QTest::addColumn<QVector<WorkflowOverrideRecord>>("overrides");
        QTest::addColumn<QString>("shown");
        const QString none = "Governance: no approval exception recorded for the current set.";
        QTest::newRow("none") << QVector<WorkflowOverrideRecord>() << none;
        // Newest first: the first match wins.
        QTest::newRow("newest of two") << QVector<WorkflowOverrideRecord>{
            override(7, "question_approval_warning", "second"), override(7, "question_review_warning", "first")}
                                       << "Governance: second by Rick Reviewer on 2026-05-04 10:00:00";
        // Each record misses on exactly one point: the id is 8 instead of 7, the type concerns a
        // launch, or the entity is another table. Id, type and entity must therefore all match.
        QTest::newRow("other set, other type, other entity") << QVector<WorkflowOverrideRecord>{
            override(8, "question_review_warning", "other set"), override(7, "workflow_launch_warning", "launch"),
            override(7, "question_review_warning", "exam", "kestrilon_exams")} << none;
        // A record for another set at the head of the list is passed over, and the search goes on
        // to the next one.
        QTest::newRow("after unrelated rows") << QVector<WorkflowOverrideRecord>{
            override(8, "question_review_warning", "other set"), override(7, "question_review_warning", "ours")}
                                              << "Governance: ours by Rick Reviewer on 2026-05-04 10:00:00";
    }

    void governance()
    {
        QFETCH(QVector<WorkflowOverrideRecord>, overrides);
        QFETCH(QString, shown);
        QCOMPARE(questionSetGovernanceText(overrides, 7), shown);
    }

    // For issue and candidate, true means present and suppresses an empty state line; for
    // emptySavedSet, true adds one. The starts column holds only the beginning of each expected
    // line, in order.
    void guidance_data()
    {
        QTest::addColumn<bool>("issue");
        QTest::addColumn<bool>("candidate");
        QTest::addColumn<bool>("emptySavedSet");
        QTest::addColumn<int>("items");
        QTest::addColumn<QStringList>("starts");
        // The three empty states do not exclude one another: all three lines appear, followed by
        // two items, which makes five lines.
        QTest::newRow("all three in order, then the items")
            << false << false << true << 2
            << QStringList{"Empty state: no issue", "Empty state: no examinee candidate",
                           "Empty state: this question set", "Scope: ", "Scope: "};
        QTest::newRow("only the items") << true << true << false << 1 << QStringList{"Scope: "};
        // The general advice is a fallback, shown only when there is neither an empty state nor an
        // item. The row above has one item and gets no such line.
        QTest::newRow("nothing") << true << true << false << 0
                                 << QStringList{"Guidance: keep scored questions short, yes/no, and aligned with the "
                                                "issue scope."};
    }

    void guidance()
    {
        QFETCH(bool, issue);
        QFETCH(bool, candidate);
        QFETCH(bool, emptySavedSet);
        QFETCH(int, items);
        QFETCH(QStringList, starts);
        QVector<GuidanceItem> guidance;
        for (int i = 0; i < items; ++i)
            guidance << GuidanceItem{"question_design", "info", "Scope", QString("keep %1").arg(i)};
        const QStringList lines = questionDesignGuidanceText(issue, candidate, emptySavedSet, guidance).split('\n');
        // The sizes are compared first because a failed QCOMPARE leaves the function, which keeps
        // starts.at(i) in range in the loop below.
        QCOMPARE(lines.size(), starts.size());
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(lines.at(i).startsWith(starts.at(i)), qPrintable(lines.at(i)));
    }

    // The listed column is the number of hits capped at five. The row with exactly five sits on
    // the limit, the one with seven beyond it.
    void consistency_data()
    {
        QTest::addColumn<int>("hits");
        QTest::addColumn<int>("listed");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("five") << 5 << 5;
        QTest::newRow("seven") << 7 << 5;
    }

    void consistency()
    {
        QFETCH(int, hits);
        QFETCH(int, listed);
        QVector<RuleHit> list;
        for (int i = 0; i < hits; ++i)
            list << RuleHit{"question_design", "questions_v2", i + 1, "code", "warning", QString("hit %1").arg(i + 1)};
        // No hit text contains a line break, so each listed hit is one entry. A break at the end
        // of the whole text would add an empty entry and fail the size check.
        const QStringList lines = questionDesignConsistencyText(list).split('\n');
        // Without hits the text is a single sentence with no count, so the checks for the heading
        // and the list do not apply and the row ends here.
        if (hits == 0) {
            QCOMPARE(lines, QStringList{"Consistency QA: no question-to-issue drift detected in the current draft set."});
            return;
        }
        // The heading gives the full number even when the list is cut: seven hits show 7 here,
        // followed by five lines, the last being hit 5.
        QCOMPARE(lines.first(), QString("Consistency QA: %1 cross-entity warning(s).").arg(hits));
        QCOMPARE(lines.size(), 1 + listed);
        QCOMPARE(lines.last(), QString("hit %1").arg(listed));
    }

    // Questions already marked as removed stay in front, and replaced ones follow in their own
    // order.
    void replacedIds_data()
    {
        QTest::addColumn<QVector<int>>("removed");
        QTest::addColumn<QVector<int>>("replaced");
        QTest::addColumn<QVector<int>>("result");
        QTest::newRow("saved ones appended") << QVector<int>{4} << QVector<int>{1, 2} << QVector<int>{4, 1, 2};
        // The two questions with id 0 are dropped and only 3 is carried over.
        QTest::newRow("unsaved ones skipped") << QVector<int>{} << QVector<int>{0, 3, 0} << QVector<int>{3};
        // Id 2 is already on the removed list, so only 5 is added.
        QTest::newRow("no duplicate") << QVector<int>{2} << QVector<int>{2, 5} << QVector<int>{2, 5};
        QTest::newRow("nothing replaced") << QVector<int>{9} << QVector<int>{} << QVector<int>{9};
    }

    void replacedIds()
    {
        QFETCH(QVector<int>, removed);
        QFETCH(QVector<int>, replaced);
        QFETCH(QVector<int>, result);
        QVector<QuestionRecord> questions, removedQuestions;
        for (int id : replaced)
            questions << savedQuestion(id);
        for (int id : removed)
            removedQuestions << savedQuestion(id);
        // Only ids are compared, but QVector equality includes the order, so a result with the
        // right ids in another sequence fails.
        QVector<int> ids;
        for (const QuestionRecord &question : withReplacedQuestions(removedQuestions, questions))
            ids << question.question_id;
        QCOMPARE(ids, result);
    }

    void statusLabelsAndWarnings()
    {
        QCOMPARE(reviewStatusLabel("approved"), QStringLiteral("Approved"));
        QCOMPARE(reviewStatusLabel("Approved"), QStringLiteral("Approved"));
        // A status without a label of its own comes back unchanged instead of turning into an
        // empty text.
        QCOMPARE(reviewStatusLabel("escalated"), QStringLiteral("escalated"));
        QCOMPARE(textWithWarnings("Question set saved.", {}), QStringLiteral("Question set saved."));
        // The warnings are set off by a blank line and a heading, and every warning ends with a
        // line break, the last one included. With an empty list the message stays exactly as it
        // was.
        QCOMPARE(textWithWarnings("Question set saved.", {"a", "b"}),
                 QStringLiteral("Question set saved.\n\nWarnings:\na\nb\n"));
        // The size check comes first because at(2) needs at least three entries. The position is
        // tested too, so reordering the codes breaks this test.
        QCOMPARE(examTypeCodes().size(), 3);
        QCOMPARE(examTypeCodes().at(2).code, QStringLiteral("single_issue"));
    }

    void inHebrew()
    {
        RowsTranslator hebrew(1);
        QVERIFY(QCoreApplication::installTranslator(&hebrew));
        QuestionSetRecord set;
        set.source_type = "question_template";
        set.source_detail = "Theft relevant";
        // Only the frame and the source name are translated; the stored detail is appended in its
        // brackets as it is.
        QCOMPARE(draftSourceText(set), hebrew.value("Draft source: %1").replace("%1", hebrew.value("Question template"))
                                           + " (Theft relevant)");
        set.source_type = "fallback_generator";
        // The record is used again, so the detail has to be emptied or the brackets from the first
        // case would still be in the text.
        set.source_detail.clear();
        QCOMPARE(draftSourceText(set),
                 hebrew.value("Draft source: %1").replace("%1", hebrew.value("Fallback generator")));
        // The stored code must not show through in place of its translated name.
        QVERIFY(!draftSourceText(set).contains(QLatin1String("fallback_generator")));
        QCOMPARE(reviewStatusLabel("reviewed"), hebrew.value("Reviewed"));
        QVector<RuleHit> hits(7, RuleHit{"question_design", "questions_v2", 1, "x", "warning", "unknown text"});
        // The translated row holds heading and list in one text, with the list at %2. Taking the
        // section before the first line break leaves the heading alone, where %1 becomes 7.
        QVERIFY(questionDesignConsistencyText(hits).startsWith(
            hebrew.value("Consistency QA: %1 cross-entity warning(s).\n%2").section('\n', 0, 0).replace("%1", "7")));
        // These source texts are looked up directly, which also covers ones that no comparison
        // above produces. On failure the message is the text that has no row.
        for (const char *text : {"Specific Issue", "Knowledge Issue", "Single Issue", "Warnings:",
                                 "Governance: no approval exception recorded for the current set.",
                                 "Draft source: not persisted for this saved set yet.", "Question template",
                                 "Fallback generator"})
            QVERIFY2(hebrew.has(text), text);
        // Removal comes before the local translator goes out of scope, so that no other test in
        // this process sees Hebrew texts.
        QCoreApplication::removeTranslator(&hebrew);
    }
};

QTEST_MAIN(tst_QuestionDesignTexts)
#include "tst_QuestionDesignTexts.moc"
