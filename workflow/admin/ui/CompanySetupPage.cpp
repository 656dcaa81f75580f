/*
 * Builds a form for one company record and moves it between widgets and a revisioned store.
 * Loading fills the widgets, then snapshots them as a baseline; unsaved edits are found by
 * comparing the form with that snapshot. Saving passes the revision number from the last load
 * along with the values, then loads again to pick up the new revision. The loaded flag ties these
 * steps together: it is set only at the end of a complete load, and saving is refused without it.
 */
#include "workflow/admin/ui/CompanySetupPage.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/service/WorkflowService.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeZone>
#include <QVBoxLayout>

namespace {

struct TextField
{
    const char *key;
    const char *label;
    int limit;
    bool leftToRight;
};

// Each key serves three purposes: the map key of its editor, the suffix of the widget's object
// name and the name of the value in the stored JSON. Changing a key therefore also changes which
// stored value is read and written.
const TextField textFields[] = {
    {"company_name", "Company name *", 200, false},
    {"registration_reference", "Company reference", 100, false},
    {"email", "Company email", 254, true},
    {"phone", "Company phone", 100, true},
    {"address", "Company address", 1000, false},
    {"timezone", "Office time zone *", 100, true},
};

}

// Builds the widgets only. The text fields stay empty and saving is refused until reload() has
// completed once.
CompanySetupPage::CompanySetupPage(WorkflowService *service, std::function<void()> openUsers,
                                   QWidget *parent)
    : QWidget(parent), m_service(service), m_store(service), m_openUsers(std::move(openUsers))
{
    setObjectName(QStringLiteral("companySetupPage"));
    setLayoutDirection(uiLayoutDirection());

    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(interfaceText("Set up the company and select its administrator. Every saved "
                                           "revision stays in this application's database."),
                             this);
    intro->setWordWrap(true);
    intro->setTextFormat(Qt::PlainText);
    layout->addWidget(intro);

    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    for (const TextField &field : textFields) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("company_") + QLatin1String(field.key));
        edit->setMaxLength(field.limit);
        if (field.leftToRight)
            edit->setLayoutDirection(Qt::LeftToRight);
        m_fields.insert(QLatin1String(field.key), edit);
        form->addRow(interfaceText(field.label), edit);
    }
    m_language = new QComboBox(this);
    m_language->setObjectName(QStringLiteral("companyLanguage"));
    for (const InterfaceLanguage &language : supportedInterfaceLanguages())
        m_language->addItem(trInterfaceText(language.englishName), language.code);
    form->addRow(interfaceText("Office default language"), m_language);
    m_administrator = new QComboBox(this);
    m_administrator->setObjectName(QStringLiteral("companyAdministrator"));
    form->addRow(interfaceText("Company administrator *"), m_administrator);
    layout->addLayout(form);

    auto *manageUsers = new QPushButton(interfaceText("Manage users and examiner accounts"), this);
    manageUsers->setObjectName(QStringLiteral("companyManageUsers"));
    connect(manageUsers, &QPushButton::clicked, this, [this] {
        if (m_openUsers)
            m_openUsers();
    });
    layout->addWidget(manageUsers);
    auto *save = new QPushButton(interfaceText("Save company revision"), this);
    save->setObjectName(QStringLiteral("companySave"));
    connect(save, &QPushButton::clicked, this, &CompanySetupPage::saveRevision);
    layout->addWidget(save);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("companySetupStatus"));
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);
    layout->addStretch();
}

CompanySetupPage::~CompanySetupPage() = default;

// The administrator is reported as 0 and the language as an empty string when their selector has
// no current item, because an invalid variant converts to those values.
QJsonObject CompanySetupPage::collectValues() const
{
    QJsonObject values;
    for (auto it = m_fields.begin(); it != m_fields.end(); ++it)
        values.insert(it.key(), it.value()->text());
    values.insert(QStringLiteral("manager_user_id"), m_administrator->currentData().toInt());
    values.insert(QStringLiteral("interface_language"), m_language->currentData().toString());
    return values;
}

bool CompanySetupPage::hasUnsavedCompanyChanges() const
{
    return m_loaded && collectValues() != m_baseline;
}

void CompanySetupPage::reload()
{
    QJsonObject setup;
    QString error;
    if (!m_store.loadCompanySetup(setup, error)) {
        // Without a loaded record there is nothing to compare or save against, so the flag, the
        // baseline and the form are reset together.
        m_loaded = false;
        m_baseline = QJsonObject();
        for (QLineEdit *edit : qAsConst(m_fields))
            edit->clear();
        m_administrator->clear();
        m_status->setText(trInterfaceText(error));
        return;
    }
    // This must run before any widget is refilled. The revision number is also left as it was, so
    // a later save still names the revision on which the edits were based.
    if (m_loaded && collectValues() != m_baseline) {
        m_status->setText(interfaceText("Unsaved company changes are retained. Save them before leaving."));
        return;
    }
    // Stays false until the last step, so an early return below, such as a failed user listing,
    // leaves a partly filled page that cannot be saved.
    m_loaded = false;
    m_loadedRevision = setup.value(QStringLiteral("revision")).toVariant().toLongLong();
    for (auto it = m_fields.begin(); it != m_fields.end(); ++it)
        it.value()->setText(setup.value(it.key()).toString());
    // An empty object means no company has been stored yet. The suggested time zone and language
    // become part of the baseline below, so they do not count as unsaved edits.
    if (setup.isEmpty()) {
        m_fields.value(QStringLiteral("timezone"))->setText(QString::fromUtf8(QTimeZone::systemTimeZoneId()));
        m_language->setCurrentIndex(qMax(0, m_language->findData(uiLanguageCode())));
    } else {
        // A stored language that is not offered gives index -1, which leaves the selector without
        // a selection.
        m_language->setCurrentIndex(
            m_language->findData(setup.value(QStringLiteral("interface_language")).toString()));
    }

    m_administrator->clear();
    // The placeholder carries 0, the same number that collectValues() yields when nobody is
    // chosen.
    m_administrator->addItem(interfaceText("Choose an active administrator"), 0);
    QVector<WorkflowUserRecord> users;
    if (!m_service || !m_service->listWorkflowUsers(users).ok) {
        m_status->setText(interfaceText("Cannot load administrator choices."));
        return;
    }
    for (const WorkflowUserRecord &user : qAsConst(users)) {
        if (!user.active_flag || !user.password_configured)
            continue;
        QVector<WorkflowUserRoleRecord> roles;
        if (!m_service->listUserRoles(user.workflow_user_id, roles).ok) {
            m_status->setText(interfaceText("Cannot load administrator choices."));
            return;
        }
        // One active admin role is enough. Leaving the loop at the first match keeps a user with
        // several such roles from being listed twice.
        for (const WorkflowUserRoleRecord &role : qAsConst(roles)) {
            if (role.active_flag && role.role_code == QLatin1String("admin")) {
                m_administrator->addItem(
                    user.display_name + QStringLiteral(" [") + user.login_name + QStringLiteral("]"),
                    user.workflow_user_id);
                break;
            }
        }
    }
    // A stored administrator who no longer qualifies is not in the list, so findData returns -1
    // and qMax turns it into 0, the placeholder.
    m_administrator->setCurrentIndex(
        qMax(0, m_administrator->findData(setup.value(QStringLiteral("manager_user_id")).toInt())));

    // Taken from the widgets rather than from the loaded object, so defaults, missing keys and
    // text cut to a field's limit do not look like edits.
    m_baseline = collectValues();
    m_loaded = true;
    m_status->setText(setup.isEmpty() ? interfaceText("Company setup has not been completed.")
                                      : fillPlaceholders(interfaceText("Company revision %1 loaded."),
                                                         {QString::number(m_loadedRevision)}));
}

void CompanySetupPage::saveRevision()
{
    if (!m_loaded) {
        m_status->setText(interfaceText("Reload company setup before saving."));
        return;
    }
    QString error;
    if (!m_store.saveCompanySetup(collectValues(), m_loadedRevision, error)) {
        m_status->setText(trInterfaceText(error));
        return;
    }
    // The form still differs from the old baseline here. With the flag left set, reload() would
    // treat the values just saved as unsaved edits and return before taking over the new revision
    // number.
    m_loaded = false;
    reload();
    // Comes after reload(), which writes its own message into the same label.
    m_status->setText(interfaceText("Company revision saved. Examination data were not changed."));
}
