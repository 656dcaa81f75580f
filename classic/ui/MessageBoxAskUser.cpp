#include "classic/ui/MessageBoxAskUser.h"

#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>

namespace {
int runBox(QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons buttons,
           QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, QString(), text, buttons);
    box.setWindowIcon(QIcon(QStringLiteral(":/main/res/Mendoray.ico")));
    box.setDefaultButton(defaultButton);
    return box.exec();
}
}

void MessageBoxAskUser::warn(const QString &text)
{
    runBox(QMessageBox::Warning, text, QMessageBox::Ok, QMessageBox::Ok);
}

void MessageBoxAskUser::inform(const QString &text)
{
    runBox(QMessageBox::NoIcon, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool MessageBoxAskUser::confirm(const QString &text)
{
    return runBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

bool MessageBoxAskUser::chooseFolder(const QString &current, QString &chosen)
{
    QFileDialog dialog(nullptr, QString(), QString(), QString());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::DontResolveSymlinks, true);
    dialog.setDirectory(current);
    dialog.selectFile(current);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    chosen = dialog.selectedFiles().first();
    return true;
}

AskUser &MessageBoxAskUser::instance()
{
    static MessageBoxAskUser shared;
    return shared;
}

AskUser &MessageBoxAskUser::orDefault(AskUser *ask)
{
    return ask ? *ask : instance();
}
