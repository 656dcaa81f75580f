/*
 * Loads the summary receipts of an exam and shows them in a modal dialog, with a list of runs
 * above the details of the selected one. Selecting a row builds its text on demand from the
 * receipts loaded at opening. A timer repeats the load only to test access, and closes the dialog
 * once it fails.
 */
#include "workflow/exam/ui/AnalysisInputHistoryDialog.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/exam/AnalysisInputHistory.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

void showAnalysisInputHistory(WorkflowService *service, int incidentId, int examId, QWidget *parent,
                              AskUser *askUser)
{
    AskUser &ask = MessageBoxAskUser::orDefault(askUser);
    QJsonArray receipts;
    if (!loadAnalysisSummaryReceipts(service, incidentId, examId, receipts)) {
        ask.warnOver(parent, trInterface("Analysis input history"),
                     trInterface("Analysis input history unavailable. Reload and check your account."));
        return;
    }

    // The parent owns the dialog and may destroy it while it runs; the guarded pointer then
    // becomes null, and the final delete does nothing.
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("analysisProvenanceDialog"));
    dialog->setWindowTitle(trInterface("Analysis input history"));
    dialog->setLayoutDirection(uiLayoutDirection());
    dialog->resize(800, 560);

    auto *explanation = new QLabel(
        trInterface("Latest 100 retained summary receipts. Older analyses are not backfilled.") + QLatin1Char('\n')
            + trInterface("Historical receipts may contain fingerprints only. New atomic runs retain decoded input "
                          "fields and output tables. This is not original-wire verification, complete "
                          "reproduction, synchronization or a validated method."),
        dialog);
    explanation->setTextFormat(Qt::PlainText);
    explanation->setWordWrap(true);
    auto *runs = new QListWidget(dialog);
    runs->setObjectName(QStringLiteral("analysisProvenanceRuns"));
    auto *details = new QPlainTextEdit(dialog);
    details->setObjectName(QStringLiteral("analysisProvenanceDetails"));
    details->setReadOnly(true);
    details->setLayoutDirection(Qt::LeftToRight);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(explanation);
    layout->addWidget(runs);
    layout->addWidget(details);
    layout->addWidget(buttons);

    for (const QJsonValue &receipt : qAsConst(receipts))
        runs->addItem(analysisReceiptListText(receipt.toObject()));
    // The lambda keeps its own copy of the receipts, added to the list in the same order, so the
    // row number is also the receipt's index.
    QObject::connect(runs, &QListWidget::currentRowChanged, details, [=](int row) {
        details->setPlainText(analysisInputDetailsText(service, incidentId, examId, receipts, row));
    });

    // Access is checked again every second; the first refusal empties and closes the dialog.
    auto *timer = new QTimer(dialog);
    timer->setInterval(1000);
    QDialog *raw = dialog;
    // With the dialog as context, the connection ends when the dialog is destroyed.
    QObject::connect(timer, &QTimer::timeout, raw, [=]() {
        // The reloaded receipts are discarded, so the list does not change while the dialog is
        // open.
        QJsonArray scratch;
        if (loadAnalysisSummaryReceipts(service, incidentId, examId, scratch))
            return;
        timer->stop();
        // Clearing the list changes its current row, which would ask for details again after
        // access was refused; blocking the signals prevents that.
        runs->blockSignals(true);
        runs->clear();
        runs->blockSignals(false);
        details->clear();
        raw->reject();
    });
    timer->start();
    QObject::connect(buttons, &QDialogButtonBox::rejected, raw, &QDialog::reject);
    // This comes after the connection, so selecting the first row also fills the details.
    if (!receipts.isEmpty())
        runs->setCurrentRow(0);

    ask.runDialog(*dialog);
    delete dialog.data();
}
