/*
 * Gives the AskUser interface a form that puts real boxes and file choosers on the screen. Dialogs
 * call it through an AskUser reference, so a caller can hand them another implementation, and
 * orDefault() falls back to the shared instance when they get none. A decision comes back as the
 * return value, while paths, typed text and picked items come back through reference parameters.
 * Methods ending in Over take the parent widget as their first argument. The class declares no
 * data members, so no state passes from one question to the next through it.
 */
#pragma once

#include "classic/AskUser.h"

// The classic dialogs' boxes: no parent, no title, the window icon ":/main/res/Mendoray.ico",
// one default button (titled forms carry their title); the choosers are parentless file dialogs
// that leave links unresolved.
class MessageBoxAskUser : public AskUser
{
public:
    void warn(const QString &text) override;
    void inform(const QString &text) override;
    bool confirm(const QString &text) override;
    bool chooseFolder(const QString &current, QString &chosen) override;
    void warnTitled(const QString &title, const QString &text) override;
    void informTitled(const QString &title, const QString &text) override;
    // The action's caption comes from the caller, and the bool result is the only way an answer
    // gets back.
    bool informWithAction(const QString &title, const QString &text, const QString &actionText) override;
    bool chooseFolderTitled(const QString &title, const QString &current, QString &chosen) override;
    // The caller names the default answer here, so a risky question can default to the harmless
    // reply.
    bool confirmTitled(const QString &title, const QString &text, Answer defaultAnswer) override;
    // There are two separate results: the return value answers the question, and the caller's own
    // bool carries the check box.
    bool confirmWithCheckBox(const QString &title, const QString &text, const QString &checkBoxText,
                             bool &checked) override;
    bool chooseOpenFile(const QString &title, const QString &folder, const QString &filter,
                        QString &chosen) override;
    bool chooseSaveFile(const QString &title, const QString &suggested, const QString &filter,
                        QString &chosen) override;
    bool chooseSaveFileOver(QWidget *parent, const QString &title, const QString &suggested,
                          const QString &filter, QString &chosen) override;

    // Office pages.
    void runPrintPreview(QDialog &preview) override;
    void warnOver(QWidget *parent, const QString &title, const QString &text) override;
    void informOver(QWidget *parent, const QString &title, const QString &text) override;
    bool confirmDiscardOver(QWidget *parent, const QString &title, const QString &text) override;
    bool confirmYesCancelOver(QWidget *parent, const QString &title, const QString &text) override;
    // Three outcomes are possible, so this returns a SaveChoice where the two-way questions return
    // a bool.
    SaveChoice askSaveDiscardCancelOver(QWidget *parent, const QString &title, const QString &text) override;
    int runDialog(QDialog &dialog) override;

    // Workspace pages.
    bool chooseFolderOver(QWidget *parent, const QString &title, const QString &current, QString &chosen) override;

    // Workspace window.
    void warnNamedOver(QWidget *parent, const QString &objectName, const QString &title,
                       const QString &text) override;
    void informNamedOver(QWidget *parent, const QString &objectName, const QString &title, const QString &text,
                         const QString &okCaption, Qt::LayoutDirection direction) override;
    bool confirmDiscardNamedOver(QWidget *parent, const QString &objectName, const QString &title,
                                 const QString &text) override;
    bool confirmYesNoOver(QWidget *parent, const QString &title, const QString &text) override;
    // The starting text and the result are separate parameters, so the caller's initial value
    // cannot be changed through this call.
    bool askTextOver(QWidget *parent, const QString &title, const QString &label, const QString &initialText,
                     bool multiLine, QString &text) override;
    // The preselection is an index into items, but the answer is the item's text, so a caller
    // cannot tell two equal items apart.
    bool askChoiceOver(QWidget *parent, const QString &title, const QString &label, const QStringList &items,
                       int current, QString &chosen) override;
    bool chooseOpenFileOver(QWidget *parent, const QString &title, const QString &folder, const QString &filter,
                            QString &chosen) override;
    void critical(const QString &title, const QString &text) override;

    // The shared instance the dialogs use when they are given none.
    static AskUser &instance();
    // `ask` when given, else the shared instance.
    static AskUser &orDefault(AskUser *ask);
};
