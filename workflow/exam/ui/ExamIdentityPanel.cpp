/*
 * Binds an examiner and the linked person to a saved exam for good, and shows what was bound.
 * refresh is the centre: it looks for a frozen identity first and, only if there is none, asks for
 * a preview whose examiners fill the selector. m_preview is empty unless the exam can be frozen;
 * it gates the buttons and goes back to the store with the chosen user in freezeIdentity. Message
 * boxes and dialogs run their own event loops, so the panel may change or disappear while one is
 * open, and freezeIdentity checks for both afterwards.
 */
#include "workflow/exam/ui/ExamIdentityPanel.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/OfficeFlowRow.h"
#include "workflow/exam/ExaminerProfileLabels.h"
#include "workflow/incident/ui/PersonProfileView.h"
#include "evidence/SentenceIsolates.h"

#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char kExamIdentityPanelTitle[] = "Exam identity snapshot";

// JSON numbers are doubles; they are printed as whole numbers, so revision 3 reads "3". A missing
// value, null, a boolean or an object gives an empty string.
QString jsonText(const QJsonValue &value)
{
    if (value.isDouble())
        return QString::number(value.toVariant().toLongLong());
    return value.toString();
}

// Going through QVariant also accepts a number stored as text: "12" gives 12. A missing value
// gives 0, which the checks for ids and revisions treat as none.
int jsonInt(const QJsonValue &value)
{
    return value.toVariant().toInt();
}

// Runs a dialog made for one modal run, then destroys it; false when the caller went away
// meanwhile.
bool runOnce(AskUser &ask, QDialog *dialog, QWidget *caller)
{
    QPointer<QWidget> callerAlive(caller);
    // A dialog that is a child of the caller dies with it. The pointer is then null and the delete
    // below does nothing, instead of destroying the dialog twice.
    QPointer<QDialog> window(dialog);
    ask.runDialog(*dialog);
    delete window.data();
    return !callerAlive.isNull();
}

} // namespace

ExamIdentityPanel::ExamIdentityPanel(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent),
      m_service(service),
      m_profiles(service),
      m_identities(service),
      m_ask(MessageBoxAskUser::orDefault(ask))
{
    setObjectName(QStringLiteral("examIdentityPanel"));
    setLayoutDirection(uiLayoutDirection());

    auto *title = new QLabel(trInterface(kExamIdentityPanelTitle), this);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("examIdentityStatus"));
    // Plain text keeps the line breaks of the frozen state and shows stored names literally, even
    // if they contain markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_examiner = new QComboBox(this);
    m_examiner->setObjectName(QStringLiteral("examIdentityExaminer"));
    m_examiner->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Its items are a name and an account id: kept left to right.
    m_examiner->setLayoutDirection(Qt::LeftToRight);
    m_freeze = new QPushButton(trInterface("Freeze examiner and person for this exam"), this);
    m_freeze->setObjectName(QStringLiteral("freezeExamIdentity"));
    m_viewPerson = new QPushButton(trInterface("View exam person snapshot"), this);
    m_viewPerson->setObjectName(QStringLiteral("viewExamPersonSnapshot"));
    auto *refreshButton = new QPushButton(trInterface("Refresh"), this);
    m_viewProfile = new QPushButton(trInterface("View examiner professional profile"), this);
    m_viewProfile->setObjectName(QStringLiteral("viewExaminerProfessionalProfile"));

    auto *row = new OfficeFlowRow;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_examiner);
    row->addWidget(m_freeze);
    row->addWidget(m_viewPerson);
    row->addWidget(refreshButton);
    row->addWidget(m_viewProfile);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(title);
    layout->addWidget(m_status);
    layout->addLayout(row);
    layout->addStretch(1);
    // Never squeezed below its text: the frozen state is three lines.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);

    connect(refreshButton, &QPushButton::clicked, this, &ExamIdentityPanel::refresh);
    connect(m_freeze, &QPushButton::clicked, this, &ExamIdentityPanel::freezeIdentity);
    connect(m_viewPerson, &QPushButton::clicked, this, &ExamIdentityPanel::showPersonSnapshot);
    connect(m_viewProfile, &QPushButton::clicked, this, &ExamIdentityPanel::showExaminerProfile);
    // Fires for changes made from code as well, so refresh, chooseExaminer and dropChosenExaminer
    // update the buttons without doing it themselves.
    connect(m_examiner, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ExamIdentityPanel::onExaminerChanged);

    // No button has been disabled up to here; this puts them and the selector into their proper
    // state.
    refresh();
}

ExamIdentityPanel::~ExamIdentityPanel() = default;

// Refreshes even when the ids are unchanged, which drops the chosen examiner. A caller that wants
// to keep the choice reads chosenExaminer before and passes it to chooseExaminer after.
void ExamIdentityPanel::setExamContext(int incidentId, int examId, int casePersonId)
{
    m_incidentId = incidentId;
    m_examId = examId;
    m_casePersonId = casePersonId;
    refresh();
}

// The stored state may have changed while the panel was hidden, so it is read again on showing.
// This too resets the choice.
void ExamIdentityPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

// Gives 0 for the "Select examiner" entry and for an empty selector, whose data is invalid.
int ExamIdentityPanel::selectedUserId() const
{
    return m_examiner->currentData().toInt();
}

// Looks the user up in the current preview. An empty object means not found, and the callers test
// for that.
QJsonObject ExamIdentityPanel::previewExaminer(int userId) const
{
    const QJsonArray examiners = m_preview.value(QStringLiteral("examiners")).toArray();
    for (const QJsonValue &value : examiners) {
        const QJsonObject examiner = value.toObject();
        if (jsonInt(examiner.value(QStringLiteral("user_id"))) == userId)
            return examiner;
    }
    return {};
}

// 0 means no choice. The selector is enabled only once refresh has filled it from a preview, so a
// disabled one never reports a user.
int ExamIdentityPanel::chosenExaminer() const
{
    return m_examiner->isEnabled() ? std::max(0, selectedUserId()) : 0;
}

// Picks an examiner again after a refresh. An id that is no longer in the list is ignored and the
// current entry stays.
void ExamIdentityPanel::chooseExaminer(int userId)
{
    const int index = m_examiner->isEnabled() && userId > 0 ? m_examiner->findData(userId) : -1;
    if (index >= 0)
        m_examiner->setCurrentIndex(index);
}

// Entry 0 is the "Select examiner" placeholder, so choosing it turns the freeze button off through
// the change handler.
void ExamIdentityPanel::dropChosenExaminer()
{
    if (m_examiner->count() > 0)
        m_examiner->setCurrentIndex(0);
}

// Turns everything off first and then enables only what the loaded state allows, so each early
// return leaves a panel on which nothing can be frozen. The order is: ids missing, load failed,
// already frozen, cannot be frozen, ready to choose.
void ExamIdentityPanel::refresh()
{
    // The freeze is final: every refresh starts with no examiner chosen, so that one is always picked
    // explicitly against the list as it stands now.
    m_preview = QJsonObject();
    {
        // Emptied first so that the selector's change handler sees no preview.
        m_examiner->clear();
    }
    m_examiner->hide();
    m_examiner->setEnabled(false);
    m_freeze->setEnabled(false);
    m_viewPerson->setEnabled(false);
    m_viewProfile->setEnabled(false);

    if (m_incidentId < 1 || m_examId < 1 || m_casePersonId < 1) {
        m_status->setText(trInterface("Save and select an exam with a linked person before freezing its identity."));
        return;
    }
    QJsonObject identity;
    QString error;
    if (!m_identities.loadExamIdentity(m_incidentId, m_examId, identity, error)) {
        m_status->setText(trInterfaceText(error));
        return;
    }
    // A successful load with an empty object means that nothing is frozen yet; a failed load has
    // already returned above.
    if (!identity.isEmpty()) {
        // The page may hold a participant who is not saved yet. A frozen identity of another
        // person must not be shown as belonging to that selection, so both view buttons stay off.
        if (jsonInt(identity.value(QStringLiteral("case_person_id"))) == m_casePersonId) {
            m_status->setText(interfaceTextArgs(
                "Frozen examiner: %1\nAccount: %2\nPerson %3 revision %4",
                {jsonText(identity.value(QStringLiteral("examiner_display_name"))),
                 leftToRightValue(jsonText(identity.value(QStringLiteral("examiner_account_uuid")))),
                 leftToRightValue(jsonText(identity.value(QStringLiteral("person_uuid")))),
                 jsonText(identity.value(QStringLiteral("person_revision")))}));
            m_viewPerson->setEnabled(true);
            // Revision 0 means that no professional profile was preserved with the freeze.
            m_viewProfile->setEnabled(jsonInt(identity.value(QStringLiteral("professional_profile_revision"))) > 0);
        } else {
            m_status->setText(
                trInterface("Unsaved participant selection differs from the saved exam. Save or cancel the changes."));
        }
        return;
    }
    QJsonObject preview;
    // A failed preview and one for another person end in the same message; the store's own error
    // text is not shown here.
    if (!m_identities.previewExamIdentity(m_incidentId, m_examId, preview, error)
        || jsonInt(preview.value(QStringLiteral("case_person_id"))) != m_casePersonId) {
        m_status->setText(trInterface(
            "Only an unstarted saved exam with a valid linked person can be frozen. Save or reload the exam."));
        return;
    }
    // Set before the entries are added, because the first addItem makes that entry current and
    // runs the change handler, which reads m_preview.
    m_preview = preview;
    // Once the exam's session starts the identity can no longer be frozen, so the examiner is told now.
    m_status->setText(trInterface("No exam identity is frozen. Select an eligible examiner explicitly and freeze "
                                  "before Open Live Exam; a started exam can no longer be frozen. The legacy "
                                  "examiner text remains unchanged."));
    // User id 0 marks the placeholder; freezing and the profile button require an id above 0.
    m_examiner->addItem(trInterface("Select examiner"), 0);
    const QJsonArray examiners = m_preview.value(QStringLiteral("examiners")).toArray();
    for (const QJsonValue &value : examiners) {
        const QJsonObject examiner = value.toObject();
        m_examiner->addItem(fillPlaceholders(QStringLiteral("%1 | %2"),
                                             {jsonText(examiner.value(QStringLiteral("display_name"))),
                                              jsonText(examiner.value(QStringLiteral("account_uuid")))}),
                            jsonInt(examiner.value(QStringLiteral("user_id"))));
    }
    // Room for the whole account id; measured text alone leaves its last characters clipped.
    int longest = 0;
    for (int i = 0; i < m_examiner->count(); ++i)
        longest = std::max(longest, m_examiner->itemText(i).size());
    // Counted in characters: a longest entry of 45 gives a minimum of 47.
    m_examiner->setMinimumContentsLength(longest + 2);
    m_examiner->setCurrentIndex(0);
    m_examiner->show();
    // Comes last because chosenExaminer and chooseExaminer take an enabled selector to mean that
    // the list is complete.
    m_examiner->setEnabled(true);
}

void ExamIdentityPanel::onExaminerChanged()
{
    // While refresh empties the selector the preview is already gone, so the button goes off
    // whichever user was selected.
    m_freeze->setEnabled(!m_preview.isEmpty() && selectedUserId() > 0);
    updateProfileButton();
}

void ExamIdentityPanel::updateProfileButton()
{
    m_viewProfile->setEnabled(false);
    const int userId = selectedUserId();
    if (m_preview.isEmpty() || userId < 1)
        return;
    const QJsonObject examiner = previewExaminer(userId);
    // A profile can be viewed only if the examiner has one: revision 3 enables the button, 0
    // leaves it off. The examiner can be frozen in either case.
    m_viewProfile->setEnabled(!examiner.isEmpty() && jsonInt(examiner.value(QStringLiteral("profile_revision"))) > 0);
}

// Asks for confirmation and then binds exactly what was asked about. Ids, user and preview are
// copied beforehand, since the members can change while the box is open.
void ExamIdentityPanel::freezeIdentity()
{
    const int userId = selectedUserId();
    if (m_preview.isEmpty() || userId < 1)
        return;
    const QJsonObject preview = m_preview;
    const int incidentId = m_incidentId;
    const int examId = m_examId;
    const int casePersonId = m_casePersonId;
    QPointer<ExamIdentityPanel> alive(this);

    const QJsonObject profile = preview.value(QStringLiteral("profile")).toObject();
    QString question = interfaceTextArgs(
        "Freeze exam %1 with examiner %2 and person %3 revision %4? This is immutable. No recording starts and no "
        "professional approval is granted.",
        {QString::number(examId), m_examiner->currentText(),
         leftToRightValue(jsonText(profile.value(QStringLiteral("person_uuid")))),
         jsonText(profile.value(QStringLiteral("revision")))});
    const QJsonObject examiner = previewExaminer(userId);
    // Adds a line saying whether a professional profile will be preserved, decided by the revision
    // in the same preview that is sent to the store.
    if (!examiner.isEmpty()) {
        const int revision = jsonInt(examiner.value(QStringLiteral("profile_revision")));
        question += QLatin1Char('\n')
                    + (revision > 0 ? interfaceTextArgs("Professional profile revision %1 will be preserved. "
                                                        "Credentials are not verified.",
                                                        {QString::number(revision)})
                                    : trInterface("No professional profile will be preserved. Credentials are not "
                                                  "verified."));
    }
    const bool yes = m_ask.confirmYesCancelOver(this, trInterface(kExamIdentityPanelTitle), question);
    // `alive` is tested before any member is read; the panel may have been destroyed while the box
    // was open.
    if (!yes || !alive)
        return;
    // The answer holds only for the state that was on show. If the box asked about exam 7 and the
    // context has since moved to exam 8, or the preview was reloaded with other content, nothing
    // is bound and the panel starts over.
    if (m_incidentId != incidentId || m_examId != examId || m_casePersonId != casePersonId || m_preview != preview) {
        refresh();
        return;
    }
    QString error;
    const bool bound = m_identities.bindExamIdentity(incidentId, examId, userId, preview, error);
    // Refreshes after success and failure alike. The error text has to be set afterwards, because
    // refresh writes m_status itself.
    refresh();
    if (!bound)
        m_status->setText(trInterfaceText(error));
}

// Loads the identity again instead of relying on what the last refresh saw. If it is missing or
// belongs to another person, refresh shows the current state in place of the dialog.
void ExamIdentityPanel::showPersonSnapshot()
{
    QJsonObject identity;
    QString error;
    if (!m_identities.loadExamIdentity(m_incidentId, m_examId, identity, error) || identity.isEmpty()
        || jsonInt(identity.value(QStringLiteral("case_person_id"))) != m_casePersonId) {
        refresh();
        return;
    }
    QDialog *dialog = makePersonProfileDialog(identity.value(QStringLiteral("profile")).toObject(),
                                              QStringLiteral("examPersonSnapshotDialog"),
                                              trInterface("View exam person snapshot"), Qt::AlignRight, this);
    // The result can be ignored, as nothing here uses the panel after the dialog closes.
    runOnce(m_ask, dialog, this);
}

// Shows the profile revision preserved with the frozen identity, or, when nothing is frozen, the
// one the preview names for the chosen examiner.
void ExamIdentityPanel::showExaminerProfile()
{
    QJsonObject identity;
    QString error;
    if (!m_identities.loadExamIdentity(m_incidentId, m_examId, identity, error)) {
        refresh();
        return;
    }
    if (!identity.isEmpty()) {
        if (jsonInt(identity.value(QStringLiteral("case_person_id"))) != m_casePersonId) {
            refresh();
            return;
        }
        // Asks for the frozen revision by number, so the dialog matches the exam even if the
        // examiner's profile has moved on since.
        showExaminerProfileReadDialog(m_service, jsonText(identity.value(QStringLiteral("examiner_account_uuid"))),
                                      jsonInt(identity.value(QStringLiteral("professional_profile_revision"))), this,
                                      m_ask);
        return;
    }
    const QJsonObject examiner = previewExaminer(selectedUserId());
    if (examiner.isEmpty())
        return;
    showExaminerProfileReadDialog(m_service, jsonText(examiner.value(QStringLiteral("account_uuid"))),
                                  jsonInt(examiner.value(QStringLiteral("profile_revision"))), this, m_ask);
}

// Loads one revision of a profile and shows it read-only until closed. The parent is used for the
// warning and owns the dialog.
void showExaminerProfileReadDialog(WorkflowService *service, const QString &accountUuid, int revision,
                                   QWidget *parent, AskUser &ask)
{
    QJsonObject profile;
    bool loaded = false;
    // A revision below 1 stands for no profile: the store is not asked and the warning appears.
    if (revision >= 1) {
        ExaminerProfileStore store(service);
        QString error;
        // An empty profile counts as unavailable even if the store reports success.
        loaded = store.loadExaminerProfile(accountUuid, revision, profile, error) && !profile.isEmpty();
    }
    if (!loaded) {
        ask.warnOver(parent, trInterface("Examiner professional profiles"),
                     trInterface("Examiner profile unavailable or changed. Reload and check your account, selected "
                                 "examiner and the user key."));
        return;
    }
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("examinerProfileReadDialog"));
    dialog->setWindowTitle(trInterface("View examiner professional profile"));
    dialog->setLayoutDirection(uiLayoutDirection());
    dialog->resize(900, 650);
    auto *notice = new QLabel(trInterface("Declared background only. Credentials are not verified; saving does not "
                                          "grant permissions or professional approval."),
                              dialog);
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    auto *text = new QPlainTextEdit(dialog);
    text->setObjectName(QStringLiteral("examinerProfileReadText"));
    text->setReadOnly(true);
    text->setLayoutDirection(Qt::LeftToRight);
    QStringList lines{trInterface("Revision") + QStringLiteral(": ") + QString::number(revision)};
    const QStringList keys = examinerProfileFieldKeys();
    const QStringList labels = examinerProfileFieldLabel();
    const QJsonObject fields = profile.value(QStringLiteral("fields")).toObject();
    // Keys and labels are matched by position, and the shorter list sets the end. The leading line
    // break together with the join puts a blank line before each field: "Revision: 3", blank,
    // label, value.
    for (int i = 0; i < keys.size() && i < labels.size(); ++i)
        lines << QStringLiteral("\n") + labels.at(i) + QLatin1Char('\n') + jsonText(fields.value(keys.at(i)));
    text->setPlainText(lines.join(QLatin1Char('\n')));
    auto *close = new QPushButton(trInterface("Close"), dialog);
    // Only ends the modal run; runOnce destroys the dialog afterwards.
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(notice);
    layout->addWidget(text, 1);
    layout->addWidget(close, 0, Qt::AlignRight);
    runOnce(ask, dialog, parent);
}
