/*
 * Moves one settings record between the service and a form. reload() fetches the record and
 * applySettings() keeps a copy of it in m_settings while filling the controls; onSave() writes the
 * controls back into that copy and sends the whole of it. The constructor only builds and connects
 * the controls, so they hold no stored values until reload() has run. Browse buttons and Clear
 * change what the form shows, and nothing is stored before a save.
 */
#include "workflow/admin/ui/ExaminerSettingsPage.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/StaffEditorRules.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/admin/ui/ExaminerProfileDialog.h"
#include "workflow/admin/ui/OfficeFlowRow.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/OnlineHelp.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// Pinned to left-to-right because a path or URL reads in that order even when the page itself
// follows a right-to-left interface language.
QLineEdit *pathEdit(const QString &name, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setLayoutDirection(Qt::LeftToRight);
    return edit;
}

}

ExaminerSettingsPage::ExaminerSettingsPage(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent), m_service(service), m_ask(MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());

    m_sessionCombo = new QComboBox(this);
    m_sessionCombo->setObjectName(QStringLiteral("settingsSession"));
    // Disabled because it only reports the signed-in actor; onSave() does not read it.
    m_sessionCombo->setEnabled(false);
    m_sessionCombo->setToolTip(
        trInterface("Workflow login now controls the active actor. This field is informational only."));
    m_rolesLabel = new QLabel(this);
    m_rolesLabel->setObjectName(QStringLiteral("settingsSessionRoles"));
    // Plain text keeps a label from being interpreted as markup, which a QLabel would otherwise
    // detect by itself.
    m_rolesLabel->setTextFormat(Qt::PlainText);

    m_examinerName = new QLineEdit(this);
    m_examinerName->setObjectName(QStringLiteral("settingsExaminerName"));
    m_organization = new QLineEdit(this);
    m_organization->setObjectName(QStringLiteral("settingsOrganization"));
    // Read-only for the user, yet onSave() still copies its text into the record, so
    // applySettings() has to fill it like the editable fields.
    m_organization->setReadOnly(true);
    m_organization->setToolTip(trInterface("Manage company details under Company & Administrator."));
    m_helpUrl = pathEdit(QStringLiteral("settingsHelpUrl"), this);
    m_helpUrl->setPlaceholderText(defaultHelpBaseUrl());
    m_helpUrl->setToolTip(interfaceTextArgs(
        "Website base URL of the hosted help portal, for example %1", {defaultHelpBaseUrl()}));

    m_language = new QComboBox(this);
    m_language->setObjectName(QStringLiteral("settingsLanguage"));
    // The translated name is only for display; the language code travels as item data, and that is
    // what onSave() stores.
    for (const InterfaceLanguage &language : supportedInterfaceLanguages())
        m_language->addItem(trInterfaceText(language.englishName), language.code);

    m_signature = new QPlainTextEdit(this);
    m_signature->setObjectName(QStringLiteral("settingsSignature"));

    m_localStorage = pathEdit(QStringLiteral("settingsLocalStorage"), this);
    m_attachmentRoot = pathEdit(QStringLiteral("settingsAttachmentRoot"), this);
    m_backupPath = pathEdit(QStringLiteral("settingsBackupPath"), this);

    m_theme = new QComboBox(this);
    m_theme->setObjectName(QStringLiteral("settingsTheme"));
    // applySettings() cuts this list back to its first three items, so a theme added here needs
    // the count there raised too.
    m_theme->addItem(trInterface("Classic"), QStringLiteral("classic"));
    m_theme->addItem(trInterface("Light"), QStringLiteral("light"));
    m_theme->addItem(trInterface("System"), QStringLiteral("system"));

    // Puts a line edit and its Browse button side by side. The returned layout has no owner yet;
    // adding it to the form below gives it one. The edit takes the stretch, so the button keeps
    // its natural width.
    auto pathRow = [this](QLineEdit *edit, const QString &buttonName, void (ExaminerSettingsPage::*slot)()) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        auto *browse = new QPushButton(trInterface("Browse"), this);
        browse->setObjectName(buttonName);
        row->addWidget(edit, 1);
        row->addWidget(browse, 0);
        connect(browse, &QPushButton::clicked, this, slot);
        return row;
    };

    auto *form = new QFormLayout;
    form->addRow(trInterface("Active Workflow Session"), m_sessionCombo);
    form->addRow(trInterface("Active Session Roles"), m_rolesLabel);
    form->addRow(trInterface("Examiner Display Name"), m_examinerName);
    form->addRow(trInterface("Organization Name"), m_organization);
    form->addRow(trInterface("Online Help Base URL"), m_helpUrl);
    form->addRow(trInterface("Default Language"), m_language);
    form->addRow(trInterface("Report Signature Block"), m_signature);
    form->addRow(trInterface("Local Storage Path"),
                 pathRow(m_localStorage, QStringLiteral("settingsBrowseLocalStorage"),
                         &ExaminerSettingsPage::onBrowseLocalStorage));
    form->addRow(trInterface("Attachment Root Path"),
                 pathRow(m_attachmentRoot, QStringLiteral("settingsBrowseAttachmentRoot"),
                         &ExaminerSettingsPage::onBrowseAttachmentRoot));
    form->addRow(trInterface("Backup Path"),
                 pathRow(m_backupPath, QStringLiteral("settingsBrowseBackupPath"),
                         &ExaminerSettingsPage::onBrowseBackupPath));
    form->addRow(trInterface("Theme"), m_theme);

    auto *save = new QPushButton(trInterface("Save Settings"), this);
    save->setObjectName(QStringLiteral("settingsSave"));
    auto *clear = new QPushButton(trInterface("Clear"), this);
    clear->setObjectName(QStringLiteral("settingsClear"));
    auto *profiles = new QPushButton(trInterface("Examiner professional profiles"), this);
    profiles->setObjectName(QStringLiteral("openExaminerProfiles"));
    auto *buttons = new OfficeFlowRow;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addWidget(save);
    buttons->addWidget(clear);
    buttons->addWidget(profiles);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(save, &QPushButton::clicked, this, &ExaminerSettingsPage::onSave);
    connect(clear, &QPushButton::clicked, this, &ExaminerSettingsPage::onClear);
    connect(profiles, &QPushButton::clicked, this, [this] { openExaminerProfiles(); });
}

// Reads into a local record first, so a failed load touches neither m_settings nor the controls,
// and edits not yet saved survive it.
void ExaminerSettingsPage::reload()
{
    WorkflowAppSettings loaded;
    const WorkflowResult result = m_service->loadAppSettings(loaded);
    if (!result.ok) {
        m_ask.warnOver(this, trInterface("Settings"), trInterfaceText(result.message));
        return;
    }
    applySettings(loaded);
}

// Shared by reload() and onClear(). It also asks the service for the current actor again, so the
// session shown is the one at the time of this call and does not follow a later sign-in by itself.
void ExaminerSettingsPage::applySettings(const WorkflowAppSettings &settings)
{
    // onSave() overwrites just the fields that have controls; the rest of the record, row_state
    // included, goes back from this copy.
    m_settings = settings;
    {
        // Holds back the combo's index signals while it is emptied and refilled; they resume at
        // the end of this block.
        const QSignalBlocker blocker(m_sessionCombo);
        m_sessionCombo->clear();
        WorkflowActor actor;
        // Failure to get an actor is shown as no session rather than reported as an error, so the
        // settings themselves still load.
        if (m_service->currentActor(actor).ok) {
            m_sessionCombo->addItem(fillPlaceholders(QStringLiteral("%1 (%2)"), {actor.displayName, actor.loginName}));
            QStringList roles;
            for (const QString &code : qAsConst(actor.roleCodes))
                roles << staffRoleLabel(code);
            m_rolesLabel->setText(roles.isEmpty() ? trInterface("No explicit role selected.")
                                                  : roles.join(QStringLiteral(", ")));
        } else {
            m_sessionCombo->addItem(trInterface("No active workflow session"));
            m_rolesLabel->setText(trInterface("Sign in through the workflow shell to establish actor attribution."));
        }
        // Index 0 exists on both paths, as each adds exactly one item after the clear.
        m_sessionCombo->setCurrentIndex(0);
    }
    m_examinerName->setText(settings.examiner_display_name);
    m_organization->setText(settings.organization_name);
    m_helpUrl->setText(settings.online_help_base_url);
    m_signature->setPlainText(settings.report_signature_block);
    m_localStorage->setText(settings.local_storage_path);
    m_attachmentRoot->setText(settings.attachment_root_path);
    m_backupPath->setText(settings.backup_path);
    // Rebuilt first so that an extra item of an earlier load does not linger.
    while (m_language->count() > supportedInterfaceLanguages().size())
        m_language->removeItem(m_language->count() - 1);
    // Three is the number of themes the constructor adds. With four items the one at index 3 goes,
    // leaving Classic, Light and System.
    while (m_theme->count() > 3)
        m_theme->removeItem(m_theme->count() - 1);
    // The fallback affects the combo alone: an empty language stays empty in m_settings until
    // onSave() stores the code then selected.
    selectStoredCode(m_language, settings.default_language.isEmpty() ? QStringLiteral("en")
                                                                      : settings.default_language);
    selectStoredCode(m_theme, settings.ui_theme.isEmpty() ? QStringLiteral("classic") : settings.ui_theme);
}

// Copies the controls into the working record before the service has answered. After a refused
// save the record therefore holds the new values, matching the controls, and the user can correct
// them and save again.
void ExaminerSettingsPage::onSave()
{
    m_settings.examiner_display_name = m_examinerName->text().trimmed();
    m_settings.organization_name = m_organization->text().trimmed();
    m_settings.online_help_base_url = m_helpUrl->text().trimmed();
    m_settings.default_language = m_language->currentData().toString();
    // Trimming drops blank lines before and after the signature block; line breaks inside it stay.
    m_settings.report_signature_block = m_signature->toPlainText().trimmed();
    m_settings.local_storage_path = m_localStorage->text().trimmed();
    m_settings.attachment_root_path = m_attachmentRoot->text().trimmed();
    m_settings.backup_path = m_backupPath->text().trimmed();
    m_settings.ui_theme = m_theme->currentData().toString();

    const WorkflowResult result = m_service->saveAppSettings(m_settings);
    if (!result.ok) {
        m_ask.warnOver(this, trInterface("Settings"), trInterfaceText(result.message));
        return;
    }
    QString text = trInterface("Settings saved.");
    // Warnings accompany a save that succeeded, so they extend the success text. The first one is
    // shown, even if there are several.
    if (!result.warnings.isEmpty())
        text += QLatin1Char('\n') + trInterfaceText(result.warnings.first());
    m_ask.informOver(this, trInterface("Settings"), text);
}

void ExaminerSettingsPage::onClear()
{
    // A new settings row, made from the one shown: its save is refused if another
    // administrator stored settings since.
    WorkflowAppSettings cleared;
    cleared.row_state = m_settings.row_state;
    // Going through applySettings() replaces the working record as well, so fields without a
    // control are reset along with the visible ones. The stored settings stay as they are until
    // Save Settings.
    applySettings(cleared);
}

void ExaminerSettingsPage::onBrowseLocalStorage()
{
    browseInto(m_localStorage, trInterface("Select Local Storage Path"));
}

void ExaminerSettingsPage::onBrowseAttachmentRoot()
{
    browseInto(m_attachmentRoot, trInterface("Select Attachment Root Path"));
}

void ExaminerSettingsPage::onBrowseBackupPath()
{
    browseInto(m_backupPath, trInterface("Select Backup Path"));
}

void ExaminerSettingsPage::browseInto(QLineEdit *edit, const QString &title)
{
    // The chooser runs while events are still processed, so the edit may be gone when it returns;
    // the guarded pointer then turns null.
    QPointer<QLineEdit> target = edit;
    QString chosen;
    // The order of the conditions matters: the pointer is tested after the chooser has closed. A
    // cancelled or empty choice keeps the old path.
    if (m_ask.chooseFolderOver(this, title, QString(), chosen) && target && !chosen.isEmpty())
        target->setText(chosen);
}

void ExaminerSettingsPage::openExaminerProfiles()
{
    // The dialog is a child of this page. If the page is destroyed while the dialog runs, the
    // dialog goes with it and the pointer becomes null, which makes the delete below a no-op
    // instead of a second delete. For the same reason no member is used after the run.
    QPointer<ExaminerProfileDialog> dialog = new ExaminerProfileDialog(m_service, this, &m_ask);
    m_ask.runDialog(*dialog);
    delete dialog.data();
}
