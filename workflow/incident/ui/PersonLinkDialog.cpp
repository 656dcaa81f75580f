/*
 * Lets the operator page through people, look at one profile and link that exact revision to a
 * case participant. Selecting a list item loads the profile into chosen, which feeds both the
 * profile view and the later confirmation. The Confirm button is enabled only while chosen holds a
 * loaded profile, and paging, a new selection or a failed link empties it again. The dialog is
 * accepted only after the store has written the link.
 */
#include "workflow/incident/ui/PersonLinkDialog.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/incident/ui/PersonProfileView.h"
#include "classic/ui/CellTextDirection.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

PersonLinkDialog::PersonLinkDialog(WorkflowService *service, int incidentId, int casePersonId,
                                   const QString &displayName, QWidget *parent, AskUser *ask)
    : QDialog(parent), service(service), store(service), ask(MessageBoxAskUser::orDefault(ask)),
      incidentId(incidentId), casePersonId(casePersonId), displayName(displayName)
{
    setObjectName(QStringLiteral("personLinkDialog"));
    setWindowTitle(trInterface("Choose person for case participant"));
    setLayoutDirection(uiLayoutDirection());
    resize(1100, 720);

    auto *header = new QLabel(interfaceTextArgs("Case %1 | participant %2 | %3",
                                                {QString::number(incidentId),
                                                 QString::number(casePersonId), displayName}),
                              this);
    // Plain text keeps a name that contains markup characters from being rendered as rich text.
    header->setTextFormat(Qt::PlainText);
    header->setWordWrap(true);
    people = new QListWidget(this);
    people->setObjectName(QStringLiteral("linkPersonChoices"));
    followLayoutDirection(people);
    previousButton = new QPushButton(trInterface("Previous"), this);
    nextButton = new QPushButton(trInterface("Next"), this);
    profileView = new PersonProfileView(this);
    status = new QLabel(this);
    status->setObjectName(QStringLiteral("linkPersonStatus"));
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    confirmButton = new QPushButton(trInterface("Confirm identity link"), this);
    confirmButton->setObjectName(QStringLiteral("confirmPersonLink"));
    auto *cancel = new QPushButton(trInterface("Cancel"), this);

    auto *paging = new QHBoxLayout;
    paging->addWidget(previousButton);
    paging->addWidget(nextButton);
    auto *left = new QVBoxLayout;
    left->addWidget(people);
    left->addLayout(paging);
    auto *middle = new QHBoxLayout;
    middle->addLayout(left, 1);
    middle->addWidget(profileView, 3);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(confirmButton);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(header);
    layout->addLayout(middle, 1);
    layout->addWidget(status);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(previousButton, &QPushButton::clicked, this, &PersonLinkDialog::onPrevious);
    connect(nextButton, &QPushButton::clicked, this, &PersonLinkDialog::onNext);
    connect(people, &QListWidget::currentItemChanged, this, [this] { choosePerson(); });
    connect(confirmButton, &QPushButton::clicked, this, &PersonLinkDialog::confirmLink);

    // Runs before the link check below, because it sets the paging buttons and the status text,
    // which that check must be able to override.
    reloadPeople();

    QJsonObject link;
    QString error;
    // A failed read and an existing link end the same way: list, paging and Confirm are all
    // disabled, which leaves Cancel as the way out.
    if (!store.loadCasePersonLink(incidentId, casePersonId, link, error) || !link.isEmpty()) {
        clearChosenPerson();
        people->setEnabled(false);
        previousButton->setEnabled(false);
        nextButton->setEnabled(false);
        status->setText(trInterface("This case participant is unavailable or already linked. "
                                    "Reload the case before continuing."));
    }
}

PersonLinkDialog::~PersonLinkDialog() = default;

// Drops the profile, its display and the permission to confirm together, so that Confirm can't act
// on a person who is no longer shown. The status text is left alone, so callers can set their own
// message before or after.
void PersonLinkDialog::clearChosenPerson()
{
    chosen = QJsonObject();
    profileView->showProfile(QJsonObject());
    confirmButton->setEnabled(false);
}

void PersonLinkDialog::reloadPeople()
{
    clearChosenPerson();
    {
        // Clearing and refilling the list can change its current item, which would run
        // choosePerson and load a profile nobody picked. The blocker holds these signals back
        // until the block ends.
        const QSignalBlocker blocker(people);
        people->clear();
        QJsonArray page;
        QString error;
        // On failure the list is already empty and both paging buttons go off, with the store's
        // error left as the status.
        if (!store.listPeople(page, error, offset)) {
            status->setText(trInterfaceText(error));
            previousButton->setEnabled(false);
            nextButton->setEnabled(false);
            return;
        }
        for (const QJsonValue &entry : page) {
            const QJsonObject person = entry.toObject();
            const QString uuid = person.value(QStringLiteral("person_uuid")).toString();
            const QString text = person.value(QStringLiteral("name")).toString()
                + QStringLiteral(" [") + uuid + QLatin1Char(']');
            auto *item = new QListWidgetItem(text, people);
            item->setData(Qt::UserRole, uuid);
            item->setToolTip(text);
        }
        // No row starts out selected, so a person has to be picked on purpose.
        people->setCurrentRow(-1);
        previousButton->setEnabled(offset > 0);
        // A full page is taken as a sign that more may follow. If the directory holds exactly
        // pageSize people, Next stays enabled on the first page and leads to an empty one, where
        // it is disabled and Previous leads back.
        nextButton->setEnabled(page.size() == PersonMasterStore::pageSize);
    }
    status->setText(trInterface("Select and review a person, then explicitly confirm the identity "
                                "link. No matching by name is performed."));
}

void PersonLinkDialog::choosePerson()
{
    // Cleared before loading, so that a failed load can't leave the former person confirmable
    // under the new selection.
    clearChosenPerson();
    QListWidgetItem *item = people->currentItem();
    if (!item)
        return;
    QJsonObject person;
    QString error;
    if (!store.loadPerson(item->data(Qt::UserRole).toString(), person, error, 0)) {
        status->setText(trInterfaceText(error));
        return;
    }
    chosen = person;
    profileView->showProfile(chosen);
    confirmButton->setEnabled(true);
}

void PersonLinkDialog::confirmLink()
{
    if (chosen.isEmpty())
        return;
    // The uuid and revision come from the loaded profile, not from the list item, so the link is
    // made to the revision that was on screen. A profile saved later doesn't slip in.
    const QString uuid = chosen.value(QStringLiteral("person_uuid")).toString();
    const int revision = chosen.value(QStringLiteral("revision")).toInt();
    // A missing level in this chain yields an empty object and in the end an empty name, which
    // leaves the last line of the question blank.
    const QString name = chosen.value(QStringLiteral("facts"))
                             .toObject()
                             .value(QStringLiteral("preferred_name"))
                             .toObject()
                             .value(QStringLiteral("value"))
                             .toString();
    // For incident 12 and participant 34 the second line reads "12 / 34 / " and the display name;
    // the third gives the person's uuid and the revision, such as 3.
    const QStringList lines = {
        trInterface("Confirm this identity link. Existing case details and historical "
                    "examinations will not be rewritten."),
        QString::number(incidentId) + QStringLiteral(" / ") + QString::number(casePersonId)
            + QStringLiteral(" / ") + displayName,
        uuid + QStringLiteral(" / ") + QString::number(revision),
        name,
    };
    // The question is modal: the dialog's owner may close it meanwhile.
    QPointer<PersonLinkDialog> alive(this);
    const bool yes = ask.confirmYesCancelOver(this, trInterface("People"), lines.join(QLatin1Char('\n')));
    // The pointer is tested before any member is touched. A declined question keeps the chosen
    // profile, so Confirm can be pressed again.
    if (!alive || !yes)
        return;
    QString error;
    if (store.linkPersonToCase(uuid, revision, incidentId, casePersonId, error)) {
        accept();
        return;
    }
    // After a refused link the profile is dropped, so the same revision can't be sent again by
    // pressing Confirm a second time.
    clearChosenPerson();
    status->setText(trInterfaceText(error));
}

void PersonLinkDialog::onPrevious()
{
    // The offset moves in whole pages, so this stops it from going below zero: on the second page
    // it equals pageSize and goes back to 0, and on the first nothing happens.
    if (offset < PersonMasterStore::pageSize)
        return;
    offset -= PersonMasterStore::pageSize;
    reloadPeople();
}

void PersonLinkDialog::onNext()
{
    // No upper bound is tested here; reloadPeople disables the Next button once a page comes back
    // less than full.
    offset += PersonMasterStore::pageSize;
    reloadPeople();
}
