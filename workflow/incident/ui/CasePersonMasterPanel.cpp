/*
 * Shows which person record a case participant is linked to and opens the windows that view,
 * choose or manage people. The ids given to setParticipant drive everything: refreshLinkStatus
 * loads the link for them from the store and derives the summary text and the enabled state of the
 * view and choose buttons. The button handlers run their window through runOnce and refresh
 * afterwards, so the panel follows what the window changed. The link itself is not kept between
 * reads.
 */
#include "workflow/incident/ui/CasePersonMasterPanel.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/incident/ui/PersonLinkDialog.h"
#include "workflow/incident/ui/PersonProfileView.h"
#include "workflow/shell/ui/PersonDirectoryDialog.h"
#include "evidence/SentenceIsolates.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Runs a window made for one modal run and destroys it. The caller may be destroyed while the
// window runs (its owner closed from a handler); false then, and the caller must not go on.
bool runOnce(AskUser &ask, QDialog *dialog, QWidget *caller)
{
    // Both guards are needed because events are still handled during the modal run. If the caller
    // is destroyed, a dialog that is its child goes with it; the guard is then null and the delete
    // below does nothing instead of freeing the dialog twice.
    QPointer<QWidget> callerAlive(caller);
    QPointer<QDialog> window(dialog);
    ask.runDialog(*dialog);
    delete window.data();
    return !callerAlive.isNull();
}

}

CasePersonMasterPanel::CasePersonMasterPanel(WorkflowService *service, bool linkingAllowed,
                                             QWidget *parent, AskUser *ask)
    : QWidget(parent), service(service), store(service), ask(MessageBoxAskUser::orDefault(ask))
{
    setObjectName(QStringLiteral("casePersonMasterPanel"));
    setLayoutDirection(uiLayoutDirection());

    summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("casePersonMasterSummary"));
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    viewButton = new QPushButton(trInterface("View pinned person profile"), this);
    viewButton->setObjectName(QStringLiteral("viewCasePersonProfile"));
    chooseButton = new QPushButton(trInterface("Choose person for case participant"), this);
    chooseButton->setObjectName(QStringLiteral("chooseCasePersonMaster"));
    // The choose button exists even where linking is not allowed, merely hidden, so
    // refreshLinkStatus can switch it without a null check. The manage button is not created in
    // that case and its pointer stays null.
    chooseButton->setVisible(linkingAllowed);
    refreshButton = new QPushButton(trInterface("Refresh"), this);

    auto *row = new QHBoxLayout;
    row->addWidget(viewButton);
    row->addWidget(chooseButton);
    row->addWidget(refreshButton);
    row->addStretch(1);
    if (linkingAllowed) {
        manageButton = new QPushButton(trInterface("Manage people"), this);
        manageButton->setObjectName(QStringLiteral("caseManagePeople"));
        row->addWidget(manageButton);
        connect(manageButton, &QPushButton::clicked, this, &CasePersonMasterPanel::onManage);
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(summary);
    layout->addLayout(row);

    connect(viewButton, &QPushButton::clicked, this, &CasePersonMasterPanel::onView);
    connect(chooseButton, &QPushButton::clicked, this, &CasePersonMasterPanel::onChoose);
    connect(refreshButton, &QPushButton::clicked, this, &CasePersonMasterPanel::refreshLinkStatus);

    // Both ids are still 0 here, so a new panel starts with the hint to select a saved
    // participant.
    refreshLinkStatus();
}

CasePersonMasterPanel::~CasePersonMasterPanel() = default;

void CasePersonMasterPanel::setParticipant(int incident, int casePerson, const QString &name)
{
    // The ids must be stored before the refresh, which reads them. The name is not part of the
    // summary; it is only passed on to the window that chooses a person.
    incidentId = incident;
    casePersonId = casePerson;
    displayName = name;
    refreshLinkStatus();
}

void CasePersonMasterPanel::refreshLinkStatus()
{
    // Everything starts switched off, and each outcome below enables at most one button: choose
    // when there is no link, view when there is one, neither for an unsaved participant or a
    // failed read.
    viewButton->setEnabled(false);
    chooseButton->setEnabled(false);
    summary->clear();
    // An id of 0 or less means there is no saved row to ask about. Incident 12 with participant 0,
    // for example, shows the hint and the store is not called.
    if (incidentId <= 0 || casePersonId <= 0) {
        summary->setText(trInterface("Select a saved case participant. Save case changes before "
                                     "linking a person."));
        return;
    }
    QJsonObject link;
    QString error;
    // A failed read is kept apart from an empty link: the error is shown and choosing stays
    // disabled, so a failure is not mistaken for an unlinked participant.
    if (!store.loadCasePersonLink(incidentId, casePersonId, link, error)) {
        summary->setText(trInterfaceText(error));
        return;
    }
    if (link.isEmpty()) {
        summary->setText(trInterface("No person master is linked to this participant. Existing "
                                     "case details remain unchanged."));
        chooseButton->setEnabled(true);
        return;
    }
    const int revision = link.value(QStringLiteral("revision")).toInt();
    const int latest = link.value(QStringLiteral("latest_revision")).toInt();
    QString text = interfaceTextArgs(
        "Person %1 | profile revision %2",
        {leftToRightValue(link.value(QStringLiteral("person_uuid")).toString()), QString::number(revision)});
    // Pinned revision 2 with latest 3 adds a second line naming revision 3; with 3 and 3 only the
    // first line appears. A missing number reads as 0.
    if (revision < latest)
        text += QLatin1Char('\n')
            + interfaceTextArgs("A newer profile revision (%1) exists. This case still uses its "
                                "pinned revision.",
                                {QString::number(latest)});
    summary->setText(text);
    viewButton->setEnabled(true);
}

void CasePersonMasterPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The link may have changed while the panel was hidden, so it is read again whenever the panel
    // is shown.
    refreshLinkStatus();
}

void CasePersonMasterPanel::onChoose()
{
    if (incidentId <= 0 || casePersonId <= 0)
        return;
    auto *dialog = new PersonLinkDialog(service, incidentId, casePersonId, displayName, this, &ask);
    // After false this panel no longer exists, so not even a refresh may follow.
    if (runOnce(ask, dialog, this))
        refreshLinkStatus();
}

void CasePersonMasterPanel::onManage()
{
    // The directory does not depend on a participant, so there is no id check here. The refresh
    // picks up a newer profile revision if one was saved meanwhile.
    if (runOnce(ask, new PersonDirectoryDialog(service, this, &ask), this))
        refreshLinkStatus();
}

void CasePersonMasterPanel::onView()
{
    QJsonObject link;
    QString error;
    // Loads the link afresh, since it may have changed after the button was enabled. If it is gone
    // or cannot be read, the refresh shows that state and no window opens.
    if (!store.loadCasePersonLink(incidentId, casePersonId, link, error) || link.isEmpty()) {
        refreshLinkStatus();
        return;
    }
    QDialog *window = makePersonProfileDialog(link, QStringLiteral("pinnedPersonProfileDialog"),
                                              trInterface("View pinned person profile"), Qt::Alignment(), this);
    if (runOnce(ask, window, this))
        refreshLinkStatus();
}
