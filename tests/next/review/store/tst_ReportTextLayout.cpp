#include "evidence/KestrilonNextError.h"
#include "next/review/store/ReportTextLayout.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QJsonObject>
#include <QPageLayout>
#include <QPdfWriter>
#include <QTest>

#include <functional>
#include <memory>

using namespace KestrilonNext;

namespace {

const QString okReportTextLayout = QStringLiteral("<no error>");
const QString textSplit = QStringLiteral("Report text cannot be split safely at a grapheme boundary");
const QString labelSplit = QStringLiteral("Report label cannot be split safely at a grapheme boundary");

// A paged device that cannot add a page, as a printer out of paper.
class PageRefusingWriter : public QPdfWriter
{
public:
    using QPdfWriter::QPdfWriter;
    bool newPage() override { return false; }
};

// A PDF writer with the report's page on a memory buffer.
struct PdfTarget
{
    QByteArray bytes;
    QBuffer buffer{&bytes};
    std::unique_ptr<QPdfWriter> writer;
    explicit PdfTarget(bool refusePages = false)
    {
        buffer.open(QIODevice::WriteOnly);
        writer = refusePages ? std::make_unique<PageRefusingWriter>(&buffer) : std::make_unique<QPdfWriter>(&buffer);
        writer->setResolution(72);
        writer->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(), QPageLayout::Point));
    }
};

// A canvas whose wrapped heights are posed by the test, to stand exactly on the thresholds.
class PosedCanvas : public ReportCanvas
{
public:
    using ReportCanvas::ReportCanvas;
    std::function<double(const QString &)> height;
    QStringList drawn;

protected:
    double wrappedHeight(const QString &text) const override
    {
        const_cast<PosedCanvas *>(this)->drawn.append(text);
        return height(text);
    }
};

template <typename Call>
QString failureReportTextLayout(Call &&call)
{
    try {
        call();
    } catch (const KestrilonNext::Error &error) {
        return QString::fromUtf8(error.what());
    }
    return okReportTextLayout;
}

}

class tst_ReportTextLayout : public QObject
{
    Q_OBJECT

private slots:
    void graphemeSplit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("split");
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("one letter") << QStringLiteral("a") << 0;
        QTest::newRow("two letters") << QStringLiteral("ab") << 1;
        QTest::newRow("middle is a boundary") << QStringLiteral("abcdef") << 3;
        // "a" + U+1F600 + "b": the middle (2) falls between the halves of the surrogate pair.
        QTest::newRow("inside a surrogate pair") << QString::fromUtf8(u8"a\U0001F600b") << 1;
        // "ab" + "e" with three combining marks + "cd": the middle (4) is inside the cluster at 2.
        QTest::newRow("inside combining marks") << QString::fromUtf8(u8"abe\u0301\u0302\u0303cd") << 2;
        // The whole text one cluster: no boundary strictly inside.
        QTest::newRow("one cluster") << QString::fromUtf8(u8"e\u0301\u0302\u0303\u0304") << 0;
        // The cluster starts the text: the next boundary after the middle is taken.
        QTest::newRow("cluster first") << QString::fromUtf8(u8"e\u0301\u0302\u0303\u0304xy") << 5;
        QTest::newRow("surrogate pair alone") << QString::fromUtf8(u8"\U0001F600") << 0;
    }
    void graphemeSplit()
    {
        QFETCH(QString, text);
        QFETCH(int, split);
        QCOMPARE(graphemeSplitPoint(text), split);
    }

    void numbers_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("12") << QJsonValue(12) << "12";
        QTest::newRow("0.5") << QJsonValue(0.5) << "0.5";
        QTest::newRow("123456789") << QJsonValue(123456789) << "1.2345679e+08";
        QTest::newRow("negative small") << QJsonValue(-0.000012345678912) << "-1.2345679e-05";
        QTest::newRow("string") << QJsonValue("12") << "Unavailable";
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "Unavailable";
        QTest::newRow("bool") << QJsonValue(true) << "Unavailable";
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "Unavailable";
        QTest::newRow("object") << QJsonValue(QJsonObject{{"a", 1}}) << "Unavailable";
    }
    void numbers()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        QJsonObject object;
        if (!value.isUndefined())
            object.insert("k", value);
        QCOMPARE(reportNumber(object, "k"), text);
        QCOMPARE(reportText(QJsonObject{{"k", "x"}}, "k"), QStringLiteral("x"));
        QCOMPARE(reportText(QJsonObject{{"k", 5}}, "k"), QString());
    }

    // Where a block lands and how far the cursor moves, with heights posed on the thresholds.
    void blockPlacement_data()
    {
        QTest::addColumn<double>("height");     // wrapped height of the paragraph (posed)
        QTest::addColumn<double>("cursorBefore");
        QTest::addColumn<int>("pages");         // pages after drawing
        QTest::addColumn<double>("cursorAfter");
        QTest::addColumn<int>("measured");      // texts measured: 1 when drawn whole, 3 when halved
        QTest::newRow("height 10") << 10.0 << 54.0 << 1 << 80.0 << 1;
        QTest::newRow("height 30") << 30.0 << 54.0 << 1 << 100.0 << 1;
        QTest::newRow("height 3 takes the 16-point minimum") << 3.0 << 54.0 << 1 << 74.0 << 1;
        QTest::newRow("band ends exactly at 790") << 10.0 << 768.0 << 1 << 794.0 << 1;
        QTest::newRow("band ends at 790.5") << 10.0 << 768.5 << 2 << 80.0 << 1;
        QTest::newRow("wrapped height exactly 650") << 650.0 << 54.0 << 1 << 720.0 << 1;
        // Split in two halves of 325.25 each: 54 + 341.25 = 395.25, then 736.5.
        QTest::newRow("wrapped height 650.5 is split") << 650.5 << 54.0 << 1 << 736.5 << 3;
    }
    void blockPlacement()
    {
        QFETCH(double, height);
        QFETCH(double, cursorBefore);
        QFETCH(int, pages);
        QFETCH(double, cursorAfter);
        QFETCH(int, measured);
        PdfTarget target;
        PosedCanvas canvas(target.writer.get());
        const QString text(1300, QLatin1Char('x'));
        canvas.height = [&](const QString &t) { return height * t.size() / text.size(); };
        canvas.begin();
        canvas.startReportPage();
        canvas.cursor = cursorBefore;
        canvas.drawn.clear();
        canvas.drawReportParagraph(text, 9, false);
        QCOMPARE(canvas.pageCount, pages);
        QCOMPARE(canvas.cursor, cursorAfter);
        QCOMPARE(canvas.drawn.size(), measured);
        canvas.finish();
    }

    void headingBreak()
    {
        PdfTarget target;
        PosedCanvas canvas(target.writer.get());
        canvas.height = [](const QString &) { return 15.0; };
        canvas.begin();
        canvas.startReportPage();
        canvas.cursor = 742;
        canvas.drawReportHeading("Stays");
        QCOMPARE(canvas.pageCount, 1);
        canvas.cursor = 742.5;
        canvas.drawReportHeading("Moves");
        QCOMPARE(canvas.pageCount, 2);
        QCOMPARE(canvas.cursor, 54.0 + 27 + 4);
        canvas.finish();
    }

    // Canvas refusals: page 257, one cluster taller than 650, a label without a split point; and
    // the one-code-unit label that is never split.
    void canvasRefusals_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<double>("clusterHeight"); // posed height of a text holding combining marks
        QTest::addColumn<double>("otherHeight");   // posed height of any other text
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("pages");
        QTest::newRow("page 256 starts") << "256 pages" << 20.0 << 20.0 << okReportTextLayout << 256;
        QTest::newRow("page 257 refused") << "257 pages" << 20.0 << 20.0
                                          << "Report page bound exceeded; no completed export published" << 256;
        QTest::newRow("one cluster taller than 650") << "paragraph" << 700.0 << 20.0 << textSplit << 1;
        QTest::newRow("measured cluster taller than 650") << "measure" << 700.0 << 20.0 << textSplit << 1;
        QTest::newRow("kept label of one cluster") << "label block" << 100.0 << 20.0 << labelSplit << 1;
        QTest::newRow("label of one cluster before its value") << "label and value" << 100.0 << 640.0 << labelSplit << 1;
        QTest::newRow("device refuses a second page") << "refused page" << 20.0 << 20.0
                                                      << "Report page creation failed" << 1;
        // 416 + 416 > 736, but one code unit is never split: it moves to the next page whole.
        QTest::newRow("one code unit label") << "short label" << 20.0 << 400.0 << okReportTextLayout << 2;
    }
    void canvasRefusals()
    {
        QFETCH(QString, what);
        QFETCH(double, clusterHeight);
        QFETCH(double, otherHeight);
        QFETCH(QString, message);
        QFETCH(int, pages);
        PdfTarget target(what == "refused page");
        PosedCanvas canvas(target.writer.get());
        const QString cluster = QStringLiteral("e") + QString(40, QChar(0x0301));
        canvas.height = [&](const QString &t) { return t.contains(QChar(0x0301)) ? clusterHeight : otherHeight; };
        canvas.begin();
        const QString outcome = failureReportTextLayout([&] {
            if (what.endsWith("pages")) {
                const int count = what.startsWith("256") ? 256 : 257;
                for (int i = 0; i < count; ++i)
                    canvas.startReportPage();
                return;
            }
            canvas.startReportPage();
            if (what == "refused page")
                canvas.startReportPage();
            else if (what == "paragraph")
                canvas.drawReportParagraph(cluster, 9, false);
            else if (what == "measure")
                canvas.measureReportBlock(cluster, 9, false);
            else if (what == "label block")
                canvas.drawReportLabelBlock(cluster, 10, true, 700);
            else if (what == "label and value")
                canvas.drawReportLabelAndValue(cluster, "value");
            else if (what == "short label")
                canvas.drawReportLabelAndValue("1", "value");
        });
        QCOMPARE(outcome, message);
        QCOMPARE(canvas.pageCount, pages);
        if (what == "short label")
            QCOMPARE(canvas.cursor, 54.0 + 416);
    }

    // A label kept with a large following block moves to a new page instead of being orphaned.
    void labelKeptWithItsBlock()
    {
        PdfTarget target;
        PosedCanvas canvas(target.writer.get());
        canvas.height = [](const QString &) { return 12.0; };
        canvas.begin();
        canvas.startReportPage();
        canvas.cursor = 600;
        canvas.drawReportLabelBlock("1. EDA / uS", 10, true, 180);
        QCOMPARE(canvas.pageCount, 2);
        QCOMPARE(canvas.cursor, 54.0 + 28);
        canvas.cursor = 580;
        canvas.drawReportLabelBlock("2. EDA / uS", 10, true, 180);
        QCOMPARE(canvas.pageCount, 2);
        canvas.finish();
    }

    // Real font metrics: an unbroken token wider than the text box wraps onto several lines
    // instead of being measured as one line and clipped at the page edge.
    void unbrokenTokenWraps()
    {
        PdfTarget target;
        ReportCanvas canvas(target.writer.get());
        canvas.begin();
        canvas.startReportPage();
        const double one = canvas.measureReportBlock("abc", 9, false);
        const double chain = canvas.measureReportBlock(QString(400, QLatin1Char('W')), 9, false);
        QVERIFY2(chain > one + 50, qPrintable(QStringLiteral("%1 vs %2").arg(chain).arg(one)));
        canvas.finish();
    }

    // The painter ends and the device is released when painting stops with an error.
    void painterEndsOnError()
    {
        PdfTarget target;
        {
            PosedCanvas canvas(target.writer.get());
            canvas.height = [](const QString &) { return 700.0; };
            canvas.begin();
            canvas.startReportPage();
            QCOMPARE(failureReportTextLayout([&] { canvas.drawReportParagraph("x", 9, false); }), textSplit);
            QVERIFY(canvas.painter.isActive());
        }
        QPainter again;
        QVERIFY(again.begin(target.writer.get()));
        again.end();
    }

    void fonts()
    {
        QCOMPARE(reportFont(8.5, true).pixelSize(), 9);
        QCOMPARE(reportFont(8.49, false).pixelSize(), 8);
        QCOMPARE(reportFont(23, true).weight(), int(QFont::Bold));
        QCOMPARE(reportFont(7, false).weight(), int(QFont::Normal));
        QCOMPARE(QFontInfo(reportFont(9, false)).family(), QStringLiteral("Liberation Sans"));
    }
};

QTEST_MAIN(tst_ReportTextLayout)
#include "tst_ReportTextLayout.moc"
