/*
 * Puts the program's questions to the user as Qt message boxes, file dialogs and input dialogs,
 * and turns what comes back into a bool, an enum or a text. The first methods open windows without
 * a parent, and those ending in Over take the asking window as parent. Workspace dialogs and boxes
 * are made on the heap and watched by a QPointer, since their owner may be destroyed while they
 * run. A chosen path or typed text is written to the caller's variable only when the dialog was
 * accepted, so a cancel leaves that variable alone.
 */
#include "classic/ui/MessageBoxAskUser.h"

#include "classic/ui/InterfaceLocaleFileDates.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QIcon>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>

namespace {
// Every box says what it is in the examiner's language: one without a title of its own would
// show the program's file name in its title bar.
QString boxTitle(const QString &title, QMessageBox::Icon icon)
{
    if (!title.isEmpty())
        return title;
    switch (icon) {
    case QMessageBox::Warning:
        return trInterface("Warning");
    case QMessageBox::Critical:
        return trInterface("Error");
    case QMessageBox::Question:
        return trInterface("Confirm");
    // Covers NoIcon too, so a box from inform() is titled as information although it shows no
    // icon.
    default:
        return trInterface("Information");
    }
}

// Runs a box without a parent and returns the standard button that ended it. An empty title is
// replaced by one that fits the icon.
int runBox(QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons buttons,
           QMessageBox::StandardButton defaultButton, const QString &title = QString(),
           QCheckBox *checkBox = nullptr)
{
    QMessageBox box(icon, boxTitle(title, icon), text, buttons);
    // A box is a window of its own: it takes the interface's direction, not its parent's.
    box.setLayoutDirection(uiLayoutDirection());
    if (checkBox)
        box.setCheckBox(checkBox);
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
    // No is the default, so Enter declines. Escape declines as well, because No is the one button
    // with the no role.
    return runBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

bool MessageBoxAskUser::chooseFolder(const QString &current, QString &chosen)
{
    QFileDialog dialog(nullptr, QString(), QString(), QString());
    InterfaceLocaleFileDates::install(dialog);
    dialog.setFileMode(QFileDialog::Directory);
    // Keeps a picked link as the path the user saw instead of replacing it with its target.
    dialog.setOption(QFileDialog::DontResolveSymlinks, true);
    dialog.setDirectory(current);
    dialog.selectFile(current);
    // The list is checked as well as the result, because first() must not be called on an empty
    // list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    chosen = dialog.selectedFiles().first();
    return true;
}

void MessageBoxAskUser::warnTitled(const QString &title, const QString &text)
{
    runBox(QMessageBox::Warning, text, QMessageBox::Ok, QMessageBox::Ok, title);
}

void MessageBoxAskUser::informTitled(const QString &title, const QString &text)
{
    runBox(QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok, title);
}

// Tells whether the user pressed the extra button rather than Ok. It builds its own box because it
// needs the pointer to that button.
bool MessageBoxAskUser::informWithAction(const QString &title, const QString &text, const QString &actionText)
{
    QMessageBox box(QMessageBox::Information, boxTitle(title, QMessageBox::Information), text, QMessageBox::Ok);
    box.setLayoutDirection(uiLayoutDirection());
    box.setWindowIcon(QIcon(QStringLiteral(":/main/res/Mendoray.ico")));
    QAbstractButton *action = box.addButton(actionText, QMessageBox::ActionRole);
    box.exec();
    // A button added with its own text has no standard button value to compare with, so the
    // clicked button itself is compared.
    return box.clickedButton() == action;
}

bool MessageBoxAskUser::chooseFolderTitled(const QString &title, const QString &current, QString &chosen)
{
    QFileDialog dialog(nullptr, title, current, QString());
    InterfaceLocaleFileDates::install(dialog);
    dialog.setFileMode(QFileDialog::Directory);
    // Keeps plain files out of the list, a setting that chooseFolder() does not make.
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontResolveSymlinks, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    chosen = dialog.selectedFiles().first();
    return true;
}

bool MessageBoxAskUser::confirmTitled(const QString &title, const QString &text, Answer defaultAnswer)
{
    // The caller decides what Enter does here, unlike in confirm(), where it is No.
    const auto defaultButton = defaultAnswer == Answer::Yes ? QMessageBox::Yes : QMessageBox::No;
    return runBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, defaultButton, title)
        == QMessageBox::Yes;
}

// `checked` works both ways: it sets the tick at the start and receives the final one, even when
// the answer is No.
bool MessageBoxAskUser::confirmWithCheckBox(const QString &title, const QString &text,
                                            const QString &checkBoxText, bool &checked)
{
    // The box takes ownership of the check box and deletes it with itself.
    auto *checkBox = new QCheckBox(checkBoxText);
    checkBox->setChecked(checked);
    QMessageBox box(QMessageBox::Question, boxTitle(title, QMessageBox::Question), text,
                    QMessageBox::Yes | QMessageBox::No);
    box.setLayoutDirection(uiLayoutDirection());
    box.setWindowIcon(QIcon(QStringLiteral(":/main/res/Mendoray.ico")));
    box.setDefaultButton(QMessageBox::No);
    box.setCheckBox(checkBox);
    const bool yes = box.exec() == QMessageBox::Yes;
    // Read while the box still exists, since the check box goes with it when the method returns.
    checked = checkBox->isChecked();
    return yes;
}

namespace {
// The shared last step for opening and saving without a parent: the caller sets the mode, and
// `chosen` changes only when a file was accepted.
bool runFileDialog(QFileDialog &dialog, QString &chosen)
{
    dialog.setOption(QFileDialog::DontResolveSymlinks, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    chosen = dialog.selectedFiles().first();
    return true;
}
}

bool MessageBoxAskUser::chooseOpenFile(const QString &title, const QString &folder, const QString &filter,
                                       QString &chosen)
{
    QFileDialog dialog(nullptr, title, folder, filter);
    InterfaceLocaleFileDates::install(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return runFileDialog(dialog, chosen);
}

bool MessageBoxAskUser::chooseSaveFile(const QString &title, const QString &suggested, const QString &filter,
                                       QString &chosen)
{
    QFileDialog dialog(nullptr, title, QString(), filter);
    InterfaceLocaleFileDates::install(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile allows a name that does not exist yet, which a save needs.
    dialog.setFileMode(QFileDialog::AnyFile);
    // The suggestion may be a full path: its folder is then opened and its file name filled in.
    dialog.selectFile(suggested);
    return runFileDialog(dialog, chosen);
}

void MessageBoxAskUser::runPrintPreview(QDialog &preview)
{
    preview.exec();
}

AskUser &MessageBoxAskUser::instance()
{
    // Made on the first call and kept until the program ends, so references to it stay valid.
    static MessageBoxAskUser shared;
    return shared;
}

// The result is a reference, not a copy, so an `ask` passed in must outlive whoever keeps it, as
// Export does in m_ask.
AskUser &MessageBoxAskUser::orDefault(AskUser *ask)
{
    return ask ? *ask : instance();
}

// Office pages: every box belongs to the window that asks, so it stays in front of it.

namespace {
// Differs from runBox() in having a parent and in showing its text as plain text, so that
// characters such as < appear as written and are not taken for markup.
int runOver(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, boxTitle(title, icon), text, buttons, parent);
    box.setLayoutDirection(uiLayoutDirection());
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    return box.exec();
}
}

void MessageBoxAskUser::warnOver(QWidget *parent, const QString &title, const QString &text)
{
    runOver(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void MessageBoxAskUser::informOver(QWidget *parent, const QString &title, const QString &text)
{
    runOver(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool MessageBoxAskUser::confirmDiscardOver(QWidget *parent, const QString &title, const QString &text)
{
    // Cancel is both the default and the reject button, so Enter and Escape keep the changes; only
    // a click on Discard, or choosing it by keyboard, gives true.
    return runOver(parent, QMessageBox::Question, title, text,
                   QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel)
        == QMessageBox::Discard;
}

bool MessageBoxAskUser::confirmYesCancelOver(QWidget *parent, const QString &title, const QString &text)
{
    return runOver(parent, QMessageBox::Question, title, text,
                   QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel)
        == QMessageBox::Yes;
}

AskUser::SaveChoice MessageBoxAskUser::askSaveDiscardCancelOver(QWidget *parent, const QString &title,
                                                                const QString &text)
{
    switch (runOver(parent, QMessageBox::Question, title, text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel)) {
    case QMessageBox::Save:
        return SaveChoice::Save;
    case QMessageBox::Discard:
        return SaveChoice::Discard;
    // Whatever is neither Save nor Discard counts as Cancel, so closing the box never loses or
    // writes anything by itself.
    default:
        return SaveChoice::Cancel;
    }
}

int MessageBoxAskUser::runDialog(QDialog &dialog)
{
    return dialog.exec();
}

// Workspace pages and window.

namespace {
// Runs a dialog made on the heap behind a guard, because the page or window that owns it may be
// destroyed from inside its event loop; deletes it afterwards. True when it was accepted and
// `take` found an answer in it (the answer is stored only then).
template <typename Dialog, typename Take>
bool runGuardedDialog(Dialog *created, Take take)
{
    // The guard turns null by itself when the dialog is destroyed, which a plain pointer would not
    // show.
    QPointer<Dialog> dialog = created;
    const int result = dialog->exec();
    // Must come before any use of the dialog. A dialog destroyed while running counts as
    // cancelled, whatever exec() returned.
    if (!dialog)
        return false;
    // `take` runs only for an accepted dialog, and before the delete, because it reads the answer
    // out of the dialog.
    const bool answered = result == QDialog::Accepted && take(*dialog);
    delete dialog;
    return answered;
}

// Returns false for an empty selection, so an accepted dialog without a file still counts as no
// answer and `chosen` keeps its value.
bool takeFirstFile(QFileDialog &dialog, QString &chosen)
{
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return false;
    chosen = files.first();
    return true;
}
}

bool MessageBoxAskUser::chooseSaveFileOver(QWidget *parent, const QString &title, const QString &suggested,
                                         const QString &filter, QString &chosen)
{
    auto *dialog = new QFileDialog(parent, title, suggested, filter);
    InterfaceLocaleFileDates::install(*dialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Capturing `chosen` by reference works because the lambda is used only before this call
    // returns.
    return runGuardedDialog(dialog, [&chosen](QFileDialog &d) { return takeFirstFile(d, chosen); });
}

bool MessageBoxAskUser::chooseFolderOver(QWidget *parent, const QString &title, const QString &current,
                                         QString &chosen)
{
    auto *dialog = new QFileDialog(parent, title, current, QString());
    InterfaceLocaleFileDates::install(*dialog);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setOption(QFileDialog::DontResolveSymlinks, true);
    return runGuardedDialog(dialog, [&chosen](QFileDialog &d) { return takeFirstFile(d, chosen); });
}

// Workspace window boxes: on the heap behind a guard, like the dialogs above.

namespace {
// Returns the button pressed, or NoButton when the box was destroyed while it ran. The callers
// compare with the one button that means yes, so a destroyed box reads as a refusal.
int runGuardedBox(QWidget *parent, const QString &objectName, QMessageBox::Icon icon, const QString &title,
                  const QString &text, QMessageBox::StandardButtons buttons,
                  QMessageBox::StandardButton defaultButton, QMessageBox::StandardButton escapeButton,
                  const QString &okCaption = QString(), Qt::LayoutDirection direction = Qt::LayoutDirectionAuto)
{
    QPointer<QMessageBox> box = new QMessageBox(icon, boxTitle(title, icon), text, buttons, parent);
    box->setObjectName(objectName);
    box->setTextFormat(Qt::PlainText);
    // NoButton as default or escape button means the caller has no wish, and the choice is left to
    // Qt.
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    if (escapeButton != QMessageBox::NoButton)
        box->setEscapeButton(escapeButton);
    // An empty caption keeps Qt's own wording, and a box without an Ok button is left as it is.
    if (!okCaption.isEmpty())
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->setText(okCaption);
    // Auto stands for the interface's direction. A caller that passes RightToLeft gets it even
    // when the interface runs left to right.
    box->setLayoutDirection(direction != Qt::LayoutDirectionAuto ? direction : uiLayoutDirection());
    const int answer = box->exec();
    // The box may be gone by now, so it is tested before it is deleted.
    if (!box)
        return QMessageBox::NoButton;
    delete box;
    return answer;
}
}

void MessageBoxAskUser::warnNamedOver(QWidget *parent, const QString &objectName, const QString &title,
                                      const QString &text)
{
    runGuardedBox(parent, objectName, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok,
                  QMessageBox::NoButton);
}

void MessageBoxAskUser::informNamedOver(QWidget *parent, const QString &objectName, const QString &title,
                                        const QString &text, const QString &okCaption, Qt::LayoutDirection direction)
{
    runGuardedBox(parent, objectName, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok,
                  QMessageBox::NoButton, okCaption, direction);
}

bool MessageBoxAskUser::confirmDiscardNamedOver(QWidget *parent, const QString &objectName, const QString &title,
                                                const QString &text)
{
    // Enter and Escape both lead to Cancel. The warning icon also means that an empty title
    // becomes the one for warnings, not the one for questions.
    return runGuardedBox(parent, objectName, QMessageBox::Warning, title, text,
                         QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel, QMessageBox::Cancel)
        == QMessageBox::Discard;
}

bool MessageBoxAskUser::confirmYesNoOver(QWidget *parent, const QString &title, const QString &text)
{
    // No default is set here, unlike in confirm(), so Enter is not tied to No by this code. Escape
    // still gives No.
    return runGuardedBox(parent, QString(), QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No,
                         QMessageBox::NoButton, QMessageBox::NoButton)
        == QMessageBox::Yes;
}

bool MessageBoxAskUser::askTextOver(QWidget *parent, const QString &title, const QString &label,
                                    const QString &initialText, bool multiLine, QString &text)
{
    auto *dialog = new QInputDialog(parent);
    dialog->setLayoutDirection(uiLayoutDirection());
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setTextEchoMode(QLineEdit::Normal);
    if (multiLine)
        dialog->setOption(QInputDialog::UsePlainTextEditForTextInput, true);
    dialog->setTextValue(initialText);
    // Accepting an empty field returns true with an empty `text`, so a caller that needs some text
    // has to check for it.
    return runGuardedDialog(dialog, [&text](QInputDialog &d) {
        text = d.textValue();
        return true;
    });
}

bool MessageBoxAskUser::askChoiceOver(QWidget *parent, const QString &title, const QString &label,
                                      const QStringList &items, int current, QString &chosen)
{
    auto *dialog = new QInputDialog(parent);
    dialog->setLayoutDirection(uiLayoutDirection());
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    dialog->setComboBoxItems(items);
    // With typing switched off, the answer can only be one of the items offered.
    dialog->setComboBoxEditable(false);
    // An index outside the list is skipped, because at() needs a valid one: with three items, 0 to
    // 2 are preset and -1 or 3 are not.
    if (current >= 0 && current < items.size())
        dialog->setTextValue(items.at(current));
    return runGuardedDialog(dialog, [&chosen](QInputDialog &d) {
        // The answer is the item's text and not its index, so two items with the same text cannot
        // be told apart.
        chosen = d.textValue();
        return true;
    });
}

bool MessageBoxAskUser::chooseOpenFileOver(QWidget *parent, const QString &title, const QString &folder,
                                           const QString &filter, QString &chosen)
{
    auto *dialog = new QFileDialog(parent, title, folder, filter);
    InterfaceLocaleFileDates::install(*dialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Only a single file that already exists can be accepted.
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::DontResolveSymlinks, true);
    return runGuardedDialog(dialog, [&chosen](QFileDialog &d) { return takeFirstFile(d, chosen); });
}

void MessageBoxAskUser::critical(const QString &title, const QString &text)
{
    // Ok is the only button, so Escape ends the box the same way and the result needs no look.
    QMessageBox box(QMessageBox::Critical, boxTitle(title, QMessageBox::Critical), text, QMessageBox::Ok);
    box.setLayoutDirection(uiLayoutDirection());
    box.exec();
}
