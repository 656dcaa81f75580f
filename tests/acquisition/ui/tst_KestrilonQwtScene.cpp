/*
 * Checks a chart scene that takes drawing calls in scene coordinates and shows them through a Qwt
 * plot laid over the view. A frame begins with clear(), collects lines, shapes, labels and bands,
 * and reaches the plot in updatePlot(), which reuses pooled plot items and hides the surplus. Some
 * tests read the plot items back; others grab the window and compare pixels with a plainer way of
 * drawing the same thing. The later tests cover caches for the grid, labels and whole frames,
 * where a stale entry would show as a wrong picture.
 */
#include "acquisition/ui/KestrilonQwtScene.h"

#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_layout.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_shapeitem.h>
#include <qwt_scale_div.h>
#include <qwt_text.h>

#include <QDir>
#include <QGraphicsProxyWidget>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

class tst_KestrilonQwtScene : public QObject {
    Q_OBJECT

private slots:
    void constructionSetsUpViewAndPlot_data();
    void constructionSetsUpViewAndPlot();
    void poolsAreReusedAndSurplusHidden();
    void pathWithTwoSubpathsIsOneCurveWithAGap();
    void brushDecidesShapeOrCurve_data();
    void brushDecidesShapeOrCurve();
    void outlineCacheFollowsThePath();
    void gridLevels_data();
    void gridLevels();
    void gridScaleReachesSceneAndItem();
    void axesFollowTheViewport_data();
    void axesFollowTheViewport();
    void labelsTextsAndWidgetsBecomeMarkers();
    void emptyPolylineAddsNothing();
    void denseCurveDrawsLikeThePlainCurve_data();
    void denseCurveDrawsLikeThePlainCurve();
    void everyChannelWithGaps();
    void rectanglesDrawLikeTheirPaths();
    void cachedGridDrawsLikeItsLines();
    void labelsOfEachFrameDrawLikeAFreshScene();
    void bandsDrawLikeTheirRectangles_data();
    void bandsDrawLikeTheirRectangles();
    void unchangedFrameIsNotRepainted_data();
    void unchangedFrameIsNotRepainted();
    void keptLayoutsDrawLikePlainText_data();
    void keptLayoutsDrawLikePlainText();
};

namespace {

// A point with NaN coordinates breaks a curve into separate runs.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The examination window in miniature: one chart view, the scene drawn into it.
class Window : public QWidget {
public:
    // The window is passed as the scene's parent, and the canvas events are expected to arrive in
    // its eventFilter().
    explicit Window(bool grid, QSize size = QSize(400, 300))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new QGraphicsView(this);
        view->setObjectName("mainGraphics");
        layout->addWidget(view);
        scene = new KestrilonQwtScene(view, grid, this);
        view->setScene(scene);
        resize(size);
    }
    // The scene pointer is still null while the scene's constructor runs, so an event arriving
    // that early must not reach scene->plot(). Counted events are passed on to the base class and
    // not swallowed.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (scene && watched == scene->plot()->canvas())
            ++canvasEvents;
        return QWidget::eventFilter(watched, event);
    }

    QGraphicsView* view = nullptr;
    KestrilonQwtScene* scene = nullptr;
    int canvasEvents = 0;
};

// The cast is unchecked: T must be the class that belongs to rtti. The order is that of
// itemList(), on which the tests that index the result depend.
template <typename T>
QList<T*> itemsOf(QwtPlot* plot, int rtti)
{
    QList<T*> found;
    for (QwtPlotItem* item : plot->itemList(rtti))
        found << static_cast<T*>(item);
    return found;
}

// Surplus pool items stay attached to the plot, so the length of the item list says nothing about
// what the frame shows.
int visibleCount(QwtPlot* plot, int rtti)
{
    int n = 0;
    for (QwtPlotItem* item : plot->itemList(rtti))
        n += item->isVisible() ? 1 : 0;
    return n;
}

QVector<QPointF> curvePoints(const QwtPlotCurve* curve)
{
    QVector<QPointF> points;
    for (size_t i = 0; i < curve->dataSize(); ++i)
        points << curve->sample(i);
    return points;
}

// NaN is unequal to itself, so gaps are matched by position before the coordinates are compared. A
// gap is recognised by its x alone.
bool samePoints(const QVector<QPointF>& a, const QVector<QPointF>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        const bool aGap = std::isnan(a[i].x());
        const bool bGap = std::isnan(b[i].x());
        if (aGap != bGap || (!aGap && a[i] != b[i]))
            return false;
    }
    return true;
}

// updatePlot() has to come before the grab, since it carries the collected frame over to the plot.
// Converting to RGB32 gives the pictures one format, so that they can be compared pixel by pixel.
QImage shoot(Window& window)
{
    window.scene->updatePlot();
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels of exactly this colour in a box of the image.
int countColour(const QImage& image, const QColor& colour, const QRect& box)
{
    // Blended or smoothed pixels don't count, as the match is exact. The box is clipped first
    // because QImage::pixel() must not be asked for a position outside the image.
    int n = 0;
    const QRgb wanted = colour.rgb();
    const QRect clipped = box.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            n += image.pixel(x, y) == wanted ? 1 : 0;
    return n;
}

}

void tst_KestrilonQwtScene::constructionSetsUpViewAndPlot_data()
{
    QTest::addColumn<bool>("grid");
    QTest::newRow("grid shown") << true;
    QTest::newRow("grid hidden") << false;
}

void tst_KestrilonQwtScene::constructionSetsUpViewAndPlot()
{
    QFETCH(bool, grid);
    Window window(grid);
    window.show();
    // The layout settles the viewport's size when the window is shown; the geometry checked below
    // depends on it.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QGraphicsView* view = window.view;
    KestrilonQwtScene* scene = window.scene;
    QwtPlot* plot = scene->plot();

    QCOMPARE(scene->parent(), &window);
    QCOMPARE(scene->timeScale(), 1.0f);
    QCOMPARE(view->frameShape(), QFrame::NoFrame);
    QCOMPARE(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(view->alignment(), Qt::AlignLeft | Qt::AlignTop);
    // The plot is a child of the viewport and covers it, so the view's own painting isn't what the
    // user sees.
    QCOMPARE(plot->parentWidget(), view->viewport());
    QCOMPARE(plot->objectName(), QString("mainGraphicsQwtPlot"));
    QCOMPARE(plot->geometry(), view->viewport()->rect()); // fills the viewport
    // Without automatic replots, adding an item doesn't repaint; a frame appears in one go.
    QVERIFY(!plot->autoReplot());
    for (int axis = 0; axis < QwtPlot::axisCnt; ++axis) {
        // Hidden axes and zero margins leave the whole viewport to the canvas, so that a scene
        // coordinate can equal a pixel position.
        QVERIFY(!plot->axisEnabled(axis));
        QCOMPARE(plot->plotLayout()->canvasMargin(axis), 0);
    }
    for (int axis = 0; axis < QwtPlot::axisCnt; ++axis)
        QVERIFY(plot->plotLayout()->alignCanvasToScale(axis));
    QCOMPARE(plot->canvasBackground().color(), QColor(Qt::white));
    auto* canvas = qobject_cast<QwtPlotCanvas*>(plot->canvas());
    QVERIFY(canvas);
    QCOMPARE(canvas->frameStyle(), int(QFrame::NoFrame));
    QCOMPARE(canvas->borderRadius(), 0.0);
    QVERIFY(canvas->testPaintAttribute(QwtPlotCanvas::BackingStore));

    QCOMPARE(scene->gridItem()->plot(), plot);
    // Pooled items get z values from 1 upwards, so the grid stays beneath them.
    QCOMPARE(scene->gridItem()->z(), -100000.0);
    QCOMPARE(scene->gridItem()->isVisible(), grid);
    QCOMPARE(scene->pooledItemCount(), 0);

    // The window sees the canvas's events.
    const int before = window.canvasEvents;
    // The click goes straight to the canvas and not to the window; the counter can rise only if
    // the window filters the canvas's events.
    QTest::mouseClick(plot->canvas(), Qt::LeftButton);
    QVERIFY(window.canvasEvents > before);
}

void tst_KestrilonQwtScene::poolsAreReusedAndSurplusHidden()
{
    Window window(false);
    window.show();
    KestrilonQwtScene* scene = window.scene;
    QwtPlot* plot = scene->plot();
    const QPen red(Qt::red);

    scene->clear();
    scene->addLine(0, 10, 100, 10, red);
    scene->addPolyline(QPolygonF(QVector<QPointF>{QPointF(0, 20), QPointF(50, 30)}), QPen(Qt::blue));
    scene->addLine(0, 30, 100, 30, QPen(Qt::green));
    scene->addRect(10, 10, 20, 20, red, QBrush(Qt::yellow));
    scene->addLabel("one", QPointF(5, 5), Qt::black, QBrush(Qt::white));
    scene->addLabel("two", QPointF(5, 50), Qt::black, QBrush(Qt::white));
    scene->updatePlot();
    // Three curves, one shape and two markers. addLine() and addPolyline() draw from the same pool
    // of curves.
    QCOMPARE(scene->pooledItemCount(), 6);
    QCOMPARE(visibleCount(plot, QwtPlotItem::Rtti_PlotCurve), 3);
    // Pool slots follow the order of the calls, so the polyline, added second among the curves,
    // holds slot 1.
    QCOMPARE(scene->pooledCurvePen(1).color(), QColor(Qt::blue));
    // The pointers are kept to show later that the same objects are reused.
    const QList<QwtPlotCurve*> curves = itemsOf<QwtPlotCurve>(plot, QwtPlotItem::Rtti_PlotCurve);

    scene->clear();
    scene->addLine(0, 40, 100, 40, QPen(Qt::magenta));
    scene->updatePlot();
    // The count covers the whole pool, hidden items included: one curve is in use and five items
    // wait.
    QCOMPARE(scene->pooledItemCount(), 6);
    QCOMPARE(itemsOf<QwtPlotCurve>(plot, QwtPlotItem::Rtti_PlotCurve), curves); // not deleted
    QCOMPARE(visibleCount(plot, QwtPlotItem::Rtti_PlotCurve), 1);
    QCOMPARE(visibleCount(plot, QwtPlotItem::Rtti_PlotShape), 0);
    QCOMPARE(visibleCount(plot, QwtPlotItem::Rtti_PlotMarker), 0);
    QCOMPARE(scene->pooledCurvePen(0).color(), QColor(Qt::magenta));

    // A steady load creates nothing new, and the z order follows the drawing order.
    for (int frame = 0; frame < 5; ++frame) {
        scene->clear();
        scene->addLine(0, 10, 100, 10, red);
        scene->addLine(0, 20, 100, 20, red);
        scene->addLine(0, 30, 100, 30, red);
        scene->addRect(QRectF(1, 1, 5, 5), red, QBrush(Qt::red));
        scene->addLabel("a", QPointF(1, 1), Qt::black, QBrush());
        scene->addLabel("b", QPointF(1, 1), Qt::black, QBrush());
        scene->updatePlot();
        // The load matches the pool exactly, with three curves, one shape and two markers, so a
        // growing count would mean that items leak from frame to frame.
        QCOMPARE(scene->pooledItemCount(), 6);
    }
    // z is the place in the frame: the lines get 1 to 3 and the rectangle 4, although it comes
    // from another pool.
    QCOMPARE(curves[0]->z(), 1.0);
    QCOMPARE(curves[2]->z(), 3.0);
    QCOMPARE(itemsOf<QwtPlotShapeItem>(plot, QwtPlotItem::Rtti_PlotShape).first()->z(), 4.0);
    // A slot beyond the pool gives a default pen.
    QCOMPARE(scene->pooledCurvePen(99), QPen());
}

void tst_KestrilonQwtScene::pathWithTwoSubpathsIsOneCurveWithAGap()
{
    Window window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    KestrilonQwtScene* scene = window.scene;
    QPainterPath path;
    path.moveTo(20, 100);
    path.lineTo(100, 100);
    path.moveTo(140, 100);
    path.lineTo(300, 100);
    scene->clear();
    const QColor colour(10, 120, 30);
    scene->addPath(path, QPen(colour), QBrush());
    const QImage image = shoot(window);

    const auto curves = itemsOf<QwtPlotCurve>(scene->plot(), QwtPlotItem::Rtti_PlotCurve);
    // The break between the subpaths becomes a NaN point inside one curve, so a path costs one
    // pool slot however many subpaths it has.
    QCOMPARE(curves.size(), 1);
    QVERIFY(samePoints(curvePoints(curves[0]),
                       {QPointF(20, 100), QPointF(100, 100), QPointF(kNaN, kNaN), QPointF(140, 100),
                        QPointF(300, 100)}));
    // Two runs: drawn where the subpaths are, nothing across the gap.
    QVERIFY(countColour(image, colour, QRect(30, 97, 60, 7)) >= 50);
    // The box spans 140 columns of the second run, and the first box 60 columns of the first; ten
    // pixels of slack are left in both.
    QVERIFY(countColour(image, colour, QRect(150, 97, 140, 7)) >= 130);
    // The gap runs from x = 100 to 140. The box starts and ends a few pixels inside it, so line
    // ends can't disturb the count.
    QCOMPARE(countColour(image, colour, QRect(105, 90, 30, 20)), 0);
}

void tst_KestrilonQwtScene::brushDecidesShapeOrCurve_data()
{
    QTest::addColumn<int>("shape");    // 0 path, 1 rectangle, 2 polygon
    QTest::addColumn<bool>("filled");

    QTest::newRow("path, solid brush") << 0 << true;
    QTest::newRow("path, no brush") << 0 << false;
    QTest::newRow("rectangle, solid brush") << 1 << true;
    QTest::newRow("rectangle, no brush") << 1 << false;
    QTest::newRow("polygon, solid brush") << 2 << true;
    QTest::newRow("polygon, no brush") << 2 << false;
}

void tst_KestrilonQwtScene::brushDecidesShapeOrCurve()
{
    QFETCH(int, shape);
    QFETCH(bool, filled);
    Window window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    KestrilonQwtScene* scene = window.scene;
    const QColor fill(200, 40, 40);
    const QColor line(20, 20, 160);
    const QBrush brush = filled ? QBrush(fill) : QBrush();
    scene->clear();
    QVector<QPointF> outline;
    if (shape == 0) {
        QPainterPath path;
        path.addRect(100, 100, 80, 60);
        scene->addPath(path, QPen(line), brush);
    } else if (shape == 1) {
        scene->addRect(100, 100, 80, 60, QPen(line), brush);
    } else {
        // The four corners don't repeat the first one, so closing the outline is left to
        // addPolygon().
        scene->addPolygon(QPolygonF(QVector<QPointF>{QPointF(100, 100), QPointF(180, 100), QPointF(180, 160), QPointF(100, 160)}),
                          QPen(line), brush);
    }
    const QImage image = shoot(window);
    QwtPlot* plot = window.scene->plot();
    // A brush makes a shape item, and without one the same figure becomes a cheaper curve; exactly
    // one of the two counts is 1.
    QCOMPARE(visibleCount(plot, QwtPlotItem::Rtti_PlotShape), filled ? 1 : 0);
    QCOMPARE(visibleCount(plot, QwtPlotItem::Rtti_PlotCurve), filled ? 0 : 1);
    if (filled) {
        const auto* item = itemsOf<QwtPlotShapeItem>(plot, QwtPlotItem::Rtti_PlotShape).first();
        QCOMPARE(item->brush().color(), fill);
        QCOMPARE(item->pen().color(), line);
        // (140, 130) is the centre of the figure, which spans 100 to 180 across and 100 to 160
        // down.
        QCOMPARE(image.pixelColor(140, 130), fill);
    } else {
        // The outline is closed and the inside stays empty.
        const auto points = curvePoints(itemsOf<QwtPlotCurve>(plot, QwtPlotItem::Rtti_PlotCurve).first());
        QCOMPARE(points.first(), points.last());
        QCOMPARE(image.pixelColor(140, 130), QColor(Qt::white));
        // The outline measures 2 * (80 + 60) = 280 pixels, so more than 200 can't be reached if
        // one of the long sides is missing.
        QVERIFY(countColour(image, line, QRect(95, 95, 90, 70)) > 200);
    }
}

void tst_KestrilonQwtScene::outlineCacheFollowsThePath()
{
    // The window isn't shown, as the curve samples can be read without painting.
    Window window(false);
    KestrilonQwtScene* scene = window.scene;
    QPainterPath first;
    first.moveTo(0, 0);
    first.lineTo(10, 10);
    first.moveTo(20, 20);
    // The curve isn't flattened: its two control points and its end point appear as three plain
    // points, which makes seven with the first subpath, the gap and the second start.
    first.cubicTo(30, 20, 40, 30, 40, 40);
    const QVector<QPointF> firstPoints{QPointF(0, 0),   QPointF(10, 10), QPointF(kNaN, kNaN), QPointF(20, 20),
                                       QPointF(30, 20), QPointF(40, 30), QPointF(40, 40)};
    QVERIFY(samePoints(KestrilonQwtScene::pathToPolygon(first), firstPoints));

    // The second round adds an equal path again, so it must give the same points whether they are
    // computed anew or taken from a cache.
    for (int frame = 0; frame < 2; ++frame) {
        scene->clear();
        scene->addPathOutline(first, QPen(Qt::black));
        scene->updatePlot();
        QVERIFY(samePoints(curvePoints(itemsOf<QwtPlotCurve>(scene->plot(), QwtPlotItem::Rtti_PlotCurve).first()),
                           firstPoints));
    }
    // Slot 0 now gets another path while the known one moves to slot 1. Points remembered by slot
    // alone, without looking at the path, would be wrong here.
    QPainterPath second;
    second.moveTo(5, 5);
    second.lineTo(6, 7);
    scene->clear();
    scene->addPathOutline(second, QPen(Qt::black));
    scene->addPathOutline(first, QPen(Qt::black));
    scene->updatePlot();
    const auto curves = itemsOf<QwtPlotCurve>(scene->plot(), QwtPlotItem::Rtti_PlotCurve);
    QVERIFY(samePoints(curvePoints(curves[0]), {QPointF(5, 5), QPointF(6, 7)}));
    QVERIFY(samePoints(curvePoints(curves[1]), firstPoints));
}

void tst_KestrilonQwtScene::gridLevels_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<QList<int>>("powers");
    QTest::addColumn<QList<int>>("alphas");
    QTest::addColumn<QList<int>>("widths");

    QTest::newRow("scale 1") << 1.0f << QList<int>{3, 2, 1, 0} << QList<int>{60, 125, 190, 255}
                             << QList<int>{1, 2, 3, 4};
    // Step 3 at power 3 is not drawn; the next level is drawn first, alpha as if it had been.
    QTest::newRow("scale 0.05") << 0.05f << QList<int>{2, 1, 0} << QList<int>{125, 190, 255} << QList<int>{1, 2, 3};
    // Scales that are zero, negative, infinite or NaN give no level at all, as no step between
    // lines can be derived from them.
    QTest::newRow("scale -1") << -1.0f << QList<int>{} << QList<int>{} << QList<int>{};
    QTest::newRow("scale 0") << 0.0f << QList<int>{} << QList<int>{} << QList<int>{};
    QTest::newRow("scale NaN") << float(kNaN) << QList<int>{} << QList<int>{} << QList<int>{};
    QTest::newRow("scale infinite") << std::numeric_limits<float>::infinity() << QList<int>{} << QList<int>{}
                                    << QList<int>{};
}

void tst_KestrilonQwtScene::gridLevels()
{
    QFETCH(float, scale);
    QFETCH(QList<int>, powers);
    QFETCH(QList<int>, alphas);
    QFETCH(QList<int>, widths);
    const QRectF canvas(0, 0, 400, 300);
    const auto levels = KestrilonQwtScene::GridItem::levels(canvas, scale);
    QList<int> gotPowers, gotAlphas, gotWidths;
    for (const auto& level : levels) {
        gotPowers << level.power;
        gotAlphas << level.alpha;
        gotWidths << level.width;
    }
    QCOMPARE(gotPowers, powers);
    QCOMPARE(gotAlphas, alphas);
    QCOMPARE(gotWidths, widths);
    // Here lines stop at the canvas edge: 300 is drawn because it equals the height, while 420
    // would exceed the width of 400, so x ends at 360.
    if (scale == 1.0f) {
        // From the top and left edges, while within the canvas.
        QList<double> ys, xs;
        for (const QLineF& line : levels.first().lines) {
            if (line.y1() == line.y2())
                ys << line.y1();
            else
                xs << line.x1();
        }
        QCOMPARE(ys, (QList<double>{0, 60, 120, 180, 240, 300}));
        QCOMPARE(xs, (QList<double>{0, 60, 120, 180, 240, 300, 360}));
        QCOMPARE(levels.first().lines.first(), QLineF(0, 0, 400, 0));
    }
    // Power 2 has a step of 600 at scale 1, so 0.05 gives about 30; the float scale isn't exact,
    // hence the tolerance.
    if (qFuzzyCompare(scale, 0.05f))
        QVERIFY(std::fabs(levels.first().step - 30.0) < 1e-3);
}

void tst_KestrilonQwtScene::gridScaleReachesSceneAndItem()
{
    Window window(true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // One call must set both the scale the scene reports and the one the grid item draws with, or
    // the two would drift apart.
    window.scene->setGridScale(0.5f);
    QCOMPARE(window.scene->timeScale(), 0.5f);
    QCOMPARE(window.scene->gridItem()->scale(), 0.5f);

    // Drawn on the canvas: at scale 0.5 the finest lines are 30 pixels apart.
    window.scene->clear();
    const QImage image = shoot(window);
    // Column 30 lies on a vertical line and column 45 midway between two. Row 15 avoids the
    // horizontal lines at 0 and 30.
    QVERIFY(image.pixelColor(30, 15) != QColor(Qt::white));
    QCOMPARE(image.pixelColor(45, 15), QColor(Qt::white));
}

void tst_KestrilonQwtScene::axesFollowTheViewport_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("xMax");
    QTest::addColumn<double>("yMax");

    QTest::newRow("ordinary") << QSize(400, 300) << 400.0 << 300.0;
    // A viewport without width still gets an axis from 0 to 1, because an interval of no length
    // can't be mapped to pixels.
    QTest::newRow("no width") << QSize(0, 300) << 1.0 << 300.0;
    QTest::newRow("one pixel high") << QSize(400, 1) << 400.0 << 1.0;
}

void tst_KestrilonQwtScene::axesFollowTheViewport()
{
    QFETCH(QSize, size);
    QFETCH(double, xMax);
    QFETCH(double, yMax);
    // The view sits in a larger holder, so it can be given a zero or one pixel size that a window
    // system might refuse to a top-level window.
    QWidget holder;
    holder.resize(500, 400);
    QGraphicsView view(&holder);
    KestrilonQwtScene scene(&view, true);
    holder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&holder));
    view.setGeometry(QRect(QPoint(0, 0), size));
    // Confirms that the odd size really reached the viewport before the axes are judged by it.
    QCOMPARE(view.viewport()->size(), size);
    scene.clear();
    scene.updatePlot();
    const QwtScaleDiv x = scene.plot()->axisScaleDiv(QwtPlot::xBottom);
    const QwtScaleDiv y = scene.plot()->axisScaleDiv(QwtPlot::yLeft);
    QCOMPARE(x.lowerBound(), 0.0);
    QCOMPARE(x.upperBound(), xMax);
    // y grows downwards as in the scene.
    QCOMPARE(y.lowerBound(), yMax);
    // The lower bound is the larger number, which turns Qwt's upward y axis around.
    QCOMPARE(y.upperBound(), 0.0);
}

void tst_KestrilonQwtScene::labelsTextsAndWidgetsBecomeMarkers()
{
    Window window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    KestrilonQwtScene* scene = window.scene;
    scene->clear();
    scene->addLine(0, 0, 10, 10, QPen(Qt::black));                                   // z 1
    scene->addLabel("Label", QPointF(10, 20), QColor(Qt::red), QBrush(Qt::yellow)); // z 2
    QFont font("Liberation Sans", 15);
    // Position, colour and z value are set after the item was added, so the marker has to be
    // filled from the item's state at updatePlot() and not at the time of the call.
    QGraphicsTextItem* text = scene->addText("Text", font);                          // z 3
    text->setPos(30, 40);
    text->setDefaultTextColor(Qt::darkGreen);
    text->setZValue(2);
    auto* labelWidget = new QLabel("Widget");
    labelWidget->setAutoFillBackground(true);
    QPalette palette = labelWidget->palette();
    palette.setColor(labelWidget->foregroundRole(), Qt::blue);
    palette.setColor(labelWidget->backgroundRole(), Qt::cyan);
    labelWidget->setPalette(palette);
    // The label gets its position through the proxy, which also takes ownership of the widget.
    QGraphicsProxyWidget* proxy = scene->addWidget(labelWidget);                     // z 4
    proxy->setPos(60, 70);
    scene->updatePlot();

    const auto markers = itemsOf<QwtPlotMarker>(scene->plot(), QwtPlotItem::Rtti_PlotMarker);
    QCOMPARE(markers.size(), 3);
    // The markers are looked up by their text because their z values, and not the order of the
    // calls, may decide their place in the list.
    QHash<QString, QwtPlotMarker*> byText;
    for (QwtPlotMarker* m : markers) {
        QVERIFY(m->isVisible());
        QCOMPARE(m->spacing(), 0);
        // With no spacing and this alignment a label hangs to the right of and below its point, so
        // the point is its top left corner as in a graphics scene.
        QCOMPARE(m->labelAlignment(), Qt::AlignRight | Qt::AlignBottom);
        byText.insert(m->label().text(), m);
    }
    QwtPlotMarker* label = byText.value("Label");
    QVERIFY(label);
    QCOMPARE(label->value(), QPointF(10, 20));
    QCOMPARE(label->label().color(), QColor(Qt::red));
    QCOMPARE(label->label().backgroundBrush().color(), QColor(Qt::yellow));
    // addLabel() takes no font; the label uses the view's.
    QCOMPARE(label->label().font(), window.view->font());
    // Labels are lifted by 100000 above lines and shapes, and their place in the frame, here 2,
    // decides among them.
    QCOMPARE(label->z(), 2.0 + 100000.0);

    QwtPlotMarker* textMarker = byText.value("Text");
    QVERIFY(textMarker);
    // A text item keeps a document margin of 4 pixels around its text, so the position (30, 40)
    // puts the letters at (34, 44).
    QCOMPARE(textMarker->value(), QPointF(34, 44));
    QCOMPARE(textMarker->label().color(), QColor(Qt::darkGreen));
    QCOMPARE(textMarker->label().font(), font);
    // The item's z value of 2 counts in units of 100000, and its place in the frame is added:
    // 200003, above the label's 100002.
    QCOMPARE(textMarker->z(), 2.0 * 100000.0 + 3.0);

    QwtPlotMarker* widgetMarker = byText.value("Widget");
    QVERIFY(widgetMarker);
    QCOMPARE(widgetMarker->value(), QPointF(60, 70));
    QCOMPARE(widgetMarker->label().color(), QColor(Qt::blue));
    QCOMPARE(widgetMarker->label().backgroundBrush().color(), QColor(Qt::cyan));
    // The proxy kept z value 0, so its place in the frame is all that remains.
    QCOMPARE(widgetMarker->z(), 4.0);

    // Drawn on the plot.
    const QImage image = shoot(window);
    QVERIFY(countColour(image, QColor(Qt::yellow), QRect(10, 20, 60, 30)) > 20);

    // The next frame deletes the scene's items and hides their markers.
    scene->clear();
    QVERIFY(scene->items().isEmpty());
    scene->updatePlot();
    // No text was added in this frame, so the three markers are hidden; the next line shows that
    // they are still in the pool.
    QCOMPARE(visibleCount(scene->plot(), QwtPlotItem::Rtti_PlotMarker), 0);
    QCOMPARE(itemsOf<QwtPlotMarker>(scene->plot(), QwtPlotItem::Rtti_PlotMarker).size(), 3);
}

void tst_KestrilonQwtScene::emptyPolylineAddsNothing()
{
    Window window(false);
    window.scene->clear();
    window.scene->addPolyline(QPolygonF(), QPen(Qt::black));
    window.scene->addPath(QPainterPath(), QPen(Qt::black), QBrush());
    window.scene->updatePlot();
    // Input without points must not take up a pool slot, not even a hidden one.
    QCOMPARE(window.scene->pooledItemCount(), 0);
}

void tst_KestrilonQwtScene::denseCurveDrawsLikeThePlainCurve_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("penWidth");
    QTest::addColumn<bool>("backwards");

    // 36,000 samples over 600 pixels put 60 into one column, and 9,000 put 15; 150 samples lie
    // four pixels apart, so their segments span several columns.
    QTest::newRow("36,000 samples") << 36000 << 1 << false;
    QTest::newRow("fewer samples than pixels") << 150 << 1 << false;
    QTest::newRow("wide pen") << 9000 << 3 << false;
    QTest::newRow("a line that turns back") << 9000 << 1 << true;
}

void tst_KestrilonQwtScene::denseCurveDrawsLikeThePlainCurve()
{
    // The chart's curve against Qwt's own curve over the same points: the same picture.
    QFETCH(int, samples);
    QFETCH(int, penWidth);
    QFETCH(bool, backwards);
    QPolygonF points;
    for (int i = 0; i < samples; ++i) {
        // The backwards row jumps in the middle: sample 4500 of 9000 is at x = 300, the next near
        // 450, and from there x falls back to about 300. Columns are visited twice, so samples
        // can't be merged on the assumption that x rises.
        const double x = backwards && i > samples / 2 ? 600.0 - double(i) / samples * 300.0 : double(i) / samples * 600.0;
        // A slow wave gives the shape, a fast one makes the samples within a column differ, and
        // every seventh sample sticks out by 20 pixels. Leaving out a column's extreme value would
        // therefore be visible.
        points << QPointF(x, 150 + 80 * std::sin(i / (samples / 40.0)) + 30 * std::sin(i * 1.7) - 20 * (i % 7 == 0));
    }
    const QPen pen(QColor(30, 60, 200), penWidth);

    Window ours(false, QSize(620, 300));
    ours.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ours));
    ours.scene->clear();
    ours.scene->addPolyline(points, pen);
    const QImage drawn = shoot(ours);

    Window plain(false, QSize(620, 300));
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    // The reference is attached straight to the plot and doesn't belong to the scene's pool, so
    // clear() and updatePlot() leave it visible. The plot owns it from attach() on.
    auto* reference = new QwtPlotCurve;
    // Smoothing would give the edges mixed colours and make the comparison of pixels pointless.
    reference->setRenderHint(QwtPlotItem::RenderAntialiased, false);
    reference->setPen(pen);
    reference->setSamples(points);
    reference->attach(plain.scene->plot());
    plain.scene->clear();
    const QImage expected = shoot(plain);

    QCOMPARE(drawn.size(), expected.size());
    // The check below allows one differing pixel per thousand inked ones: 5000 inked pixels leave
    // room for 5.
    int different = 0;
    int inked = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            different += drawn.pixel(x, y) != expected.pixel(x, y) ? 1 : 0;
            inked += expected.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
        }
    }
    // Guards against two empty pictures, which would agree perfectly.
    QVERIFY(inked > 500);
    // At most a few segment ends, where the two drawings meet a column differently.
    QVERIFY2(different * 1000 <= inked, qPrintable(QString("%1 of %2 pixels differ").arg(different).arg(inked)));
}

void tst_KestrilonQwtScene::everyChannelWithGaps()
{
    // Every device channel and the HRV trend in its own lane, each with a stretch of missing
    // samples, lane labels, a question band and the time grid, as the examination window
    // draws them.
    const QStringList channels{"BVP",       "GSR",       "TEMP",      "RESP1", "RESP2", "BPHEG",
                               "PRESSURE1", "PRESSURE2", "PRESSURE3", "CO2",   "SPO2",  "HRV"};
    Window window(true, QSize(1200, 780));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    KestrilonQwtScene* scene = window.scene;
    const int width = window.view->viewport()->width();
    // Integer division gives whole-pixel lanes: 780 / 12 is 65. Fractions would blur the lane
    // borders the boxes below rely on.
    const int lane = window.view->viewport()->height() / channels.size();
    scene->clear();
    scene->setGridScale(1.0f);
    // Added first, the band lies under the traces; their colour stays countable where they cross
    // it.
    scene->addRect(QRectF(400, 0, 120, lane * channels.size()), QPen(Qt::NoPen), QBrush(QColor(255, 236, 200)));
    QList<QColor> colours;
    for (int c = 0; c < channels.size(); ++c) {
        // Twelve channels lie 30 degrees of hue apart, so no two traces share a colour and
        // countColour() can tell them apart even where boxes touch.
        const QColor colour = QColor::fromHsv((c * 360) / channels.size(), 230, 170).toRgb();
        colours << colour;
        QPolygonF samples;
        const double middle = lane * c + lane / 2.0;
        for (int x = 0; x < width; ++x) {
            // Missing samples: a gap between 600 and 700, and another per lane.
            const bool missing = (x >= 600 && x < 700) || (x >= 900 + 10 * c && x < 940 + 10 * c);
            // The second gap moves by 10 pixels per lane: channel 0 misses 900 to 939, channel 3
            // misses 930 to 969.
            if (missing) {
                // One NaN point stands for a whole gap. It is added when the last point was a real
                // one, so a gap doesn't pile up NaN points and a curve never starts with one.
                if (!samples.isEmpty() && !std::isnan(samples.last().x()))
                    samples << QPointF(kNaN, kNaN);
                continue;
            }
            // The wave reaches 0.35 of the lane's height to either side of its middle, about 23 of
            // 65 pixels, so a trace stays out of its neighbours' lanes.
            samples << QPointF(x, middle + std::sin(x / (12.0 + c)) * lane * 0.35);
        }
        scene->addPolyline(samples, QPen(colour));
        scene->addLine(0, lane * (c + 1), width, lane * (c + 1), QPen(QColor(160, 160, 160)));
        scene->addLabel(channels[c], QPointF(4, lane * c + 2), Qt::white, QBrush(colour));
    }
    QGraphicsTextItem* note = scene->addText("Question 3", QFont("Liberation Sans", 11));
    note->setPos(404, 2);
    const QImage image = shoot(window);

    const QString folder = qEnvironmentVariable("KESTRILON_SCREENSHOT_DIR");
    // The picture is saved only when the environment variable names a folder; an ordinary run
    // leaves no file behind.
    if (!folder.isEmpty())
        QVERIFY(image.save(QDir(folder).filePath("chart-scene-every-channel.png")));

    for (int c = 0; c < channels.size(); ++c) {
        const QRect laneBox(0, lane * c, width, lane);
        // The adjusted box covers columns 100 to 589, to the right of the lane label and ahead of
        // the common gap. A whole trace inks at least one pixel in nearly all of its 490 columns,
        // so 300 leaves ample slack.
        QVERIFY2(countColour(image, colours[c], laneBox.adjusted(100, 0, -width + 590, 0)) > 300,
                 qPrintable(channels[c]));
        // The gaps are gaps.
        QCOMPARE(countColour(image, colours[c], QRect(602, lane * c, 96, lane)), 0);
        // The boxes lie two pixels inside the gaps, so the last pixel of a segment's end isn't
        // taken for ink in the gap.
        QCOMPARE(countColour(image, colours[c], QRect(902 + 10 * c, lane * c, 36, lane)), 0);
        // The trace has to resume after its own gap; a curve cut off at the first NaN would fail
        // here.
        QVERIFY(countColour(image, colours[c], QRect(945 + 10 * c, lane * c, 100, lane)) > 20);
        // The lane label sits on its colour.
        QVERIFY(countColour(image, colours[c], QRect(4, lane * c + 2, 20, 8)) > 20);
    }
    QVERIFY(countColour(image, QColor(255, 236, 200), QRect(400, 0, 120, lane * channels.size())) > 1000);
    // The grid shows in an empty stretch: a finest-level line at x = 660 inside the common gap.
    const QColor gridPixel = image.pixelColor(660, lane / 2 + 3);
    // Row 35 is clear of the horizontal grid line at 60 and of the lane border at 65, so column
    // 660 shows the vertical line alone, and column 630 halfway to the line at 600 shows the bare
    // canvas.
    QVERIFY(gridPixel != QColor(Qt::white));
    QVERIFY(gridPixel.blue() > gridPixel.red());
    QCOMPARE(image.pixelColor(630, lane / 2 + 3), QColor(Qt::white));
}

// Widgets need a full QApplication. The test bodies below the main function are still found, since
// it needs no more than the class declaration and its meta-object.
QTEST_MAIN(tst_KestrilonQwtScene)
#include "tst_KestrilonQwtScene.moc"

// Rectangles are filled and outlined as rectangles: the same pixels as their paths, for the
// beat bands' black outline over a translucent fill, a transparent pen, no pen, thin and
// empty bands, and corners off the pixel grid.
void tst_KestrilonQwtScene::rectanglesDrawLikeTheirPaths()
{
    // Carries a pen per rectangle, unlike the scene's own Band, whose pen is shared by a whole
    // group.
    struct Band {
        QRectF rect;
        QPen pen;
        QBrush brush;
    };
    // The rows aim at corner handling: the second band ends at 76.4, where the third, of no width,
    // begins. The fifth has negative sizes and covers 120 to 150 by 210 to 250, and the last one
    // reaches beyond both sides of the canvas.
    const QVector<Band> bands{
        {QRectF(10, 20, 60, 200), QPen(Qt::black), QBrush(QColor(255, 0, 0, 50))},
        {QRectF(70, 20, 6.4, 200), QPen(Qt::black), QBrush(QColor(0, 255, 0, 50))},
        {QRectF(76.4, 20, 0, 200), QPen(Qt::black), QBrush(QColor(255, 0, 0, 50))},
        {QRectF(90.6, 30.3, 41.2, 17.7), QPen(Qt::transparent), QBrush(QColor(0, 0, 255, 50))},
        {QRectF(150, 250, -30, -40), QPen(QColor(59, 91, 151), 2), QBrush(QColor(84, 116, 181))},
        {QRectF(200, 10, 80, 80), Qt::NoPen, QBrush(QColor(115, 125, 145, 70))},
        {QRectF(-20, 100, 500, 30), QPen(Qt::darkGreen), QBrush(Qt::yellow)},
    };
    Window window(true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The visible grid gives the translucent fills something uneven to blend with, so a pixel
    // filled twice or not at all shows up.
    window.scene->setGridScale(0.1f);
    window.scene->clear();
    for (const Band& band : bands)
        window.scene->addRect(band.rect, band.pen, band.brush);
    const QImage asRectangles = shoot(window);
    // Both pictures come from the same window, so font, size and grid can't account for a
    // difference.
    window.scene->clear();
    for (const Band& band : bands) {
        QPainterPath path;
        path.addRect(band.rect);
        window.scene->addPath(path, band.pen, band.brush);
    }
    const QImage asPaths = shoot(window);
    QCOMPARE(asRectangles, asPaths);
    QVERIFY(asRectangles.pixelColor(40, 100) != QColor(Qt::white)); // something was drawn
}

// The grid is copied from a cache once drawn: the same pixels as its lines blended over the
// white canvas, also after the scale and the size change.
void tst_KestrilonQwtScene::cachedGridDrawsLikeItsLines()
{
    Window window(true, QSize(500, 260));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Paints the expected picture without any cache: the levels in the order levels() returns
    // them, blended over white by their alpha. The order matters where lines of different levels
    // cross.
    const auto expected = [&window](float scale) {
        const QSize size = window.view->viewport()->size();
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        for (const auto& level : KestrilonQwtScene::GridItem::levels(QRectF(QPointF(0, 0), size), scale)) {
            painter.setPen(QPen(QColor(200, 200, 255, level.alpha), level.width));
            painter.drawLines(level.lines);
        }
        return image;
    };
    // An empty frame leaves nothing but the grid on the canvas, which is grabbed directly instead
    // of through the window.
    const auto canvas = [&window] {
        window.scene->clear();
        window.scene->updatePlot();
        return window.scene->plot()->canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    // The repeated 0.1 draws once more from the filled cache; 1.0 and 0.02 then require that it be
    // replaced.
    for (float scale : {0.1f, 0.1f, 1.0f, 0.02f}) {
        window.scene->setGridScale(scale);
        QCOMPARE(canvas(), expected(scale));
    }
    window.resize(360, 200);
    // A resize may take effect later, so the event loop is kept running until the viewport has the
    // new size.
    QTRY_COMPARE(window.view->viewport()->size(), QSize(360, 200));
    // The scale is unchanged here, so a cache that looked at the scale alone would show the grid
    // of the old size.
    QCOMPARE(canvas(), expected(0.02f));
}

// Frame after frame a marker shows exactly the label drawn last: the same text in another colour,
// background or font, or moved, looks as it does in a scene that never drew anything else.
void tst_KestrilonQwtScene::labelsOfEachFrameDrawLikeAFreshScene()
{
    struct Frame {
        QString text;
        QPointF position;
        QColor colour;
        QBrush background;
        int pointSize;
    };
    // From row to row one property changes: position, colour, background, font size and then text.
    // The last row goes back to the second, so remnants of the rows between would show.
    const QVector<Frame> frames{
        {QStringLiteral("72"), QPointF(20, 30), QColor(Qt::black), QBrush(Qt::NoBrush), 10},
        {QStringLiteral("72"), QPointF(25, 30), QColor(Qt::black), QBrush(Qt::NoBrush), 10},
        {QStringLiteral("72"), QPointF(25, 30), QColor(Qt::red), QBrush(Qt::NoBrush), 10},
        {QStringLiteral("72"), QPointF(25, 30), QColor(Qt::red), QBrush(Qt::gray), 10},
        {QStringLiteral("72"), QPointF(25, 30), QColor(Qt::red), QBrush(Qt::gray), 18},
        {QStringLiteral("1072"), QPointF(25, 30), QColor(Qt::red), QBrush(Qt::gray), 18},
        {QStringLiteral("72"), QPointF(25, 30), QColor(Qt::black), QBrush(Qt::NoBrush), 10},
    };
    // This window lives through all the frames and so accumulates state, while its counterpart in
    // the loop is built anew for each frame.
    Window drawn(false);
    drawn.show();
    QVERIFY(QTest::qWaitForWindowExposed(&drawn));
    for (int f = 0; f < frames.size(); ++f) {
        const Frame& frame = frames[f];
        auto draw = [&frame](Window& window) {
            QFont font = window.view->font();
            font.setPointSize(frame.pointSize);
            // The font size is set on the view, as labels take their font from there. A kept label
            // must notice that change although the call to addLabel() looks the same.
            window.view->setFont(font);
            window.scene->clear();
            // A constant label in the first slot makes the changing one use the second, so the two
            // slots must not mix up what they remember.
            window.scene->addLabel(QStringLiteral("IBI"), QPointF(5, 5), QColor(Qt::blue), QBrush(Qt::NoBrush));
            window.scene->addLabel(frame.text, frame.position, frame.colour, frame.background);
        };
        draw(drawn);
        const QImage image = shoot(drawn);
        Window fresh(false);
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        draw(fresh);
        QVERIFY2(image == shoot(fresh), qPrintable(QStringLiteral("frame %1").arg(f)));
        // At least one of the 600 pixels at the label must be inked; otherwise two blank pictures
        // would pass.
        QVERIFY(countColour(image, QColor(Qt::white), QRect(frame.position.toPoint(), QSize(30, 20))) < 30 * 20);
    }
}

using Bands = QVector<KestrilonQwtScene::Band>;
// Lets a list of bands travel through the test table as a QVariant.
Q_DECLARE_METATYPE(KestrilonQwtScene::Band)

// Bands added as one item draw the pixels of adding their rectangles one by one, on the fast
// road (fills that share no pixel, a pen that leaves nothing or an opaque thin one whose
// outlines stay out of later rectangles) and off it.
void tst_KestrilonQwtScene::bandsDrawLikeTheirRectangles_data()
{
    QTest::addColumn<Bands>("bands");
    QTest::addColumn<QPen>("pen");
    // An alpha of 50 makes errors visible: a pixel covered twice is darker than one covered once,
    // and an uncovered one shows the background.
    const QBrush red(QColor(255, 0, 0, 50)), green(QColor(0, 255, 0, 50)), blue(QColor(0, 0, 255, 50));
    Bands beats;
    double x = 0;
    for (int i = 0; i < 90; ++i) {
        // Beat bands as the chart makes them: a run of widths in tenths of a pixel.
        const double w = 0.1 * (37 + (i * 13) % 41);
        // Widths run from 3.7 to 7.7 pixels; for i = 1 it is 0.1 * (37 + 13) = 5.0. Neighbours
        // share an edge at a fraction of a pixel, where rounding must neither leave a gap nor fill
        // a column twice.
        beats.append({QRectF(x, 0, w, 80), i % 2 ? red : green});
        x += w;
    }
    QTest::newRow("beats, black outlines") << beats << QPen(Qt::black);
    Bands hrv;
    for (int i = 0; i < 80; ++i) {
        // The three heights add up to 149, 150 or 151, depending on i % 3: for i = 0 they are 10,
        // 5 and 134. The lower edge is therefore uneven, while the parts of a column touch without
        // overlapping.
        const int h1 = 10 + i % 30, h2 = 5 + (i * 7) % 40, h3 = 150 - h1 - h2 + (i % 3) - 1;
        hrv.append({QRectF(i * 5, 0, 5, h1), red});
        hrv.append({QRectF(i * 5, h1, 5, h2), green});
        hrv.append({QRectF(i * 5, h1 + h2, 5, h3), blue});
    }
    QTest::newRow("hrv, transparent pen") << hrv << QPen(Qt::transparent);
    QTest::newRow("hrv, no pen") << hrv << QPen(Qt::NoPen);
    QTest::newRow("hrv, black outlines") << hrv << QPen(Qt::black);
    // The first two share the square from 40 to 60 by 30 to 60, and the blue one lies over a
    // corner of the first. Their colours depend on the order of painting.
    Bands overlapping{{QRectF(10, 10, 50, 50), red}, {QRectF(40, 30, 50, 50), green}, {QRectF(0, 0, 20, 20), blue}};
    QTest::newRow("fills overlap") << overlapping << QPen(Qt::transparent);
    QTest::newRow("fills overlap, outlined") << overlapping << QPen(Qt::black);
    // The larger band comes later and tints the outline of the smaller one, so drawing all fills
    // first and all outlines afterwards would give another picture.
    Bands inside{{QRectF(10, 10, 20, 20), red}, {QRectF(0, 0, 60, 60), green}};
    QTest::newRow("an outline inside a later band") << inside << QPen(Qt::black);
    // The first band has a negative width and covers x from 70 to 100, the second a negative
    // height. The fourth is opaque and wider than the canvas, and the last one lies on a fully
    // transparent fill.
    Bands backwards{{QRectF(100, 20, -30, 40), red},
                    {QRectF(100, 20, 30, -10), green},
                    {QRectF(20, 70, 0, 30), blue},
                    {QRectF(-40, 120, 500, 30), QBrush(QColor(10, 20, 30))},
                    {QRectF(30, 160, 40, 20), QBrush(Qt::transparent)},
                    {QRectF(35, 165, 10, 10), red}};
    QTest::newRow("normalised, empty, opaque, off the canvas, transparent") << backwards << QPen(Qt::transparent);
    QTest::newRow("the same outlined") << backwards << QPen(Qt::black);
    // The second pixel of a wide outline falls into the neighbouring band, so here the order of
    // fills and outlines counts even for bands that merely touch.
    QTest::newRow("a wide pen") << beats << QPen(Qt::black, 2);
    // Where neighbours share an edge, a translucent outline is painted twice and gets darker; it
    // may not be merged into one line.
    QTest::newRow("a translucent pen") << beats << QPen(QColor(0, 0, 0, 128));
    // The right edge of the first band is 31.0 and the left edge of the second 31.49, which round
    // to the same column. The lower edges, 30.99 and 31.01, also meet at 31.
    QTest::newRow("rounded corners") << Bands{{QRectF(10.5, 10.5, 20.5, 20.49), red},
                                              {QRectF(31.49, 10.5, 20, 20.51), green}}
                                     << QPen(Qt::black);
}

void tst_KestrilonQwtScene::bandsDrawLikeTheirRectangles()
{
    QFETCH(Bands, bands);
    QFETCH(QPen, pen);
    Window window(true, QSize(420, 260));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.scene->setGridScale(0.1f);
    // Draws the same rectangles either as one item or one by one. The lines at y = 40 and y = 60
    // show that a group keeps its place in the frame, above what came before and below what
    // follows.
    const auto draw = [&](const Bands& drawn, bool together) {
        window.scene->clear();
        window.scene->addLine(0, 40, 400, 40, QPen(Qt::darkGray)); // under the bands
        if (together)
            window.scene->addBands(drawn, pen);
        else
            for (const auto& band : drawn)
                window.scene->addRect(band.rect, pen, band.fill);
        window.scene->addLine(0, 60, 400, 60, QPen(Qt::magenta)); // over them
        return shoot(window);
    };
    const QImage oneByOne = draw(bands, false);
    // Drawing one by one sets the standard, and the comparison is exact, without any tolerance.
    QCOMPARE(draw(bands, true), oneByOne);
    // Again after a frame of other bands.
    draw(bands.mid(1), true);
    // The frame in between lacked the first band, so anything prepared for that list must not be
    // reused for the full one.
    QCOMPARE(draw(bands, true), oneByOne);
}

namespace {

// Counts paint events on the canvas and returns false, so the painting itself still takes place.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// One frame of every kind of item; `change` alters one thing of it.
void drawFrame(KestrilonQwtScene* scene, const QString& change)
{
    scene->clear();
    // The parts are built from scratch on each call, so an unchanged frame has to be recognised by
    // its content and not by shared data.
    QPolygonF curve;
    for (int i = 0; i < 300; ++i)
        curve << QPointF(i, 100 + 40 * std::sin(i / 9.0));
    // The gap makes recognition harder: NaN is unequal to itself, so a plain comparison of points
    // would call two equal curves different and repaint.
    curve[120] = QPointF(kNaN, kNaN);
    if (change == QLatin1String("point"))
        curve[200].ry() += 1;
    scene->addPolyline(curve, QPen(change == QLatin1String("pen") ? Qt::red : Qt::blue));
    scene->addRect(QRectF(change == QLatin1String("rect") ? 21 : 20, 20, 30, 30), QPen(Qt::black),
                   QBrush(QColor(255, 0, 0, 50)));
    QPainterPath path;
    // The ellipse grows in height by one pixel, and nothing else in the path's call changes; the
    // number of path elements stays the same.
    path.addEllipse(QRectF(200, 30, 40, change == QLatin1String("path") ? 21 : 20));
    scene->addPath(path, QPen(Qt::darkGreen), QBrush(Qt::yellow));
    // Just the colour of the first band changes, which a comparison of the rectangles alone would
    // miss.
    const QBrush fill(change == QLatin1String("band") ? QColor(0, 0, 255, 50) : QColor(0, 255, 0, 50));
    scene->addBands({{QRectF(60, 150, 10, 40), fill}, {QRectF(70, 150, 12, 40), QBrush(QColor(255, 0, 0, 50))}},
                    QPen(Qt::black));
    scene->addLabel(change == QLatin1String("label") ? QStringLiteral("73") : QStringLiteral("72"), QPointF(100, 200),
                    Qt::black, QBrush(Qt::gray));
    // With "fewer" the last line is left out, so the remaining items all match the previous frame
    // and the shorter count alone must trigger the repaint.
    if (change != QLatin1String("fewer"))
        scene->addLine(0, 220, 300, 220, QPen(Qt::darkCyan));
    if (change == QLatin1String("grid"))
        scene->setGridScale(0.05f);
}

}

// A frame of the same items as the last one leaves the canvas as it is; any one change, the
// grid's scale and the view's size repaint it, with the pixels of a fresh scene.
void tst_KestrilonQwtScene::unchangedFrameIsNotRepainted_data()
{
    QTest::addColumn<QString>("change");
    // The names are the strings drawFrame() tests for, except "resize", which has no branch there
    // and is carried out by the test on the window.
    for (const char* change : {"point", "pen", "rect", "path", "band", "label", "fewer", "grid", "resize"})
        QTest::newRow(change) << QString::fromLatin1(change);
}

void tst_KestrilonQwtScene::unchangedFrameIsNotRepainted()
{
    QFETCH(QString, change);
    Window window(true, QSize(400, 260));
    PaintCounter counter;
    // The counter is attached before the window is shown, so the first paints are included.
    window.scene->plot()->canvas()->installEventFilter(&counter);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.scene->setGridScale(0.1f);
    drawFrame(window.scene, QString());
    const QImage first = shoot(window);
    // Paints still waiting in the queue must be done before the count is read, or they would be
    // blamed on the unchanged frame.
    QCoreApplication::processEvents();
    const int paints = counter.paints;
    QVERIFY(paints > 0);
    drawFrame(window.scene, QString());
    window.scene->updatePlot();
    QCoreApplication::processEvents();
    // The count is compared before the next grab, because grabbing makes the canvas paint.
    QCOMPARE(counter.paints, paints);
    QCOMPARE(window.grab().toImage().convertToFormat(QImage::Format_RGB32), first);

    // The new size is applied and its events are handled before the count is taken, so the repaint
    // of a resize already lies in that count. That is why the check further down lets "resize"
    // through without a rise.
    if (change == QLatin1String("resize")) {
        window.resize(380, 250);
        QCoreApplication::processEvents();
    }
    const int before = counter.paints;
    drawFrame(window.scene, change);
    window.scene->updatePlot();
    QCoreApplication::processEvents();
    QVERIFY(counter.paints > before || change == QLatin1String("resize"));
    const QImage changed = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Proves that the change can be seen at all; without it the comparison with the fresh scene
    // would say little.
    QVERIFY(changed != first);

    // Taking the current size covers the resize row, too.
    Window fresh(true, window.size());
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    fresh.scene->setGridScale(change == QLatin1String("grid") ? 0.05f : 0.1f);
    drawFrame(fresh.scene, change);
    // A repaint alone isn't enough: a fresh scene with no earlier frame must give the same pixels.
    QCOMPARE(changed, shoot(fresh));
}

// A label's text drawn from its kept layout has the pixels of plain text drawn afresh: spaces
// at either end, right-to-left and mixed text, a rectangle too small for it, other fonts and
// directions, drawn again from the kept layout, and what is never kept (more lines, mnemonics).
void tst_KestrilonQwtScene::keptLayoutsDrawLikePlainText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<bool>("rightToLeft");
    QTest::addColumn<bool>("screenResolution"); // otherwise the plain engine draws in pixel sizes
    const QSizeF roomy(90, 30);
    QTest::newRow("digits") << "72" << roomy << 9 << false << true;
    QTest::newRow("key mark") << " A " << roomy << 9 << false << true;
    QTest::newRow("leading spaces") << "   7" << roomy << 9 << false << true;
    QTest::newRow("trailing spaces") << "7   " << roomy << 9 << false << true;
    QTest::newRow("lane value") << "BVP  26779" << roomy << 9 << false << true;
    QTest::newRow("hebrew") << QString::fromUtf8("\xD7\x98\xD7\x9E\xD7\xA4'  22028") << roomy << 9 << true << true;
    QTest::newRow("hebrew left to right") << QString::fromUtf8("\xD7\xA4\xD7\x97\xD7\x93 0.06") << roomy << 9 << false << true;
    QTest::newRow("arabic") << QString::fromUtf8("\xD8\xB6\xD8\xBA\xD8\xB7 12") << roomy << 11 << true << true;
    // Both the size and the clipping are fractional here: 31.5 by 7.25 is less than the text needs
    // in either direction.
    QTest::newRow("too small, clipped") << "IBI unavailable" << QSizeF(31.5, 7.25) << 9 << false << true;
    QTest::newRow("fractional rectangle") << "00:13" << QSizeF(40.37, 17.61) << 10 << false << true;
    QTest::newRow("large font") << "R3" << roomy << 21 << false << true;
    QTest::newRow("another resolution") << "BVP  26779" << roomy << 9 << false << false;
    QTest::newRow("two lines") << "a\nb" << roomy << 9 << false << true;
    QTest::newRow("mnemonic") << "&Yes" << roomy << 9 << false << true;
    QTest::newRow("tab") << "a\tb" << roomy << 9 << false << true;
}

void tst_KestrilonQwtScene::keptLayoutsDrawLikePlainText()
{
    QFETCH(QString, text);
    QFETCH(QSizeF, size);
    QFETCH(int, pointSize);
    QFETCH(bool, rightToLeft);
    QFETCH(bool, screenResolution);
    const QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    // The other resolution is 24 dots per inch above the screen's, so a layout measured for the
    // screen wouldn't fit the painter's device.
    const double dpi = screenResolution ? screen->logicalDotsPerInchX() : screen->logicalDotsPerInchX() + 24;
    QFont font;
    font.setPointSize(pointSize);
    const auto draw = [&](int format, const QPointF& at) {
        QImage image(160, 60, QImage::Format_RGB32);
        // A tinted backdrop shows where the label's grey background ends, which white might hide.
        image.fill(QColor(230, 240, 250));
        // An image stores dots per metre: 96 per inch become 96 / 0.0254, rounded to 3780.
        image.setDotsPerMeterX(qRound(dpi / 0.0254));
        image.setDotsPerMeterY(qRound(dpi / 0.0254));
        QPainter painter(&image);
        painter.setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        // The format arrives as a number and is cast, so the scene's own text format and Qwt's
        // plain one go through the same code; nothing else differs between the two pictures.
        QwtText label(text, QwtText::TextFormat(format));
        label.setFont(font);
        label.setColor(Qt::darkRed);
        label.setBackgroundBrush(QBrush(Qt::gray));
        label.draw(&painter, QRectF(at, size));
        // The painter has to let go of the image before it is returned.
        painter.end();
        return image;
    };
    // The first position may build the layout, the second moves it by fractions of a pixel, and
    // the third returns to the first to show that the kept layout wasn't altered by being drawn.
    for (const QPointF& at : {QPointF(10, 10), QPointF(10.5, 12.25), QPointF(10, 10)})
        QCOMPARE(draw(KestrilonQwtScene::labelTextFormat(), at), draw(QwtText::PlainText, at));
}
