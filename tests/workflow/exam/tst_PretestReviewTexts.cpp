// What the pretest review tab computes: the progress over scored active questions, the lock
// state, the two choice lists against the stored status, the wording comparison that ignores
// only surrounding blanks and line breaks, and the guidance and consistency texts.
#include "tests/next/InterfaceRowsTranslator.h"

#include "workflow/exam/PretestReviewTexts.h"

#include <QCoreApplication>
#include <QtTest>

namespace {

// The defaults give a question that counts towards progress, so a row passes a flag only to take
// one out. The fields not set here keep the record's own defaults.
QuestionRecord q(int id, bool scored = true, bool active = true)
{
    QuestionRecord r;
    r.question_id = id;
    r.is_scored = scored;
    r.is_active = active;
    return r;
}

// The status is stored exactly as given, which lets a row pass a spelling that must not match. The
// question id is what ties a review to a question built by q().
QuestionPretestReviewRecord review(int questionId, const QString &status)
{
    QuestionPretestReviewRecord r;
    r.question_id = questionId;
    r.review_status = status;
    return r;
}

} // namespace

// The vector columns of progress_data() travel through Qt's meta type system. The macro
// specialises a Qt template, so it has to stand at global scope, outside the unnamed namespace,
// and ahead of the addColumn calls that use the types.
Q_DECLARE_METATYPE(QVector<QuestionRecord>)
Q_DECLARE_METATYPE(QVector<QuestionPretestReviewRecord>)

class tst_PretestReviewTexts : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs this slot with progress() by the _data suffix, so both must be renamed
    // together. The expected text reads settled questions / counted questions, and no questions at
    // all gives 0 / 0 rather than an empty text.
    void progress_data()
    {
        QTest::addColumn<QVector<QuestionRecord>>("questions");
        QTest::addColumn<QVector<QuestionPretestReviewRecord>>("reviews");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing") << QVector<QuestionRecord>() << QVector<QuestionPretestReviewRecord>() << "0 / 0";
        // Only understood and clarified settle a question. The other two statuses still count in
        // the total, so four questions give 2 / 4.
        QTest::newRow("settled statuses") << QVector<QuestionRecord>{q(1), q(2), q(3), q(4)}
                                          << QVector<QuestionPretestReviewRecord>{
                                                 review(1, "understood"), review(2, "clarified"),
                                                 review(3, "not_understood"), review(4, "pending")}
                                          << "2 / 4";
        // Question 1 is unscored and question 2 inactive, yet both have a settled review. Only
        // question 3 passes both conditions, giving 1 / 1; ignoring the flags would give 3 / 3.
        QTest::newRow("unscored or inactive count nowhere")
            << QVector<QuestionRecord>{q(1, false, true), q(2, true, false), q(3)}
            << QVector<QuestionPretestReviewRecord>{review(1, "understood"), review(2, "understood"),
                                                    review(3, "understood")}
            << "1 / 1";
        // Question 1 has no review, so it raises the second number but not the first.
        QTest::newRow("no review counts below only") << QVector<QuestionRecord>{q(1), q(2)}
                                                     << QVector<QuestionPretestReviewRecord>{review(2, "understood")}
                                                     << "1 / 2";
        // The order of the reviews matters: pending comes first and holds, although a settled
        // review for the same question follows. A lookup that let the last entry win would show 1
        // / 1.
        QTest::newRow("first of two reviews decides") << QVector<QuestionRecord>{q(1)}
                                                      << QVector<QuestionPretestReviewRecord>{
                                                             review(1, "pending"), review(1, "understood")}
                                                      << "0 / 1";
        QTest::newRow("status compared exactly") << QVector<QuestionRecord>{q(1)}
                                                 << QVector<QuestionPretestReviewRecord>{review(1, "Understood")}
                                                 << "0 / 1";
    }

    void progress()
    {
        QFETCH(QVector<QuestionRecord>, questions);
        QFETCH(QVector<QuestionPretestReviewRecord>, reviews);
        QFETCH(QString, shown);
        QCOMPARE(pretestProgressText(questions, reviews), shown);
    }

    // An empty reason drops its whole part, separator included, so no dangling "Reason:" appears.
    void lockState_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("lockReason");
        QTest::addColumn<QString>("unlockReason");
        QTest::addColumn<QString>("shown");
        QTest::newRow("unlocked") << false << "" << "" << "Unlocked";
        QTest::newRow("locked") << true << "QA done" << "" << "Locked | Reason: QA done";
        // The lock reason is shown even though the set is no longer locked. The parts depend on
        // which reasons are filled in, not on the flag, which picks only the first word.
        QTest::newRow("unlocked again") << false << "QA done" << "Typo" << "Unlocked | Reason: QA done | Unlock: Typo";
        QTest::newRow("unlock only") << false << "" << "Typo" << "Unlocked | Unlock: Typo";
    }

    void lockState()
    {
        QFETCH(bool, locked);
        QFETCH(QString, lockReason);
        QFETCH(QString, unlockReason);
        QFETCH(QString, shown);
        QuestionSetPretestReviewRecord r;
        r.is_locked = locked;
        r.lock_reason = lockReason;
        r.unlock_reason = unlockReason;
        QCOMPARE(pretestLockStateText(r), shown);
    }

    // As the row names tell, understood is 0 for unknown, 1 for yes and 2 for no, while
    // clarification is 0 for no and 1 for yes. A clarification of 1 gives clarified whatever the
    // other choice is; only with 0 does understood decide between the remaining three statuses.
    void choices_data()
    {
        QTest::addColumn<int>("understood");
        QTest::addColumn<int>("clarification");
        QTest::addColumn<QString>("status");
        QTest::newRow("yes/no") << 1 << 0 << "understood";
        QTest::newRow("yes/yes") << 1 << 1 << "clarified";
        QTest::newRow("no/yes") << 2 << 1 << "clarified";
        QTest::newRow("unknown/yes") << 0 << 1 << "clarified";
        QTest::newRow("no/no") << 2 << 0 << "not_understood";
        QTest::newRow("unknown/no") << 0 << 0 << "pending";
    }

    void choices()
    {
        QFETCH(int, understood);
        QFETCH(int, clarification);
        QFETCH(QString, status);
        // Both values are plain ints, so swapping them inside the braces would still compile and
        // quietly test the wrong pair.
        QCOMPARE(pretestStatusFromChoices({understood, clarification}), status);
    }

    // This direction cannot restore every pair that choices() accepts: yes/yes, no/yes and
    // unknown/yes all become clarified, and clarified comes back only as 1 and 1.
    void choicesOfStatus_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("understood");
        QTest::addColumn<int>("clarification");
        QTest::newRow("understood") << "understood" << 1 << 0;
        QTest::newRow("not understood") << "not_understood" << 2 << 1;
        QTest::newRow("clarified") << "clarified" << 1 << 1;
        QTest::newRow("pending") << "pending" << 0 << 0;
        // The lookup is case sensitive. A spelling it does not match ends at 0 and 0, the same
        // pair as pending.
        QTest::newRow("case differs") << "Understood" << 0 << 0;
    }

    void choicesOfStatus()
    {
        QFETCH(QString, status);
        QFETCH(int, understood);
        QFETCH(int, clarification);
        const PretestChoices c = pretestChoicesForStatus(status);
        QCOMPARE(c.understood, understood);
        QCOMPARE(c.clarification, clarification);
    }

    // QString::trimmed() would not satisfy these rows, since it also removes the no-break space at
    // the end of one of them. Blanks inside the text are compared one by one, so a doubled blank
    // is a difference.
    void wording_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("differs");
        QTest::newRow("same") << "Did you take it?" << "Did you take it?" << false;
        QTest::newRow("blanks and breaks around") << " \t\r\nDid you take it?\n " << "Did you take it?" << false;
        QTest::newRow("inside blanks count") << "Did you  take it?" << "Did you take it?" << true;
        QTest::newRow("case counts") << "did you take it?" << "Did you take it?" << true;
        // Only blanks, tabs and line breaks are cut.
        QTest::newRow("no-break space counts") << QString("Did you take it?") + QChar(0xA0) << "Did you take it?"
                                               << true;
        QTest::newRow("empty against text") << "" << "Did you take it?" << true;
        // Once its surrounding blanks and breaks are cut, the first text is empty too, so the two
        // are equal.
        QTest::newRow("blank against empty") << " \n" << "" << false;
    }

    void wording()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, differs);
        QCOMPARE(pretestWordingDiffers(first, second), differs);
        // The rows put the untrimmed text in the first column only. The swapped call checks that
        // the second argument is trimmed as well and that the order does not affect the answer.
        QCOMPARE(pretestWordingDiffers(second, first), differs);
    }

    void guidanceAndConsistency()
    {
        // With both flags false only the missing set is announced at the start, so that message
        // comes before the one about active questions.
        QVERIFY(pretestGuidanceText(false, false, {}).startsWith("Empty state: there is no reviewed question set yet."));
        QVERIFY(pretestGuidanceText(true, false, {}).startsWith("Empty state: the selected question set has no active"));
        // The general advice appears when neither empty state applies and there are no items.
        QCOMPARE(pretestGuidanceText(true, true, {}),
                 QStringLiteral("Guidance: confirm understanding, preserve scope, and document wording changes clearly."));
        // A missing set gives one empty state line and the item gives a second. The item is shown
        // as its third and fourth fields joined by a colon, so neither "pretest_review" nor "info"
        // reaches the text.
        const QStringList withItem =
            pretestGuidanceText(false, true, {GuidanceItem{"pretest_review", "info", "T", "x"}}).split('\n');
        QCOMPARE(withItem.size(), 2);
        QCOMPARE(withItem.at(1), QStringLiteral("T: x"));

        QCOMPARE(pretestConsistencyText({}),
                 QStringLiteral("Consistency QA: no pretest wording drift or unresolved review issues detected."));
        QVector<RuleHit> hits;
        // Counting from 1 makes the number in each text equal to the hit's position, which the
        // check of the last line relies on.
        for (int i = 1; i <= 7; ++i)
            hits << RuleHit{"pretest_review", "questions_v2", i, "c", "warning", QString("hit %1").arg(i)};
        const QStringList lines = pretestConsistencyText(hits).split('\n');
        // The heading reports all seven hits, but only the first five are listed in their given
        // order: 1 + 5 = 6 lines, ending with hit 5.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.first(), QStringLiteral("Consistency QA: 7 pretest warning(s)."));
        QCOMPARE(lines.last(), QStringLiteral("hit 5"));
    }

    void inHebrew()
    {
        RowsTranslator hebrew(1);
        QVERIFY(QCoreApplication::installTranslator(&hebrew));
        QuestionSetPretestReviewRecord r;
        r.is_locked = true;
        r.lock_reason = "QA";
        // The expected text is put together from two separate rows. The separator belongs to the
        // reason's row, so changing it in the source text also changes the key the translation is
        // found by.
        QCOMPARE(pretestLockStateText(r), hebrew.value("Locked") + hebrew.value(" | Reason: %1").replace("%1", "QA"));
        QCOMPARE(pretestGuidanceText(true, true, {}),
                 hebrew.value("Guidance: confirm understanding, preserve scope, and document wording changes clearly."));
        // The translator is a local object and the other tests expect English, so it must not stay
        // installed. If a comparison above fails, the function returns before this line and the
        // QTranslator destructor removes it instead.
        QCoreApplication::removeTranslator(&hebrew);
    }
};

QTEST_MAIN(tst_PretestReviewTexts)
#include "tst_PretestReviewTexts.moc"
