#pragma once

#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

// Everything the classic dialogs and the examination window ask of the user outside their own
// window: message boxes, file and folder choosers. Tests answer it; the program uses
// MessageBoxAskUser. The titled forms fall back on the untitled ones, so a test double that
// answers only those still answers every question.
class AskUser
{
public:
    enum class Answer { Yes, No };

    virtual ~AskUser() = default;
    // A warning box without title; returns when it is dismissed.
    virtual void warn(const QString &text) = 0;
    // A plain message box without title.
    virtual void inform(const QString &text) = 0;
    // Yes/No question; true for Yes.
    virtual bool confirm(const QString &text) = 0;
    // A folder chooser opened on `current`; false when cancelled.
    virtual bool chooseFolder(const QString &current, QString &chosen) = 0;

    // A titled warning box.
    virtual void warnTitled(const QString &title, const QString &text)
    {
        (void)title;
        warn(text);
    }
    // A titled information box.
    virtual void informTitled(const QString &title, const QString &text)
    {
        (void)title;
        inform(text);
    }
    // A titled information box with OK and one extra action button; true when the action
    // button closed it.
    virtual bool informWithAction(const QString &title, const QString &text, const QString &actionText)
    {
        (void)actionText;
        informTitled(title, text);
        return false;
    }
    // A titled folder-only chooser opened on `current`; false when cancelled.
    virtual bool chooseFolderTitled(const QString &title, const QString &current, QString &chosen)
    {
        (void)title;
        return chooseFolder(current, chosen);
    }
    // A titled Yes/No question whose default button (Enter) is `defaultAnswer`; true for Yes.
    virtual bool confirmTitled(const QString &title, const QString &text, Answer defaultAnswer)
    {
        (void)title;
        (void)defaultAnswer;
        return confirm(text);
    }
    // A titled Yes/No question with a check box (for instance "Do not ask again"); `checked`
    // holds the box's state on entry and on return. True for Yes.
    virtual bool confirmWithCheckBox(const QString &title, const QString &text,
                                     const QString &checkBoxText, bool &checked)
    {
        (void)title;
        (void)checkBoxText;
        (void)checked;
        return confirm(text);
    }
    // An open-file chooser in `folder` with a Qt name filter ("CSV (*.csv)"); false when cancelled.
    virtual bool chooseOpenFile(const QString &title, const QString &folder, const QString &filter,
                                QString &chosen)
    {
        (void)title;
        (void)folder;
        (void)filter;
        (void)chosen;
        return false;
    }
    // A save-file chooser proposing `suggested` (a path); false when cancelled. The chooser
    // itself asks before an existing file is named.
    virtual bool chooseSaveFile(const QString &title, const QString &suggested, const QString &filter,
                                QString &chosen)
    {
        (void)title;
        (void)suggested;
        (void)filter;
        (void)chosen;
        return false;
    }

    // Office pages: boxes, questions and the save chooser over their own window, their nested
    // dialogs and the print preview.
    virtual void warnOver(QWidget *parent, const QString &title, const QString &text)
    {
        (void)parent;
        warnTitled(title, text);
    }
    virtual void informOver(QWidget *parent, const QString &title, const QString &text)
    {
        (void)parent;
        informTitled(title, text);
    }
    virtual bool chooseSaveFileOver(QWidget *parent, const QString &title, const QString &suggested,
                                  const QString &filter, QString &chosen)
    {
        (void)parent;
        return chooseSaveFile(title, suggested, filter, chosen);
    }
    // Runs a prepared modal print preview until it is closed; shows nothing by default.
    virtual void runPrintPreview(QDialog &preview) { (void)preview; }
    // Discard/Cancel, Cancel by default; true for Discard.
    virtual bool confirmDiscardOver(QWidget *parent, const QString &title, const QString &text)
    {
        (void)parent;
        return confirmTitled(title, text, Answer::No);
    }
    enum class SaveChoice { Save, Discard, Cancel };
    // Save/Discard/Cancel, Cancel the default and escape button. A double that answers only
    // Discard/Cancel never saves.
    virtual SaveChoice askSaveDiscardCancelOver(QWidget *parent, const QString &title, const QString &text)
    {
        return confirmDiscardOver(parent, title, text) ? SaveChoice::Discard : SaveChoice::Cancel;
    }
    // Yes/Cancel with a question icon and plain text, Cancel by default; true for Yes.
    virtual bool confirmYesCancelOver(QWidget *parent, const QString &title, const QString &text)
    {
        (void)parent;
        return confirmTitled(title, text, Answer::No);
    }
    // Runs a nested modal dialog and answers its result code; a double that does not run
    // dialogs sees every one rejected (0).
    virtual int runDialog(QDialog &dialog)
    {
        (void)dialog;
        return 0;
    }

    // Workspace pages: a titled folder-only chooser over the asking page, opened on `current`
    // (empty: no start folder); false when cancelled.
    virtual bool chooseFolderOver(QWidget *parent, const QString &title, const QString &current, QString &chosen)
    {
        (void)parent;
        return chooseFolderTitled(title, current, chosen);
    }

    // Workspace window: boxes and input dialogs over the window. Every box is deleted after it
    // closes and never outlives a parent destroyed while it is open. `objectName` names the box.
    // A plain-text warning box with one OK button.
    virtual void warnNamedOver(QWidget *parent, const QString &objectName, const QString &title,
                               const QString &text)
    {
        (void)objectName;
        warnOver(parent, title, text);
    }
    // A plain-text information box with one OK button captioned `okCaption` (empty: the standard
    // caption) in the given layout direction.
    virtual void informNamedOver(QWidget *parent, const QString &objectName, const QString &title,
                                 const QString &text, const QString &okCaption, Qt::LayoutDirection direction)
    {
        (void)objectName;
        (void)okCaption;
        (void)direction;
        informOver(parent, title, text);
    }
    // A plain-text warning box with Discard and Cancel, Cancel the default and escape button;
    // true for Discard.
    virtual bool confirmDiscardNamedOver(QWidget *parent, const QString &objectName, const QString &title,
                                         const QString &text)
    {
        (void)objectName;
        return confirmDiscardOver(parent, title, text);
    }
    // A warning question with Yes and No and no default button; true for Yes.
    virtual bool confirmYesNoOver(QWidget *parent, const QString &title, const QString &text)
    {
        (void)parent;
        return confirmTitled(title, text, Answer::No);
    }
    // A text input dialog (multi-line or one line, normal echo); true with the text when accepted.
    virtual bool askTextOver(QWidget *parent, const QString &title, const QString &label, const QString &initialText,
                             bool multiLine, QString &text)
    {
        (void)parent;
        (void)title;
        (void)label;
        (void)initialText;
        (void)multiLine;
        (void)text;
        return false;
    }
    // A non-editable choice among `items` with `current` preselected; true with the chosen entry
    // when accepted.
    virtual bool askChoiceOver(QWidget *parent, const QString &title, const QString &label, const QStringList &items,
                               int current, QString &chosen)
    {
        (void)parent;
        (void)title;
        (void)label;
        (void)items;
        (void)current;
        (void)chosen;
        return false;
    }
    // An open-file chooser over the window, no start folder when `folder` is empty.
    virtual bool chooseOpenFileOver(QWidget *parent, const QString &title, const QString &folder,
                                    const QString &filter, QString &chosen)
    {
        (void)parent;
        return chooseOpenFile(title, folder, filter, chosen);
    }
    // A critical box without parent and one OK button.
    virtual void critical(const QString &title, const QString &text) { warnTitled(title, text); }
};
