/*
 * Builds the report's PDF from its rich-text HTML: the HTML is cut at known tags into panels, each
 * panel is laid out as its own text document, and a second pass paints them page by page with
 * charts, header and footer. Layout is finished before painting begins because each page prints
 * the total page count, and because text that does not fit its box must stop the export with an
 * error. The file functions check the suffix, render the whole report in memory, and only then ask
 * the context check and write.
 */
#include "next/review/RecordedReportPdf.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/KestrilonNextError.h"
#include "next/review/NewOutputFile.h"
#include "next/review/RecordedReportHtml.h"
#include "next/review/RecordedReportLabels.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFileInfo>
#include <QJsonArray>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>
#include <QTextOption>

#include <memory>
#include <vector>

namespace KestrilonNext {

namespace {

// Tested while panels are laid out, before anything is painted: a total of 256 pages passes, 257
// is refused.
constexpr int maximumPages = 256;
// 64 MiB (64 x 1024 x 1024), compared with the finished document.
constexpr int maximumPdfBytes = 67108864;
// Lengths are in points, since the writer runs at 72 dots per inch. On an A4 page about 595 wide,
// a left edge of 45 plus 505 ends at 550 and leaves the same margin on the right.
constexpr double panelWidth = 505;
// The panel starts at 50 and so ends at 730, clear of the footer box that starts at 747.
constexpr double panelHeight = 680;
// Title box of a channel page: it runs from 50 to 150, and the chart is painted from 155 on.
// Raising it means moving the chart and the table too.
constexpr double channelTitleHeight = 100;
// The table is painted from 280 and so may reach 710, still above the footer.
constexpr double tableHeight = 430;

[[noreturn]] void refuseRecordedReportPdf(const char *code)
{
    throw Error(QString::fromLatin1(code));
}

// "Arial" of the report's style is Liberation Sans on this system (metric-compatible).
QFont reportFont(int points)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(points);
    return font;
}

// Draws the chart its SVG describes (view box 980 by 215 stretched over the box), with the same
// fills, strokes and SVG defaults (flat caps, miter joins), its labels as text.
void paintChannelChart(QPainter &painter, const ChannelChart &chart, const QRectF &box)
{
    painter.save();
    painter.translate(box.topLeft());
    // From here on, coordinates are view box units. For the 505 by 111 box the factors are about
    // 0.515 and 0.516, near enough to equal that dots stay round; the axis end (955, 180) lands
    // near (537, 248) on the page.
    painter.scale(box.width() / 980.0, box.height() / 215.0);
    painter.fillRect(QRectF(0, 0, 980, 215), Qt::white);
    // Bands go on right after the white ground so that axis, curve and labels lie over them. A
    // region of zero width leaves no mark.
    for (int i = 0; i < 4; ++i)
        if (chart.bandWidth[i] > 0)
            painter.fillRect(QRectF(chart.bandStart[i], 25, chart.bandWidth[i], 155),
                             QColor(QLatin1String(reportRegionColours[i])));
    auto svgPen = [](const char *colour, double width) {
        QPen pen(QColor(QLatin1String(colour)), width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        // SVG's default limit is 4 but QPen's is 2, which would cut off sharp peaks of the curve
        // sooner than in the SVG.
        pen.setMiterLimit(4);
        return pen;
    };
    painter.setBrush(Qt::NoBrush);
    painter.setPen(svgPen("#748094", 1));
    const QPointF axis[3] = {QPointF(75, 25), QPointF(75, 180), QPointF(955, 180)};
    painter.drawPolyline(axis, 3);
    const QColor mark(QStringLiteral("#185d93"));
    painter.setPen(svgPen("#185d93", 1.2));
    // Each run is a separate line, so a stretch without numeric values stays a visible gap. A run
    // of one point has no line to draw and gets a dot below.
    for (const std::vector<QPointF> &run : chart.runs)
        if (run.size() > 1)
            painter.drawPolyline(run.data(), int(run.size()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(mark);
    for (const std::vector<QPointF> &run : chart.runs)
        if (run.size() == 1)
            painter.drawEllipse(run.front(), 1.2, 1.2);

    QFont font = reportFont(18);
    painter.setFont(font);
    painter.setPen(QColor(QStringLiteral("#263549")));
    // Measured for the painter's device, so widths come out in the units the text is drawn in.
    // With a 96 dpi screen as reference, 18 points would count as 24 units instead of 18 and
    // right-aligned labels would shift left.
    const QFontMetricsF metrics(font, painter.device());
    // Does the work of SVG's end anchor: a text 40 units wide anchored at 955 starts at 915.
    auto label = [&](double x, double baseline, const QString &text, bool anchorEnd) {
        painter.drawText(QPointF(anchorEnd ? x - metrics.horizontalAdvance(text) : x, baseline), text);
    };
    label(75, 201, QString::number(chart.first), false);
    label(955, 201, QString::number(chart.last), true);
    label(65, 35, reportNumber(chart.maximum), true);
    label(65, 177, reportNumber(chart.minimum), true);
    painter.restore();
}

// Result of the layout pass, read by the painting pass. The three vectors run in parallel: entry i
// of each belongs to the same panel, and a null table marks a panel of text alone.
struct PdfLayout
{
    QPaintDevice *device = nullptr;
    const std::atomic<bool> *cancel = nullptr;
    std::vector<std::shared_ptr<QTextDocument>> panels;
    std::vector<std::shared_ptr<QTextDocument>> tables;
    std::vector<ChannelChart> charts;
    // Counts panel pages only; a table shares the page of its title panel.
    int pageTotal = 0;

    // Lays out one panel and, for a channel, its table. Without a table the panel may fill pages
    // of 680 points, so a text needing three of them adds 3 to the total; with one, the title gets
    // just 100 points.
    void layoutPdfPanel(const QString &html, bool onePage, ChannelChart chart, const QString &tableHtml)
    {
        requireReportNotCancelled(cancel);
        auto panel = makePdfTextDocument(device, html, tableHtml.isEmpty() ? panelHeight : channelTitleHeight);
        const int pages = panel->pageCount();
        // A channel title must stay on one page: chart and table are painted at fixed places on
        // each page of their panel, so a second page would repeat them.
        if (pages < 1 || (onePage && pages != 1))
            refuseRecordedReportPdf("recorded_report_pdf_panel_layout_bound");
        std::shared_ptr<QTextDocument> table;
        if (!tableHtml.isEmpty())
            table = makePdfTableDocument(device, tableHtml);
        pageTotal += pages;
        if (pageTotal > maximumPages)
            refuseRecordedReportPdf("recorded_report_pdf_page_limit");
        // Pushed together even when the table is null or the chart empty, to keep the indexes
        // aligned.
        panels.push_back(panel);
        tables.push_back(table);
        charts.push_back(std::move(chart));
    }
};

void writeReportFile(const QByteArray &bytes, const QString &path, const std::atomic<bool> *cancel,
                     const std::function<bool()> &contextCheck)
{
    // Asked after rendering, which can take long, and right before the write, so the answer is
    // current. An empty function means no check.
    if (contextCheck && !contextCheck())
        refuseRecordedReportPdf("recorded_report_context_denied");
    requireReportNotCancelled(cancel);
    static const NewOutputCodes codes{"recorded_report_new_file_required", "recorded_report_partial_file_retained",
                                      "recorded_report_reopen_failed", "recorded_report_reopen_mismatch",
                                      "recorded_report_cancelled", true};
    writeNewOutputFile(path, bytes, cancel, codes);
}

}

// Shared by text panels, channel titles and tables. Device, font, wrapping and page size are set
// first, so the one layout of the HTML uses them.
std::shared_ptr<QTextDocument> makePdfTextDocument(QPaintDevice *device, const QString &html, double pageHeight)
{
    auto document = std::make_shared<QTextDocument>();
    // Makes point sizes resolve at the PDF's resolution, not the screen's, so line breaks measured
    // here match the painted ones.
    document->documentLayout()->setPaintDevice(device);
    document->setDefaultFont(reportFont(10));
    QTextOption option = document->defaultTextOption();
    // Lets a long unbroken string, such as a hex digest, break inside the word instead of pushing
    // the text past the panel's edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(option);
    // Sized before the content arrives: the content is then laid out once, not first at an
    // unbounded width and again at the page's.
    document->setPageSize(QSizeF(panelWidth, pageHeight));
    document->setHtml(html);
    // This is panelWidth plus 0.01 for rounding. Content that cannot be wrapped narrow enough is
    // refused, as the painter would cut it off at the edge.
    if (document->idealWidth() > 505.01)
        refuseRecordedReportPdf("recorded_report_pdf_width_bound");
    return document;
}

std::shared_ptr<QTextDocument> makePdfTableDocument(QPaintDevice *device, const QString &html)
{
    auto table = makePdfTextDocument(device, html, tableHeight);
    // The table is drawn once into one box, so rows running on to a second page would be lost.
    if (table->pageCount() != 1)
        refuseRecordedReportPdf("recorded_report_pdf_table_bound");
    return table;
}

// Built once and drawn on each page. The notice is set as plain text, so no character in it is
// taken for markup; its height is read after the width is fixed, and must fit the 62 points of the
// footer box.
std::unique_ptr<QTextDocument> makePdfFooterDocument(QPaintDevice *device, const QString &notice)
{
    auto footer = std::make_unique<QTextDocument>();
    footer->documentLayout()->setPaintDevice(device);
    footer->setDefaultFont(reportFont(7));
    footer->setPlainText(notice);
    footer->setTextWidth(panelWidth);
    if (footer->size().height() > 62)
        refuseRecordedReportPdf("recorded_report_pdf_footer_bound");
    return footer;
}

// Works in three stages: fetch and adapt the HTML, lay out all panels, paint them. A failure or a
// cancel at any stage throws, so a caller never receives part of a document.
QByteArray renderRecordedReviewReportPdf(const RecordedReviewReport &report, const QString &language,
                                         const std::atomic<bool> *cancel)
{
    requireReportNotCancelled(cancel);
    InterfaceLanguage resolved;
    // Labels are found by exact code only, so an alias has to be resolved before the first lookup.
    if (!resolveInterfaceLanguage(language, &resolved))
        refuseRecordedReportPdf("recorded_report_unsupported_locale");
    const QString code = resolved.code;

    // Declared in this order because destruction runs backwards: if an error is thrown, the writer
    // goes before the buffer it writes to, and the buffer before its bytes.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        refuseRecordedReportPdf("recorded_report_pdf_buffer_failed");
    auto writer = std::make_unique<QPdfWriter>(&buffer);
    writer->setResolution(72);
    writer->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                      QPageLayout::Point));
    writer->setTitle(recordedReportLabel(code, 0));
    writer->setCreator(QStringLiteral("Tarnovelle recorded-frame-review-report-1 / development only"));

    QString html = QString::fromUtf8(renderRecordedReviewReportHtmlWithoutCharts(report, code, cancel));
    // Swaps the screen sizes of the style for print sizes. Each search text must match what the
    // HTML renderer emits; if a size changes there and not here, the replacement does nothing and
    // raises no error.
    html.replace(QStringLiteral("font:15px"), QStringLiteral("font:10pt"));
    html.replace(QStringLiteral("font-size:27px"), QStringLiteral("font-size:18pt"));
    html.replace(QStringLiteral("font-size:19px"), QStringLiteral("font-size:13pt"));
    html.replace(QStringLiteral("padding:7px"), QStringLiteral("padding:4px"));
    html.replace(QStringLiteral("width='560' height='123'"), QStringLiteral("width='500' height='110'"));

    const int bodyTag = html.indexOf(QStringLiteral("<body>"));
    const int firstSection = html.indexOf(QStringLiteral("<section>"));
    if (bodyTag < 0 || firstSection < 0 || bodyTag >= firstSection)
        refuseRecordedReportPdf("recorded_report_pdf_structure");
    // Skips the 6 characters of "<body>". The part before it, with the style, is put in front of
    // every later panel so that all look alike.
    const int bodyStart = bodyTag + 6;
    const QString head = html.left(bodyStart);
    const QString close = QStringLiteral("</body></html>");

    PdfLayout layout;
    layout.device = writer.get();
    layout.cancel = cancel;
    layout.layoutPdfPanel(html.left(firstSection) + close, false, ChannelChart(), QString());

    const QJsonArray windows = report.reportDocument.value(QStringLiteral("selected_windows")).toArray();
    int sectionStart = firstSection;
    // The k-th section of the HTML belongs to the k-th selected window; k counts from 1 because it
    // is printed in the heading.
    for (int k = 1; k <= windows.size(); ++k) {
        const QJsonObject entry = windows.at(k - 1).toObject();
        const int sectionEnd = html.indexOf(QStringLiteral("</section>"), sectionStart);
        // The start is -1 when no further section was found, so HTML with fewer sections than
        // windows is refused here.
        if (sectionStart < 0 || !(sectionStart < sectionEnd))
            refuseRecordedReportPdf("recorded_report_pdf_section");
        const int bodyFrom = sectionStart + 9;
        const QString body = html.mid(bodyFrom, sectionEnd - bodyFrom);
        const int firstChannel = body.indexOf(QStringLiteral("<div><p><b>"));
        // Refuses a section without a channel block, and one that starts with it and so has no
        // text of its own.
        if (firstChannel < 1)
            refuseRecordedReportPdf("recorded_report_pdf_panel");
        const QString heading =
            QStringLiteral("<h2>") + escapeReportText(recordedReportLabel(code, 6)) + QLatin1Char(' ')
            + QString::number(k) + QStringLiteral(" [")
            + escapeReportText(entry.value(QStringLiteral("question")).toObject().value(QStringLiteral("id")).toString())
            + QStringLiteral("]</h2>");
        layout.layoutPdfPanel(head + heading + body.left(firstChannel) + close, false, ChannelChart(), QString());

        int p = firstChannel;
        // Channel blocks and the channels array are walked in step, p being the start of the
        // current block; it turns -1 when blocks run out, which the check below catches.
        for (const QJsonValue &channelValue : entry.value(QStringLiteral("channels")).toArray()) {
            const QJsonObject channel = channelValue.toObject();
            const int divEnd = p >= 0 ? body.indexOf(QStringLiteral("</div>"), p) : -1;
            if (!(p >= 0 && p < divEnd))
                refuseRecordedReportPdf("recorded_report_pdf_panel_end");
            const QString div = body.mid(p, divEnd + 6 - p);
            const int tableStart = div.indexOf(QStringLiteral("<table>"));
            const int tableEnd = tableStart >= 0 ? div.indexOf(QStringLiteral("</table>"), tableStart) : -1;
            if (!(tableStart >= 0 && tableStart < tableEnd))
                refuseRecordedReportPdf("recorded_report_pdf_table");
            const QString name = escapeReportText(channel.value(QStringLiteral("channel")).toString());
            const QString panelHtml = head + heading + QStringLiteral("<h3>") + name + QStringLiteral("</h3>") + close;
            // The axis caption goes with the table and so appears directly under the chart. The 8
            // added to the end keeps the closing "</table>" tag.
            const QString tableHtml = head + QStringLiteral("<p>") + escapeReportText(recordedReportLabel(code, 20))
                                    + QStringLiteral("</p>") + div.mid(tableStart, tableEnd + 8 - tableStart) + close;
            ChannelChart chart = channelChart(channel, entry.value(QStringLiteral("window")).toObject());
            requireReportNotCancelled(cancel);
            layout.layoutPdfPanel(panelHtml, true, std::move(chart), tableHtml);
            p = body.indexOf(QStringLiteral("<div><p><b>"), divEnd + 6);
        }
        sectionStart = html.indexOf(QStringLiteral("<section>"), sectionEnd + 10);
    }

    const std::unique_ptr<QTextDocument> footer = makePdfFooterDocument(writer.get(), recordedReportLabel(code, 1));
    const QString headerText = QStringLiteral("Tarnovelle / recorded-frame-review-report-1 / ")
                             + report.reportDocument.value(QStringLiteral("review_digest")).toString().left(16);

    QPainter painter;
    if (!painter.begin(writer.get()))
        refuseRecordedReportPdf("recorded_report_pdf_painter_failed");
    int pageNumber = 0;
    try {
        for (size_t i = 0; i < layout.panels.size(); ++i) {
            QTextDocument *panel = layout.panels[i].get();
            for (int page = 0; page < panel->pageCount(); ++page) {
                requireReportNotCancelled(cancel);
                // The writer already has its first page when painting begins; asking for one there
                // would leave a blank sheet in front.
                if (pageNumber > 0 && !writer->newPage())
                    refuseRecordedReportPdf("recorded_report_pdf_new_page_failed");
                ++pageNumber;
                painter.save();
                painter.translate(45, 50);
                // Set before the next shift, so the window stays fixed on the page while the text
                // moves beneath it.
                painter.setClipRect(QRectF(0, 0, panelWidth, panelHeight), Qt::ReplaceClip);
                // For the second page (index 1) the text moves up by 680, bringing its lines from
                // 680 to 1360 into view. Channel titles have shorter pages but just one, so their
                // shift is 0.
                painter.translate(0, -panelHeight * page);
                QAbstractTextDocumentLayout::PaintContext context;
                // Given in the document's own coordinates, so the layout can skip blocks that
                // belong to other pages.
                context.clip = QRectF(0, panelHeight * page, panelWidth, panelHeight);
                panel->documentLayout()->draw(&painter, context);
                painter.restore();

                if (QTextDocument *table = layout.tables[i].get()) {
                    const ChannelChart &chart = layout.charts[i];
                    if (!chart.empty) {
                        paintChannelChart(painter, chart, QRectF(45, 155, 505, 111));
                    } else {
                        painter.save();
                        painter.setFont(reportFont(10));
                        painter.drawText(QRectF(45, 155, 505, 111), Qt::AlignCenter, recordedReportLabel(code, 19));
                        painter.restore();
                    }
                    // No painter clip: the table was measured to fit its box (one page, no wider
                    // than the panel), and a clip doubles the PDF engine's work for every cell.
                    painter.save();
                    painter.translate(45, 280);
                    QAbstractTextDocumentLayout::PaintContext tableContext;
                    tableContext.clip = QRectF(0, 0, panelWidth, tableHeight);
                    table->documentLayout()->draw(&painter, tableContext);
                    painter.restore();
                }

                painter.save();
                painter.setPen(QColor(QStringLiteral("#536477")));
                painter.setFont(reportFont(7));
                painter.drawText(QRectF(45, 25, 450, 16), Qt::AlignLeft | Qt::AlignVCenter, headerText);
                painter.drawText(QRectF(500, 25, 50, 16), Qt::AlignRight | Qt::AlignVCenter,
                                 QString::number(pageNumber) + QStringLiteral(" / ") + QString::number(layout.pageTotal));
                painter.restore();

                painter.fillRect(QRectF(45, 747, 505, 62), QColor(QStringLiteral("#fff7df")));
                painter.save();
                painter.translate(45, 747);
                footer->drawContents(&painter, QRectF(0, 0, panelWidth, 62));
                painter.restore();
            }
        }
    } catch (...) {
        // Ends painting while the writer still exists, then passes the original error on.
        painter.end();
        throw;
    }
    if (!painter.end())
        refuseRecordedReportPdf("recorded_report_pdf_finish_failed");
    // The bytes are examined only after the writer is gone and the buffer closed, when nothing can
    // add to them.
    writer.reset();
    buffer.close();
    requireReportNotCancelled(cancel);
    // Looks for both ends of a PDF, so output that was cut short is refused. Trimming allows for a
    // line break after the end marker.
    if (bytes.size() > maximumPdfBytes || !bytes.startsWith("%PDF-") || !bytes.trimmed().endsWith("%%EOF"))
        refuseRecordedReportPdf("recorded_report_pdf_incomplete");
    return bytes;
}

void writeNewHtmlReportFile(const RecordedReviewReport &report, const QString &path, const QString &language,
                            const std::atomic<bool> *cancel, const std::function<bool()> &contextCheck)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    // Checked before rendering, so a wrong name costs no work. The suffix was lowered first:
    // "Report.HTM" is accepted.
    if (suffix != QLatin1String("html") && suffix != QLatin1String("htm"))
        refuseRecordedReportPdf("recorded_report_html_destination_required");
    writeReportFile(renderRecordedReviewReportHtml(report, language, cancel, false), path, cancel, contextCheck);
}

void writeNewPdfReportFile(const RecordedReviewReport &report, const QString &path, const QString &language,
                           const std::atomic<bool> *cancel, const std::function<bool()> &contextCheck)
{
    if (QFileInfo(path).suffix().toLower() != QLatin1String("pdf"))
        refuseRecordedReportPdf("recorded_report_pdf_destination_required");
    // The argument is rendered in full before the call, so a rendering error leaves the
    // destination untouched.
    writeReportFile(renderRecordedReviewReportPdf(report, language, cancel), path, cancel, contextCheck);
}

}
