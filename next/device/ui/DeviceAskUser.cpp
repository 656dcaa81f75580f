/*
 * Answers the device pages' file questions with modal dialogs that are built, run and deleted
 * within one call. Cancelling, an empty selection and the loss of the dialog while it was open all
 * give the caller the same empty string.
 */
#include "next/device/ui/DeviceAskUser.h"

#include <QFileDialog>
#include <QPointer>

namespace KestrilonNext {

QString DialogDeviceAskUser::chooseFolder(QWidget *parent, const QString &caption, const QString &objectName)
{
    // exec() runs its own event loop, in which the parent can be destroyed and take the dialog
    // with it. The QPointer turns null then, so it has to be tested before selectedFiles() or
    // delete touches the dialog.
    QPointer<QFileDialog> dialog = new QFileDialog(parent, caption);
    dialog->setObjectName(objectName);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!dialog)
        return QString(); // its parent went while the dialog was open
    const QStringList chosen = dialog->selectedFiles();
    delete dialog;
    return accepted && !chosen.isEmpty() ? chosen.first() : QString();
}

QString DialogDeviceAskUser::chooseOpenFile(QWidget *parent, const QString &title, const QString &filter,
                                            const QString &objectName)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parent, title, QString(), filter);
    dialog->setObjectName(objectName);
    // ExistingFile limits the choice to one file that is already there.
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!dialog)
        return QString();
    const QStringList chosen = dialog->selectedFiles();
    delete dialog;
    return accepted && !chosen.isEmpty() ? chosen.first() : QString();
}

QString DialogDeviceAskUser::chooseSaveFile(QWidget *parent, const QString &caption, const QString &filter,
                                            const QString &objectName)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parent, caption, QString(), filter);
    dialog->setObjectName(objectName);
    // AnyFile also accepts a name that does not exist yet, which a new file needs.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // The writer refuses every existing name; asking to replace one would promise what never happens.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!dialog)
        return QString();
    const QStringList chosen = dialog->selectedFiles();
    delete dialog;
    return accepted && !chosen.isEmpty() ? chosen.first() : QString();
}

}
