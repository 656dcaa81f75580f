/*
 * Builds the dialog in which an incident, its persons, facts and issues, its question sets and
 * their pretest review are edited, and passes the results to WorkflowService. Intake data lives in
 * snapshot: the editors change it in memory, collectIncident copies the form into it, and
 * onSaveIncident sends it together with the rows removed since loadedIntake was taken. The
 * question set on show lives apart in workingSet, workingQuestions, workingReview and
 * workingQuestionReviews, with its own save, delete and lock actions. Each refresh method redraws
 * one table or group of choices from that state, so a handler changes the state first and
 * refreshes afterwards. A reload replaces snapshot, loadedIntake and the lists of removals
 * together, because a save relies on them matching.
 */
#include "workflow/incident/ui/IncidentWorkflowDialog.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/exam/ExamTabLabels.h"
#include "workflow/incident/IncidentWorkflowTexts.h"
#include "workflow/incident/IntakeListRules.h"
#include "workflow/incident/ui/CasePersonDialog.h"
#include "workflow/incident/ui/IncidentFactDialog.h"
#include "workflow/incident/ui/IncidentIssueDialog.h"
#include "workflow/incident/ui/IntakeTable.h"
#include "workflow/incident/ui/QuestionPretestReviewDialog.h"
#include "workflow/incident/ui/QuestionV2Dialog.h"
#include "workflow/service/PretestLockTime.h"
#include "workflow/service/WorkflowService.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <functional>

namespace {

const char *const kIncidentWorkflowDialogTitle = "Incident Workflow";

// QScrollArea::setWidget takes ownership of the content, so pages built without a parent get one
// here. The resizable flag lets the content grow with the area; without it the content would stay
// at its own size.
QWidget *inScrollArea(QWidget *content, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(content);
    return area;
}

QPushButton *button(const char *text, QWidget *parent)
{
    return new QPushButton(trInterface(text), parent);
}

// Column headers come from the table kind, so the cell texts given to fillIntakeTable must follow
// the same column order. The object name is optional and is set only for some of the tables.
QTableWidget *dialogTable(QWidget *parent, IncidentWorkflowTable table, const char *objectName = nullptr)
{
    QTableWidget *widget = makeIntakeTable(parent, incidentWorkflowHeaders(table));
    if (objectName)
        widget->setObjectName(QString::fromLatin1(objectName));
    return widget;
}

// Prefers the code stored with the entry and falls back to the visible text when the entry carries
// none. An empty combo has neither, so the result is an empty string.
QString comboCodeIncidentWorkflowDialog(const QComboBox *combo)
{
    const QVariant data = combo->currentData();
    return data.isValid() ? data.toString() : combo->currentText();
}

// A value without an entry leaves the current choice as it was, since findData answers -1 for it
// and setCurrentIndex(-1) would clear the combo.
void selectData(QComboBox *combo, const QVariant &data)
{
    const int index = combo->findData(data);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

// Dates, times and version numbers keep their left-to-right layout even when the dialog itself
// runs right to left. The field is returned so that the call can wrap its construction.
QLineEdit *leftToRightIncidentWorkflowDialog(QLineEdit *field)
{
    field->setLayoutDirection(Qt::LeftToRight);
    return field;
}

// Buttons `columns` to a row, each connected to its slot of `owner`.
template <typename Owner>
QGridLayout *buttonGrid(Owner *owner, const QVector<QPair<const char *, void (Owner::*)()>> &buttons, int columns)
{
    auto *grid = new QGridLayout;
    for (int i = 0; i < buttons.size(); ++i) {
        // The label is translated inside button(), so callers list the untranslated text. The
        // owner is only a first parent: once the grid is added to a page's layout, Qt moves the
        // buttons to that page.
        QPushButton *b = button(buttons.at(i).first, owner);
        QObject::connect(b, &QPushButton::clicked, owner, buttons.at(i).second);
        // Fills row by row: with 2 columns the fourth button has i = 3 and lands in row 3 / 2 = 1,
        // column 3 % 2 = 1. columns must not be zero.
        grid->addWidget(b, i / columns, i % columns);
    }
    return grid;
}

// A page of one list: its table above its buttons.
QWidget *listPage(QTableWidget *table, QLayout *buttons)
{
    // Created without a parent, because inScrollArea later hands it to its scroll area. Adding the
    // table to the layout moves it here from the dialog.
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(table);
    layout->addLayout(buttons);
    return page;
}

// One table row per record: `cells` gives the texts of its columns, the first cell holding
// `data` of the record.
template <typename Record, typename Cells, typename Data>
void fillIntakeTable(QTableWidget *table, const QVector<Record> &records, Cells cells, Data data)
{
    // A smaller count drops the surplus rows of the previous fill, and an empty list empties the
    // table. Table row n always shows record n, and the edit and remove handlers rely on this when
    // they use currentRow as an index into the list.
    table->setRowCount(records.size());
    for (int row = 0; row < records.size(); ++row) {
        // The number of texts decides how many columns are written. Only column 0 carries the
        // record's data; the other cells get an invalid QVariant.
        const QStringList texts = cells(row, records.at(row));
        for (int column = 0; column < texts.size(); ++column)
            setIntakeCell(table, row, column, texts.at(column),
                          column == 0 ? QVariant(data(records.at(row))) : QVariant());
    }
    table->resizeColumnsToContents();
}

// One in-memory list of the dialog with its table and editor. Add, edit and review share one
// path: the editor runs on a copy, and its result is stored only when the list still holds
// the row (a handler may have replaced the lists while the editor ran).
template <typename Editor, typename Record>
struct IntakeRows
{
    // A reference to the dialog's own list, not a copy, so a stored result is visible to the
    // handlers at once. Reloading assigns new contents to the same vector, which keeps the
    // reference valid but may change its length.
    QVector<Record> &rows;
    QTableWidget *table;
    std::function<Editor *()> make;
    std::function<void(Editor &, const Record &)> load;
    std::function<Record(Editor &)> read;
};

// Appends what the editor returns; `start` is shown first when given.
template <typename Editor, typename Record>
bool addIntakeRecord(AskUser &ask, QWidget *caller, const IntakeRows<Editor, Record> &list,
                     const Record *start = nullptr)
{
    // Filled by the read callback while the editor is still at hand; the list is touched only
    // after runIntakeEditor reports success, so a cancelled editor leaves no trace.
    Record added;
    if (!runIntakeEditor<Editor>(
            ask, caller, list.make,
            [&](Editor &dialog) {
                if (start)
                    list.load(dialog, *start);
            },
            [&](Editor &dialog) { added = list.read(dialog); }))
        return false;
    // Needs no row check, unlike an edit: appending is valid however the list changed while the
    // editor was open.
    list.rows.append(added);
    return true;
}

// 1: the selected row was replaced; 0: cancelled or gone; -1: no row selected.
template <typename Editor, typename Record>
int editIntakeRecord(AskUser &ask, QWidget *caller, const IntakeRows<Editor, Record> &list)
{
    // The row is remembered before the editor opens, so a later change of the selection does not
    // redirect the result.
    const int row = list.table->currentRow();
    if (row < 0 || row >= list.rows.size())
        return -1;
    Record edited;
    if (!runIntakeEditor<Editor>(
            ask, caller, list.make, [&](Editor &dialog) { list.load(dialog, list.rows.at(row)); },
            [&](Editor &dialog) { edited = list.read(dialog); }))
        return 0;
    // Checked a second time because the list may have become shorter in the meantime. With row 2
    // selected and a reload that leaves two records, 2 >= 2 holds and the edit is dropped instead
    // of writing past the end.
    if (row >= list.rows.size())
        return 0;
    list.rows[row] = edited;
    return 1;
}

// The list behind an editor that shows a record with `set`, returns it with `get` and is
// built from `args`.
template <typename Editor, typename Record, typename... Args>
IntakeRows<Editor, Record> intakeRows(QVector<Record> &rows, QTableWidget *table, void (Editor::*set)(const Record &),
                                      Record (Editor::*get)() const, Args... args)
{
    // The arguments are captured by value because the factory runs after this function has
    // returned. They are passed to the editor's constructor in the given order, which lets one
    // helper serve editors that take a service and a parent as well as those that take a parent
    // only.
    return {rows, table, [args...] { return new Editor(args...); },
            [set](Editor &dialog, const Record &r) { (dialog.*set)(r); },
            [get](Editor &dialog) { return (dialog.*get)(); }};
}

using PersonRows = IntakeRows<CasePersonDialog, CasePersonRecord>;
using FactRows = IntakeRows<IncidentFactDialog, IncidentFactRecord>;
using IssueRows = IntakeRows<IncidentIssueDialog, IncidentIssueRecord>;
using QuestionRows = IntakeRows<QuestionV2Dialog, QuestionRecord>;

PersonRows personRows(WorkflowService *service, QWidget *parent, QVector<CasePersonRecord> &rows, QTableWidget *table)
{
    return intakeRows(rows, table, &CasePersonDialog::setCasePerson, &CasePersonDialog::casePerson, service, parent);
}

FactRows factRows(QWidget *parent, QVector<IncidentFactRecord> &rows, QTableWidget *table)
{
    return intakeRows(rows, table, &IncidentFactDialog::setFact, &IncidentFactDialog::fact, parent);
}

IssueRows issueRows(WorkflowService *service, QWidget *parent, QVector<IncidentIssueRecord> &rows, QTableWidget *table)
{
    return intakeRows(rows, table, &IncidentIssueDialog::setIssue, &IncidentIssueDialog::issue, service, parent);
}

QuestionRows questionRows(QWidget *parent, QVector<QuestionRecord> &rows, QTableWidget *table)
{
    return intakeRows(rows, table, &QuestionV2Dialog::setQuestion, &QuestionV2Dialog::question, parent);
}

} // namespace

// Works in a fixed order: create the fields, fill the code lists, lay out the panes, connect the
// signals, and only then reset the state and read the incident list. The reset touches nearly
// every widget, so nothing it uses may be created after it.
IncidentWorkflowDialog::IncidentWorkflowDialog(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QDialog(parent), service(service), ask(MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());

    // Incident list and form.
    incidentList = dialogTable(this, IncidentWorkflowTable::Incidents, "legacyIncidents");
    caseNumber = new QLineEdit(this);
    caseNumber->setObjectName(QStringLiteral("legacyCaseNumber"));
    incidentTitle = new QLineEdit(this);
    incidentTitle->setObjectName(QStringLiteral("legacyIncidentTitle"));
    incidentType = new QComboBox(this);
    incidentType->setObjectName(QStringLiteral("legacyIncidentType"));
    allegationSummary = new QLineEdit(this);
    fullNarrative = new QPlainTextEdit(this);
    incidentFrom = leftToRightIncidentWorkflowDialog(new QLineEdit(this));
    incidentTo = leftToRightIncidentWorkflowDialog(new QLineEdit(this));
    reportedDatetime = leftToRightIncidentWorkflowDialog(new QLineEdit(this));
    locationName = new QLineEdit(this);
    locationName->setObjectName(QStringLiteral("legacyLocationName"));
    locationDetails = new QLineEdit(this);
    city = new QLineEdit(this);
    country = new QLineEdit(this);
    knownFacts = new QPlainTextEdit(this);
    disputedFacts = new QPlainTextEdit(this);
    unresolvedIssue = new QPlainTextEdit(this);
    actionVerb = new QComboBox(this);
    actionVerb->setObjectName(QStringLiteral("legacyAction"));
    targetObject = new QLineEdit(this);
    targetPerson = new QLineEdit(this);
    scopeStatement = new QPlainTextEdit(this);
    outOfScope = new QPlainTextEdit(this);
    caseStatus = new QComboBox(this);
    caseStatus->setObjectName(QStringLiteral("legacyCaseStatus"));
    casePersonsTable = dialogTable(this, IncidentWorkflowTable::CasePersons);
    factsTable = dialogTable(this, IncidentWorkflowTable::Facts);
    issuesTable = dialogTable(this, IncidentWorkflowTable::Issues);

    // Question set form and pretest review.
    setIssue = new QComboBox(this);
    setExaminee = new QComboBox(this);
    setName = new QLineEdit(this);
    setExamType = new QComboBox(this);
    setExamType->setObjectName(QStringLiteral("legacyExamType"));
    setTechnique = new QLineEdit(this);
    setLanguage = new QComboBox(this);
    setLanguage->setObjectName(QStringLiteral("legacyLanguage"));
    setVersion = leftToRightIncidentWorkflowDialog(new QLineEdit(this));
    // Read-only because the version comes from the stored record: showQuestionSet displays it and
    // collectQuestionSet does not read it back.
    setVersion->setReadOnly(true);
    setScope = new QPlainTextEdit(this);
    setPretestSummary = new QPlainTextEdit(this);
    setOperatorStatus = new QComboBox(this);
    setOperatorStatus->setObjectName(QStringLiteral("legacyOperator"));
    setQaStatus = new QComboBox(this);
    setQaStatus->setObjectName(QStringLiteral("legacyQA"));
    questionSetsTable = dialogTable(this, IncidentWorkflowTable::QuestionSets, "legacySets");
    questionsTable = dialogTable(this, IncidentWorkflowTable::Questions, "legacyQuestions");
    reviewStatus = new QLineEdit(this);
    // Status and lock time only mirror workingReview. Of the review summary, just the notes are
    // read back from the form before saving or locking.
    reviewStatus->setReadOnly(true);
    reviewLockedAt = leftToRightIncidentWorkflowDialog(new QLineEdit(this));
    reviewLockedAt->setReadOnly(true);
    reviewNotes = new QPlainTextEdit(this);
    pretestTable = dialogTable(this, IncidentWorkflowTable::PretestReviews, "legacyPretest");

    // The vocabulary is read once; a failed read leaves the lists empty without a message.
    QVector<LookupValue> incidentTypes;
    QVector<LookupValue> actionVerbs;
    QVector<LookupValue> caseStatuses;
    service->listLookupCategory(QStringLiteral("incident_type"), true, incidentTypes);
    service->listLookupCategory(QStringLiteral("action_verb"), true, actionVerbs);
    service->listLookupCategory(QStringLiteral("case_status"), true, caseStatuses);
    populateLookupCombo(incidentType, incidentTypes, QString(), false, QString());
    populateLookupCombo(actionVerb, actionVerbs, QString(), true, trInterface("(None)"));
    // The same code that resetIncident looks up for a new incident; the two should stay in step.
    populateLookupCombo(caseStatus, caseStatuses, QStringLiteral("draft"), false, QString());

    setWindowTitle(trInterface(kIncidentWorkflowDialogTitle));
    resize(1200, 860);

    fillCodeCombo(setExamType, incidentWorkflowExamTypeCodes());
    // The first part of the pair is the visible text and the second the stored data, which is what
    // collectQuestionSet reads back through currentData.
    for (const auto &item : incidentWorkflowLanguageItems())
        setLanguage->addItem(item.first, item.second);
    fillCodeCombo(setOperatorStatus, reviewStatusCodes());
    fillCodeCombo(setQaStatus, reviewStatusCodes());

    // Left pane: the incident list.
    auto *left = new QWidget(this);
    auto *newIncident = button("New", left);
    auto *loadIncident = button("Load", left);
    auto *leftButtons = new QHBoxLayout;
    leftButtons->addWidget(newIncident);
    leftButtons->addWidget(loadIncident);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->addWidget(incidentList);
    leftLayout->addLayout(leftButtons);

    // Right pane: the incident form, the five pages, Save and Close.
    auto *right = new QWidget(this);
    auto *details = new QGroupBox(trInterface("Incident Details"), right);
    auto *form = new QFormLayout(details);
    // The order of this list is the order on screen. A field added here must also be handled in
    // showIncident, collectIncident and resetIncident, or it will show, save or clear nothing.
    const QVector<QPair<const char *, QWidget *>> rows = {
        {"Case number", caseNumber},
        {"Incident title", incidentTitle},
        {"Incident type", incidentType},
        {"Allegation summary", allegationSummary},
        {"Full narrative", fullNarrative},
        {"Incident from", incidentFrom},
        {"Incident to", incidentTo},
        {"Reported datetime", reportedDatetime},
        {"Location name", locationName},
        {"Location details", locationDetails},
        {"City", city},
        {"Country", country},
        {"Known facts", knownFacts},
        {"Disputed facts", disputedFacts},
        {"Unresolved issue", unresolvedIssue},
        {"Action verb", actionVerb},
        {"Target object", targetObject},
        {"Target person", targetPerson},
        {"Scope statement", scopeStatement},
        {"Out of scope", outOfScope},
        {"Case status", caseStatus},
    };
    for (const auto &row : rows)
        form->addRow(trInterface(row.first), row.second);
    QWidget *detailsArea = inScrollArea(details, right);
    // The form has 21 rows and would push the pages out of view, so it scrolls within a height of
    // 220 to 360 pixels while the pages take the remaining room.
    detailsArea->setMinimumHeight(220);
    detailsArea->setMaximumHeight(360);

    // Each page is built on its own first and wrapped in a scroll area when it is added as a tab
    // further down.
    pages = new QTabWidget(right);

    QWidget *personsPage = listPage(casePersonsTable, buttonGrid<IncidentWorkflowDialog>(this, {
        {"Add Person", &IncidentWorkflowDialog::onAddCasePerson},
        {"Edit Person", &IncidentWorkflowDialog::onEditCasePerson},
        {"Remove Person", &IncidentWorkflowDialog::onRemoveCasePerson}}, 3));
    QWidget *factsPage = listPage(factsTable, buttonGrid<IncidentWorkflowDialog>(this, {
        {"Add Fact", &IncidentWorkflowDialog::onAddFact},
        {"Edit Fact", &IncidentWorkflowDialog::onEditFact},
        {"Remove Fact", &IncidentWorkflowDialog::onRemoveFact}}, 3));
    // Four buttons in two columns give two rows, with Mark Primary below Edit Issue.
    QWidget *issuesPage = listPage(issuesTable, buttonGrid<IncidentWorkflowDialog>(this, {
        {"Add Issue", &IncidentWorkflowDialog::onAddIssue},
        {"Edit Issue", &IncidentWorkflowDialog::onEditIssue},
        {"Remove Issue", &IncidentWorkflowDialog::onRemoveIssue},
        {"Mark Primary", &IncidentWorkflowDialog::onMarkPrimaryIssue}}, 2));

    auto *designPage = new QWidget;
    auto *setGroup = new QGroupBox(trInterface("Question Set"), designPage);
    auto *setForm = new QFormLayout(setGroup);
    const QVector<QPair<const char *, QWidget *>> setRows = {
        {"Issue", setIssue},
        {"Examinee", setExaminee},
        {"Set name", setName},
        {"Exam type", setExamType},
        {"Technique", setTechnique},
        {"Language", setLanguage},
        {"Version", setVersion},
        {"Scope statement", setScope},
        {"Pretest summary", setPretestSummary},
        {"Operator status", setOperatorStatus},
        {"QA status", setQaStatus},
    };
    for (const auto &row : setRows)
        setForm->addRow(trInterface(row.first), row.second);
    QGridLayout *setButtons = buttonGrid<IncidentWorkflowDialog>(this, {
        {"New Question Set", &IncidentWorkflowDialog::onNewQuestionSet},
        {"Generate Draft", &IncidentWorkflowDialog::onGenerateDraftQuestions},
        {"Save Question Set", &IncidentWorkflowDialog::onSaveQuestionSet},
        {"Delete Question Set", &IncidentWorkflowDialog::onDeleteQuestionSet}}, 2);
    QGridLayout *questionButtons = buttonGrid<IncidentWorkflowDialog>(this, {
        {"Add Question", &IncidentWorkflowDialog::onAddQuestion},
        {"Edit Question", &IncidentWorkflowDialog::onEditQuestion},
        {"Remove Question", &IncidentWorkflowDialog::onRemoveQuestion}}, 3);
    auto *designLayout = new QVBoxLayout(designPage);
    designLayout->addWidget(setGroup);
    designLayout->addLayout(setButtons);
    designLayout->addWidget(new QLabel(trInterface("Question Sets"), designPage));
    // Stretch 1 here against 2 for the questions table: of the spare height the questions get two
    // thirds, the sets one third.
    designLayout->addWidget(questionSetsTable, 1);
    designLayout->addWidget(new QLabel(trInterface("Questions"), designPage));
    designLayout->addWidget(questionsTable, 2);
    designLayout->addLayout(questionButtons);

    auto *pretestPage = new QWidget;
    auto *summary = new QGroupBox(trInterface("Pretest Review Summary"), pretestPage);
    auto *summaryForm = new QFormLayout(summary);
    summaryForm->addRow(trInterface("Review status"), reviewStatus);
    summaryForm->addRow(trInterface("Locked at"), reviewLockedAt);
    summaryForm->addRow(trInterface("Review notes"), reviewNotes);
    QGridLayout *reviewButtons = buttonGrid<IncidentWorkflowDialog>(this, {
        {"Review Question", &IncidentWorkflowDialog::onEditQuestionReview},
        {"Save Review", &IncidentWorkflowDialog::onSavePretestReview},
        {"Lock Review", &IncidentWorkflowDialog::onLockPretestReview}}, 3);
    auto *pretestLayout = new QVBoxLayout(pretestPage);
    pretestLayout->addWidget(summary);
    pretestLayout->addWidget(pretestTable, 1);
    pretestLayout->addLayout(reviewButtons);

    const QVector<QPair<const char *, QWidget *>> pageList = {
        {"Persons", personsPage},
        {"Facts", factsPage},
        {"Issue Definition", issuesPage},
        {"Question Design", designPage},
        {"Pretest Review", pretestPage},
    };
    // The tab order is the order of the list. The label is translated here, so the list keeps the
    // plain text.
    for (const auto &page : pageList)
        pages->addTab(inScrollArea(page.second, pages), trInterface(page.first));

    auto *save = button("Save", right);
    auto *closeButton = button("Close", right);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(save);
    bottom->addWidget(closeButton);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->addWidget(detailsArea);
    rightLayout->addWidget(pages, 3);
    rightLayout->addLayout(bottom);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(left);
    splitter->addWidget(right);
    // Spare width is shared 1 to 4 between the incident list and the form.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 4);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(splitter);

    connect(incidentList, &QTableWidget::itemSelectionChanged, this,
            &IncidentWorkflowDialog::onIncidentSelectionChanged);
    connect(newIncident, &QPushButton::clicked, this, &IncidentWorkflowDialog::onNewIncident);
    connect(loadIncident, &QPushButton::clicked, this, &IncidentWorkflowDialog::onLoadIncident);
    connect(save, &QPushButton::clicked, this, &IncidentWorkflowDialog::onSaveIncident);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    // Picking a row loads that set straight away. Connecting before the first fill does no harm,
    // because refreshQuestionSets blocks the table's signals while it refills.
    connect(questionSetsTable, &QTableWidget::itemSelectionChanged, this,
            &IncidentWorkflowDialog::onQuestionSetSelectionChanged);

    // Puts the dialog into the state of a new, unsaved incident, so Save has a valid empty
    // snapshot to work with even when nothing has been loaded.
    resetIncident();
    refreshIncidentList();
}

IncidentWorkflowDialog::~IncidentWorkflowDialog() = default;

// ---- Messages

// The service speaks English; texts already translated here come back unchanged.
void IncidentWorkflowDialog::warn(const QString &text)
{
    ask.warnOver(this, trInterface(kIncidentWorkflowDialogTitle), trInterfaceText(text));
}

void IncidentWorkflowDialog::inform(const QString &text)
{
    ask.informOver(this, trInterface(kIncidentWorkflowDialogTitle), trInterfaceText(text));
}

// ---- Incident

void IncidentWorkflowDialog::onNewIncident()
{
    resetIncident();
}

// Clears state and form together for an incident that does not exist yet. Nothing is asked first,
// so whatever was typed and not saved is gone.
void IncidentWorkflowDialog::resetIncident()
{
    // Has to come before the refresh calls below, since they draw from snapshot. loadedIntake gets
    // the same empty contents: a new incident has no loaded rows that could be removed.
    snapshot = IncidentWorkspaceSnapshot();
    loadedIntake = snapshot;
    removedCasePersonIds.clear();
    removedFactIds.clear();
    removedIssueIds.clear();
    removedQuestions.clear();
    for (QLineEdit *field : {caseNumber, incidentTitle, allegationSummary, incidentFrom, incidentTo, reportedDatetime,
                             locationName, locationDetails, city, country, targetObject, targetPerson})
        field->clear();
    for (QPlainTextEdit *field :
         {fullNarrative, knownFacts, disputedFacts, unresolvedIssue, scopeStatement, outOfScope})
        field->clear();
    incidentType->setCurrentIndex(incidentType->count() > 0 ? 0 : -1);
    actionVerb->setCurrentIndex(actionVerb->count() > 0 ? 0 : -1);
    // If the vocabulary has no "draft", findData gives -1 and the combo shows no choice;
    // collectIncident then reads an empty status.
    caseStatus->setCurrentIndex(caseStatus->findData(QStringLiteral("draft")));
    refreshCasePersons();
    refreshFacts();
    refreshIssues();
    // With no issues and no examinees in the snapshot this empties both combos, which
    // resetQuestionSet does not touch.
    refreshQuestionSetChoices();
    refreshQuestionSets();
    resetQuestionSet();
}

void IncidentWorkflowDialog::onIncidentSelectionChanged()
{
    // Selecting loads nothing: only "Load" replaces what is being edited.
}

// Takes the id from the text of the first column, where refreshIncidentList writes it. Zero stands
// for no selection or an unreadable number, and callers treat anything up to zero as nothing
// selected.
int IncidentWorkflowDialog::selectedIncidentId() const
{
    const int row = incidentList->currentRow();
    const QTableWidgetItem *item = row >= 0 ? incidentList->item(row, 0) : nullptr;
    if (!item)
        return 0;
    bool ok = false;
    const int id = item->text().toInt(&ok);
    return ok ? id : 0;
}

void IncidentWorkflowDialog::onLoadIncident()
{
    const int id = selectedIncidentId();
    // Loading is the explicit step that discards the current edits, so a missing selection ends
    // here before anything is replaced.
    if (id <= 0) {
        inform(trInterface("Please select an incident to load."));
        return;
    }
    reloadWorkspace(id);
}

// Turns a refusal into a warning and passes the outcome on. Callers can therefore just return on
// false; the user has already been told the reason.
bool IncidentWorkflowDialog::succeeded(const WorkflowResult &result)
{
    if (!result.ok)
        warn(result.message);
    return result.ok;
}

// Loads into a local snapshot and takes it over only when every read has succeeded. On failure the
// method returns false with the dialog's state and edits unchanged. With a questionSetId above
// zero that set is shown afterwards; otherwise the selection is the one the loaded workspace
// brings along.
bool IncidentWorkflowDialog::reloadWorkspace(int incidentId, int questionSetId)
{
    // Everything shown comes from one read: the state the next save is checked against.
    IncidentWorkspaceSnapshot loaded;
    if (!succeeded(service->loadIncidentWorkspace(incidentId, loaded)))
        return false;
    if (questionSetId > 0) {
        // Overrides the selection of the loaded workspace, so that a set just saved stays on show.
        // Its questions, review and question reviews go into the same local copy and are taken
        // over with it.
        loaded.selectedQuestionSetId = questionSetId;
        if (!succeeded(service->loadPretestReview(questionSetId, loaded.questions, loaded.pretestReview,
                                                  loaded.questionReviews)))
            return false;
    }
    snapshot = loaded;
    // A second copy that the editors do not touch. onSaveIncident takes the removed rows from it,
    // as they were when loaded, because snapshot no longer contains them.
    loadedIntake = snapshot;
    // Removals refer to the rows of the previous load. Kept beyond this point they would be
    // applied to the new one.
    removedCasePersonIds.clear();
    removedFactIds.clear();
    removedIssueIds.clear();
    removedQuestions.clear();
    showIncident();
    return true;
}

// Draws the whole dialog from snapshot and overwrites every field, so text not yet collected is
// lost. The question set part is either reset or filled from the set that snapshot marks as
// selected.
void IncidentWorkflowDialog::showIncident()
{
    const IncidentRecord &incident = snapshot.incident;
    caseNumber->setText(incident.case_number);
    incidentTitle->setText(incident.incident_title);
    selectStoredCode(incidentType, incident.incident_type);
    allegationSummary->setText(incident.allegation_summary);
    fullNarrative->setPlainText(incident.full_narrative);
    incidentFrom->setText(incident.incident_datetime_from);
    incidentTo->setText(incident.incident_datetime_to);
    reportedDatetime->setText(incident.reported_datetime);
    locationName->setText(incident.location_name);
    locationDetails->setText(incident.location_details);
    city->setText(incident.city);
    country->setText(incident.country);
    knownFacts->setPlainText(incident.known_facts);
    disputedFacts->setPlainText(incident.disputed_facts);
    unresolvedIssue->setPlainText(incident.unresolved_issue);
    selectStoredCode(actionVerb, incident.primary_action_verb);
    targetObject->setText(incident.target_object);
    targetPerson->setText(incident.target_person);
    scopeStatement->setPlainText(incident.event_scope_statement);
    outOfScope->setPlainText(incident.out_of_scope_statement);
    selectStoredCode(caseStatus, incident.case_status);

    refreshCasePersons();
    refreshFacts();
    refreshIssues();
    // Must run before showQuestionSet, which can only select an issue or examinee that already has
    // an entry in its combo.
    refreshQuestionSetChoices();
    refreshQuestionSets();

    if (snapshot.selectedQuestionSetId <= 0) {
        resetQuestionSet();
        return;
    }
    // Starts from an empty record, so a selected id that is missing from the list does not leave
    // the previous set's data in place.
    workingSet = QuestionSetRecord();
    for (const QuestionSetRecord &set : qAsConst(snapshot.questionSets)) {
        if (set.question_set_id == snapshot.selectedQuestionSetId) {
            workingSet = set;
            break;
        }
    }
    // The working copies are separate from snapshot: editing questions or reviews changes only
    // them until the set or the review is saved.
    workingQuestions = snapshot.questions;
    workingReview = snapshot.pretestReview;
    workingQuestionReviews = snapshot.questionReviews;
    showQuestionSet();
}

// Copies the form into snapshot.incident. Fields without a widget, such as incident_id, keep their
// loaded values, and that id is what later tells a stored incident from a new one.
void IncidentWorkflowDialog::collectIncident()
{
    IncidentRecord &incident = snapshot.incident;
    incident.case_number = caseNumber->text();
    incident.incident_title = incidentTitle->text();
    // Read through the helper because an entry may carry no code; the visible text is then stored
    // instead.
    incident.incident_type = comboCodeIncidentWorkflowDialog(incidentType);
    incident.allegation_summary = allegationSummary->text();
    incident.full_narrative = fullNarrative->toPlainText();
    incident.incident_datetime_from = incidentFrom->text();
    incident.incident_datetime_to = incidentTo->text();
    incident.reported_datetime = reportedDatetime->text();
    incident.location_name = locationName->text();
    incident.location_details = locationDetails->text();
    incident.city = city->text();
    incident.country = country->text();
    incident.known_facts = knownFacts->toPlainText();
    incident.disputed_facts = disputedFacts->toPlainText();
    incident.unresolved_issue = unresolvedIssue->toPlainText();
    incident.primary_action_verb = comboCodeIncidentWorkflowDialog(actionVerb);
    incident.target_object = targetObject->text();
    incident.target_person = targetPerson->text();
    incident.event_scope_statement = scopeStatement->toPlainText();
    incident.out_of_scope_statement = outOfScope->toPlainText();
    incident.case_status = comboCodeIncidentWorkflowDialog(caseStatus);
}

void IncidentWorkflowDialog::onSaveIncident()
{
    collectIncident();
    // The service hands the snapshot back as given when it refuses, so the edits stay.
    const WorkflowResult result =
        service->saveIncidentWorkspace(
            snapshot, loadedRowsWithIds(loadedIntake.casePersons, removedCasePersonIds, &CasePersonRecord::case_person_id),
            loadedRowsWithIds(loadedIntake.facts, removedFactIds, &IncidentFactRecord::fact_id),
            loadedRowsWithIds(loadedIntake.issues, removedIssueIds, &IncidentIssueRecord::issue_id));
    if (!succeeded(result))
        return;
    // Set after each successful save, delete or lock in this dialog, and not by edits that exist
    // only in memory.
    savedSomething = true;
    // The saved state becomes the new starting point. If the old copy and the removed ids stayed,
    // the next save would ask for the same removals again.
    loadedIntake = snapshot;
    removedCasePersonIds.clear();
    removedFactIds.clear();
    removedIssueIds.clear();
    // Shows the snapshot as it stands after the service call, in place of what was typed.
    showIncident();
    // Case number and title are columns of the list, so a save can change what it has to show.
    refreshIncidentList();
    // Warnings do not prevent the save; they are appended to the success message.
    inform(trInterface("Incident workflow record saved.") + incidentWorkflowWarningsBlock(result.warnings));
}

void IncidentWorkflowDialog::refreshIncidentList()
{
    // Uses a local list, so a failed read leaves the table with its earlier contents.
    QVector<IncidentRecord> incidents;
    if (!succeeded(service->listIncidents(incidents)))
        return;
    fillIntakeTable(incidentList, incidents, [](int, const IncidentRecord &incident) {
        return QStringList{QString::number(incident.incident_id), incident.case_number, incident.incident_title};
    }, [](const IncidentRecord &incident) { return incident.incident_id; });
}

void IncidentWorkflowDialog::refreshCasePersons()
{
    QVector<LookupValue> vocabulary;
    // Read again on every refresh. The result is not checked, so a failed read brings up no
    // message and the rows are still drawn.
    service->listLookupValues(vocabulary);
    // Capturing the vocabulary by reference is fine here, because the callback is used only while
    // fillIntakeTable runs.
    fillIntakeTable(casePersonsTable, snapshot.casePersons, [&vocabulary](int, const CasePersonRecord &person) {
        return QStringList{QString::number(person.case_person_id), person.first_name, person.last_name,
                           vocabularyLabel(vocabulary, QStringLiteral("person_role"), person.person_role)};
    }, [](const CasePersonRecord &person) { return person.case_person_id; });
}

void IncidentWorkflowDialog::refreshFacts()
{
    fillIntakeTable(factsTable, snapshot.facts, [](int, const IncidentFactRecord &fact) {
        return QStringList{QString::number(fact.fact_id), factTypeLabel(fact.fact_type), fact.fact_text,
                           incidentWorkflowYesNo(fact.is_question_relevant)};
    }, [](const IncidentFactRecord &fact) { return fact.fact_id; });
}

void IncidentWorkflowDialog::refreshIssues()
{
    QVector<LookupValue> vocabulary;
    service->listLookupValues(vocabulary);
    fillIntakeTable(issuesTable, snapshot.issues, [&vocabulary](int, const IncidentIssueRecord &issue) {
        return QStringList{QString::number(issue.issue_id), issue.issue_title,
                           vocabularyLabel(vocabulary, QStringLiteral("issue_type"), issue.issue_type),
                           vocabularyLabel(vocabulary, QStringLiteral("action_verb"), issue.action_verb),
                           vocabularyLabel(vocabulary, QStringLiteral("issue_status"), issue.status_code)};
    }, [](const IncidentIssueRecord &issue) { return issue.issue_id; });
}

// ---- Persons, facts, issues (in memory until "Save")

void IncidentWorkflowDialog::onAddCasePerson()
{
    // Persons are also the source of the examinee choices, so a change goes through
    // showPersonsOrIssues and not just the table refresh.
    if (addIntakeRecord(ask, this, personRows(service, this, snapshot.casePersons, casePersonsTable)))
        showPersonsOrIssues(casePersonsTable);
}

void IncidentWorkflowDialog::onEditCasePerson()
{
    if (edited(editIntakeRecord(ask, this, personRows(service, this, snapshot.casePersons, casePersonsTable)),
               "Please select a linked person to edit."))
        showPersonsOrIssues(casePersonsTable);
}

void IncidentWorkflowDialog::onRemoveCasePerson()
{
    // Takes the row out of snapshot at once, while removedCasePersonIds carries the removal over
    // to the next save.
    if (removed(removeIntakeRow(snapshot.casePersons, casePersonsTable->currentRow(),
                                &CasePersonRecord::case_person_id, removedCasePersonIds),
                "Please select a linked person to remove."))
        showPersonsOrIssues(casePersonsTable);
}

void IncidentWorkflowDialog::onAddFact()
{
    // Facts feed no combo of the question set form, so refreshing their table is enough.
    if (addIntakeRecord(ask, this, factRows(this, snapshot.facts, factsTable)))
        refreshFacts();
}

void IncidentWorkflowDialog::onEditFact()
{
    if (edited(editIntakeRecord(ask, this, factRows(this, snapshot.facts, factsTable)),
               "Please select a fact to edit."))
        refreshFacts();
}

void IncidentWorkflowDialog::onRemoveFact()
{
    if (removed(removeIntakeRow(snapshot.facts, factsTable->currentRow(), &IncidentFactRecord::fact_id,
                                removedFactIds),
                "Please select a fact to remove."))
        refreshFacts();
}

void IncidentWorkflowDialog::onAddIssue()
{
    if (addIntakeRecord(ask, this, issueRows(service, this, snapshot.issues, issuesTable)))
        showPersonsOrIssues(issuesTable);
}

void IncidentWorkflowDialog::onEditIssue()
{
    if (edited(editIntakeRecord(ask, this, issueRows(service, this, snapshot.issues, issuesTable)),
               "Please select an issue to edit."))
        showPersonsOrIssues(issuesTable);
}

void IncidentWorkflowDialog::onRemoveIssue()
{
    if (removed(removeIntakeRow(snapshot.issues, issuesTable->currentRow(), &IncidentIssueRecord::issue_id,
                                removedIssueIds),
                "Please select an issue to remove."))
        showPersonsOrIssues(issuesTable);
}

void IncidentWorkflowDialog::onMarkPrimaryIssue()
{
    // removed() serves here only for its message: a false result means that no issue was marked,
    // and the user is asked to select one.
    if (removed(markPrimaryIssue(snapshot.issues, issuesTable->currentRow()),
                "Please select an issue to mark as primary."))
        showPersonsOrIssues(issuesTable);
}

// Any table other than casePersonsTable is taken to be the issues table. In both cases the
// question set choices are rebuilt, since they show the names of persons and issues.
void IncidentWorkflowDialog::showPersonsOrIssues(QTableWidget *table)
{
    if (table == casePersonsTable)
        refreshCasePersons();
    else
        refreshIssues();
    refreshQuestionSetChoices();
}

// Expects the outcome of editIntakeRecord: -1 asks for a selection, 0 stays silent because the
// user cancelled or the row is gone, and 1 returns true so that the caller refreshes.
bool IncidentWorkflowDialog::edited(int outcome, const char *noSelection)
{
    if (outcome < 0)
        inform(trInterface(noSelection));
    return outcome > 0;
}

// Passes the flag on and shows the hint when it is false. The change to the list has already
// happened while the argument was evaluated.
bool IncidentWorkflowDialog::removed(bool done, const char *noSelection)
{
    if (!done)
        inform(trInterface(noSelection));
    return done;
}

// ---- Question sets

void IncidentWorkflowDialog::resetQuestionSet()
{
    workingSet = QuestionSetRecord();
    workingReview = QuestionSetPretestReviewRecord();
    workingQuestions.clear();
    workingQuestionReviews.clear();
    removedQuestions.clear();
    for (QLineEdit *field : {setName, setTechnique, setVersion})
        field->clear();
    setScope->clear();
    setPretestSummary->clear();
    // The issue and examinee combos are left out on purpose of this list's scope: their entries
    // come from the incident, so their current choice stays for the next set.
    for (QComboBox *combo : {setExamType, setLanguage, setOperatorStatus, setQaStatus})
        combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
    refreshQuestions();
    reviewStatus->clear();
    reviewLockedAt->clear();
    reviewNotes->clear();
    refreshPretestReviews();
}

// Fills the form from the working copies. The combos for issue and examinee must already hold the
// current entries, because selectData leaves the choice alone when the id is not found.
void IncidentWorkflowDialog::showQuestionSet()
{
    selectData(setIssue, workingSet.issue_id);
    selectData(setExaminee, workingSet.case_person_id);
    setName->setText(workingSet.set_name);
    setTechnique->setText(workingSet.technique_name);
    setScope->setPlainText(workingSet.scope_statement);
    setPretestSummary->setPlainText(workingSet.pretest_summary);
    selectStoredCode(setExamType, workingSet.exam_type);
    selectStoredCode(setLanguage, workingSet.language_code);
    selectStoredCode(setOperatorStatus, workingSet.operator_status);
    selectStoredCode(setQaStatus, workingSet.qa_status);
    // Only a positive version is shown: 3 appears as "3", while 0 leaves the field empty.
    setVersion->setText(workingSet.version_no > 0 ? QString::number(workingSet.version_no) : QString());
    refreshQuestions();
    showPretestReview();
}

void IncidentWorkflowDialog::showPretestReview()
{
    reviewStatus->setText(pretestReviewStatusLabel(workingReview.review_status));
    // Only the display is converted; workingReview keeps locked_at in its stored form, and that is
    // what goes back to the service.
    reviewLockedAt->setText(PretestLockTime::shown(workingReview.locked_at));
    reviewNotes->setPlainText(workingReview.notes);
    refreshPretestReviews();
}

// Copies the form into workingSet before generating or saving. The set id and version are not read
// from widgets and keep the values they have.
void IncidentWorkflowDialog::collectQuestionSet()
{
    workingSet.incident_id = snapshot.incident.incident_id;
    // An incident without issues has an empty combo, which is recorded as id 0. The examinee below
    // follows the same rule.
    workingSet.issue_id = setIssue->count() > 0 ? setIssue->currentData().toInt() : 0;
    workingSet.case_person_id = setExaminee->count() > 0 ? setExaminee->currentData().toInt() : 0;
    workingSet.set_name = setName->text();
    workingSet.technique_name = setTechnique->text();
    // These combos are read by their data alone, without the fallback to the visible text used for
    // the incident's combos. An entry without data would give an empty code.
    workingSet.exam_type = setExamType->currentData().toString();
    workingSet.language_code = setLanguage->currentData().toString();
    workingSet.operator_status = setOperatorStatus->currentData().toString();
    workingSet.qa_status = setQaStatus->currentData().toString();
    workingSet.scope_statement = setScope->toPlainText();
    workingSet.pretest_summary = setPretestSummary->toPlainText();
}

void IncidentWorkflowDialog::refreshQuestionSetChoices()
{
    QVector<LookupValue> vocabulary;
    service->listLookupValues(vocabulary);
    // Must be taken before clear(), which drops the current choice along with the entries. Qt then
    // makes the first added entry current: with issues 4 and 7 and 7 chosen, the rebuilt combo
    // stands on 4 until selectData puts it back to 7.
    const QVariant issueData = setIssue->currentData();
    const QVariant examineeData = setExaminee->currentData();

    setIssue->clear();
    for (const IncidentIssueRecord &issue : qAsConst(snapshot.issues))
        setIssue->addItem(questionSetIssueChoiceText(issue), issue.issue_id);
    setExaminee->clear();
    for (const CasePersonRecord &person : qAsConst(snapshot.casePersons)) {
        // Only persons marked as candidates are offered. When the chosen person loses the mark,
        // the old id is no longer found and the first remaining candidate stays selected.
        if (!person.is_examinee_candidate)
            continue;
        setExaminee->addItem(
            questionSetExamineeChoiceText(casePersonDisplayName(person),
                                          vocabularyLabel(vocabulary, QStringLiteral("person_role"), person.person_role)),
            person.case_person_id);
    }
    if (issueData.isValid())
        selectData(setIssue, issueData);
    if (examineeData.isValid())
        selectData(setExaminee, examineeData);
}

void IncidentWorkflowDialog::refreshQuestionSets()
{
    // Refilling is not a user's choice: it loads nothing, and a selection left from before would
    // name whatever set now stands on its row.
    const QSignalBlocker blocker(questionSetsTable);
    questionSetsTable->clearSelection();
    // clearSelection removes the highlight but not the current cell, and selectedQuestionSetId
    // goes by the current row. After a refill there is therefore no set to delete until the user
    // picks one.
    questionSetsTable->setCurrentCell(-1, -1);
    const IncidentWorkspaceSnapshot &s = snapshot;
    fillIntakeTable(questionSetsTable, snapshot.questionSets, [&s](int, const QuestionSetRecord &set) {
        // The set stores only ids, so the names are looked up in the same snapshot. An examinee
        // that is not found leaves the cell empty.
        const CasePersonRecord *examinee = casePersonById(s.casePersons, set.case_person_id);
        return QStringList{QString::number(set.question_set_id), set.set_name, issueTitleById(s.issues, set.issue_id),
                           examinee ? casePersonDisplayName(*examinee) : QString(), QString::number(set.version_no),
                           codeTableLabel(reviewStatusCodes(), set.operator_status)};
    }, [](const QuestionSetRecord &set) { return set.question_set_id; });
}

void IncidentWorkflowDialog::refreshQuestions()
{
    QVector<LookupValue> vocabulary;
    service->listLookupValues(vocabulary);
    // Draws from workingQuestions, not from snapshot, so questions added, edited or removed since
    // the last load are included.
    fillIntakeTable(questionsTable, workingQuestions, [&vocabulary](int, const QuestionRecord &question) {
        return QStringList{QString::number(question.sequence_no),
                           vocabularyLabel(vocabulary, QStringLiteral("question_type"), question.question_type),
                           question.question_text, question.time_anchor_text,
                           incidentWorkflowYesNo(question.is_scored), incidentWorkflowYesNo(question.is_active)};
    }, [](const QuestionRecord &question) { return question.question_id; });
}

void IncidentWorkflowDialog::refreshPretestReviews()
{
    const QVector<QuestionRecord> &questions = workingQuestions;
    fillIntakeTable(pretestTable, workingQuestionReviews, [&questions](int row, const QuestionPretestReviewRecord &review) {
        // The review holds only the id of its question, so the first two columns are worked out
        // from workingQuestions. That is why a change to the questions calls for a refresh here
        // too.
        const QPair<QString, QString> question = pretestReviewRowQuestion(row, review.question_id, questions);
        return QStringList{question.first, question.second, pretestReviewStatusLabel(review.review_status),
                           review.reviewed_at};
    }, [](const QuestionPretestReviewRecord &review) { return review.question_id; });
}

// Returns 0 when no row is current. Text that is not a number also becomes 0 through toInt, so
// both cases count as no selection.
int IncidentWorkflowDialog::selectedQuestionSetId() const
{
    const int row = questionSetsTable->currentRow();
    const QTableWidgetItem *item = row >= 0 ? questionSetsTable->item(row, 0) : nullptr;
    return item ? item->text().toInt() : 0;
}

void IncidentWorkflowDialog::onQuestionSetSelectionChanged()
{
    const int id = selectedQuestionSetId();
    // The signal is also sent when a selection is cleared; the set on show then simply stays.
    if (id <= 0)
        return;
    if (!succeeded(service->loadQuestionSet(id, workingSet, workingQuestions)))
        return;
    // The noted removals belong to the set shown before and must not reach the save of this one.
    removedQuestions.clear();
    if (!succeeded(service->loadPretestReview(id, workingQuestions, workingReview, workingQuestionReviews)))
        return;
    showQuestionSet();
}

void IncidentWorkflowDialog::onNewQuestionSet()
{
    // A question set stores the id of its incident, which exists only once the incident has been
    // saved.
    if (snapshot.incident.incident_id <= 0) {
        inform(trInterface("Save the incident before creating a question set."));
        return;
    }
    resetQuestionSet();
    // Has to follow resetQuestionSet, which replaces workingSet and workingReview with empty
    // records. The set's own id stays empty here, so saving or locking a review is refused until
    // the set is saved.
    workingSet.incident_id = snapshot.incident.incident_id;
    workingReview.question_set_id = 0;
    workingReview.review_status = QStringLiteral("pending");
}

void IncidentWorkflowDialog::onGenerateDraftQuestions()
{
    // The generator works on workingSet, so what is typed in the form has to be collected first;
    // showQuestionSet then overwrites the form with the result.
    collectQuestionSet();
    const WorkflowResult result = service->generateDraftQuestionSet(workingSet, workingQuestions);
    if (!succeeded(result))
        return;
    showQuestionSet();
    inform(trInterface("Draft questions generated.") + incidentWorkflowWarningsBlock(result.warnings));
}

void IncidentWorkflowDialog::onSaveQuestionSet()
{
    collectQuestionSet();
    const WorkflowResult saved = service->saveQuestionSet(workingSet, workingQuestions, removedQuestions);
    if (!succeeded(saved))
        return;
    savedSomething = true;
    removedQuestions.clear();
    // Reads everything again and keeps this set on show. The id is taken from workingSet after the
    // save call, not before it. If the reload fails, its warning takes the place of the success
    // message.
    if (!reloadWorkspace(snapshot.incident.incident_id, workingSet.question_set_id))
        return;
    inform(trInterface("Question set saved.") + incidentWorkflowWarningsBlock(saved.warnings));
}

void IncidentWorkflowDialog::onDeleteQuestionSet()
{
    const int id = selectedQuestionSetId();
    if (id <= 0) {
        inform(trInterface("Please select a question set to delete."));
        return;
    }
    // The selected set may not be the one the form shows: name it before anything is deleted.
    QuestionSetRecord listed;
    // The id alone is enough to go on if the list has no matching record; the name in the question
    // is then empty.
    listed.question_set_id = id;
    for (const QuestionSetRecord &set : qAsConst(snapshot.questionSets)) {
        if (set.question_set_id == id) {
            listed = set;
            break;
        }
    }
    const QString name = listed.set_name;
    // The question waits for an answer while events keep being handled, and the dialog may be
    // destroyed in that time. The guarded pointer then becomes null, so it is tested before any
    // member is used again.
    QPointer<IncidentWorkflowDialog> alive(this);
    const bool confirmed = ask.confirmYesCancelOver(this, trInterface(kIncidentWorkflowDialogTitle), deleteQuestionSetQuestion(id, name));
    if (!alive || !confirmed)
        return;
    // Passes the record as listed, not just its id and not the working copy, which may belong to
    // another set.
    if (!succeeded(service->deleteQuestionSet(listed)))
        return;
    savedSomething = true;
    // Without a set id the workspace decides which set to show next. The result needs no check,
    // since reloadWorkspace reports its own failure.
    reloadWorkspace(snapshot.incident.incident_id);
}

// ---- Questions (in memory until "Save Question Set")

void IncidentWorkflowDialog::onAddQuestion()
{
    QuestionRecord question;
    // Proposes the next number by count: with four questions the editor opens with 5. It is only a
    // starting value that goes through the editor like the other fields.
    question.sequence_no = workingQuestions.size() + 1;
    if (addIntakeRecord(ask, this, questionRows(this, workingQuestions, questionsTable), &question))
        refreshQuestions();
}

void IncidentWorkflowDialog::onEditQuestion()
{
    if (edited(editIntakeRecord(ask, this, questionRows(this, workingQuestions, questionsTable)),
               "Please select a question to edit."))
        refreshQuestions();
}

void IncidentWorkflowDialog::onRemoveQuestion()
{
    const int row = questionsTable->currentRow();
    // Copied before the removal, because the save needs the whole record and the list no longer
    // has it afterwards. An invalid row gives an empty record that is not used further.
    const QuestionRecord question =
        row >= 0 && row < workingQuestions.size() ? workingQuestions.at(row) : QuestionRecord();
    QVector<int> removedIds;
    if (!removed(removeIntakeRow(workingQuestions, row, &QuestionRecord::question_id, removedIds),
                 "Please select a question to remove."))
        return;
    // An empty id list means the removed question has nothing to report for the next save, so it
    // just disappears from memory.
    if (!removedIds.isEmpty())
        removedQuestions << question;
    refreshQuestions();
    // The review rows take their question columns from workingQuestions, which has just changed.
    refreshPretestReviews();
}

// ---- Pretest review

void IncidentWorkflowDialog::onEditQuestionReview()
{
    const QVector<QuestionRecord> &questions = workingQuestions;
    // Put together by hand because setReview needs the question text as a second argument, which
    // the general intakeRows helper cannot supply. The text is looked up when the editor loads and
    // is empty if the question is not found.
    const IntakeRows<QuestionPretestReviewDialog, QuestionPretestReviewRecord> reviews{
        workingQuestionReviews, pretestTable, [this] { return new QuestionPretestReviewDialog(this); },
        [&questions](QuestionPretestReviewDialog &dialog, const QuestionPretestReviewRecord &review) {
            const QuestionRecord *question = questionById(questions, review.question_id);
            dialog.setReview(review, question ? question->question_text : QString());
        },
        [](QuestionPretestReviewDialog &dialog) { return dialog.review(); }};
    if (edited(editIntakeRecord(ask, this, reviews), "Please select a question review to edit."))
        refreshPretestReviews();
}

void IncidentWorkflowDialog::onSavePretestReview()
{
    // A review is stored under the id of its set, so an unsaved set cannot have one yet.
    if (workingSet.question_set_id <= 0) {
        inform(trInterface("Select or save a question set before saving pretest review."));
        return;
    }
    workingReview.question_set_id = workingSet.question_set_id;
    workingReview.notes = reviewNotes->toPlainText();
    // Only an empty status is filled in; one that is already there, such as the "pending" of a new
    // set, is sent unchanged.
    if (workingReview.review_status.isEmpty())
        workingReview.review_status = QStringLiteral("in_progress");
    const WorkflowResult result = service->savePretestReview(workingReview, workingQuestionReviews);
    if (!succeeded(result))
        return;
    savedSomething = true;
    showPretestReview();
    // The text of the confirmation comes from the service here, and inform() translates it.
    inform(result.message);
}

void IncidentWorkflowDialog::onLockPretestReview()
{
    if (workingSet.question_set_id <= 0) {
        inform(trInterface("Select or save a question set before locking pretest review."));
        return;
    }
    // The review is completed from the form before the prompt opens, so the lock covers the notes
    // as they stand at that moment.
    workingReview.question_set_id = workingSet.question_set_id;
    workingReview.notes = reviewNotes->toPlainText();
    QPointer<IncidentWorkflowDialog> alive(this);
    QString answer;
    if (!ask.askTextOver(this, trInterface("Lock Pretest Review"),
                         trInterface("Enter the reason for locking this reviewed material:"), QString(), true, answer))
        answer.clear();
    // The prompt may outlive the dialog, so this test precedes every further use of its members.
    // Clearing the answer above is harmless, as it is a local variable.
    if (!alive)
        return;
    // Trimming makes an answer of blanks only count as no reason, and the service receives the
    // text without surrounding spaces.
    const QString reason = answer.trimmed();
    if (reason.isEmpty()) {
        inform(trInterface("A lock reason is required."));
        return;
    }
    if (!succeeded(service->lockPretestReview(workingReview, workingQuestionReviews, reason)))
        return;
    savedSomething = true;
    showPretestReview();
    inform(trInterface("Pretest review locked."));
}
