/*
 * Shows a busy dialog for a running export and turns its button, window close and Escape into one
 * request to stop. All three end in requestCancel(), which sets an atomic flag shared with the
 * owner of the work.
 */
#include "next/evidence/ui/ExportProgress.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace KestrilonNext {

ExportProgress::ExportProgress(std::shared_ptr<std::atomic<bool>> cancel, QWidget *parent)
    : QDialog(parent)
    , m_cancel(std::move(cancel))
{
    setObjectName(QStringLiteral("nativeIndexedExportProgress"));
    setWindowTitle(interfaceText("Preparing Indexed Evidence Export"));
    setWindowModality(Qt::ApplicationModal);
    setLayoutDirection(uiLayoutDirection());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(interfaceText("Preparing checked CSV/JSON in the background. Original files are read-only.")
                                     + QLatin1Char('\n')
                                     + interfaceText("Source and permissions will be checked again before publication."),
                                 this));
    auto *bar = new QProgressBar(this);
    // An equal minimum and maximum makes the bar show activity without a percentage.
    bar->setRange(0, 0);
    layout->addWidget(bar);
    m_cancelButton = new QPushButton(interfaceText("Cancel export"), this);
    m_cancelButton->setObjectName(QStringLiteral("nativeIndexedCancelExport"));
    layout->addWidget(m_cancelButton);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { requestCancel(); });
}

// May be called repeatedly: the flag is only ever set here, and the disabled button shows that the
// request cannot be withdrawn. A null flag changes the display alone.
void ExportProgress::requestCancel()
{
    if (m_cancel)
        m_cancel->store(true);
    m_cancelButton->setText(interfaceText("Cancelling safely..."));
    m_cancelButton->setEnabled(false);
}

void ExportProgress::closeEvent(QCloseEvent *event)
{
    requestCancel();
    // Ignoring the event keeps the window open.
    event->ignore();
}

void ExportProgress::reject()
{
    // QDialog::reject() is deliberately not called, as it would hide the dialog at once.
    requestCancel();
}

}
