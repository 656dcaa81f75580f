#include "evidence/ui/NativeAudioFileWorkDialog.h"

#include "evidence/InterfaceLanguage.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

namespace {

// QProgressDialog places its button at the right edge whatever the layout direction; in
// Hebrew and Arabic it belongs at the left, where the other right-to-left dialogs keep theirs.
class BusyDialog final : public QProgressDialog
{
public:
    using QProgressDialog::QProgressDialog;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QProgressDialog::resizeEvent(event);
        placeButton();
    }

    void showEvent(QShowEvent* event) override
    {
        QProgressDialog::showEvent(event);
        placeButton();
    }

    void changeEvent(QEvent* event) override
    {
        QProgressDialog::changeEvent(event);
        placeButton();
    }

private:
    void placeButton()
    {
        QPushButton* button = findChild<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
        if (!button || layoutDirection() != Qt::RightToLeft)
            return;
        // The base class lays the button out left to right again on some events only, so
        // mirror just what it placed since the last time.
        if (button->geometry() == m_mirrored)
            return;
        m_mirrored = QStyle::visualRect(Qt::RightToLeft, rect(), button->geometry());
        button->setGeometry(m_mirrored);
    }

    QRect m_mirrored;
};

}

NativeAudioFileWorkDialog::NativeAudioFileWorkDialog(QWidget* parent) : m_parent(parent) {}

bool NativeAudioFileWorkDialog::wait(const QString& label, const std::function<bool()>& finished,
                                     const std::function<void()>& leave)
{
    // Guarded: the parent window may take the dialog down while it runs.
    QPointer<QProgressDialog> dialog = new BusyDialog(
        label, QCoreApplication::translate("MainWindow", "Leave pending", "kestrilon-interface-1"), 0, 0, m_parent,
        Qt::WindowFlags());
    dialog->setObjectName(QStringLiteral("nativeAudioFileWorkProgress"));
    dialog->setLayoutDirection(uiLayoutDirection());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    // Long texts wrap instead of stretching the dialog across the screen.
    if (QLabel* text = dialog->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        text->setWordWrap(true);
        dialog->resize(dialog->sizeHint());
    }

    QTimer poll;
    poll.setInterval(40);
    QObject::connect(&poll, &QTimer::timeout, [&dialog, &finished] {
        if (dialog && finished())
            dialog->accept();
    });
    QObject::connect(dialog.data(), &QProgressDialog::canceled, dialog.data(), [leave] { leave(); });
    const QMetaObject::Connection onDestroyed =
        QObject::connect(dialog.data(), &QObject::destroyed, [leave] { leave(); });

    poll.start();
    const int code = dialog->exec();
    const bool completed = dialog && code == QDialog::Accepted;
    poll.stop();

    if (dialog) {
        // Our own clean-up is no reason to leave the work.
        QObject::disconnect(onDestroyed);
        delete dialog.data();
    }
    return completed;
}

bool NativeAudioFileWork::run(QWidget* parent, const Work& work, Result& out, const QString& text)
{
    // Widgets need a QApplication; under a bare QCoreApplication the dialog would abort.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        out = Result();
        return false;
    }
    NativeAudioFileWorkDialog dialog(parent);
    return run(dialog, work, out, text);
}
