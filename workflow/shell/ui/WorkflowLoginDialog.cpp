/*
 * Signs a user in by login name and password, and offers to create the first administrator while
 * no account has a password. onLogin() opens the attempt on the service, a thread checks the
 * password, and finishSignIn() takes the answer on the dialog's own thread, where it accepts,
 * warns or starts another check. The administrator form works the same way:
 * saveFirstAdministrator() hashes on a second thread and finishFirstAdministrator() has the
 * service create the account. m_checking and m_protecting mark a running thread, lock the fields
 * and hold off a second start. Widgets and the service are used on the dialog's thread alone.
 */
#include "workflow/shell/ui/WorkflowLoginDialog.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/service/PendingSignIn.h"
#include "workflow/service/PreparedPassword.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/WorkflowLoginRules.h"

#include <QDialogButtonBox>
#include <QMetaObject>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Overwrites the characters before letting the text go, so the typed password does not stay
// behind in freed memory more than Qt itself keeps.
void wipe(QString &text)
{
    text.fill(QLatin1Char('\0'));
    text.clear();
}

// Login names and passwords are typed left to right even when the interface runs right to left.
// The administrator's display name uses an ordinary field and follows the interface.
QLineEdit *leftToRightField(QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setLayoutDirection(Qt::LeftToRight);
    return field;
}

}

// Works without a service too: the administrator button then stays hidden and onLogin() does
// nothing.
WorkflowLoginDialog::WorkflowLoginDialog(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QDialog(parent), service(service), ask(MessageBoxAskUser::orDefault(ask))
{
    setWindowTitle(trInterface("Workflow Login"));
    setLayoutDirection(uiLayoutDirection());
    setModal(true);
    resize(420, 220);
    setMinimumSize(400, 200);

    intro = new QLabel(trInterface("Sign in to the workflow shell. Critical workflow actions are "
                                   "attributed to the active logged-in user."),
                       this);
    intro->setWordWrap(true);
    intro->setStyleSheet(QStringLiteral("padding: 8px; border: 1px solid #b8c6d2; background: #f6f9fc;"));

    loginName = leftToRightField(this);
    loginName->setObjectName(QStringLiteral("workflowLoginName"));
    password = leftToRightField(this);
    password->setObjectName(QStringLiteral("workflowLoginPassword"));
    password->setEchoMode(QLineEdit::Password);
    auto *form = new QFormLayout;
    form->addRow(trInterface("Login name"), loginName);
    form->addRow(trInterface("Password"), password);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Kept in a member so that setChecking() can disable it while a check runs.
    signIn = buttons->button(QDialogButtonBox::Ok);
    signIn->setText(trInterface("Sign In"));
    checkingNotice = new QLabel(trInterface("Checking the password…"), this);
    checkingNotice->setObjectName(QStringLiteral("workflowLoginChecking"));
    checkingNotice->setTextFormat(Qt::PlainText);
    checkingNotice->setVisible(false);

    createFirstAdministrator = new QPushButton(trInterface("Create first administrator"), this);
    createFirstAdministrator->setObjectName(QStringLiteral("createFirstAdministrator"));

    // Offered only when the service says for certain that nobody can sign in yet and no
    // account, active or not, has ever had a password.
    bool anyCredentialed = true;
    QVector<WorkflowUserRecord> users;
    // The operands must stay in this order: anyCredentialed has its answer only after the first
    // call. It starts as true, so a failed query cannot pass for "nobody has a password".
    bool offer = service && service->hasCredentialedUsers(anyCredentialed).ok
        && service->listWorkflowUsers(users).ok && !anyCredentialed;
    // One account with a password is enough to withdraw the offer. With two accounts, the second
    // having one, offer goes from true to true to false; an empty list leaves it as it was.
    for (const WorkflowUserRecord &user : users)
        offer = offer && !user.password_configured;
    createFirstAdministrator->setVisible(offer);
    if (offer)
        intro->setText(trInterface("Welcome. Create your first administrator account, then sign in "
                                   "to set up the company and add examiners. No default password "
                                   "is provided."));

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(createFirstAdministrator, 0, Qt::AlignLeft);
    layout->addWidget(checkingNotice);
    layout->addWidget(buttons);

    // The welcome text wraps onto more lines than the usual size holds in some languages.
    if (layout->hasHeightForWidth())
        resize(width(), qMax(height(), layout->totalHeightForWidth(width())));

    // Goes to onLogin() and not to accept(), so the dialog stays open until finishSignIn() has a
    // successful result.
    connect(buttons, &QDialogButtonBox::accepted, this, &WorkflowLoginDialog::onLogin);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(createFirstAdministrator, &QPushButton::clicked, this,
            &WorkflowLoginDialog::onDeveloperBypass);
}

// Destroying a std::thread that is still joinable ends the program, and both threads post to this
// dialog. Joining here, before the base class goes, means an answer can still be queued but is
// discarded with the dialog's other pending events. Closing may therefore wait for a running check
// or hash to end.
WorkflowLoginDialog::~WorkflowLoginDialog()
{
    if (m_check.joinable())
        m_check.join();
    if (m_adminHash.joinable())
        m_adminHash.join();
}

// Locks or unlocks the form for a running check. Cancel is left enabled on purpose of this split:
// done() records a dialog closed in mid-check.
void WorkflowLoginDialog::setChecking(bool checking)
{
    m_checking = checking;
    checkingNotice->setVisible(checking);
    signIn->setEnabled(!checking);
    loginName->setReadOnly(checking);
    password->setReadOnly(checking);
    createFirstAdministrator->setEnabled(!checking);
}

void WorkflowLoginDialog::onLogin()
{
    if (!service || m_checking)
        return;
    if (m_check.joinable())
        m_check.join();
    // Shared between this dialog and the thread, so it lives until the last of them lets go.
    auto pending = std::make_shared<PendingSignIn>();
    QString typed = password->text();
    // The login name is trimmed, the password is passed exactly as typed, spaces included.
    service->beginLogin(loginName->text().trimmed(), typed, *pending);
    wipe(typed);
    setChecking(true);
    // A refused attempt starts no thread, but still ends in finishSignIn(), so its message and
    // signal come from the same place as those of a checked one.
    if (pending->refused) {
        // Nothing to check.
        finishSignIn(pending);
        return;
    }
    startCheck(pending);
}

void WorkflowLoginDialog::startCheck(const std::shared_ptr<PendingSignIn> &pending)
{
    // Assigning to a joinable std::thread would end the program. On a recheck this runs inside the
    // answer the old thread posted as its last act, so the wait is short.
    if (m_check.joinable())
        m_check.join();
    // The check reads nothing but `pending`; its answer comes back through this dialog's event
    // queue, which the destructor empties after waiting for the thread.
    m_check = std::thread([this, pending] {
        // An exception leaving a thread's function would end the program. It becomes a finished
        // check with a negative answer instead, which finishLogin() then handles like any other.
        try {
            pending->checkPassword();
        } catch (...) {
            pending->verified = false;
            pending->checked = true;
        }
        // Queued, so finishSignIn() runs on the dialog's thread, where widgets and the service may
        // be used.
        QMetaObject::invokeMethod(this, [this, pending] { finishSignIn(pending); }, Qt::QueuedConnection);
    });
}

// Accept, Cancel, Escape and the close button all arrive here. Closing during a check marks the
// attempt abandoned. A successful sign-in is not marked, because finishSignIn() clears m_checking
// before it calls accept().
void WorkflowLoginDialog::done(int result)
{
    if (m_checking)
        m_abandoned = true;
    QDialog::done(result);
}

void WorkflowLoginDialog::finishSignIn(const std::shared_ptr<PendingSignIn> &pending)
{
    setChecking(false);
    // finishLogin() is not called for a dialog the user has closed, so a correct password signs
    // nobody in after Cancel. The flag is reset so that the next attempt on this dialog counts
    // again.
    if (m_abandoned) {
        m_abandoned = false;
        emit signInAnswered(false);
        return;
    }
    const WorkflowResult result = service->finishLogin(*pending);
    // Looked at before result.ok: while a recheck is due the result is not the final answer, and
    // neither signal nor message goes out.
    if (pending->recheck) {
        // The account's hash changed during the check: checked again, still off this thread.
        setChecking(true);
        startCheck(pending);
        return;
    }
    if (result.ok) {
        // A sign-in row kept to be written later is said before the office opens.
        if (!result.warnings.isEmpty())
            ask.warnOver(this, trInterface("Workflow Login"), result.warnings.join(QLatin1Char('\n')));
        emit signInAnswered(true);
        accept();
        return;
    }
    // Sent before the warning, so listeners need not wait for the user to dismiss the box.
    emit signInAnswered(false);
    ask.warnOver(this, trInterface("Workflow Login"), trInterfaceText(result.message));
}

// Builds and runs the form for the first administrator. The object names given here are how
// setProtecting(), saveFirstAdministrator() and finishFirstAdministrator() find the fields again;
// a renamed field would come back as null.
void WorkflowLoginDialog::onDeveloperBypass()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("firstAdministratorDialog"));
    dialog.setWindowTitle(trInterface("Create first administrator"));
    dialog.setLayoutDirection(uiLayoutDirection());
    dialog.resize(560, 360);

    auto *text = new QLabel(trInterface("Create a personal administrator account. Use at least 12 "
                                        "characters for the password. This account manages the "
                                        "office: company setup, user accounts and settings."),
                            &dialog);
    text->setWordWrap(true);

    auto *name = new QLineEdit(&dialog);
    name->setObjectName(QStringLiteral("firstAdminName"));
    name->setMaxLength(150);
    auto *login = leftToRightField(&dialog);
    login->setObjectName(QStringLiteral("firstAdminLogin"));
    login->setMaxLength(100);
    auto *secret = leftToRightField(&dialog);
    secret->setObjectName(QStringLiteral("firstAdminPassword"));
    secret->setMaxLength(1024);
    secret->setEchoMode(QLineEdit::Password);
    auto *confirm = leftToRightField(&dialog);
    confirm->setObjectName(QStringLiteral("firstAdminConfirm"));
    // The same cap as the field above, so an overlong paste is cut at the same character in both.
    confirm->setMaxLength(1024);
    confirm->setEchoMode(QLineEdit::Password);

    auto *form = new QFormLayout;
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    form->addRow(trInterface("Administrator name"), name);
    form->addRow(trInterface("Login name"), login);
    form->addRow(trInterface("Password"), secret);
    form->addRow(trInterface("Confirm password"), confirm);

    auto *status = new QLabel(&dialog);
    status->setObjectName(QStringLiteral("firstAdminStatus"));
    // Messages are shown literally, even if they contain something that looks like markup.
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog);

    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(text);
    layout->addLayout(form);
    layout->addWidget(status);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Save does not close the form; finishFirstAdministrator() does, once the account exists. A
    // refusal leaves it open for correction.
    connect(buttons, &QDialogButtonBox::accepted, &dialog,
            [this, &dialog] { saveFirstAdministrator(dialog); });
    // Points to a dialog on this stack frame, so it is set just for the time the form runs.
    m_adminDialog = &dialog;
    ask.runDialog(dialog);
    // Closed while the hash ran: its answer creates nothing.
    m_adminDialog = nullptr;
    // Reset directly because there is no form left to unlock. Left set, it would make
    // saveFirstAdministrator() return at once the next time the form is opened.
    m_protecting = false;
}

// Locks or unlocks the administrator form while the hash runs; with no form open it just records
// the state. Cancel stays enabled. The notice is written on start only, and
// finishFirstAdministrator() clears it.
void WorkflowLoginDialog::setProtecting(bool protecting)
{
    m_protecting = protecting;
    if (!m_adminDialog)
        return;
    auto *status = m_adminDialog->findChild<QLabel *>(QStringLiteral("firstAdminStatus"));
    if (protecting && status)
        status->setText(trInterface("Protecting the password…"));
    if (auto *box = m_adminDialog->findChild<QDialogButtonBox *>())
        box->button(QDialogButtonBox::Save)->setEnabled(!protecting);
    for (const char *field : {"firstAdminName", "firstAdminLogin", "firstAdminPassword", "firstAdminConfirm"}) {
        if (auto *edit = m_adminDialog->findChild<QLineEdit *>(QLatin1String(field)))
            edit->setReadOnly(protecting);
    }
}

void WorkflowLoginDialog::saveFirstAdministrator(QDialog &dialog)
{
    if (m_protecting)
        return;
    auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("firstAdminName"));
    auto *login = dialog.findChild<QLineEdit *>(QStringLiteral("firstAdminLogin"));
    auto *secret = dialog.findChild<QLineEdit *>(QStringLiteral("firstAdminPassword"));
    auto *confirm = dialog.findChild<QLineEdit *>(QStringLiteral("firstAdminConfirm"));
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("firstAdminStatus"));

    // An empty text means the entries are accepted; otherwise it is the message to show, and no
    // thread is started.
    const QString refusal =
        firstAdministratorRefusal(name->text(), login->text(), secret->text(), confirm->text());
    if (!refusal.isEmpty()) {
        status->setText(trInterfaceText(refusal));
        return;
    }

    // The hash runs on a thread of its own while the dialog says so; its answer comes back through
    // this dialog's event queue, which the destructor empties after waiting for the thread.
    if (m_adminHash.joinable())
        m_adminHash.join();
    // Set before the thread starts, since finishFirstAdministrator() ignores an answer that
    // arrives while the flag is off.
    setProtecting(true);
    // Plain copies for the thread, which must not read widgets. Name and login are trimmed, the
    // password is not.
    const QString typed = secret->text();
    const QString adminName = name->text().trimmed();
    const QString adminLogin = login->text().trimmed();
    m_adminHash = std::thread([this, typed, adminName, adminLogin] {
        auto prepared = std::make_shared<PreparedPassword>();
        // A failure here must not leave the thread as an exception. An empty PreparedPassword goes
        // back in its place, so the form is unlocked and the service decides on the result.
        try {
            *prepared = PreparedPassword::prepare(typed);
        } catch (...) {
            *prepared = PreparedPassword();
        }
        QMetaObject::invokeMethod(this, [this, adminName, adminLogin, prepared] {
            finishFirstAdministrator(adminName, adminLogin, *prepared);
        }, Qt::QueuedConnection);
    });
}

void WorkflowLoginDialog::finishFirstAdministrator(const QString &adminName, const QString &adminLogin,
                                                   const PreparedPassword &prepared)
{
    // The form was closed before the hash was ready: nothing is created.
    if (!m_adminDialog || !m_protecting)
        return;
    setProtecting(false);
    QDialog &dialog = *m_adminDialog;
    auto *secret = dialog.findChild<QLineEdit *>(QStringLiteral("firstAdminPassword"));
    auto *confirm = dialog.findChild<QLineEdit *>(QStringLiteral("firstAdminConfirm"));
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("firstAdminStatus"));
    status->clear();

    WorkflowUserRecord record;
    record.workflow_user_id = 0;
    record.display_name = adminName;
    record.login_name = adminLogin;
    // Still the text that was hashed: the fields were read-only until setProtecting(false) above,
    // and no input is handled between that call and this line.
    record.password = secret->text();
    record.password_configured = false;
    record.active_flag = true;
    // Without a service the failure has an empty message and the form stays open.
    const WorkflowResult result = service ? service->createFirstAdministrator(record, prepared)
                                          : WorkflowResult::failure(QString());
    // Done before the result is looked at, so success and failure both drop the passwords. After a
    // failure the user types them again, while name and login are still there.
    wipe(record.password);
    wipe(record.password_hash);
    secret->clear();
    confirm->clear();

    if (!result.ok) {
        status->setText(trInterfaceText(result.message));
        return;
    }
    // Carries the login name over to the sign-in form, but not the password: creating the account
    // does not sign anyone in. The button goes because an account now exists.
    loginName->setText(adminLogin);
    createFirstAdministrator->hide();
    intro->setText(trInterface("Administrator created. Sign in with the new account."));
    dialog.accept();
}
