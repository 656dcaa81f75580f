/*
 * Builds the page as one growing string, section by section in a fixed order, after checking the
 * summary's contract before anything is written. Text from the summary passes through the escaping
 * helper, numbers through the two number helpers, and nested objects through the JSON block
 * helper; fixed literals and the ready-made attribution HTML are appended as they are. Absent or
 * wrongly typed members do not stop the rendering, because Qt's conversions turn them into empty
 * strings, objects or arrays. The helpers share no state, so the page depends on the summary
 * passed in and on what the attribution section returns for it.
 */
#include "next/intake/ExamSummaryHtml.h"

#include "evidence/KestrilonNextError.h"
#include "next/evidence/AttributionSection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>
#include <iterator>

namespace KestrilonNext {

namespace {

// Nothing from the summary enters this text.
const char pageHead[] =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
    "<title>Development examination summary</title>"
    "<style>body{font:14px Arial,sans-serif;margin:28px;color:#183049}h1{font-size:24px}table{border-collapse:"
    "collapse;width:100%;margin:12px 0}td,th{border:1px solid #ccd4df;padding:7px;text-align:left;vertical-align:"
    "top}.warning{background:#fff0bf;padding:12px}pre{white-space:pre-wrap;overflow-wrap:anywhere}</style>"
    "</head><body><h1>DEVELOPMENT DRAFT \xe2\x80\x94 Examination Review Summary</h1>"
    "<p class=\"warning\">NOT A PROFESSIONAL KESTRILON REPORT. No truth/deception recommendation. No final approval "
    "or authenticated signature.</p>";

// These serve both as the keys looked up in a measure and as the phase names printed, in row
// order. The array's size also multiplies the rows that are counted without being written, so a
// phase added here changes both counts together.
const char *const phases[] = {"baseline", "question", "waiting_for_answer", "answer", "recovery"};

// Only the characters that could start markup or end an attribute change; a single quote stays.
QString escaped(const QString &text)
{
    // One pass over the input and never over the output, so the ampersand that begins a produced
    // entity is not escaped a second time. "R&D" grows from 3 to 7 characters. Surrogate pairs
    // take the default branch one half after the other and stay intact.
    QString out;
    // Only a starting capacity: 16 spare characters cover a few entities, and a text that needs
    // more makes the string grow.
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A missing key, a null or a number reads as an empty string, so the page shows a blank rather
// than failing. The result is already escaped; passing it through escaped() again would show
// entities as literal text.
QString text(const QJsonObject &object, const char *key)
{
    return escaped(object.value(QLatin1String(key)).toString());
}

// A missing or non-object member becomes an empty object, which lets callers chain lookups without
// testing each level.
QJsonObject objectOf(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toObject();
}

// Decimal digits of an integral JSON number; anything else reads as 0.
QString integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return QStringLiteral("0");
    const double number = value.toDouble();
    // The trunc comparison turns away fractions such as 2.5, and NaN as well, since NaN differs
    // from itself. The bound is rounded to 2^63 as a double, so >= stops the first value that
    // qint64 cannot hold; converting such a value would be undefined behaviour. Infinity fails the
    // same test.
    if (std::trunc(number) != number || std::fabs(number) >= 9223372036854775807.0)
        return QStringLiteral("0");
    return QString::number(qint64(number));
}

// Eight significant digits; QString::number never follows the user's locale.
QString measure(const QJsonValue &value)
{
    // A missing, null or text value must not look like a measured zero, so it gets a word while a
    // real 0 prints as "0". With eight digits 0.123456789 prints as 0.12345679, and 1234567890
    // switches to the exponent form 1.2345679e+09.
    if (!value.isDouble())
        return QStringLiteral("Unavailable");
    return QString::number(value.toDouble(), 'g', 8);
}

QString jsonBlock(const QJsonObject &object)
{
    // Serialised first and escaped afterwards, so that keys and values are covered together; the
    // quotation marks of the JSON become entities too. An empty object still gives a block,
    // holding just a pair of braces.
    return QStringLiteral("<pre>") + escaped(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)))
           + QStringLiteral("</pre>");
}

QString pairBlock(const QJsonObject &summary, const char *current, const char *atFreeze)
{
    // Presence is tested before reading because objectOf() alone could not tell a missing side
    // from an empty one. A summary with only the current key gives a block without "at_freeze",
    // while a key that is present but null shows as an empty object.
    QJsonObject pair;
    if (summary.contains(QLatin1String(current)))
        pair.insert(QStringLiteral("current"), objectOf(summary, current));
    if (summary.contains(QLatin1String(atFreeze)))
        pair.insert(QStringLiteral("at_freeze"), objectOf(summary, atFreeze));
    return jsonBlock(pair);
}

}

QString renderExamSummaryHtml(const QJsonObject &summary)
{
    // Comparing as QJsonValue keeps the type in the test. A missing "professional_ready" is
    // undefined and therefore not equal to false, and neither are 0 or the text "false"; toBool()
    // would have let all of these through.
    if (summary.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("exam-review-summary-1"))
        || summary.value(QStringLiteral("professional_ready")) != QJsonValue(false)
        || summary.value(QStringLiteral("opinion_status")) != QJsonValue(QStringLiteral("not_assessable")))
        throw Error(QStringLiteral("Unsupported development summary"));

    const QJsonObject exam = objectOf(summary, "exam");
    const QJsonObject analysis = objectOf(summary, "selected_analysis");

    QString html;
    // QString counts UTF-16 units, so this reserves 262144 characters to spare the many appends
    // repeated reallocation. It is no limit on the page's length.
    html.reserve(256 * 1024);
    // The heading's dash is stored as three UTF-8 bytes; reading them as Latin-1 would give three
    // wrong characters.
    html += QString::fromUtf8(pageHead);

    html += QStringLiteral("<p>Examinee: ") + text(objectOf(summary, "person"), "name") + QStringLiteral(" | Case: ")
            + text(objectOf(summary, "case"), "title") + QStringLiteral("<br>Exam: ") + text(exam, "id")
            + QStringLiteral(" | Stored state: ") + text(exam, "state") + QStringLiteral("</p>");

    html += QStringLiteral("<h2>Exam setup \u2014 operator declarations, not legal clearance</h2>")
            + jsonBlock(objectOf(summary, "exam_setup"));

    html += QStringLiteral("<h2>Private examinee intake \u2014 state counts only</h2>")
            + pairBlock(summary, "examinee_intake_current", "examinee_intake_at_freeze");
    html += QStringLiteral("<h2>Scoped dossier context \u2014 counts only</h2>")
            + pairBlock(summary, "case_dossier_current", "case_dossier_at_freeze");
    html += QStringLiteral("<h2>Issue linkage \u2014 counts only, not professional validation</h2>")
            + pairBlock(summary, "issue_coverage_current", "issue_coverage_at_freeze");

    const QJsonObject opinion = objectOf(summary, "examiner_opinion_draft");
    // The section appears for this exact status only. With any other status, or without a draft,
    // it is left out and the page does not mention it.
    if (opinion.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("attributed_human_draft_not_machine_conclusion"))) {
        html += QStringLiteral("<h2>Attributed examiner opinion DRAFT - not released</h2><p>Examiner: ")
                + text(opinion, "examiner_name") + QStringLiteral(" | Version: ")
                + integer(opinion.value(QStringLiteral("version"))) + QStringLiteral(" | UTC: ")
                + text(opinion, "created_at") + QStringLiteral("</p><p>Analysis binding: ")
                + text(opinion, "analysis_binding_status") + QStringLiteral(". ")
                + text(opinion, "analysis_binding_notice") + QStringLiteral("</p><p>") + text(opinion, "summary")
                + QStringLiteral("</p><p>Basis: ") + text(opinion, "basis") + QStringLiteral("</p><p>Limitations: ")
                + text(opinion, "limitations") + QStringLiteral("</p><p>Peer review: ")
                + text(opinion, "peer_review_state")
                + QStringLiteral(". Not an authenticated signature or machine conclusion.</p>");
    }

    html += QStringLiteral("<h2>Snapshot provenance</h2>");
    const QJsonObject snapshot = objectOf(summary, "snapshot");
    // A missing snapshot, a non-object and an empty object all end here.
    if (snapshot.isEmpty())
        html += QStringLiteral("<p>No frozen snapshot \u2014 this is current draft evidence only.</p>");
    else
        html += jsonBlock(snapshot);

    html += QStringLiteral("<h2>Selected recording and coverage</h2><p>Recording: ") + text(analysis, "recording_id")
            + QStringLiteral(" | Declared source: ") + text(analysis, "source_kind")
            + QStringLiteral("<br>Questions absent from this selected analysis: ")
            + integer(summary.value(QStringLiteral("questions_missing_from_selected_analysis")))
            + QStringLiteral(". This is NOT a clinical failure count.</p>");
    // The paragraph above has been written anyway with blank names; this sentence tells the reader
    // why, and the measures table further down will hold only its header.
    if (analysis.isEmpty())
        html += QStringLiteral("<p>No imported analysis available. Missing measurements are not zeros.</p>");

    // Appended unescaped because it is HTML already; escaping it would show its tags as text. The
    // notice that follows depends on the key being present, not on what this call returned.
    html += nativeReviewedAttributionHtml(objectOf(analysis, "native_recording_attribution"));
    if (analysis.contains(QStringLiteral("native_recording_attribution")))
        html += QStringLiteral("<p>Examinee and case header metadata are current Store metadata, not a historical "
                               "identity assertion. Questions and preparation below use the exact source-bound frozen "
                               "snapshot, not the latest snapshot.</p>");

    html += QStringLiteral("<table><tr><th>Scope / type</th><th>Exact saved wording</th><th>Selected recording</th>"
                           "<th>Current review state</th></tr>");
    // Rows keep the order of the saved array. The two approval cells say "yes" only for a JSON
    // true; a 1 or the text "true" reads as no.
    for (const QJsonValue &value : summary.value(QStringLiteral("questions")).toArray()) {
        const QJsonObject question = value.toObject();
        const QJsonObject review = objectOf(question, "current_review");
        html += QStringLiteral("<tr><td>") + text(question, "scope") + QStringLiteral(" / ") + text(question, "type")
                + QStringLiteral("</td><td>") + text(question, "text") + QStringLiteral("</td><td>")
                + text(question, "coverage_state") + QStringLiteral("</td><td>Wording: ") + text(review, "wording")
                + QStringLiteral("<br>Comprehension: ") + text(review, "comprehension")
                + QStringLiteral("<br>Effective approval NOW: ")
                + (review.value(QStringLiteral("approved")).toBool() ? QStringLiteral("yes") : QStringLiteral("no"));
        // Absence is different from false here: a stored false prints "no", while a question
        // without the key gets no line at all.
        if (question.contains(QStringLiteral("approval_at_freeze")))
            html += QStringLiteral("<br>Stored approval AT FREEZE: ")
                    + (question.value(QStringLiteral("approval_at_freeze")).toBool() ? QStringLiteral("yes")
                                                                                     : QStringLiteral("no"));
        if (review.value(QStringLiteral("legacy_combined")).toBool())
            html += QStringLiteral("<br>Historical combined review retained; NOT two separate decisions.");
        html += QStringLiteral("</td></tr>");
    }
    html += QStringLiteral("</table>");

    html += QStringLiteral("<h2>Preparation declarations (not clinical / device verification)</h2><p>Origin: ")
            + text(summary, "preparation_evidence_origin") + QStringLiteral("</p>")
            + jsonBlock(objectOf(summary, "preparation_evidence"));

    html += QStringLiteral("<h2>Descriptive channel / phase measures</h2><table><tr><th>Presentation</th>"
                           "<th>Channel / unit</th><th>Phase</th><th>Availability</th><th>Median</th>"
                           "<th>Change from baseline</th></tr>");
    // total counts the rows all measures would need, written those put on the page. With 1100
    // measures of five phases, total ends at 5500 and written at 5000, which triggers the notice
    // below the table; when the two are equal there is none.
    qint64 total = 0;
    qint64 written = 0;
    for (const QJsonValue &presentationValue : analysis.value(QStringLiteral("presentations")).toArray()) {
        const QJsonObject presentation = presentationValue.toObject();
        const QJsonArray measures = presentation.value(QStringLiteral("measures")).toArray();
        // Once the limit is reached, whole presentations are counted by multiplication, which adds
        // the same five per measure as the inner loop would, without visiting their measures.
        if (written >= examSummaryHtmlRowLimit) {
            // Only counted from here on.
            total += qint64(measures.size()) * qint64(std::size(phases));
            continue;
        }
        const QString presentationId = text(presentation, "presentation_id");
        for (const QJsonValue &measureValue : measures) {
            const QJsonObject measureObject = measureValue.toObject();
            QString channel;
            for (const char *phase : phases) {
                ++total;
                // The limit can also be reached inside a presentation. Leaving the loop here would
                // lose the remaining phases from total, so the row is skipped and counting goes
                // on.
                if (written >= examSummaryHtmlRowLimit)
                    continue;
                // Built for the first row written and reused for the measure's other phases;
                // measures past the limit never pay for it. The separator is part of the text, so
                // it cannot be null afterwards even when both names are missing.
                if (channel.isNull())
                    channel = text(measureObject, "channel") + QStringLiteral(" / ") + text(measureObject, "unit");
                // A phase missing from the measure still gets its row, with a blank availability
                // and "Unavailable" in both number columns.
                const QJsonObject window = objectOf(measureObject, phase);
                html += QStringLiteral("<tr><td>") + presentationId + QStringLiteral("</td><td>") + channel
                        + QStringLiteral("</td><td>") + QLatin1String(phase) + QStringLiteral("</td><td>")
                        + text(window, "status") + QStringLiteral("</td><td>")
                        + measure(window.value(QStringLiteral("median"))) + QStringLiteral("</td><td>")
                        + measure(window.value(QStringLiteral("median_change_from_baseline")))
                        + QStringLiteral("</td></tr>");
                ++written;
            }
        }
    }
    html += QStringLiteral("</table>");
    if (written < total)
        html += QStringLiteral("<p>HTML shows ") + QString::number(written) + QStringLiteral(" of ")
                + QString::number(total)
                + QStringLiteral(" measure rows to bound rendering. ALL measure rows remain in "
                                 "development-summary.json and the source analysis; none were discarded.</p>");

    html += QStringLiteral("<h2>Separate examiner review history</h2><p>These are attributed human decisions about "
                           "the description, not machine conclusions, independent-reviewer enforcement or "
                           "authenticated signatures.</p>");
    for (const QJsonValue &value : analysis.value(QStringLiteral("review_history")).toArray()) {
        const QJsonObject review = value.toObject();
        html += QStringLiteral("<p>") + text(review, "reviewer") + QStringLiteral(": ") + text(review, "decision")
                + QStringLiteral("<br>") + text(review, "reason") + QStringLiteral("</p>");
    }

    // Body and document are closed in this statement, so a new section has to be appended before
    // it.
    html += QStringLiteral("<h2>Rehearsal evidence (NOT recording clock)</h2>") + jsonBlock(objectOf(summary, "rehearsal"))
            + QStringLiteral("<h2>Limitations</h2><p class=\"warning\">") + text(summary, "limitations")
            + QStringLiteral("</p></body></html>");
    return html;
}

}
