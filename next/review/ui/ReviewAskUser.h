#pragma once

#include <QString>
#include <qnamespace.h>

class QDialog;
class QWidget;

namespace KestrilonNext {

// What the recorded source review dialog asks of the user outside its own widgets; tests answer
// it instead of a modal loop (and may destroy the dialog from inside an answer).
class ReviewAskUser
{
public:
    virtual ~ReviewAskUser() = default;
    // Empty when cancelled.
    virtual QString chooseSaveFile(QWidget *parent, const QString &caption, const QString &filter) = 0;
    virtual QString chooseOpenFile(QWidget *parent, const QString &caption, const QString &filter) = 0;
    // A question with an accepting button and Cancel (the default and escape button); true when
    // the accepting button was pressed. 'discard' chooses a Discard button over Yes.
    virtual bool confirm(QWidget *parent, const QString &title, const QString &text, const QString &acceptText,
                         const QString &cancelText, bool discard, Qt::LayoutDirection direction) = 0;
    // Shows the rich-text report modally until the user closes it.
    virtual void showReportPreview(QWidget *parent, const QString &html, const QString &title,
                                   const QString &closeText) = 0;
};

// The program's answers: file dialogs, a message box and the preview window.
class DialogReviewAskUser : public ReviewAskUser
{
public:
    QString chooseSaveFile(QWidget *parent, const QString &caption, const QString &filter) override;
    QString chooseOpenFile(QWidget *parent, const QString &caption, const QString &filter) override;
    bool confirm(QWidget *parent, const QString &title, const QString &text, const QString &acceptText,
                 const QString &cancelText, bool discard, Qt::LayoutDirection direction) override;
    void showReportPreview(QWidget *parent, const QString &html, const QString &title,
                           const QString &closeText) override;
};

// The preview window the program shows: object name "recordedReportPreviewDialog", a text
// browser that follows no link, and one button that closes it. The caller runs and deletes it.
QDialog *makeReportPreviewWindow(QWidget *parent, const QString &html, const QString &title,
                                 const QString &closeText);

}
