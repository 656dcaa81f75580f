#include "acquisition/ui/KestrilonQwtScene.h"

#include <qwt_clipper.h>
#include <qwt_painter.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_layout.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_shapeitem.h>
#include <qwt_series_data.h>
#include <qwt_text.h>
#include <qwt_text_engine.h>

#include <QGraphicsProxyWidget>
#include <QPaintEngine>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QLabel>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr double kLabelZ = 100000.0;
constexpr double kGridZ = -100000.0;

bool finitePoint(const QPointF& p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// Bit for bit: QPointF's own comparison is fuzzy and never equal for a gap's NaN.
bool samePoints(const QPointF* a, const QPointF* b, int n)
{
    return n == 0 || std::memcmp(a, b, size_t(n) * sizeof(QPointF)) == 0;
}

bool samePoint(const QPointF& a, const QPointF& b)
{
    return std::memcmp(&a, &b, sizeof(QPointF)) == 0;
}

bool sameSamples(const QwtPlotCurve* curve, const QPolygonF& polygon)
{
    const auto* series = dynamic_cast<const QwtPointSeriesData*>(curve->data());
    return series && series->samples().size() == polygon.size()
           && samePoints(series->samples().constData(), polygon.constData(), polygon.size());
}

bool samePath(const QPainterPath& a, const QPainterPath& b)
{
    if (a.elementCount() != b.elementCount() || a.fillRule() != b.fillRule())
        return false;
    for (int i = 0; i < a.elementCount(); ++i) {
        const QPainterPath::Element ea = a.elementAt(i), eb = b.elementAt(i);
        if (ea.type != eb.type || std::memcmp(&ea.x, &eb.x, sizeof(double)) != 0
            || std::memcmp(&ea.y, &eb.y, sizeof(double)) != 0)
            return false;
    }
    return true;
}

// A curve that leaves a gap at every point that is not finite.
//
// A run drawn with aligned pixels and a thin pen whose x never falls is first reduced to the
// first, lowest, highest and last point of each pixel column, in their order: once aligned,
// the segments inside a column are vertical, so the same pixels (all but a few segment ends)
// are drawn from far fewer points; a 10-minute channel has 36,000 samples for a chart about
// 1,500 pixels wide.
class GapCurve : public QwtPlotCurve {
public:
    GapCurve()
    {
        setRenderHint(QwtPlotItem::RenderAntialiased, false);
        // The axes are set by hand every frame; no bounding rectangle is ever needed.
        setItemAttribute(QwtPlotItem::AutoScale, false);
        setItemAttribute(QwtPlotItem::Legend, false);
    }
    ~GapCurve() override = default;

protected:
    void drawLines(QPainter* painter, const QwtScaleMap& xMap, const QwtScaleMap& yMap, const QRectF& canvasRect,
                   int from, int to) const override
    {
        const auto* series = dynamic_cast<const QwtPointSeriesData*>(data());
        // Wider pens join their segments visibly; they keep every point.
        const bool reduce = series && brush().style() == Qt::NoBrush && painter->pen().widthF() <= 1.0
                            && QwtPainter::roundingAlignment(painter);
        if (!reduce) {
            int runStart = from;
            for (int i = from; i <= to; ++i) {
                if (finitePoint(sample(static_cast<size_t>(i))))
                    continue;
                if (i > runStart)
                    QwtPlotCurve::drawLines(painter, xMap, yMap, canvasRect, runStart, i - 1);
                runStart = i + 1;
            }
            if (runStart <= to)
                QwtPlotCurve::drawLines(painter, xMap, yMap, canvasRect, runStart, to);
            return;
        }

        const QPointF* points = series->samples().constData();
        const QRectF clip = canvasRect.adjusted(-1, -1, 1, 1);
        m_clip = clip;
        m_reduced.clear();
        m_inside = true;
        int runStart = from;
        bool monotonic = true;
        Column column;
        bool open = false;
        auto finishRun = [&](int runEnd) {
            if (runEnd < runStart)
                return;
            if (open)
                flush(column);
            if (!monotonic)
                QwtPlotCurve::drawLines(painter, xMap, yMap, canvasRect, runStart, runEnd);
            else if (m_inside) // clipping keeps every point of a run strictly inside the clip
                QwtPainter::drawPolyline(painter, m_reduced);
            else
                QwtPainter::drawPolyline(painter, QwtClipper::clipPolygonF(clip, m_reduced, false));
        };
        for (int i = from; i <= to; ++i) {
            const QPointF& sample = points[i];
            if (!finitePoint(sample)) {
                finishRun(i - 1);
                m_reduced.clear();
                m_inside = true;
                runStart = i + 1;
                monotonic = true;
                open = false;
                continue;
            }
            if (!monotonic)
                continue;
            const double x = xMap.transform(sample.x());
            const double y = yMap.transform(sample.y());
            if (!(std::fabs(x) < kPixelLimit && std::fabs(y) < kPixelLimit)) {
                monotonic = false; // far outside: leave it to the ordinary drawing and its clipping
                continue;
            }
            // Pixel column k holds the x that round to k, [k - 0.5, k + 0.5).
            if (open && x < column.x + 0.5) {
                if (x < column.x - 0.5) {
                    monotonic = false; // the line turns back: only the ordinary drawing is right for it
                    continue;
                }
                if (y < column.low.y)
                    column.low = {i, y};
                else if (y > column.high.y)
                    column.high = {i, y};
                column.last = {i, y};
                continue;
            }
            if (open)
                flush(column);
            column.x = qRound(x);
            column.first = column.low = column.high = column.last = {i, y};
            open = true;
        }
        finishRun(to);
    }

private:
    // Beyond this a pixel coordinate is not rounded to an int.
    static constexpr double kPixelLimit = 1.0e9;

    struct Point {
        int index = 0;
        double y = 0;
    };
    struct Column {
        int x = 0;
        Point first, low, high, last;
    };

    // The column's points in sample order: the first and last bracket the extremes, and points of
    // one index are one sample.
    void flush(const Column& c) const
    {
        const bool lowFirst = c.low.index < c.high.index;
        const Point kept[4] = {c.first, lowFirst ? c.low : c.high, lowFirst ? c.high : c.low, c.last};
        for (int k = 0; k < 4; ++k) {
            if (k > 0 && kept[k].index == kept[k - 1].index)
                continue;
            const QPointF point(c.x, qRound(kept[k].y));
            if (!(point.x() > m_clip.left() && point.x() < m_clip.right() && point.y() > m_clip.top()
                  && point.y() < m_clip.bottom()))
                m_inside = false;
            m_reduced.append(point);
        }
    }

    mutable QPolygonF m_reduced;
    mutable QRectF m_clip;
    mutable bool m_inside = true;
};

// A pooled shape. A rectangle of the scene's drawing calls is filled and outlined as a
// rectangle on a raster painter, from the same rounded corners the shape's path would have:
// the pixels of the path's fill, without the path rasterizer (hundreds of beat bands a frame).
class PooledShape : public QwtPlotShapeItem {
public:
    PooledShape()
    {
        setItemAttribute(QwtPlotItem::AutoScale, false);
        setItemAttribute(QwtPlotItem::Legend, false);
    }

    void setRectangle(const QRectF& rect)
    {
        QPainterPath path;
        path.addRect(rect);
        setShape(path);
        m_rect = rect;
        m_isRect = true;
    }
    void setPath(const QPainterPath& path)
    {
        setShape(path);
        m_isRect = false;
    }
    bool holdsRectangle(const QRectF& rect) const
    {
        return m_isRect && std::memcmp(&m_rect, &rect, sizeof(QRectF)) == 0;
    }
    bool holdsPath(const QPainterPath& path) const { return !m_isRect && samePath(shape(), path); }

    void draw(QPainter* painter, const QwtScaleMap& xMap, const QwtScaleMap& yMap,
              const QRectF& canvasRect) const override
    {
        if (!m_isRect || !QwtPainter::roundingAlignment(painter) || painter->renderHints().testFlag(QPainter::Antialiasing)
            || !painter->transform().isIdentity()) {
            QwtPlotShapeItem::draw(painter, xMap, yMap, canvasRect);
            return;
        }
        if (pen().style() == Qt::NoPen && brush().style() == Qt::NoBrush)
            return;
        const double x1 = qRound(xMap.transform(m_rect.left()));
        const double x2 = qRound(xMap.transform(m_rect.right()));
        const double y1 = qRound(yMap.transform(m_rect.top()));
        const double y2 = qRound(yMap.transform(m_rect.bottom()));
        if (!(std::isfinite(x1) && std::isfinite(x2) && std::isfinite(y1) && std::isfinite(y2)))
            return;
        painter->setPen(pen());
        painter->setBrush(brush());
        painter->drawRect(QRectF(QPointF(x1, y1), QPointF(x2, y2)).normalized());
    }

private:
    QRectF m_rect;
    bool m_isRect = false;
};

// Filled rectangles drawn one after another, as one item (hundreds of beat and HRV bands a
// frame). On a raster painter, where no two fills share a pixel, their fills are laid on one
// premultiplied image and blended in one pass: each pixel gets the same single source-over blend
// of the same premultiplied colour as filling its rectangle would give it. An opaque thin pen's
// outlines follow, over the fills: the same pixels as outlining each rectangle after its fill
// as long as no outline lies inside a later rectangle (the only fill pixels a rectangle's own
// outline does not cover again). Otherwise each is drawn as a pooled rectangle.
class BandsItem : public QwtPlotItem {
public:
    BandsItem()
    {
        setItemAttribute(QwtPlotItem::AutoScale, false);
        setItemAttribute(QwtPlotItem::Legend, false);
    }

    int rtti() const override { return QwtPlotItem::Rtti_PlotUserItem + 1; }

    bool holds(const QVector<KestrilonQwtScene::Band>& bands, const QPen& pen) const
    {
        if (!(m_pen == pen) || m_bands.size() != bands.size())
            return false;
        for (int i = 0; i < bands.size(); ++i)
            if (std::memcmp(&m_bands[i].rect, &bands[i].rect, sizeof(QRectF)) != 0
                || !(m_bands[i].fill == bands[i].fill))
                return false;
        return true;
    }
    void set(const QVector<KestrilonQwtScene::Band>& bands, const QPen& pen)
    {
        m_bands = bands;
        m_pen = pen;
        while (m_shapes.size() < size_t(bands.size()))
            m_shapes.push_back(std::make_unique<PooledShape>());
        m_shapes.resize(size_t(bands.size()));
        for (int i = 0; i < bands.size(); ++i) {
            PooledShape& shape = *m_shapes[size_t(i)];
            shape.setRectangle(bands[i].rect);
            shape.setPen(pen);
            shape.setBrush(bands[i].fill);
        }
    }

    void draw(QPainter* painter, const QwtScaleMap& xMap, const QwtScaleMap& yMap,
              const QRectF& canvasRect) const override
    {
        if (!drawBlended(painter, xMap, yMap))
            for (const auto& shape : m_shapes)
                shape->draw(painter, xMap, yMap, canvasRect);
    }

private:
    bool drawBlended(QPainter* painter, const QwtScaleMap& xMap, const QwtScaleMap& yMap) const
    {
        const bool penInvisible = m_pen.style() == Qt::NoPen
                                  || (m_pen.brush().style() == Qt::SolidPattern && m_pen.color().alpha() == 0);
        const bool penOpaque = !penInvisible && m_pen.style() == Qt::SolidLine
                               && m_pen.brush().style() == Qt::SolidPattern && m_pen.color().alpha() == 255
                               && m_pen.widthF() <= 1.0;
        QPaintDevice* device = painter->device();
        if (m_bands.isEmpty() || !(penInvisible || penOpaque) || !device || !painter->paintEngine()
            || painter->paintEngine()->type() != QPaintEngine::Raster || !QwtPainter::roundingAlignment(painter)
            || painter->renderHints().testFlag(QPainter::Antialiasing) || !painter->transform().isIdentity()
            || painter->compositionMode() != QPainter::CompositionMode_SourceOver || painter->opacity() != 1.0)
            return false;
        // The pixels each rectangle fills: its rounded corners, as a pooled rectangle rounds them,
        // and the half-open span a raster fill of whole-pixel corners covers.
        const QRect deviceRect(0, 0, device->width(), device->height());
        m_pixels.resize(m_bands.size());
        m_corners.resize(m_bands.size());
        QRect box;
        for (int i = 0; i < m_bands.size(); ++i) {
            const QRectF& r = m_bands[i].rect;
            const double x1 = qRound(xMap.transform(r.left())), x2 = qRound(xMap.transform(r.right()));
            const double y1 = qRound(yMap.transform(r.top())), y2 = qRound(yMap.transform(r.bottom()));
            if (!(std::isfinite(x1) && std::isfinite(x2) && std::isfinite(y1) && std::isfinite(y2)))
                return false;
            if (std::fabs(x1) > 1e6 || std::fabs(x2) > 1e6 || std::fabs(y1) > 1e6 || std::fabs(y2) > 1e6)
                return false;
            const QBrush& fill = m_bands[i].fill;
            if (fill.style() != Qt::SolidPattern || !fill.transform().isIdentity())
                return false;
            const int left = int(std::min(x1, x2)), right = int(std::max(x1, x2));
            const int top = int(std::min(y1, y2)), bottom = int(std::max(y1, y2));
            m_corners[i] = QRect(QPoint(left, top), QPoint(right, bottom));
            m_pixels[i] = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)) & deviceRect;
            box |= m_pixels[i];
        }
        if (penOpaque && outlineInsideLater())
            return false;
        if (m_overlay.size() != box.size())
            m_overlay = QImage(box.size(), QImage::Format_ARGB32_Premultiplied);
        // The colour a raster fill blends: premultiplied in 16 bits, then taken to 8. A fully
        // transparent fill leaves its pixels as they are.
        m_colours.resize(m_bands.size());
        m_filled.clear();
        for (int i = 0; i < m_bands.size(); ++i) {
            m_colours[i] = qPremultiply(m_bands[i].fill.color().rgba64()).toArgb32();
            if (!m_pixels[i].isEmpty() && m_colours[i] != 0)
                m_filled.append(i);
        }
        if (fillsShareAPixel())
            return false; // blended twice, in order
        m_overlay.fill(0u);
        uchar* bits = m_overlay.bits();
        const qsizetype stride = m_overlay.bytesPerLine();
        for (int i : qAsConst(m_filled)) {
            const QRect& r = m_pixels[i];
            for (int y = r.top(); y <= r.bottom(); ++y) {
                quint32* line = reinterpret_cast<quint32*>(bits + (y - box.top()) * stride) + (r.left() - box.left());
                std::fill_n(line, r.width(), m_colours[i]);
            }
        }
        if (!box.isEmpty())
            painter->drawImage(box.topLeft(), m_overlay);
        if (penOpaque) {
            m_outlines.resize(m_corners.size());
            for (int i = 0; i < m_corners.size(); ++i) {
                const QRect& c = m_corners[i];
                m_outlines[i] = QRectF(c.topLeft(), QPointF(c.right(), c.bottom()));
            }
            painter->setPen(m_pen);
            painter->setBrush(Qt::NoBrush);
            painter->drawRects(m_outlines.constData(), m_outlines.size());
        }
        return true;
    }

    // Whether two of the fills share a pixel: each against those starting left of its right edge,
    // in order of their left edges (bands come in that order, so few are compared).
    bool fillsShareAPixel() const
    {
        const auto byLeft = [this](int a, int b) { return m_pixels[a].left() < m_pixels[b].left(); };
        if (!std::is_sorted(m_filled.cbegin(), m_filled.cend(), byLeft))
            std::stable_sort(m_filled.begin(), m_filled.end(), byLeft);
        for (int k = 0; k < m_filled.size(); ++k) {
            const QRect& a = m_pixels[m_filled[k]];
            for (int n = k + 1; n < m_filled.size(); ++n) {
                const QRect& b = m_pixels[m_filled[n]];
                if (b.left() > a.right())
                    break;
                if (b.top() <= a.bottom() && a.top() <= b.bottom())
                    return true;
            }
        }
        return false;
    }

    // Whether an outline (the border of its corners) reaches inside a later rectangle.
    bool outlineInsideLater() const
    {
        for (int j = 1; j < m_corners.size(); ++j) {
            const QRect& later = m_corners[j];
            const QRect inside(QPoint(later.left() + 1, later.top() + 1), QPoint(later.right() - 1, later.bottom() - 1));
            if (inside.isEmpty())
                continue;
            for (int i = 0; i < j; ++i) {
                const QRect& c = m_corners[i];
                if (c.left() > inside.right() || c.right() < inside.left() || c.top() > inside.bottom()
                    || c.bottom() < inside.top())
                    continue;
                // Inside the outline's own interior only: the border misses it.
                const bool withinInterior = inside.left() > c.left() && inside.right() < c.right()
                                            && inside.top() > c.top() && inside.bottom() < c.bottom();
                if (!withinInterior)
                    return true;
            }
        }
        return false;
    }

    QVector<KestrilonQwtScene::Band> m_bands;
    QPen m_pen;
    std::vector<std::unique_ptr<PooledShape>> m_shapes;
    mutable QVector<QRect> m_pixels;
    mutable QVector<QRect> m_corners;
    mutable QVector<QRectF> m_outlines;
    mutable QVector<quint32> m_colours;
    mutable QVector<int> m_filled;
    mutable QImage m_overlay;
};

// Plain text of one line drawn as the painter draws text in a rectangle (centred both ways, as
// the labels are), from a layout kept per text, font, resolution and direction: the same line at
// the same place, without shaping and laying it out again (hundreds of beat rates a frame).
// Anything else goes to the plain text engine.
class KeptLayoutTextEngine : public QwtPlainTextEngine {
public:
    static constexpr QwtText::TextFormat format = QwtText::TextFormat(QwtText::OtherFormat + 17);

    static void install()
    {
        static bool installed = false;
        if (!installed)
            QwtText::setTextEngine(format, new KeptLayoutTextEngine);
        installed = true;
    }

    void draw(QPainter* painter, const QRectF& rect, int flags, const QString& text) const override
    {
        if (!keepable(painter, flags, text)) {
            QwtPlainTextEngine::draw(painter, rect, flags, text);
            return;
        }
        const Kept& kept = layoutFor(painter, text);
        if (kept.layout->lineCount() != 1) {
            QwtPlainTextEngine::draw(painter, rect, flags, text);
            return;
        }
        painter->save();
        const double yoff = (rect.height() - kept.height) / 2;
        const QRectF bounds(rect.x() + (rect.width() - kept.width) / 2, rect.y() + yoff, kept.width, kept.height);
        const bool clip = !rect.contains(bounds);
        if (clip) {
            painter->save();
            painter->setClipRect(rect, Qt::IntersectClip);
        }
        const QTextLine line = kept.layout->lineAt(0);
        line.draw(painter, QPointF(rect.x() + (rect.width() - line.horizontalAdvance()) / 2, rect.y() + yoff));
        if (clip)
            painter->restore();
        painter->restore();
    }

private:
    struct Kept {
        std::shared_ptr<QTextLayout> layout;
        double width = 0;
        double height = 0;
    };

    static bool keepable(QPainter* painter, int flags, const QString& text)
    {
        if (flags != Qt::AlignCenter || text.isEmpty() || !painter->device() || painter->font().pixelSize() >= 0)
            return false;
        // The plain engine draws a point-sized font in pixels on a device of another resolution.
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen || painter->device()->logicalDpiX() != int(screen->logicalDotsPerInchX())
            || painter->device()->logicalDpiY() != int(screen->logicalDotsPerInchY()))
            return false;
        for (const QChar c : text)
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('&') || c == QLatin1Char('\t')
                || c.unicode() == 0x9c || c == QChar::LineSeparator)
                return false;
        return true;
    }

    struct Key {
        QString text;
        QFont font;
        int dpiX = 0;
        int dpiY = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        bool operator==(const Key& o) const
        {
            return text == o.text && dpiX == o.dpiX && dpiY == o.dpiY && direction == o.direction && font == o.font
                   && font.resolve() == o.font.resolve();
        }
    };
    friend uint qHash(const Key& key, uint seed) { return qHash(key.text, seed) ^ qHash(key.font, seed); }

    const Kept& layoutFor(QPainter* painter, const QString& text) const
    {
        const QFont& font = painter->font();
        const Qt::LayoutDirection direction = painter->layoutDirection();
        const Key key{text, font, painter->device()->logicalDpiX(), painter->device()->logicalDpiY(), direction};
        auto found = m_kept.find(key);
        if (found != m_kept.end())
            return found.value();
        if (m_kept.size() > 4096)
            m_kept.clear();
        Kept kept;
        kept.layout = std::make_shared<QTextLayout>(text, font);
        QTextOption option;
        option.setTextDirection(direction);
        option.setAlignment(Qt::AlignLeft);
        option.setFlags(option.flags() | QTextOption::IncludeTrailingSpaces);
        kept.layout->setTextOption(option);
        kept.layout->setCacheEnabled(true);
        const double leading = QFontMetricsF(font).leading();
        double height = -leading;
        kept.layout->beginLayout();
        for (QTextLine line = kept.layout->createLine(); line.isValid(); line = kept.layout->createLine()) {
            line.setLineWidth(0x01000000);
            height += leading;
            height = std::ceil(height);
            line.setPosition(QPointF(0., height));
            height += line.ascent() + line.descent();
            kept.width = std::max(kept.width, line.naturalTextWidth());
        }
        kept.layout->endLayout();
        kept.height = height;
        return m_kept.insert(key, kept).value();
    }

    mutable QHash<Key, Kept> m_kept;
};

}

KestrilonQwtScene::GridItem::GridItem()
{
    setItemAttribute(QwtPlotItem::AutoScale, false);
    setItemAttribute(QwtPlotItem::Legend, false);
}

KestrilonQwtScene::GridItem::~GridItem() = default;

QVector<KestrilonQwtScene::GridItem::Level> KestrilonQwtScene::GridItem::levels(const QRectF& canvasRect, float scale)
{
    QVector<Level> levels;
    if (!std::isfinite(scale) || scale <= 0.0f)
        return levels;
    for (double v : {canvasRect.left(), canvasRect.right(), canvasRect.top(), canvasRect.bottom()})
        if (!std::isfinite(v))
            return levels;
    int alpha = 60;
    int drawn = 0;
    for (int power = 3; power >= 0; --power) {
        const double step = static_cast<double>(scale) * 60000.0 / std::pow(10.0, power);
        if (step >= 5.0) {
            Level level;
            level.power = power;
            level.step = step;
            level.alpha = std::min(alpha, 255);
            level.width = ++drawn;
            for (double y = canvasRect.top(); y <= canvasRect.bottom(); y += step)
                level.lines.append(QLineF(canvasRect.left(), y, canvasRect.right(), y));
            for (double x = canvasRect.left(); x <= canvasRect.right(); x += step)
                level.lines.append(QLineF(x, canvasRect.top(), x, canvasRect.bottom()));
            levels.append(level);
        }
        alpha += 65;
    }
    return levels;
}

void KestrilonQwtScene::GridItem::drawLevels(QPainter* painter, const QRectF& canvasRect, float scale)
{
    const QVector<Level> all = levels(canvasRect, scale);
    for (const Level& level : all) {
        painter->setPen(QPen(QColor(200, 200, 255, level.alpha), level.width));
        painter->drawLines(level.lines);
    }
}

void KestrilonQwtScene::GridItem::draw(QPainter* painter, const QwtScaleMap&, const QwtScaleMap&,
                                       const QRectF& canvasRect) const
{
    // The grid lies first on the canvas's plain background: on a raster canvas the background
    // with its grid is drawn once per size and scale and copied from then on, the same pixels
    // as blending every line again each frame.
    const QBrush background = plot() ? plot()->canvasBackground() : QBrush();
    const QRect area = canvasRect.toAlignedRect();
    const bool cacheable = painter->paintEngine() && painter->paintEngine()->type() == QPaintEngine::Raster
                           && painter->transform().isIdentity() && background.style() == Qt::SolidPattern
                           && background.color().alpha() == 255 && !area.isEmpty() && QRectF(area) == canvasRect
                           && qFuzzyCompare(painter->opacity(), 1.0)
                           && painter->compositionMode() == QPainter::CompositionMode_SourceOver;
    if (!cacheable) {
        drawLevels(painter, canvasRect, m_scale);
        return;
    }
    if (m_cache.size() != area.size() || m_cacheOrigin != area.topLeft() || m_cacheScale != m_scale
        || m_cacheBackground != background.color() || m_cacheHints != painter->renderHints()) {
        m_cache = QImage(area.size(), QImage::Format_RGB32);
        m_cache.fill(background.color());
        QPainter cachePainter(&m_cache);
        cachePainter.setRenderHints(painter->renderHints());
        cachePainter.translate(-area.topLeft());
        drawLevels(&cachePainter, canvasRect, m_scale);
        cachePainter.end();
        m_cacheOrigin = area.topLeft();
        m_cacheScale = m_scale;
        m_cacheBackground = background.color();
        m_cacheHints = painter->renderHints();
    }
    painter->drawImage(area.topLeft(), m_cache);
}

KestrilonQwtScene::KestrilonQwtScene(QGraphicsView* view, bool gridVisible, QObject* parent)
    : GraphsScene(parent), m_view(view)
{
    m_plot = new QwtPlot(view ? view->viewport() : nullptr);
    m_grid = new GridItem;

    if (view) {
        view->setFrameShape(QFrame::NoFrame);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* layout = new QVBoxLayout(view->viewport());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(m_plot);
        m_plot->setObjectName(view->objectName() + QStringLiteral("QwtPlot"));
    }

    m_plot->setAutoReplot(false);
    m_plot->setContentsMargins(0, 0, 0, 0);
    for (int axis = 0; axis < QwtPlot::axisCnt; ++axis) {
        m_plot->plotLayout()->setCanvasMargin(0, axis);
        m_plot->enableAxis(axis, false);
    }
    m_plot->plotLayout()->setAlignCanvasToScales(true);
    m_plot->setCanvasBackground(QBrush(Qt::white));
    if (auto* canvas = qobject_cast<QwtPlotCanvas*>(m_plot->canvas())) {
        canvas->setFrameStyle(QFrame::NoFrame);
        canvas->setLineWidth(0);
        canvas->setBorderRadius(0);
        canvas->setPaintAttribute(QwtPlotCanvas::BackingStore, true);
    }

    m_grid->setZ(kGridZ);
    m_grid->attach(m_plot);
    m_grid->setVisible(gridVisible);

    if (view && view->window())
        m_plot->canvas()->installEventFilter(view->window());
}

KestrilonQwtScene::~KestrilonQwtScene()
{
    // The plot owns its items; a plot still alive goes with the scene that made it.
    delete m_plot.data();
}

void KestrilonQwtScene::addPolyline(const QPolygonF& polygon, const QPen& pen)
{
    if (polygon.isEmpty() || !m_plot)
        return;
    if (m_usedCurves == m_curves.size()) {
        auto* curve = new GapCurve;
        curve->setVisible(false);
        curve->attach(m_plot);
        m_curves.append(curve);
    }
    QwtPlotCurve* curve = m_curves[m_usedCurves++];
    const double z = ++m_z;
    if (curve->isVisible() && curve->z() == z && curve->pen() == pen && sameSamples(curve, polygon))
        return;
    m_frameChanged = true;
    curve->setPen(pen);
    curve->setSamples(polygon);
    curve->setZ(z);
    curve->setVisible(true);
}

void KestrilonQwtScene::addLine(double x1, double y1, double x2, double y2, const QPen& pen)
{
    QPolygonF line;
    line << QPointF(x1, y1) << QPointF(x2, y2);
    addPolyline(line, pen);
}

void KestrilonQwtScene::addPath(const QPainterPath& path, const QPen& pen, const QBrush& brush)
{
    if (!m_plot)
        return;
    if (brush.style() == Qt::NoBrush) {
        addPolyline(pathToPolygon(path), pen);
        return;
    }
    auto* shape = static_cast<PooledShape*>(nextShape());
    const double z = ++m_z;
    if (shape->isVisible() && shape->z() == z && shape->pen() == pen && shape->brush() == brush
        && shape->holdsPath(path))
        return;
    m_frameChanged = true;
    shape->setPath(path);
    shape->setPen(pen);
    shape->setBrush(brush);
    shape->setZ(z);
    shape->setVisible(true);
}

void KestrilonQwtScene::addPathOutline(const QPainterPath& path, const QPen& pen)
{
    if (!m_hasCachedPath || path != m_cachedPath) {
        m_cachedPath = path;
        m_cachedPolygon = pathToPolygon(path);
        m_hasCachedPath = true;
    }
    addPolyline(m_cachedPolygon, pen);
}

void KestrilonQwtScene::addPolygon(const QPolygonF& polygon, const QPen& pen, const QBrush& brush)
{
    QPainterPath path;
    path.addPolygon(polygon);
    path.closeSubpath();
    addPath(path, pen, brush);
}

QwtPlotShapeItem* KestrilonQwtScene::nextShape()
{
    if (m_usedShapes == m_shapes.size()) {
        auto* shape = new PooledShape;
        shape->setVisible(false);
        shape->attach(m_plot);
        m_shapes.append(shape);
    }
    return m_shapes[m_usedShapes++];
}

void KestrilonQwtScene::addRect(const QRectF& rect, const QPen& pen, const QBrush& brush)
{
    if (!m_plot)
        return;
    if (brush.style() == Qt::NoBrush) {
        QPainterPath path;
        path.addRect(rect);
        addPath(path, pen, brush);
        return;
    }
    auto* shape = static_cast<PooledShape*>(nextShape());
    const double z = ++m_z;
    if (shape->isVisible() && shape->z() == z && shape->pen() == pen && shape->brush() == brush
        && shape->holdsRectangle(rect))
        return;
    m_frameChanged = true;
    shape->setRectangle(rect);
    shape->setPen(pen);
    shape->setBrush(brush);
    shape->setZ(z);
    shape->setVisible(true);
}

void KestrilonQwtScene::addRect(double x, double y, double width, double height, const QPen& pen, const QBrush& brush)
{
    addRect(QRectF(x, y, width, height), pen, brush);
}

void KestrilonQwtScene::addBands(const QVector<Band>& bands, const QPen& pen)
{
    if (!m_plot || bands.isEmpty())
        return;
    if (m_usedBands == m_bandItems.size()) {
        auto* item = new BandsItem;
        item->setVisible(false);
        item->attach(m_plot);
        m_bandItems.append(item);
    }
    auto* item = static_cast<BandsItem*>(m_bandItems[m_usedBands++]);
    const double z = ++m_z;
    if (item->isVisible() && item->z() == z && item->holds(bands, pen))
        return;
    m_frameChanged = true;
    item->set(bands, pen);
    item->setZ(z);
    item->setVisible(true);
}

QGraphicsTextItem* KestrilonQwtScene::addText(const QString& text, const QFont& font)
{
    QGraphicsTextItem* item = QGraphicsScene::addText(text, font);
    m_zTable.insert(item, ++m_z);
    return item;
}

QGraphicsProxyWidget* KestrilonQwtScene::addWidget(QWidget* widget, Qt::WindowFlags flags)
{
    QGraphicsProxyWidget* item = QGraphicsScene::addWidget(widget, flags);
    if (item)
        m_zTable.insert(item, ++m_z);
    return item;
}

void KestrilonQwtScene::addLabel(const QString& text, const QPointF& position, const QColor& textColor,
                                 const QBrush& background)
{
    m_labels.append(Label{text, position, textColor, background, ++m_z});
}

void KestrilonQwtScene::setGridScale(float scale)
{
    setTimeScale(scale);
    m_grid->setScale(scale);
}

void KestrilonQwtScene::clear()
{
    QGraphicsScene::clear();
    m_zTable.clear();
    m_labels.clear();
    m_usedCurves = 0;
    m_usedShapes = 0;
    m_usedBands = 0;
    m_usedMarkers = 0;
    m_z = 0;
}

void KestrilonQwtScene::showMarker(const QString& text, const QFont& font, const QColor& color,
                                   const QBrush& background, const QPointF& position, double z)
{
    if (m_usedMarkers == m_markers.size()) {
        auto* marker = new QwtPlotMarker;
        marker->setSpacing(0);
        marker->setItemAttribute(QwtPlotItem::AutoScale, false);
        marker->setItemAttribute(QwtPlotItem::Legend, false);
        marker->setLabelAlignment(Qt::AlignRight | Qt::AlignBottom);
        marker->setVisible(false);
        marker->attach(m_plot);
        m_markers.append(marker);
    }
    QwtPlotMarker* marker = m_markers[m_usedMarkers++];
    KeptLayoutTextEngine::install();
    QwtText label(text, KeptLayoutTextEngine::format);
    label.setFont(font);
    label.setColor(color);
    label.setBackgroundBrush(background);
    // The same label as this marker's last one keeps the text size measured for it.
    if (marker->isVisible() && marker->z() == z && samePoint(marker->value(), position) && marker->label() == label)
        return;
    m_frameChanged = true;
    if (!(marker->label() == label))
        marker->setLabel(label);
    marker->setValue(position);
    marker->setZ(z);
    marker->setVisible(true);
}

void KestrilonQwtScene::updatePlot()
{
    if (!m_plot)
        return;
    int width = 1;
    int height = 1;
    if (m_view) {
        width = m_view->viewport()->width();
        height = m_view->viewport()->height();
    }
    if (width < 2)
        width = 1;
    if (height < 2)
        height = 1;
    if (QSize(width, height) != m_plottedSize) {
        m_frameChanged = true;
        m_plot->setAxisScale(QwtPlot::xBottom, 0, width);
        m_plot->setAxisScale(QwtPlot::yLeft, height, 0);
    }

    const auto hide = [this](QwtPlotItem* item) {
        if (item->isVisible()) {
            item->setVisible(false);
            m_frameChanged = true;
        }
    };
    for (int i = m_usedCurves; i < m_curves.size(); ++i)
        hide(m_curves[i]);
    for (int i = m_usedShapes; i < m_shapes.size(); ++i)
        hide(m_shapes[i]);
    for (int i = m_usedBands; i < m_bandItems.size(); ++i)
        hide(m_bandItems[i]);

    m_usedMarkers = 0;
    const QFont viewFont = m_view ? m_view->font() : m_plot->font();
    for (const Label& label : qAsConst(m_labels))
        showMarker(label.text, viewFont, label.color, label.background, label.position, label.z + kLabelZ);

    const QList<QGraphicsItem*> sceneItems = items();
    for (QGraphicsItem* item : sceneItems) {
        const double z = item->zValue() * kLabelZ + m_zTable.value(item, 0.0);
        if (auto* text = qgraphicsitem_cast<QGraphicsTextItem*>(item)) {
            showMarker(text->toPlainText(), text->font(), text->defaultTextColor(), QBrush(),
                       text->pos() + QPointF(4, 4), z);
        } else if (auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(item)) {
            if (auto* label = qobject_cast<QLabel*>(proxy->widget())) {
                const QPalette palette = label->palette();
                showMarker(label->text(), label->font(), palette.color(label->foregroundRole()),
                           palette.brush(label->backgroundRole()), proxy->pos(), z);
            }
        }
    }

    for (int i = m_usedMarkers; i < m_markers.size(); ++i)
        hide(m_markers[i]);
    const QBrush background = m_plot->canvasBackground();
    if (m_grid->scale() != m_plottedGridScale || m_grid->isVisible() != m_plottedGridVisible
        || !(background == m_plottedBackground))
        m_frameChanged = true;
    // A frame of the same items as the last one leaves the canvas's backing store as it is.
    if (!m_frameChanged)
        return;
    m_plot->replot();
    m_frameChanged = false;
    m_plottedSize = QSize(width, height);
    m_plottedGridScale = m_grid->scale();
    m_plottedGridVisible = m_grid->isVisible();
    m_plottedBackground = background;
}

QPen KestrilonQwtScene::pooledCurvePen(int index) const
{
    if (index < 0 || index >= m_curves.size())
        return QPen();
    return m_curves[index]->pen();
}

int KestrilonQwtScene::pooledItemCount() const
{
    return m_curves.size() + m_shapes.size() + m_bandItems.size() + m_markers.size();
}

int KestrilonQwtScene::labelTextFormat()
{
    KeptLayoutTextEngine::install();
    return KeptLayoutTextEngine::format;
}

QPolygonF KestrilonQwtScene::pathToPolygon(const QPainterPath& path)
{
    QPolygonF polygon;
    polygon.reserve(path.elementCount() + 4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        if (element.isMoveTo() && !polygon.isEmpty())
            polygon.append(QPointF(nan, nan));
        polygon.append(QPointF(element.x, element.y));
    }
    return polygon;
}
