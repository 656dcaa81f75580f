/*
 * Manages workflow accounts: a filtered table above an editor for one account, its password and
 * its roles. reload fills m_users and populateTable draws it; choosing a row copies that record
 * into m_editor and the widgets. m_baseline holds the draft as last loaded or saved, and isDirty
 * compares against it before another account replaces the draft. onSave hashes a typed password on
 * a worker thread, then finishSave stores the account on the page's own thread, lists the users
 * again and reselects the saved row. Id 0 marks an account not saved yet.
 */
#include "workflow/admin/ui/WorkflowUsersPage.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/OfficeFlowRow.h"
#include "workflow/service/WorkflowService.h"
#include "classic/ui/CellTextDirection.h"

#include <QMetaObject>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

// Kept untranslated; each use passes it through trInterface.
const char *const kWorkflowUsersPageTitle = "Workflow Users";

// Gives an empty list for an unsaved account (id 0), without asking the service, and also when the
// listing fails. Roles switched off are left out.
QStringList activeRoleCodes(WorkflowService *service, int userId)
{
    QVector<WorkflowUserRoleRecord> roles;
    QStringList codes;
    if (userId <= 0 || !service->listUserRoles(userId, roles).ok)
        return codes;
    for (const WorkflowUserRoleRecord &role : qAsConst(roles)) {
        if (role.active_flag)
            codes << role.role_code;
    }
    return codes;
}

}

WorkflowUsersPage::WorkflowUsersPage(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent),
      m_service(service),
      m_ask(MessageBoxAskUser::orDefault(ask)),
      m_filter(new QComboBox(this)),
      m_table(new QTableWidget(this)),
      m_displayName(new QLineEdit(this)),
      m_loginName(new QLineEdit(this)),
      m_password(new QLineEdit(this)),
      m_examiner(new QCheckBox(trInterface("Examiner"), this)),
      m_reviewer(new QCheckBox(trInterface("Reviewer"), this)),
      m_supervisor(new QCheckBox(trInterface("Supervisor"), this)),
      m_admin(new QCheckBox(trInterface("Admin"), this)),
      m_active(new QCheckBox(trInterface("Active"), this))
{
    setLayoutDirection(uiLayoutDirection());
    // populateTable tests these entries by index: 0 active, 1 all, 2 inactive. They are added
    // before the signal is connected, so filling the combo does not draw the table.
    m_filter->addItems({trInterface("Active Users"), trInterface("All Users"), trInterface("Inactive Users")});
    auto *newUser = new QPushButton(trInterface("New User"), this);
    auto *duplicateUser = new QPushButton(trInterface("Duplicate User"), this);
    auto *saveUser = new QPushButton(trInterface("Save User"), this);
    m_saveUser = saveUser;
    m_protecting = new QLabel(trInterface("Protecting the password…"), this);
    m_protecting->setObjectName(QStringLiteral("staffProtectingPassword"));
    m_protecting->setTextFormat(Qt::PlainText);
    m_protecting->setVisible(false);

    keepLeftToRight(m_table);
    m_table->setColumnCount(6);
    m_table->setHorizontalHeaderLabels({trInterface("Display Name"), trInterface("Login"), trInterface("Roles"),
                                        trInterface("Password"), trInterface("Last Login"), trInterface("Active")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_displayName->setObjectName(QStringLiteral("staffDisplayName"));
    m_loginName->setObjectName(QStringLiteral("staffLoginName"));
    m_password->setObjectName(QStringLiteral("staffPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(trInterface("Leave blank to keep the current password"));
    // Login names and passwords are typed left to right even when the interface runs right to
    // left.
    m_loginName->setLayoutDirection(Qt::LeftToRight);
    m_password->setLayoutDirection(Qt::LeftToRight);

    auto *layout = new QVBoxLayout(this);
    auto *toolbar = new OfficeFlowRow;
    toolbar->setContentsMargins(0, 0, 0, 0);
    toolbar->setSpacing(8);
    toolbar->addWidget(m_filter);
    toolbar->addWidget(newUser);
    toolbar->addWidget(duplicateUser);
    toolbar->addWidget(saveUser);
    toolbar->addWidget(m_protecting);
    layout->addLayout(toolbar, 0);
    layout->addWidget(m_table, 1);

    auto *editor = new QGroupBox(trInterface("Workflow User Editor"), this);
    auto *form = new QFormLayout(editor);
    form->addRow(trInterface("Display Name"), m_displayName);
    form->addRow(trInterface("Login Name"), m_loginName);
    form->addRow(trInterface("Password"), m_password);
    auto *roles = new QWidget(editor);
    auto *roleRow = new OfficeFlowRow;
    roleRow->setContentsMargins(0, 0, 0, 0);
    roleRow->setSpacing(8);
    for (QCheckBox *box : {m_examiner, m_reviewer, m_supervisor, m_admin})
        roleRow->addWidget(box);
    roles->setLayout(roleRow);
    form->addRow(trInterface("Roles"), roles);
    form->addRow(QString(), m_active);
    auto *notice = new QLabel(trInterface("Create credentialed accounts and assign only the roles required. No developer "
                                          "sign-in is offered in the login screen."),
                              editor);
    notice->setWordWrap(true);
    notice->setStyleSheet(QStringLiteral("color: #54697a;"));
    form->addRow(QString(), notice);
    layout->addWidget(editor, 0);

    connect(m_table, &QTableWidget::itemSelectionChanged, this, &WorkflowUsersPage::onSelectionChanged);
    connect(m_filter, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &WorkflowUsersPage::onFilterChanged);
    connect(newUser, &QPushButton::clicked, this, &WorkflowUsersPage::onNewUser);
    connect(duplicateUser, &QPushButton::clicked, this, &WorkflowUsersPage::onDuplicateUser);
    connect(saveUser, &QPushButton::clicked, this, &WorkflowUsersPage::onSave);
    // Everything that could replace or alter m_editor while a password is being hashed. Disabling
    // the editor group disables the fields inside it as well.
    m_lockedWhileSaving = {m_filter, newUser, duplicateUser, saveUser, m_table, editor};

    // Comes last because it writes to the editor widgets. m_editorLoaded is still false here, so
    // no question about discarding is asked.
    onNewUser();
}

// Destroying a std::thread that is still joinable ends the program, so closing the page during a
// hash waits for it to finish.
WorkflowUsersPage::~WorkflowUsersPage()
{
    if (m_hash.joinable())
        m_hash.join();
}

void WorkflowUsersPage::setSaving(bool saving)
{
    m_saving = saving;
    m_protecting->setVisible(saving);
    for (QWidget *widget : qAsConst(m_lockedWhileSaving))
        widget->setEnabled(!saving);
}

// Leaves the editor alone, so a draft survives a reload. If listing fails, the table is not
// redrawn and the reason is shown.
void WorkflowUsersPage::reload()
{
    const WorkflowResult listed = m_service->listWorkflowUsers(m_users);
    if (!listed.ok) {
        m_ask.warnOver(this, trInterface(kWorkflowUsersPageTitle), trInterfaceText(listed.message));
        return;
    }
    populateTable();
}

void WorkflowUsersPage::populateTable()
{
    // Redrawing changes the selection; without the blocker onSelectionChanged could run halfway
    // through and ask about the draft or load another account.
    const QSignalBlocker blocker(m_table);
    // The pointers refer into m_users, which must not be changed until the rows are built.
    QVector<const WorkflowUserRecord *> kept;
    for (const WorkflowUserRecord &user : qAsConst(m_users)) {
        const int filter = m_filter->currentIndex();
        if ((filter == 0 && !user.active_flag) || (filter == 2 && user.active_flag))
            continue;
        kept.append(&user);
    }
    m_table->clearContents();
    m_table->setRowCount(kept.size());
    for (int row = 0; row < kept.size(); ++row) {
        const WorkflowUserRecord &user = *kept.at(row);
        QStringList roleLabels;
        for (const QString &code : activeRoleCodes(m_service, user.workflow_user_id))
            roleLabels << staffRoleLabel(code);
        auto *name = new QTableWidgetItem(user.display_name);
        // The id on the first column's item ties a row to its account; selectedUser,
        // restoreSelection and selectSavedUser all read it from there.
        name->setData(Qt::UserRole, user.workflow_user_id);
        m_table->setItem(row, 0, name);
        m_table->setItem(row, 1, new QTableWidgetItem(user.login_name));
        m_table->setItem(row, 2, new QTableWidgetItem(roleLabels.join(QStringLiteral(", "))));
        m_table->setItem(row, 3, new QTableWidgetItem(trInterface(user.password_configured ? "Configured" : "Not set")));
        m_table->setItem(row, 4, new QTableWidgetItem(user.last_login_at.isEmpty() ? trInterface("Never")
                                                                                    : user.last_login_at));
        m_table->setItem(row, 5, new QTableWidgetItem(trInterface(user.active_flag ? "Yes" : "No")));
    }
    m_table->resizeColumnsToContents();
}

// Looks the account up by id, because under a filter row numbers differ from positions in m_users:
// with two active users listed first, row 0 of "Inactive Users" is the third entry. The pointer is
// good only until m_users is listed again, so callers copy the record before they open a dialog.
const WorkflowUserRecord *WorkflowUsersPage::selectedUser() const
{
    const int row = m_table->currentRow();
    if (row < 0 || !m_table->item(row, 0))
        return nullptr;
    const int id = m_table->item(row, 0)->data(Qt::UserRole).toInt();
    for (const WorkflowUserRecord &user : m_users) {
        if (user.workflow_user_id == id)
            return &user;
    }
    return nullptr;
}

StaffDraft WorkflowUsersPage::draft() const
{
    StaffDraft d;
    d.displayName = m_displayName->text();
    d.loginName = m_loginName->text();
    d.active = m_active->isChecked();
    d.examiner = m_examiner->isChecked();
    d.reviewer = m_reviewer->isChecked();
    d.supervisor = m_supervisor->isChecked();
    d.admin = m_admin->isChecked();
    return d;
}

// The password is passed separately because the draft, and so the baseline, does not contain it.
bool WorkflowUsersPage::isDirty() const
{
    return isStaffDraftDirty(m_baseline, draft(), m_password->text());
}

void WorkflowUsersPage::loadIntoEditor(const WorkflowUserRecord &user)
{
    m_editor = user;
    m_displayName->setText(user.display_name);
    m_loginName->setText(user.login_name);
    m_password->clear();
    m_password->setPlaceholderText(trInterface(user.password_configured ? "Leave blank to keep the current password"
                                                                        : "Set an initial password"));
    // An account with id 0 starts active and as Examiner. That also holds for a duplicate: its
    // role lookup finds nothing, so the roles of the source are not carried over.
    m_active->setChecked(user.active_flag || user.workflow_user_id == 0);
    const QStringList roles = activeRoleCodes(m_service, user.workflow_user_id);
    m_examiner->setChecked(user.workflow_user_id == 0 || roles.contains(QStringLiteral("examiner")));
    m_reviewer->setChecked(roles.contains(QStringLiteral("reviewer")));
    m_supervisor->setChecked(roles.contains(QStringLiteral("supervisor")));
    m_admin->setChecked(roles.contains(QStringLiteral("admin")));
    // Taken from the widgets once all of them are set, so later comparisons are between widget
    // contents on both sides. Taken earlier, the loading itself would count as an edit.
    m_baseline = staffSnapshot(draft());
    m_editorLoaded = true;
}

bool WorkflowUsersPage::confirmDiscard()
{
    if (!isDirty())
        return true;
    return m_ask.confirmDiscardOver(
        this, trInterface(kWorkflowUsersPageTitle),
        trInterface("Discard unsaved staff changes? Cancel keeps the draft. Nothing is saved automatically."));
}

// Back on the edited account's row, or on none for an account not saved yet.
void WorkflowUsersPage::restoreSelection()
{
    // Going back to the old row must not call onSelectionChanged again, which would repeat the
    // question just answered.
    const QSignalBlocker blocker(m_table);
    m_table->clearSelection();
    // clearSelection leaves the current cell in place, and selectedUser goes by the current row,
    // so that has to be reset too. If the filter hides the edited account, no row is selected.
    m_table->setCurrentCell(-1, -1);
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *item = m_table->item(row, 0);
        if (m_editor.workflow_user_id > 0 && item && item->data(Qt::UserRole).toInt() == m_editor.workflow_user_id) {
            m_table->setCurrentCell(row, 0);
            break;
        }
    }
}

void WorkflowUsersPage::onSelectionChanged()
{
    const WorkflowUserRecord *selected = selectedUser();
    if (!selected)
        return;
    // A copy, since the question below can run an event loop in which m_users is listed again or
    // the page is destroyed. The QPointer covers the second case.
    const WorkflowUserRecord chosen = *selected;
    const bool other = chosen.workflow_user_id != m_editor.workflow_user_id;
    if (other) {
        const QPointer<WorkflowUsersPage> alive(this);
        const bool discard = confirmDiscard();
        if (!alive)
            return;
        if (!discard) {
            restoreSelection();
            return;
        }
    }
    // A dirty draft of the same account stays.
    if (other || !isDirty())
        loadIntoEditor(chosen);
}

void WorkflowUsersPage::onNewUser()
{
    // The question comes before the selection is cleared, so cancelling leaves both the row and
    // the draft as they were.
    if (m_editorLoaded) {
        const QPointer<WorkflowUsersPage> alive(this);
        const bool discard = confirmDiscard();
        if (!alive || !discard)
            return;
    }
    {
        const QSignalBlocker blocker(m_table);
        m_table->clearSelection();
        m_table->setCurrentCell(-1, -1);
    }
    loadIntoEditor(WorkflowUserRecord());
}

void WorkflowUsersPage::onDuplicateUser()
{
    const WorkflowUserRecord *selected = selectedUser();
    if (!selected)
        return;
    // Copies the record as last listed, not the text now in the editor.
    const WorkflowUserRecord source = *selected;
    const QPointer<WorkflowUsersPage> alive(this);
    const bool discard = confirmDiscard();
    if (!alive || !discard)
        return;
    WorkflowUserRecord copy = source;
    // Id 0 makes the copy a new account. Login "anna" becomes "anna_copy", and the password fields
    // are emptied so that the copy does not share the source's password; the editor then asks for
    // an initial one.
    copy.workflow_user_id = 0;
    copy.login_name += QStringLiteral("_copy");
    copy.display_name += QStringLiteral(" Copy");
    copy.password_configured = false;
    copy.password_hash.clear();
    copy.password_salt.clear();
    loadIntoEditor(copy);
    // Unsaved from the start: any later replacement asks.
    m_baseline.clear();
}

void WorkflowUsersPage::onFilterChanged()
{
    populateTable();
}

void WorkflowUsersPage::onSave()
{
    if (m_saving)
        return;
    // Written into the loaded record rather than a fresh one, so its id and the fields the editor
    // does not show are kept. Names are trimmed; the password is not, so spaces in it count.
    m_editor.display_name = m_displayName->text().trimmed();
    m_editor.login_name = m_loginName->text().trimmed();
    m_editor.password = m_password->text();
    m_editor.active_flag = m_active->isChecked();
    QStringList roles;
    // Paired by index with staffRoleCodes(), so the order here must match the order there.
    const QCheckBox *boxes[] = {m_examiner, m_reviewer, m_supervisor, m_admin};
    for (int i = 0; i < 4; ++i) {
        if (boxes[i]->isChecked())
            roles << staffRoleCodes().at(i);
    }
    // With no password typed there is nothing to hash, so the save runs at once, with an empty
    // preparation.
    if (m_editor.password.isEmpty()) {
        finishSave(roles, PreparedPassword());
        return;
    }
    // The hash runs on a thread of its own; the page stays answering (and says so) meanwhile. Its
    // answer comes back through this page's event queue, which the destructor empties after
    // waiting for the thread.
    if (m_hash.joinable())
        m_hash.join();
    // Locks the page before the thread starts: finishSave stores m_editor later, and it must still
    // be the account for which Save was pressed.
    setSaving(true);
    const QString password = m_editor.password;
    // Password and roles are captured by value, so the thread does not read m_editor or a widget.
    // An exception leaving the thread would end the program; a failed hash instead goes on to
    // finishSave as an empty preparation.
    m_hash = std::thread([this, password, roles] {
        auto prepared = std::make_shared<PreparedPassword>();
        try {
            *prepared = PreparedPassword::prepare(password);
        } catch (...) {
            *prepared = PreparedPassword();
        }
        // Queued, so that the widgets and the service are used on the page's thread and not on the
        // worker.
        QMetaObject::invokeMethod(this, [this, roles, prepared] {
            setSaving(false);
            finishSave(roles, *prepared);
        }, Qt::QueuedConnection);
    });
}

void WorkflowUsersPage::finishSave(const QStringList &roles, const PreparedPassword &prepared)
{
    // Dialogs opened below can run an event loop in which the page is destroyed, so this is
    // checked again after them before members are used.
    const QPointer<WorkflowUsersPage> alive(this);
    const WorkflowResult saved = m_service->saveWorkflowUser(m_editor, roles, prepared);
    // The typed password never stays in the record the page keeps.
    m_editor.password.clear();
    if (!alive)
        return;
    // After a failed save the fields and the baseline stay as they are, so the draft still counts
    // as unsaved and can be corrected and saved again.
    if (!saved.ok) {
        m_ask.warnOver(this, trInterface(kWorkflowUsersPageTitle), trInterfaceText(saved.message));
        return;
    }
    // Clearing the field and taking a new baseline makes the draft clean. Only then does
    // onSelectionChanged, reached through selectSavedUser, load the stored record in place of the
    // typed text.
    m_password->clear();
    m_baseline = staffSnapshot(draft());
    const WorkflowResult listed = m_service->listWorkflowUsers(m_users);
    if (!listed.ok)
        m_ask.warnOver(this, trInterface(kWorkflowUsersPageTitle), trInterfaceText(listed.message));
    else
        populateTable();
    if (!alive)
        return;
    if (m_editor.workflow_user_id > 0)
        selectSavedUser(m_editor.workflow_user_id);
    if (!alive)
        return;
    m_ask.informOver(this, trInterface(kWorkflowUsersPageTitle), trInterface("Workflow user saved."));
}

// If the filter hides the account, for example one saved as inactive under "Active Users", no row
// matches and the editor keeps what it shows.
void WorkflowUsersPage::selectSavedUser(int userId)
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *item = m_table->item(row, 0);
        if (item && item->data(Qt::UserRole).toInt() == userId) {
            {
                // Whether setCurrentCell signals depends on which row was selected before.
                // Blocking it and calling onSelectionChanged directly runs that step exactly once
                // in either case.
                const QSignalBlocker blocker(m_table);
                m_table->setCurrentCell(row, 0);
            }
            onSelectionChanged();
            return;
        }
    }
}
