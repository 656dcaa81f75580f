/*
 * Lists the preserved versions of an exam's findings in a modal dialog and shows the details of
 * the selected one. The versions are read once before the dialog is built, to fill the list, and
 * again on each change of row, to fill the details.
 */
#include "workflow/exam/ui/FindingHistoryDialog.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/exam/FindingHistory.h"
#include "classic/ui/CellTextDirection.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// Caps both the list and the rows the details accept. The note in the dialog spells out the same
// 100, so the two change together.
constexpr int kListedVersions = 100;
}

void openFindingHistoryDialog(WorkflowService *service, int incidentId, int examId, QWidget *parent,
                              AskUser *askUser)
{
    AskUser &ask = MessageBoxAskUser::orDefault(askUser);
    QJsonArray rows;
    if (!loadFindingHistory(service, incidentId, examId, rows)) {
        ask.warnOver(parent, trInterface("Finding history"),
                     trInterface("Finding history unavailable. Reload and check your account."));
        return;
    }

    // The parent owns the dialog and may delete it while it runs; the pointer then turns null and
    // the delete at the end does nothing.
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("findingHistoryDialog"));
    dialog->setWindowTitle(trInterface("Finding history"));
    dialog->setLayoutDirection(uiLayoutDirection());
    dialog->resize(850, 650);

    auto *note = new QLabel(trInterface("Latest 100 preserved versions. Database analytics payloads are snapshots, "
                                        "not verification of raw recordings or physical synchronization."),
                            dialog);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    auto *versions = new QListWidget(dialog);
    versions->setObjectName(QStringLiteral("findingHistoryVersions"));
    keepLeftToRight(versions);
    auto *details = new QPlainTextEdit(dialog);
    details->setObjectName(QStringLiteral("findingHistoryDetails"));
    details->setReadOnly(true);
    details->setLayoutDirection(Qt::LeftToRight);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(note);
    layout->addWidget(versions);
    layout->addWidget(details, 1);
    layout->addWidget(buttons);

    // With 130 versions 100 are listed, with 3 all 3. The cast gives std::min two arguments of one
    // type.
    const int listed = std::min(int(rows.size()), kListedVersions);
    for (int i = 0; i < listed; ++i)
        versions->addItem(findingHistoryListText(rows.at(i).toObject()));
    // Each selection reads the versions again, so the details show what the database holds now.
    QObject::connect(versions, &QListWidget::currentRowChanged, details, [=](int row) {
        QJsonArray fresh;
        if (loadFindingHistory(service, incidentId, examId, fresh) && row >= 0
            && row < std::min(int(fresh.size()), kListedVersions))
            details->setPlainText(findingHistoryDetailsText(fresh.at(row).toObject()));
        else
            details->setPlainText(trInterface("Finding history unavailable. Reload and check your account."));
    });
    // Close has the reject role, so its click arrives as rejected.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.data(), &QDialog::reject);
    // Done after the connection so that the first version's details load at once. With an empty
    // list no row becomes current and the details stay blank.
    versions->setCurrentRow(0);

    ask.runDialog(*dialog);
    delete dialog.data();
}
