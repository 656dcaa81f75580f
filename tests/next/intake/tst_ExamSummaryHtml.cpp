/*
 * Checks the HTML page that renderExamSummaryHtml builds from an exam summary held as JSON.
 * Helpers in the unnamed namespace build a small summary that the renderer accepts; tests add or
 * alter members, render it and compare exact fragments of the resulting text. For the measure
 * table, measureRows turns the page back into plain rows, so that counts, order and number formats
 * can be compared directly. The tests share no members, but the locale test changes process-wide
 * settings and must set them back before its checks. The last test takes its summary from a real
 * store instead of from hand-written JSON.
 */
#include "tests/next/AnalysisTestSupport.h"

#include "next/intake/ExamSummaryHtml.h"

#include <QLocale>
#include <QRegularExpression>

#include <clocale>
#include <cstdio>

using namespace StoreTest;
using KestrilonNext::renderExamSummaryHtml;

namespace {

// Stands for a call that raised nothing. The acceptance test compares it with the result of
// messageOf, and also uses it to decide whether a page or an empty string must follow.
const QString noErrorExamSummaryHtml = QStringLiteral("<no error>");
// One text covers all three required members, so the message alone does not tell which of them was
// refused.
const QString unsupported = QStringLiteral("Unsupported development summary");

// Written out here on its own, not taken from the renderer.
const QString expectedHead = QString::fromUtf8(
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
    "content=\"default-src 'none'; style-src 'unsafe-inline'\"><title>Development examination summary</title><style>"
    "body{font:14px Arial,sans-serif;margin:28px;color:#183049}h1{font-size:24px}table{border-collapse:collapse;"
    "width:100%;margin:12px 0}td,th{border:1px solid #ccd4df;padding:7px;text-align:left;vertical-align:top}"
    ".warning{background:#fff0bf;padding:12px}pre{white-space:pre-wrap;overflow-wrap:anywhere}</style></head><body>"
    "<h1>DEVELOPMENT DRAFT \u2014 Examination Review Summary</h1><p class=\"warning\">NOT A PROFESSIONAL KESTRILON "
    "REPORT. No truth/deception recommendation. No final approval or authenticated signature.</p>");

// The smallest summary the renderer accepts. acceptance shows that changing or removing any of
// these three members gets the summary refused, so a test that adds sections has to start from
// here or keep them.
QJsonObject minimal()
{
    return QJsonObject{{"contract", "exam-review-summary-1"},
                       {"professional_ready", false},
                       {"opinion_status", "not_assessable"}};
}

// Builds one time window of a measure. An undefined median or change leaves its member out, while
// a JSON null is stored as null, so callers can test absent and null values separately.
QJsonObject phase(const QJsonValue &median, const QJsonValue &change = QJsonValue(0.25),
                  const QString &status = QStringLiteral("available"))
{
    QJsonObject window{{"status", status}};
    if (!median.isUndefined())
        window.insert("median", median);
    if (!change.isUndefined())
        window.insert("median_change_from_baseline", change);
    return window;
}

// Gives the same median to five phases, so one measure becomes five table rows. QJsonObject keeps
// its keys sorted, which would put answer first; the baseline-to-recovery order that the tests
// expect in the page therefore has to come from the renderer, not from this loop.
QJsonObject measure(const QString &channel, const QJsonValue &median)
{
    QJsonObject m{{"channel", channel}, {"unit", "uS"}};
    for (const char *p : {"baseline", "question", "waiting_for_answer", "answer", "recovery"})
        m.insert(p, phase(median));
    return m;
}

// Puts the measures, named ch0, ch1 and so on, into a single presentation p1. The page should then
// hold five rows per measure: 600 measures stand for 3000 rows.
QJsonObject withMeasures(int measures, const QJsonValue &median = QJsonValue(1.5))
{
    QJsonArray list;
    for (int i = 0; i < measures; ++i)
        list.append(measure(QStringLiteral("ch%1").arg(i), median));
    QJsonObject summary = minimal();
    summary.insert("selected_analysis",
                   QJsonObject{{"recording_id", "rec-1"},
                               {"source_kind", "recorded_declared"},
                               {"presentations", QJsonArray{QJsonObject{{"presentation_id", "p1"}, {"measures", list}}}}});
    return summary;
}

QString render(const QJsonObject &summary)
{
    return renderExamSummaryHtml(summary);
}

// The cell texts of the measure rows, in order.
QStringList measureRows(const QString &html)
{
    QStringList rows;
    // The last header cell marks where the measure table begins, which keeps the question table
    // and its four-cell rows out of the slice. If that header is missing, both indexes are -1, the
    // slice is empty and no rows are returned.
    const int start = html.indexOf("<th>Change from baseline</th></tr>");
    const int end = html.indexOf("</table>", start);
    const QString table = html.mid(start, end - start);
    // A cell may hold anything but an opening angle bracket, so a row with markup inside a cell
    // does not match and lowers the row count. Escaped text still matches and is returned in its
    // escaped form.
    QRegularExpression row("<tr><td>([^<]*)</td><td>([^<]*)</td><td>([^<]*)</td><td>([^<]*)</td><td>([^<]*)</td><td>([^<]*)</td></tr>");
    auto it = row.globalMatch(table);
    while (it.hasNext()) {
        const auto m = it.next();
        // Joining the six cells lets a test compare a whole row as one string, such as p1|ch0 /
        // uS|baseline|available|1.5|0.25.
        rows << QStringList({m.captured(1), m.captured(2), m.captured(3), m.captured(4), m.captured(5), m.captured(6)})
                    .join('|');
    }
    return rows;
}

}

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot it is named after. A renamed test therefore needs its data slot renamed with it.
class tst_ExamSummaryHtml : public QObject
{
    Q_OBJECT

private slots:
    // The first column names the one edit that acceptance makes to the minimal summary, the second
    // the message it must lead to.
    void acceptance_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        // An empty change matches none of the edits, so the minimal summary is rendered as it
        // stands.
        QTest::newRow("as required") << "" << noErrorExamSummaryHtml;
        // professional_ready must be a real JSON false. QJsonValue::toBool gives false for text,
        // numbers, null and absent values too, so a renderer relying on it alone would let four of
        // these five rows through.
        QTest::newRow("professional_ready \"false\"") << "ready text" << unsupported;
        QTest::newRow("professional_ready 0") << "ready zero" << unsupported;
        QTest::newRow("professional_ready absent") << "ready absent" << unsupported;
        QTest::newRow("professional_ready true") << "ready true" << unsupported;
        QTest::newRow("professional_ready null") << "ready null" << unsupported;
        QTest::newRow("another contract") << "contract" << unsupported;
        QTest::newRow("contract absent") << "no contract" << unsupported;
        QTest::newRow("opinion_status assessable") << "opinion" << unsupported;
        QTest::newRow("opinion_status absent") << "no opinion" << unsupported;
        // The three required members stay valid here; the refusal comes from the nested
        // attribution contract and has its own message.
        QTest::newRow("foreign attribution contract") << "attribution" << "Native reviewed attribution is inconsistent; retain the preserved source";
    }

    void acceptance()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        QJsonObject summary = minimal();
        // The change column holds one word, so at most one of these edits applies and a refusal
        // can be traced to a single member.
        if (change == "ready text") summary.insert("professional_ready", "false");
        if (change == "ready zero") summary.insert("professional_ready", 0);
        if (change == "ready absent") summary.remove("professional_ready");
        if (change == "ready true") summary.insert("professional_ready", true);
        if (change == "ready null") summary.insert("professional_ready", QJsonValue::Null);
        if (change == "contract") summary.insert("contract", "exam-review-summary-2");
        if (change == "no contract") summary.remove("contract");
        if (change == "opinion") summary.insert("opinion_status", "assessable");
        if (change == "no opinion") summary.remove("opinion_status");
        if (change == "attribution")
            summary.insert("selected_analysis",
                           QJsonObject{{"native_recording_attribution", QJsonObject{{"contract", "something-else-1"}}}});
        // Declared outside the lambda so that it can be inspected afterwards. When render throws,
        // the assignment never happens and the string stays empty, which is what the refused rows
        // check.
        QString html;
        QCOMPARE(messageOf([&] { html = render(summary); }), message);
        if (message == noErrorExamSummaryHtml)
            QVERIFY(html.startsWith(expectedHead));
        else
            QVERIFY(html.isEmpty());
    }

    // Pins the text of a page whose optional members are all absent: the sections still appear,
    // with empty values, zero counts and empty JSON blocks, so a reader sees that something is
    // missing instead of finding no section.
    void fixedPageOfAnEmptySummary()
    {
        const QString html = render(minimal());
        QVERIFY(html.startsWith(expectedHead));
        QVERIFY(html.endsWith("<h2>Limitations</h2><p class=\"warning\"></p></body></html>"));
        QCOMPARE(html.count("<script"), 0);
        QVERIFY(html.contains("<p>Examinee:  | Case: <br>Exam:  | Stored state: </p>"));
        // A brace, a line break and a closing brace is how QJsonDocument writes an empty object in
        // its indented form.
        QVERIFY(html.contains("<h2>Exam setup \u2014 operator declarations, not legal clearance</h2><pre>{\n}\n</pre>"));
        QVERIFY(html.contains("<h2>Private examinee intake \u2014 state counts only</h2><pre>{\n}\n</pre>"));
        QVERIFY(html.contains("<p>No frozen snapshot \u2014 this is current draft evidence only.</p>"));
        QVERIFY(html.contains("<h2>Selected recording and coverage</h2><p>Recording:  | Declared source: <br>Questions "
                              "absent from this selected analysis: 0. This is NOT a clinical failure count.</p><p>No "
                              "imported analysis available. Missing measurements are not zeros.</p><table>"));
        // The header row is followed at once by the end of the table, so a summary without
        // measures yields no placeholder row.
        QVERIFY(html.contains("<th>Change from baseline</th></tr></table><h2>Separate examiner review history</h2>"));
        QVERIFY(html.contains("authenticated signatures.</p><h2>Rehearsal evidence (NOT recording clock)</h2>"));
        // These four texts depend on data that the minimal summary lacks: a saved opinion, more
        // rows than the limit, and an attributed recording.
        QVERIFY(!html.contains("Attributed examiner opinion"));
        QVERIFY(!html.contains("HTML shows"));
        QVERIFY(!html.contains("Native frozen questions"));
        QVERIFY(!html.contains("header metadata are current Store metadata"));

        // The sections in their fixed order.
        const QStringList headings = {"<h1>", "<p>Examinee: ", "<h2>Exam setup", "<h2>Private examinee intake",
                                      "<h2>Scoped dossier context", "<h2>Issue linkage", "<h2>Snapshot provenance",
                                      "<h2>Selected recording", "<table><tr><th>Scope / type", "<h2>Preparation declarations",
                                      "<h2>Descriptive channel", "<h2>Separate examiner review", "<h2>Rehearsal evidence",
                                      "<h2>Limitations"};
        // Starting at -1 lets the first heading sit at any position. A heading that is not found
        // also gives -1, which is never greater than the last position, so a missing section fails
        // the same check as a misplaced one.
        int last = -1;
        for (const QString &heading : headings) {
            const int at = html.indexOf(heading);
            QVERIFY2(at > last, qPrintable(heading));
            last = at;
        }
    }

    // Places markup in text that reaches the page by different routes: table cells, header lines,
    // paragraphs, an indented JSON block and the closing limitations.
    void summaryTextIsEscaped()
    {
        QJsonObject summary = minimal();
        // Covers the characters that are replaced, namely the ampersand, double quotes and angle
        // brackets, together with an apostrophe, which the expected text keeps unchanged.
        summary.insert("case", QJsonObject{{"title", "Tom & Jerry's \"van\" <b>"}});
        summary.insert("person", QJsonObject{{"name", "<img src=x onerror=alert(2)>"}});
        summary.insert("questions", QJsonArray{QJsonObject{{"scope", "frozen_set"},
                                                           {"type", "relevant"},
                                                           {"text", "<script>alert(1)</script>"},
                                                           {"coverage_state", "present_in_selected_analysis"},
                                                           {"current_review", QJsonObject{{"wording", "confirmed"}}}}});
        // The status has to be exactly this text, or the opinion section is left out and its
        // escaping would not be exercised. No version is given, hence the Version: 0 expected
        // below.
        summary.insert("examiner_opinion_draft",
                       QJsonObject{{"status", "attributed_human_draft_not_machine_conclusion"},
                                   {"examiner_name", "</p><script src=\"http://x\"></script>"},
                                   {"summary", "a<b"}});
        summary.insert("exam_setup", QJsonObject{{"scope", "<script>x</script>"}});
        summary.insert("limitations", "Don't \"trust\" <this>");
        const QString html = render(summary);
        // The fixed part of the page has no script or img element, so a single hit would mean that
        // summary text got through as markup.
        QCOMPARE(html.count("<script"), 0);
        QCOMPARE(html.count("<img"), 0);
        QVERIFY(html.contains("<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"));
        QVERIFY(html.contains("Case: Tom &amp; Jerry's &quot;van&quot; &lt;b&gt;<br>"));
        QVERIFY(html.contains("Examinee: &lt;img src=x onerror=alert(2)&gt; | Case"));
        QVERIFY(html.contains("Examiner: &lt;/p&gt;&lt;script src=&quot;http://x&quot;&gt;&lt;/script&gt; | Version: 0"));
        QVERIFY(html.contains("<p>a&lt;b</p>"));
        // The block is first written as JSON and then escaped, so the quotes of the JSON syntax
        // itself appear as entities as well.
        QVERIFY(html.contains("&quot;scope&quot;: &quot;&lt;script&gt;x&lt;/script&gt;&quot;"));
        QVERIFY(html.endsWith("<p class=\"warning\">Don't &quot;trust&quot; &lt;this&gt;</p></body></html>"));
        QCOMPARE(html.count("Content-Security-Policy"), 1);
    }

    // The rows sit on both sides of the limit of 5000 written rows. 1000 measures give exactly
    // 5000 and no note; 1001 give 5005, of which 5000 are written and the note appears.
    void measureRowsAreBounded_data()
    {
        QTest::addColumn<int>("measures");
        QTest::addColumn<int>("written");
        QTest::addColumn<bool>("note");
        QTest::newRow("1 measure") << 1 << 5 << false;
        QTest::newRow("1,000 measures (5,000 rows)") << 1000 << 5000 << false;
        QTest::newRow("1,001 measures (5,005 rows)") << 1001 << 5000 << true;
    }

    void measureRowsAreBounded()
    {
        QFETCH(int, measures);
        QFETCH(int, written);
        QFETCH(bool, note);
        const QString html = render(withMeasures(measures));
        const QStringList rows = measureRows(html);
        QCOMPARE(rows.size(), written);
        QCOMPARE(rows.first(), QStringLiteral("p1|ch0 / uS|baseline|available|1.5|0.25"));
        QCOMPARE(rows.at(4), QStringLiteral("p1|ch0 / uS|recovery|available|1.5|0.25"));
        // The note names the full number of rows, not the number left out: for 1001 measures it
        // reads 5000 of 5005.
        const QString expectedNote = QStringLiteral("<p>HTML shows 5000 of %1 measure rows to bound rendering. ALL measure "
                                                    "rows remain in development-summary.json and the source analysis; none "
                                                    "were discarded.</p>")
                                         .arg(5 * measures);
        QCOMPARE(html.contains(expectedNote), note);
        // The exact sentence is checked first, then its opening words alone, so that a note with
        // other wording or another total cannot slip into a page that should have none.
        QCOMPARE(html.contains("HTML shows"), note);
    }

    // The limit applies to the whole table, not to each presentation. Three presentations of 600
    // measures make 9000 rows; writing stops at 5000, inside the second one, yet the total in the
    // note must still include the third.
    void rowsAcrossPresentationsCountEveryRow()
    {
        QJsonObject summary = withMeasures(600);
        // QJsonObject and QJsonArray are values, so the parts taken out here are copies. Each
        // altered part has to be inserted back into its parent, from the inside out, or the
        // summary stays as it was.
        QJsonObject analysis = summary.value("selected_analysis").toObject();
        QJsonArray presentations = analysis.value("presentations").toArray();
        QJsonObject second = presentations.at(0).toObject();
        second.insert("presentation_id", "p2");
        presentations.append(second);
        presentations.append(second);
        analysis.insert("presentations", presentations);
        summary.insert("selected_analysis", analysis);
        const QString html = render(summary);
        const QStringList rows = measureRows(html);
        QCOMPARE(rows.size(), 5000);
        // The first presentation fills rows 0 to 2999, so row 3000 is the first one that belongs
        // to p2.
        QCOMPARE(rows.at(2999).section('|', 0, 0), QStringLiteral("p1"));
        QCOMPARE(rows.at(3000).section('|', 0, 0), QStringLiteral("p2"));
        QVERIFY(html.contains("<p>HTML shows 5000 of 9000 measure rows"));
    }

    // Numbers appear with at most eight significant digits: 0.123456789 is rounded to 0.12345679,
    // while 12345678 just fits and keeps its plain form. Ten digits, as in 1234567890, switch to
    // exponent notation.
    void numbers_data()
    {
        QTest::addColumn<QJsonValue>("median");
        QTest::addColumn<QString>("shown");
        QTest::newRow("5") << QJsonValue(5) << "5";
        // Values that are not JSON numbers are not converted, even when the text looks like a
        // number. They read as Unavailable, so they cannot be mistaken for a measured zero, which
        // the last row shows as 0.
        QTest::newRow("text 5") << QJsonValue("5") << "Unavailable";
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "Unavailable";
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "Unavailable";
        QTest::newRow("true") << QJsonValue(true) << "Unavailable";
        QTest::newRow("0.123456789") << QJsonValue(0.123456789) << "0.12345679";
        QTest::newRow("1234567890") << QJsonValue(1234567890.0) << "1.2345679e+09";
        QTest::newRow("-2.5") << QJsonValue(-2.5) << "-2.5";
        QTest::newRow("0.1") << QJsonValue(0.1) << "0.1";
        QTest::newRow("12345678") << QJsonValue(12345678.0) << "12345678";
        QTest::newRow("0") << QJsonValue(0.0) << "0";
    }

    void numbers()
    {
        QFETCH(QJsonValue, median);
        QFETCH(QString, shown);
        QJsonObject summary = withMeasures(1);
        QJsonObject analysis = summary.value("selected_analysis").toObject();
        QJsonObject presentation = analysis.value("presentations").toArray().at(0).toObject();
        // Only the baseline phase is present, and the value under test serves as both median and
        // change, so one row covers both columns. The status partial shows that an incomplete
        // window still displays its numbers.
        QJsonObject m{{"channel", "gsr"}, {"unit", "uS"}, {"baseline", phase(median, median, "partial")}};
        presentation.insert("measures", QJsonArray{m});
        analysis.insert("presentations", QJsonArray{presentation});
        summary.insert("selected_analysis", analysis);
        const QStringList rows = measureRows(render(summary));
        // The four absent phases still get their rows, so the count stays at five.
        QCOMPARE(rows.size(), 5);
        // A single arg call replaces both %1 markers, since QString::arg fills each occurrence of
        // the lowest-numbered marker.
        QCOMPARE(rows.at(0), QStringLiteral("p1|gsr / uS|baseline|partial|%1|%1").arg(shown));
        // A missing phase object: empty status, no numbers.
        QCOMPARE(rows.at(1), QStringLiteral("p1|gsr / uS|question||Unavailable|Unavailable"));
    }

    // Renders the same summary before and after a switch to French, which uses a decimal comma and
    // groups digits, and requires identical pages. The values include a fraction and integers long
    // enough to be grouped.
    void numbersIgnoreTheLocale()
    {
        QJsonObject summary = withMeasures(2, 0.123456789);
        summary.insert("questions_missing_from_selected_analysis", 1234567);
        summary.insert("examiner_opinion_draft",
                       QJsonObject{{"status", "attributed_human_draft_not_machine_conclusion"}, {"version", 1234}});
        const QString inC = render(summary);
        // setlocale returns null when the locale is not installed. Stopping here avoids comparing
        // two pages that were both made without French formatting.
        QVERIFY2(std::setlocale(LC_ALL, "fr_FR.UTF-8"), "fr_FR.UTF-8 must be generated (scripts/deps does it)");
        // The C library and Qt keep separate locale settings, so each gets its own probe. They
        // prove that the switch took effect; without them, equal pages would prove nothing.
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        const QString probeQt = QLocale().toString(1234.5);
        const QString inFrench = render(summary);
        // Both settings go back to C before any check, because QCOMPARE and QVERIFY return from
        // the method when they fail and would otherwise leave French in force for the tests that
        // follow.
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
        QCOMPARE(QByteArray(probe), QByteArray("0,5"));
        QVERIFY2(probeQt.contains(','), qPrintable(probeQt));
        QCOMPARE(inFrench, inC);
        QVERIFY(inFrench.contains("<td>0.12345679</td>"));
        QVERIFY(inFrench.contains("absent from this selected analysis: 1234567."));
        QVERIFY(inFrench.contains("| Version: 1234 |"));
    }

    // Integer fields show 0 for anything that is not a whole JSON number: 2.5 is neither cut to 2
    // nor rounded to 3. The large row, two to the power of 52, does not fit in 32 bits but is
    // exact as a double, so it must appear in full.
    void integersReadAsDecimalOrZero_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("7") << QJsonValue(7) << "7";
        QTest::newRow("text") << QJsonValue("7") << "0";
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "0";
        QTest::newRow("fraction") << QJsonValue(2.5) << "0";
        QTest::newRow("large") << QJsonValue(double(1LL << 52)) << "4503599627370496";
    }

    void integersReadAsDecimalOrZero()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, shown);
        QJsonObject summary = minimal();
        if (!value.isUndefined())
            summary.insert("questions_missing_from_selected_analysis", value);
        // The words on both sides fix where the number begins and ends; a page showing 2.5 or 70
        // could not pass as 0 or 7.
        QVERIFY(render(summary).contains(QStringLiteral("absent from this selected analysis: %1. This").arg(shown)));
    }

    // The section is shown for one exact status only. An unknown or absent status hides it, even
    // though opinionSection fills in the other opinion members in each case.
    void opinionSection_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("shown");
        QTest::newRow("attributed draft") << "attributed_human_draft_not_machine_conclusion" << true;
        QTest::newRow("no saved opinion") << "no_saved_opinion" << false;
        QTest::newRow("other text") << "released" << false;
        QTest::newRow("absent") << "" << false;
    }

    void opinionSection()
    {
        QFETCH(QString, status);
        QFETCH(bool, shown);
        QJsonObject opinion{{"examiner_name", "Avi Cohen"},
                            {"version", 3},
                            {"created_at", "2026-12-14T07:00:00.000Z"},
                            {"analysis_binding_status", "matched"},
                            {"analysis_binding_notice", "Bound."},
                            {"summary", "No significant findings"},
                            {"basis", "Charts"},
                            {"limitations", "Development data only"},
                            {"peer_review_state", "not_reviewed"}};
        // An empty status in the table means that the member is left out, not that it is stored as
        // empty text.
        if (!status.isEmpty())
            opinion.insert("status", status);
        QJsonObject summary = minimal();
        summary.insert("examiner_opinion_draft", opinion);
        const QString html = render(summary);
        // The expected text runs on into the next heading, so it also fixes the section's place
        // and rules out anything extra after it.
        const QString section = QStringLiteral(
            "<h2>Attributed examiner opinion DRAFT - not released</h2><p>Examiner: Avi Cohen | Version: 3 | UTC: "
            "2026-12-14T07:00:00.000Z</p><p>Analysis binding: matched. Bound.</p><p>No significant findings</p><p>Basis: "
            "Charts</p><p>Limitations: Development data only</p><p>Peer review: not_reviewed. Not an authenticated "
            "signature or machine conclusion.</p><h2>Snapshot provenance</h2>");
        QCOMPARE(html.contains(section), shown);
        // Needed for the hidden cases: the comparison above would also be false for a section that
        // is present but worded differently.
        QCOMPARE(html.contains("Attributed examiner opinion"), shown);
    }

    // Three questions cover the review cell: a current draft without a freeze decision, a frozen
    // question with a combined historical review, and a frozen question without any review.
    void questionRowNotes()
    {
        QJsonObject summary = minimal();
        const QJsonObject review{{"wording", "confirmed"}, {"comprehension", "pending"}, {"approved", true}};
        QJsonObject legacy = review;
        legacy.insert("legacy_combined", true);
        // Approval given as the text true does not count, so Q2 must read as not approved now. Q1
        // keeps the boolean and reads yes.
        legacy.insert("approved", "true");
        summary.insert("questions",
                       QJsonArray{QJsonObject{{"scope", "current_draft"}, {"type", "relevant"}, {"text", "Q1"},
                                              {"coverage_state", "not_present_in_selected_analysis"}, {"current_review", review}},
                                  QJsonObject{{"scope", "frozen_set"}, {"type", "control"}, {"text", "Q2"},
                                              {"coverage_state", "present_in_selected_analysis"},
                                              {"approval_at_freeze", false}, {"current_review", legacy}},
                                  QJsonObject{{"scope", "frozen_set"}, {"text", "Q3"}, {"approval_at_freeze", true}}});
        const QString html = render(summary);
        // Q1 has no approval_at_freeze, so the line about approval at freeze is absent instead of
        // reading no.
        QVERIFY(html.contains("<tr><td>current_draft / relevant</td><td>Q1</td><td>not_present_in_selected_analysis</td>"
                              "<td>Wording: confirmed<br>Comprehension: pending<br>Effective approval NOW: yes</td></tr>"));
        QVERIFY(html.contains("<tr><td>frozen_set / control</td><td>Q2</td><td>present_in_selected_analysis</td><td>Wording: "
                              "confirmed<br>Comprehension: pending<br>Effective approval NOW: no<br>Stored approval AT "
                              "FREEZE: no<br>Historical combined review retained; NOT two separate decisions.</td></tr>"));
        // Missing type and review leave empty values behind their labels, and current approval
        // falls back to no. The approval at freeze is read separately and still shows yes.
        QVERIFY(html.contains("<tr><td>frozen_set / </td><td>Q3</td><td></td><td>Wording: <br>Comprehension: <br>Effective "
                              "approval NOW: no<br>Stored approval AT FREEZE: yes</td></tr>"));
    }

    // A pair of current and at-freeze members becomes one JSON block holding only the halves that
    // exist. The intake has just the current half here, while the dossier has both.
    void countPairsAndBlocks()
    {
        QJsonObject summary = minimal();
        summary.insert("examinee_intake_current", QJsonObject{{"status", "recorded"}});
        summary.insert("case_dossier_current", QJsonObject{{"entry_count", 2}});
        summary.insert("case_dossier_at_freeze", QJsonObject{{"status", "no_frozen_snapshot"}});
        summary.insert("snapshot", QJsonObject{{"id", "s1"}, {"question_count", 2}});
        summary.insert("preparation_evidence_origin", "current_draft_declarations_not_device_verification");
        summary.insert("rehearsal", QJsonObject{{"state", "unverified_or_not_frozen"}});
        const QString html = render(summary);
        QVERIFY(html.contains("state counts only</h2><pre>{\n    &quot;current&quot;: {\n        &quot;status&quot;: "
                              "&quot;recorded&quot;\n    }\n}\n</pre>"));
        // at_freeze comes before current because the keys of a QJsonObject are sorted, whatever
        // order they were inserted in.
        QVERIFY(html.contains("counts only</h2><pre>{\n    &quot;at_freeze&quot;: {\n        &quot;status&quot;: "
                              "&quot;no_frozen_snapshot&quot;\n    },\n    &quot;current&quot;: {\n        "
                              "&quot;entry_count&quot;: 2\n    }\n}\n</pre>"));
        QVERIFY(html.contains("not professional validation</h2><pre>{\n}\n</pre>"));
        QVERIFY(html.contains("<h2>Snapshot provenance</h2><pre>{\n    &quot;id&quot;: &quot;s1&quot;,\n    "
                              "&quot;question_count&quot;: 2\n}\n</pre>"));
        // The origin line is printed although no preparation declarations exist, and an empty
        // block follows it.
        QVERIFY(html.contains("<p>Origin: current_draft_declarations_not_device_verification</p><pre>{\n}\n</pre>"));
        QVERIFY(html.contains("(NOT recording clock)</h2><pre>{\n    &quot;state&quot;: &quot;unverified_or_not_frozen&quot;\n}\n</pre>"));
    }

    // The presence of the attribution member is enough to bring up the paragraph. The empty object
    // is accepted here, whereas a foreign contract inside it is refused in acceptance.
    void attributionParagraphFollowsTheMember()
    {
        QJsonObject summary = minimal();
        summary.insert("selected_analysis", QJsonObject{{"recording_id", "r"}, {"native_recording_attribution", QJsonObject()}});
        const QString html = render(summary);
        QVERIFY(html.contains("<p>Examinee and case header metadata are current Store metadata, not a historical identity "
                              "assertion. Questions and preparation below use the exact source-bound frozen snapshot, not "
                              "the latest snapshot.</p><table>"));
        QVERIFY(!html.contains("Native frozen questions"));
        QVERIFY(!html.contains("No imported analysis available"));
    }

    // Entries keep the order of the array. The second one has no reason, and its line break stays
    // with nothing after it.
    void reviewHistory()
    {
        QJsonObject summary = minimal();
        summary.insert("selected_analysis",
                       QJsonObject{{"review_history", QJsonArray{QJsonObject{{"reviewer", "R1"}, {"decision", "defer"}, {"reason", "Noise > 3"}},
                                                                 QJsonObject{{"reviewer", "R2"}, {"decision", "accept_description"}}}}});
        const QString html = render(summary);
        QVERIFY(html.contains("authenticated signatures.</p><p>R1: defer<br>Noise &gt; 3</p><p>R2: accept_description<br></p>"
                              "<h2>Rehearsal evidence"));
    }

    // Runs the whole path from a stored exam to the page. The questions are approved and the
    // preparation confirmed before the freeze, and the analysis is saved after it, so the summary
    // has both a snapshot and a recording to show.
    void summaryOfAStoredExam()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const Scene scene = makeScene(*store);
        store->addManualQuestion(scene.examId, manualQuestion("<script>alert(1)</script>"));
        store->addManualQuestion(scene.examId, manualQuestion("Did you take the van?"));
        PlanTest::approveAll(*store, scene.examId);
        PlanTest::confirmPreparation(*store, scene.examId);
        store->freezeExam(scene.examId, PlanTest::examiner);
        const QJsonObject analysis = AnalysisTest::importedAnalysis(*store, scene.examId, folders.path("rec.json"));
        store->saveAnalysis(scene.examId, analysis);

        // Taken before the summary is read, so the comparison below shows that neither reading nor
        // rendering alters the database.
        const QString before = sqlite(db, ".dump");
        const QJsonObject summary = store->examReviewSummary(scene.examId, QString());
        const QString html = render(summary);
        QCOMPARE(sqlite(db, ".dump"), before);
        // Rendering the same summary again must give the same text, so nothing such as the current
        // time may enter the page.
        QCOMPARE(html, render(summary));
        QCOMPARE(html.count("<script"), 0);
        QVERIFY(html.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
        QVERIFY(html.contains("content=\"default-src 'none'; style-src 'unsafe-inline'\""));
        QVERIFY(html.contains("<p>Examinee: Dana Levi | Case: Warehouse shortfall<br>Exam: " + scene.examId
                              + " | Stored state: ready</p>"));
        QVERIFY(html.contains("Recording: rec-0001 | Declared source: recorded_declared<br>"));
        // The expected count comes from the imported analysis itself, five rows per measure. It
        // can match the page only while the total stays within the limit of 5000.
        int rows = 0;
        for (const QJsonValue &p : analysis.value("presentations").toArray())
            rows += 5 * p.toObject().value("measures").toArray().size();
        QCOMPARE(measureRows(html).size(), rows);
        QVERIFY(!html.contains("<p>No frozen snapshot"));
    }
};

// The guiless main creates a QCoreApplication, which is enough because the page is only text. The
// moc output is included below because the Q_OBJECT class is defined in a source file, not in a
// header.
QTEST_GUILESS_MAIN(tst_ExamSummaryHtml)
#include "tst_ExamSummaryHtml.moc"
