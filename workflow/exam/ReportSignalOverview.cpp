/*
 * Draws the decoded signal channels of an analysis pass as one picture and wraps it, with its
 * notes, in report HTML. Data runs from the plot's buckets and markers through the renderer to PNG
 * bytes, which the section builder embeds as base64. Missing archived input or an empty plot
 * yields a section with an explanatory note, while an empty string means the chart failed, and the
 * top-level function passes that failure on. The picture uses fixed pixel coordinates, so the lane
 * constants, the offsets in the drawing code and the image size have to change together.
 */
#include "workflow/exam/ReportSignalOverview.h"

#include "evidence/InterfaceText.h"
#include "workflow/exam/LeftToRightIsolate.h"
#include "workflow/exam/ReportHtml.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPen>
#include <QStringList>

namespace {

// The plot spans x 210 to 1640 within the 1700 pixel image. The space on its left holds the
// channel labels, whose boxes end at 206.
constexpr double kLeft = 210.0;
constexpr double kPlotWidth = 1430.0;
constexpr double kLaneHeight = 133.0;

// Fixed presentation of one lane. An untranslated label is shown literally in every interface
// language.
struct Channel
{
    const char *label;
    bool translated;
    const char *colour;
};

// The index here is also the index into plot.channels, so reordering the entries would put names
// and colours on the wrong data.
const Channel kChannels[5] = {{"BVP", false, "#1768a6"},
                              {"GSR", false, "#187749"},
                              {"Breathing belt 1", true, "#8056a4"},
                              {"Breathing belt 2", true, "#ad6309"},
                              {"Recorded pressure", true, "#a83442"}};

// Shared by the frame, gap, trace and marker lines. The style can be overridden, and the markers
// pass dashed or dotted ones.
QPen solidPen(const QColor &colour, double width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen pen(colour, width, style, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

// The digest is isolated and its paragraph set left to right, so that a right-to-left report does
// not reorder its characters.
QString digestParagraphs(const QString &label, const QString &digest)
{
    return QStringLiteral("<p>") + htmlEscapeMultiline(label)
        + QStringLiteral("</p><p dir='ltr' style='font-family:Consolas;font-size:9pt'>")
        + htmlEscapeMultiline(leftToRightIsolated(digest)) + QStringLiteral("</p>");
}

}

QImage renderSignalOverviewImage(const DecodedPlotSource &plot)
{
    if (plot.rowCount <= 0)
        return QImage();
    // The size may fail to allocate, which leaves a null image; the check below returns it, and
    // the PNG step turns it into an empty result.
    QImage image(kOverviewWidth, kOverviewHeight, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    // A new QImage has uninitialised pixels, so the background must be filled before anything is
    // drawn.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QFont font(QStringLiteral("Arial"));
    // A pixel size keeps the text in proportion to the fixed layout whatever the image's
    // resolution setting.
    font.setPixelSize(26);
    painter.setFont(font);

    const qint64 rows = plot.rowCount;
    // Maps row 0 to the left edge and the last row to the right edge. With 101 rows, row 50 gives
    // 210 + 0.5 * 1430 = 925. A single row is centred, which also avoids dividing by zero.
    const auto xOf = [rows](double row) {
        if (rows == 1)
            return kLeft + kPlotWidth / 2.0;
        return kLeft + row / double(rows - 1) * kPlotWidth;
    };
    const QColor ink(QStringLiteral("#263445"));
    const QColor frame(QStringLiteral("#cbd3dc"));
    const QColor gap(QStringLiteral("#dadfe5"));
    const QColor answer(QStringLiteral("#ba5c10"));
    const QColor question(QStringLiteral("#2476a8"));
    // The first channel's bucket count limits the others; a shorter channel is limited further by
    // its own size, so no index runs past a vector.
    const int n = plot.channels[0].size();

    for (int c = 0; c < 5; ++c) {
        // Lanes start 192 pixels apart and are 133 high, which leaves 59 pixels below each for its
        // tick labels. The last lane spans 803 to 936, clear of the caption at 1015.
        const double top = 35.0 + 192.0 * c;
        const double bottom = top + kLaneHeight;
        const double middle = (top + bottom) / 2.0;
        const QVector<PlotBucket> &buckets = plot.channels[c];
        const int count = qMin(n, buckets.size());
        // The search starts from inverted limits, so the first bucket replaces them. The resulting
        // range is the channel's own, so heights cannot be compared between lanes.
        int low = 65535;
        int high = 0;
        for (int b = 0; b < count; ++b) {
            low = qMin(low, int(buckets.at(b).minimum));
            high = qMax(high, int(buckets.at(b).maximum));
        }
        painter.setPen(ink);
        const QString label = kChannels[c].translated ? trInterface(kChannels[c].label)
                                                      : QString::fromLatin1(kChannels[c].label);
        painter.drawText(QRectF(8, top, 198, 75), Qt::AlignLeft | Qt::TextWordWrap, label);
        painter.drawText(QRectF(8, top + 85, 198, 64), Qt::AlignLeft | Qt::TextWordWrap,
                         interfaceTextArgs("%1 … %2", {QString::number(low), QString::number(high)}));

        // Axis-aligned frame lines are drawn crisp: antialiased, a one-pixel line on a whole
        // coordinate would be spread over two paler rows.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(solidPen(frame, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(kLeft, top, kPlotWidth, kLaneHeight));
        painter.drawLine(QPointF(kLeft, middle), QPointF(kLeft + kPlotWidth, middle));
        painter.setRenderHint(QPainter::Antialiasing, true);

        // Places low 8 pixels above the lane's bottom and high 8 below its top. In the first lane
        // (35 to 168), with low 100 and high 300, the value 200 gives 160 - 0.5 * 117 = 101.5. A
        // constant channel has no range to divide by and lies on the middle line.
        const auto yOf = [&](int value) {
            if (high == low)
                return middle;
            return (bottom - 8.0) - double(value - low) / double(high - low) * (kLaneHeight - 16.0);
        };
        const QPen gapPen = solidPen(gap, 2);
        const QPen valuePen = solidPen(QColor(QLatin1String(kChannels[c].colour)), 2);
        for (int b = 0; b < count; ++b) {
            const PlotBucket &bucket = buckets.at(b);
            // A bucket covers several rows and is drawn at their midpoint: rows 10 to 19 sit at
            // row 14.5. The conversion to double comes before the sum, so halves are kept.
            const double x = xOf((double(bucket.firstRow) + double(bucket.lastRow)) / 2.0);
            // The gap line fills the lane height and comes first, so the bucket's own values are
            // painted over it.
            if (bucket.gap) {
                painter.setPen(gapPen);
                painter.drawLine(QPointF(x, top), QPointF(x, bottom));
            }
            painter.setPen(valuePen);
            painter.drawLine(QPointF(x, yOf(bucket.minimum)), QPointF(x, yOf(bucket.maximum)));
            // A bucket with equal limits gives a line of zero length; the point marks it.
            if (bucket.minimum == bucket.maximum)
                painter.drawPoint(QPointF(x, yOf(bucket.minimum)));
        }
        // Markers are repeated in every lane, after the traces so they stay visible. A negative
        // row means that the marker has no known position; the section text still lists it.
        for (const PlotMarker &marker : plot.markers) {
            if (marker.locatedRow < 0)
                continue;
            const bool answered = marker.kind == 1;
            painter.setPen(solidPen(answered ? answer : question, 1.3, answered ? Qt::DashLine : Qt::DotLine));
            const double x = xOf(marker.locatedRow);
            painter.drawLine(QPointF(x, top), QPointF(x, bottom));
        }
        painter.setPen(ink);
        for (int i = 0; i < 5; ++i) {
            // Five labels stand at the quarters of the axis, with the row number cut to a whole
            // number. For 11 rows they read 0, 2, 5, 7 and 10.
            const qint64 tick = rows == 1 ? 0 : qint64(double(rows - 1) * i * 0.25);
            const double xi = kLeft + i * kPlotWidth * 0.25;
            painter.drawText(QRectF(xi - 65, bottom + 8, 130, 25), Qt::AlignHCenter | Qt::AlignTop,
                             QString::number(tick));
        }
    }
    painter.setPen(ink);
    painter.drawText(QRectF(kLeft, 1015, kPlotWidth, 42), Qt::AlignCenter,
                     trInterface("Consumed row index (not seconds)"));
    // The painter refers to the local image, so painting is finished before the image is returned.
    painter.end();
    return image;
}

QByteArray signalOverviewPng(const QImage &image)
{
    if (image.isNull())
        return QByteArray();
    // The buffer writes straight into png. If encoding fails, the partial bytes are dropped and an
    // empty array is returned.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return QByteArray();
    return png;
}

QString signalOverviewSectionHtml(const PinnedAnalysisLayer &layer, bool reviewed)
{
    QString html = QStringLiteral("<h3 style='page-break-before:always'>")
        + htmlEscapeMultiline(trInterface("Archived decoded signal overview") + QStringLiteral(" - ")
                              + (reviewed ? trInterface("Reviewed pass") : trInterface("Machine pass")))
        + QStringLiteral("</h3>");
    // This is a normal outcome, not a failure: the heading and a note are returned, so the caller
    // does not take the section for a failed chart.
    if (layer.state != QLatin1String("archived") || layer.decoded_inputs_sha256.isEmpty())
        return html + QStringLiteral("<p>")
            + htmlEscapeMultiline(trInterface("No preserved decoded signal input is available for this analysis."))
            + QStringLiteral("</p>");
    html += QStringLiteral("<p>")
        + htmlEscapeMultiline(trInterface("Recorded raw units; calibration and sensor presence are unverified. The "
                                          "horizontal axis is consumed row order, not seconds. No interpolation or "
                                          "truthfulness inference is performed."))
        + QStringLiteral("</p><p>")
        + htmlEscapeMultiline(trInterface("Each plotted column preserves its minimum and maximum. This overview is "
                                          "aggregated; inspect the retained input for individual samples. BPHEG and "
                                          "other unarchived channels are not reconstructed."))
        + QStringLiteral("</p>");
    const DecodedPlotSource &plot = layer.plot_source;
    html += QStringLiteral("<p dir='ltr'>")
        + htmlEscapeMultiline(interfaceTextArgs(
            "Rows: %1 | Package coordinates: %2 to %3 | Non-consecutive steps: %4 (not a loss estimate)",
            {QString::number(plot.rowCount), QString::number(plot.firstPackageNumber),
             QString::number(plot.lastPackageNumber), QString::number(plot.nonConsecutiveSteps)}))
        + QStringLiteral("</p>");
    // Handled before rendering, because the renderer's null image for an empty plot would
    // otherwise be reported as a failure.
    if (plot.rowCount <= 0)
        return html + QStringLiteral("<p>")
            + htmlEscapeMultiline(trInterface("The preserved input contains no raw signal rows."))
            + QStringLiteral("</p>");
    const QByteArray png = signalOverviewPng(renderSignalOverviewImage(plot));
    if (png.isEmpty())
        return QString();
    // The display size keeps the proportions of the 1700 by 1070 image, at about 1.59 to 1.
    html += QStringLiteral("<p><img width='660' height='416' src='data:image/png;base64,")
        + QString::fromLatin1(png.toBase64()) + QStringLiteral("'/></p>");

    int unresolved = 0;
    QStringList entries;
    // Builds entries such as E7:A@120 for an answer at row 120, or E7:Q@? for a question without a
    // position. Kinds other than 1 count as questions, as in the picture.
    for (const PlotMarker &marker : plot.markers) {
        if (marker.locatedRow < 0)
            ++unresolved;
        entries << QStringLiteral("E%1:%2@%3")
                       .arg(marker.eventId)
                       .arg(marker.kind == 1 ? QStringLiteral("A") : QStringLiteral("Q"))
                       .arg(marker.locatedRow < 0 ? QStringLiteral("?") : QString::number(marker.locatedRow));
    }
    // The first figure leaves out unresolved markers. With 5 markers, 1 of them unresolved, and a
    // total of 8, it reads 4 of 8 with 1 unresolved.
    html += QStringLiteral("<p>")
        + htmlEscapeMultiline(interfaceTextArgs("Marker entries displayed: %1 of %2; unresolved among them: %3.",
                                                {QString::number(plot.markers.size() - unresolved),
                                                 QString::number(plot.markerTotal), QString::number(unresolved)})
                              + QLatin1Char(' ')
                              + trInterface("Blue dotted Q: stored question; orange dashed A: stored answer. Only "
                                            "unique positive package coordinates are located. These are not "
                                            "verified speech timestamps."))
        + QStringLiteral("</p>");
    html += QStringLiteral("<p dir='ltr' style='font-size:8pt'>") + htmlEscapeMultiline(entries.join(QStringLiteral("; ")))
        + QStringLiteral("</p>");
    html += digestParagraphs(trInterface("Decoded input SHA-256"), layer.decoded_inputs_sha256);
    html += digestParagraphs(trInterface("Graph source SHA-256"), layer.plot_source_sha256);
    return html;
}

QString signalOverviewHtml(const PinnedReportEvidence &evidence)
{
    const QString machine = signalOverviewSectionHtml(evidence.machine, false);
    if (machine.isEmpty())
        return QString();
    const PinnedAnalysisLayer &reviewed = evidence.reviewed;
    const QString events = QStringLiteral("exam_question_events");
    // Both the input digest and the stored question events must match, since equal signals can
    // still carry different markers.
    if (reviewed.state == QLatin1String("archived")
        && reviewed.decoded_inputs_sha256 == evidence.machine.decoded_inputs_sha256
        && reviewed.output.value(events) == evidence.machine.output.value(events))
        return machine + QStringLiteral("<p>")
            + htmlEscapeMultiline(trInterface("The reviewed pass preserves the same decoded input and event markers; "
                                              "the shared overview is shown once."))
            + QStringLiteral("</p>");
    // A reviewed pass in another state still gets its own section, which may hold only the note
    // about missing input. If its chart fails, the machine section is dropped as well.
    if (reviewed.state != QLatin1String("not_recorded")) {
        const QString second = signalOverviewSectionHtml(reviewed, true);
        if (second.isEmpty())
            return QString();
        return machine + second;
    }
    return machine;
}
