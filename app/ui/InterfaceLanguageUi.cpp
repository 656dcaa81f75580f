/*
 * Offers the interface languages in a modal dialog or a tool button's menu, and turns a pick into
 * a request to close a window for a restart. Both widgets take codes and native names from the
 * same two lists, paired by index, and keep the code as item data, so visible text is never parsed
 * back. The dialog only returns a code, while the button hands it to a callback. A change request
 * writes the new code into the shared restart state only once the window has closed, and
 * restartForInterfaceLanguage passes that same state on.
 */
#include "app/ui/InterfaceLanguageUi.h"

#include "app/InterfaceLanguagePreference.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Modal while it is open, but no longer when it closes: hiding a modal window, Qt's X11 layer
// looks for the window under the pointer, which is this dialog's window-manager frame, being
// destroyed at that moment, and prints the X server's BadWindow error on standard error.
class InterfaceLanguageChooser : public QDialog
{
public:
    using QDialog::QDialog;

    void done(int result) override
    {
        // Has to come before QDialog::done, which hides the window. accept() and reject() both end
        // in done(), so OK, Cancel and Escape are all covered.
        setWindowModality(Qt::NonModal);
        QDialog::done(result);
    }
};

}

QDialog* createInterfaceLanguageChooser(const QString& preselect, QWidget* parent)
{
    auto* dialog = new InterfaceLanguageChooser(parent);
    dialog->setObjectName(QStringLiteral("interfaceLanguageChooser"));
    dialog->setWindowTitle(trInterface("Interface language"));
    dialog->setLayoutDirection(uiLayoutDirection());

    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(trInterface("Interface language"), dialog));
    auto* choice = new QComboBox(dialog);
    choice->setObjectName(QStringLiteral("interfaceLanguageChoice"));
    choice->setLayoutDirection(Qt::LeftToRight);
    const QVector<InterfaceLanguage> languages = supportedInterfaceLanguages();
    const QStringList names = interfaceLanguageNativeName();
    // Entry i of both lists must describe the same language, and names must not be the shorter
    // one, because at() has no fallback for a bad index.
    for (int i = 0; i < languages.size(); ++i)
        choice->addItem(names.at(i), languages.at(i).code);
    // Matching is exact and case-sensitive, so "EN" does not find "en". findData then answers -1,
    // and the next line selects the first entry instead.
    const int preselected = choice->findData(preselect, Qt::UserRole,
                                             Qt::MatchExactly | Qt::MatchCaseSensitive);
    choice->setCurrentIndex(preselected >= 0 ? preselected : 0);
    layout->addWidget(choice);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

QString chooseInterfaceLanguage(const QString& preselect, QWidget* parent)
{
    // Guarded: a parent that goes away while the chooser runs takes the chooser with it.
    QPointer<QDialog> dialog = createInterfaceLanguageChooser(preselect, parent);
    const int result = dialog->exec();
    QString code;
    // The pointer is null when the dialog was destroyed during exec(). The code then stays empty,
    // which callers read as a cancelled choice.
    if (dialog && result == QDialog::Accepted) {
        if (auto* choice = dialog->findChild<QComboBox*>(QStringLiteral("interfaceLanguageChoice")))
            code = choice->currentData().toString();
    }
    // Comes after the combo box has been read, since the box goes with the dialog. If the parent
    // already destroyed it, data() is null and the delete does nothing.
    delete dialog.data();
    return code;
}

void refreshInterfaceLanguageMenu(QActionGroup* group)
{
    if (!group)
        return;
    const QString current = uiLanguageCode();
    // setChecked() emits toggled but not triggered, so correcting the ticks here does not call
    // onChosen.
    for (QAction* action : group->actions())
        action->setChecked(action->data().toString() == current);
}

QToolButton* createInterfaceLanguageButton(QWidget* parent, std::function<void(const QString&)> onChosen)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("interfaceLanguageButton"));
    const QString current = uiLanguageCode();
    const QStringList names = interfaceLanguageNativeName();
    button->setText(trInterface("Language") + QStringLiteral(" / ")
                    + names.at(interfaceLanguageIndex(current)));
    button->setToolTip(interfaceLanguageMessage(0));
    button->setPopupMode(QToolButton::InstantPopup);

    // setMenu() takes no ownership, so the menu is made a child of the button and the group a
    // child of the menu. The raw group pointer captured below therefore lives as long as the menu
    // whose signal uses it.
    auto* menu = new QMenu(button);
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    const QVector<InterfaceLanguage> languages = supportedInterfaceLanguages();
    for (int i = 0; i < languages.size(); ++i) {
        QAction* action = menu->addAction(names.at(i));
        action->setData(languages.at(i).code);
        action->setCheckable(true);
        action->setChecked(languages.at(i).code == current);
        group->addAction(action);
    }
    // The callback is copied into the connection and may be empty, in which case a pick only moves
    // the tick.
    QObject::connect(group, &QActionGroup::triggered, button, [onChosen](QAction* action) {
        if (onChosen)
            onChosen(action->data().toString());
    });
    // A pick ticks its action at once, even if the change is then refused or the window stays
    // open. Resetting the ticks at each opening shows the language really in use.
    QObject::connect(menu, &QMenu::aboutToShow, button, [group] { refreshInterfaceLanguageMenu(group); });
    button->setMenu(menu);
    return button;
}

bool requestInterfaceLanguageChange(InterfaceLanguageRestart& restart, QWidget* window, const QString& code)
{
    if (restart.requestInProgress || !restart.pendingLanguage.isEmpty() || code.isEmpty() || !window)
        return false;
    InterfaceLanguage language;
    // The comparison uses the resolved code, not the text passed in. With "en" running, a request
    // for "en" returns false and leaves the window open.
    if (!resolveInterfaceLanguage(code, &language) || language.code == uiLanguageCode())
        return false;
    // close() runs the window's close handling, which may open a nested event loop, for example
    // for a question. The flag turns away a second request that arrives in that time.
    restart.requestInProgress = true;
    const bool closed = window->close();
    // A window that refuses to close leaves pendingLanguage empty, so nothing restarts later and a
    // new request can be made.
    if (closed)
        restart.pendingLanguage = language.code;
    restart.requestInProgress = false;
    return closed;
}

void showInterfaceLanguageNotice(int message)
{
    QMessageBox box(message == 1 ? QMessageBox::Critical : QMessageBox::Warning,
                    trInterface("Error"), interfaceLanguageMessage(message), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("interfaceLanguageNotice"));
    box.setLayoutDirection(uiLayoutDirection());
    box.exec();
}

int restartForInterfaceLanguage(InterfaceLanguageRestart& restart, int exitCode, const ProcessStarter& start)
{
    return restartForInterfaceLanguageWith(restart, exitCode, start, &showInterfaceLanguageNotice);
}
