/*
 * Builds one prepared recording, loads it as evidence, and checks how the plot widget draws it by
 * counting pixels close to known colours inside chosen rectangles. initTestCase fills the shared
 * exam and evidence once, and the tests then differ only in the field, record range and evidence
 * flag they hand to paint. Colours and coordinates are tied to the 700 x 300 size set there, so a
 * change of layout or palette in the widget means changing the numbers here.
 */
#include "DesignedRecording.h"

#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/evidence/ui/Plot.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/Store.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>

using namespace PreparedFixture;
using KestrilonNext::Plot;

namespace {

const QRgb kLine = qRgb(25, 87, 132);
const QRgb kFrame = qRgb(180, 195, 210);
const QRgb kText = qRgb(60, 75, 90);

// The distance is the sum of the three channel differences, not a limit per channel: (35, 97, 142)
// is 30 away from kLine and counts at the default 40. The area is clipped to the image, so a
// rectangle reaching past an edge is allowed.
int countNear(const QImage &image, const QRect &area, QRgb colour, int tolerance = 40)
{
    int n = 0;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(colour)) + std::abs(qGreen(p) - qGreen(colour)) + std::abs(qBlue(p) - qBlue(colour)) <= tolerance)
                ++n;
        }
    return n;
}

}

class tst_Plot : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;
    std::shared_ptr<const NativeRecordingEvidence> m_evidence;

    QImage paint(int field, int first, int last, bool withEvidence, const QString &shot)
    {
        Plot plot;
        plot.resize(700, 300);
        plot.setLayoutDirection(Qt::LeftToRight);
        if (withEvidence)
            plot.evidence = m_evidence;
        plot.field = field;
        plot.firstRecord = first;
        plot.lastRecord = last;
        // grab renders the widget without showing it, and the fixed RGB32 format lets pixel values
        // be compared with the qRgb constants.
        const QImage image = plot.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QByteArray folder = qgetenv("KESTRILON_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            image.save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + shot + QStringLiteral(".png"));
        return image;
    }

private slots:
    void initTestCase()
    {
        m_exam.make(3);
        m_exam.useFolders();
        // make has to come before useFolders, which dereferences the folders that make allocates.
        const Session s = DesignedRecording::record(m_exam, sourceClockRequirements(), 1000, DesignedRecording::plotDesign);
        KestrilonNext::Store store;
        store.open(s.prepDatabase, false);
        m_evidence = NativeRecordingEvidence::load(store, s.examId, preparedReceiptPath(s.sessionsFolder, s.sessionId));
    }
    void cleanupTestCase() { m_exam.release(); }

    // R is (75, 20, 600, 220) for a 700 x 300 widget.
    void withoutEvidence()
    {
        const QImage image = paint(0, 0, 1, false, QStringLiteral("plot-empty"));
        // The frame's far corner is at 75 + 600 and 20 + 220. The white area checked next starts
        // one pixel inside the frame and, with tolerance 0, must be exactly white throughout.
        QCOMPARE(image.pixel(75, 20), kFrame);
        QCOMPARE(image.pixel(675, 240), kFrame);
        QCOMPARE(countNear(image, QRect(76, 21, 598, 218), qRgb(255, 255, 255), 0), 598 * 218);
        QVERIFY(countNear(image, QRect(0, 269, 700, 26), kText) > 50); // the caption
        QCOMPARE(countNear(image, image.rect(), kLine, 10), 0);
    }

    // All counts 700: the line runs through the middle of R.
    void flatLineInTheMiddle()
    {
        const QImage image = paint(0, 200, 299, true, QStringLiteral("plot-flat"));
        // The middle of R is row 20 + 220 / 2 = 130, so rows 129 to 131 are searched.
        QVERIFY(countNear(image, QRect(100, 129, 550, 3), kLine) >= 500);
        QCOMPARE(countNear(image, QRect(76, 21, 598, 100), kLine), 0);
        QVERIFY(countNear(image, QRect(1, 13, 70, 20), kText) > 20);  // "700.08"
        QVERIFY(countNear(image, QRect(1, 230, 70, 20), kText) > 20); // "699.92"
    }

    void unavailableField()
    {
        const QImage image = paint(7, 300, 399, true, QStringLiteral("plot-unavailable"));
        QCOMPARE(countNear(image, image.rect(), kLine, 10), 0);
        QVERIFY(countNear(image, QRect(200, 115, 300, 30), kText) > 50);
    }

    void isolatedRecordsAreCircles()
    {
        const QImage image = paint(7, 100, 109, true, QStringLiteral("plot-circles"));
        // Five circles, nothing joining them: columns between two circles hold no line pixel.
        QVERIFY(countNear(image, QRect(76, 21, 598, 218), kLine) > 10);
        // Columns 90 to 194 must be empty. The count before this one keeps a blank plot from
        // passing.
        QCOMPARE(countNear(image, QRect(90, 21, 105, 218), kLine), 0);
    }

    void wholeRecording()
    {
        const QImage image = paint(0, 0, 999, true, QStringLiteral("plot-whole"));
        QVERIFY(countNear(image, QRect(76, 21, 598, 218), kLine) > 300);
    }
};

QTEST_MAIN(tst_Plot)
#include "tst_Plot.moc"
