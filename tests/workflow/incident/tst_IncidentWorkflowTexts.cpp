/*
 * Covers the fixed texts and small lookups of the incident workflow: table headers, exam type and
 * language lists, the warnings block, choice texts, and searches by id. The headers and one
 * language name are also read with a RowsTranslator installed, since the functions translate when
 * they are called. The lookup tests mix unsaved rows, duplicates and unknown ids to fix what each
 * search returns. The tests share no data of their own, and those that install a translator remove
 * it again.
 */
#include "tests/next/InterfaceRowsTranslator.h"

#include "workflow/incident/IncidentWorkflowTexts.h"

#include <QCoreApplication>
#include <QtTest>

// Lets QVariant hold the enum, which addColumn and QFETCH need to pass it from headers_data to
// headers.
Q_DECLARE_METATYPE(IncidentWorkflowTable)

namespace {

QuestionRecord questionIncidentWorkflowTexts(int id, int sequence, const QString &text)
{
    QuestionRecord q;
    q.question_id = id;
    q.sequence_no = sequence;
    q.question_text = text;
    return q;
}

IncidentIssueRecord issueIncidentWorkflowTexts(int id, const QString &title, const QString &status)
{
    IncidentIssueRecord i;
    i.issue_id = id;
    i.issue_title = title;
    i.status_code = status;
    return i;
}

} // namespace

class IncidentWorkflowTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void headers_data()
    {
        QTest::addColumn<IncidentWorkflowTable>("table");
        QTest::addColumn<QStringList>("english");
        QTest::newRow("incidents") << IncidentWorkflowTable::Incidents << QStringList{"ID", "Case Number", "Title"};
        QTest::newRow("persons") << IncidentWorkflowTable::CasePersons
                                 << QStringList{"ID", "First Name", "Last Name", "Role"};
        QTest::newRow("facts") << IncidentWorkflowTable::Facts << QStringList{"ID", "Type", "Fact", "Relevant"};
        QTest::newRow("issues") << IncidentWorkflowTable::Issues
                                << QStringList{"ID", "Title", "Type", "Action", "Status"};
        QTest::newRow("sets") << IncidentWorkflowTable::QuestionSets
                              << QStringList{"ID", "Set Name", "Issue", "Examinee", "Version", "Status"};
        QTest::newRow("questions") << IncidentWorkflowTable::Questions
                                   << QStringList{"Seq", "Type", "Question", "Time", "Scored", "Active"};
        QTest::newRow("pretest") << IncidentWorkflowTable::PretestReviews
                                 << QStringList{"Seq", "Question", "Status", "Reviewed At"};
    }

    // Every header is listed in English and has a Hebrew row in the text table.
    void headers()
    {
        QFETCH(IncidentWorkflowTable, table);
        QFETCH(QStringList, english);
        QCOMPARE(incidentWorkflowHeaders(table), english);
        RowsTranslator translator(1);
        QCoreApplication::installTranslator(&translator);
        // Read while the translator is installed, since the texts are looked up at the call. It is
        // removed before the checks, which then compare finished strings.
        const QStringList hebrew = incidentWorkflowHeaders(table);
        QCoreApplication::removeTranslator(&translator);
        // Equal sizes are required before the loop, as it indexes both lists by the same i.
        QCOMPARE(hebrew.size(), english.size());
        for (int i = 0; i < english.size(); ++i) {
            // Fails with the header's own text when the table has no row for it.
            QVERIFY2(translator.has(english.at(i)), qPrintable(english.at(i)));
            QCOMPARE(hebrew.at(i), translator.value(english.at(i)));
        }
    }

    void fixedLists()
    {
        const CodeTable &examTypes = incidentWorkflowExamTypeCodes();
        // A failed size check leaves the test before at() could run past the end.
        QCOMPARE(examTypes.size(), 3);
        QCOMPARE(examTypes.at(0).code, QStringLiteral("specific_issue"));
        QCOMPARE(QString::fromLatin1(examTypes.at(0).label), QStringLiteral("Specific Issue"));
        QCOMPARE(examTypes.at(1).code, QStringLiteral("knowledge_issue"));
        QCOMPARE(examTypes.at(2).code, QStringLiteral("single_issue"));
        QCOMPARE(QString::fromLatin1(examTypes.at(2).label), QStringLiteral("Single Issue"));

        const auto languages = incidentWorkflowLanguageItems();
        QStringList codes;
        QStringList names;
        // Each item holds the shown name first and the stored code second.
        for (const auto &item : languages) {
            names << item.first;
            codes << item.second;
        }
        QCOMPARE(codes, (QStringList{"en", "he", "ar", "ru", "fr", "es"}));
        QCOMPARE(names, (QStringList{"English", "Hebrew", "Arabic", "Russian", "French", "Spanish"}));
        RowsTranslator translator(1);
        QCoreApplication::installTranslator(&translator);
        // The list is built again because languages was filled before the translator was installed
        // and stays English. Item 1 is Hebrew, as in the order above.
        const QString hebrewName = incidentWorkflowLanguageItems().at(1).first;
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(hebrewName, QStringLiteral("עברית"));
    }

    void codeLabels_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("shown");
        QTest::newRow("known") << "knowledge_issue" << "Knowledge Issue";
        QTest::newRow("unknown") << "polygraph_x" << "polygraph_x";
        // Codes match with their case; a miss returns the code itself, so an unknown stored value
        // stays visible.
        QTest::newRow("case differs") << "Single_Issue" << "Single_Issue";
        QTest::newRow("empty") << "" << "";
    }

    void codeLabels()
    {
        QFETCH(QString, code);
        QFETCH(QString, shown);
        QCOMPARE(codeTableLabel(incidentWorkflowExamTypeCodes(), code), shown);
    }

    void warningsBlock()
    {
        // No warnings give an empty string, heading included, so the result can be appended
        // without a test. Otherwise two newlines come first and each warning ends with one.
        QCOMPARE(incidentWorkflowWarningsBlock({}), QString());
        QCOMPARE(incidentWorkflowWarningsBlock({"First.", "Second."}),
                 QStringLiteral("\n\nWarnings:\nFirst.\nSecond.\n"));
        QCOMPARE(incidentWorkflowYesNo(true), QStringLiteral("Yes"));
        QCOMPARE(incidentWorkflowYesNo(false), QStringLiteral("No"));
    }

    void choiceTexts()
    {
        // Of the statuses tried here, only "primary" adds the bracketed suffix.
        QCOMPARE(questionSetIssueChoiceText(issueIncidentWorkflowTexts(1, "Cash box removal", "primary")),
                 QStringLiteral("Cash box removal [primary]"));
        QCOMPARE(questionSetIssueChoiceText(issueIncidentWorkflowTexts(1, "Cash box removal", "active")), QStringLiteral("Cash box removal"));
        // Status codes compare exactly.
        QCOMPARE(questionSetIssueChoiceText(issueIncidentWorkflowTexts(1, "Cash box removal", "Primary")), QStringLiteral("Cash box removal"));
        QCOMPARE(questionSetExamineeChoiceText("Ann Archer", "Examinee"), QStringLiteral("Ann Archer - Examinee"));
        // With no name the separator is dropped too, leaving the role alone.
        QCOMPARE(questionSetExamineeChoiceText("", "Examinee"), QStringLiteral("Examinee"));
    }

    void lookupsById()
    {
        // Two rows share id 4, and the search returns the first, Saved.
        const QVector<IncidentIssueRecord> issues{issueIncidentWorkflowTexts(0, "Unsaved", "draft"), issueIncidentWorkflowTexts(4, "Saved", "active"),
                                                  issueIncidentWorkflowTexts(4, "Duplicate", "active")};
        QCOMPARE(issueTitleById(issues, 4), QStringLiteral("Saved"));
        QCOMPARE(issueTitleById(issues, 9), QString());
        // Id 0 names no stored record and must not pick the unsaved row.
        QCOMPARE(issueTitleById(issues, 0), QString());

        CasePersonRecord unsaved;
        unsaved.first_name = QStringLiteral("New");
        CasePersonRecord saved;
        saved.case_person_id = 7;
        saved.first_name = QStringLiteral("Ann");
        const QVector<CasePersonRecord> persons{unsaved, saved};
        // Id 0 and an unknown id both give a null pointer, so callers must check before reading
        // the record.
        QVERIFY(casePersonById(persons, 0) == nullptr);
        QCOMPARE(casePersonById(persons, 7)->first_name, QStringLiteral("Ann"));
        QVERIFY(casePersonById(persons, 8) == nullptr);
    }

    void pretestRows_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("questionId");
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QString>("text");
        // A question that is found supplies its own sequence number: row 0 shows 3, not 1.
        QTest::newRow("found") << 0 << 11 << "3" << "Did you take it?";
        QTest::newRow("first of two") << 1 << 12 << "5" << "First twelve";
        // With no matching question the number falls back to row + 1, here 2 + 1 = 3, and the text
        // is empty.
        QTest::newRow("removed question") << 2 << 99 << "3" << "";
        QTest::newRow("no question id") << 0 << 0 << "1" << "";
    }

    void pretestRows()
    {
        QFETCH(int, row);
        QFETCH(int, questionId);
        QFETCH(QString, sequence);
        QFETCH(QString, text);
        // The unsaved question has sequence 1, the same as the fallback for row 0, so in the last
        // case only the empty text shows that id 0 was not matched.
        const QVector<QuestionRecord> questions{questionIncidentWorkflowTexts(0, 1, "Unsaved"), questionIncidentWorkflowTexts(11, 3, "Did you take it?"),
                                                questionIncidentWorkflowTexts(12, 5, "First twelve"), questionIncidentWorkflowTexts(12, 6, "Second twelve")};
        const auto shown = pretestReviewRowQuestion(row, questionId, questions);
        QCOMPARE(shown.first, sequence);
        QCOMPARE(shown.second, text);
    }
};

QTEST_GUILESS_MAIN(IncidentWorkflowTextsTest)
#include "tst_IncidentWorkflowTexts.moc"
