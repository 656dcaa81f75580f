/*
 * Answers the page's file and folder questions with Qt's static dialogs, which block until
 * answered and return an empty string when dismissed.
 */
#include "next/recovery/ui/SessionBundleAskUser.h"

#include <QFileDialog>

namespace KestrilonNext {

// As the first virtual that is neither pure nor inline, it anchors the vtable in this translation
// unit.
SessionBundleAskUser::~SessionBundleAskUser() = default;

QString DialogSessionBundleAskUser::chooseSaveFile(QWidget *parent, const QString &title, const QString &filter)
{
    // No overwrite prompt: an existing destination is refused by the operation itself.
    return QFileDialog::getSaveFileName(parent, title, QString(), filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

QString DialogSessionBundleAskUser::chooseOpenFile(QWidget *parent, const QString &title, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

QString DialogSessionBundleAskUser::chooseFolder(QWidget *parent, const QString &title)
{
    return QFileDialog::getExistingDirectory(parent, title, QString(), QFileDialog::ShowDirsOnly);
}

}
