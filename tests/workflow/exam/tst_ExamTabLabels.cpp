/*
 * Checks the short texts the exam tab shows: a person's joined name, the list of review statuses,
 * the label of a stored pretest status and the question asked before a question set is deleted.
 * Slots with a partner ending in _data run once per row of that table. Where Hebrew is expected,
 * the text is read while a RowsTranslator is installed, and the translator is taken out before the
 * result is checked, so a failing check does not leave the slot with Hebrew still active.
 */
#include "tests/next/InterfaceRowsTranslator.h"

#include "workflow/exam/ExamTabLabels.h"

#include <QCoreApplication>
#include <QtTest>

class ExamTabLabelsTest : public QObject
{
    Q_OBJECT

private slots:
    void displayName_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("shown");
        QTest::newRow("both") << "Ann" << "Archer" << "Ann Archer";
        QTest::newRow("no first name") << "" << "Archer" << "Archer";
        QTest::newRow("no last name") << "Ann" << "" << "Ann";
        QTest::newRow("neither") << "" << "" << "";
        // Only the ends are trimmed: blanks inside the names stay as typed.
        QTest::newRow("blanks around") << "  Ann " << " Archer\t" << "Ann   Archer";
        QTest::newRow("only blanks") << "  " << "\t" << "";
    }

    void displayName()
    {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, shown);
        CasePersonRecord person;
        person.first_name = first;
        person.last_name = last;
        // The expected values fit joining with one blank first and trimming the result afterwards:
        // "  Ann " and " Archer\t" keep three blanks in the middle, one from each name plus the
        // joining one. With a name missing, the joining blank falls at an end and goes too.
        QCOMPARE(casePersonDisplayName(person), shown);
    }

    void reviewStatusTable()
    {
        const CodeTable &table = reviewStatusCodes();
        // A failed QCOMPARE returns from the slot, so a shorter table stops here and at(2) below
        // is not reached out of range.
        QCOMPARE(table.size(), 3);
        const QStringList codes{table.at(0).code, table.at(1).code, table.at(2).code};
        QCOMPARE(codes, (QStringList{"draft", "reviewed", "approved"}));
        const QStringList labels{QString::fromLatin1(table.at(0).label), QString::fromLatin1(table.at(1).label),
                                 QString::fromLatin1(table.at(2).label)};
        QCOMPARE(labels, (QStringList{"Draft", "Reviewed", "Approved"}));
        // Built once: every caller sees the same table.
        QCOMPARE(&reviewStatusCodes(), &table);
    }

    void pretestStatus_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("hebrew");
        QTest::newRow("pending") << "pending" << "Pending" << "ממתין";
        QTest::newRow("understood") << "understood" << "Understood" << "הובן";
        QTest::newRow("not understood") << "not_understood" << "Not understood" << "לא הובן";
        QTest::newRow("clarified") << "clarified" << "Clarified" << "הובהר";
        QTest::newRow("completed") << "completed" << "Completed" << "הושלם";
        QTest::newRow("locked") << "locked" << "Locked" << "נעול";
        QTest::newRow("draft") << "draft" << "Draft" << "טיוטה";
        QTest::newRow("in progress") << "in_progress" << "In progress" << "בתהליך";
        // Anything else comes back as stored and is never translated, even when it reads like a
        // label that has a translation.
        QTest::newRow("empty") << "" << "" << "";
        // Codes match by exact case and blanks: "locked" gives נעול in Hebrew, while "Locked" and
        // " locked" come back unchanged in both languages.
        QTest::newRow("capitalised") << "Locked" << "Locked" << "Locked";
        QTest::newRow("label as code") << "Pending" << "Pending" << "Pending";
        QTest::newRow("blank around") << " locked" << " locked" << " locked";
        QTest::newRow("unknown") << "waiting_for_counsel" << "waiting_for_counsel" << "waiting_for_counsel";
    }

    void pretestStatus()
    {
        QFETCH(QString, code);
        QFETCH(QString, english);
        QFETCH(QString, hebrew);
        QCOMPARE(pretestReviewStatusLabel(code), english);
        RowsTranslator translator(1);
        // The rows for unknown codes expect the same text in both languages, so they would pass
        // with an empty translator and prove nothing; this check rules that out.
        QVERIFY(!translator.isEmpty());
        QCoreApplication::installTranslator(&translator);
        const QString translated = pretestReviewStatusLabel(code);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(translated, hebrew);
    }

    void deleteQuestion()
    {
        // U+2066 and U+2069 open and close a left-to-right isolate. They keep the number and the
        // set name in their own reading order inside a right-to-left sentence, and the English
        // text carries them as well.
        const QString lri(QChar(0x2066));
        const QString pdi(QChar(0x2069));
        QCOMPARE(deleteQuestionSetQuestion(12, QStringLiteral("Cash box v1")),
                 "Delete question set " + lri + "12" + pdi + " \"" + lri + "Cash box v1" + pdi
                     + "\" and its questions? This cannot be undone.");
        // A name holding a placeholder is shown as typed, not filled again.
        QVERIFY(deleteQuestionSetQuestion(3, QStringLiteral("%1 set")).contains(lri + "%1 set" + pdi));

        RowsTranslator translator(1);
        QCoreApplication::installTranslator(&translator);
        const QString hebrew = deleteQuestionSetQuestion(12, QStringLiteral("Cash box v1"));
        QCoreApplication::removeTranslator(&translator);
        QVERIFY2(hebrew.startsWith(QStringLiteral("למחוק")), qPrintable(hebrew));
        // The translated sentence may place the values elsewhere, but both must still arrive with
        // their isolate marks.
        QVERIFY(hebrew.contains(lri + "12" + pdi));
        QVERIFY(hebrew.contains(lri + "Cash box v1" + pdi));
    }
};

QTEST_GUILESS_MAIN(ExamTabLabelsTest)
#include "tst_ExamTabLabels.moc"
