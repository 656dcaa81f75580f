/*
 * Builds the HTML report of a recorded review with its charts embedded as SVG images.
 * renderReportHtml walks the selected windows and their channels: channelChart works out the
 * geometry, renderChannelSvg draws it, and a table lists the statistics of the four regions. The
 * public functions at the end choose the variant, with or without chart images. A NUL in the text,
 * an unknown language or a size over either bound throws, so no partial report is returned.
 */
#include "next/review/RecordedReportHtml.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/KestrilonNextError.h"
#include "next/review/RecordedReportLabels.h"
#include "next/review/RecordedReviewRecords.h"

#include <QJsonArray>

namespace KestrilonNext {

// One colour per region, in the order of regionFrameKeys. The chart bands and the table headings
// both use them, so the colour ties the two together.
const char *const reportRegionColours[4] = {"#e7edf3", "#dbeafe", "#fef3c7", "#dcfce7"};

namespace {

// maximumTextUnits counts UTF-16 units and is tested after each window, so oversized output stops
// early. maximumUtf8Bytes is tested once on the encoded result, where a single unit can take up to
// three bytes.
constexpr int maximumTextUnits = 16777216;
constexpr int maximumUtf8Bytes = 33554432;

// Start and end key of each region. The first two regions meet at question_start_frame and the
// last two at answer_end_frame. Frames between question_end_frame and answer_start_frame belong to
// no region and get no band.
const char *const regionFrameKeys[4][2] = {
    {"baseline_start_frame", "question_start_frame"},
    {"question_start_frame", "question_end_frame"},
    {"answer_start_frame", "answer_end_frame"},
    {"answer_end_frame", "recovery_end_frame"},
};

// A missing or non-numeric value becomes 0, and a fraction is cut toward zero: 12.9 gives 12.
qint64 integerOf(const QJsonValue &value)
{
    return qint64(value.toDouble(0));
}

// Escapes both label and value, so callers pass plain text. Text escaped beforehand would show its
// entities, such as &amp;, to the reader.
void appendLabelledParagraph(QString &html, const QString &language, int label, const QString &value)
{
    html += QStringLiteral("<p><b>") + escapeReportText(recordedReportLabel(language, label))
          + QStringLiteral("</b>: ") + escapeReportText(value) + QStringLiteral("</p>");
}

// Null, booleans, arrays and objects give empty text, so a missing reviewer leaves its side of the
// " / " blank.
QString textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return reportNumber(value.toDouble());
    return QString();
}

}

// Gives at most ten significant digits and drops trailing zeros: 1234567.891234 becomes
// 1234567.891. QString::number ignores the user's locale, so the decimal sign is a point, as SVG
// coordinates need.
QString reportNumber(double value)
{
    return QString::number(value, 'g', 10);
}

// A NUL is refused, not dropped, so text is never silently altered: the whole report fails
// instead.
QString escapeReportText(const QString &text)
{
    if (text.contains(QChar(0)))
        throw Error(QStringLiteral("recorded_report_nul_text_refused"));
    return text.toHtmlEscaped();
}

// Goes over the samples twice: first for the value range, then to turn them into points on the 980
// by 215 canvas. With no numeric value it returns before 'empty' is cleared, which the callers
// take as "no chart".
ChannelChart channelChart(const QJsonObject &channelEntry, const QJsonObject &window)
{
    ChannelChart chart;
    chart.first = integerOf(window.value(QStringLiteral("baseline_start_frame")));
    chart.last = integerOf(window.value(QStringLiteral("recovery_end_frame")));
    const QJsonArray samples = channelEntry.value(QStringLiteral("samples")).toArray();
    bool any = false;
    for (const QJsonValue &sample : samples) {
        const QJsonValue value = sample.toObject().value(QStringLiteral("value"));
        if (!value.isDouble())
            continue;
        const double v = value.toDouble();
        // The first number seeds both bounds, so the initial values of the chart never enter the
        // range.
        chart.minimum = any ? std::min(chart.minimum, v) : v;
        chart.maximum = any ? std::max(chart.maximum, v) : v;
        any = true;
    }
    if (!any)
        return chart;
    chart.empty = false;
    // A flat channel would make the span 0 and y divide by zero. A constant 5 gets the range 4 to
    // 6, so its line runs at half height, y = 102.5, and the axis labels show 4 and 6.
    if (chart.minimum == chart.maximum) {
        chart.minimum -= 1;
        chart.maximum += 1;
    }
    const double first = double(chart.first);
    // A window whose last frame isn't after its first would divide by zero or run backwards; a
    // width of 1 stands in.
    const double width = chart.last > chart.first ? double(chart.last - chart.first) : 1.0;
    const double minimum = chart.minimum;
    const double span = chart.maximum - chart.minimum;
    // Maps frames to x from 75 to 955. With first 100 and last 300, frame 150 gives 50 * 880 / 200
    // + 75 = 295. SVG's y grows downward, so the minimum lies at 175 and the maximum at 30.
    auto x = [&](double f) { return (f - first) * 880.0 / width + 75.0; };
    auto y = [&](double v) { return 175.0 - (v - minimum) * 145.0 / span; };
    for (int i = 0; i < 4; ++i) {
        const double start = x(double(integerOf(window.value(QLatin1String(regionFrameKeys[i][0])))));
        const double end = x(double(integerOf(window.value(QLatin1String(regionFrameKeys[i][1])))));
        chart.bandStart[i] = start;
        chart.bandWidth[i] = end - start;
    }
    std::vector<QPointF> run;
    for (const QJsonValue &entry : samples) {
        const QJsonObject sample = entry.toObject();
        const QJsonValue value = sample.value(QStringLiteral("value"));
        if (!value.isDouble()) {
            // A sample without a number ends the run, so the line breaks there and doesn't bridge
            // the gap. Several such samples in a row add no empty runs.
            if (!run.empty())
                chart.runs.push_back(std::move(run));
            // A moved-from vector has unspecified contents; clear() makes it empty again before
            // reuse.
            run.clear();
            continue;
        }
        run.emplace_back(x(sample.value(QStringLiteral("frame")).toDouble(0)), y(value.toDouble()));
    }
    if (!run.empty())
        chart.runs.push_back(std::move(run));
    return chart;
}

// Later SVG elements cover earlier ones, so the order is background, region bands, axes, data,
// labels. An empty string means the channel has no numeric value.
QString renderChannelSvg(const QJsonObject &channelEntry, const QJsonObject &window)
{
    const ChannelChart chart = channelChart(channelEntry, window);
    if (chart.empty)
        return QString();
    QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 980 215' role='img' "
                                 "direction='ltr'><rect width='980' height='215' fill='white'/>");
    for (int i = 0; i < 4; ++i)
        svg += QStringLiteral("<rect x='%1' y='25' width='%2' height='155' fill='%3'/>")
                   .arg(reportNumber(chart.bandStart[i]), reportNumber(chart.bandWidth[i]),
                        QLatin1String(reportRegionColours[i]));
    // The horizontal axis lies at 180, five units below the minimum's 175, so a line along the
    // minimum doesn't merge with it.
    svg += QStringLiteral("<path d='M75 25 V180 H955' fill='none' stroke='#748094'/>");
    for (const std::vector<QPointF> &run : chart.runs) {
        // A polyline of one point draws nothing, so a lone sample between gaps becomes a small
        // dot.
        if (run.size() == 1) {
            svg += QStringLiteral("<circle cx='") + reportNumber(run.front().x()) + QStringLiteral("' cy='")
                 + reportNumber(run.front().y()) + QStringLiteral("' r='1.2' fill='#185d93'/>");
            continue;
        }
        svg += QStringLiteral("<polyline fill='none' stroke='#185d93' stroke-width='1.2' points='");
        for (const QPointF &point : run)
            svg += reportNumber(point.x()) + QLatin1Char(',') + reportNumber(point.y()) + QLatin1Char(' ');
        svg += QStringLiteral("'/>");
    }
    // First and last frame go below the axis, maximum and minimum to its left. One arg call fills
    // all four markers in a single pass.
    svg += QStringLiteral("<g font-family='Arial,sans-serif' font-size='18' fill='#263549'><text x='75' "
                          "y='201'>%1</text><text x='955' y='201' text-anchor='end'>%2</text><text x='65' y='35' "
                          "text-anchor='end'>%3</text><text x='65' y='177' text-anchor='end'>%4</text></g></svg>")
               .arg(QString::number(chart.first), QString::number(chart.last), reportNumber(chart.maximum),
                    reportNumber(chart.minimum));
    return svg;
}

namespace {

// richText swaps the figure markup for plain div and p elements; chartImages decides whether SVG
// is drawn and embedded at all. The language is resolved first, so an unknown one throws before
// any text is built.
QByteArray renderReportHtml(const RecordedReviewReport &report, const QString &language,
                            const std::atomic<bool> *cancel, bool richText, bool chartImages)
{
    InterfaceLanguage resolved;
    if (!resolveInterfaceLanguage(language, &resolved))
        throw Error(QStringLiteral("recorded_report_unsupported_locale"));
    const QString code = resolved.code;
    // Returns escaped text, ready to be appended to the markup.
    auto label = [&](int index) { return escapeReportText(recordedReportLabel(code, index)); };
    const QJsonObject &document = report.reportDocument;

    QString html;
    // The content policy allows only inline styles and data: images, which is why the charts are
    // embedded; a linked image or script would be blocked. dir follows the language, while numeric
    // cells and the SVG set left-to-right themselves, so figures keep their order in a
    // right-to-left report.
    html += QStringLiteral("<!doctype html><html lang='") + code + QStringLiteral("' dir='")
          + (resolved.layoutDirection == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr"))
          + QStringLiteral("'><head><meta charset='utf-8'><meta http-equiv='Content-Security-Policy' content=\""
                           "default-src 'none'; img-src data:; style-src 'unsafe-inline'\"><title>");
    html += label(0);
    html += QStringLiteral(
        "</title><style>body{font:15px Arial,sans-serif;color:#233449;max-width:1100px;margin:32px auto;padding:0 "
        "22px}h1{font-size:27px;color:#16496e}h2{font-size:19px;border-bottom:2px solid "
        "#ccd7e1;padding-bottom:9px}.notice{padding:14px;border:1px solid "
        "#d8b353;background:#fff7df;white-space:pre-wrap}.private{color:#8b3e26}p,td{overflow-wrap:anywhere;white-"
        "space:pre-wrap}table{border-collapse:collapse;width:100%;margin:12px 0 25px}th,td{border:1px solid "
        "#d5dee6;padding:7px;text-align:start}th{background:#edf2f7}img{width:100%;height:auto}.numeric{direction:"
        "ltr;unicode-bidi:isolate;font-variant-numeric:tabular-nums}section{break-before:page}figure{margin:20px "
        "0;break-inside:avoid}figcaption{font-size:13px}small{color:#536477}@media "
        "print{body{margin:0;max-width:none;font-size:10pt}section{break-before:page}h2{break-after:avoid}thead{"
        "display:table-header-group}}@page{size:A4;margin:16mm}</style></head><body><h1>");
    html += label(0) + QStringLiteral("</h1><p class='notice'>") + label(1) + QStringLiteral("</p><p class='private'>")
          + label(22) + QStringLiteral("</p>");

    appendLabelledParagraph(html, code, 2,
                            textOf(document.value(QStringLiteral("report_reviewer"))) + QStringLiteral(" / ")
                                + textOf(document.value(QStringLiteral("review_author"))));
    appendLabelledParagraph(html, code, 3,
                            document.value(QStringLiteral("source")).toObject().value(QStringLiteral("sha256")).toString());
    appendLabelledParagraph(html, code, 4, document.value(QStringLiteral("review_digest")).toString());
    appendLabelledParagraph(html, code, 5, report.sourceReview.value(QStringLiteral("reason")).toString());
    appendLabelledParagraph(html, code, 21,
                            QString::number(integerOf(document.value(QStringLiteral("unreviewed_question_count")))));
    // Passed unescaped, because appendLabelledParagraph escapes it; label(28) would be escaped
    // twice.
    appendLabelledParagraph(html, code, 20, recordedReportLabel(code, 28));

    // In the order of the column headings, labels 13 to 18, written further down. A new statistic
    // needs a change in both places.
    static const char *const statistics[6] = {"available_values", "minimum", "maximum",
                                              "mean", "range", "delta_mean_from_before"};
    for (const QJsonValue &entryValue : document.value(QStringLiteral("selected_windows")).toArray()) {
        // Cancel is polled for each window and again for each channel, so a long report reacts
        // without finishing the whole loop.
        requireReportNotCancelled(cancel);
        const QJsonObject entry = entryValue.toObject();
        const QJsonObject window = entry.value(QStringLiteral("window")).toObject();
        html += QStringLiteral("<section><h2>") + label(6) + QStringLiteral(": ")
              + escapeReportText(entry.value(QStringLiteral("question")).toObject().value(QStringLiteral("text")).toString())
              + QStringLiteral("</h2>");
        html += QStringLiteral("<p><b>") + label(7) + QStringLiteral("</b>: ")
              + escapeReportText(window.value(QStringLiteral("note")).toString()) + QStringLiteral("</p>");
        html += QStringLiteral("<table><tr>");
        for (int i = 0; i < 4; ++i)
            html += QStringLiteral("<th style='background:") + QLatin1String(reportRegionColours[i]) + QStringLiteral("'>")
                  + label(8 + i) + QStringLiteral("</th>");
        html += QStringLiteral("</tr><tr>");
        // Printed as half-open ranges: with question_start_frame 200, the first region ends in
        // "200)" and the second starts with "[200", so frame 200 is shown as part of the second.
        for (int i = 0; i < 4; ++i)
            html += QStringLiteral("<td dir='ltr' class='numeric'>[")
                  + QString::number(integerOf(window.value(QLatin1String(regionFrameKeys[i][0])))) + QStringLiteral(", ")
                  + QString::number(integerOf(window.value(QLatin1String(regionFrameKeys[i][1])))) + QStringLiteral(")</td>");
        html += QStringLiteral("</tr></table>");

        for (const QJsonValue &channelValue : entry.value(QStringLiteral("channels")).toArray()) {
            requireReportNotCancelled(cancel);
            const QJsonObject channel = channelValue.toObject();
            const QString name = escapeReportText(channel.value(QStringLiteral("channel")).toString());
            // Without images (the PDF, which draws its charts itself) only the presence of a chart counts.
            const QString svg = chartImages ? renderChannelSvg(channel, window) : QString();
            // An empty SVG and the empty flag come from the same test in channelChart, so both
            // variants caption the same channels.
            const bool hasChart = chartImages ? !svg.isEmpty() : !channelChart(channel, window).empty;
            html += richText ? QStringLiteral("<div><p><b>") + name + QStringLiteral("</b></p>")
                             : QStringLiteral("<figure><h3>") + name + QStringLiteral("</h3>");
            if (hasChart) {
                // Without chart images this centred paragraph stays empty, and the caption still
                // follows it.
                if (richText)
                    html += QStringLiteral("<p dir='ltr' align='center'>");
                if (chartImages)
                    html += QStringLiteral("<img width='840' height='184' alt='") + name
                          + QStringLiteral("' src='data:image/svg+xml;base64,")
                          + QString::fromLatin1(svg.toUtf8().toBase64()) + QStringLiteral("'>");
                html += richText ? QStringLiteral("</p><p>") + label(20) + QStringLiteral("</p>")
                                 : QStringLiteral("<figcaption>") + label(20) + QStringLiteral("</figcaption>");
            } else {
                html += QStringLiteral("<p>") + label(19) + QStringLiteral("</p>");
            }
            html += QStringLiteral("<table><thead><tr><th>") + label(26) + QStringLiteral("</th>");
            for (int k = 13; k <= 18; ++k)
                html += QStringLiteral("<th>") + label(k) + QStringLiteral("</th>");
            html += QStringLiteral("</tr></thead><tbody>");
            const QJsonObject phases = channel.value(QStringLiteral("phases")).toObject();
            for (int i = 0; i < 4; ++i) {
                html += QStringLiteral("<tr><td>") + label(8 + i) + QStringLiteral("</td>");
                // The region name is looked up by position, so reportRegionKeys must keep the
                // order of labels 8 to 11. A missing phase gives an empty object, and its six
                // cells then show label 19 instead of a misleading 0.
                const QJsonObject region = phases.value(reportRegionKeys().at(i)).toObject();
                for (const char *key : statistics) {
                    const QJsonValue value = region.value(QLatin1String(key));
                    html += QStringLiteral("<td class='numeric'>")
                          + (value.isDouble() ? reportNumber(value.toDouble()) : label(19)) + QStringLiteral("</td>");
                }
                html += QStringLiteral("</tr>");
            }
            html += QStringLiteral("</tbody></table>");
            html += richText ? QStringLiteral("</div>") : QStringLiteral("</figure>");
        }
        html += QStringLiteral("<p class='notice'>") + label(1) + QStringLiteral("</p></section>");
        if (html.size() > maximumTextUnits)
            throw Error(QStringLiteral("recorded_report_output_bound"));
    }
    html += QStringLiteral("</body></html>");
    if (richText) {
        // These replacements match the literals above character for character. If the stylesheet
        // or image size changes there but not here, the rich text form silently keeps the other
        // values. Both image sizes stay close to the 980 by 215 shape of the chart.
        html.replace(QStringLiteral("img{width:100%;height:auto}"), QString());
        html.replace(QStringLiteral("max-width:1100px;margin:32px auto;padding:0 22px"), QStringLiteral("margin:0;padding:0"));
        html.replace(QStringLiteral("width='840' height='184'"), QStringLiteral("width='560' height='123'"));
    }
    const QByteArray bytes = html.toUtf8();
    if (bytes.size() > maximumUtf8Bytes)
        throw Error(QStringLiteral("recorded_report_output_bound"));
    // A last poll after encoding, so a cancel that came during the final steps isn't answered with
    // a finished report.
    requireReportNotCancelled(cancel);
    return bytes;
}

}

// Chart images are embedded in both forms; richText changes only the markup and sizes around them.
QByteArray renderRecordedReviewReportHtml(const RecordedReviewReport &report, const QString &language,
                                          const std::atomic<bool> *cancel, bool richText)
{
    return renderReportHtml(report, language, cancel, richText, true);
}

// Fixed to the rich text form, for a caller that draws the charts itself. Captions and statistics
// tables are still written.
QByteArray renderRecordedReviewReportHtmlWithoutCharts(const RecordedReviewReport &report, const QString &language,
                                                       const std::atomic<bool> *cancel)
{
    return renderReportHtml(report, language, cancel, true, false);
}

}
