/*
 * Builds and drives a five-tab page that edits a case plan and an examinee context, saves them as
 * new versions, previews the resulting questions, turns them into drafts and shows what changed or
 * is missing. Control starts in setExam, which binds the page to one exam's case and examinee.
 * Actions report refusal by throwing, and runPlanAction turns that into a notice. Edits live only
 * in the widgets until saved, while preview, comparison and readiness read the store. Saves and
 * generation emit draftsChanged, which blanks the comparison and readiness views. Generation needs
 * m_lastPreview, which saves and exam changes empty.
 */
#include "next/workspace/ui/CasePlanWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/NextConstants.h"
#include "next/store/Store.h"
#include "next/workspace/CasePlan.h"
#include "next/workspace/CasePlanForm.h"
#include "next/workspace/ExamSetup.h"
#include "next/workspace/PlanEvaluation.h"
#include "evidence/ui/WrappedLabel.h"
#include "classic/ui/CellTextDirection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace KestrilonNext {

namespace {

// The notices used until setNotices supplies others. The box is modal, so the action that failed
// does not return to the examiner's other input until the warning is dismissed. The parent is
// borrowed, not owned.
class MessageBoxNotices : public CasePlanNotices
{
public:
    explicit MessageBoxNotices(QWidget *parent)
        : m_parent(parent)
    {
    }
    void warn(const QString &title, const QString &text) override
    {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, m_parent);
        // Error texts can carry typed wording. Left to detect the format itself, the box could
        // render something like <b> in that wording as markup instead of showing it literally.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }

private:
    QWidget *m_parent;
};

// A missing key and a value that is not a string both give the empty string, so callers test for
// emptiness rather than presence. Numbers read as empty too, which is why versions and counts are
// taken with toInt instead.
QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

QString indented(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QString indented(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

// The parent is passed explicitly because the row layout is usually not yet installed in a tab
// when its buttons are added, and so could not give them one.
QPushButton *addButton(QBoxLayout *row, const char *label, QWidget *parent)
{
    auto *button = new QPushButton(interfaceText(label), parent);
    row->addWidget(button);
    return button;
}

// Starts without rows; fillFieldTable adds them and readFieldTable reads them back. Both rely on
// this column order: key, value, and a combo box for the information state.
QTableWidget *makeFieldTable(const char *name, QWidget *parent)
{
    auto *table = new QTableWidget(0, 3, parent);
    table->setObjectName(QString::fromLatin1(name));
    table->setHorizontalHeaderLabels(
        {interfaceText("Field"), interfaceText("Value (synthetic data only)"), interfaceText("Information state")});
    table->setColumnWidth(0, 200);
    table->setColumnWidth(2, 155);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    followLayoutDirection(table);
    return table;
}

// The height at which the table shows its header and its first `rows` rows whole, with room for
// its horizontal scroll bar.
int heightForRows(const QTableWidget *table, int rows)
{
    // The frame counts twice, for top and bottom. Room for the horizontal scroll bar is reserved
    // whether or not it shows, so its appearance does not cover the last row.
    int height = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth()
                 + table->horizontalScrollBar()->sizeHint().height();
    // The second bound lets a caller ask for more rows than the table has: 8 asked of a table with
    // 3 adds up just those 3.
    for (int row = 0; row < rows && row < table->rowCount(); ++row)
        height += table->verticalHeader()->sectionSize(row);
    return height;
}

// Each header title stays readable: no column starts narrower than its title.
void widenToTitles(QTableWidget *table)
{
    QHeaderView *header = table->horizontalHeader();
    for (int column = 0; column < table->columnCount(); ++column)
        table->setColumnWidth(column, qMax(table->columnWidth(column), header->sectionSizeHint(column)));
}

// Shows one row for each entry of keys, in that order, whatever the record holds. A key absent
// from fields gets an empty value and the state "unknown"; a field whose key is not in the list is
// not shown.
void fillFieldTable(QTableWidget *table, const QStringList &keys, const QJsonObject &fields)
{
    // Going through zero rows removes the previous items and state combo boxes, so nothing of the
    // record shown before survives a reload.
    table->setRowCount(0);
    table->setRowCount(keys.size());
    for (int row = 0; row < keys.size(); ++row) {
        const QJsonObject entry = fields.value(keys.at(row)).toObject();
        auto *key = new QTableWidgetItem(keys.at(row));
        // The key cell is locked because readFieldTable takes the field's key from its text; an
        // edited key would save the value under another name.
        key->setFlags(key->flags() & ~Qt::ItemIsEditable);
        table->setItem(row, 0, key);
        table->setItem(row, 1, new QTableWidgetItem(entry.value(QStringLiteral("value")).toString()));
        auto *state = new QComboBox(table);
        for (const QString &code : planInformationStates())
            state->addItem(trInterfaceText(code), code);
        const QString chosen = fields.contains(keys.at(row)) ? text(entry, "state") : QStringLiteral("unknown");
        // A stored state that is not among the offered codes gives index -1, which leaves the box
        // blank rather than choosing a state nobody set. readFieldTable then returns an empty
        // state for that row.
        state->setCurrentIndex(state->findData(chosen));
        table->setCellWidget(row, 2, state);
    }
}

// The reverse of fillFieldTable. The state comes from the combo box's data, not from its visible
// text, so the interface language does not affect what is saved.
QVector<FieldEditorRow> readFieldTable(QTableWidget *table)
{
    QVector<FieldEditorRow> rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        auto *state = qobject_cast<QComboBox *>(table->cellWidget(row, 2));
        rows.append(FieldEditorRow{table->item(row, 0) ? table->item(row, 0)->text() : QString(),
                                   table->item(row, 1) ? table->item(row, 1)->text() : QString(),
                                   state ? state->currentData().toString() : QString()});
    }
    return rows;
}

// A table cell that never received an item has none to ask for text, so the null test turns it
// into an empty string.
QString cell(QTableWidget *table, int row, int column)
{
    return table->item(row, column) ? table->item(row, column)->text() : QString();
}

// Builds a flat list with columns. The widths may be fewer than the headers: callers here give 3
// widths for 4 columns, and the last column takes the remaining space, as Qt's tree headers do by
// default.
QTreeWidget *makeTree(const char *name, const QStringList &headers, const QVector<int> &widths, QWidget *parent)
{
    auto *tree = new QTreeWidget(parent);
    tree->setObjectName(QString::fromLatin1(name));
    tree->setRootIsDecorated(false);
    tree->setHeaderLabels(headers);
    for (int i = 0; i < widths.size(); ++i)
        tree->setColumnWidth(i, widths.at(i));
    // Typed wording such as an English question keeps its own direction in a right-to-left page.
    followLayoutDirection(tree);
    return tree;
}

const char changedSinceCompare[] = "Saved state changed. Compare saved inputs again before relying on this view.";
const char changedSinceReadiness[] =
    "Saved state changed. Refresh readiness; no values or approvals were filled automatically.";
// Enough for the example plan; a longer plan scrolls inside its table.
constexpr int shownBlueprintRows = 8;

const char comparisonUnavailable[] = "Comparison Unavailable until saved input validation succeeds.";

}

// The store and the attribution field are borrowed and used by later clicks, so both must outlive
// the page. The order in which tabs are added is fixed by use: the currentChanged handler and
// openSelectedInput address them by number, 0 for the plan, 1 for the context, 3 for changes and 4
// for readiness.
CasePlanWidget::CasePlanWidget(Store *store, QLineEdit *attribution, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_attribution(attribution)
    , m_notices(std::make_shared<MessageBoxNotices>(this))
{
    setObjectName(QStringLiteral("casePlanWorkspace"));
    setLayoutDirection(uiLayoutDirection());

    auto *layout = new QVBoxLayout(this);
    m_binding = wrappedLabel(QString(), this);
    layout->addWidget(m_binding);
    layout->addWidget(wrappedLabel(interfaceText("Shared logic, individual review. Save versions before previewing. "
                                                 "Identity confirmation is Not a professional comparison question. No "
                                                 "scoring or live execution."),
                                   this));
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs, 1);
    m_status = wrappedLabel(QString(), this);
    m_status->setObjectName(QStringLiteral("casePlanStatus"));
    layout->addWidget(m_status);

    // Tab 0: the shared plan.
    auto *planTab = new QWidget(m_tabs);
    auto *planLayout = new QVBoxLayout(planTab);
    auto *versionRow = new QHBoxLayout;
    m_versions = new QComboBox(planTab);
    versionRow->addWidget(m_versions, 1);
    auto *loadSaved = addButton(versionRow, "Load saved version", planTab);
    auto *loadExample = addButton(versionRow, "Load example (not saved)", planTab);
    planLayout->addLayout(versionRow);
    auto *planForm = new QFormLayout;
    m_title = new QLineEdit(planTab);
    m_title->setObjectName(QStringLiteral("casePlanTitle"));
    planForm->addRow(interfaceText("Plan title"), m_title);
    m_planSource = new QLineEdit(planTab);
    m_planSource->setObjectName(QStringLiteral("casePlanSource"));
    m_planSource->setPlaceholderText(interfaceText("Document / page / source and information status"));
    planForm->addRow(interfaceText("Shared case source reference *"), m_planSource);
    m_purpose = new QComboBox(planTab);
    m_purpose->setObjectName(QStringLiteral("planPurpose"));
    // Each entry shows translated text and carries the code as its data. Saving reads the code and
    // loading finds the entry by it, so neither depends on the language.
    m_purpose->addItem(interfaceText("Specific event / case"), QStringLiteral("specific_event"));
    m_purpose->addItem(interfaceText("Employment screening — draft only"), QStringLiteral("employment_screening"));
    m_purpose->addItem(interfaceText("Other — draft only"), QStringLiteral("other"));
    planForm->addRow(interfaceText("Plan purpose (must match exam)"), m_purpose);
    planLayout->addLayout(planForm);
    m_sharedFields = makeFieldTable("sharedCasePlanFields", planTab);
    planLayout->addWidget(m_sharedFields);
    // The seven columns must keep the order in which addBlueprintRow fills them and
    // savePlanVersion reads them; moving one means changing all three places together.
    m_blueprints = new QTableWidget(0, 7, planTab);
    m_blueprints->setObjectName(QStringLiteral("planBlueprints"));
    m_blueprints->setHorizontalHeaderLabels(
        {interfaceText("Key"), interfaceText("Class"), interfaceText("Question template"),
         interfaceText("Role selector (blank = all)"), interfaceText("Required"), interfaceText("Operational meaning"),
         interfaceText("Issue key (if configured)")});
    m_blueprints->setColumnWidth(0, 140);
    m_blueprints->setColumnWidth(1, 145);
    m_blueprints->setColumnWidth(2, 350);
    m_blueprints->setColumnWidth(3, 150);
    m_blueprints->horizontalHeader()->setStretchLastSection(true);
    followLayoutDirection(m_blueprints);
    // The widths above are fixed numbers, while translated titles can be longer. This widens the
    // columns where needed, and fitPlanTables repeats it once the page is shown.
    widenToTitles(m_blueprints);
    planLayout->addWidget(m_blueprints, 1);
    auto *blueprintRow = new QHBoxLayout;
    auto *addBlueprint = addButton(blueprintRow, "Add blueprint", planTab);
    auto *removeBlueprint = addButton(blueprintRow, "Remove selected blueprint", planTab);
    planLayout->addLayout(blueprintRow);
    // savePlanVersion refuses while this is unticked, and loadPlanIntoEditor unticks it, so a
    // confirmation applies to the plan that was in the editor when it was given.
    m_planUse = new QCheckBox(
        interfaceText("I confirm these case fields and templates may be used and disclosed for these synthetic drafts"),
        planTab);
    m_planUse->setObjectName(QStringLiteral("casePlanUse"));
    planLayout->addWidget(m_planUse);
    auto *savePlanRow = new QHBoxLayout;
    auto *savePlan = addButton(savePlanRow, "Save NEW case plan version", planTab);
    planLayout->addLayout(savePlanRow);
    // fitPlanTables gives the tables on this tab heights that may exceed the window, so the whole
    // tab scrolls. The scroll area, not planTab, is therefore what becomes the page of the tab
    // widget.
    auto *planScroll = new QScrollArea(m_tabs);
    planScroll->setObjectName(QStringLiteral("casePlanScroll"));
    planScroll->setWidgetResizable(true);
    planScroll->setFrameShape(QFrame::NoFrame);
    planScroll->setWidget(planTab);
    m_tabs->addTab(planScroll, interfaceText("Case Question Plan"));

    // Tab 1: the examinee's context.
    auto *contextTab = new QWidget(m_tabs);
    auto *contextLayout = new QVBoxLayout(contextTab);
    auto *contextForm = new QFormLayout;
    m_contextSource = new QLineEdit(contextTab);
    m_contextSource->setObjectName(QStringLiteral("participantPlanSource"));
    m_contextSource->setPlaceholderText(interfaceText("This examinee's statement / source reference"));
    contextForm->addRow(interfaceText("Subject-specific source reference *"), m_contextSource);
    contextLayout->addLayout(contextForm);
    m_contextFields = makeFieldTable("participantPlanFields", contextTab);
    contextLayout->addWidget(m_contextFields, 1);
    // Works like the plan's confirmation: saveContextVersion requires the tick and
    // loadContextIntoEditor removes it, so it does not carry over from one examinee to the next.
    m_contextUse = new QCheckBox(interfaceText("I confirm these values belong to this examinee and may be used and "
                                               "disclosed in their synthetic draft"),
                                 contextTab);
    m_contextUse->setObjectName(QStringLiteral("participantPlanUse"));
    contextLayout->addWidget(m_contextUse);
    auto *saveContextRow = new QHBoxLayout;
    auto *saveContext = addButton(saveContextRow, "Save NEW examinee context version", contextTab);
    contextLayout->addLayout(saveContextRow);
    m_tabs->addTab(contextTab, interfaceText("Examinee Context"));

    // Tab 2: preview and drafts.
    auto *previewTab = new QWidget(m_tabs);
    auto *previewLayout = new QVBoxLayout(previewTab);
    auto *previewRow = new QHBoxLayout;
    auto *preview = addButton(previewRow, "Preview saved versions", previewTab);
    auto *generate = addButton(previewRow, "Generate / refresh exam drafts", previewTab);
    auto *history = addButton(previewRow, "Show saved draft history", previewTab);
    previewLayout->addLayout(previewRow);
    m_preview = makeTree("casePlanPreview",
                         {interfaceText("Blueprint"), interfaceText("Decision"), interfaceText("Exact draft wording"),
                          interfaceText("Reason / missing input")},
                         {145, 160, 570}, previewTab);
    // Wrapping together with no eliding keeps the exact draft wording readable in full; otherwise
    // a long question would be cut off at the column's edge.
    m_preview->setWordWrap(true);
    m_preview->setTextElideMode(Qt::ElideNone);
    previewLayout->addWidget(m_preview, 2);
    previewLayout->addWidget(
        wrappedLabel(interfaceText("Sources & Reasons — saved dependency manifest (examiner view only)"), previewTab));
    m_previewDetail = new QPlainTextEdit(previewTab);
    m_previewDetail->setReadOnly(true);
    previewLayout->addWidget(m_previewDetail, 1);
    m_tabs->addTab(previewTab, interfaceText("Question Preview"));

    // Tab 3: change review.
    auto *changeTab = new QWidget(m_tabs);
    auto *changeLayout = new QVBoxLayout(changeTab);
    auto *changeRow = new QHBoxLayout;
    // Stays empty until compareSavedInputs fills it with the exam's draft runs. Changing the
    // choice does not compare by itself; the button or a new visit to the tab does.
    m_baseline = new QComboBox(changeTab);
    m_baseline->setObjectName(QStringLiteral("changeBaseline"));
    changeRow->addWidget(m_baseline, 1);
    auto *compare = addButton(changeRow, "Compare saved inputs", changeTab);
    changeLayout->addLayout(changeRow);
    m_changeSummary = wrappedLabel(QString(), changeTab);
    m_changeSummary->setObjectName(QStringLiteral("changeSummary"));
    changeLayout->addWidget(m_changeSummary);
    m_changes = makeTree("casePlanChanges",
                         {interfaceText("Question / dependency"), interfaceText("Change / review impact"),
                          interfaceText("Before / active wording"), interfaceText("Candidate / new value")},
                         {200, 300, 300}, changeTab);
    changeLayout->addWidget(m_changes, 2);
    m_changeDetails = new QPlainTextEdit(changeTab);
    m_changeDetails->setObjectName(QStringLiteral("changeDetails"));
    m_changeDetails->setReadOnly(true);
    changeLayout->addWidget(m_changeDetails, 1);
    m_tabs->addTab(changeTab, interfaceText("Review Changes"));

    // Tab 4: readiness.
    auto *readinessTab = new QWidget(m_tabs);
    auto *readinessLayout = new QVBoxLayout(readinessTab);
    auto *readinessRow = new QHBoxLayout;
    auto *refreshReadinessButton = addButton(readinessRow, "Refresh readiness", readinessTab);
    auto *openInput = addButton(readinessRow, "Open selected input", readinessTab);
    readinessLayout->addLayout(readinessRow);
    m_readinessSummary = wrappedLabel(QString(), readinessTab);
    m_readinessSummary->setObjectName(QStringLiteral("readinessSummary"));
    readinessLayout->addWidget(m_readinessSummary);
    m_missing = makeTree("missingInputs",
                         {interfaceText("Impact"), interfaceText("Input / owner"), interfaceText("Information state"),
                          interfaceText("Affected questions")},
                         {160, 300, 160}, readinessTab);
    readinessLayout->addWidget(m_missing, 1);
    m_missingDetails = new QPlainTextEdit(readinessTab);
    m_missingDetails->setObjectName(QStringLiteral("missingInputDetails"));
    m_missingDetails->setReadOnly(true);
    readinessLayout->addWidget(m_missingDetails, 1);
    // "&" would otherwise mark a shortcut in a tab title.
    m_tabs->addTab(readinessTab, interfaceText("Missing Information & Readiness").replace(QLatin1Char('&'), QStringLiteral("&&")));

    // A missing exam or a failed read becomes a notice, and the editor keeps its text because
    // loadPlanIntoEditor reads the source reference before it changes anything.
    connect(loadSaved, &QPushButton::clicked, this, [this] {
        runPlanAction([this] {
            loadPlanIntoEditor(m_store->loadRecord(QStringLiteral("case_plans"), m_versions->currentData().toString()));
        });
    });
    // Loading the example needs no exam, so it bypasses runPlanAction and its check, and reports a
    // failure on the status line instead of in a notice.
    connect(loadExample, &QPushButton::clicked, this, [this] {
        try {
            loadPlanIntoEditor(builtInExamplePlan());
        } catch (const std::exception &error) {
            m_status->setText(trInterfaceText(QString::fromUtf8(error.what())));
        }
    });
    // A new row starts as a required question of type "relevant". The other cells are empty for
    // the examiner to fill, and nothing reaches the store before the plan is saved.
    connect(addBlueprint, &QPushButton::clicked, this, [this] {
        addBlueprintRow(QJsonObject{{QStringLiteral("type"), QStringLiteral("relevant")},
                                    {QStringLiteral("required"), true}});
        fitPlanTables();
    });
    connect(removeBlueprint, &QPushButton::clicked, this, [this] {
        // The current row is -1 when no cell is current, and the click then removes nothing.
        if (m_blueprints->currentRow() >= 0)
            m_blueprints->removeRow(m_blueprints->currentRow());
        fitPlanTables();
    });
    connect(savePlan, &QPushButton::clicked, this, [this] { runPlanAction([this] { savePlanVersion(); }); });
    connect(saveContext, &QPushButton::clicked, this, [this] { runPlanAction([this] { saveContextVersion(); }); });
    connect(preview, &QPushButton::clicked, this, [this] { runPlanAction([this] { previewSavedVersions(); }); });
    connect(generate, &QPushButton::clicked, this, [this] { runPlanAction([this] { generateDrafts(); }); });
    connect(history, &QPushButton::clicked, this, [this] { runPlanAction([this] { showDraftHistory(); }); });
    connect(compare, &QPushButton::clicked, this, [this] { runPlanAction([this] { compareSavedInputs(); }); });
    // Not wrapped in runPlanAction, because refreshReadiness checks for an exam itself and writes
    // any failure into its own summary, where it also appears when the tab is merely opened.
    connect(refreshReadinessButton, &QPushButton::clicked, this, [this] { refreshReadiness(); });
    connect(openInput, &QPushButton::clicked, this, [this] { openSelectedInput(); });
    // Opening the changes or the readiness tab recomputes it, so the examiner does not meet
    // figures from an earlier visit. The numbers are tab positions and must follow any change in
    // the order of the addTab calls.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 3)
            runPlanAction([this] { compareSavedInputs(); });
        else if (index == 4)
            refreshReadiness();
    });
    connect(m_preview, &QTreeWidget::itemSelectionChanged, this, [this] { showDecisionDetails(); });
    connect(m_changes, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QTreeWidgetItem *item = m_changes->currentItem();
        // compareSavedInputs has already stored the finished detail text in the row, so selecting
        // it only copies that text. Without a current row the pane is emptied.
        m_changeDetails->setPlainText(item ? item->data(0, Qt::UserRole).toString() : QString());
    });
    connect(m_missing, &QTreeWidget::itemSelectionChanged, this, [this] { showMissingInputDetails(); });
    // The page's own notes come before the workspace's refresh.
    connect(this, &CasePlanWidget::draftsChanged, this, [this] {
        // Connected in the constructor, before an outside object can connect, and Qt calls slots
        // in the order of connection. A workspace slot that refreshes this page therefore runs
        // after the clearing and is not overwritten by it.
        m_changes->clear();
        m_changeDetails->clear();
        m_changeSummary->setText(interfaceText(changedSinceCompare));
        m_missing->clear();
        m_missingDetails->clear();
        m_readinessSummary->setText(interfaceText(changedSinceReadiness));
    });

    // Fills the editors so that their rows exist before the first exam is chosen. The empty
    // context gives every participant field an empty value in the state "unknown".
    loadPlanIntoEditor(builtInExamplePlan());
    loadContextIntoEditor(QJsonObject());
    // The page stays disabled until setExam receives an id that is not empty.
    setEnabled(false);
}

CasePlanWidget::~CasePlanWidget() = default;

// Passing null restores the message boxes, so m_notices is never null and runPlanAction can use it
// without a test.
void CasePlanWidget::setNotices(std::shared_ptr<CasePlanNotices> notices)
{
    m_notices = notices ? std::move(notices) : std::make_shared<MessageBoxNotices>(this);
}

// The common frame of the page's actions. They refuse by throwing, so a method called through here
// can stop at any check without reporting it. The notice gets the translated message, and steps
// completed before the throw stay done.
void CasePlanWidget::runPlanAction(const std::function<void()> &action)
{
    try {
        // Tested inside the try block so that a missing exam takes the same way to the examiner as
        // any other refusal.
        if (m_examId.isEmpty())
            throw Error(QStringLiteral("Select or create an exam first"));
        action();
    } catch (const std::exception &error) {
        m_notices->warn(interfaceText("Case plan action not completed"), trInterfaceText(QString::fromUtf8(error.what())));
    }
}

// Blanks what was derived from an exam: preview, comparison and readiness. The plan and context
// editors are left alone, since bindExam replaces their contents only after its reads have
// succeeded.
void CasePlanWidget::clearViews()
{
    // Without this, generateDrafts would accept the preview of the former exam and send its digest
    // along with the new exam's id.
    m_lastPreview = QJsonObject();
    m_preview->clear();
    m_previewDetail->clear();
    {
        const QSignalBlocker blocker(m_baseline);
        m_baseline->clear();
    }
    m_changes->clear();
    m_changeDetails->clear();
    m_changeSummary->clear();
    m_missing->clear();
    m_missingDetails->clear();
    m_readinessSummary->setText(interfaceText("Refresh readiness for the selected exam."));
}

void CasePlanWidget::setExam(const QString &examId)
{
    // Announcing the same exam again must change nothing: going on would reload the saved versions
    // over unsaved edits and discard the preview.
    if (examId == m_examId)
        return;
    m_examId = examId;
    // Emptied before binding, so a failure in bindExam cannot leave the former exam's case and
    // examinee in place under the new exam id.
    m_caseId.clear();
    m_personId.clear();
    clearViews();
    setEnabled(!m_examId.isEmpty());
    if (m_examId.isEmpty()) {
        m_binding->setText(interfaceText("Select an exam to bind the plan to its exact case and examinee."));
        return;
    }
    try {
        bindExam();
    } catch (const std::exception &error) {
        // Every read comes before the editors are filled, so they stay as they were.
        m_status->setText(interfaceTextArgs("Unverified — %1", {trInterfaceText(QString::fromUtf8(error.what()))}));
    }
}

// Works in two stages: first it reads all the records it needs into locals, then it stores the ids
// and fills the widgets. The order matters, because a read that throws in the first stage leaves
// the editors holding their former text.
void CasePlanWidget::bindExam()
{
    const QJsonObject exam = m_store->loadRecord(QStringLiteral("exams"), m_examId);
    const QString caseId = text(exam, "case_id");
    const QString personId = text(exam, "person_id");
    const QJsonObject person = m_store->loadRecord(QStringLiteral("persons"), personId);
    const QJsonObject caseRecord = m_store->loadRecord(QStringLiteral("cases"), caseId);
    const QJsonArray versions = m_store->listRecords(QStringLiteral("case_plans"), caseId);
    // The last entry of the list is taken as the newest version. refreshSavedVersions and
    // savePlanVersion use the same order, and all three must agree on it. A case without a saved
    // plan starts from the built-in example.
    const QJsonObject plan = versions.isEmpty()
                                 ? builtInExamplePlan()
                                 : m_store->loadRecord(QStringLiteral("case_plans"), text(versions.last().toObject(), "id"));
    QJsonObject context;
    // The loop runs to the end on purpose, so the last context of this examinee wins. With
    // contexts for A, B and A in that order, examinee A gets the third.
    for (const QJsonValue &value : m_store->listRecords(QStringLiteral("participant_contexts"), caseId)) {
        if (text(value.toObject(), "person_id") == personId)
            context = value.toObject();
    }
    // An examinee without a saved context starts with the name from the person record, marked
    // "known". The remaining fields are absent here, so fillFieldTable shows them empty and
    // "unknown", and the source reference stays blank.
    if (context.isEmpty())
        context = QJsonObject{{QStringLiteral("fields"),
                               QJsonObject{{QStringLiteral("person.name"),
                                            planFieldEntry(text(person, "name"), QStringLiteral("known"))}}}};
    // The sources named by the plan and context are read before anything is shown.
    const QString planSource = text(plan, "source_id").isEmpty()
                                   ? QString()
                                   : text(m_store->loadRecord(QStringLiteral("sources"), text(plan, "source_id")), "reference");
    const QString contextSource =
        text(context, "source_id").isEmpty()
            ? QString()
            : text(m_store->loadRecord(QStringLiteral("sources"), text(context, "source_id")), "reference");

    // The ids must be stored before refreshSavedVersions, which lists the plans of m_caseId.
    m_caseId = caseId;
    m_personId = personId;
    m_binding->setText(interfaceTextArgs("Examinee: %1 | Case: %2 | Mode: synthetic rehearsal only",
                                         {text(person, "name"), text(caseRecord, "title")}));
    refreshSavedVersions();
    loadPlanIntoEditor(plan);
    m_planSource->setText(planSource);
    loadContextIntoEditor(context);
    m_contextSource->setText(contextSource);
    m_status->setText(interfaceText("Loaded saved versions. Unsaved edits do not affect preview or existing questions."));
}

// Reacts to plan versions saved elsewhere by renewing the version list alone. The editor still
// holds the plan it was loaded from, so if a newer version now exists, savePlanVersion refuses
// until the latest one is loaded.
void CasePlanWidget::onPlanVersionsChanged()
{
    if (m_examId.isEmpty())
        return;
    try {
        refreshSavedVersions();
    } catch (const std::exception &error) {
        m_status->setText(interfaceTextArgs("Unverified — %1", {trInterfaceText(QString::fromUtf8(error.what()))}));
        return;
    }
    m_status->setText(interfaceText("Saved plan versions changed. Load the latest version explicitly before saving; "
                                    "your editor text was retained."));
}

// Lists the versions before clearing the combo box, so a failed read leaves the former entries.
// Entries carry the plan id as data, which is what loading uses; version 3 titled "T" is shown as
// "v3 — T".
void CasePlanWidget::refreshSavedVersions()
{
    const QJsonArray versions = m_store->listRecords(QStringLiteral("case_plans"), m_caseId);
    const QSignalBlocker blocker(m_versions);
    m_versions->clear();
    for (const QJsonValue &value : versions) {
        const QJsonObject version = value.toObject();
        m_versions->addItem(interfaceTextArgs("v%1 — %2", {QString::number(version.value(QStringLiteral("version")).toInt()),
                                                             text(version, "title")}),
                            text(version, "id"));
    }
    // Selects the last entry, the newest version, so the choice made before the refresh is not
    // kept.
    if (m_versions->count() > 0)
        m_versions->setCurrentIndex(m_versions->count() - 1);
}

void CasePlanWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Row and header sizes follow the window's style sheet, which is set after the page is built.
    fitPlanTables();
}

// Call this whenever rows are added or removed, because both heights follow the row count. The
// shared fields get a fixed height that shows all their rows. The blueprint table gets only a
// minimum and may grow: 3 rows ask for room for 3, while 12 ask for room for 8 and the rest
// scroll.
void CasePlanWidget::fitPlanTables()
{
    widenToTitles(m_sharedFields);
    m_sharedFields->setFixedHeight(heightForRows(m_sharedFields, m_sharedFields->rowCount()));
    widenToTitles(m_blueprints);
    m_blueprints->setMinimumHeight(heightForRows(m_blueprints, qMin(m_blueprints->rowCount(), shownBlueprintRows)));
}

// Appends one row and writes "required" as the untranslated words true or false, since
// savePlanVersion reads the cells back as text. A blueprint without that key shows false.
void CasePlanWidget::addBlueprintRow(const QJsonObject &blueprint)
{
    const int row = m_blueprints->rowCount();
    m_blueprints->insertRow(row);
    const QStringList cells{text(blueprint, "key"),
                            text(blueprint, "type"),
                            text(blueprint, "template"),
                            text(blueprint, "role"),
                            blueprint.value(QStringLiteral("required")).toBool() ? QStringLiteral("true")
                                                                                 : QStringLiteral("false"),
                            text(blueprint, "meaning"),
                            text(blueprint, "issue_key")};
    for (int column = 0; column < cells.size(); ++column)
        m_blueprints->setItem(row, column, new QTableWidgetItem(cells.at(column)));
}

void CasePlanWidget::loadPlanIntoEditor(const QJsonObject &plan)
{
    // The source reference is read first, so a failed read leaves the editor as it was.
    const QString sourceId = text(plan, "source_id");
    const QString reference =
        sourceId.isEmpty() ? QString() : text(m_store->loadRecord(QStringLiteral("sources"), sourceId), "reference");
    // Kept as the starting point of the next save: its id tells savePlanVersion which version the
    // edits began from, and casePlanFromEditor receives the whole plan along with the edited
    // cells.
    m_loadedPlan = plan;
    m_purpose->setCurrentIndex(m_purpose->findData(planPurposeOf(plan)));
    m_title->setText(text(plan, "title"));
    fillFieldTable(m_sharedFields, caseFieldKeys, plan.value(QStringLiteral("fields")).toObject());
    m_blueprints->setRowCount(0);
    for (const QJsonValue &blueprint : plan.value(QStringLiteral("blueprints")).toArray())
        addBlueprintRow(blueprint.toObject());
    fitPlanTables();
    // Reset on each load, so consent given for the previous text has to be given anew for this
    // one.
    m_planUse->setChecked(false);
    m_planSource->setText(reference);
}

// Follows the same order as loadPlanIntoEditor, with the source read first. Unlike there, the
// loaded context is not remembered, because saveContextVersion builds the new one from the table
// alone.
void CasePlanWidget::loadContextIntoEditor(const QJsonObject &context)
{
    const QString sourceId = text(context, "source_id");
    const QString reference =
        sourceId.isEmpty() ? QString() : text(m_store->loadRecord(QStringLiteral("sources"), sourceId), "reference");
    fillFieldTable(m_contextFields, participantFieldKeys, context.value(QStringLiteral("fields")).toObject());
    m_contextUse->setChecked(false);
    m_contextSource->setText(reference);
}

// Runs its checks before its first write: the confirmation, the required cells, the newest
// version, the plan's validity, then examiner and reference. A refusal at any of these throws
// before addSource, so the store is unchanged and the editor keeps its text.
void CasePlanWidget::savePlanVersion()
{
    if (!m_planUse->isChecked())
        throw Error(QStringLiteral("Confirm planning and disclosure use first"));
    QVector<BlueprintEditorRow> rows;
    for (int row = 0; row < m_blueprints->rowCount(); ++row)
        rows.append(BlueprintEditorRow{cell(m_blueprints, row, 0), cell(m_blueprints, row, 1),
                                       cell(m_blueprints, row, 2), cell(m_blueprints, row, 3),
                                       cell(m_blueprints, row, 4), cell(m_blueprints, row, 5),
                                       cell(m_blueprints, row, 6)});
    checkRequiredCells(rows);
    // Guards against saving over someone else's newer work. If the editor was loaded from v2 and
    // v3 has been saved since, the last id differs and the save is refused. A loaded plan without
    // an id began from no saved version and skips the comparison.
    if (!text(m_loadedPlan, "id").isEmpty()) {
        const QJsonArray versions = m_store->listRecords(QStringLiteral("case_plans"), m_caseId);
        if (versions.isEmpty() || text(versions.last().toObject(), "id") != text(m_loadedPlan, "id"))
            throw Error(QStringLiteral("A newer plan exists. Load the latest saved version before saving; unsaved "
                                       "edits were not overwritten."));
    }
    // Built without a source for now; source_id is inserted further down, once the plan has passed
    // validation and the source record has been written.
    QJsonObject plan = casePlanFromEditor(m_loadedPlan, m_title->text(), m_purpose->currentData().toString(),
                                          readFieldTable(m_sharedFields), rows, QString());
    validateCasePlan(plan);
    const QString actor = m_attribution->text().trimmed();
    const QString reference = m_planSource->text().trimmed();
    // The trimmed texts make an entry of blanks count as missing. The trimmed reference is what
    // gets stored, while the examiner's text goes to the store as typed.
    if (actor.isEmpty() || reference.isEmpty())
        throw Error(QStringLiteral("Examiner and source reference required"));
    // The source must be added before the plan, because the plan stores the id that addSource
    // returns. This happens on each save, even when the reference text has not changed.
    plan.insert(QStringLiteral("source_id"),
                m_store->addSource(m_caseId, QJsonObject{{QStringLiteral("reference"), reference},
                                                         {QStringLiteral("information_status"),
                                                          QStringLiteral("operator_declared_synthetic")}}));
    const QString id = m_store->saveCasePlan(m_caseId, plan, m_attribution->text());
    // The saved version becomes the new starting point. Without this, a plan loaded as v1 and
    // saved as v2 could not be saved again: its id would still be that of v1 and the check for a
    // newer plan would refuse it.
    m_loadedPlan = m_store->loadRecord(QStringLiteral("case_plans"), id);
    refreshSavedVersions();
    m_versions->setCurrentIndex(m_versions->findData(id));
    m_status->setText(interfaceText("New plan version saved. Previous versions and frozen exams were not overwritten."));
    // The preview was built from the former version, so generation has to wait for a new one.
    m_lastPreview = QJsonObject();
    emit draftsChanged();
}

// Proceeds like savePlanVersion, with the checks ahead of the writes, but for the one examinee
// bound by bindExam. The version list is not touched, as it holds plans only.
void CasePlanWidget::saveContextVersion()
{
    if (!m_contextUse->isChecked())
        throw Error(QStringLiteral("Confirm examinee-specific use first"));
    QJsonObject context = participantContextFromEditor(readFieldTable(m_contextFields), QString());
    validateParticipantContext(context);
    const QString actor = m_attribution->text().trimmed();
    const QString reference = m_contextSource->text().trimmed();
    if (actor.isEmpty() || reference.isEmpty())
        throw Error(QStringLiteral("Examiner and subject-specific source reference required"));
    // The subject_id ties this source to the examinee. The source of a plan carries none, because
    // the plan is shared by everyone in the case.
    context.insert(QStringLiteral("source_id"),
                   m_store->addSource(m_caseId, QJsonObject{{QStringLiteral("reference"), reference},
                                                            {QStringLiteral("subject_id"), m_personId},
                                                            {QStringLiteral("information_status"),
                                                             QStringLiteral("reported_synthetic")}}));
    m_store->saveParticipantContext(m_caseId, m_personId, context, m_attribution->text());
    m_status->setText(interfaceText("New examinee context saved. Other examinees' contexts were not changed."));
    m_lastPreview = QJsonObject();
    emit draftsChanged();
}

// Asks the store for the decisions on the saved versions, so unsaved edits in the other tabs do
// not show here. The result is kept whole, because generateDrafts later needs its input_digest.
void CasePlanWidget::previewSavedVersions()
{
    // Assigned only when the call returns: if it throws, the former preview and its rows both
    // stay, and still belong together.
    m_lastPreview = m_store->buildPlanGenerationManifest(m_examId);
    m_preview->clear();
    for (const QJsonValue &value : m_lastPreview.value(QStringLiteral("decisions")).toArray()) {
        const QJsonObject decision = value.toObject();
        auto *item = new QTreeWidgetItem(m_preview, {text(decision, "key"), trInterfaceText(text(decision, "state")),
                                                     text(decision, "text"), translatePlanText(text(decision, "reason"))});
        // The row carries its whole decision, so showDecisionDetails needs neither the store nor a
        // search by key.
        item->setData(0, Qt::UserRole, decision);
    }
    m_status->setText(interfaceTextArgs(
        "Preview: %1 — all generated questions need individual review; not a professional protocol",
        {trInterfaceText(text(m_lastPreview, "state"))}));
    // Shows the manifest as a whole until a row is selected, when showDecisionDetails puts that
    // decision in its place.
    m_previewDetail->setPlainText(indented(m_lastPreview.value(QStringLiteral("manifest")).toObject()));
}

void CasePlanWidget::showDecisionDetails()
{
    const QTreeWidgetItem *item = m_preview->currentItem();
    // Without a current row the pane keeps its text, which may be the manifest or the draft
    // history.
    if (!item)
        return;
    const QJsonObject decision = item->data(0, Qt::UserRole).toJsonObject();
    m_previewDetail->setPlainText(interfaceTextArgs(
        "Exact draft wording:\n%1\n\nOperational meaning:\n%2\n\nReason:\n%3\n\nSources and bindings:\n%4",
        {text(decision, "text"), text(decision, "meaning"), translatePlanText(text(decision, "reason")),
         indented(decision)}));
}

// Requires a preview and passes on its digest, so the request names the inputs the examiner has
// actually seen. The preview is kept afterwards, so generating again does not by itself call for a
// new one.
void CasePlanWidget::generateDrafts()
{
    if (m_lastPreview.isEmpty())
        throw Error(QStringLiteral("Preview saved versions first"));
    m_store->generatePlanDrafts(m_examId, text(m_lastPreview, "input_digest"));
    m_status->setText(interfaceText("Draft run saved. Review questions on Questions & Review; required clarifications "
                                    "block approval."));
    emit draftsChanged();
}

// Prints the exam's stored draft runs as JSON into the pane shared with the preview. Selecting a
// preview row replaces it, and nothing is written to the store.
void CasePlanWidget::showDraftHistory()
{
    m_previewDetail->setPlainText(indented(m_store->listRecords(QStringLiteral("plan_runs"), m_examId)));
    m_status->setText(interfaceText("Saved draft history — previous wording and dependencies retained; read-only."));
}

// Rebuilds the baseline list, compares the chosen run with the saved inputs, then lists three
// groups of rows: planned questions, changed dependencies and questions outside the plan. It runs
// on a click and whenever the tab is opened.
void CasePlanWidget::compareSavedInputs()
{
    // Read before the list is cleared, so the examiner's choice survives the rebuild.
    const QString remembered = m_baseline->currentData().toString();
    const QJsonArray runs = m_store->listRecords(QStringLiteral("plan_runs"), m_examId);
    {
        const QSignalBlocker blocker(m_baseline);
        m_baseline->clear();
        // The empty id stands for the latest run. It is also what an empty combo box gives, so the
        // first visit selects this entry.
        m_baseline->addItem(interfaceText("Latest saved draft run (baseline)"), QString());
        for (int i = 0; i < runs.size(); ++i) {
            const QJsonObject run = runs.at(i).toObject();
            const QJsonObject manifest = run.value(QStringLiteral("manifest")).toObject();
            m_baseline->addItem(
                interfaceTextArgs("Saved run %1 — plan v%2, context v%3",
                                  {QString::number(i + 1),
                                   QString::number(manifest.value(QStringLiteral("plan")).toObject()
                                                       .value(QStringLiteral("version")).toInt()),
                                   QString::number(manifest.value(QStringLiteral("context")).toObject()
                                                       .value(QStringLiteral("version")).toInt())}),
                text(run, "id"));
        }
        const int index = m_baseline->findData(remembered);
        // A remembered run that is no longer listed gives -1 and falls back to the first entry,
        // the latest run.
        m_baseline->setCurrentIndex(index < 0 ? 0 : index);
    }
    // The old rows go and the summary says "unavailable" before the review is requested. If that
    // call throws, the examiner sees this note and not a comparison that no longer holds.
    m_changes->clear();
    m_changeDetails->clear();
    m_changeSummary->setText(interfaceText(comparisonUnavailable));

    const QJsonObject review = m_store->casePlanChangeReview(m_examId, m_baseline->currentData().toString());
    const bool stale = review.value(QStringLiteral("current_run_stale")).toBool();
    const bool frozen = review.value(QStringLiteral("frozen")).toBool();
    // Frozen matters only together with stale: both give the FROZEN line, stale alone asks for
    // regeneration, and a frozen exam whose inputs still match is reported as matching.
    const QString line = stale && frozen ? interfaceText("FROZEN: existing exam preserved; use a new exam for changed "
                                                         "inputs.")
                         : stale ? interfaceText("STALE: regenerate and re-review all questions and preparation.")
                                 : interfaceText("Current draft dependencies match saved inputs.");
    m_changeSummary->setText(interfaceTextArgs(
        "%1 | Candidate: %2 | %3 changed decisions; %4 dependency changes.\n%5\n%6",
        {review.value(QStringLiteral("baseline_present")).toBool() ? interfaceText("Saved baseline")
                                                                    : interfaceText("No saved draft baseline"),
         trInterfaceText(text(review, "candidate_state")),
         QString::number(review.value(QStringLiteral("changed_decisions")).toInt()),
         QString::number(review.value(QStringLiteral("dependency_changes")).toArray().size()), line,
         trInterfaceText(text(review, "policy"))}));

    for (const QJsonValue &value : review.value(QStringLiteral("questions")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QJsonObject active = entry.value(QStringLiteral("active_question")).toObject();
        const QJsonObject baseline = entry.value(QStringLiteral("baseline")).toObject();
        const QJsonObject candidate = entry.value(QStringLiteral("candidate")).toObject();
        // The third column prefers the wording of the active question, which can differ from what
        // was generated. Only when the entry has no active question does it show the baseline's
        // text.
        auto *item = new QTreeWidgetItem(m_changes, {text(entry, "key"), text(entry, "impact"),
                                                     active.isEmpty() ? text(baseline, "text") : text(active, "text"),
                                                     text(candidate, "text")});
        // The detail text is composed here in full and stored in the row, because the review
        // object is gone by the time a row is selected.
        item->setData(0, Qt::UserRole,
                      interfaceTextArgs("BASELINE generated wording:\n%1\n\nCURRENT materialized wording:\n%2\n\n"
                                        "CANDIDATE generated wording:\n%3\n\n%4\n\nExact decisions, sources, bindings "
                                        "and approval state:\n%5",
                                        {text(baseline, "text"),
                                         active.isEmpty() ? interfaceText("(none)") : text(active, "text"),
                                         text(candidate, "text"), translatePlanText(text(entry, "impact")),
                                         indented(entry)}));
    }
    for (const QJsonValue &value : review.value(QStringLiteral("dependency_changes")).toArray()) {
        const QJsonObject change = value.toObject();
        // The separate presence flag distinguishes a value that did not exist from one that was
        // empty or null. With before_present false and after_present true, the row reads
        // "(absent)" on the left and the new value on the right.
        auto side = [&change](const char *present, const char *key) {
            return change.value(QLatin1String(present)).toBool() ? jsonValueText(change.value(QLatin1String(key)))
                                                                 : interfaceText("(absent)");
        };
        auto *item = new QTreeWidgetItem(m_changes, {text(change, "path"), interfaceText("Saved dependency changed"),
                                                     side("before_present", "before"), side("after_present", "after")});
        item->setData(0, Qt::UserRole, indented(change));
    }
    // Questions the plan did not produce have no candidate to compare with. They are listed so
    // that the examiner sees they remain and were not replaced.
    for (const QJsonValue &value : review.value(QStringLiteral("unplanned_questions")).toArray()) {
        const QJsonObject question = value.toObject();
        auto *item = new QTreeWidgetItem(m_changes, {interfaceText("Unplanned / manual question"),
                                                     interfaceText("Preserved; not silently replaced"),
                                                     text(question, "text"), interfaceText("Not generated by this plan")});
        item->setData(0, Qt::UserRole, indented(question));
    }
    // Selecting the first row triggers the selection handler, which fills the details pane at
    // once.
    if (m_changes->topLevelItemCount() > 0)
        m_changes->setCurrentItem(m_changes->topLevelItem(0));
}

// Fetches the readiness of the saved inputs and lists the missing fields. It handles its own
// errors, so opening the tab without a plan or context puts the reason in the summary and opens no
// dialog.
void CasePlanWidget::refreshReadiness()
{
    // Cleared before the store is asked, so a failure does not leave an earlier list of missing
    // inputs beside the error.
    m_missing->clear();
    m_missingDetails->clear();
    m_readinessSummary->setText(interfaceText("Readiness Unverified until saved inputs can be validated."));
    try {
        // Thrown to the catch block below, so a missing exam is worded in the summary like any
        // other failure.
        if (m_examId.isEmpty())
            throw Error(QStringLiteral("Select or create an exam first"));
        const QJsonObject readiness = m_store->casePlanReadiness(m_examId);
        m_readinessSummary->setText(interfaceTextArgs(
            "Stage: %1\n%2\n%3 blocking fields | %4 optional omissions | %5 / %6 current questions approved | %7 "
            "preparation steps outstanding\n%8",
            {trInterfaceText(text(readiness, "stage")), trInterfaceText(text(readiness, "next_action")),
             QString::number(readiness.value(QStringLiteral("blocking_fields")).toInt()),
             QString::number(readiness.value(QStringLiteral("optional_fields")).toInt()),
             QString::number(readiness.value(QStringLiteral("approved_count")).toInt()),
             QString::number(readiness.value(QStringLiteral("question_count")).toInt()),
             QString::number(readiness.value(QStringLiteral("pending_preparation")).toArray().size()),
             trInterfaceText(text(readiness, "notice"))}));
        for (const QJsonValue &value : readiness.value(QStringLiteral("issues")).toArray()) {
            const QJsonObject issue = value.toObject();
            QStringList affected;
            for (const QJsonValue &question : issue.value(QStringLiteral("affected_questions")).toArray())
                affected.append(text(question.toObject(), "key"));
            auto *item = new QTreeWidgetItem(
                m_missing, {issue.value(QStringLiteral("blocking")).toBool() ? interfaceText("BLOCKING")
                                                                             : interfaceText("OPTIONAL — omitted"),
                            text(issue, "field") + QStringLiteral(" / ") + text(issue, "scope"),
                            text(issue, "information_state"), affected.join(QStringLiteral(", "))});
            // The whole issue is stored because two readers need it: showMissingInputDetails for
            // its text and source, and openSelectedInput for its scope and field.
            item->setData(0, Qt::UserRole, issue);
        }
        // This general text stays visible only when there are no issues; otherwise selecting the
        // first row below replaces it with that issue's details.
        m_missingDetails->setPlainText(interfaceTextArgs(
            "Next step:\n%1\n\nOutstanding preparation codes:\n%2\nNo professional readiness is asserted.",
            {trInterfaceText(text(readiness, "next_action")),
             indented(readiness.value(QStringLiteral("pending_preparation")).toArray())}));
        if (m_missing->topLevelItemCount() > 0)
            m_missing->setCurrentItem(m_missing->topLevelItem(0));
    } catch (const std::exception &error) {
        m_readinessSummary->setText(interfaceTextArgs(
            "Readiness Unverified — %1\nSave a shared case plan and exact-examinee context first. No fallback or "
            "inferred values are used.",
            {trInterfaceText(QString::fromUtf8(error.what()))}));
    }
}

void CasePlanWidget::showMissingInputDetails()
{
    const QTreeWidgetItem *item = m_missing->currentItem();
    if (!item)
        return;
    const QJsonObject issue = item->data(0, Qt::UserRole).toJsonObject();
    // This method answers a selection signal and does not run inside runPlanAction. It has to
    // catch a failed source read itself, since Qt does not support exceptions leaving a slot, and
    // the rest of the issue is still shown.
    QString reference;
    try {
        reference = text(m_store->loadRecord(QStringLiteral("sources"), text(issue, "source_id")), "reference");
    } catch (const std::exception &error) {
        // The reference cannot be shown; its place says why.
        reference = trInterfaceText(QString::fromUtf8(error.what()));
    }
    m_missingDetails->setPlainText(
        interfaceTextArgs("%1\n\nSource reference:\n%2\n\nExact field and dependent decisions (examiner view):\n%3",
                          {trInterfaceText(text(issue, "next_action")), reference, indented(issue)}));
}

// Takes the examiner from a missing input to the cell where it is typed. It only moves the view
// and the focus; no value is filled in.
void CasePlanWidget::openSelectedInput()
{
    const QTreeWidgetItem *item = m_missing->currentItem();
    if (!item)
        return;
    const QJsonObject issue = item->data(0, Qt::UserRole).toJsonObject();
    // The scope decides both the tab and the table: "shared_case" leads to the plan on tab 0,
    // anything else to the examinee context on tab 1.
    const bool shared = text(issue, "scope") == QLatin1String("shared_case");
    m_tabs->setCurrentIndex(shared ? 0 : 1);
    QTableWidget *table = shared ? m_sharedFields : m_contextFields;
    for (int row = 0; row < table->rowCount(); ++row) {
        // Rows are matched by the key in column 0, which cannot be edited. A field that has no row
        // in the table leaves the tab switched and the cursor where it was.
        if (cell(table, row, 0) == text(issue, "field")) {
            // Column 1 holds the value, so the examiner can type at once after the focus moves to
            // the table.
            table->setCurrentCell(row, 1);
            table->scrollToItem(table->item(row, 1));
            table->setFocus();
            return;
        }
    }
}

}
