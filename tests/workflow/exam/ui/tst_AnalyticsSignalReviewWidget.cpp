// The signal review plot: the package/pixel mapping, the mouse signal sequences the analytics
// tab relies on, the overlays it draws (checked on a grabbed image) and a receiver that deletes
// the plot from its own signal.
#include "workflow/exam/ui/AnalyticsSignalReviewWidget.h"

#include <QImage>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

namespace {

// Packs one chart row as seven little-endian 16-bit words: bvp at byte 0, gsr at 2, resp at 6 and
// again at 8, pressure at 12. The words at bytes 4 and 10 are 300 and 0 whatever is passed in.
// Value initialisation zeroes the row first, so nothing in it is left undefined.
ClassicDatabase::ChartRow sample(quint16 bvp, quint16 gsr, quint16 resp, quint16 pressure)
{
    ClassicDatabase::ChartRow row{};
    const quint16 words[7] = {bvp, gsr, 300, resp, resp, 0, pressure};
    for (int w = 0; w < 7; ++w)
        qToLittleEndian<quint16>(words[w], row.data() + 2 * w);
    return row;
}

// Each argument-driven channel gets the same value in each row, so its lowest and highest values
// are equal. A test that needs a channel with some height has to change a row afterwards, as
// beyondTheSamplesPlotsWhatExists() does with row 0.
QVector<ClassicDatabase::ChartRow> flat(int n, quint16 value)
{
    return QVector<ClassicDatabase::ChartRow>(n, sample(value, value, value, value));
}

// A move as the window system delivers it, with the buttons held.
void move(QWidget *w, int x, Qt::MouseButtons buttons = Qt::NoButton)
{
    // Built by hand because QTest::mouseMove takes no buttons argument, and a drag is a move with
    // the left button held. The held buttons go in the last but one argument; the one before it,
    // the button that changed, is NoButton for a move.
    QMouseEvent event(QEvent::MouseMove, QPointF(x, 100), QPointF(w->mapToGlobal(QPoint(x, 100))), Qt::NoButton, buttons,
                      Qt::NoModifier);
    // Delivered synchronously: when this returns, the signals of the move have been emitted and a
    // receiver may already have deleted w.
    QApplication::sendEvent(w, &event);
}

// A pixel of a channel's pen, also where antialiasing blended the pens with each other and with
// the white plot: darker than the background, the white plot and the grey outline.
bool coloured(QRgb p)
{
    // The smallest of the three channels decides. The background 0xf7f9fc has 0xf7 and white has
    // 0xff, both at or above 0xc0, while a saturated pen such as pure red has 0 and counts.
    return std::min({qRed(p), qGreen(p), qBlue(p)}) < 0xc0;
}

// Both ends of the span are included, and a span with top below bottom gives false. The
// coordinates must lie inside the image, as QImage::pixel requires.
bool columnHasColour(const QImage &image, int x, int top, int bottom)
{
    for (int y = top; y <= bottom; ++y)
        if (coloured(image.pixel(x, y)))
            return true;
    return false;
}

}

// Each test builds its own widget and the class has no fields, so the tests can run in any order.
// Most geometry rests on a width of 432, which puts the plot band at x 16 to 416: a range of 100
// packages then takes 4 pixels per package. Input goes in as mouse events, and results are read
// from the getters, from signal spies or from the pixels of a grabbed image. A slot ending in
// _data supplies the rows for the test of the same name.
class tst_AnalyticsSignalReviewWidget : public QObject
{
    Q_OBJECT

private slots:
    // The first package is raised to 0 and the last to at least one past the first, so the span is
    // at least 1. Reversed ends are not swapped: 50 and 20 give 50 and 51.
    void rangeIsNormalised_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("wantFirst");
        QTest::addColumn<int>("wantLast");
        QTest::newRow("negative") << -5 << -9 << 0 << 1;
        QTest::newRow("empty") << 10 << 10 << 10 << 11;
        QTest::newRow("reversed") << 50 << 20 << 50 << 51;
        QTest::newRow("plain") << 100 << 200 << 100 << 200;
    }
    void rangeIsNormalised()
    {
        QFETCH(int, first);
        QFETCH(int, last);
        AnalyticsSignalReviewWidget w;
        w.setPackageRange(first, last);
        QFETCH(int, wantFirst);
        QFETCH(int, wantLast);
        QCOMPARE(w.firstPackage(), wantFirst);
        QCOMPARE(w.lastPackage(), wantLast);
    }

    // With 400 pixels for the packages 100 to 200, package 150 lies at 16 + 50 * 4 = 216 and
    // package 125 at 16 + 25 * 4 = 116. The values are whole multiples, so rounding plays no part
    // in either direction.
    void mapsPackagesAndPixelsBothWays_data()
    {
        QTest::addColumn<int>("package");
        QTest::addColumn<int>("x");
        QTest::newRow("middle") << 150 << 216;
        QTest::newRow("first") << 100 << 16;
        QTest::newRow("last") << 200 << 416;
        QTest::newRow("quarter") << 125 << 116;
    }
    void mapsPackagesAndPixelsBothWays()
    {
        QFETCH(int, package);
        QFETCH(int, x);
        AnalyticsSignalReviewWidget w;
        w.resize(432, 300);
        w.setPackageRange(100, 200);
        QCOMPARE(w.packageToX(package), x);
        QCOMPARE(w.xToPackage(x), package);
    }

    void marginsGiveTheRangeEnds()
    {
        AnalyticsSignalReviewWidget w;
        w.resize(432, 300);
        w.setPackageRange(100, 200);
        // x 0 is left of the band's start at 16 and x 431 right of its end at 416, so both are
        // clamped to the nearest end of the range.
        QCOMPARE(w.xToPackage(0), 100);
        QCOMPARE(w.xToPackage(431), 200);
        QCOMPARE(w.packageToX(40), 16);   // outside the range: the band's edges
        QCOMPARE(w.packageToX(900), 416);
    }

    // No range has been set, so the span is still 0 to 0 and there is no width to divide by. The
    // hover goes from -1, meaning none, to package 0, which is a change and is reported once.
    void freshWidgetReportsPackageZero()
    {
        AnalyticsSignalReviewWidget w;
        w.resize(432, 300);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSignalSpy hover(&w, &AnalyticsSignalReviewWidget::hoverPackageChanged);
        move(&w, 300);
        QCOMPARE(w.hoverPackage(), 0);
        QCOMPARE(hover.count(), 1);
        QCOMPARE(hover.first().at(0).toInt(), 0);
        QCOMPARE(w.minimumHeight(), 260);
        QVERIFY(w.hasMouseTracking());
    }

    void pressDragReleaseGivesTheSignalSequence()
    {
        AnalyticsSignalReviewWidget w;
        w.resize(432, 300);
        w.setSamples(flat(300, 512));
        w.setPackageRange(0, 100);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSignalSpy clicked(&w, &AnalyticsSignalReviewWidget::clickedPackage);
        QSignalSpy range(&w, &AnalyticsSignalReviewWidget::selectionRangeChanged);
        // Two separate spies could count the signals but not show how they interleave. One shared
        // list does, and it proves that the click comes before the first range.
        QStringList order;
        connect(&w, &AnalyticsSignalReviewWidget::clickedPackage, this,
                [&](int p) { order << QStringLiteral("clicked %1").arg(p); });
        connect(&w, &AnalyticsSignalReviewWidget::selectionRangeChanged, this,
                [&](int a, int b) { order << QStringLiteral("range %1-%2").arg(a).arg(b); });

        // Asked of the widget after it is exposed, so the positions stay right if the window
        // system gave it another width.
        const int x40 = w.packageToX(40);
        const int x25 = w.packageToX(25);
        const int x10 = w.packageToX(10);
        QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, QPoint(x40, 150));
        QCOMPARE(order, (QStringList{"clicked 40", "range 40-40"}));
        move(&w, x25, Qt::LeftButton);
        move(&w, x10, Qt::LeftButton);
        move(&w, x10, Qt::LeftButton); // the same package: reported again
        QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, QPoint(x10, 160));
        // The press at 40 is the anchor. Dragging left to 25 and 10 reports the smaller package
        // first, so the anchor moves to the end of the range. The release reports the final range
        // once more: one press, three moves and one release make five ranges.
        QCOMPARE(order, (QStringList{"clicked 40", "range 40-40", "range 25-40", "range 10-40", "range 10-40",
                                     "range 10-40"}));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(range.count(), 5);
        QCOMPARE(w.selectionStartPackage(), 10);
        QCOMPARE(w.selectionEndPackage(), 40);

        // After the release moves no longer change the selection.
        move(&w, w.packageToX(70));
        QCOMPARE(range.count(), 5);
        QCOMPARE(w.selectionEndPackage(), 40);
        QCOMPARE(w.hoverPackage(), 70);
    }

    // Press and release with no move between them: 216 maps to package 150, which becomes both
    // ends of the selection.
    void clickWithoutMovingSelectsOnePackage()
    {
        AnalyticsSignalReviewWidget w;
        w.resize(432, 300);
        w.setPackageRange(100, 200);
        QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(216, 100));
        QCOMPARE(w.selectionStartPackage(), 150);
        QCOMPARE(w.selectionEndPackage(), 150);
    }

    void rightPressDoesNothing()
    {
        AnalyticsSignalReviewWidget w;
        w.resize(432, 300);
        w.setPackageRange(100, 200);
        QSignalSpy clicked(&w, &AnalyticsSignalReviewWidget::clickedPackage);
        QSignalSpy range(&w, &AnalyticsSignalReviewWidget::selectionRangeChanged);
        QTest::mousePress(&w, Qt::RightButton, Qt::NoModifier, QPoint(216, 100));
        QTest::mouseRelease(&w, Qt::RightButton, Qt::NoModifier, QPoint(216, 100));
        QCOMPARE(clicked.count(), 0);
        QCOMPARE(range.count(), 0);
        // -1 means that nothing is selected.
        QCOMPARE(w.selectionStartPackage(), -1);
    }

    void leavingKeepsTheSelection()
    {
        AnalyticsSignalReviewWidget w;
        w.resize(432, 300);
        w.setPackageRange(100, 200);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(116, 100));
        move(&w, 216);
        // Created after the click and the move, so that the one signal counted is the one caused
        // by leaving.
        QSignalSpy hover(&w, &AnalyticsSignalReviewWidget::hoverPackageChanged);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&w, &leave);
        QCOMPARE(hover.count(), 1);
        QCOMPARE(hover.first().at(0).toInt(), -1);
        QCOMPARE(w.hoverPackage(), -1);
        QCOMPARE(w.selectionStartPackage(), 125);
        QCOMPARE(w.selectionEndPackage(), 125);
    }

    // Sets samples, range, event, confidence and selection first, so that the checks after
    // clearReview() see values that really had to be reset.
    void clearReviewReturnsToAFreshWidget()
    {
        AnalyticsSignalReviewWidget w;
        w.resize(432, 300);
        w.setSamples(flat(10, 1));
        w.setPackageRange(100, 200);
        w.setEventPackage(150);
        w.setTimingConfidence(QStringLiteral("high"));
        QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(216, 100));
        w.clearReview();
        QCOMPARE(w.firstPackage(), 0);
        QCOMPARE(w.lastPackage(), 0);
        QCOMPARE(w.selectionStartPackage(), -1);
        QCOMPARE(w.hoverPackage(), -1);
        QCOMPARE(w.timingConfidence(), QString());
        // The tooltip is derived from the confidence, so clearing the text alone is not enough:
        // the tooltip has to be rebuilt as well.
        QCOMPARE(w.toolTip(), AnalyticsSignalReviewWidget::overlayToolTip(QString()));
        QCOMPARE(w.xToPackage(300), 0);
    }

    void toolTipEscapesAndBreaksLines()
    {
        AnalyticsSignalReviewWidget w;
        QVERIFY(w.toolTip().startsWith(QStringLiteral("<qt>Signal review overlay<br/>Timing confidence: not set<br/>")));
        QVERIFY(w.toolTip().endsWith(QStringLiteral("red = exclusions</qt>")));
        // Markup characters in the confidence show the difference between the two texts: the rich
        // text tooltip must escape them and break lines with a tag, while the plain legend keeps
        // them raw and uses newlines.
        w.setTimingConfidence(QStringLiteral("<b>low</b> & late"));
        QVERIFY(w.toolTip().contains(QStringLiteral("Timing confidence: &lt;b&gt;low&lt;/b&gt; &amp; late<br/>")));
        QVERIFY(AnalyticsSignalReviewWidget::overlayLegendText(w.timingConfidence())
                    .contains(QStringLiteral("Timing confidence: <b>low</b> & late\n")));
        QVERIFY(!w.toolTip().contains(QLatin1Char('\n')));
    }

    // Drawn overlays, read back from a grabbed image.
    void drawsBandsExclusionsAndFlatChannels()
    {
        AnalyticsSignalReviewWidget w;
        w.resize(432, 300);
        w.setSamples(flat(300, 512));
        w.setPackageRange(100, 200);
        AnalyticsSegmentExclusionRecord point;
        point.exclusion_start = 150;
        point.exclusion_end = 150;
        w.setExclusions({point});
        w.setMachineWindows(120, 120, 0, 0, 0, 0); // an empty window: not drawn
        // The widget is rendered without being shown. The positions below are widget coordinates,
        // which match image pixels at a device pixel ratio of 1.
        const QImage image = w.grab().toImage();
        const QRect plot = w.plotRect();
        // A channel whose values are all 512 lies on the plot's bottom line (the pressure channel,
        // drawn last, on top of the others).
        QVERIFY(columnHasColour(image, 300, plot.bottom() - 1, plot.bottom() + 1));
        // x 300 is package 171, away from the exclusion at 150, so a channel line is all that
        // could colour this column. The span stops 3 pixels above the bottom to leave out the flat
        // line and its antialiasing.
        QVERIFY(!columnHasColour(image, 300, plot.top(), plot.bottom() - 3));
        // The point exclusion: a one-pixel dotted outline at x 216 and nothing beside it.
        const int mid = plot.top() + plot.height() / 2;
        const QRgb atExclusion = image.pixel(216, mid);
        QVERIFY2((atExclusion & 0xffffff) != 0xffffff, "the exclusion is not drawn");
        // The mask drops the alpha byte, so the comparison is on colour alone.
        QCOMPARE(image.pixel(218, mid) & 0xffffff, QRgb(0xffffff));
        QCOMPARE(image.pixel(w.packageToX(120), mid) & 0xffffff, QRgb(0xffffff));
    }

    void noDataShowsOnlyTheEmptyState()
    {
        AnalyticsSignalReviewWidget w;
        w.resize(432, 300);
        w.setPackageRange(0, 100);
        w.setMachineWindows(10, 60, 0, 0, 0, 0);
        const QImage image = w.grab().toImage();
        const QRect plot = w.plotRect();
        // No band without samples: the plot stays white where the baseline window would be.
        QCOMPARE(image.pixel(w.packageToX(20), plot.top() + 5) & 0xffffff, QRgb(0xffffff));
        QCOMPARE(image.pixel(2, 2) & 0xffffff, QRgb(0xf7f9fc));
    }

    void beyondTheSamplesPlotsWhatExists()
    {
        AnalyticsSignalReviewWidget w;
        w.resize(432, 300);
        QVector<ClassicDatabase::ChartRow> rows = flat(150, 1000);
        // One zero row gives the channels a range of 0 to 1000, which lifts the other rows to the
        // top line. Without it they would be flat and lie on the bottom line.
        rows[0] = sample(0, 0, 0, 0);
        w.setSamples(rows);
        w.setPackageRange(0, 299);
        const QImage image = w.grab().toImage();
        const QRect plot = w.plotRect();
        QVERIFY(columnHasColour(image, w.packageToX(100), plot.top() - 2, plot.top() + 2));
        // The samples end at index 149, so package 250 is in the range but has no row.
        QVERIFY(!columnHasColour(image, w.packageToX(250), plot.top(), plot.bottom()));
    }

    // A careless receiver deletes the plot from its click: nothing touches it afterwards.
    void receiverMayDeleteThePlotFromItsSignal_data()
    {
        QTest::addColumn<QString>("signal");
        QTest::newRow("clicked") << QStringLiteral("clicked");
        QTest::newRow("range") << QStringLiteral("range");
        QTest::newRow("hover") << QStringLiteral("hover");
    }
    void receiverMayDeleteThePlotFromItsSignal()
    {
        QFETCH(QString, signal);
        QWidget host;
        host.resize(432, 300);
        auto *w = new AnalyticsSignalReviewWidget(&host);
        w->resize(432, 300);
        w->setPackageRange(0, 100);
        // Becomes null when the widget is destroyed. If the expected signal were not emitted, it
        // would still point to the widget and the last check would fail.
        QPointer<AnalyticsSignalReviewWidget> guard(w);
        if (signal == QLatin1String("clicked"))
            connect(w, &AnalyticsSignalReviewWidget::clickedPackage, this, [w]() { delete w; });
        else if (signal == QLatin1String("range"))
            connect(w, &AnalyticsSignalReviewWidget::selectionRangeChanged, this, [w]() { delete w; });
        else
            connect(w, &AnalyticsSignalReviewWidget::hoverPackageChanged, this, [w]() { delete w; });
        // A press emits the click and then the range, so it serves both of those rows. The hover
        // row uses a plain move.
        if (signal == QLatin1String("hover"))
            move(w, 200);
        else
            QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(200, 100));
        QVERIFY(guard.isNull());
    }
};

// Supplies a main with the QApplication that widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_AnalyticsSignalReviewWidget)
#include "tst_AnalyticsSignalReviewWidget.moc"
