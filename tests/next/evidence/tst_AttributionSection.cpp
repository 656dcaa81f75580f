/*
 * Compares the HTML that nativeReviewedAttributionHtml builds from a preserved attribution object
 * with the exact text expected. The helpers build a complete attribution and a single
 * presentation, and the tests then vary the answer, the contract or the value types. Output is a
 * fixed head, one table row per presentation and a fixed tail, so kHead and kTail must change
 * together with the wording in the section itself.
 */
#include "next/evidence/AttributionSection.h"

#include "evidence/KestrilonNextError.h"

#include <QJsonArray>
#include <QtTest>

namespace {

// %1 to %4 take the reviewer, the reason, the axis caption and the answer notice, in that order.
// The heading row holds one "<tr>", which the row counts below include.
const QString kHead = QStringLiteral(
    "<h2>Native frozen questions and recorded operator selections</h2><p>Reviewer: %1<br>Review rationale: %2</p><p>%3"
    "</p><p>%4</p><table><tr><th>Presentation / exact frozen question</th><th>Recorded operator selection / state</th>"
    "<th>Explicit reviewed record bounds</th></tr>");
const QString kTail = QStringLiteral(
    "</table><p>Preserved JSON self-consistency only. No authenticated origin, current-file verification, "
    "speech-duration determination or professional qualification.</p>");

// The reviewer name contains angle brackets, an ampersand and quotes, so any output that skips
// escaping differs from the expected text.
QJsonObject attribution(const QJsonArray &presentations)
{
    return QJsonObject{{"contract", "native-reviewed-recording-attribution-1"},
                       {"reviewer", "Dana <Levi> & \"Co\""},
                       {"reason", "Second look"},
                       {"axis_caption", "Record index axis"},
                       {"answer_notice", "Operator selection as recorded"},
                       {"presentations", presentations}};
}

// An undefined answer leaves the key out, while a null answer stores the key with a null value;
// the tests need both forms.
QJsonObject presentationAttributionSection(const QJsonValue &answer)
{
    QJsonObject p{{"presentation_id", "native-abc-p1"},
                  {"question_type", "relevant"},
                  {"question_text", "Did you take the <b>money</b>?"},
                  {"operator_state", "answered"},
                  {"reviewed_record_indices",
                   QJsonObject{{"baseline_start_record", 10}, {"question_onset_record", 20}, {"question_offset_record", 30},
                               {"answer_onset_record", 30}, {"answer_offset_record", 40}, {"recovery_end_record", 60}}}};
    if (!answer.isUndefined())
        p.insert("recorded_operator_answer", answer);
    return p;
}

// Only KestrilonNext::Error is turned into text; any other exception type escapes and is not
// mistaken for a refusal.
QString failureOfAttributionSection(const QJsonObject &object)
{
    try {
        nativeReviewedAttributionHtml(object);
    } catch (const KestrilonNext::Error &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}

}

class tst_AttributionSection : public QObject
{
    Q_OBJECT

private slots:
    void emptyAndForeign()
    {
        // An empty object means there is no attribution and gives an empty string, whereas a
        // non-empty object without the right contract is refused.
        QCOMPARE(nativeReviewedAttributionHtml(QJsonObject()), QString());
        const QString message = QStringLiteral("Native reviewed attribution is inconsistent; retain the preserved source");
        QCOMPARE(failureOfAttributionSection(QJsonObject{{"reviewer", "x"}}), message);
        QCOMPARE(failureOfAttributionSection(QJsonObject{{"contract", "native-reviewed-recording-attribution-2"}}), message);
    }

    void withoutPresentations()
    {
        const QString expected = kHead.arg("Dana &lt;Levi&gt; &amp; &quot;Co&quot;", "Second look", "Record index axis",
                                           "Operator selection as recorded")
                                 + kTail;
        // With no presentations the table keeps its heading row, and the tail follows directly.
        QCOMPARE(nativeReviewedAttributionHtml(attribution(QJsonArray())), expected);
    }

    void answers_data()
    {
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<QString>("text");
        // Only real JSON booleans count as a selection. Null, a missing key and even the text
        // "yes" read as no recorded selection.
        QTest::newRow("true") << QJsonValue(true) << "Yes";
        QTest::newRow("false") << QJsonValue(false) << "No";
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "No recorded selection";
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "No recorded selection";
        QTest::newRow("text yes") << QJsonValue("yes") << "No recorded selection";
    }

    void answers()
    {
        QFETCH(QJsonValue, answer);
        QFETCH(QString, text);
        const QString html = nativeReviewedAttributionHtml(attribution(QJsonArray{presentationAttributionSection(answer)}));
        // The bounds appear in time order. QJsonObject keeps its keys sorted by name, which would
        // put answer_offset_record first, so this order cannot come from iterating over the
        // object.
        const QString row = QStringLiteral(
            "<tr><td>native-abc-p1 / relevant<br>Did you take the &lt;b&gt;money&lt;/b&gt;?</td><td>%1 / answered<br>"
            "Expected setting: unavailable in this projection</td><td>baseline_start_record=10; question_onset_record=20; "
            "question_offset_record=30; answer_onset_record=30; answer_offset_record=40; recovery_end_record=60</td></tr>")
                                .arg(text);
        QVERIFY(html.endsWith(row + kTail));
        // One heading row plus one presentation row.
        QCOMPARE(html.count("<tr>"), 2);
    }

    void wrongTypesReadAsEmpty()
    {
        // Wrong types do not raise an error: the numeric id reads as empty text and the string in
        // place of the bounds reads as an empty object.
        QJsonObject p{{"presentation_id", 5}, {"reviewed_record_indices", "none"}};
        const QString html = nativeReviewedAttributionHtml(attribution(QJsonArray{p, QJsonValue(7)}));
        QVERIFY(html.contains("<tr><td> / <br></td><td>No recorded selection / <br>Expected setting"));
        // Bounds that cannot be read are printed as 0, so a 0 in this table does not prove that
        // record 0 was recorded.
        QVERIFY(html.contains("baseline_start_record=0; question_onset_record=0;"));
        // The heading and two presentations: the bare number 7 still gets a row of its own, filled
        // with defaults.
        QCOMPARE(html.count("<tr>"), 3);
    }
};

QTEST_GUILESS_MAIN(tst_AttributionSection)
#include "tst_AttributionSection.moc"
