/*
 * Puts one warning to the user in a modal message box and reports true for Yes alone, so Cancel,
 * Escape and closing the box all count as refusal.
 */
#include "next/handoff/ui/OfficeAskUser.h"

#include "evidence/InterfaceLanguage.h"

#include <QMessageBox>

namespace KestrilonNext {

bool MessageBoxOfficeAskUser::confirmWarning(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::Cancel, parent);
    box.setTextFormat(Qt::PlainText);
    box.setLayoutDirection(uiLayoutDirection());
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Yes;
}

}
