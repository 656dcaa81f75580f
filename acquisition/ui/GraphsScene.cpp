/*
 * Paints a background grid of up to four levels, each ten times as widely spaced as the one
 * before, with the wider ones more opaque and thicker. Qt calls drawBackground() with the exposed
 * rectangle; gridLevels() works out the lines from that and the time scale alone, and
 * drawBackground() then draws them. setTimeScale() just stores the scale and requests no repaint.
 */
#include "acquisition/ui/GraphsScene.h"

#include <QPainter>
#include <QPen>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr double kBaseSpacing = 60000.0;
constexpr double kSmallestSpacing = 5.0;
// Spacings and coordinates are worked in 64-bit integers; beyond this they would overflow.
constexpr double kLargestValue = 4.0e18;

bool fitsInt(std::int64_t value)
{
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

// The first line position one spacing before the exposed start, on a multiple of the spacing.
double firstLine(double start, double spacing)
{
    // At least 5, as gridLevels() skips smaller spacings, so the remainder below never divides by
    // zero.
    const std::int64_t whole = static_cast<std::int64_t>(spacing);
    const std::int64_t half = whole / 2;
    const std::int64_t e = static_cast<std::int64_t>(start) + half;
    // Start 170 and spacing 60: e is 200, rounded down to 180; that lies past the start, so it
    // becomes 120, and 60 is returned.
    double position = static_cast<double>(e - e % whole);
    if (position > start)
        position -= spacing;
    return position - spacing;
}

}

GraphsScene::GraphsScene(QObject* parent) : QGraphicsScene(parent)
{
}

GraphsScene::~GraphsScene() = default;

void GraphsScene::setTimeScale(float scale)
{
    m_timeScale = scale;
}

QVector<GraphsScene::GridLevel> GraphsScene::gridLevels(const QRectF& exposed, float timeScale)
{
    QVector<GridLevel> levels;
    const double top = exposed.top();
    const double bottom = exposed.bottom();
    const double left = exposed.left();
    const double right = exposed.right();
    // A scale or rectangle that is not finite (or too large to count in) gives no grid
    // rather than an endless loop or an overflowing conversion.
    for (double v : {top, bottom, left, right})
        if (!std::isfinite(v) || std::fabs(v) > kLargestValue / 4)
            return levels;
    const double base = static_cast<double>(timeScale) * kBaseSpacing;
    if (!std::isfinite(base))
        return levels;

    int drawn = 0;
    for (int power = 3; power >= 0; --power) {
        const double spacing = base / std::pow(10.0, power);
        const int alpha = 60 + 65 * (3 - power);
        // A scale of zero or below fails the first test at every power and so gives no grid. At
        // scale 1 the spacings are 60, 600, 6000 and 60000.
        if (!(spacing >= kSmallestSpacing) || spacing > kLargestValue / 4)
            continue;
        ++drawn;
        GridLevel level;
        level.power = power;
        level.spacing = spacing;
        level.alpha = alpha;
        // Counts the levels kept, not the powers: at a scale of 0.01 the spacing of about 0.6 is
        // skipped, and the one of about 6 gets width 1.
        level.width = drawn;

        const auto x1 = static_cast<std::int64_t>(left);
        const auto x2 = static_cast<std::int64_t>(right);
        for (double y = firstLine(top, spacing); y < bottom;) {
            // Steps before adding a line, because firstLine() starts one spacing early. Top 130,
            // bottom 260 and spacing 60 give lines at 120, 180, 240 and 300.
            y += spacing;
            const auto yi = static_cast<std::int64_t>(y);
            if (fitsInt(yi) && fitsInt(x1) && fitsInt(x2))
                level.lines.append(QLine(int(x1), int(yi), int(x2), int(yi)));
        }
        const auto y1 = static_cast<std::int64_t>(top);
        const auto y2 = static_cast<std::int64_t>(bottom);
        for (double x = firstLine(left, spacing); x < right;) {
            x += spacing;
            const auto xi = static_cast<std::int64_t>(x);
            if (fitsInt(xi) && fitsInt(y1) && fitsInt(y2))
                level.lines.append(QLine(int(xi), int(y1), int(xi), int(y2)));
        }
        levels.append(level);
    }
    return levels;
}

void GraphsScene::drawBackground(QPainter* painter, const QRectF& rect)
{
    const QVector<GridLevel> levels = gridLevels(rect, m_timeScale);
    if (levels.isEmpty())
        return;
    // Keeps the grid's pen from staying set for whatever the painter draws next.
    painter->save();
    // Levels come finest first, so a wider level's line covers the fine line at the same place.
    for (const GridLevel& level : levels) {
        painter->setPen(QPen(QColor(200, 200, 255, level.alpha), level.width));
        painter->drawLines(level.lines);
    }
    painter->restore();
}
