/*
 * Draws a closed combo box whose text is refitted at each paint. paintEvent asks shownText for the
 * current entry, which measures the edit field through labelWidth and lets fittedText shorten the
 * label part; the stored item text is not changed.
 */
#include "next/workspace/ui/RecordSelector.h"

#include <QFontMetrics>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace KestrilonNext {

namespace {

const QChar firstStrongIsolate(0x2068);
const QChar leftToRightIsolate(0x2066);
const QChar popDirectionalIsolate(0x2069);
const QLatin1String idOpening("  [");

}

RecordSelector::RecordSelector(QWidget *parent)
    : QComboBox(parent)
{
}

QString RecordSelector::fittedText(const QString &entry, const QFontMetrics &metrics, int width)
{
    const int opening = entry.lastIndexOf(idOpening);
    if (opening < 0 || !entry.endsWith(QLatin1Char(']')))
        return metrics.elidedText(entry, Qt::ElideRight, width);
    const QString label = entry.left(opening);
    // Skipping two characters keeps the bracket with the id: "Alpha  [ab12]" splits at 5 into
    // "Alpha", two spaces and "[ab12]".
    const QString id = entry.mid(opening + 2);
    const QString gap = entry.mid(opening, 2);
    const int rest = width - metrics.horizontalAdvance(gap + id);
    // In a narrow box rest can be negative, so elidedText gets at least 0, while the id is still
    // returned whole.
    const QString shortLabel = metrics.horizontalAdvance(label) <= rest
                                   ? label
                                   : metrics.elidedText(label, Qt::ElideRight, qMax(rest, 0));
    return firstStrongIsolate + shortLabel + popDirectionalIsolate + gap + leftToRightIsolate + id
           + popDirectionalIsolate;
}

int RecordSelector::labelWidth() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width();
}

QString RecordSelector::shownText() const
{
    if (currentIndex() < 0)
        return QString();
    return fittedText(currentText(), fontMetrics(), labelWidth());
}

void RecordSelector::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // Only the painted option is changed, so currentText() still returns the full entry.
    if (currentIndex() >= 0 && !isEditable())
        option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}
