/*
 * Builds the title from two translated pieces, the device part and an optional customer part, and
 * puts the direction mark in front last.
 */
#include "classic/window/ExaminationWindowTitle.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/SentenceIsolates.h"

QString examinationWindowTitle(const QString &serial, const QString &kind, const QString &model,
                               const QString &customer)
{
    const bool rightToLeft = uiLayoutDirection() == Qt::RightToLeft;
    // Device values are Latin codes; the customer's name is typed text of either direction.
    QString title = interfaceTextArgs("Kestrilon: serial(%1), type(%2), model(%3)",
                                      leftToRightValues({serial, kind, model}));
    if (!customer.isEmpty())
        title += interfaceTextArgs(", customer(%1)", {ownDirectionText(customer)});
    // U+200F is the invisible right-to-left mark, a strong character that settles the direction
    // before the Latin name is met.
    return rightToLeft ? QChar(0x200F) + title : title;
}
