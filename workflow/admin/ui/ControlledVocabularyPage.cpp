/*
 * Lists lookup values in a table filtered by category and edits one of them in a form below. The
 * service fills a local list, from which both the category filter and the table are rebuilt; the
 * table finds its record again through an id kept in the row. The editor works on its own copy, so
 * changing the filter or refilling the table does not disturb what is being typed. A save reads
 * the form into that copy, sends it to the service and then lists everything again.
 */
#include "workflow/admin/ui/ControlledVocabularyPage.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/EditorRules.h"
#include "workflow/admin/ui/OfficeFlowRow.h"
#include "workflow/service/WorkflowService.h"
#include "classic/ui/CellTextDirection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const char *const kTitle = "Controlled Vocabulary";

}

// Nothing is listed here; the table and the filter stay empty until reload() is called.
ControlledVocabularyPage::ControlledVocabularyPage(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent),
      m_service(service),
      m_ask(MessageBoxAskUser::orDefault(ask)),
      m_categoryFilter(new QComboBox(this)),
      m_table(new QTableWidget(this)),
      m_newButton(new QPushButton(trInterface("New Value"), this)),
      m_duplicateButton(new QPushButton(trInterface("Duplicate"), this)),
      m_saveButton(new QPushButton(trInterface("Save Value"), this)),
      m_category(new QLineEdit(this)),
      m_code(new QLineEdit(this)),
      m_label(new QLineEdit(this)),
      m_sortOrder(new QLineEdit(this)),
      m_active(new QCheckBox(trInterface("Active"), this)),
      m_description(new QPlainTextEdit(this))
{
    setLayoutDirection(uiLayoutDirection());
    keepLeftToRight(m_table);
    // Codes, keys and numbers read left to right in every language.
    m_category->setLayoutDirection(Qt::LeftToRight);
    m_code->setLayoutDirection(Qt::LeftToRight);
    m_sortOrder->setLayoutDirection(Qt::LeftToRight);

    m_table->setColumnCount(4);
    m_table->setHorizontalHeaderLabels(
        {trInterface("Code"), trInterface("Label"), trInterface("Sort"), trInterface("Active")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);

    connect(m_categoryFilter, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ControlledVocabularyPage::onCategoryChanged);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &ControlledVocabularyPage::onSelectionChanged);
    connect(m_newButton, &QPushButton::clicked, this, &ControlledVocabularyPage::onNewValue);
    connect(m_duplicateButton, &QPushButton::clicked, this, &ControlledVocabularyPage::onDuplicateValue);
    connect(m_saveButton, &QPushButton::clicked, this, &ControlledVocabularyPage::onSave);

    auto *layout = new QVBoxLayout(this);
    auto *actions = new OfficeFlowRow;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    actions->addWidget(m_categoryFilter);
    actions->addWidget(m_newButton);
    actions->addWidget(m_duplicateButton);
    actions->addWidget(m_saveButton);
    layout->addLayout(actions, 0);
    layout->addWidget(m_table, 1);

    auto *editor = new QGroupBox(trInterface("Controlled Value Editor"), this);
    auto *form = new QFormLayout(editor);
    form->addRow(trInterface("Category"), m_category);
    form->addRow(trInterface("Code"), m_code);
    form->addRow(trInterface("Display Label"), m_label);
    form->addRow(trInterface("Sort Order"), m_sortOrder);
    form->addRow(QString(), m_active);
    form->addRow(trInterface("Description"), m_description);
    layout->addWidget(editor, 0);

    // The filter has no items yet, so its category is empty and the editor opens on a blank
    // record.
    LookupValue fresh;
    fresh.category_key = currentCategory();
    showValue(fresh);
}

QString ControlledVocabularyPage::currentCategory() const
{
    return m_categoryFilter->currentData().toString();
}

// Replaces the local list, so pointers into it obtained earlier, such as from selectedValue(),
// must not be used afterwards. After a warning no member is touched, and callers skip refilling
// when this returns false.
bool ControlledVocabularyPage::listValues()
{
    const WorkflowResult listed = m_service->listLookupValues(m_values);
    if (!listed.ok) {
        m_ask.warnOver(this, trInterface(kTitle), trInterfaceText(listed.message));
        return false;
    }
    return true;
}

void ControlledVocabularyPage::reload()
{
    if (!listValues())
        return;
    // The filter goes first because the table reads the current category from it.
    refillCategories();
    refreshTable();
}

void ControlledVocabularyPage::refillCategories()
{
    // Remembered by key and not by index, since added or removed categories shift the positions.
    // If the key has gone, the filter falls back to All Categories.
    const QString remembered = currentCategory();
    // Clearing and adding items changes the current index. Unblocked, this would refresh the table
    // from a half-built filter; callers refresh it once themselves afterwards.
    m_categoryFilter->blockSignals(true);
    m_categoryFilter->clear();
    m_categoryFilter->addItem(trInterface("All Categories"), QString());
    for (const LookupValue &value : qAsConst(m_values)) {
        // Adds a category at its first occurrence, so the filter follows the order of the list.
        // Keys that differ only in case count as separate categories.
        if (m_categoryFilter->findData(value.category_key, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
            m_categoryFilter->addItem(value.category_key, value.category_key);
    }
    const int index = remembered.isEmpty()
        ? 0
        : m_categoryFilter->findData(remembered, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    m_categoryFilter->setCurrentIndex(index < 0 ? 0 : index);
    // Unblocked afterwards whatever the caller had set: later filter changes must refresh.
    m_categoryFilter->blockSignals(false);
}

void ControlledVocabularyPage::refreshTable()
{
    const QString category = currentCategory();
    // The pointers refer to elements of m_values, which must not change while the rows are being
    // built.
    QVector<const LookupValue *> shown;
    for (const LookupValue &value : qAsConst(m_values)) {
        if (category.isEmpty() || value.category_key == category)
            shown.append(&value);
    }
    // Refilling fires selection changes; the editor keeps its record meanwhile.
    const QSignalBlocker blocker(m_table);
    m_table->clearContents();
    m_table->setRowCount(shown.size());
    for (int row = 0; row < shown.size(); ++row) {
        const LookupValue &value = *shown.at(row);
        auto *code = new QTableWidgetItem(value.value_code);
        // The id sits on the first column only, and selectedValue() reads it from there. Dropping
        // it would leave Duplicate and row selection without a record.
        code->setData(Qt::UserRole, value.lookup_value_id);
        m_table->setItem(row, 0, code);
        m_table->setItem(row, 1, new QTableWidgetItem(value.display_label));
        m_table->setItem(row, 2, new QTableWidgetItem(QString::number(value.sort_order)));
        m_table->setItem(row, 3, new QTableWidgetItem(trInterface(value.active_flag ? "Yes" : "No")));
    }
    m_table->resizeColumnsToContents();
}

void ControlledVocabularyPage::showValue(const LookupValue &value)
{
    // Keeps the whole record, including the id, which has no widget. onSave() overwrites just the
    // fields that the form shows, so the id still tells the service which record is meant.
    m_edited = value;
    m_category->setText(value.category_key);
    m_code->setText(value.value_code);
    m_label->setText(value.display_label);
    m_sortOrder->setText(QString::number(value.sort_order));
    m_description->setPlainText(value.description);
    // A record with id 0 is shown as active whatever its flag says, so a new value starts out
    // ticked.
    m_active->setChecked(value.active_flag || value.lookup_value_id == 0);
}

// Resolves the current row to a record in m_values through its id, which works for any filter
// because row numbers and list positions differ. Returns null when there is no current row, no
// code item, no numeric id or no matching record.
const LookupValue *ControlledVocabularyPage::selectedValue() const
{
    const int row = m_table->currentRow();
    if (row < 0)
        return nullptr;
    const QTableWidgetItem *code = m_table->item(row, 0);
    if (!code)
        return nullptr;
    bool ok = false;
    const int id = code->data(Qt::UserRole).toInt(&ok);
    if (!ok)
        return nullptr;
    for (const LookupValue &value : m_values) {
        if (value.lookup_value_id == id)
            return &value;
    }
    return nullptr;
}

void ControlledVocabularyPage::onCategoryChanged()
{
    refreshTable();
}

void ControlledVocabularyPage::onSelectionChanged()
{
    // Losing the selection leaves the editor as it is instead of blanking it.
    if (const LookupValue *value = selectedValue())
        showValue(*value);
}

void ControlledVocabularyPage::onNewValue()
{
    LookupValue fresh;
    // A new value starts in the filtered category; under All Categories the field is left blank to
    // be typed.
    fresh.category_key = currentCategory();
    showValue(fresh);
}

void ControlledVocabularyPage::onDuplicateValue()
{
    const LookupValue *value = selectedValue();
    if (!value)
        return;
    // Copies the listed record, not text typed into the editor. The copy is only shown here and
    // reaches the service when it is saved.
    showValue(duplicatedRecord(*value));
}

void ControlledVocabularyPage::onSave()
{
    m_edited.category_key = m_category->text().trimmed();
    m_edited.value_code = m_code->text().trimmed();
    m_edited.display_label = m_label->text().trimmed();
    m_edited.description = m_description->toPlainText().trimmed();
    bool ok = false;
    // Text that is not a whole decimal number becomes 0: " 12 " gives 12, while "1.5" and an empty
    // field give 0.
    const int sortOrder = m_sortOrder->text().trimmed().toInt(&ok, 10);
    m_edited.sort_order = ok ? sortOrder : 0;
    m_edited.active_flag = m_active->isChecked();

    // A message box runs its own event loop, during which the page can be destroyed, so the guard
    // is checked before members are used again.
    const QPointer<ControlledVocabularyPage> alive(this);
    const WorkflowResult saved = m_service->saveLookupValue(m_edited);
    if (!saved.ok) {
        m_ask.warnOver(this, trInterface(kTitle), trInterfaceText(saved.message));
        // The typed text stays in the form, so the user can correct it and save again.
        return;
    }
    if (!alive || !listValues() || !alive)
        return;
    refillCategories();
    // Signals are blocked during the refill, so the editor keeps showing the value that was saved.
    refreshTable();
}
