/*
 * Checks how recorded frames become polylines: a frame's place among those shown gives x, its
 * value scaled between two limits gives y, and gaps or marked frames split the line. The tests
 * build their frames with one helper and draw into one shared box.
 */
#include "next/review/FrameFieldPolylines.h"

#include <QJsonObject>
#include <QTest>

using namespace KestrilonNext;

namespace {

// An undefined value leaves the channel out of the fields, while a null one is stored as null. An
// empty continuity adds no key.
QJsonObject frame(const QJsonValue &value, const QString &continuity = QString(), bool resync = false)
{
    QJsonObject fields;
    if (!value.isUndefined())
        fields.insert("BVP", value);
    QJsonObject f{{"fields", fields}};
    if (!continuity.isEmpty())
        f.insert("counter_continuity", continuity);
    if (resync)
        f.insert("framing_resync_before_frame", true);
    return f;
}

const QRectF box(100, 50, 300, 200);

}

class tst_FrameFieldPolylines : public QObject
{
    Q_OBJECT

private slots:
    void lastThreeHundredFramesSpanTheBox()
    {
        QJsonArray frames;
        for (int i = 0; i < 1000; ++i)
            frames.append(frame(i));
        // Of the 1000 frames the first 700 are dropped, so the limits 700 and 999 are exactly the
        // extremes of what is drawn.
        const auto lines = frameFieldPolylines(frames, "BVP", box, 700, 999);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.at(0).size(), 300);
        QCOMPARE(lines.at(0).first(), QPointF(100, 250)); // value 700 at the bottom left
        QCOMPARE(lines.at(0).last(), QPointF(400, 50));   // value 999 at the top right
    }

    void singleFrameIsOnePointAtTheLeft()
    {
        // Value 5 is halfway between 4 and 6, so y is 250 - 200 / 2 = 150.
        const auto lines = frameFieldPolylines(QJsonArray{frame(5)}, "BVP", box, 4, 6);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.at(0), QPolygonF({QPointF(100, 150)}));
    }

    void breaks()
    {
        // The expected lines hold 1-2, 4, 5-6 and 7. The null, the string "3" and the NaN add no
        // point.
        const QJsonArray frames{frame(1, "discontinuous", true), frame(2), frame(QJsonValue()), frame(QString("3")),
                                frame(4), frame(5, "discontinuous"), frame(6), frame(7, QString(), true),
                                frame(qQNaN())};
        const auto lines = frameFieldPolylines(frames, "BVP", box, 0, 10);
        // The first frame never breaks; a missing or non-number value closes; marked frames open.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(0).size(), 2);
        QCOMPARE(lines.at(1).size(), 1);
        QCOMPARE(lines.at(2).size(), 2);
        QCOMPARE(lines.at(3).size(), 1);
        // Gaps keep their width: frame 4 sits at position 4 of 8.
        QCOMPARE(lines.at(1).first().x(), 100 + 300 * 4 / 8.0);
        QCOMPARE(lines.at(3).first().x(), 100 + 300 * 7 / 8.0);
    }

    void channelNoFrameCarries()
    {
        QVERIFY(frameFieldPolylines(QJsonArray{frame(1), frame(2)}, "CO2", box, 0, 1).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_FrameFieldPolylines)
#include "tst_FrameFieldPolylines.moc"
