/*
 * Shows an incident's issues and lets the user edit them in memory. setWorkspace() loads the
 * working copy; the button handlers change issueList and end in changed(), which redraws the
 * table, recomputes the text lines and tells the owner. Edits stay here until the owner collects
 * them through issues() and removedIssueIds(). Table row and list index are the same number, so
 * the table has to be refilled after every change to the list.
 */
#include "workflow/incident/ui/IssuesTab.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/incident/IntakeListRules.h"
#include "workflow/incident/ui/IncidentIssueDialog.h"
#include "workflow/incident/ui/IntakeTable.h"
#include "workflow/service/WorkflowService.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Plain text format shows any markup characters in the text literally. A null `style` keeps the
// default look.
QLabel *lineLabel(const char *name, const char *style, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (style)
        label->setStyleSheet(QString::fromLatin1(style));
    return label;
}

}

IssuesTab::IssuesTab(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent), service(service), ask(MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());
    readiness = lineLabel("issuesReadiness", nullptr, this);
    guidance = lineLabel("issuesGuidance",
                         "padding: 6px 8px; border: 1px solid #6d8aa8; background: #eef6fc;", this);
    consistency = lineLabel("issuesConsistency",
                            "padding: 6px 8px; border: 1px solid #caa24d; background: #fff6de;",
                            this);
    table = makeIntakeTable(this, {trInterface("ID"), trInterface("Title"), trInterface("Type"),
                                   trInterface("Action"), trInterface("Status"),
                                   trInterface("Source")});
    auto *add = new QPushButton(trInterface("Add Issue"), this);
    auto *fromTemplate = new QPushButton(trInterface("Create from Template"), this);
    auto *edit = new QPushButton(trInterface("Edit Issue"), this);
    auto *remove = new QPushButton(trInterface("Remove Issue"), this);
    auto *primary = new QPushButton(trInterface("Mark Primary"), this);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : {add, fromTemplate, edit, remove, primary})
        buttons->addWidget(button);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(readiness);
    layout->addWidget(guidance);
    layout->addWidget(consistency);
    layout->addWidget(table);
    layout->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, &IssuesTab::onAddIssue);
    connect(fromTemplate, &QPushButton::clicked, this, &IssuesTab::onCreateFromTemplate);
    connect(edit, &QPushButton::clicked, this, &IssuesTab::onEditIssue);
    connect(remove, &QPushButton::clicked, this, &IssuesTab::onRemoveIssue);
    connect(primary, &QPushButton::clicked, this, &IssuesTab::onMarkPrimaryIssue);

    // Gives the text lines their content for an empty list before the first setWorkspace().
    refreshReadiness();
}

IssuesTab::~IssuesTab() = default;

// Replaces the whole working copy, so edits not yet collected through issues() and
// removedIssueIds() are dropped.
void IssuesTab::setWorkspace(const IncidentRecord &incidentRecord,
                             const QVector<CasePersonRecord> &persons,
                             const QVector<IncidentIssueRecord> &list)
{
    incident = incidentRecord;
    if (&persons != &casePersons)
        casePersons = persons;
    if (&list != &issueList)
        issueList = list;
    // Lets an editor that is open during this call notice that the list under it was replaced;
    // onEditIssue() compares the count.
    ++loads;
    // The removed ids belong to the list just replaced and must not be reported with the new one.
    removedIds.clear();
    refreshTable();
    refreshReadiness();
}

QVector<IncidentIssueRecord> IssuesTab::issues() const
{
    return issueList;
}

QVector<int> IssuesTab::removedIssueIds() const
{
    return removedIds;
}

// Maps the table's current row to an index into issueList, or -1 when there is none. With three
// issues, rows 0 to 2 are returned as they are, while -1 (no current cell) or 3 gives -1. Handlers
// must test for -1 before indexing.
int IssuesTab::currentEntry() const
{
    const int row = table->currentRow();
    return row >= 0 && row < issueList.size() ? row : -1;
}

// Rewrites every cell from issueList. Without a service the vocabulary stays empty and the rows
// are written all the same.
void IssuesTab::refreshTable()
{
    QVector<LookupValue> vocabulary;
    if (service)
        service->listLookupValues(vocabulary);
    // The rows must exist before cells are set, since setting an item does not add a row.
    // Shrinking the count also deletes the cells of surplus rows.
    table->setRowCount(issueList.size());
    for (int row = 0; row < issueList.size(); ++row) {
        const IncidentIssueRecord &issue = issueList.at(row);
        setIntakeCell(table, row, 0, QString::number(issue.issue_id), issue.issue_id);
        setIntakeCell(table, row, 1, issue.issue_title);
        // The cell shows the vocabulary's label and carries the stored code as its data; the
        // action and status columns do the same.
        setIntakeCell(table, row, 2,
                      vocabularyLabel(vocabulary, QStringLiteral("issue_type"), issue.issue_type),
                      issue.issue_type);
        setIntakeCell(table, row, 3,
                      vocabularyLabel(vocabulary, QStringLiteral("action_verb"), issue.action_verb),
                      issue.action_verb);
        setIntakeCell(table, row, 4,
                      vocabularyLabel(vocabulary, QStringLiteral("issue_status"), issue.status_code),
                      issue.status_code);
        setIntakeCell(table, row, 5, issueSourceText(issue));
    }
    table->resizeColumnsToContents();
}

void IssuesTab::refreshReadiness()
{
    readiness->setText(issuesReadinessText(issueList));
    // The rules see exactly what is on screen, saved or not.
    IncidentWorkspaceSnapshot scratch;
    // Only the incident, persons and issues are copied; the rest of the snapshot keeps its
    // defaults, so rules judge this tab's data alone.
    scratch.incident = incident;
    scratch.casePersons = casePersons;
    scratch.issues = issueList;
    QVector<GuidanceItem> items;
    QVector<RuleHit> hits;
    // Without a service both lists stay empty, and the text helpers below still set the lines,
    // which clears out any older text.
    if (service) {
        service->buildAreaGuidance(scratch, 0, QStringLiteral("issues"), items);
        service->evaluateWorkflowRules(scratch, 0, QStringLiteral("issues"), hits);
    }
    guidance->setText(issuesGuidanceText(items));
    consistency->setText(issuesConsistencyText(hits));
}

// The common end of every edit. The signal goes last, so a slot that calls back into the tab finds
// list, table and text lines already in agreement.
void IssuesTab::changed()
{
    refreshTable();
    refreshReadiness();
    emit issuesChanged();
}

void IssuesTab::onAddIssue()
{
    IncidentIssueRecord issue;
    // False also covers the tab having been destroyed while the editor ran, so the return must not
    // touch any member. The empty load step leaves the editor as its constructor set it up.
    if (!runIntakeEditor<IncidentIssueDialog>(
            ask, this, [this] { return new IncidentIssueDialog(service, this); },
            [](IncidentIssueDialog &) {},
            [&issue](IncidentIssueDialog &dialog) { issue = dialog.issue(); }))
        return;
    // A hand-entered issue always gets a source; a value the editor did return is kept.
    if (issue.source_type.isEmpty())
        issue.source_type = QStringLiteral("manual");
    issueList.append(issue);
    changed();
}

// Runs two modal steps, the template choice and then the issue editor filled from it. Cancelling
// either one leaves the list unchanged.
void IssuesTab::onCreateFromTemplate()
{
    QVector<IssueTemplateRecord> templates;
    // A missing service takes the same path as a failed read, with an empty message.
    const WorkflowResult read = service ? service->listIssueTemplates(templates)
                                        : WorkflowResult::failure(QString());
    if (!read.ok) {
        ask.warnOver(this, trInterface("Issues"), trInterfaceText(read.message));
        return;
    }
    const QVector<IssueTemplateRecord> active = activeIssueTemplates(templates);
    if (active.isEmpty()) {
        ask.informOver(this, trInterface("Issues"),
                       trInterface("No active issue templates are configured yet."));
        return;
    }
    QStringList names;
    for (const IssueTemplateRecord &issueTemplate : active)
        names << issueTemplate.template_name;
    // The choice box runs its own event loop, in which the tab may be destroyed.
    QPointer<IssuesTab> alive(this);
    QString chosenName;
    const bool chosen = ask.askChoiceOver(this, trInterface("Create Issue from Template"),
                                           trInterface("Select template"), names, 0, chosenName);
    // `alive` is tested before anything else and no member is used ahead of it; the names and
    // templates are locals and outlive the tab.
    if (!alive || !chosen || chosenName.isEmpty())
        return;
    IncidentIssueRecord prepared;
    // The box hands back only a name, so the template is found again by its text; among equal
    // names the first is used.
    for (const IssueTemplateRecord &issueTemplate : active) {
        if (issueTemplate.template_name == chosenName) {
            prepared = issueFromTemplate(issueTemplate);
            break;
        }
    }
    IncidentIssueRecord issue;
    if (!runIntakeEditor<IncidentIssueDialog>(
            ask, this, [this] { return new IncidentIssueDialog(service, this); },
            [&prepared](IncidentIssueDialog &dialog) { dialog.setIssue(prepared); },
            [&issue](IncidentIssueDialog &dialog) { issue = dialog.issue(); }))
        return;
    issueList.append(issue);
    changed();
}

void IssuesTab::onEditIssue()
{
    const int row = currentEntry();
    if (row < 0) {
        ask.informOver(this, trInterface("Issues"), trInterface("Please select an issue to edit."));
        return;
    }
    // A copy, because the list may be replaced while the editor is open.
    const IncidentIssueRecord loaded = issueList.at(row);
    IncidentIssueRecord issue;
    // If `loads` is 4 here and a reload makes it 5 while row 2 is being edited, the result is
    // dropped; otherwise it would overwrite whatever issue now sits in row 2. The count is
    // compared only after the editor returned true, because reading it needs the tab to be alive.
    const int loadsBefore = loads;
    if (!runIntakeEditor<IncidentIssueDialog>(
            ask, this, [this] { return new IncidentIssueDialog(service, this); },
            [&loaded](IncidentIssueDialog &dialog) { dialog.setIssue(loaded); },
            [&issue](IncidentIssueDialog &dialog) { issue = dialog.issue(); })
        || loads != loadsBefore)
        return;
    if (issue.source_type.isEmpty())
        issue.source_type = QStringLiteral("manual");
    issueList[row] = issue;
    changed();
}

void IssuesTab::onRemoveIssue()
{
    const int row = currentEntry();
    if (row < 0) {
        ask.informOver(this, trInterface("Issues"),
                       trInterface("Please select an issue to remove."));
        return;
    }
    // The member pointer names the id field for the helper, which also receives removedIds, the
    // list the owner reads through removedIssueIds().
    removeIntakeRow(issueList, row, &IncidentIssueRecord::issue_id, removedIds);
    changed();
}

void IssuesTab::onMarkPrimaryIssue()
{
    const int row = currentEntry();
    if (row < 0) {
        ask.informOver(this, trInterface("Issues"),
                       trInterface("Please select an issue to mark as primary."));
        return;
    }
    // No dialog runs between finding the row and using it, so the index still fits the list.
    markPrimaryIssue(issueList, row);
    changed();
}
