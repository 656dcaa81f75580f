/*
 * Draws the main window's charts into their scenes: curves, key marks, legend labels, beat and HRV
 * bands, the pulse trend and the overview strip. Here p is pixels per sample, so a sample lies at
 * (sample - first visible sample) * p. The charts share m_viewStartSample, where -1 means
 * following the newest data: a drag in the overview sets it and the other drawing methods read it.
 * Beat data is read under pulseMutex. Only the overview scene is cleared here; the other methods
 * add to what their scene already holds.
 */
#include "classic/window/ui/ChartRenderers.h"

#include "evidence/InterfaceText.h"
#include "acquisition/ui/KestrilonQwtScene.h"

#include <qwt_plot.h>
#include "classic/window/ChartRules.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/ui/MainWindow.h"
#include "classic/window/ui/MainWindowForm.h"
#include "classic/ui/PlayerDialog.h"
#include "classic/ui/RecordingReview.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QPainterPath>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

QPen solidPen(const QColor& colour, double width = 1)
{
    return QPen(QBrush(colour), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// Percentages of a beat's summed band power, not the powers themselves; all zero when there is no
// positive sum.
struct Powers {
    double hf = 0, lf = 0, vlf = 0;
};

Powers shares(const PulseRecord& r)
{
    // Written as !(sum > 0) so that a NaN sum also gives zeros. Powers of vlf 1, lf 1 and hf 2 sum
    // to 4 and give hf 50, lf 25, vlf 25; the returned values follow the field order hf, lf, vlf.
    const double sum = double(r.stats.vlfPowerEpoch) + r.stats.lfPowerEpoch + r.stats.hfPowerEpoch;
    if (!(sum > 0))
        return {};
    return {100.0 * r.stats.hfPowerEpoch / sum, 100.0 * r.stats.lfPowerEpoch / sum,
            100.0 * r.stats.vlfPowerEpoch / sum};
}

}

// Measured on channel 0, because beat times are counted in its samples. The HRV bands and the
// pulse trend pass the main chart's width, not their own, so that their beats line up with the
// chart.
int ChartRenderers::first(double p, int width) const
{
    return ChartRules::visibleStartIndex(w->m_intake->channelData[0].size(), width, p, w->m_viewStartSample,
                                         w->ui->actionSmoothScrolliing->isChecked());
}

void ChartRenderers::drawChannelCurve(const QVector<float>& series, int width, double p, const QPen& pen,
                                      double top, double bottom, double reference)
{
    // The number of visible samples is width / p, so p must be finite and above zero.
    if (series.isEmpty() || width < 1 || !std::isfinite(p) || p <= 0)
        return;
    // A start beyond the end of the series, for instance once the data is shorter, goes back to
    // following the newest samples. This changes the shared position, so charts drawn afterwards
    // move too.
    if (w->m_viewStartSample >= series.size())
        w->m_viewStartSample = -1;
    const bool smooth = w->ui->actionSmoothScrolliing->isChecked();
    ChartRules::ValueRange range;
    QPolygonF polyline;
    if (pen.widthF() <= 1.0 && p < 1.0) {
        // Many samples per pixel column: the scene draws a thin pen from each column's first,
        // lowest, highest and last point only, so only those are built. Its canvas maps the
        // scene's width onto one pixel less.
        QWidget* canvas = w->ui->mainGraphics->viewport();
        // For a canvas 1000 pixels wide the factor is 999 / 1000 = 0.999, which makes the thinned
        // columns match the pixel columns the scene really paints.
        const double columnScale = canvas->width() > 1 ? double(canvas->width() - 1) / canvas->width() : 1.0;
        polyline = ChartRules::buildThinnedChannelPolyline(series, width, p, w->m_viewStartSample, smooth, top, bottom,
                                                           columnScale, &range);
    } else {
        polyline = ChartRules::buildChannelPolyline(series, width, p, w->m_viewStartSample, smooth, top, bottom);
        // The thinned builder fills `range` itself; here it is worked out only when a reference
        // line needs it. A width of 1000 at p = 2 covers int(500) + 1 = 501 samples.
        if (reference > 0 && !polyline.isEmpty()) {
            const int start = ChartRules::visibleStartIndex(series.size(), width, p, w->m_viewStartSample, smooth);
            range = ChartRules::finiteRange(series, start, start + int(width / p) + 1);
        }
    }
    if (polyline.isEmpty())
        return;
    w->m_mainScene->addPolyline(polyline, pen);
    // The reference uses the curve's own scale. With values from 10 to 30 between top 0 and bottom
    // 100 the scale is 5, so a reference of 20 lies at 100 - (20 - 10) * 5 = 50. A flat range
    // falls back to scale 1, and a reference of zero or less draws no line.
    if (reference > 0) {
        const double scale = range.found && range.min < range.max ? (bottom - top) / (double(range.max) - range.min) : 1;
        const double y = bottom - (reference - (range.found ? range.min : 0)) * scale;
        if (std::isfinite(y))
            w->m_mainScene->addLine(0, y, width, y, pen);
    }
}

void ChartRenderers::drawCameraGraphCurve(const QVector<float>& series, int width, double p, const QPen& pen,
                                          double top, double bottom)
{
    // Both lengths go in, since the camera series need not be as long as channel 0, on whose
    // samples the chart runs.
    const int firstSample =
        ChartRules::cameraCurveFirst(w->m_intake->channelData[0].size(), series.size(), width, p,
                                     w->m_viewStartSample, w->ui->actionSmoothScrolliing->isChecked());
    const QVector<QPolygonF> strokes = ChartRules::cameraCurveStrokes(series, firstSample, width, p, top, bottom);
    if (strokes.isEmpty())
        return;
    // addPolygon starts a new subpath for each stroke, so one path item holds them all without
    // lines across the gaps.
    QPainterPath path;
    for (const QPolygonF& stroke : strokes)
        path.addPolygon(stroke);
    QPen curvePen(pen);
    curvePen.setStyle(Qt::SolidLine);
    // A pen of width 1 is raised to 1.5, while one of width 2 stays as it is. Being cosmetic, it
    // keeps that width under any view transform.
    curvePen.setWidthF(std::max(1.5, pen.widthF()));
    curvePen.setCosmetic(true);
    curvePen.setCapStyle(Qt::RoundCap);
    curvePen.setJoinStyle(Qt::RoundJoin);
    w->m_mainScene->addPath(path, curvePen, Qt::NoBrush);
}

void ChartRenderers::drawKeyMarks(int width, int height, double p)
{
    // One entry per sample, so the index is the time. Marks are drawn only in a running, unpaused
    // live session.
    const auto& events = w->m_intake->sampleEvents;
    if (!w->m_state.sessionActive || w->m_state.reviewMode || w->m_state.paused || width <= 0 || !std::isfinite(p)
        || p <= 0 || events.empty())
        return;
    const int size = int(events.size());
    const int start = ChartRules::visibleStartIndex(size, width, p, w->m_viewStartSample,
                                                    w->ui->actionSmoothScrolliing->isChecked());
    // Computed in long long, as a tiny p makes width / p large; the minimum with `size` fits an
    // int again. The extra 2 covers samples partly in view at the right edge: width 1000 at p = 4
    // reaches start + 252.
    const int end = std::min<long long>(size, start + static_cast<long long>(width / p) + 2);
    QPolygonF marks;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    int lastCode = 0;
    double lastX = 0;
    for (int i = start; i < end; ++i) {
        // As a signed char a stored 200 becomes -56, so values from 128 to 255 are skipped along
        // with 0.
        const int code = static_cast<signed char>(events[std::size_t(i)]);
        if (code <= 0)
            continue;
        const double x = (i - start) * p;
        // The NaN point stands for a break between two marks, so many vertical lines go to the
        // scene as a single polyline.
        if (!marks.isEmpty())
            marks.append(QPointF(nan, nan));
        marks.append(QPointF(x, 0));
        marks.append(QPointF(x, height));
        // A new code is labelled at once, a repeated one only when more than 20 pixels right of
        // the last label. The same code at x 100, 110 and 121 is labelled at 100 and 121. lastCode
        // starts at 0, which no accepted code equals, so the first mark gets its label.
        if (code != lastCode || x - 20 > lastX) {
            w->m_mainScene->addLabel(QStringLiteral(" ") + QChar(code) + QStringLiteral(" "), QPointF(x, height - 20),
                                     Qt::black, QBrush(Qt::gray));
            lastCode = code;
            lastX = x;
        }
    }
    if (!marks.isEmpty()) {
        QColor c(0, 0, 0);
        c.setAlpha(50);
        w->m_mainScene->addPolyline(marks, QPen(c));
    }
}

void ChartRenderers::drawLegendLabel(const QString& text, int y, const QColor& colour, bool showValue, double value,
                                     int xOffset)
{
    QString shown = text;
    if (showValue)
        shown += QStringLiteral("  ") + ChartRules::legendValue(value);
    QGraphicsView* view = w->ui->labelsView;
    const QFontMetrics metrics(view->font());
    const int textWidth = metrics.horizontalAdvance(shown);
    // Room for the widest value from its first draw on: a value gaining digits while a session
    // records never narrows the charts nor moves the answer buttons beside them. Only grows.
    const int roomWidth = showValue ? metrics.horizontalAdvance(text + QStringLiteral("  -8888.88")) : 0;
    // The offset counts twice because the label is centred: shifting it by 10 needs 10 pixels free
    // on both sides. A text of 60, a room of 90 and an offset of -10 give 90 + 20 + 12 = 122.
    m_legendWidth = std::max(m_legendWidth, std::max(textWidth, roomWidth) + 2 * std::abs(xOffset) + 12);
    const int x = std::max(0, (view->viewport()->width() - textWidth) / 2 + xOffset);
    w->m_labelsScene->addLabel(shown, QPointF(x, y + 4), colour, Qt::NoBrush);
}

// Makes the same sum as drawLegendLabel does for a label with a value, but draws nothing. Keep the
// widest-value pattern and the margin equal in both, or the legend widens when the first value
// appears.
void ChartRenderers::reserveLegendLabel(const QString& text, int xOffset)
{
    const QFontMetrics metrics(w->ui->labelsView->font());
    m_legendWidth = std::max(m_legendWidth,
                             metrics.horizontalAdvance(text + QStringLiteral("  -8888.88")) + 2 * std::abs(xOffset) + 12);
}

void ChartRenderers::drawBeatBands(int width, int top, int bottom, double p)
{
    const int firstSample = first(p, width);
    w->m_mainScene->addLine(0, top, width, top, QPen(Qt::black));
    w->m_mainScene->addLine(0, bottom, width, bottom, QPen(Qt::black));
    LiveIntake& in = *w->m_intake;
    // Held until the method returns, because `previous` and `before` point into pulseRecords while
    // the bands and labels are built.
    std::lock_guard<std::mutex> lock(in.pulseMutex);
    int previousOffset = 0;
    QColor red(255, 0, 0), green(0, 255, 0);
    red.setAlpha(50);
    green.setAlpha(50);
    const QBrush fills[2] = {QBrush(green), QBrush(red)};
    m_beatBands.clear();
    std::size_t drawn = 0;
    const PulseRecord* previous = nullptr;
    for (const PulseRecord& record : in.pulseRecords) {
        if (!ChartRules::drawnBeat(record))
            continue;
        const PulseRecord* before = previous;
        // Counts the drawn beats left of the view as well, so a beat keeps its colour while the
        // chart scrolls.
        const std::size_t i = drawn++;
        // Set before the test for the left edge, so the first visible beat still has a predecessor
        // to take its rate from. The first drawn beat of all has none and gets no label.
        previous = &record;
        const int time = record.time;
        if (time < firstSample)
            continue;
        const int offset = time - firstSample;
        // A band runs from the previous visible beat, or the left edge, to this one. With p = 2,
        // first sample 100 and beats at 110 and 140 the bands span 0 to 20 and 20 to 80.
        m_beatBands.append({QRectF(p * previousOffset, top, p * (offset - previousOffset), bottom - top), fills[i % 2]});
        if (before) {
            // A label rather than a text item: hundreds of beats are in view at every tick.
            const int rate = ChartRules::beatRate(before->time, time);
            w->m_mainScene->addLabel(rate < 0 ? interfaceText("IBI unavailable") : QString::number(rate),
                                     QPointF(p * previousOffset + 3, top), Qt::black, Qt::NoBrush);
        }
        previousOffset = offset;
        // Tested after the band is added, so the one crossing the right edge is still drawn.
        if (p * offset > width)
            break;
    }
    w->m_mainScene->addBands(m_beatBands, QPen(Qt::black));
}

void ChartRenderers::drawHrvBands(double p)
{
    QGraphicsView* view = w->ui->hrvGraphics;
    const int width = view->width();
    const int height = view->height();
    const int firstSample = first(p, w->ui->mainGraphics->width());
    LiveIntake& in = *w->m_intake;
    std::lock_guard<std::mutex> lock(in.pulseMutex);
    int previousX = 0;
    const QBrush hf(QColor(255, 0, 0, 50)), lf(QColor(0, 255, 0, 50)), vlf(QColor(0, 0, 255, 50));
    m_hrvBands.clear();
    for (const PulseRecord& r : in.pulseRecords) {
        const int x = int(p * (r.time - firstSample));
        // Beats left of the view do not move previousX, so the first visible band starts at the
        // left edge.
        if (x < 0 || !ChartRules::drawnBeat(r))
            continue;
        const Powers s = shares(r);
        // The three bands stack downwards from the top: at height 200, shares of 50, 25 and 25
        // give 100, 50 and 50 pixels. Each is rounded on its own, so the stack can miss the full
        // height by a pixel. A beat without shares gives bands of no height.
        const int hHF = int(std::lround(height * s.hf / 100));
        const int hLF = int(std::lround(height * s.lf / 100));
        const int hVLF = int(std::lround(height * s.vlf / 100));
        m_hrvBands.append({QRectF(previousX, 0, x - previousX, hHF), hf});
        m_hrvBands.append({QRectF(previousX, hHF, x - previousX, hLF), lf});
        m_hrvBands.append({QRectF(previousX, hHF + hLF, x - previousX, hVLF), vlf});
        previousX = x;
        if (x > width)
            break;
    }
    w->m_hrvScene->addBands(m_hrvBands, QPen(Qt::transparent));
}

void ChartRenderers::drawPulseTrend(double p, bool fear)
{
    QGraphicsView* view = w->ui->hrvGraphics;
    const int width = view->width();
    const int height = view->height();
    const int firstSample = first(p, w->ui->mainGraphics->width());
    LiveIntake& in = *w->m_intake;
    std::lock_guard<std::mutex> lock(in.pulseMutex);
    auto value = [fear](const PulseRecord& r) { return fear ? double(r.inverseP1) : double(r.hr); };
    const ChartRules::TrendRange range = ChartRules::pulseTrendRange(in.pulseRecords, firstSample, fear);
    const double lo = range.low, hi = range.high;
    const double scale = range.found && hi > lo ? (height - 20) / (hi - lo) : 0;
    const QPen pen(fear ? QColor(255, 0, 0) : QColor(0, 0, 0));
    QPainterPath path;
    bool started = false;
    const PulseRecord* previous = nullptr;
    for (const PulseRecord& record : in.pulseRecords) {
        if (!ChartRules::drawnBeat(record))
            continue;
        const PulseRecord* before = previous;
        previous = &record;
        if (!before)
            continue;
        const PulseRecord& a = *before;
        const PulseRecord& b = record;
        const int xa = int(p * (a.time - firstSample));
        const int xb = int(p * (b.time - firstSample));
        // A pair that straddles an edge is kept, so the curve runs in and out of the view rather
        // than starting at the first visible beat.
        if (xb < 0 || xa > width)
            continue;
        const long ya = std::lround((value(a) - lo) * scale);
        const long yb = std::lround((value(b) - lo) * scale);
        const int dx = xb - xa;
        // Two beats can fall on the same pixel; dividing by dx would then fail, so a vertical line
        // joins their values instead.
        if (dx > 0) {
            // Coefficients of a cubic that leaves ya and reaches yb with zero slope at both. For
            // ya 0, yb 40 and dx 20, k2 is 0.3 and k3 is -0.01: z = 10 gives 100 * (-0.1 + 0.3) =
            // 20, and z = 20 gives 400 * (-0.2 + 0.3) = 40.
            const double k2 = -3.0 * (ya - yb) / (double(dx) * dx);
            const double k3 = 2.0 * (ya - yb) / (double(dx) * dx * dx);
            // Clipped to the view, so a pair lying far outside it costs no more steps than the
            // view has columns.
            for (int x = std::max(xa, 0); x <= std::min(width, xb); ++x) {
                const double z = x - xa;
                const QPointF point(x, height - int(z * z * (k3 * z + k2) + ya) - 10);
                if (started)
                    path.lineTo(point);
                else
                    path.moveTo(point);
                started = true;
            }
        } else if (xa >= 0) {
            w->m_hrvScene->addLine(xa, height - ya - 10, xa, height - yb - 10, pen);
        }
    }
    if (started)
        w->m_hrvScene->addPath(path, pen, Qt::NoBrush);
}

QPolygonF ChartRenderers::overviewOutline(const QVector<float>& samples, int width, int height)
{
    QPolygonF outline;
    const int count = samples.size();
    if (count == 0 || width <= 0)
        return outline;
    // The same height rule as in drawOverview, which draws the strip's background; change both
    // together.
    const int h = std::max(height - 4, 12);
    const auto range = ChartRules::finiteRange(samples, 0, count);
    const double lo = range.found ? range.min : 0;
    // A view height of 64 gives h = 60: the lowest sample lies at y 59 and the highest at 59 - 54
    // = 5.
    const double scale = range.found && range.max > range.min ? (h - 6) / (double(range.max) - lo) : 1;
    const double xStep = double(width) / count;
    auto y = [&](float v) { return double(int(h - 1 - (double(v) - lo) * scale)); };
    if (count <= 2 * width) {
        outline.reserve(count);
        for (int i = 0; i < count; ++i)
            outline.append(QPointF(i * xStep, y(samples[i])));
        return outline;
    }
    // Many samples per column: the column's first extreme, then its other one.
    outline.reserve(2 * width + 2);
    int i = 0;
    for (int column = 0; column < width && i < count; ++column) {
        // With 1000 samples on 100 pixels xStep is 0.1, so column 0 takes samples 0 to 9 and
        // column 1 takes 10 to 19. `end` is exclusive.
        const int end = std::min(count, int(std::ceil((column + 1) / xStep)));
        const ChartRules::ExtremeIndices extremes = ChartRules::firstExtremes(samples.constData(), i, end);
        // Ordered by index rather than by value, so the outline runs from left to right.
        const int a = std::min(extremes.low, extremes.high), b = std::max(extremes.low, extremes.high);
        outline.append(QPointF(a * xStep, y(samples[a])));
        if (b != a)
            outline.append(QPointF(b * xStep, y(samples[b])));
        // Moves on by at least one sample, so a column cannot leave the loop standing still.
        i = std::max(end, i + 1);
    }
    return outline;
}

// True only with the left button alone held, no modal dialog open and this window active. A
// pressed widget holds the mouse grab, so a drag begun on the view goes on when the cursor leaves
// it; without a grab, the widget under the cursor decides.
bool ChartRenderers::isLeftDragOver(QGraphicsView* view)
{
    if (QApplication::mouseButtons() != Qt::LeftButton || QApplication::activeModalWidget()
        || view->window() != QApplication::activeWindow())
        return false;
    QWidget* under = QWidget::mouseGrabber();
    if (!under)
        under = QApplication::widgetAt(QCursor::pos());
    return under && (under == view->viewport() || view->viewport()->isAncestorOf(under));
}

// Besides drawing, this polls the mouse and moves the shared view position, so a drag advances
// only as often as this is called. Returns false when there is no data or no area to draw on.
bool ChartRenderers::drawOverview(double p)
{
    QGraphicsView* view = w->ui->scrollGraphics;
    const QVector<float>& bvp = w->m_intake->channelData[0];
    const int width = view->width();
    const int viewHeight = view->height();
    w->m_overviewScene->clear();
    if (bvp.isEmpty() || width <= 0 || viewHeight <= 0)
        return false;
    const int count = bvp.size();
    const int h = std::max(viewHeight - 4, 12);
    w->m_overviewScene->addRect(0, 2, width - 1, h, QPen(QColor(140, 148, 165)), QBrush(QColor(238, 241, 247)));
    // The outline passes over the whole recording, so it is kept until the sample count or the
    // view size changes; redraws during a drag reuse it.
    if (count != m_overviewCount || width != m_overviewWidth || viewHeight != m_overviewHeight) {
        m_overviewPath = overviewOutline(bvp, width, viewHeight);
        m_overviewCount = count;
        m_overviewWidth = width;
        m_overviewHeight = viewHeight;
    }
    w->m_overviewScene->addPolyline(m_overviewPath, solidPen(QColor(176, 77, 77)));
    // The width in pixels the whole recording would have at the chart's scale. Zero is sent back
    // because the next step divides by it.
    const long long v = static_cast<long long>(count * p);
    if (v == 0)
        return true;
    // The frame takes the same share of the strip as the chart shows of the recording: width 1000
    // and v = 4000 give 1000 * 1000 / 4000 = 250 pixels. It stays at least 10 pixels to be easy to
    // grab, unless the strip is narrower, and at most the full width.
    const int win = int(std::min<long long>(width, std::max<long long>(10, (long long)width * width / v)));
    const double xStep = double(width) / count;
    // Passing -1 asks for the live position, even while an earlier drag holds the view elsewhere.
    const int liveStart = ChartRules::visibleStartIndex(count, width, p, -1, w->ui->actionSmoothScrolliing->isChecked());
    const QPoint cursor = view->viewport()->mapFromGlobal(QCursor::pos());
    const bool dragging = isLeftDragOver(view) && cursor.y() >= 0 && cursor.y() <= viewHeight;
    view->viewport()->setCursor(dragging ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
    int x;
    if (dragging) {
        // Centres the frame on the cursor, then keeps it inside the strip.
        x = std::max(0, cursor.x() - win / 2);
        if (x + win > width)
            x = width - win;
        // Turns the frame's left edge back into a sample: width 1000 and 8000 samples make xStep
        // 0.125, so x = 250 becomes sample 2000. The position stays after the button is released,
        // so the charts hold there instead of following new data. For the video, sample 600
        // becomes 600 * 1000 / 60 = 10000 ms, multiplied in 64 bits to avoid overflow.
        w->m_viewStartSample = std::min(int(x / xStep), count - 1);
        // Without host timing the video follows the sample clock of 60 rows a second.
        if (w->m_playerDialog && !(w->m_recordingReview && w->m_recordingReview->hostReplay()))
            w->m_playerDialog->seekTo(qint32(qint64(w->m_viewStartSample) * 1000 / 60));
    } else {
        const int start = w->m_viewStartSample == -1 ? liveStart : w->m_viewStartSample;
        // The reverse mapping, from sample to pixel; near the end of the recording the frame is
        // pushed back so that its minimum width still fits.
        x = std::max(0, int(std::max(0, start) * xStep));
        if (x + win > width)
            x = std::max(0, width - win);
    }
    const QColor shade(115, 125, 145, 70);
    if (x > 0)
        w->m_overviewScene->addRect(0, 2, x, h, Qt::NoPen, shade);
    if (x + win < width)
        w->m_overviewScene->addRect(x + win, 2, width - x - win, h, Qt::NoPen, shade);
    // An eighth of the frame, between 8 and 14 pixels: a frame of 40 gets 8, one of 80 gets 10 and
    // one of 200 gets 14.
    const int grip = std::min(14, win > 63 ? win / 8 : 8);
    const QColor frame(59, 91, 151);
    w->m_overviewScene->addRect(x, 2, win, h, solidPen(frame, 2), QColor(255, 255, 255, dragging ? 105 : 70));
    w->m_overviewScene->addRect(x, 2, grip, h, solidPen(frame, 1), QColor(84, 116, 181));
    w->m_overviewScene->addRect(x + win - grip, 2, grip, h, solidPen(frame, 1), QColor(84, 116, 181));
    const QPen white = solidPen(QColor(255, 255, 255, 220));
    for (int dx : {-4, 0, 4})
        w->m_overviewScene->addLine(x + win / 2 + dx, 8, x + win / 2 + dx, h - 4, white);
    const QBrush tri(QColor(255, 255, 255, 220));
    // Arrowheads inside the grips, pointing outwards: this one to the left, the next to the right.
    w->m_overviewScene->addPolygon(
        QPolygonF({QPointF(x + 4, h / 2 + 2), QPointF(x + grip - 4, 7), QPointF(x + grip - 4, h - 3)}), Qt::NoPen, tri);
    w->m_overviewScene->addPolygon(QPolygonF({QPointF(x + win - 4, h / 2 + 2), QPointF(x + win - grip + 4, 7),
                                              QPointF(x + win - grip + 4, h - 3)}),
                                   Qt::NoPen, tri);
    return true;
}
