/*
 * Paints four signal channels over a range of package numbers, with analysis windows, exclusions
 * and an event mark, and lets the user select a range with the mouse. The setters only store their
 * data and request a repaint; painting reads all of it. Drawing and mouse handling share one pair
 * of conversions between package and pixel, so both must keep the same margin and range. Mouse
 * handlers update the state first, then emit signals, and touch the widget afterwards only if it
 * still exists.
 */
#include "workflow/exam/ui/AnalyticsSignalReviewWidget.h"

#include "evidence/InterfaceText.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMargin = 16;

// Halves go away from zero.
int nearest(double v)
{
    return int(std::lround(v));
}

QColor colour(const QString &name, int alpha = 255)
{
    QColor c(name);
    c.setAlpha(alpha);
    return c;
}

QPen outlinePen(const QString &name, Qt::PenStyle style, int width = 1)
{
    QPen pen(QBrush(QColor(name)), width, style, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

// Reads the 16-bit little-endian value at the given position of a packed row, whatever the
// machine's byte order. Index 6 covers bytes 12 and 13.
quint16 word(const ClassicDatabase::ChartRow &row, int index)
{
    return qFromLittleEndian<quint16>(row.data() + 2 * index);
}

} // namespace

AnalyticsSignalReviewWidget::AnalyticsSignalReviewWidget(QWidget *parent)
    : QWidget(parent)
{
    setMinimumHeight(260);
    // Without tracking, move events would arrive only while a button is held, and the hover line
    // would not follow the pointer.
    setMouseTracking(true);
    setAutoFillBackground(true);
    setToolTip(overlayToolTip(m_timingConfidence));
}

void AnalyticsSignalReviewWidget::setSamples(const QVector<ClassicDatabase::ChartRow> &samples)
{
    m_samples = samples;
    update();
}

void AnalyticsSignalReviewWidget::setPackageRange(int first, int last)
{
    // Keeps the range non-negative and at least one package long: -5 and -5 become 0 and 1. Only a
    // cleared widget has an empty range, which the conversions and the painting check for.
    m_firstPackage = std::max(first, 0);
    m_lastPackage = std::max(last, m_firstPackage + 1);
    update();
}

void AnalyticsSignalReviewWidget::setMachineWindows(int baselineStart, int baselineEnd, int responseStart,
                                                    int responseEnd, int recoveryStart, int recoveryEnd)
{
    m_machine[0] = {baselineStart, baselineEnd};
    m_machine[1] = {responseStart, responseEnd};
    m_machine[2] = {recoveryStart, recoveryEnd};
    update();
}

void AnalyticsSignalReviewWidget::setReviewedWindows(bool shown, int baselineStart, int baselineEnd,
                                                     int responseStart, int responseEnd, int recoveryStart,
                                                     int recoveryEnd)
{
    // The windows are stored even when they are not shown; the flag alone decides whether they are
    // painted.
    m_reviewedShown = shown;
    m_reviewed[0] = {baselineStart, baselineEnd};
    m_reviewed[1] = {responseStart, responseEnd};
    m_reviewed[2] = {recoveryStart, recoveryEnd};
    update();
}

void AnalyticsSignalReviewWidget::setExclusions(const QVector<AnalyticsSegmentExclusionRecord> &exclusions)
{
    m_exclusions = exclusions;
    update();
}

void AnalyticsSignalReviewWidget::setEventPackage(int packageNo)
{
    m_eventPackage = packageNo;
    update();
}

void AnalyticsSignalReviewWidget::setTimingConfidence(const QString &confidence)
{
    m_timingConfidence = confidence;
    setToolTip(overlayToolTip(m_timingConfidence));
    update();
}

// Returns to the empty state, ending any drag and dropping the selection. No signal is emitted, so
// listeners are not told that the selection is gone.
void AnalyticsSignalReviewWidget::clearReview()
{
    m_samples.clear();
    m_exclusions.clear();
    m_firstPackage = 0;
    m_lastPackage = 0;
    for (int i = 0; i < 3; ++i) {
        m_machine[i] = Window();
        m_reviewed[i] = Window();
    }
    m_reviewedShown = false;
    m_eventPackage = 0;
    m_hoverPackage = -1;
    m_selectionAnchor = -1;
    m_selectionEnd = -1;
    m_dragging = false;
    m_timingConfidence.clear();
    setToolTip(overlayToolTip(m_timingConfidence));
    update();
}

// The anchor is where the drag began and may lie to the right of its end. A drag from 40 back to
// 25 gives 25 here and 40 as the end; -1 means no selection.
int AnalyticsSignalReviewWidget::selectionStartPackage() const
{
    if (m_selectionAnchor < 0 || m_selectionEnd < 0)
        return -1;
    return std::min(m_selectionAnchor, m_selectionEnd);
}

int AnalyticsSignalReviewWidget::selectionEndPackage() const
{
    if (m_selectionAnchor < 0 || m_selectionEnd < 0)
        return -1;
    return std::max(m_selectionAnchor, m_selectionEnd);
}

// Used for the painted legend, its measurement and the tooltip, so the three agree. An empty
// confidence reads as not set.
QString AnalyticsSignalReviewWidget::overlayLegendText(const QString &timingConfidence)
{
    return fillPlaceholders(
        trInterface("Signal review overlay\nTiming confidence: %1\nBlue/green/orange = machine windows, "
                    "dashed overlays = reviewed windows, red = exclusions"),
        {timingConfidence.isEmpty() ? trInterface("not set") : timingConfidence});
}

QString AnalyticsSignalReviewWidget::overlayToolTip(const QString &timingConfidence)
{
    // Escaping comes before the line breaks are inserted, otherwise the break tags would be
    // escaped too. The outer tag makes Qt treat the tooltip as rich text.
    QString text = overlayLegendText(timingConfidence).toHtmlEscaped();
    text.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    return QStringLiteral("<qt>") + text + QStringLiteral("</qt>");
}

// Scales the range onto the width between the margins. At width 432 and range 100 to 300, package
// 150 gives 16 + 400 * 0.25 = 116. Packages outside the range are held at the nearer edge.
int AnalyticsSignalReviewWidget::packageToX(int packageNo) const
{
    if (m_lastPackage <= m_firstPackage)
        return kMargin;
    const int bandWidth = width() - 2 * kMargin;
    const double f = std::clamp(double(packageNo - m_firstPackage) / double(m_lastPackage - m_firstPackage),
                                0.0, 1.0);
    return kMargin + nearest(bandWidth * f);
}

// The reverse of packageToX: with the same numbers, x 116 gives package 150. Positions in the
// margins count as the first or last package. When the range has more packages than pixels, some
// packages cannot be reached with the mouse.
int AnalyticsSignalReviewWidget::xToPackage(int x) const
{
    if (m_lastPackage <= m_firstPackage)
        return m_firstPackage;
    const int bandWidth = width() - 2 * kMargin;
    // The lower limit of 1 avoids a division by zero in a very narrow widget.
    const double f = std::clamp(double(x - kMargin) / double(std::max(bandWidth, 1)), 0.0, 1.0);
    return m_firstPackage + nearest(f * double(m_lastPackage - m_firstPackage));
}

QRect AnalyticsSignalReviewWidget::plotRect() const
{
    // The tall rectangle lets the legend wrap freely, so its full height is measured. The width
    // must match the one used to paint it, or the lines would break differently.
    const QRect measured = fontMetrics().boundingRect(QRect(0, 0, std::max(width() - 16, 1), 100000),
                                                      Qt::TextWordWrap, overlayLegendText(m_timingConfidence));
    // The plot starts below the legend, at 52 or lower, but a long legend may not push it past
    // height - 64. At height 260, a measured 51 gives 63, while 300 is held at 196, leaving 46
    // pixels of plot above the bottom margin of 18.
    const int top = std::max(52, std::min(std::max(height() - 64, 52), measured.height() + 12));
    return rect().adjusted(kMargin, top, -kMargin, -18);
}

double AnalyticsSignalReviewWidget::channelValue(const ClassicDatabase::ChartRow &sample, int channel) const
{
    // Channel numbers follow the painting order, not the order of the words in the row. They must
    // match the colour and width tables in paintEvent.
    switch (channel) {
    case 0:
        return double(word(sample, 3)); // resp
    case 1:
        return double(word(sample, 1)); // gsr
    case 2:
        return double(word(sample, 0)); // bvp
    case 3:
        return double(word(sample, 6)); // pressure
    default:
        return 0.0;
    }
}

void AnalyticsSignalReviewWidget::drawWindowBand(QPainter &painter, const QRect &plot, int start, int end,
                                                 const QString &colourName, const QString &caption,
                                                 bool dashed) const
{
    // An empty or reversed window is not drawn.
    if (end <= start)
        return;
    const int x1 = packageToX(start);
    const int x2 = packageToX(end);
    // The added pixel includes both edges, so a window narrower than one pixel remains visible.
    const QRect band(std::min(x1, x2), plot.top(), std::abs(x2 - x1) + 1, plot.height());
    // Reviewed bands get a fainter fill and a dashed outline, so a machine band beneath them can
    // still be seen.
    painter.fillRect(band, colour(colourName, dashed ? 35 : 55));
    const QPen pen = outlinePen(colourName, dashed ? Qt::DashLine : Qt::SolidLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(band);
    painter.drawText(band.adjusted(4, 4, -4, -4), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                     trInterfaceText(caption));
}

// Later layers cover earlier ones: windows, exclusions, traces, event mark, selection, hover line
// and legend.
void AnalyticsSignalReviewWidget::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    painter.fillRect(rect(), QColor(QStringLiteral("#f7f9fc")));
    const QRect plot = plotRect();
    painter.fillRect(plot, Qt::white);
    painter.setPen(outlinePen(QStringLiteral("#d5dbe3"), Qt::SolidLine));
    painter.drawRect(plot);

    const QString legend = overlayLegendText(m_timingConfidence);
    const int top = plot.top();
    auto drawLegend = [&]() {
        painter.setPen(QColor(QStringLiteral("#2b3440")));
        painter.drawText(QRect(8, 6, std::max(width() - 16, 1), std::max(top - 12, 1)),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, legend);
    };

    // The scaling below needs samples and a non-empty range; without them only a message fills the
    // plot.
    if (m_samples.isEmpty() || m_lastPackage <= m_firstPackage) {
        painter.setPen(QColor(QStringLiteral("#556270")));
        painter.drawText(plot.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                         trInterface("No signal data available for visual review yet."));
        return;
    }

    static const char *const machineColours[3] = {"#2f6db0", "#2e8b57", "#aa7d2d"};
    static const char *const machineCaptions[3] = {"Machine baseline", "Machine response", "Machine recovery"};
    for (int i = 0; i < 3; ++i)
        drawWindowBand(painter, plot, m_machine[i].start, m_machine[i].end,
                       QString::fromLatin1(machineColours[i]), QString::fromLatin1(machineCaptions[i]), false);
    if (m_reviewedShown) {
        static const char *const reviewedColours[3] = {"#0066cc", "#008a3b", "#cc7a00"};
        static const char *const reviewedCaptions[3] = {"Reviewed baseline", "Reviewed response",
                                                        "Reviewed recovery"};
        for (int i = 0; i < 3; ++i)
            drawWindowBand(painter, plot, m_reviewed[i].start, m_reviewed[i].end,
                           QString::fromLatin1(reviewedColours[i]), QString::fromLatin1(reviewedCaptions[i]),
                           true);
    }

    // Exclusions tint the windows below them, while the traces drawn next stay on top.
    for (const AnalyticsSegmentExclusionRecord &x : qAsConst(m_exclusions)) {
        const int x1 = packageToX(x.exclusion_start);
        const int x2 = packageToX(x.exclusion_end);
        const QRect band(std::min(x1, x2), plot.top(), std::abs(x2 - x1) + 1, plot.height());
        painter.fillRect(band, colour(QStringLiteral("#cc3333"), 70));
        painter.setPen(outlinePen(QStringLiteral("#aa1111"), Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(band);
    }

    static const char *const channelColours[4] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd"};
    static const int channelWidths[4] = {2, 1, 1, 1};
    // Package numbers index the samples directly, so the loops stop at the last sample when the
    // range goes further. A range of 0 to 500 with 300 samples ends at 299.
    const int lastVisited = std::min(m_lastPackage, int(m_samples.size()) - 1);
    for (int channel = 0; channel < 4; ++channel) {
        // Each channel is scaled to its own extremes within the visible range. The traces
        // therefore show shape, and their heights cannot be compared with each other.
        double lo = 0.0;
        double hi = 1.0;
        bool any = false;
        for (int j = m_firstPackage; j <= lastVisited; ++j) {
            const double v = channelValue(m_samples.at(j), channel);
            if (!any) {
                lo = hi = v;
                any = true;
            } else {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
        if (!any) {
            lo = 0.0;
            hi = 1.0;
        }
        // A practically constant channel would divide by zero or magnify rounding noise. Widening
        // the range to 1 draws it along the bottom: a steady 7 gives limits 7 and 8. The tolerance
        // scales with the values and is zero when either limit is zero.
        if (hi - lo <= std::min(std::fabs(hi), std::fabs(lo)) * 1e-12)
            hi = lo + 1.0;
        QPainterPath path;
        for (int j = m_firstPackage; j <= lastVisited; ++j) {
            const double v = channelValue(m_samples.at(j), channel);
            // Screen y grows downwards, so the height is subtracted from the bottom edge: the
            // lowest value lies on it and the highest near the top.
            const QPointF point(packageToX(j), plot.bottom() - nearest(plot.height() * (v - lo) / (hi - lo)));
            if (j == m_firstPackage)
                path.moveTo(point);
            else
                path.lineTo(point);
        }
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(QBrush(QColor(QString::fromLatin1(channelColours[channel]))), channelWidths[channel],
                            Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }

    if (m_eventPackage >= m_firstPackage && m_eventPackage <= m_lastPackage) {
        const int x = packageToX(m_eventPackage);
        painter.setPen(outlinePen(QStringLiteral("#111111"), Qt::SolidLine, 2));
        painter.drawLine(x, plot.top(), x, plot.bottom());
        const QString word = trInterface("Event");
        const QFontMetrics metrics = fontMetrics();
        // The caption stands 4 pixels right of the line but is moved left when it would cross the
        // right edge. In a very narrow plot the left edge takes priority.
        const int left = std::max(plot.left(), std::min(x + 4, plot.right() - metrics.horizontalAdvance(word)));
        painter.drawText(QPoint(left, plot.top() + metrics.ascent() + 4), word);
    }

    if (m_selectionAnchor >= 0 && m_selectionEnd >= 0) {
        const int x1 = packageToX(selectionStartPackage());
        const int x2 = packageToX(selectionEndPackage());
        const QRect band(std::min(x1, x2), plot.top(), std::abs(x2 - x1) + 1, plot.height());
        painter.fillRect(band, colour(QStringLiteral("#444444"), 30));
        painter.setPen(outlinePen(QStringLiteral("#333333"), Qt::DashDotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(band);
    }

    // After the pointer leaves, the hover package is -1, which is below any first package, so no
    // line is drawn.
    if (m_hoverPackage >= m_firstPackage && m_hoverPackage <= m_lastPackage) {
        const int x = packageToX(m_hoverPackage);
        painter.setPen(outlinePen(QStringLiteral("#555555"), Qt::DashLine));
        painter.drawLine(x, plot.top(), x, plot.bottom());
    }

    drawLegend();
}

void AnalyticsSignalReviewWidget::emitOrderedSelection()
{
    emit selectionRangeChanged(selectionStartPackage(), selectionEndPackage());
}

void AnalyticsSignalReviewWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    const int p = xToPackage(event->pos().x());
    // Anchor and end start equal, so a plain click selects a single package. They are set before
    // the signals, so a receiver that queries the selection sees the new one.
    m_selectionAnchor = p;
    m_selectionEnd = p;
    // A receiver may delete the widget from its slot.
    QPointer<AnalyticsSignalReviewWidget> alive(this);
    emit clickedPackage(p);
    if (!alive)
        return;
    emitOrderedSelection();
    if (alive)
        update();
}

void AnalyticsSignalReviewWidget::mouseMoveEvent(QMouseEvent *event)
{
    const int p = xToPackage(event->pos().x());
    QPointer<AnalyticsSignalReviewWidget> alive(this);
    // The hover signal is sent only when the package changes, because several pixels may map to
    // the same one.
    if (p != m_hoverPackage) {
        m_hoverPackage = p;
        emit hoverPackageChanged(p);
        if (!alive)
            return;
    }
    // While dragging, the range is sent on each move event, even if the package is unchanged.
    if (m_dragging) {
        m_selectionEnd = p;
        emitOrderedSelection();
        if (!alive)
            return;
    }
    update();
}

void AnalyticsSignalReviewWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The drag ends before the signal goes out. The end stays where the last press or move put it,
    // as the release position is not read. If the review was cleared during the drag, the range
    // sent is -1 and -1.
    m_dragging = false;
    QPointer<AnalyticsSignalReviewWidget> alive(this);
    emitOrderedSelection();
    if (alive)
        update();
}

void AnalyticsSignalReviewWidget::leaveEvent(QEvent *event)
{
    // Only the hover state is reset; the selection remains. Listeners receive -1 as the sign that
    // no package is under the pointer.
    Q_UNUSED(event)
    m_hoverPackage = -1;
    QPointer<AnalyticsSignalReviewWidget> alive(this);
    emit hoverPackageChanged(-1);
    if (alive)
        update();
}
