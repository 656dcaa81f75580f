/*
 * Keeps a vector of case participants in memory and shows it as a table whose rows follow the
 * vector's order. Adding, editing and removing change the vector first, then mark the tab as
 * unsaved, rebuild the table and emit casePersonsChanged; a load rebuilds the table without
 * emitting. Each rebuild ends by pointing the master panel at the current row, or at nobody while
 * there are unsaved changes. Removal of a participant with a positive id first asks the person
 * store whether a link exists.
 */
#include "workflow/incident/ui/LinkedPersonsTab.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "next/handoff/identity/PersonMasterStore.h"
#include "workflow/incident/IntakeListRules.h"
#include "workflow/incident/ui/CasePersonDialog.h"
#include "workflow/incident/ui/CasePersonMasterPanel.h"
#include "workflow/incident/ui/IntakeTable.h"
#include "workflow/service/WorkflowService.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

LinkedPersonsTab::LinkedPersonsTab(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent), service(service), ask(MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());
    table = makeIntakeTable(this, {trInterface("ID"), trInterface("First Name"),
                                   trInterface("Last Name"), trInterface("Role")});
    table->setObjectName(QStringLiteral("linkedCasePersonsTable"));
    auto *add = new QPushButton(trInterface("Add Person"), this);
    auto *edit = new QPushButton(trInterface("Edit Person"), this);
    auto *remove = new QPushButton(trInterface("Remove Person"), this);
    // The parameter ask may be null and hides the member of the same name, so the panel is given
    // the address of the resolved member.
    masterPanel = new CasePersonMasterPanel(service, true, this, &this->ask);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(edit);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table);
    layout->addLayout(buttons);
    layout->addWidget(masterPanel);

    connect(add, &QPushButton::clicked, this, &LinkedPersonsTab::onAddCasePerson);
    connect(edit, &QPushButton::clicked, this, &LinkedPersonsTab::onEditCasePerson);
    connect(remove, &QPushButton::clicked, this, &LinkedPersonsTab::onRemoveCasePerson);
    connect(table, &QTableWidget::itemSelectionChanged, this, &LinkedPersonsTab::updateMasterPanel);
}

LinkedPersonsTab::~LinkedPersonsTab() = default;

void LinkedPersonsTab::setCasePersons(const QVector<CasePersonRecord> &list)
{
    // Handed its own vector, the tab skips the copy, but the resets below still run and it counts
    // as a load.
    if (&list != &persons)
        persons = list;
    ++loads;
    // Reset before refreshTable, which ends in updateMasterPanel; with the old flag the panel
    // would stay empty after a load.
    hasUnsavedChanges = false;
    removedIds.clear();
    refreshTable();
}

QVector<CasePersonRecord> LinkedPersonsTab::casePersons() const
{
    return persons;
}

QVector<int> LinkedPersonsTab::removedCasePersonIds() const
{
    return removedIds;
}

// Gives the index into persons for the current table row, or -1. The upper bound matters as well
// as the lower one, because the table and the vector can differ in length while a refresh is under
// way.
int LinkedPersonsTab::currentEntry() const
{
    const int row = table->currentRow();
    return row >= 0 && row < persons.size() ? row : -1;
}

void LinkedPersonsTab::refreshTable()
{
    // Without a service the vocabulary stays empty and the rows are still filled.
    QVector<LookupValue> vocabulary;
    if (service)
        service->listLookupValues(vocabulary);
    table->setRowCount(persons.size());
    for (int row = 0; row < persons.size(); ++row) {
        const CasePersonRecord &person = persons.at(row);
        setIntakeCell(table, row, 0, QString::number(person.case_person_id), person.case_person_id);
        setIntakeCell(table, row, 1, person.first_name);
        setIntakeCell(table, row, 2, person.last_name);
        setIntakeCell(table, row, 3,
                      vocabularyLabel(vocabulary, QStringLiteral("person_role"), person.person_role));
    }
    table->resizeColumnsToContents();
    updateMasterPanel();
}

void LinkedPersonsTab::updateMasterPanel()
{
    const int row = currentEntry();
    // While anything is unsaved, a row on screen may differ from the stored participant, so the
    // panel gets zero ids and an empty name even if a row is selected. The next load lifts this.
    if (hasUnsavedChanges || row < 0) {
        masterPanel->setParticipant(0, 0, QString());
        return;
    }
    const CasePersonRecord &person = persons.at(row);
    masterPanel->setParticipant(person.incident_id, person.case_person_id,
                                person.first_name + QLatin1Char(' ') + person.last_name);
}

void LinkedPersonsTab::onAddCasePerson()
{
    CasePersonRecord person;
    if (!runIntakeEditor<CasePersonDialog>(
            ask, this, [this] { return new CasePersonDialog(service, this); },
            [](CasePersonDialog &) {},
            [&person](CasePersonDialog &dialog) { person = dialog.casePerson(); }))
        return;
    persons.append(person);
    // Set before refreshTable, so that the panel is emptied in the same pass.
    hasUnsavedChanges = true;
    refreshTable();
    emit casePersonsChanged();
}

void LinkedPersonsTab::onEditCasePerson()
{
    const int row = currentEntry();
    if (row < 0) {
        ask.informOver(this, trInterface("Linked Persons"),
                       trInterface("Please select a linked person to edit."));
        return;
    }
    // A copy, not a reference: a load during the editor's run replaces the vector, and a reference
    // into it would dangle.
    const CasePersonRecord loaded = persons.at(row);
    CasePersonRecord person;
    const int loadsBefore = loads;
    // An edit made while the page reloaded the tab belongs to a list that is gone.
    if (!runIntakeEditor<CasePersonDialog>(
            ask, this, [this] { return new CasePersonDialog(service, this); },
            [&loaded](CasePersonDialog &dialog) { dialog.setCasePerson(loaded); },
            [&person](CasePersonDialog &dialog) { person = dialog.casePerson(); })
        || loads != loadsBefore)
        return;
    persons[row] = person;
    hasUnsavedChanges = true;
    refreshTable();
    emit casePersonsChanged();
}

void LinkedPersonsTab::onRemoveCasePerson()
{
    const int row = currentEntry();
    if (row < 0) {
        ask.informOver(this, trInterface("Linked Persons"),
                       trInterface("Please select a linked person to remove."));
        return;
    }
    const CasePersonRecord &person = persons.at(row);
    // A participant without a positive id skips the link check, as there is no stored id to look
    // up.
    if (person.case_person_id > 0) {
        QJsonObject link;
        QString error;
        bool read = false;
        {
            // A connection of its own, closed as soon as the check ends.
            PersonMasterStore store(service);
            read = store.loadCasePersonLink(person.incident_id, person.case_person_id, link, error);
        }
        // A failed check refuses the removal, since it leaves open whether a link exists.
        if (!read) {
            ask.warnOver(this, trInterface("Linked Persons"), trInterfaceText(error));
            return;
        }
        // The read succeeded, so an empty object means no link, and anything else blocks the
        // removal.
        if (!link.isEmpty()) {
            ask.informOver(this, trInterface("Linked Persons"),
                           trInterface("This participant has a preserved person link. Ordinary "
                                       "removal is refused; an audited correction is required."));
            return;
        }
    }
    removeIntakeRow(persons, row, &CasePersonRecord::case_person_id, removedIds);
    hasUnsavedChanges = true;
    refreshTable();
    emit casePersonsChanged();
}
