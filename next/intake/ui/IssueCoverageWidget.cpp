/*
 * Edits the issue plan of the exam's case and shows how far its issues are covered. loadLatestPlan
 * copies the newest plan into two editor tables and keeps it in m_loadedPlan, attachSource adds
 * shared dossier entries to an issue row, and savePlan merges the tables into that plan and stores
 * a new version. refresh fills the coverage and source lists without touching the editor, so
 * unsaved rows survive it. Saving requires a loaded plan that is still the newest, a ticked
 * confirmation and an exam in draft state.
 */
#include "next/intake/ui/IssueCoverageWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/intake/IssuePlanForm.h"
#include "next/store/Store.h"
#include "evidence/ui/WrappedLabel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace KestrilonNext {

namespace {

// The errors thrown in this page carry English interface text, which is also the key for the
// translation lookup.
QString errorTextIssueCoverageWidget(const std::exception &error)
{
    return trInterfaceText(QString::fromUtf8(error.what()));
}

// A missing key or a value that is not a string gives an empty string, so incomplete records show
// blank cells.
QString textIssueCoverageWidget(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// The object name is optional; passing null leaves the button unnamed.
QPushButton *button(const char *label, const char *name, QWidget *parent)
{
    auto *result = new QPushButton(interfaceText(label), parent);
    if (name)
        result->setObjectName(QString::fromLatin1(name));
    return result;
}

// Creates a cell that can be selected but not edited by the user.
QTableWidgetItem *fixedItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

}

// Builds three tabs, for the plan editor, the coverage report and the shared sources. The page
// stays disabled until setExam receives an exam.
IssueCoverageWidget::IssueCoverageWidget(Store *store, QLineEdit *attribution, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_attribution(attribution)
{
    setObjectName(QStringLiteral("issueCoverageWorkspace"));
    setLayoutDirection(uiLayoutDirection());

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wrappedLabel(
        interfaceText("Issue Plan / Coverage — Synthetic development only. Link shared dossier sources to neutral "
                      "inquiry issues and relevant blueprints. Identity confirmation is not substantive issue "
                      "coverage. Saving a plan never approves questions or establishes facts."),
        this));
    auto *tabs = new QTabWidget(this);
    layout->addWidget(tabs, 1);

    auto *editor = new QWidget(tabs);
    auto *editorLayout = new QVBoxLayout(editor);
    auto *load = button("Load Latest saved plan (discard editor changes)", "loadIssuePlan", editor);
    editorLayout->addWidget(load);
    // The column order is a contract with the rest of the page: loadLatestPlan fills key, title,
    // scope, source ids and rationale in this order, attachSource writes to column 3, and savePlan
    // reads the cells back by position.
    m_issues = new QTableWidget(0, 5, editor);
    m_issues->setObjectName(QStringLiteral("issuePlanTable"));
    m_issues->setHorizontalHeaderLabels({interfaceText("Stable key"), interfaceText("Neutral title"),
                                         interfaceText("in_scope / excluded"),
                                         interfaceText("Shared dossier entry IDs (comma-separated)"),
                                         interfaceText("Rationale / exclusion reason")});
    m_issues->horizontalHeader()->setStretchLastSection(true);
    editorLayout->addWidget(m_issues, 1);
    auto *rowButtons = new QHBoxLayout;
    auto *add = button("Add issue", nullptr, editor);
    auto *remove = button("Remove selected Unsaved issue (saved issues need exclusion)", nullptr, editor);
    rowButtons->addWidget(add);
    rowButtons->addWidget(remove);
    editorLayout->addLayout(rowButtons);
    // Key and class are there for orientation; column 2 is what the user may change, and then just
    // for relevant blueprints.
    m_bindings = new QTableWidget(0, 3, editor);
    m_bindings->setObjectName(QStringLiteral("issueBlueprintBindings"));
    m_bindings->setHorizontalHeaderLabels({interfaceText("Blueprint key (read-only)"),
                                           interfaceText("Class (read-only)"),
                                           interfaceText("Issue key (relevant blueprints only)")});
    m_bindings->horizontalHeader()->setStretchLastSection(true);
    editorLayout->addWidget(m_bindings, 1);
    m_confirmed = new QCheckBox(
        interfaceText("I reviewed shared-source scope, issue exclusions and mappings for this synthetic plan version"),
        editor);
    m_confirmed->setObjectName(QStringLiteral("issuePlanConfirmed"));
    editorLayout->addWidget(m_confirmed);
    auto *save = button("Save New plan version with these issue mappings", "saveIssuePlan", editor);
    editorLayout->addWidget(save);
    tabs->addTab(editor, interfaceText("Issue Plan Editor"));

    auto *coverage = new QWidget(tabs);
    auto *coverageLayout = new QVBoxLayout(coverage);
    auto *refreshButton = button("Refresh Read-Only issue coverage", "refreshIssueCoverage", coverage);
    coverageLayout->addWidget(refreshButton);
    m_coverage = new QTreeWidget(coverage);
    m_coverage->setObjectName(QStringLiteral("issueCoverageTree"));
    m_coverage->setRootIsDecorated(false);
    m_coverage->setHeaderLabels({interfaceText("Issue"), interfaceText("Scope"), interfaceText("Coverage state"),
                                 interfaceText("Dossier entries"), interfaceText("Plan blueprints"),
                                 interfaceText("Current questions")});
    m_coverage->setColumnWidth(0, 260);
    m_coverage->setColumnWidth(2, 300);
    coverageLayout->addWidget(m_coverage, 1);
    m_details = new QPlainTextEdit(coverage);
    m_details->setObjectName(QStringLiteral("issueCoverageDetails"));
    m_details->setReadOnly(true);
    coverageLayout->addWidget(m_details, 1);
    tabs->addTab(coverage, interfaceText("Examinee Coverage"));

    auto *shared = new QWidget(tabs);
    auto *sharedLayout = new QVBoxLayout(shared);
    sharedLayout->addWidget(wrappedLabel(
        interfaceText("Select an issue row in the editor, then select a Current Shared dossier entry here. Attach its "
                      "immutable ID explicitly; no claim text is turned into a question. Private entries are never "
                      "offered."),
        shared));
    m_sharedSources = new QTreeWidget(shared);
    m_sharedSources->setObjectName(QStringLiteral("issueSharedSources"));
    m_sharedSources->setRootIsDecorated(false);
    m_sharedSources->setHeaderLabels({interfaceText("Kind"), interfaceText("Claim status"),
                                      interfaceText("Shared claim (not established fact)"),
                                      interfaceText("Source reference"), interfaceText("Entry ID")});
    m_sharedSources->setColumnWidth(2, 380);
    sharedLayout->addWidget(m_sharedSources, 1);
    auto *attach = button("Attach selected shared entry to the selected editor issue (Not saved)", "attachIssueSource",
                          shared);
    sharedLayout->addWidget(attach);
    tabs->addTab(shared, interfaceText("Shared Dossier Sources"));

    // The status line sits below the tabs, so a message from one tab stays visible on the others.
    m_status = wrappedLabel(QString(), this);
    m_status->setObjectName(QStringLiteral("issueCoverageStatus"));
    layout->addWidget(m_status);

    connect(add, &QPushButton::clicked, this, [this] { addIssue(); });
    connect(remove, &QPushButton::clicked, this, [this] { removeIssue(); });
    // loadLatestPlan reports problems by throwing. They are caught here because an exception must
    // not escape from a slot into the Qt event loop.
    connect(load, &QPushButton::clicked, this, [this] {
        try {
            loadLatestPlan();
        } catch (const std::exception &error) {
            m_status->setText(errorTextIssueCoverageWidget(error));
        }
    });
    connect(refreshButton, &QPushButton::clicked, this, [this] { refresh(); });
    connect(attach, &QPushButton::clicked, this, [this] { attachSource(); });
    connect(save, &QPushButton::clicked, this, [this] { savePlan(); });
    // Clearing the tree during a refresh may also end up here; showDetails copes with having no
    // current item.
    connect(m_coverage, &QTreeWidget::itemSelectionChanged, this, [this] { showDetails(); });

    setEnabled(false);
}

IssueCoverageWidget::~IssueCoverageWidget() = default;

// Another exam empties the editor and the lists before anything is read, so rows of one exam
// cannot be saved under the next. The same exam is merely refreshed and keeps its unsaved rows.
void IssueCoverageWidget::setExam(const QString &examId)
{
    if (examId != m_examId) {
        m_examId = examId;
        // Without a loaded plan savePlan refuses to run until the user loads one for the new exam.
        m_loadedPlan = QJsonObject();
        m_issues->setRowCount(0);
        m_bindings->setRowCount(0);
        m_confirmed->setChecked(false);
        m_coverage->clear();
        m_sharedSources->clear();
        m_details->clear();
    }
    setEnabled(!m_examId.isEmpty());
    if (m_examId.isEmpty())
        m_status->setText(interfaceText("Select an exam; load the latest plan to edit its issue mapping."));
    else
        refresh();
}

// Rebuilds the shared sources first and the coverage second. If the coverage read throws, the
// sources already listed remain and the status reads "Unverified".
void IssueCoverageWidget::refresh()
{
    m_coverage->clear();
    m_sharedSources->clear();
    m_details->clear();
    if (m_examId.isEmpty())
        return;
    try {
        // The exam record supplies the case id, since the dossier belongs to the case and not to
        // the exam.
        const QJsonObject exam = m_store->loadRecord(QStringLiteral("exams"), m_examId);
        const QJsonObject projection = m_store->caseDossierProjection(textIssueCoverageWidget(exam, "case_id"), QString(), false);
        for (const QJsonValue &value : projection.value(QStringLiteral("entries")).toArray()) {
            const QJsonObject entry = value.toObject();
            auto *item = new QTreeWidgetItem(m_sharedSources,
                                             {trInterfaceText(textIssueCoverageWidget(entry, "kind")),
                                              trInterfaceText(textIssueCoverageWidget(entry, "status")), textIssueCoverageWidget(entry, "text"),
                                              textIssueCoverageWidget(entry, "source_reference"), textIssueCoverageWidget(entry, "id")});
            // The entry id is displayed in the last column and also kept as data on column 0,
            // where attachSource picks it up.
            item->setData(0, Qt::UserRole, textIssueCoverageWidget(entry, "id"));
        }
        const QJsonObject report = m_store->caseIssueCoverage(m_examId);
        for (const QJsonValue &value : report.value(QStringLiteral("issues")).toArray()) {
            const QJsonObject issue = value.toObject();
            // The last three columns are the lengths of the issue's arrays: two source entries,
            // one blueprint and no current question show as 2, 1 and 0.
            auto *item = new QTreeWidgetItem(
                m_coverage,
                {textIssueCoverageWidget(issue, "title"), trInterfaceText(textIssueCoverageWidget(issue, "scope_state")),
                 trInterfaceText(textIssueCoverageWidget(issue, "coverage_state")),
                 QString::number(issue.value(QStringLiteral("source_entries")).toArray().size()),
                 QString::number(issue.value(QStringLiteral("blueprints")).toArray().size()),
                 QString::number(issue.value(QStringLiteral("current_questions")).toArray().size())});
            // The complete issue is stored on the row so that showDetails can print it without
            // another Store call.
            item->setData(0, Qt::UserRole, issue);
        }
        m_status->setText(interfaceTextArgs(
            "Coverage: %1 | Draft: %2 | Unmapped shared context: %3 | %4\n%5",
            {trInterfaceText(textIssueCoverageWidget(report, "status")), trInterfaceText(textIssueCoverageWidget(report, "draft_state")),
             QString::number(report.value(QStringLiteral("unmapped_shared_dossier_entry_ids")).toArray().size()),
             trInterfaceText(textIssueCoverageWidget(report, "reason")), trInterfaceText(textIssueCoverageWidget(report, "notice"))}));
    } catch (const std::exception &error) {
        m_status->setText(interfaceTextArgs("Unverified — %1", {errorTextIssueCoverageWidget(error)}));
    }
}

// Shows the title and the translated coverage state, followed by the raw issue as indented JSON.
// Without a current row the box stays empty.
void IssueCoverageWidget::showDetails()
{
    m_details->clear();
    const QTreeWidgetItem *item = m_coverage->currentItem();
    if (!item)
        return;
    const QJsonObject issue = item->data(0, Qt::UserRole).toJsonObject();
    m_details->setPlainText(textIssueCoverageWidget(issue, "title") + QLatin1Char('\n') + trInterfaceText(textIssueCoverageWidget(issue, "coverage_state"))
                            + QStringLiteral("\n\n")
                            + QString::fromUtf8(QJsonDocument(issue).toJson(QJsonDocument::Indented)));
}

// Replaces the editor contents with the newest plan of the exam's case and makes that plan the
// base for savePlan. It throws when no exam is set, no plan exists or the Store fails; these
// checks come before the first change, so a failed load leaves the editor as it was.
void IssueCoverageWidget::loadLatestPlan()
{
    if (m_examId.isEmpty())
        throw Error(QStringLiteral("Select an exam"));
    const QJsonObject exam = m_store->loadRecord(QStringLiteral("exams"), m_examId);
    const QJsonArray versions = m_store->listRecords(QStringLiteral("case_plans"), textIssueCoverageWidget(exam, "case_id"));
    if (versions.isEmpty())
        throw Error(QStringLiteral("Save a case plan first"));
    // The last record counts as the newest. savePlan applies the same rule, so both depend on
    // listRecords returning the oldest version first.
    m_loadedPlan = versions.last().toObject();

    const QJsonArray issues = m_loadedPlan.value(QStringLiteral("issues")).toArray();
    // Going through zero rows discards the old cells, including rows added but not saved.
    m_issues->setRowCount(0);
    m_issues->setRowCount(issues.size());
    for (int row = 0; row < issues.size(); ++row) {
        const QJsonObject issue = issues.at(row).toObject();
        m_issues->setItem(row, 0, new QTableWidgetItem(textIssueCoverageWidget(issue, "key")));
        m_issues->setItem(row, 1, new QTableWidgetItem(textIssueCoverageWidget(issue, "title")));
        // The scope is shown as its raw code, not translated, because savePlan passes the cell
        // text on as it stands.
        m_issues->setItem(row, 2, new QTableWidgetItem(textIssueCoverageWidget(issue, "scope_state")));
        m_issues->setItem(row, 3, new QTableWidgetItem(
                                      joinEntryIdList(issue.value(QStringLiteral("source_entry_ids")).toArray())));
        m_issues->setItem(row, 4, new QTableWidgetItem(textIssueCoverageWidget(issue, "rationale")));
    }
    const QJsonArray blueprints = m_loadedPlan.value(QStringLiteral("blueprints")).toArray();
    m_bindings->setRowCount(0);
    m_bindings->setRowCount(blueprints.size());
    for (int row = 0; row < blueprints.size(); ++row) {
        const QJsonObject blueprint = blueprints.at(row).toObject();
        // savePlan reads the blueprint key back from this cell, so it must not be editable.
        m_bindings->setItem(row, 0, fixedItem(textIssueCoverageWidget(blueprint, "key")));
        m_bindings->setItem(row, 1, fixedItem(trInterfaceText(textIssueCoverageWidget(blueprint, "type"))));
        auto *issueKey = new QTableWidgetItem(textIssueCoverageWidget(blueprint, "issue_key"));
        // The test uses the stored type, not the translated text in column 1. For types other than
        // relevant the issue key is visible but locked.
        if (textIssueCoverageWidget(blueprint, "type") != QLatin1String("relevant"))
            issueKey->setFlags(issueKey->flags() & ~Qt::ItemIsEditable);
        m_bindings->setItem(row, 2, issueKey);
    }
    // A confirmation given for the previous contents does not apply to the plan just loaded.
    m_confirmed->setChecked(false);
    m_status->setText(interfaceTextArgs("Loaded plan %1. Use shared current dossier entry IDs from Case Dossier; "
                                        "changes remain unsaved until explicitly saved.",
                                        {textIssueCoverageWidget(m_loadedPlan, "id")}));
}

// Appends an empty row. Each column gets an item, and the scope starts as "in_scope", so the user
// sees the expected spelling of the code.
void IssueCoverageWidget::addIssue()
{
    const int row = m_issues->rowCount();
    m_issues->insertRow(row);
    for (int column = 0; column < 5; ++column)
        m_issues->setItem(row, column, new QTableWidgetItem(column == 2 ? QStringLiteral("in_scope") : QString()));
}

// Takes the row out of the editor table alone; stored plans do not change here. currentRow is -1
// when nothing is selected.
void IssueCoverageWidget::removeIssue()
{
    const int row = m_issues->currentRow();
    if (row >= 0)
        m_issues->removeRow(row);
}

// Adds the selected source to the selected issue row, in the editor only. The row is chosen on the
// editor tab and the source on this one; each widget keeps its own current selection when the tab
// changes.
void IssueCoverageWidget::attachSource()
{
    try {
        const int row = m_issues->currentRow();
        const QTreeWidgetItem *source = m_sharedSources->currentItem();
        if (row < 0 || !source)
            throw Error(QStringLiteral("Select a loaded editor issue and a current shared source first"));
        const QString id = source->data(0, Qt::UserRole).toString();
        QTableWidgetItem *cell = m_issues->item(row, 3);
        // The cell text is parsed into a list, extended and joined again, so ids typed by hand are
        // kept. With entries A and B in the cell, attaching C gives A, B, C, while attaching B
        // leaves the two as they are.
        QJsonArray ids = parseEntryIdList(cell ? cell->text() : QString());
        if (!ids.contains(id))
            ids.append(id);
        m_issues->setItem(row, 3, new QTableWidgetItem(joinEntryIdList(ids)));
        // The mappings have changed, so an earlier confirmation no longer covers them.
        m_confirmed->setChecked(false);
        m_status->setText(interfaceText("Shared source attached in the editor only. Review mappings and explicitly "
                                        "save a New version."));
    } catch (const std::exception &error) {
        m_status->setText(errorTextIssueCoverageWidget(error));
    }
}

// Checks the preconditions, gathers both tables and stores a new version. Errors up to and
// including the save end in "Not Saved" with the editor unchanged; an error after it is reported
// as "Unverified", because the version already exists.
void IssueCoverageWidget::savePlan()
{
    QString savedId;
    try {
        if (m_loadedPlan.isEmpty() || !m_confirmed->isChecked())
            throw Error(QStringLiteral("Load the saved plan and explicitly confirm the mappings first"));
        // The exam is read again rather than remembered, since it may have left the draft state
        // after the page was opened.
        const QJsonObject exam = m_store->loadRecord(QStringLiteral("exams"), m_examId);
        if (textIssueCoverageWidget(exam, "state") != QLatin1String("draft"))
            throw Error(QStringLiteral("Frozen exams are read-only; create a new exam for plan changes"));
        const QString caseId = textIssueCoverageWidget(exam, "case_id");
        // Compares the newest stored id with the loaded one. If P2 was loaded and P3 has been
        // saved since, building on P2 would drop what P3 changed, so the save stops and asks for a
        // reload.
        const QJsonArray versions = m_store->listRecords(QStringLiteral("case_plans"), caseId);
        if (versions.isEmpty() || textIssueCoverageWidget(versions.last().toObject(), "id") != textIssueCoverageWidget(m_loadedPlan, "id"))
            throw Error(QStringLiteral("A newer plan exists. Reload before editing; nothing was overwritten"));

        QVector<IssueEditorRow> issues;
        for (int row = 0; row < m_issues->rowCount(); ++row) {
            IssueEditorRow cells;
            // Cells are collected in column order, and a cell without an item becomes an empty
            // string, so the row has five values in any case.
            for (int column = 0; column < 5; ++column)
                cells.append(m_issues->item(row, column) ? m_issues->item(row, column)->text() : QString());
            issues.append(cells);
        }
        QVector<IssueBindingRow> bindings;
        for (int row = 0; row < m_bindings->rowCount(); ++row) {
            IssueBindingRow binding;
            // The flag tells a missing key cell apart from one that exists but is empty; the text
            // alone would look the same.
            binding.hasKeyCell = m_bindings->item(row, 0) != nullptr;
            binding.key = binding.hasKeyCell ? m_bindings->item(row, 0)->text() : QString();
            binding.issueKey = m_bindings->item(row, 2) ? m_bindings->item(row, 2)->text() : QString();
            bindings.append(binding);
        }
        // The loaded plan goes in along with the rows because the tables show just part of it: its
        // issues and a few columns of its blueprints.
        const QJsonObject plan = issuePlanFromEditor(m_loadedPlan, issues, bindings);
        savedId = m_store->saveCasePlan(caseId, plan, m_attribution->text());
    } catch (const std::exception &error) {
        m_status->setText(interfaceTextArgs("Not Saved — %1", {errorTextIssueCoverageWidget(error)}));
        return;
    }
    // The next version needs its own confirmation.
    m_confirmed->setChecked(false);
    try {
        // The saved record becomes the new base. Without this the next save would compare the old
        // id with the newest one and be refused as outdated. The editor tables are not reloaded
        // and keep the rows as typed.
        m_loadedPlan = m_store->loadRecord(QStringLiteral("case_plans"), savedId);
    } catch (const std::exception &error) {
        // Saved; only the base of the next save could not be read back, so the next save reloads.
        m_loadedPlan = QJsonObject();
        m_status->setText(interfaceTextArgs("Unverified — %1", {errorTextIssueCoverageWidget(error)}));
        emit planChanged();
        return;
    }
    // refresh writes a coverage summary into the status line, so the saved message is set after
    // it.
    refresh();
    m_status->setText(interfaceText("Saved New issue plan version. Compare, regenerate and review affected "
                                    "questions; no automatic approval."));
    emit planChanged();
}

}
