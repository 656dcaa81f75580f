/*
 * Builds the people dialog and runs its three flows: paging and picking a person, saving the fact
 * table as a revision, and linking the shown revision to a case participant. showPerson sets the
 * shown uuid, revision and facts together and takes the baseline that confirmDiscard later
 * compares with the table, so the handlers that leave a person ask before they call it. Store
 * calls run directly in the handlers, while the case list comes from a worker and fills its combo
 * later. Several helpers write statusLabel, so a handler sets its own final message last.
 */
#include "workflow/shell/ui/PersonDirectoryDialog.h"

#include "app/SqliteConnection.h"
#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/service/OfficeReadWorker.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/PersonFactLabels.h"
#include "workflow/shell/ui/OfficeGuideDialog.h"
#include "classic/ui/CellTextDirection.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The order matches the header labels set in the constructor, and fitFactColumns walks the same
// four columns by number.
enum FactColumn { ValueColumn = 0, StatusColumn = 1, SourceColumn = 2, PurposeColumn = 3 };

// A cell without an item reads as empty text, so collectFacts needs no null check of its own.
QString cellText(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

}

PersonDirectoryDialog::PersonDirectoryDialog(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QDialog(parent), service(service), store(service), ask(MessageBoxAskUser::orDefault(ask))
{
    setObjectName(QStringLiteral("personDirectoryDialog"));
    setWindowTitle(trInterface("People"));
    setLayoutDirection(uiLayoutDirection());
    resize(1150, 750);
    setMinimumSize(780, 500);

    auto *notice = new QLabel(trInterface("Keep only relevant sourced facts. Reported does not mean "
                                          "verified. Health and current suitability belong to the "
                                          "examination. Birth precision: day (YYYY-MM-DD) or year "
                                          "(YYYY)."),
                              this);
    notice->setWordWrap(true);
    notice->setTextFormat(Qt::PlainText);

    personList = new QListWidget(this);
    personList->setObjectName(QStringLiteral("personDirectory"));
    followLayoutDirection(personList);
    auto *previous = new QPushButton(trInterface("Previous"), this);
    previous->setObjectName(QStringLiteral("personPrevious"));
    auto *next = new QPushButton(trInterface("Next"), this);
    next->setObjectName(QStringLiteral("personNext"));
    auto *newPerson = new QPushButton(trInterface("New person"), this);
    newPerson->setObjectName(QStringLiteral("personNew"));

    headerLabel = new QLabel(this);
    headerLabel->setObjectName(QStringLiteral("personHeader"));
    headerLabel->setTextFormat(Qt::PlainText);
    // Keeps "uuid / revision" in this order and at the left even when the interface runs right to
    // left.
    headerLabel->setLayoutDirection(Qt::LeftToRight);
    headerLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Row i of the table belongs to keys[i]. showPerson and collectFacts ask for the keys again
    // and rely on the same order, and personFactLabel must list its labels in that order too.
    const QStringList keys = personFactKeys();
    factTable = new QTableWidget(keys.size(), 4, this);
    factTable->setObjectName(QStringLiteral("personFacts"));
    factTable->setVerticalHeaderLabels(personFactLabel());
    factTable->setHorizontalHeaderLabels({trInterface("Value"), trInterface("Status"),
                                          trInterface("Source"), trInterface("Purpose")});
    followLayoutDirection(factTable);
    const QStringList statusCodes = personFactStatuses();
    const QStringList statusLabels = personFactStatusLabel();
    for (int row = 0; row < keys.size(); ++row) {
        // showPerson writes into these items without a null check, so each text cell needs one
        // from the start. The status column gets a combo box instead of an item.
        for (int column : {ValueColumn, SourceColumn, PurposeColumn})
            factTable->setItem(row, column, new QTableWidgetItem);
        auto *status = new QComboBox(factTable);
        // With this policy and a minimum length of one character the combo's size hint no longer
        // follows its longest label; fitFactColumns makes the column wide enough for the labels.
        status->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        status->setMinimumContentsLength(1);
        // The code is kept as the item's data and the label is only shown, so what is saved does
        // not depend on the interface language. value(i) gives an empty label rather than failing
        // if the label list is shorter than the codes.
        for (int i = 0; i < statusCodes.size(); ++i)
            status->addItem(statusLabels.value(i), statusCodes[i]);
        factTable->setCellWidget(row, StatusColumn, status);
    }
    // Interactive sections keep the widths that fitFactColumns sets and still let the user drag
    // them, down to 110 pixels.
    factTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    factTable->horizontalHeader()->setMinimumSectionSize(110);
    factTable->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    auto *save = new QPushButton(trInterface("Save person revision"), this);
    save->setObjectName(QStringLiteral("personSave"));
    caseCombo = new QComboBox(this);
    caseCombo->setObjectName(QStringLiteral("personLinkCase"));
    participantCombo = new QComboBox(this);
    participantCombo->setObjectName(QStringLiteral("personLinkParticipant"));
    auto *link = new QPushButton(trInterface("Link selected case participant"), this);
    link->setObjectName(QStringLiteral("personLink"));
    linksLabel = new QLabel(this);
    linksLabel->setObjectName(QStringLiteral("personLinks"));
    linksLabel->setWordWrap(true);
    linksLabel->setTextFormat(Qt::PlainText);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("personStatus"));
    statusLabel->setWordWrap(true);
    statusLabel->setTextFormat(Qt::PlainText);
    auto *close = new QPushButton(trInterface("Close"), this);
    close->setObjectName(QStringLiteral("personClose"));
    auto *guide = new QPushButton(trInterface("Office guide"), this);
    guide->setObjectName(QStringLiteral("personOfficeGuide"));

    auto *left = new QVBoxLayout;
    left->addWidget(personList, 1);
    auto *paging = new QHBoxLayout;
    paging->addWidget(previous);
    paging->addWidget(next);
    left->addLayout(paging);
    left->addWidget(newPerson);
    auto *right = new QVBoxLayout;
    right->addWidget(headerLabel);
    right->addWidget(factTable, 1);
    right->addWidget(save);
    right->addWidget(caseCombo);
    right->addWidget(participantCombo);
    right->addWidget(link);
    right->addWidget(linksLabel);
    auto *middle = new QHBoxLayout;
    // Stretch 1 against 3 gives the person list about a quarter of the width and the facts the
    // rest.
    middle->addLayout(left, 1);
    middle->addLayout(right, 3);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(statusLabel, 1);
    bottom->addWidget(close);
    bottom->addWidget(guide);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(notice);
    layout->addLayout(middle, 1);
    layout->addLayout(bottom);

    fitFactColumns();

    // Goes through reject, so the button asks about unsaved edits just as Escape does.
    connect(close, &QPushButton::clicked, this, &PersonDirectoryDialog::reject);
    connect(guide, &QPushButton::clicked, this, [this] {
        // The this-> is needed: inside the constructor the plain name means the parameter, a
        // pointer that may be null, not the member reference.
        openOfficeGuideDialog(QStringLiteral("people"), this, ManagementRouteCallback(), &this->ask);
    });
    connect(caseCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { reloadParticipants(); });
    connect(newPerson, &QPushButton::clicked, this, [this] { onNewPerson(); });
    connect(previous, &QPushButton::clicked, this, [this] { onPreviousPage(); });
    connect(next, &QPushButton::clicked, this, [this] { onNextPage(); });
    connect(personList, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem *current, QListWidgetItem *before) {
                onPersonSelected(current, before);
            });
    connect(save, &QPushButton::clicked, this, [this] { savePersonRevision(); });
    connect(link, &QPushButton::clicked, this, [this] { linkSelectedParticipant(); });

    // The blank person comes first so that baseline holds a full set of facts before a handler can
    // compare with it. shownUuid is then empty, so reloadPeople fills the list without making
    // anyone current.
    showPerson(QJsonObject());
    reloadPeople();

    // Without a service, or when authorize refuses, the case combo stays empty. No participant is
    // then offered, and linkSelectedParticipant stops at its first check.
    if (service
        && service->authorize(QStringLiteral("person master"),
                              {QStringLiteral("admin"), QStringLiteral("examiner")})
               .ok)
        readCases();
}

// Defined here because the header only forward-declares OfficeReadWorker, and the unique_ptr needs
// the complete type to delete it. m_cases is declared last, so it is destroyed before the other
// members.
PersonDirectoryDialog::~PersonDirectoryDialog() = default;

namespace {

// The case combo's items, made where the cases are read; those never handed over go with it.
struct CaseItems
{
    QList<QStandardItem *> items;
    ~CaseItems() { qDeleteAll(items); }
};

}

void PersonDirectoryDialog::readCases()
{
    // The cases grow with the office: read, and their items made, on a worker while the dialog is
    // already in use; the combo waits, saying so, until they are in.
    caseCombo->setEnabled(false);
    caseCombo->setPlaceholderText(trInterface("Reading the cases…"));
    m_cases.reset(new OfficeReadWorker(service->databasePath()));
    // The outer function works on the reader service it is given and touches no widget; all widget
    // work sits in the function it returns. Keep that split when adding to either part.
    m_cases->submit([this](WorkflowService &reader) -> std::function<void()> {
        QVector<IncidentRecord> incidents;
        // Shared, because the returned lambda goes into a std::function, which must be copyable.
        // If that function is dropped without being run, the last reference deletes the items.
        auto made = std::make_shared<CaseItems>();
        const bool listed = reader.listIncidents(incidents).ok;
        for (int i = 0; listed && i < incidents.size(); ++i) {
            const IncidentRecord &incident = incidents.at(i);
            auto *item = new QStandardItem(incident.incident_title + QStringLiteral(" [")
                                           + QString::number(incident.incident_id) + QLatin1Char(']'));
            // Qt::UserRole is the role currentData() reads by default, which is how the incident
            // id is fetched later.
            item->setData(incident.incident_id, Qt::UserRole);
            made->items.append(item);
        }
        return [this, listed, made] {
            // The combo is released before the checks below, so a failed or empty read does not
            // leave it disabled with the reading text.
            caseCombo->setPlaceholderText(QString());
            caseCombo->setEnabled(true);
            auto *model = qobject_cast<QStandardItemModel *>(caseCombo->model());
            // A failed read leaves the combo empty, without a message.
            if (!listed || !model || made->items.isEmpty())
                return;
            // Filling an empty combo can make its first row current, which would call
            // reloadParticipants for a case nobody chose. The signals stay blocked until the index
            // is back at -1.
            const QSignalBlocker blocker(caseCombo);
            // One insertion for all the rows, not one per case.
            model->invisibleRootItem()->appendRows(made->items);
            // The model owns the items from here on; left in the list, they would be deleted a
            // second time by ~CaseItems.
            made->items.clear();
            caseCombo->setCurrentIndex(-1);
        };
    });
}

// Also false when no read was ever started, since m_cases is then null.
bool PersonDirectoryDialog::isReadingCases() const
{
    return m_cases && m_cases->isBusy();
}

// Qt sends Escape and the window's close box through reject as well, so the one question here
// covers them all.
void PersonDirectoryDialog::reject()
{
    if (confirmDiscard())
        QDialog::reject();
}

// Each show event measures again with the fonts then in force, which also replaces widths the user
// has dragged.
void PersonDirectoryDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    fitFactColumns();
}

// Edits are found by comparing contents, not by a changed flag: a value altered from 1980 to 1981
// and back to 1980 counts as unchanged and asks nothing.
bool PersonDirectoryDialog::confirmDiscard()
{
    if (collectFacts() == baseline)
        return true;
    return ask.confirmDiscardOver(this, trInterface("People"),
                                  trInterface("Discard unsaved person changes?"));
}

// An empty object means a new person: the uuid becomes empty, the revision 0, and the facts come
// from emptyPersonFacts. This replaces the table without asking, so callers must have settled
// unsaved edits before.
void PersonDirectoryDialog::showPerson(const QJsonObject &person)
{
    shownUuid = person.value(QStringLiteral("person_uuid")).toString();
    shownRevision = person.value(QStringLiteral("revision")).toInt();
    const QJsonObject facts =
        person.isEmpty() ? emptyPersonFacts() : person.value(QStringLiteral("facts")).toObject();
    const QStringList keys = personFactKeys();
    for (int row = 0; row < keys.size(); ++row) {
        const QJsonObject fact = facts.value(keys[row]).toObject();
        factTable->item(row, ValueColumn)->setText(fact.value(QStringLiteral("value")).toString());
        factTable->item(row, SourceColumn)->setText(fact.value(QStringLiteral("source")).toString());
        factTable->item(row, PurposeColumn)->setText(fact.value(QStringLiteral("purpose")).toString());
        auto *status = qobject_cast<QComboBox *>(factTable->cellWidget(row, StatusColumn));
        // A status code the combo does not hold gives index -1, so no status is shown and
        // collectFacts reads an empty one.
        status->setCurrentIndex(status->findData(fact.value(QStringLiteral("status")).toString(),
                                                 Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    // Taken from the filled table, not from the person passed in, so a missing key or an unlisted
    // status does not count as an edit. It must follow the loop, or the previous person's facts
    // would become the baseline.
    baseline = collectFacts();
    headerLabel->setText(shownUuid.isEmpty()
                             ? trInterface("New person")
                             : shownUuid + QStringLiteral(" / ") + QString::number(shownRevision));
    refreshLinks();
}

// Builds one object of four strings per fact key from what the table holds now. The same form
// serves as the draft to save and as the value compared with baseline, so a field added here takes
// part in both.
QJsonObject PersonDirectoryDialog::collectFacts() const
{
    QJsonObject facts;
    const QStringList keys = personFactKeys();
    for (int row = 0; row < keys.size(); ++row) {
        const auto *status = qobject_cast<QComboBox *>(factTable->cellWidget(row, StatusColumn));
        facts.insert(keys[row],
                     QJsonObject{{QStringLiteral("value"), cellText(factTable, row, ValueColumn)},
                                 {QStringLiteral("status"), status->currentData().toString()},
                                 {QStringLiteral("source"), cellText(factTable, row, SourceColumn)},
                                 {QStringLiteral("purpose"), cellText(factTable, row, PurposeColumn)}});
    }
    return facts;
}

void PersonDirectoryDialog::reloadPeople()
{
    // Clearing the list and setting the current item would otherwise call onPersonSelected, which
    // could ask about edits and load the person again.
    const QSignalBlocker blocker(personList);
    personList->clear();
    QJsonArray people;
    QString error;
    // When the list cannot be read, the person is blanked and the table locked; the next reload
    // that succeeds unlocks it.
    if (!store.listPeople(people, error, pageOffset)) {
        showPerson(QJsonObject());
        factTable->setEnabled(false);
        statusLabel->setText(trInterfaceText(error));
        return;
    }
    factTable->setEnabled(true);
    for (const QJsonValue &value : people) {
        const QJsonObject person = value.toObject();
        const QString uuid = person.value(QStringLiteral("person_uuid")).toString();
        // Passing personList as the parent adds the item at once and gives the list ownership, so
        // it can be made current inside this loop.
        auto *item = new QListWidgetItem(person.value(QStringLiteral("name")).toString()
                                             + QStringLiteral(" [") + uuid + QLatin1Char(']'),
                                         personList);
        item->setData(Qt::UserRole, uuid);
        // Marks the shown person again only when they are on this page; otherwise no row is
        // current.
        if (!shownUuid.isEmpty() && uuid == shownUuid)
            personList->setCurrentItem(item);
    }
    statusLabel->setText(
        trInterface("Showing up to 100 people per page. Names are never merged automatically."));
}

void PersonDirectoryDialog::onPersonSelected(QListWidgetItem *current, QListWidgetItem *previous)
{
    // The current item is null when the selection merely went away; the shown person then stays.
    if (!current)
        return;
    if (!confirmDiscard()) {
        // Moving back to the earlier row is itself a change of the current item, so unblocked it
        // would enter this handler again. While a new person is being drafted previous can be
        // null, which leaves no row current.
        const QSignalBlocker blocker(personList);
        personList->setCurrentItem(previous);
        return;
    }
    QJsonObject person;
    QString error;
    if (store.loadPerson(current->data(Qt::UserRole).toString(), person, error, 0)) {
        showPerson(person);
    } else {
        showPerson(QJsonObject());
        statusLabel->setText(trInterfaceText(error));
    }
}

void PersonDirectoryDialog::onNewPerson()
{
    if (!confirmDiscard())
        return;
    showPerson(QJsonObject());
    const QSignalBlocker blocker(personList);
    // With no current row, clicking the person just left is a change again and loads them; on a
    // row still current the click would raise no signal.
    personList->setCurrentRow(-1);
}

void PersonDirectoryDialog::onPreviousPage()
{
    // The offset moves in whole pages from 0, so a value below one page means the first page. This
    // is tested first so that no discard question appears when there is no page to go to.
    if (pageOffset < PersonMasterStore::pageSize || !confirmDiscard())
        return;
    // The offset must change before reloadPeople, which reads it, and the person is blanked first
    // so that no row of the new page is made current.
    pageOffset -= PersonMasterStore::pageSize;
    showPerson(QJsonObject());
    reloadPeople();
}

void PersonDirectoryDialog::onNextPage()
{
    // A full page is the only sign that more may follow. If the people fill exactly two pages,
    // Next still opens a third, empty one, and from there its count of 0 stops it.
    if (personList->count() != PersonMasterStore::pageSize || !confirmDiscard())
        return;
    pageOffset += PersonMasterStore::pageSize;
    showPerson(QJsonObject());
    reloadPeople();
}

// Sends the table's facts with the uuid and revision they were loaded from; for a new person these
// are empty and 0. A refusal leaves table and baseline alone, so the draft still counts as
// unsaved.
void PersonDirectoryDialog::savePersonRevision()
{
    QString savedUuid;
    QString error;
    if (!store.savePerson(collectFacts(), shownUuid, static_cast<unsigned int>(shownRevision),
                          savedUuid, error)) {
        // Another program's lock is no fault of the facts: its own text, the draft kept for Save again.
        if (error == QLatin1String(SqliteConnection::anotherProgramBusyWriteText())
            || error == QLatin1String(SqliteConnection::ownBusyWriteText()))
            statusLabel->setText(trInterfaceText(error));
        else
            statusLabel->setText(trInterface("Save refused. A reported name and a source and purpose for "
                                             "each reported or disputed fact are required. Check dates, "
                                             "account and revision."));
        return;
    }
    // Read back from the store so that the header shows the stored revision and baseline matches
    // the stored facts.
    QJsonObject person;
    if (!store.loadPerson(savedUuid, person, error, 0)) {
        statusLabel->setText(trInterfaceText(error));
        return;
    }
    // showPerson sets shownUuid, which reloadPeople needs to mark the saved person in the list.
    // The message comes last because reloadPeople writes its own text to statusLabel.
    showPerson(person);
    reloadPeople();
    statusLabel->setText(trInterface("Person revision saved. Historical examinations were not changed."));
}

void PersonDirectoryDialog::linkSelectedParticipant()
{
    // The link names shownRevision, so edits still in the table would not be part of what is
    // linked; they must be saved first.
    if (shownUuid.isEmpty() || collectFacts() != baseline || participantCombo->currentIndex() < 0) {
        statusLabel->setText(
            trInterface("Save the person and select an unlinked case participant first."));
        return;
    }
    const QString question =
        trInterface("Confirm this identity link. Existing case details and historical examinations "
                    "will not be rewritten.")
        + QLatin1Char('\n') + shownUuid + QLatin1Char('\n') + caseCombo->currentText()
        + QLatin1Char('\n') + participantCombo->currentText();
    if (!ask.confirmYesCancelOver(this, trInterface("People"), question))
        return;
    QString error;
    if (!store.linkPersonToCase(shownUuid, shownRevision, caseCombo->currentData().toInt(),
                                participantCombo->currentData().toInt(), error)) {
        statusLabel->setText(trInterfaceText(error));
        return;
    }
    // The links line and the list of unlinked participants both depend on the new link, so both
    // are read again. refreshLinks may write an error to statusLabel, so the success text follows
    // it.
    refreshLinks();
    reloadParticipants();
    statusLabel->setText(trInterface("Explicit case link saved. No historical data was rewritten."));
}

// Refills the participants for the current case, passing incident id 0 when none is current. After
// a failed read the combo stays empty, and linkSelectedParticipant then refuses for want of a
// choice.
void PersonDirectoryDialog::reloadParticipants()
{
    const QSignalBlocker blocker(participantCombo);
    participantCombo->clear();
    QJsonArray persons;
    QString error;
    const int incidentId = caseCombo->currentIndex() >= 0 ? caseCombo->currentData().toInt() : 0;
    if (!store.listUnlinkedCasePersons(persons, error, incidentId))
        return;
    for (const QJsonValue &value : persons) {
        const QJsonObject person = value.toObject();
        const int id = person.value(QStringLiteral("case_person_id")).toInt();
        participantCombo->addItem(person.value(QStringLiteral("name")).toString()
                                      + QStringLiteral(" [") + QString::number(id) + QLatin1Char(']'),
                                  id);
    }
    // Adding to an empty combo selects its first entry; this undoes that, so a participant is
    // linked only after being picked.
    participantCombo->setCurrentIndex(-1);
}

// Shows each link as case, participant and profile revision. Revision 2 linked to participant 3 of
// case 12 and participant 4 of case 15 reads "12 / 3 / 2; 15 / 4 / 2".
void PersonDirectoryDialog::refreshLinks()
{
    if (shownUuid.isEmpty()) {
        linksLabel->clear();
        return;
    }
    QJsonArray links;
    QString error;
    if (!store.listCaseLinks(shownUuid, links, error)) {
        linksLabel->clear();
        statusLabel->setText(trInterfaceText(error));
        return;
    }
    QStringList parts;
    for (const QJsonValue &value : links) {
        const QJsonObject link = value.toObject();
        parts << QString::number(link.value(QStringLiteral("incident_id")).toInt())
                     + QStringLiteral(" / ")
                     + QString::number(link.value(QStringLiteral("case_person_id")).toInt())
                     + QStringLiteral(" / ")
                     + QString::number(link.value(QStringLiteral("person_revision")).toInt());
    }
    linksLabel->setText(trInterface("Linked case / participant / frozen profile revision")
                        + QStringLiteral(": ") + parts.join(QStringLiteral("; ")));
}

// Gives each column its header's text width plus 48 pixels, but at least 200: a header of 100
// pixels stays at 200, one of 180 gets 228.
void PersonDirectoryDialog::fitFactColumns()
{
    const QFontMetrics metrics(factTable->horizontalHeader()->font());
    for (int column = 0; column < 4; ++column) {
        const QTableWidgetItem *header = factTable->horizontalHeaderItem(column);
        const int width =
            qMax(200, metrics.horizontalAdvance(header ? header->text() : QString()) + 48);
        factTable->setColumnWidth(column, width);
    }
    // The constructor fills each row's combo with the same entries, so the first row stands for
    // all. It is null when the table has no rows.
    auto *status = qobject_cast<QComboBox *>(factTable->cellWidget(0, StatusColumn));
    if (!status)
        return;
    // Starts from the width just set, so the labels can only widen the column: with a width of
    // 200, a longest label of 170 pixels gives 230, while one of 120 changes nothing.
    int width = factTable->columnWidth(StatusColumn);
    const QFontMetrics comboMetrics(status->font());
    for (int i = 0; i < status->count(); ++i)
        width = qMax(width, comboMetrics.horizontalAdvance(status->itemText(i)) + 60);
    factTable->setColumnWidth(StatusColumn, width);
}
