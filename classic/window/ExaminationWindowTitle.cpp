#include "classic/window/ExaminationWindowTitle.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"

QString examinationWindowTitle(const QString &serial, const QString &kind, const QString &model,
                               const QString &customer)
{
    const bool rightToLeft = uiLayoutDirection() == Qt::RightToLeft;
    // Device values are Latin codes; the customer's name is typed text of either direction.
    const auto code = [rightToLeft](const QString &value) {
        return rightToLeft ? QChar(0x2066) + value + QChar(0x2069) : value;
    };
    QString title = interfaceTextArgs("Kestrilon: serial(%1), type(%2), model(%3)", {code(serial), code(kind), code(model)});
    if (!customer.isEmpty())
        title += interfaceTextArgs(", customer(%1)",
                                   {rightToLeft ? QChar(0x2068) + customer + QChar(0x2069) : customer});
    return rightToLeft ? QChar(0x200F) + title : title;
}
