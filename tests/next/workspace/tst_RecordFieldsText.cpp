/*
 * Checks the plain text made from a person record and from a list of review records. Small
 * builders supply the JSON, the data rows compare the complete English text, and hebrew() runs the
 * same records through a translator. Whole strings are compared, so the order of the lines, the
 * omitted fields and the invisible direction marks all count.
 */
#include "tests/next/InterfaceRowsTranslator.h"

#include "next/workspace/RecordFieldsText.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace KestrilonNext;

namespace {

// The Unicode left-to-right isolate and its closing mark. Inside right-to-left text they keep the
// characters of an id, digest or timestamp in their own order and stop them from reordering the
// words around them.
const QChar lri(0x2066);
const QChar pdi(0x2069);

// Builds the expected form of machine values. The marks are invisible, so a mismatch can look like
// two equal strings in the test output. Names and notes are expected without them.
QString isolated(const QString &text)
{
    return lri + text + pdi;
}

const QString personId = QStringLiteral("0a0a0a0a-1111-2222-3333-444444444444");
const QString wordingDigest = QStringLiteral("5f2c9e0d7a41b3c86e1f0a92d4b7c3e8a6f5d1029384756abcdef0123456789a");

// Contains three special cases: an empty contact, which must produce no line; a background with a
// line break, which must stay; and a source code, which must appear as a readable label.
QJsonObject fullPerson()
{
    return QJsonObject{{"id", personId},
                       {"name", "Mira Castellan"},
                       {"language", "Hebrew; interpreter not needed"},
                       {"birth", "1984"},
                       {"occupation", "warehouse clerk"},
                       {"contact", ""},
                       {"background", "Two statements\nsecond on 3 May"},
                       {"source", "operator_entry_unverified"}};
}

// A review of a single kind. Its contract member does not appear in the expected text, so adding a
// line for it would break the comparison.
QJsonObject separateReview()
{
    return QJsonObject{{"id", "r-0001"},
                       {"contract", "question-review-2"},
                       {"kind", "comprehension"},
                       {"decision", "deferred"},
                       {"reviewer", "Examiner A"},
                       {"note", "Term \"van\" to be agreed"},
                       {"wording_digest", wordingDigest},
                       {"dependency_digest", "d-42"},
                       {"reviewed_at", "2026-12-15T06:01:02.003Z"}};
}

// The older form of record, with a yes or no for understanding in place of kind and decision, and
// without note, dependency digest or id. Its text gets a heading of its own and no lines for what
// it lacks.
QJsonObject legacyReview()
{
    return QJsonObject{{"reviewer", "Examiner B"},
                       {"understood", true},
                       {"wording_digest", wordingDigest},
                       {"reviewed_at", "2025-01-02T03:04:05.006Z"}};
}

}

class tst_RecordFieldsText : public QObject
{
    Q_OBJECT

private slots:
    void person_data()
    {
        QTest::addColumn<QJsonObject>("person");
        QTest::addColumn<QString>("expected");
        QTest::newRow("every member; empty contact left out") << fullPerson()
            << QStringLiteral("Full name: Mira Castellan\nLanguage / comprehension: Hebrew; interpreter not needed\n"
                              "Birth date / precision: 1984\nOccupation / functional background: warehouse clerk\n"
                              "Relevant background, sources, accommodations and limitations: Two statements\n"
                              "second on 3 May\nEntry source: Operator entry, unverified\nID: ")
                   + isolated(personId);
        // Absent members are treated like the empty contact above: no label is printed without a
        // value.
        QTest::newRow("required members only") << QJsonObject{{"id", "p-1"}, {"name", "N"}, {"language", "en"}}
            << QStringLiteral("Full name: N\nLanguage / comprehension: en\nID: ") + isolated(QStringLiteral("p-1"));
    }

    // The examinee view shows the person record as labelled fields, never as JSON.
    void person()
    {
        QFETCH(QJsonObject, person);
        QFETCH(QString, expected);
        QCOMPARE(personFieldsText(person), expected);
    }

    void reviews_data()
    {
        QTest::addColumn<QJsonArray>("reviews");
        QTest::addColumn<QString>("expected");
        // The two expected blocks are built once and used again for the mixed history, so that row
        // tests only how records are joined: in the order given, with one blank line between them.
        const QString separate =
            QStringLiteral("Kind: Comprehension\nDecision: deferred\nReviewer: Examiner A\nNote: Term \"van\" to be "
                           "agreed\nReviewed at: ")
            + isolated(QStringLiteral("2026-12-15T06:01:02.003Z")) + QStringLiteral("\nWording digest: ")
            + isolated(wordingDigest) + QStringLiteral("\nDependency digest: ") + isolated(QStringLiteral("d-42"))
            + QStringLiteral("\nID: ") + isolated(QStringLiteral("r-0001"));
        const QString legacy =
            QStringLiteral("Combined wording and comprehension review (historical)\nReviewer: Examiner B\n"
                           "Understood: yes\nReviewed at: ")
            + isolated(QStringLiteral("2025-01-02T03:04:05.006Z")) + QStringLiteral("\nWording digest: ")
            + isolated(wordingDigest);
        // An empty history gives a sentence, so the user can tell that nothing is recorded from a
        // view that failed to fill.
        QTest::newRow("none") << QJsonArray() << QStringLiteral("No review recorded yet.");
        QTest::newRow("separate decision") << QJsonArray{separateReview()} << separate;
        QTest::newRow("historical combined, then separate, in stored order")
            << QJsonArray{legacyReview(), separateReview()} << legacy + QStringLiteral("\n\n") + separate;
    }

    // Retained reviews read as labelled fields with their codes by label and their digests whole.
    void reviews()
    {
        QFETCH(QJsonArray, reviews);
        QFETCH(QString, expected);
        QCOMPARE(reviewHistoryText(reviews), expected);
    }

    // In Hebrew every label and stored code is translated; names, notes, ids and digests stay as stored.
    void hebrew()
    {
        RowsTranslator translator(1);
        // Fails early if no rows were loaded, before the label checks could fail for a less
        // obvious reason.
        QVERIFY(!translator.isEmpty());
        QCoreApplication::installTranslator(&translator);
        // Both texts are made while the translator is installed, and it is removed before the
        // checks that follow. A failing check therefore cannot leave Hebrew active for another
        // test.
        const QString person = personFieldsText(fullPerson());
        const QString reviews = reviewHistoryText(QJsonArray{legacyReview(), separateReview()});
        QCoreApplication::removeTranslator(&translator);
        for (const char *label : {"Full name", "Language / comprehension", "Birth date / precision",
                                  "Occupation / functional background",
                                  "Relevant background, sources, accommodations and limitations", "Entry source",
                                  "Operator entry, unverified", "ID"}) {
            // Three conditions are needed together: the label is known to the translator, its
            // translation is in the text, and the English form is gone. The last one catches a
            // label that is shown in both languages.
            QVERIFY2(translator.has(QString::fromUtf8(label)), label);
            QVERIFY2(person.contains(translator.value(QString::fromUtf8(label))), label);
            // ID is exempt from the absence check, so a translation that keeps those two letters
            // can pass.
            if (qstrcmp(label, "ID") != 0)
                QVERIFY2(!person.contains(QString::fromUtf8(label)), label);
        }
        for (const char *label : {"Combined wording and comprehension review (historical)", "Kind", "Comprehension",
                                  "Decision", "deferred", "Reviewer", "Note", "Understood", "yes", "Reviewed at",
                                  "Wording digest", "Dependency digest"}) {
            QVERIFY2(translator.has(QString::fromUtf8(label)), label);
            QVERIFY2(reviews.contains(translator.value(QString::fromUtf8(label))), label);
        }
        QVERIFY(!reviews.contains(QStringLiteral("Reviewer")));
        QVERIFY(person.contains(QStringLiteral("Mira Castellan")));
        // Stored values must survive translation unchanged, including the direction marks around
        // the id.
        QVERIFY(person.contains(isolated(personId)));
        QVERIFY(reviews.contains(isolated(wordingDigest)));
        QVERIFY(reviews.contains(QStringLiteral("Term \"van\" to be agreed")));
    }
};

// Only text is produced here, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(tst_RecordFieldsText)
#include "tst_RecordFieldsText.moc"
