/*
 * Assembles the HTML fragments of the report and its pinned evidence section. Small helpers escape
 * text and wrap lines and sections; the evidence section puts the binding marker first, then the
 * pin line, an optional mismatch warning and the two analysis passes. Each pass prints as much as
 * its layer holds: a state line, then run details and summaries if a run is named, then the
 * analytics table if it is archived. The functions share no changing state and return strings for
 * the caller to join.
 */
#include "workflow/exam/ReportHtml.h"

#include "evidence/InterfaceText.h"
#include "next/store/analysis/AnalysisRunDigests.h"
#include "next/store/analysis/TypedTableDumps.h"

#include <QJsonArray>
#include <QStringList>

namespace {

QString integerText(const QJsonValue &value)
{
    // JSON numbers are read as doubles; the cast prints them as whole numbers without an exponent.
    // A missing value prints as 0.
    return QString::number(qint64(value.toDouble()));
}

QString summaryText(const QJsonObject &receipt, const char *column)
{
    // A missing column gives empty text, not an error.
    return htmlEscapeMultiline(receipt.value(QLatin1String(column)).toString());
}

}

QString htmlEscapeMultiline(const QString &text)
{
    // Escaping has to come first: in the reverse order the inserted break tags would be escaped
    // and shown as text.
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    return escaped;
}

QString htmlLabelLine(const QString &label, const QString &value)
{
    return QStringLiteral("<b>") + label.toHtmlEscaped() + QStringLiteral(":</b> ") + value
        + QStringLiteral("<br/>");
}

QString htmlSection(const QString &title, const QString &body)
{
    // The body is placed inside a paragraph element, so callers pass inline content with breaks
    // rather than blocks.
    return QStringLiteral("<h3>") + title.toHtmlEscaped() + QStringLiteral("</h3><p>") + body
        + QStringLiteral("</p>");
}

QString pinnedReportMarker(const QString &bindingText)
{
    // The digest is taken over the UTF-8 bytes, so a change in the binding text gives a different
    // marker. Written as an HTML comment, it stays in the document without being displayed, and
    // hex digits cannot end that comment early.
    return QStringLiteral("<!-- native-pinned-analysis-report-1:") + sha256HexOfBytes(bindingText.toUtf8())
        + QStringLiteral(" -->");
}

QString pinnedEvidenceSectionHtml(const PinnedReportEvidence &evidence)
{
    // The binding is serialized with the same call that buildExamReportHtml uses for its binding
    // text, so the digest here can be recomputed from that text.
    QString html = pinnedReportMarker(compactJsonText(evidence.binding));
    html += QStringLiteral("<h3 style='page-break-before:always'>")
        + htmlEscapeMultiline(trInterface("Pinned analysis evidence")) + QStringLiteral("</h3><p>")
        + htmlEscapeMultiline(interfaceTextArgs("Analysis is pinned to finding %1, revision %2.",
                                                {integerText(evidence.finding.value(QStringLiteral("finding_id"))),
                                                 integerText(evidence.finding.value(QStringLiteral("revision")))}))
        + QStringLiteral("</p><p>")
        + htmlEscapeMultiline(trInterface("These are unvalidated descriptive or heuristic outputs, not a truthfulness "
                                          "conclusion or professional approval. Source narrative remains in its "
                                          "recorded language."))
        + QStringLiteral("</p>");
    // Placed before both passes, so the reader meets the warning before any figures that might be
    // compared.
    if (evidence.dependency_mismatch)
        html += QStringLiteral("<p style='color:#9b2020;font-weight:bold'>")
            + htmlEscapeMultiline(trInterface("Reviewed evidence refers to a different machine run. Do not treat "
                                              "these runs as one comparison."))
            + QStringLiteral("</p>");
    // The flag selects the heading and the output key; the layer alone decides how much is
    // printed.
    html += analysisLayerSectionHtml(evidence.machine, false);
    html += analysisLayerSectionHtml(evidence.reviewed, true);
    return html;
}

QString analysisLayerSectionHtml(const PinnedAnalysisLayer &layer, bool reviewed)
{
    QString state;
    if (layer.state == QLatin1String("not_recorded"))
        state = trInterface("No analysis recorded in this finding revision.");
    else if (layer.state == QLatin1String("unattributed"))
        state = trInterface("Legacy analysis has no attributable run; current results are not substituted.");
    else if (layer.state == QLatin1String("summary_only"))
        state = trInterface("Summary receipt only; detailed outputs were not preserved.");
    else
        state = trInterface("Archived analysis outputs verified by checksum.");
    QString html = QStringLiteral("<h4>")
        + htmlEscapeMultiline(reviewed ? trInterface("Reviewed pass") : trInterface("Machine pass"))
        + QStringLiteral("</h4><p>") + htmlEscapeMultiline(state) + QStringLiteral("</p>");
    // Without a run id there is nothing to attribute, so the pass ends after its heading and state
    // line.
    if (layer.run_uuid.isEmpty())
        return html;

    // Every stored value is escaped: a summary holding markup must not rewrite the document.
    // The id and digest go in bare, so that one copied from the report compares equal to the
    // stored one; the paragraph's own direction keeps them left to right.
    html += QStringLiteral("<p dir='ltr'>")
        + htmlEscapeMultiline(interfaceTextArgs("Run %1 | Output SHA-256 %2", {layer.run_uuid, layer.output_sha256}))
        + QStringLiteral("</p>");
    // The packet and heart counts use fixed notation without decimals, because the default number
    // format keeps six significant digits: 1234567 would read 1.23457e+06. A missing count prints
    // as 0.
    const QJsonObject &counts = layer.input_manifest;
    html += QStringLiteral("<p>")
        + htmlEscapeMultiline(interfaceTextArgs(
            "Decoded packets: %1 | Heart rows: %2 | Question events: %3",
            {QString::number(counts.value(QStringLiteral("raw_count")).toDouble(), 'f', 0),
             QString::number(counts.value(QStringLiteral("heart_count")).toDouble(), 'f', 0),
             integerText(counts.value(QStringLiteral("event_count")))}))
        + QStringLiteral("</p>");
    // The order is fixed and each text keeps its own line, so an empty summary leaves a blank line
    // and does not shift the others.
    const QJsonObject &receipt = layer.receipt;
    html += QStringLiteral("<p>") + summaryText(receipt, "physiological_summary") + QStringLiteral("<br/>")
        + summaryText(receipt, "data_quality_summary") + QStringLiteral("<br/>")
        + summaryText(receipt, "procedural_quality_summary") + QStringLiteral("<br/>")
        + summaryText(receipt, "machine_interpretation") + QStringLiteral("<br/>")
        + summaryText(receipt, "limitations_text") + QStringLiteral("</p>");
    // Other states stop after the summaries, because the table needs the archived output.
    if (layer.state != QLatin1String("archived"))
        return html;

    // Each pass stores its rows under its own key. A missing key gives an empty array, and the
    // table then has its heading row alone.
    const QJsonArray rows = layer.output
                                .value(reviewed ? QStringLiteral("reviewed_question_analytics")
                                                : QStringLiteral("question_analytics"))
                                .toArray();
    html += QStringLiteral("<table width='100%' border='1' cellspacing='0' cellpadding='4'><tr><th>")
        + htmlEscapeMultiline(trInterface("Event")) + QStringLiteral("</th><th>")
        + htmlEscapeMultiline(trInterface("Question")) + QStringLiteral("</th><th>")
        + htmlEscapeMultiline(trInterface("Recorded quality state")) + QStringLiteral("</th><th>")
        + htmlEscapeMultiline(trInterface("Recorded heuristic output")) + QStringLiteral("</th></tr>");
    // These names are the keys looked up in each row, and their order must match the four headings
    // above.
    static const QStringList columns{QStringLiteral("event_id"), QStringLiteral("question_id"),
                                     QStringLiteral("quality_state"), QStringLiteral("interpretation_state")};
    // With 250 rows the first 200 are printed and the note follows; with exactly 200 all are
    // printed and there is no note.
    const int shown = qMin(rows.size(), kReportAnalyticsRowLimit);
    for (int i = 0; i < shown; ++i) {
        // An entry that is not an object becomes an empty one, and its table row is still written.
        const QJsonObject row = rows.at(i).toObject();
        html += QStringLiteral("<tr>");
        // The recorded text itself, never an interface-language label: the report is frozen and
        // hashed, and the same evidence must give the same document in every language.
        for (const QString &column : columns)
            html += QStringLiteral("<td dir='ltr'>") + htmlEscapeMultiline(typedCellText(row, column))
                + QStringLiteral("</td>");
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>");
    // Tests the full row count, not the number shown. The sentence spells out 200, so it has to
    // change together with kReportAnalyticsRowLimit.
    if (rows.size() > kReportAnalyticsRowLimit)
        html += QStringLiteral("<p>")
            + htmlEscapeMultiline(trInterface("This report shows the first 200 event rows. The complete output "
                                              "remains in the retained analysis archive."))
            + QStringLiteral("</p>");
    return html;
}
