#pragma once

#include <QColor>
#include <QJsonObject>
#include <QPainter>
#include <QString>

class QPagedPaintDevice;

namespace KestrilonNext {

class ChartChannel;

// Page and text flow of the graphical evidence report: a logical A4 page of 595 x 842 points on
// any paged device, running header, footer with the page number, at most 256 pages, and wrapped
// blocks that break across pages. Text wraps at word boundaries or, for a token wider than the
// text box, anywhere, so no evidence text is clipped at the page edge. Blocks taller than 650
// points are split only at grapheme cluster boundaries. Every failure is KestrilonNext::Error
// with a fixed English message. One canvas per painting call, on the painting thread.
class ReportCanvas
{
public:
    static constexpr int pageBound = 256;
    static constexpr double firstCursor = 54;
    static constexpr double bottomLimit = 790;
    static constexpr double textLeft = 50;
    static constexpr double textWidth = 495;
    static constexpr double tallestBlock = 650;

    explicit ReportCanvas(QPagedPaintDevice *device);
    virtual ~ReportCanvas();
    ReportCanvas(const ReportCanvas &) = delete;
    ReportCanvas &operator=(const ReportCanvas &) = delete;

    // "Cannot begin report painting" when the painter does not start on the device.
    void begin();
    // "Report painting did not finalize" when the painter does not end cleanly.
    void finish();

    void startReportPage();
    void setReportFont(double size, bool bold);
    void drawReportParagraph(const QString &text, double size, bool bold, const QColor &background = Qt::transparent);
    double measureReportBlock(QString text, double size, bool bold);
    bool reportBlockTooTall(const QString &text, double size, bool bold);
    void drawReportLabelBlock(const QString &text, double size, bool bold, double following);
    void drawReportLabelAndValue(const QString &label, const QString &value);
    void drawReportHeading(const QString &text);
    void drawReportField(const QString &label, const QString &value);
    // Starts a new page first when fewer than `height` points remain above the bottom limit.
    void breakAt(double height);

    // One waveform window of the report's appendix (drawn by the report pages).
    void drawPresentationWindow(const ChartChannel &channel, const QJsonObject &presentation,
                                const QString &questionText, int number, bool native);

    QPagedPaintDevice *device;
    QPainter painter;
    int pageCount = 0;
    double cursor = firstCursor;
    bool anyWindowObserved = false;
    const QColor textColour{25, 43, 62};
    const QColor mutedColour{76, 91, 104};
    const QColor accentColour{25, 87, 132};

protected:
    // Height of the text wrapped into the 495-point box in the current font, by the device's
    // font metrics. Virtual so that tests can pose exact heights at the layout's thresholds.
    virtual double wrappedHeight(const QString &text) const;
};

// The font of a report text: Liberation Sans (the system's "Arial"), pixel size in logical points
// rounded half up, bold or normal.
QFont reportFont(double size, bool bold);

// A split position strictly inside the text at a grapheme cluster boundary near its middle, or 0.
int graphemeSplitPoint(const QString &text);

void requireReport(bool condition, const QString &message);

// The member as a general-format decimal of up to 8 significant digits when it is a finite JSON
// number, else "Unavailable". Independent of the locale.
QString reportNumber(const QJsonObject &object, const QString &key);

// The member's string value; any other value or an absent member gives "".
QString reportText(const QJsonObject &object, const QString &key);

}
