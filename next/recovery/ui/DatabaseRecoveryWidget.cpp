/*
 * Builds a page of five buttons that run backup, verification, restore and copy operations of the
 * Store and report into one status label. A click asks for one folder, or two for a restore, and
 * then hands a lambda to runAction, which calls it at once on the GUI thread and shows either its
 * text or a failure frame. An empty folder answer ends the action before the Store is called, so
 * the previous status stays. The Store does the work and signals failure by throwing; this code
 * picks folders and words the outcome.
 */
#include "next/recovery/ui/DatabaseRecoveryWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "next/store/Store.h"
#include "evidence/ui/WrappedLabel.h"

#include <QFileDialog>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace KestrilonNext {

namespace {

// The default chooser. Qt returns a null string when the dialog is cancelled, which fits the rule
// that an empty answer means cancel.
QString platformFolderChooser(QWidget *parent, const QString &caption)
{
    return QFileDialog::getExistingDirectory(parent, caption, QString(), QFileDialog::ShowDirsOnly);
}

}

// An empty chooseFolder falls back to the platform dialog, so m_chooseFolder can be called without
// a check. The actions use store without a null test, so it must be set before the first click.
DatabaseRecoveryWidget::DatabaseRecoveryWidget(Store *store, QWidget *parent, RecoveryFolderChooser chooseFolder)
    : QWidget(parent)
    , m_store(store)
    , m_chooseFolder(chooseFolder ? std::move(chooseFolder) : RecoveryFolderChooser(platformFolderChooser))
{
    setLayoutDirection(uiLayoutDirection());
    setObjectName(QStringLiteral("databaseRecoveryWorkspace"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wrappedLabel(
        interfaceText("Database Backup & Isolated Restore — synthetic development only. Backup payloads require the "
                      "user key of this user account. Identifiers/metadata are not full-file encrypted. Store recovery "
                      "folders securely; a checksum is not a signature. External recording files/media are Not "
                      "included. No live database is overwritten or switched automatically."),
        this));
    m_status = wrappedLabel(interfaceText("No backup verification has been run. Pending directories from interrupted "
                                          "operations are not completed backups."),
                            this);
    m_status->setObjectName(QStringLiteral("databaseRecoveryStatus"));
    layout->addWidget(m_status);

    // Adds one button below the previous ones, so the order of the calls is the order on the page.
    // A null objectName leaves the button unnamed. The lambda captures locals by reference and
    // must not outlive the constructor; the connection itself keeps just this and the member
    // pointer.
    const auto addButton = [&](const char *caption, const char *objectName, void (DatabaseRecoveryWidget::*action)()) {
        auto *button = new QPushButton(interfaceText(caption), this);
        if (objectName)
            button->setObjectName(QString::fromLatin1(objectName));
        connect(button, &QPushButton::clicked, this, action);
        layout->addWidget(button);
    };
    addButton("Create verified schema-5 COPY for account-bound Office (schema 4 only)", "officeAccountUpgradeCopy",
              &DatabaseRecoveryWidget::createAccountUpgradeCopy);
    addButton("Create verified schema-4 COPY for peer review (schema 3 only)", "officeUpgradeCopy",
              &DatabaseRecoveryWidget::createUpgradedCopy);
    addButton("Create and verify New database backup", nullptr, &DatabaseRecoveryWidget::createBackup);
    addButton("Verify existing backup (read-only)", nullptr, &DatabaseRecoveryWidget::verifyExistingBackup);
    addButton("Stage and verify New isolated restore (never overwrite current)", nullptr,
              &DatabaseRecoveryWidget::stageIsolatedRestore);
    // The stretch takes up the spare height, which keeps the buttons together at the top.
    layout->addStretch(1);
}

QString DatabaseRecoveryWidget::chooseFolder(const char *caption)
{
    return m_chooseFolder(this, interfaceText(caption));
}

// The failure frame must hold a %1 for the error text. The operation is called before this
// returns, and that is why the actions may capture their local folder names by reference.
void DatabaseRecoveryWidget::runAction(const char *failureFrame, const std::function<QString()> &operation)
{
    // Every action turns any exception into its failure frame (also a guard's or the
    // library's), so nothing escapes a clicked handler.
    try {
        // The result is complete before the label is touched, so a throwing operation can't leave
        // a success text behind.
        const QString text = operation();
        m_status->setText(text);
    } catch (const std::exception &error) {
        // The message is translated on its own before it goes into the frame, which is translated
        // separately.
        m_status->setText(interfaceTextArgs(failureFrame, {trInterfaceText(QString::fromUtf8(error.what()))}));
    }
}

// Store returns the folder of the new copy and the text appends the file name: for a returned
// D:/safe/copy the label reads D:/safe/copy/database.ksnext. The Store call is an argument of the
// text, so a throw means that no success text is built.
void DatabaseRecoveryWidget::createAccountUpgradeCopy()
{
    const QString parent = chooseFolder("Secure parent for backup, isolated restore and schema-5 COPY");
    if (parent.isEmpty())
        return;
    runAction("Account upgrade not published - %1", [&] {
        return interfaceTextArgs(
            "Verified schema-5 COPY: %1/database.ksnext\nOriginal remains open and unchanged. Explicitly open the new "
            "copy after closing this workspace. Do not alternate edits between copies or manually downgrade metadata. "
            "Historical bindings are not relinked. External media and native session receipts are not rebound or "
            "included.",
            {m_store->createAccountUpgradeCopy(parent)});
    });
}

// Works like createAccountUpgradeCopy, with the Store's other upgrade call and its own failure
// frame.
void DatabaseRecoveryWidget::createUpgradedCopy()
{
    const QString parent = chooseFolder("Secure parent for backup, isolated restore and upgraded COPY");
    if (parent.isEmpty())
        return;
    runAction("Upgrade not published - %1", [&] {
        return interfaceTextArgs(
            "Verified upgraded COPY: %1/database.ksnext\nOriginal remains open and unchanged. Close this workspace and "
            "explicitly open the new copy to use peer review. Do not alternate edits between copies. Media is not "
            "included.",
            {m_store->createOfficeUpgradeCopy(parent)});
    });
}

void DatabaseRecoveryWidget::createBackup()
{
    const QString parent = chooseFolder("Secure parent for New database backup");
    if (parent.isEmpty())
        return;
    runAction("Backup Not certified — %1", [&] {
        return interfaceTextArgs("Verified database backup: %1\nExternal media excluded. The user key of this user "
                                 "account is required for decryption.",
                                 {m_store->createDatabaseBackup(parent)});
    });
}

// Takes the backup folder itself, not its parent as createBackup does.
void DatabaseRecoveryWidget::verifyExistingBackup()
{
    const QString folder = chooseFolder("Backup folder containing manifest.json");
    if (folder.isEmpty())
        return;
    runAction("Recovery Unverified — %1", [&] {
        const QJsonObject verification = m_store->verifyBackupFolder(folder);
        // JSON numbers are doubles, so the count is converted back to an integer for display: 12.0
        // is shown as 12. A missing or non-numeric value becomes 0 and the text then reports 0
        // payloads.
        const qint64 payloads = qint64(verification.value(QStringLiteral("payloads_decrypted")).toDouble());
        return interfaceTextArgs("Database integrity, relationships, schema, checksum and %1 encrypted payloads "
                                 "verified with the user key of this user account. Not a professional readiness certificate or "
                                 "full media backup.",
                                 {QString::number(payloads)});
    });
}

// Needs two answers, first the backup to read and then the parent to write under. Cancelling the
// second drops the first as well, and nothing has been staged by then.
void DatabaseRecoveryWidget::stageIsolatedRestore()
{
    const QString backup = chooseFolder("Verified backup folder");
    if (backup.isEmpty())
        return;
    const QString parent = chooseFolder("Secure parent for New isolated restore");
    if (parent.isEmpty())
        return;
    runAction("Restore Not certified — %1", [&] {
        return interfaceTextArgs("Isolated restore verified: %1\nCurrent workspace unchanged. Open the restored "
                                 "database separately after closing this workspace; no automatic activation/resume. "
                                 "Backup includes database only.",
                                 {m_store->stageIsolatedRestore(backup, parent)});
    });
}

}
