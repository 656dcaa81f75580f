/*
 * Lays out report text down a sequence of pages on a paged paint device. Painting opens with
 * begin, needs a started page for its header and footer, and closes with finish. Each block is
 * measured in its font, moved to a new page if it would pass the bottom limit, drawn, and the
 * shared cursor is advanced below it. Text too tall for one block is halved at grapheme boundaries
 * until the pieces fit. Failures throw.
 */
#include "next/review/store/ReportTextLayout.h"

#include "evidence/KestrilonNextError.h"

#include <QPagedPaintDevice>
#include <QTextBoundaryFinder>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace KestrilonNext {

namespace {

// Word wrap alone measures an unbroken token (a path, a digest chain) as one line that runs off
// the page. Lines break at word boundaries and, only where a token is wider than the box,
// anywhere: every character stays inside the text box and ordinary words stay whole. (The
// painter's TextWordWrap | TextWrapAnywhere flags would break every word at the box edge.)
QTextOption wrapOption()
{
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

const QString splitMessage = QStringLiteral("Report text cannot be split safely at a grapheme boundary");
const QString labelSplitMessage = QStringLiteral("Report label cannot be split safely at a grapheme boundary");

}

// The size is rounded to a whole number and kept at 1 or more, so 8.5 becomes 9. A pixel size
// follows the painter's window scaling, so text keeps its proportion to the page at any device
// resolution.
QFont reportFont(double size, bool bold)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(std::max(1, int(std::floor(size + 0.5))));
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

// Returns an index near the middle where the text can be cut without splitting a visible
// character, or 0 if there is none. It looks back from the middle first, then forward. For "e", a
// combining accent and "x", the middle 1 is no boundary and going back gives 0, so the result is
// 2.
int graphemeSplitPoint(const QString &text)
{
    const int n = text.size();
    if (n < 2)
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(n / 2);
    int candidate = finder.isAtBoundary() ? n / 2 : finder.toPreviousBoundary();
    if (candidate <= 0) {
        finder.setPosition(n / 2);
        candidate = finder.toNextBoundary();
        if (candidate <= 0)
            return 0;
    }
    return candidate >= n ? 0 : candidate;
}

void requireReport(bool condition, const QString &message)
{
    if (!condition)
        throw Error(message);
}

// Gives at most 8 significant digits, switching to exponent form for large values: 123456789
// prints as 1.2345679e+08.
QString reportNumber(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return QStringLiteral("Unavailable");
    return QString::number(value.toDouble(), 'g', 8);
}

// A missing member and one that is not a string both read as empty text.
QString reportText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

ReportCanvas::ReportCanvas(QPagedPaintDevice *paintDevice)
    : device(paintDevice)
{
}

// Ends painting when an error skipped finish. The result is ignored here, so only finish can
// report a failed end.
ReportCanvas::~ReportCanvas()
{
    if (painter.isActive())
        painter.end();
}

void ReportCanvas::begin()
{
    requireReport(device && painter.begin(device), QStringLiteral("Cannot begin report painting"));
}

// Also throws when painting is not active, so a second call fails.
void ReportCanvas::finish()
{
    requireReport(painter.isActive() && painter.end(), QStringLiteral("Report painting did not finalize"));
}

void ReportCanvas::startReportPage()
{
    requireReport(pageCount < pageBound, QStringLiteral("Report page bound exceeded; no completed export published"));
    // Beginning to paint already opens the first page, so the device is asked for a new one only
    // from the second page on.
    if (pageCount > 0)
        requireReport(device->newPage(), QStringLiteral("Report page creation failed"));
    ++pageCount;
    // Maps a fixed 595 by 842 coordinate space onto the device's pixels; the positions and heights
    // used for layout are in these units.
    painter.setViewport(0, 0, device->width(), device->height());
    painter.setWindow(0, 0, 595, 842);
    painter.setClipping(false);
    painter.fillRect(QRectF(0, 0, 595, 842), Qt::white);

    // The header and footer leave their own font and pen on the painter, so text drawn after a
    // page start must set both again.
    painter.setFont(reportFont(8, true));
    painter.setPen(accentColour);
    painter.drawText(QRectF(40, 20, 515, 16), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("TARNOVELLE  /  EXAMINATION EVIDENCE REVIEW"));
    painter.setPen(QColor(180, 193, 204));
    painter.drawLine(QPointF(40, 40), QPointF(555, 40));
    painter.setFont(reportFont(7, false));
    painter.setPen(mutedColour);
    painter.drawText(QRectF(40, 805, 450, 18), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("DEVELOPMENT DRAFT | Not a validated truth/deception determination"));
    painter.drawText(QRectF(500, 805, 55, 18), Qt::AlignRight | Qt::AlignVCenter, QString::number(pageCount));
    cursor = firstCursor;
}

void ReportCanvas::setReportFont(double size, bool bold)
{
    painter.setFont(reportFont(size, bold));
    painter.setPen(textColour);
}

// Measures with the font currently on the painter, so setReportFont has to come first.
double ReportCanvas::wrappedHeight(const QString &text) const
{
    // The painter lays the text out with the device's font metrics, exactly as it draws it.
    return const_cast<QPainter &>(painter).boundingRect(QRectF(0, 0, textWidth, 100000), text, wrapOption()).height();
}

// Halves text that is too tall and draws the halves in order, each as a block with its own
// background and page check. Each half is shorter than its parent, so the recursion ends.
void ReportCanvas::drawReportParagraph(const QString &text, double size, bool bold, const QColor &background)
{
    setReportFont(size, bold);
    const double h = wrappedHeight(text);
    if (h > tallestBlock) {
        const int p = graphemeSplitPoint(text);
        requireReport(p >= 1, splitMessage);
        drawReportParagraph(text.left(p), size, bold, background);
        drawReportParagraph(text.mid(p), size, bold, background);
        return;
    }
    // Padding is 12 units with a minimum block of 16, and 4 more separate the blocks: text 20 high
    // makes a block of 32 and moves the cursor by 36.
    const double b = std::max(h + 12, 16.0);
    if (cursor + b > bottomLimit)
        startReportPage();
    // Repeated because a page start in between leaves the footer's font and colour behind.
    setReportFont(size, bold);
    if (background.alpha() != 0)
        painter.fillRect(QRectF(40, cursor, 515, b), background);
    painter.drawText(QRectF(textLeft, cursor + 5, textWidth, b - 8), text, wrapOption());
    cursor += b + 4;
}

// Returns the cursor advance drawReportParagraph would make for this text, so the two formulas
// must stay equal. For text that gets split, it is the advance of the first piece only, found by
// cutting the same left halves.
double ReportCanvas::measureReportBlock(QString text, double size, bool bold)
{
    setReportFont(size, bold);
    double h = wrappedHeight(text);
    while (h > tallestBlock) {
        const int p = text.size() < 2 ? 0 : graphemeSplitPoint(text);
        requireReport(p != 0, splitMessage);
        text.truncate(p);
        h = wrappedHeight(text);
    }
    return std::max(h + 12, 16.0) + 4;
}

bool ReportCanvas::reportBlockTooTall(const QString &text, double size, bool bold)
{
    setReportFont(size, bold);
    return wrappedHeight(text) > tallestBlock;
}

// Keeps the end of a label on the same page as the following height. A label that is too tall
// sheds its first half as a plain paragraph, and the rest tries again.
void ReportCanvas::drawReportLabelBlock(const QString &text, double size, bool bold, double following)
{
    const double m = measureReportBlock(text, size, bold);
    // Tested separately because the measured height covers only the first piece and would hide
    // that the label is too tall.
    const bool tall = reportBlockTooTall(text, size, bold);
    const double total = m + following;
    if ((tall || total > 736) && text.size() > 1) {
        const int p = graphemeSplitPoint(text);
        requireReport(p >= 1, labelSplitMessage);
        drawReportParagraph(text.left(p), size, bold, Qt::transparent);
        drawReportLabelBlock(text.mid(p), size, bold, following);
        return;
    }
    if (cursor + total > bottomLimit)
        startReportPage();
    drawReportParagraph(text, size, bold, Qt::transparent);
}

void ReportCanvas::drawReportLabelAndValue(const QString &label, const QString &value)
{
    const double ml = measureReportBlock(label, 8, true);
    const double mv = measureReportBlock(value, 9, false);
    const bool tall = reportBlockTooTall(label, 8, true);
    const double total = ml + mv;
    if ((tall || total > 736) && label.size() > 1) {
        const int p = graphemeSplitPoint(label);
        requireReport(p >= 1, labelSplitMessage);
        drawReportParagraph(label.left(p), 8, true, Qt::transparent);
        // Only the label is shortened; the value goes along unchanged so that its height still
        // counts beside the label's last part.
        drawReportLabelAndValue(label.mid(p), value);
        return;
    }
    if (cursor + total > bottomLimit)
        startReportPage();
    drawReportParagraph(label, 8, true, Qt::transparent);
}

void ReportCanvas::drawReportHeading(const QString &text)
{
    // Asks for more room than a short heading takes, so that it does not end up alone at the foot
    // of a page.
    breakAt(48);
    drawReportParagraph(text, 13, true, Qt::transparent);
}

void ReportCanvas::drawReportField(const QString &label, const QString &value)
{
    // Joined into one text, so label and value wrap and split together.
    drawReportParagraph(label + QStringLiteral(": ") + value, 9, false, Qt::transparent);
}

void ReportCanvas::breakAt(double height)
{
    // A block that ends exactly on the limit still fits.
    if (cursor + height > bottomLimit)
        startReportPage();
}

}
