/*
 * Builds the widgets that the rule and template editors share and turns their signals into calls
 * on pure virtual hooks, which RuleEditor implements for a given record type. Rows arrive in
 * fillTable() as an id with its cell texts; the id is stored in the first cell, and selectedId()
 * reads it back when a row is to be loaded or duplicated. The remaining helpers translate warnings
 * and move codes in and out of combo boxes.
 */
#include "workflow/admin/ui/RuleEditorFrame.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/admin/ui/OfficeFlowRow.h"
#include "classic/ui/CellTextDirection.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

RuleEditorFrame::RuleEditorFrame(WorkflowService *service, QWidget *parent, AskUser *ask, const RuleEditorTexts &texts)
    : QWidget(parent),
      m_service(service),
      m_ask(MessageBoxAskUser::orDefault(ask)),
      m_title(texts.title),
      m_table(new QTableWidget(this))
{
    setLayoutDirection(uiLayoutDirection());

    keepLeftToRight(m_table);
    m_table->setColumnCount(texts.headers.size());
    QStringList headers;
    for (const char *header : texts.headers)
        headers << trInterface(header);
    m_table->setHorizontalHeaderLabels(headers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto *topRow = new OfficeFlowRow;
    topRow->setContentsMargins(0, 0, 0, 0);
    topRow->setSpacing(8);
    for (const QString &name : texts.filterObjectNames) {
        auto *combo = new QComboBox(this);
        combo->setObjectName(name);
        m_filters.append(combo);
        topRow->addWidget(combo);
        // Connected while the combo is still empty, so a page filling its filters in its own
        // constructor can already trigger a refresh. That works because the RuleEditor part is
        // complete by then and the table exists.
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &RuleEditorFrame::onFilterChanged);
    }
    auto *newButton = new QPushButton(trInterface(texts.newText), this);
    auto *duplicateButton = new QPushButton(trInterface(texts.duplicateText), this);
    auto *saveButton = new QPushButton(trInterface(texts.saveText), this);
    topRow->addWidget(newButton);
    topRow->addWidget(duplicateButton);
    topRow->addWidget(saveButton);

    auto *editor = new QGroupBox(trInterface(texts.editorTitle), this);
    m_form = new QFormLayout(editor);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(topRow, 0);
    // m_preview is created only in this branch, so preview() returns null for editors without a
    // preview title.
    if (texts.previewTitle) {
        auto *splitter = new QSplitter(Qt::Horizontal, this);
        splitter->addWidget(m_table);
        auto *right = new QWidget(splitter);
        auto *rightLayout = new QVBoxLayout(right);
        rightLayout->setContentsMargins(0, 0, 0, 0);
        rightLayout->addWidget(editor, 0);
        auto *previewGroup = new QGroupBox(trInterface(texts.previewTitle), right);
        auto *previewLayout = new QVBoxLayout(previewGroup);
        m_preview = new QPlainTextEdit(previewGroup);
        m_preview->setReadOnly(true);
        previewLayout->addWidget(m_preview);
        // The preview takes the spare height; the form above it keeps to what it needs.
        rightLayout->addWidget(previewGroup, 1);
        splitter->addWidget(right);
        splitter->setStretchFactor(0, 2);
        splitter->setStretchFactor(1, 3);
        layout->addWidget(splitter, 1);
    } else {
        layout->addWidget(m_table, 1);
        layout->addWidget(editor, 0);
    }

    connect(m_table, &QTableWidget::itemSelectionChanged, this, &RuleEditorFrame::onSelectionChanged);
    connect(newButton, &QPushButton::clicked, this, &RuleEditorFrame::onNewRecord);
    connect(duplicateButton, &QPushButton::clicked, this, &RuleEditorFrame::onDuplicateRecord);
    connect(saveButton, &QPushButton::clicked, this, &RuleEditorFrame::onSave);
}

QString RuleEditorFrame::filterCode(int index) const
{
    const QComboBox *combo = m_filters.at(index);
    // An empty combo has index -1 and counts as off, just like the first item.
    return combo->currentIndex() > 0 ? combo->currentData().toString() : QString();
}

void RuleEditorFrame::fillTable(const QVector<QPair<int, QStringList>> &rows)
{
    // Refilling fires selection changes; the form keeps its record meanwhile.
    const QSignalBlocker blocker(m_table);
    m_table->clearContents();
    m_table->setRowCount(rows.size());
    for (int row = 0; row < rows.size(); ++row) {
        const QStringList &cells = rows.at(row).second;
        // Stops at the shorter of the two: a seventh text in a six-column table is dropped, and a
        // missing text leaves its cell without an item.
        for (int column = 0; column < cells.size() && column < m_table->columnCount(); ++column) {
            auto *item = new QTableWidgetItem(cells.at(column));
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            if (column == 0)
                item->setData(Qt::UserRole, rows.at(row).first);
            m_table->setItem(row, column, item);
        }
    }
    m_table->resizeColumnsToContents();
}

// Gives -1 when there is no current row, when its first cell has no item, or when that cell's data
// is not a number.
int RuleEditorFrame::selectedId() const
{
    const int row = m_table->currentRow();
    if (row < 0)
        return -1;
    const QTableWidgetItem *item = m_table->item(row, 0);
    if (!item)
        return -1;
    bool ok = false;
    const int id = item->data(Qt::UserRole).toInt(&ok);
    return ok ? id : -1;
}

void RuleEditorFrame::warn(const QString &message)
{
    // The title is kept as the pointer passed in the texts and translated at each warning, so it
    // must outlive the page, as a string literal does.
    m_ask.warnOver(this, trInterface(m_title), trInterfaceText(message));
}

QString RuleEditorFrame::yesNo(bool value)
{
    return trInterface(value ? "Yes" : "No");
}

QString RuleEditorFrame::itemCode(const QComboBox *combo)
{
    const QVariant data = combo->currentData();
    // Data holding an empty string still counts as a code and is returned empty; only an item with
    // no data at all falls back to its text.
    return data.isValid() ? data.toString() : combo->currentText();
}

void RuleEditorFrame::refillKeepingCode(QComboBox *combo, const QVector<LookupValue> &values, bool withNone)
{
    // Read before the refill, which replaces the items and with them the current selection.
    const QString code = itemCode(combo);
    populateLookupCombo(combo, values, QString(), withNone, trInterface("(None)"));
    selectStoredCode(combo, code);
}

// The slots live here because RuleEditor is a template, and Qt's moc does not support Q_OBJECT in
// templates. Each one only forwards to a hook.
void RuleEditorFrame::onSelectionChanged()
{
    selectionChanged();
}

void RuleEditorFrame::onSave()
{
    save();
}

void RuleEditorFrame::onNewRecord()
{
    newRecord();
}

void RuleEditorFrame::onDuplicateRecord()
{
    duplicateRecord();
}

// Rebuilds the table from the rows already listed, without asking the service again.
void RuleEditorFrame::onFilterChanged()
{
    refreshTable();
}
