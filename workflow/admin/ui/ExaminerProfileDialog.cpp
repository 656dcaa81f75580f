/*
 * Shows an examiner's declared profile, lets the user look through its revisions and saves an
 * edited draft as a new one. Data flows from the account list to the chosen account, then to its
 * revision list and finally to the selected profile, each step resetting those after it. The
 * fields last shown are kept as a baseline, and actions that would replace a changed draft ask
 * first. Because that question can outlast the dialog, its callers check that the dialog still
 * exists before they touch members. Combo indexes are remembered so that a refused change can be
 * undone.
 */
#include "workflow/admin/ui/ExaminerProfileDialog.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/OfficeFlowRow.h"
#include "workflow/exam/ExaminerProfileLabels.h"
#include "workflow/exam/LeftToRightIsolate.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString noticeText()
{
    return trInterface("Declared background only. Credentials are not verified; saving does not grant "
                       "permissions or professional approval.");
}

QString unavailableText()
{
    return trInterfaceText(ExaminerProfileStore::failureText());
}

// Push buttons in a dialog are auto-default unless told otherwise, so pressing Enter in a selector
// could trigger Save or Close. Both flags are cleared to prevent that.
QPushButton *flowButton(const QString &text, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}

ExaminerProfileDialog::ExaminerProfileDialog(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QDialog(parent), m_service(service), m_ask(MessageBoxAskUser::orDefault(ask)), m_store(service),
      m_loadedFields(emptyExaminerProfileFields())
{
    setObjectName(QStringLiteral("examinerProfileDialog"));
    setWindowTitle(trInterface("Examiner professional profiles"));
    setLayoutDirection(uiLayoutDirection());
    resize(1000, 760);

    auto *notice = new QLabel(noticeText(), this);
    notice->setWordWrap(true);
    notice->setTextFormat(Qt::PlainText);

    m_accountCombo = new QComboBox(this);
    m_accountCombo->setObjectName(QStringLiteral("examinerProfileAccount"));
    // Keeps long account entries from setting the width of the dialog.
    m_accountCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_revisionCombo = new QComboBox(this);
    m_revisionCombo->setObjectName(QStringLiteral("examinerProfileRevision"));

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto *fieldsWidget = new QWidget(scroll);
    auto *form = new QFormLayout(fieldsWidget);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    const QStringList keys = examinerProfileFieldKeys();
    const QStringList labels = examinerProfileFieldLabel();
    for (int i = 0; i < keys.size(); ++i) {
        auto *editor = new QPlainTextEdit(fieldsWidget);
        editor->setObjectName(QStringLiteral("examinerProfile_") + keys.at(i));
        editor->setMinimumHeight(55);
        editor->setMaximumHeight(90);
        if (keys.at(i) == QLatin1String("valid_until"))
            editor->setLayoutDirection(Qt::LeftToRight);
        m_editors.insert(keys.at(i), editor);
        // Labels are matched to keys by position, so both lists must keep the same order. A key
        // without a label is shown under its own name.
        form->addRow(i < labels.size() ? labels.at(i) : keys.at(i), editor);
    }
    scroll->setWidget(fieldsWidget);

    m_saveButton = flowButton(trInterface("Save examiner profile revision"),
                              QStringLiteral("examinerProfileSave"), this);
    QPushButton *refresh = flowButton(trInterface("Refresh"), QStringLiteral("examinerProfileRefresh"), this);
    QPushButton *close = flowButton(trInterface("Close"), QString(), this);
    auto *buttons = new OfficeFlowRow;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addWidget(m_saveButton);
    buttons->addWidget(refresh);
    buttons->addWidget(close);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("examinerProfileStatus"));
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(notice);
    layout->addWidget(m_accountCombo);
    layout->addWidget(m_revisionCombo);
    layout->addWidget(scroll, 1);
    layout->addLayout(buttons);
    layout->addWidget(m_status);

    connect(m_accountCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { onAccountChanged(index); });
    connect(m_revisionCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { onRevisionChanged(index); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { onSave(); });
    connect(refresh, &QPushButton::clicked, this, [this] { onRefresh(); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });

    // Puts the editors and the baseline into the same empty state before accounts are loaded.
    showProfile(QJsonObject(), false);
    reloadAccounts(QString());
}

ExaminerProfileDialog::~ExaminerProfileDialog() = default;

// Escape, the Close button and closing the window all arrive here, so one check covers each way of
// dismissing the dialog.
void ExaminerProfileDialog::reject()
{
    QPointer<ExaminerProfileDialog> self = this;
    const bool discard = confirmDiscard();
    if (self && discard)
        QDialog::reject();
}

void ExaminerProfileDialog::showProfile(const QJsonObject &profile, bool editable)
{
    // An empty profile gives revision 0, and onSave() passes this number to the store as the
    // revision on which the draft is based.
    m_loadedRevision = profile.value(QStringLiteral("revision")).toInt();
    m_loadedFields = profile.isEmpty() ? emptyExaminerProfileFields()
                                       : profile.value(QStringLiteral("fields")).toObject();
    for (auto it = m_editors.cbegin(); it != m_editors.cend(); ++it) {
        // Editors are filled from the new baseline, so collectFields() matches it until the user
        // types. The comparison covers keys as well as text, so the baseline needs the same keys
        // as the editors.
        it.value()->setPlainText(m_loadedFields.value(it.key()).toString());
        it.value()->setReadOnly(!editable);
    }
    m_saveButton->setEnabled(editable);
}

void ExaminerProfileDialog::showUnavailable()
{
    // Also clears the draft and disables Save, so fields of an earlier account cannot be saved
    // after a failed load.
    showProfile(QJsonObject(), false);
    m_status->setText(unavailableText());
}

QJsonObject ExaminerProfileDialog::collectFields() const
{
    QJsonObject fields;
    for (auto it = m_editors.cbegin(); it != m_editors.cend(); ++it)
        fields.insert(it.key(), it.value()->toPlainText());
    return fields;
}

// Returns true when the draft may be dropped, at once if nothing was changed. False means that the
// caller must leave everything as it is.
bool ExaminerProfileDialog::confirmDiscard()
{
    if (collectFields() == m_loadedFields)
        return true;
    // The question runs an event loop in which another click or close request can arrive. Such a
    // request is refused instead of opening a second question.
    if (m_questionOpen)
        return false;
    m_questionOpen = true;
    // The dialog may be destroyed by whoever answers; touch no member afterwards in that case.
    QPointer<ExaminerProfileDialog> self = this;
    const bool discard = m_ask.confirmDiscardOver(
        this, trInterface("Examiner professional profiles"),
        trInterface("Discard unsaved examiner profile changes? Cancel keeps the draft."));
    if (!self)
        return false;
    m_questionOpen = false;
    return discard;
}

// Replaces the draft without asking, so callers must have confirmed or saved it first. An account
// that is no longer listed, or an empty one, ends on the placeholder with an empty read-only form.
void ExaminerProfileDialog::reloadAccounts(const QString &preferredAccount)
{
    // Without the blocker, clearing and refilling would call onAccountChanged() for intermediate
    // selections. The final selection is loaded explicitly by loadAccount() instead.
    const QSignalBlocker blocker(m_accountCombo);
    m_accounts = QJsonArray();
    m_accountCombo->clear();
    m_accountCombo->addItem(trInterface("Select examiner"), QString());

    QJsonArray examiners;
    QString error;
    if (!m_store.listExaminers(examiners, error)) {
        // With no account list, the account, the edit permission and the revision selector return
        // to their starting state together, so that no part still refers to the former account.
        m_accountIndex = 0;
        m_currentAccount.clear();
        m_editable = false;
        {
            const QSignalBlocker revisions(m_revisionCombo);
            m_revisionCombo->clear();
            m_revisionCombo->addItem(trInterface("Latest profile (editable when authorized)"), 0);
            m_revisionIndex = 0;
        }
        showUnavailable();
        return;
    }
    m_accounts = examiners;
    int preferred = 0;
    for (const QJsonValue &value : examiners) {
        const QJsonObject examiner = value.toObject();
        const QString account = examiner.value(QStringLiteral("account_uuid")).toString();
        m_accountCombo->addItem(
            fillPlaceholders(QStringLiteral("%1 | %2"),
                             {examiner.value(QStringLiteral("display_name")).toString(), account}),
            account);
        // The placeholder takes index 0, so when the third examiner is the preferred one, count()
        // is 4 after adding it and the index is 3.
        if (!preferredAccount.isEmpty() && account == preferredAccount)
            preferred = m_accountCombo->count() - 1;
    }
    m_accountCombo->setCurrentIndex(preferred);
    // Set by hand because the blocked signal does not reach the slot that normally records it.
    m_accountIndex = preferred;
    loadAccount();
}

void ExaminerProfileDialog::loadAccount()
{
    m_currentAccount = m_accountCombo->currentData().toString();
    // Editing stays off unless the entry of this account in the list grants it; the placeholder
    // and accounts without the flag remain read-only.
    m_editable = false;
    for (const QJsonValue &value : qAsConst(m_accounts)) {
        const QJsonObject examiner = value.toObject();
        if (!m_currentAccount.isEmpty()
            && examiner.value(QStringLiteral("account_uuid")).toString() == m_currentAccount) {
            m_editable = examiner.value(QStringLiteral("editable")).toBool();
            break;
        }
    }

    const QSignalBlocker blocker(m_revisionCombo);
    m_revisionCombo->clear();
    // The data 0 stands for the latest profile. The numbered entries added below carry their own
    // revision number.
    m_revisionCombo->addItem(trInterface("Latest profile (editable when authorized)"), 0);
    m_revisionIndex = 0;
    if (m_currentAccount.isEmpty()) {
        showProfile(QJsonObject(), false);
        return;
    }
    QJsonArray revisions;
    QString error;
    if (!m_store.listProfileRevisions(m_currentAccount, revisions, error)) {
        showUnavailable();
        return;
    }
    for (const QJsonValue &value : qAsConst(revisions)) {
        const QJsonObject entry = value.toObject();
        const int revision = entry.value(QStringLiteral("revision")).toInt();
        m_revisionCombo->addItem(trInterface("Revision") + QLatin1Char(' ') + QString::number(revision)
                                     + QStringLiteral(" | ")
                                     + isolateLeftToRight(entry.value(QStringLiteral("saved_at")).toString()),
                                 revision);
    }
    m_revisionCombo->setCurrentIndex(0);
    loadSelectedRevision();
}

void ExaminerProfileDialog::loadSelectedRevision()
{
    const int revision = m_revisionCombo->currentData().toInt();
    QJsonObject profile;
    QString error;
    // Revision 0 is passed on unchanged to request the latest profile. Without an account the
    // store is not called at all.
    if (m_currentAccount.isEmpty() || !m_store.loadExaminerProfile(m_currentAccount, revision, profile, error)) {
        showUnavailable();
        return;
    }
    // Only the latest profile can be edited, and only for an editable account: choosing revision 3
    // gives m_editable && false, so the fields are read-only and Save is disabled.
    showProfile(profile, m_editable && revision == 0);
    m_status->setText(noticeText());
}

void ExaminerProfileDialog::onAccountChanged(int index)
{
    QPointer<ExaminerProfileDialog> self = this;
    const bool accepted = !m_questionOpen && confirmDiscard();
    if (!self)
        return;
    // The selector already shows the new entry when this slot runs, so a refusal has to put the
    // old one back. The blocker stops that step from calling the slot again and repeating the
    // question.
    if (!accepted) {
        const QSignalBlocker blocker(m_accountCombo);
        m_accountCombo->setCurrentIndex(m_accountIndex);
        return;
    }
    // Recorded once the change is accepted, so it is the entry to return to if the next change is
    // refused.
    m_accountIndex = index;
    loadAccount();
}

// Follows the same steps as an account change, but keeps the account and its revision list and
// loads just the chosen profile.
void ExaminerProfileDialog::onRevisionChanged(int index)
{
    QPointer<ExaminerProfileDialog> self = this;
    const bool accepted = !m_questionOpen && confirmDiscard();
    if (!self)
        return;
    if (!accepted) {
        const QSignalBlocker blocker(m_revisionCombo);
        m_revisionCombo->setCurrentIndex(m_revisionIndex);
        return;
    }
    m_revisionIndex = index;
    loadSelectedRevision();
}

void ExaminerProfileDialog::onRefresh()
{
    if (m_questionOpen)
        return;
    QPointer<ExaminerProfileDialog> self = this;
    const bool discard = confirmDiscard();
    // The account is passed by reference to the member. This works because reloadAccounts()
    // finishes looking for it before loadAccount() assigns the member again.
    if (self && discard)
        reloadAccounts(m_currentAccount);
}

void ExaminerProfileDialog::onSave()
{
    if (m_questionOpen)
        return;
    const QString account = m_currentAccount;
    QString error;
    // A negative revision would turn into a huge number in the unsigned cast, for example -1 into
    // 4294967295 with 32 bits, so it is raised to 0 first.
    if (!m_store.saveExaminerProfile(account, static_cast<unsigned int>(std::max(0, m_loadedRevision)),
                                     collectFields(), error)) {
        // Another program's lock is no fault of the fields: its own text, the draft kept for Save again.
        if (error == QLatin1String(SqliteConnection::busyWriteText()))
            m_status->setText(trInterfaceText(error));
        else
            m_status->setText(trInterface("Profile save refused. Enter a professional name, sources for credential "
                                          "claims and a valid date. Reload after account or revision changes."));
        // Neither failure touches the editors or the baseline, so the draft still counts as
        // unsaved.
        return;
    }
    // Loading again adds the new revision to the list, takes over its number for the next save and
    // makes the stored fields the baseline, so closing afterwards asks nothing.
    reloadAccounts(account);
    // Must follow the reload, which puts the general notice into the same label.
    m_status->setText(trInterface("Examiner profile revision saved. Historical exams and findings were not changed."));
}
