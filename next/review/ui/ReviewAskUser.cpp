/*
 * Asks the user the review dialog's questions through modal Qt windows and hands back the answers
 * as plain values. File choices are passed straight through from the platform's file dialog, an
 * empty string meaning that nothing was chosen. The question box and the report preview run their
 * own event loop, during which the parent, and with it the window, may be destroyed; both are
 * therefore watched through a QPointer that is looked at again after the loop.
 */
#include "next/review/ui/ReviewAskUser.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextOption>
#include <QVBoxLayout>

namespace KestrilonNext {

QString DialogReviewAskUser::chooseSaveFile(QWidget *parent, const QString &caption, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
}

QString DialogReviewAskUser::chooseOpenFile(QWidget *parent, const QString &caption, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

bool DialogReviewAskUser::confirm(QWidget *parent, const QString &title, const QString &text,
                                  const QString &acceptText, const QString &cancelText, bool discard,
                                  Qt::LayoutDirection direction)
{
    const QMessageBox::StandardButton accepting = discard ? QMessageBox::Discard : QMessageBox::Yes;
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, title, text, accepting | QMessageBox::Cancel,
                                                parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // Plain text keeps a file name or reason such as "a<b>c" as typed; automatic detection could
    // take it for markup.
    box->setTextFormat(Qt::PlainText);
    box->setLayoutDirection(direction);
    box->button(accepting)->setText(acceptText);
    box->button(QMessageBox::Cancel)->setText(cancelText);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    const int answer = box->exec();
    // The box is null here when its parent was destroyed during exec(), which counts as a refusal.
    if (!box)
        return false;
    delete box.data();
    return answer == accepting;
}

QDialog *makeReportPreviewWindow(QWidget *parent, const QString &html, const QString &title,
                                 const QString &closeText)
{
    auto *window = new QDialog(parent);
    window->setObjectName(QStringLiteral("recordedReportPreviewDialog"));
    window->setWindowTitle(title);
    window->resize(1250, 950);
    auto *layout = new QVBoxLayout(window);
    auto *browser = new QTextBrowser(window);
    browser->setObjectName(QStringLiteral("recordedReportPreviewDocument"));
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    // Set before the HTML is loaded. Long unbroken strings, such as a 64-digit hash, may then
    // break in mid-word and do not widen the page.
    QTextOption option = browser->document()->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    browser->document()->setDefaultTextOption(option);
    browser->setHtml(html);
    layout->addWidget(browser);
    auto *close = new QPushButton(closeText, window);
    QObject::connect(close, &QPushButton::clicked, window, &QDialog::accept);
    layout->addWidget(close);
    return window;
}

void DialogReviewAskUser::showReportPreview(QWidget *parent, const QString &html, const QString &title,
                                            const QString &closeText)
{
    QPointer<QDialog> window = makeReportPreviewWindow(parent, html, title, closeText);
    window->exec();
    // Deleting null does nothing, so this also holds when the parent has already taken the window
    // with it.
    delete window.data();
}

}
