/*
 * Paints the recorded charts into an off-screen image and judges the result by pixel colour inside
 * the boxes that the layout reports. Each painting test builds JSON frames, or an empty list,
 * sends them through one paint helper and gets back the image, the layout and the font metrics.
 * Colour tests then separate chart lines, index labels and empty-strip texts, and the bounding box
 * of the matching pixels is compared with the strip it belongs to. The layout must come from the
 * same size, font and language as the painting, or the boxes would not line up with the pixels.
 */
#include "next/device/RecordedPlaybackText.h"
#include "next/device/ui/RecordedChartsPainting.h"

#include <QFontMetrics>
#include <QImage>
#include <QJsonObject>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <functional>

using namespace KestrilonNext;

namespace {

// The image, the layout and the painting all take this one size, so expected boxes and painted
// pixels share their coordinates.
const QSize chartsSize(900, 1200);

// The metrics need an initial value because QFontMetrics has no default constructor; paint()
// replaces them with those of the painter in use.
struct Painted {
    QImage image;
    RecordedChartsLayout layout;
    QFontMetrics metrics{QFont()};
};

// Layout and metrics are read from the painter that also draws, so label widths and title height
// are measured in the font that reaches the image. An empty array paints the strips without data.
Painted paint(const QJsonArray &frames)
{
    Painted out;
    out.image = QImage(chartsSize, QImage::Format_ARGB32);
    out.image.fill(Qt::white);
    QPainter painter(&out.image);
    out.layout = recordedChartsLayout(painter.fontMetrics(), chartsSize, QStringLiteral("en"));
    out.metrics = painter.fontMetrics();
    paintRecordedCharts(painter, chartsSize, frames, QStringLiteral("en"));
    return out;
}

// The bounding box of the pixels in `area` that `match`; null when none.
QRect pixelsIn(const QImage &image, const QRect &area, const std::function<bool(QRgb)> &match)
{
    // Starts null, and uniting a null rectangle with a pixel gives just that pixel, so the first
    // match does not drag the box to the origin.
    QRect found;
    // Clipping keeps image.pixel() within the image. If the area lies wholly outside, the result
    // is empty and the loops do not run.
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (match(image.pixel(x, y)))
                found = found.united(QRect(x, y, 1, 1));
    return found;
}

// Accepts each colour component within 11 of the line colour. A pixel blended half with white
// fails, since its red of 25 would rise to 140, so faint edges do not widen the measured line.
bool isLine(QRgb c)
{
    return std::abs(qRed(c) - 0x19) < 12 && std::abs(qGreen(c) - 0x68) < 12 && std::abs(qBlue(c) - 0xaa) < 12;
}

// The black of the empty-strip texts: dark and without the labels' blue tint.
bool isBlackText(QRgb c)
{
    // The label slate fails the second condition: its blue of 85 is 34 above its red of 51. The
    // chart line fails the first, with a blue of 170.
    return std::max({qRed(c), qGreen(c), qBlue(c)}) < 110 && std::abs(qBlue(c) - qRed(c)) < 12;
}

// The slate of the index labels (#334155).
bool isLabel(QRgb c)
{
    // Black has no blue excess and the chart line's blue of 170 is over the limit, so neither
    // counts as a label. Label pixels blended up to about a fifth towards white still match.
    return qBlue(c) - qRed(c) > 22 && qBlue(c) < 140 && std::abs(qRed(c) - 0x33) < 40;
}

QRect inner(const QRectF &box)
{
    // Inside the outline.
    return box.toAlignedRect().adjusted(2, 2, -2, -2);
}

// The strips are 22 pixels apart, so a band 18 high that starts just under one box ends before the
// next box begins. The extra pixel at the top keeps the lower outline out.
QRect labelBand(const QRectF &box)
{
    return QRectF(box.left(), box.bottom() + 1, box.width(), 18).toAlignedRect().adjusted(0, 1, 0, 0);
}

// Ten frames of a kind-5 device: BVP climbs 0..90, GSR sits near 10,000, TEMP is a flat 512;
// the other members are absent, so their strips are empty.
QJsonArray framesOf(int count, int firstIndex = 40, bool withIndex = true)
{
    QJsonArray frames;
    for (int i = 0; i < count; ++i) {
        // With ten frames GSR takes just the values 10000, 10001 and 10002. On a scale shared with
        // BVP that span of 2 would look flat.
        QJsonObject fields{{QStringLiteral("BVP"), i * 10},
                           {QStringLiteral("GSR"), 10000 + (i % 3)},
                           {QStringLiteral("TEMP"), 512}};
        QJsonObject frame{{QStringLiteral("fields"), fields}};
        if (withIndex)
            frame.insert(QStringLiteral("receipt_index"), firstIndex + i);
        frames.append(frame);
    }
    return frames;
}

// Gives the strip number that layout.strip() takes. A name that is not a channel gives -1.
int stripOf(const char *name)
{
    return recordedChartChannels().indexOf(QString::fromLatin1(name));
}

}

class tst_RecordedChartsPainting : public QObject
{
    Q_OBJECT

private slots:
    void layoutFollowsTheSize()
    {
        QCOMPARE(recordedChartChannels().size(), 14);
        QCOMPARE(recordedChartChannels().first(), QStringLiteral("BVP"));
        QCOMPARE(recordedChartChannels().last(), QStringLiteral("SPO2"));
        const Painted p = paint(QJsonArray());
        const RecordedChartsLayout &l = p.layout;
        QVERIFY(l.titleHeight > 0);
        // The title and 16 more pixels come off the height, and the 14 channels share the rest
        // equally.
        QCOMPARE(l.pitch, (chartsSize.height() - l.titleHeight - 16) / 14.0);
        // The left margin is 110 and the width 778, so the strip ends at 888 and leaves 12 pixels
        // at the right. Each strip is 22 lower than its pitch, which leaves room for the index
        // labels.
        QCOMPARE(l.strip(0), QRectF(110, l.titleHeight + 14, 900 - 122, l.pitch - 22));
        QCOMPARE(l.strip(13).top(), l.titleHeight + 14 + 13 * l.pitch);
        // Too small a widget still has strips of one pixel.
        QImage tiny(QSize(100, 40), QImage::Format_ARGB32);
        QPainter painter(&tiny);
        const RecordedChartsLayout small = recordedChartsLayout(painter.fontMetrics(), tiny.size(), QStringLiteral("en"));
        // Without a lower limit the strip would be 100 - 122 = -22 wide and 1 - 22 = -21 high.
        // Pitch, width and height are each held at 1 instead.
        QCOMPARE(small.pitch, 1.0);
        QCOMPARE(small.strip(3).width(), 1.0);
        QCOMPARE(small.strip(3).height(), 1.0);
    }

    // Every strip is scaled on its own: a channel near 10,000 and one climbing from 0 both fill
    // their strips from top to bottom; a flat channel is a level line in the middle.
    void everyStripHasItsOwnScale()
    {
        const Painted p = paint(framesOf(10));
        for (const char *name : {"BVP", "GSR"}) {
            const QRectF box = p.layout.strip(stripOf(name));
            // One column is cut at each side to leave out the outline, and one row is added above
            // and below because a line drawn on the edge reaches past it.
            const QRect line = pixelsIn(p.image, box.toAlignedRect().adjusted(1, -1, -1, 1), isLine);
            QVERIFY2(!line.isNull(), name);
            QVERIFY2(std::abs(line.top() - box.top()) <= 1.5, qPrintable(QStringLiteral("%1 top %2 of %3").arg(name).arg(line.top()).arg(box.top())));
            QVERIFY2(std::abs(line.bottom() - box.bottom()) <= 1.5,
                     qPrintable(QStringLiteral("%1 bottom %2 of %3").arg(name).arg(line.bottom()).arg(box.bottom())));
            // Touching top and bottom could be done by a short stroke, so the line must also run
            // across most of the strip.
            QVERIFY2(line.width() > box.width() * 0.8, name);
        }
        const QRectF flat = p.layout.strip(stripOf("TEMP"));
        const QRect level = pixelsIn(p.image, flat.toAlignedRect(), isLine);
        QVERIFY(!level.isNull());
        // The lowest and highest TEMP values are equal, so their range is zero. The line must
        // still be drawn, level and thin.
        QVERIFY2(level.height() <= 2, qPrintable(QString::number(level.height())));
        QVERIFY2(std::abs(level.center().y() - flat.center().y()) <= 1.5,
                 qPrintable(QStringLiteral("%1 of %2").arg(level.center().y()).arg(flat.center().y())));
    }

    // The first frame's index at the left under every drawn strip, the last one's at the right;
    // one frame gives the left label only; frames without indices and empty strips give none.
    void indexLabels_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<bool>("withIndex");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::newRow("ten frames") << 10 << true << QStringLiteral("40") << QStringLiteral("49");
        QTest::newRow("one frame") << 1 << true << QStringLiteral("40") << QString();
        QTest::newRow("no indices") << 10 << false << QString() << QString();
        QTest::newRow("no frames") << 0 << true << QString() << QString();
    }
    void indexLabels()
    {
        QFETCH(int, frames);
        QFETCH(bool, withIndex);
        QFETCH(QString, left);
        QFETCH(QString, right);
        const Painted p = paint(framesOf(frames, 40, withIndex));
        for (int i = 0; i < recordedChartChannels().size(); ++i) {
            const QRectF box = p.layout.strip(i);
            const QRect band = labelBand(box);
            // Relies on BVP, GSR and TEMP filling the channel list from its start up to TEMP. A
            // channel inserted before TEMP would have to be added to framesOf() too.
            const bool drawn = frames > 0 && i <= stripOf("TEMP");
            const QRect leftHalf(band.left(), band.top(), band.width() / 2, band.height());
            // Taking the remainder as width keeps the last column when the band is an odd number
            // of pixels wide; the right label ends there.
            const QRect rightHalf(band.left() + band.width() / 2, band.top(), band.width() - band.width() / 2,
                                  band.height());
            const QRect l = pixelsIn(p.image, leftHalf, isLabel);
            const QRect r = pixelsIn(p.image, rightHalf, isLabel);
            const QString where = recordedChartChannels()[i];
            if (!drawn || left.isEmpty()) {
                QVERIFY2(l.isNull(), qPrintable(where));
            } else {
                QVERIFY2(!l.isNull(), qPrintable(where));
                QVERIFY2(std::abs(l.left() - box.left()) <= 3, qPrintable(where));
                // Compares painted ink with the text's advance, which includes the space around
                // the digits, hence the tolerance. A wrong number of digits would exceed it.
                QVERIFY2(std::abs(l.width() - p.metrics.horizontalAdvance(left)) <= 4, qPrintable(where));
            }
            if (!drawn || right.isEmpty()) {
                QVERIFY2(r.isNull(), qPrintable(where));
            } else {
                QVERIFY2(!r.isNull(), qPrintable(where));
                QVERIFY2(std::abs(r.right() - box.right()) <= 3, qPrintable(where));
                QVERIFY2(std::abs(r.width() - p.metrics.horizontalAdvance(right)) <= 4, qPrintable(where));
            }
        }
    }

    // A strip without values says why, centred in it: nothing loaded at all, or a channel these
    // frames lack. A strip with values says nothing.
    void emptyStripText_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<QString>("text");
        QTest::newRow("no frames") << 0 << QStringLiteral("No recorded frames loaded");
        QTest::newRow("channel absent") << 10 << QStringLiteral("Unavailable in these recorded frames");
    }
    void emptyStripText()
    {
        QFETCH(int, frames);
        QFETCH(QString, text);
        const Painted p = paint(framesOf(frames));
        // Measures the translated text, as that is what the strip shows.
        const int advance = p.metrics.horizontalAdvance(recordedPlaybackText(QStringLiteral("en"), text));
        QVERIFY(advance < p.layout.strip(0).width() - 20); // one line
        for (int i = 0; i < recordedChartChannels().size(); ++i) {
            const QRectF box = p.layout.strip(i);
            // Only the inside is searched, so the outline cannot be taken for text or widen its
            // box.
            const QRect dark = pixelsIn(p.image, inner(box), isBlackText);
            const QString where = recordedChartChannels()[i];
            if (frames > 0 && i <= stripOf("TEMP")) {
                QVERIFY2(dark.isNull(), qPrintable(where));
                continue;
            }
            QVERIFY2(!dark.isNull(), qPrintable(where));
            QVERIFY2(std::abs(dark.width() - advance) <= 4,
                     qPrintable(QStringLiteral("%1: %2 wide, text %3").arg(where).arg(dark.width()).arg(advance)));
            QVERIFY2(std::abs(dark.center().x() - box.center().x()) <= 3, qPrintable(where));
            QVERIFY2(std::abs(dark.center().y() - box.center().y()) <= 4, qPrintable(where));
            // A second line of text would make the dark box higher than one line of the font.
            QVERIFY2(dark.height() < p.metrics.height() + 2, qPrintable(where));
        }
    }
};

// Measuring and drawing text needs a running GUI application, which this macro creates before the
// slots run.
QTEST_MAIN(tst_RecordedChartsPainting)
#include "tst_RecordedChartsPainting.moc"
