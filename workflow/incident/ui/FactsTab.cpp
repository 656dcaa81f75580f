/*
 * Keeps the facts of an incident in a list in memory and shows them in a table where row n stands
 * for entry n of the list. Adding, editing and removing change the list first, then rebuild the
 * table from it and emit factsChanged last, so a listener that calls facts() sees the new state. A
 * load through setFacts rebuilds the table too but emits nothing.
 */
#include "workflow/incident/ui/FactsTab.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/incident/IntakeListRules.h"
#include "workflow/incident/ui/IncidentFactDialog.h"
#include "workflow/incident/ui/IntakeTable.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

FactsTab::FactsTab(QWidget *parent, AskUser *ask)
    : QWidget(parent), ask(MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());
    table = makeIntakeTable(this, {trInterface("ID"), trInterface("Type"), trInterface("Fact"),
                                   trInterface("Relevant")});
    auto *add = new QPushButton(trInterface("Add Fact"), this);
    auto *edit = new QPushButton(trInterface("Edit Fact"), this);
    auto *remove = new QPushButton(trInterface("Remove Fact"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(edit);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table);
    layout->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, &FactsTab::onAddFact);
    connect(edit, &QPushButton::clicked, this, &FactsTab::onEditFact);
    connect(remove, &QPushButton::clicked, this, &FactsTab::onRemoveFact);
}

FactsTab::~FactsTab() = default;

void FactsTab::setFacts(const QVector<IncidentFactRecord> &list)
{
    if (&list != &factList)
        factList = list;
    // An editor still open from before this load compares this count when it closes and then drops
    // its result.
    ++loads;
    removedIds.clear();
    refreshTable();
}

QVector<IncidentFactRecord> FactsTab::facts() const
{
    return factList;
}

QVector<int> FactsTab::removedFactIds() const
{
    return removedIds;
}

// Turns the table's current row into an index into factList, or -1 when no row is current or the
// row lies past the list. With three facts, rows 0 to 2 pass and 3 gives -1.
int FactsTab::currentEntry() const
{
    const int row = table->currentRow();
    return row >= 0 && row < factList.size() ? row : -1;
}

void FactsTab::refreshTable()
{
    table->setRowCount(factList.size());
    for (int row = 0; row < factList.size(); ++row) {
        const IncidentFactRecord &fact = factList.at(row);
        setIntakeCell(table, row, 0, QString::number(fact.fact_id), fact.fact_id);
        setIntakeCell(table, row, 1, factTypeLabel(fact.fact_type));
        setIntakeCell(table, row, 2, fact.fact_text);
        setIntakeCell(table, row, 3,
                      fact.is_question_relevant ? trInterface("Yes") : trInterface("No"));
    }
    table->resizeColumnsToContents();
}

void FactsTab::onAddFact()
{
    // Filled by the last callback from the dialog's fields. When the editor returns false, the
    // list stays as it was and no signal goes out.
    IncidentFactRecord fact;
    if (!runIntakeEditor<IncidentFactDialog>(
            ask, this, [this] { return new IncidentFactDialog(this); }, [](IncidentFactDialog &) {},
            [&fact](IncidentFactDialog &dialog) { fact = dialog.fact(); }))
        return;
    factList.append(fact);
    refreshTable();
    emit factsChanged();
}

void FactsTab::onEditFact()
{
    const int row = currentEntry();
    if (row < 0) {
        ask.informOver(this, trInterface("Facts"), trInterface("Please select a fact to edit."));
        return;
    }
    // A copy, not a reference: setFacts may replace the list while the editor is open, and a
    // reference into it would then dangle.
    const IncidentFactRecord loaded = factList.at(row);
    IncidentFactRecord fact;
    // If the count was 4 and a load during the edit made it 5, the result is discarded, because
    // the row may now belong to another fact. The count is compared only after the editor returned
    // true; on false no member is read.
    const int loadsBefore = loads;
    if (!runIntakeEditor<IncidentFactDialog>(
            ask, this, [this] { return new IncidentFactDialog(this); },
            [&loaded](IncidentFactDialog &dialog) { dialog.setFact(loaded); },
            [&fact](IncidentFactDialog &dialog) { fact = dialog.fact(); })
        || loads != loadsBefore)
        return;
    factList[row] = fact;
    refreshTable();
    emit factsChanged();
}

void FactsTab::onRemoveFact()
{
    const int row = currentEntry();
    if (row < 0) {
        ask.informOver(this, trInterface("Facts"), trInterface("Please select a fact to remove."));
        return;
    }
    // The member pointer tells the helper which field holds the id, and removedIds is the list
    // that removedFactIds() later returns.
    removeIntakeRow(factList, row, &IncidentFactRecord::fact_id, removedIds);
    refreshTable();
    emit factsChanged();
}
