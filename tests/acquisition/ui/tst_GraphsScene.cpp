/*
 * Checks the geometry of a time grid as plain data first, then as painted pixels. gridLevels()
 * turns an exposed rectangle and a scale into levels of lines, finest first, and most tests read
 * positions back from those lines. The painting tests render a scene into an image and look at
 * chosen pixels on and between lines. Scales that give no usable spacing must yield an empty grid
 * and still let the scene render.
 */
#include "acquisition/ui/GraphsScene.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>
#include <limits>

class tst_GraphsScene : public QObject {
    Q_OBJECT

private slots:
    void startsWithScaleOne();
    void levelsAtScaleOne();
    void finestSpacingOnly();
    void linesSitOnMultiplesWithOneSpacingToSpare_data();
    void linesSitOnMultiplesWithOneSpacingToSpare();
    void noGridForScalesThatAreNoNumber_data();
    void noGridForScalesThatAreNoNumber();
    void backgroundPaintsTheGrid();
};

namespace {

// A line must differ in x to count as horizontal, so one shrunk to a point is counted neither here
// nor among the vertical ones.
QList<int> horizontalPositions(const GraphsScene::GridLevel& level)
{
    QList<int> ys;
    for (const QLine& line : level.lines)
        if (line.y1() == line.y2() && line.x1() != line.x2())
            ys << line.y1();
    return ys;
}

QList<int> verticalPositions(const GraphsScene::GridLevel& level)
{
    QList<int> xs;
    for (const QLine& line : level.lines)
        if (line.x1() == line.x2() && line.y1() != line.y2())
            xs << line.x1();
    return xs;
}

// Both ends are included when they fall on a step: steps(0, 1020, 60) gives 18 values.
QList<int> steps(int from, int to, int step)
{
    QList<int> values;
    for (int v = from; v <= to; v += step)
        values << v;
    return values;
}

}

void tst_GraphsScene::startsWithScaleOne()
{
    QObject parent;
    auto* scene = new GraphsScene(&parent);
    QCOMPARE(scene->parent(), &parent);
    QCOMPARE(scene->timeScale(), 1.0f);
}

void tst_GraphsScene::levelsAtScaleOne()
{
    // The spacing grows tenfold as the power falls by one: 60, 600, 6000 and 60000 for powers 3 to
    // 0. Alpha rises by 65 from 60 to 255, and the width by one pixel.
    const QVector<GraphsScene::GridLevel> levels = GraphsScene::gridLevels(QRectF(0, 0, 1000, 1000), 1.0f);
    QCOMPARE(levels.size(), 4);

    const GraphsScene::GridLevel& finest = levels.first();
    QCOMPARE(finest.power, 3);
    QCOMPARE(finest.spacing, 60.0);
    QCOMPARE(finest.alpha, 60);
    QCOMPARE(finest.width, 1);
    // The last line lies at or beyond the far edge: 960 is still inside 1000, so 1020 is added.
    QCOMPARE(horizontalPositions(finest), steps(0, 1020, 60));
    QCOMPARE(verticalPositions(finest), steps(0, 1020, 60));
    // Lines run across the exposed rectangle.
    QCOMPARE(finest.lines.first(), QLine(0, 0, 1000, 0));

    QCOMPARE(levels[1].alpha, 125);
    QCOMPARE(levels[1].width, 2);
    QCOMPARE(horizontalPositions(levels[1]), (QList<int>{0, 600, 1200}));
    QCOMPARE(levels[2].alpha, 190);
    QCOMPARE(levels[2].width, 3);
    QCOMPARE(horizontalPositions(levels[2]), (QList<int>{0, 6000}));

    const GraphsScene::GridLevel& coarsest = levels.last();
    QCOMPARE(coarsest.power, 0);
    QCOMPARE(coarsest.alpha, 255);
    QCOMPARE(coarsest.width, 4);
    // Even a spacing far larger than the rectangle gives two lines, one at each multiple that
    // encloses it.
    QCOMPARE(horizontalPositions(coarsest), (QList<int>{0, 60000}));
    QCOMPARE(verticalPositions(coarsest), (QList<int>{0, 60000}));
}

void tst_GraphsScene::finestSpacingOnly()
{
    // Base spacing 6: only the level with power 0 is drawn, as the first level.
    const QVector<GraphsScene::GridLevel> levels = GraphsScene::gridLevels(QRectF(0, 0, 30, 30), 0.0001f);
    QCOMPARE(levels.size(), 1);
    QCOMPARE(levels[0].power, 0);
    // Width counts the levels drawn and so restarts at 1, while alpha goes with the power and is
    // 255 for power 0.
    QCOMPARE(levels[0].width, 1);
    QCOMPARE(levels[0].alpha, 255);
    // 0.0001f has no exact binary value, hence a tolerance instead of equality.
    QVERIFY(std::fabs(levels[0].spacing - 6.0) < 1e-3);
}

void tst_GraphsScene::linesSitOnMultiplesWithOneSpacingToSpare_data()
{
    QTest::addColumn<QRectF>("exposed");
    QTest::addColumn<QList<int>>("ys");
    QTest::addColumn<QList<int>>("xs");

    // Lines go from the multiple at or before the near edge to the one at or after the far edge:
    // 50 goes down to 0, and 130 goes up to 180.
    QTest::newRow("inside a spacing") << QRectF(50, 50, 80, 80) << QList<int>{0, 60, 120, 180}
                                      << QList<int>{0, 60, 120, 180};
    // Edges that already lie on multiples get no extra line: x runs from 60 to 120 and y from 120
    // to 180.
    QTest::newRow("on a line") << QRectF(60, 120, 60, 60) << QList<int>{120, 180}
                               << QList<int>{60, 120};
    // Rounding must go towards the lower value below zero as well: -100 gives -120, whereas
    // cutting off the fraction would give -60 and leave a strip without a line.
    QTest::newRow("negative side") << QRectF(-100, -100, 50, 50) << QList<int>{-120, -60, 0}
                                   << QList<int>{-120, -60, 0};
    QTest::newRow("rounding up to the nearer line") << QRectF(100, 100, 10, 10) << QList<int>{60, 120}
                                                    << QList<int>{60, 120};
}

void tst_GraphsScene::linesSitOnMultiplesWithOneSpacingToSpare()
{
    QFETCH(QRectF, exposed);
    QFETCH(QList<int>, ys);
    QFETCH(QList<int>, xs);
    const auto levels = GraphsScene::gridLevels(exposed, 1.0f);
    QCOMPARE(horizontalPositions(levels.first()), ys);
    QCOMPARE(verticalPositions(levels.first()), xs);
    // The position of a line is rounded to the grid, but its ends stay at the exposed edges.
    for (const QLine& line : levels.first().lines) {
        if (line.y1() == line.y2()) {
            QCOMPARE(line.x1(), int(exposed.left()));
            QCOMPARE(line.x2(), int(exposed.right()));
        } else {
            QCOMPARE(line.y1(), int(exposed.top()));
            QCOMPARE(line.y2(), int(exposed.bottom()));
        }
    }
}

void tst_GraphsScene::noGridForScalesThatAreNoNumber_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<int>("levels");

    QTest::newRow("zero") << 0.0f << 0;
    QTest::newRow("negative") << -1.0f << 0;
    QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << 0;
    QTest::newRow("infinite") << std::numeric_limits<float>::infinity() << 0;
    // Spacings beyond any coordinate: drawn levels, lines only where they fit.
    QTest::newRow("huge") << 1.0e20f << 0;
    // The finest spacing is 60 million, so a 500 pixel square is enclosed by the multiples 0 and 1
    // in both directions.
    QTest::newRow("large but countable") << 1.0e6f << 4;
}

void tst_GraphsScene::noGridForScalesThatAreNoNumber()
{
    QFETCH(float, scale);
    QFETCH(int, levels);
    const auto grid = GraphsScene::gridLevels(QRectF(0, 0, 500, 500), scale);
    QCOMPARE(grid.size(), levels);
    // Two lines per direction at most; more would mean that lines were counted out at a wrong
    // spacing.
    for (const auto& level : grid)
        QVERIFY(level.lines.size() <= 4);

    // The same scales go through the painting path, where a zero or NaN spacing could otherwise
    // keep a loop from ending.
    GraphsScene scene;
    scene.setTimeScale(scale);
    scene.setSceneRect(0, 0, 50, 50);
    QImage image(50, 50, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    scene.render(&painter); // must neither hang nor crash
}

void tst_GraphsScene::backgroundPaintsTheGrid()
{
    GraphsScene scene;
    scene.setSceneRect(0, 0, 200, 200);
    QImage image(200, 200, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image's pixels are read.
        QPainter painter(&image);
        scene.render(&painter, QRectF(0, 0, 200, 200), QRectF(0, 0, 200, 200));
    }
    // At scale 1 column 120 is a multiple of 60 and column 90 lies midway between lines. Row 30
    // keeps clear of the horizontal lines at 0 and 60.
    const QColor onLine = image.pixelColor(120, 30);
    const QColor between = image.pixelColor(90, 30);
    QCOMPARE(between, QColor(Qt::white));
    QVERIFY(onLine != QColor(Qt::white));
    QVERIFY(onLine.blue() > onLine.red()); // the grid is bluish

    // With scale 0 the pixel that was coloured before must stay white.
    scene.setTimeScale(0.0f);
    QImage blank(200, 200, QImage::Format_ARGB32);
    blank.fill(Qt::white);
    {
        QPainter painter(&blank);
        scene.render(&painter, QRectF(0, 0, 200, 200), QRectF(0, 0, 200, 200));
    }
    QCOMPARE(blank.pixelColor(120, 30), QColor(Qt::white));
}

// Scenes and their rendering need a QApplication, which the guiless main doesn't create.
QTEST_MAIN(tst_GraphsScene)
#include "tst_GraphsScene.moc"
