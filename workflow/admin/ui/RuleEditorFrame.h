#pragma once

#include "workflow/admin/EditorRules.h"
#include "workflow/service/WorkflowResult.h"

#include <QCheckBox>
#include <QPointer>

#include <QPair>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>

class AskUser;
class QComboBox;
class QFormLayout;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class WorkflowService;

// What one member of the rule and template editors names in the shared frame.
struct RuleEditorTexts
{
    const char *title;          // warning boxes
    const char *newText;
    const char *duplicateText;
    const char *saveText;
    const char *editorTitle;    // the form's group box
    QVector<const char *> headers;
    QStringList filterObjectNames; // filter combos, in the top row before the buttons
    const char *previewTitle = nullptr; // set: table beside form and preview in a splitter
};

// The frame the six rule and template editors share: a top row of filters and New, Duplicate
// and Save, the list table and the editor form. Members fill in the form and the hooks.
class RuleEditorFrame : public QWidget
{
    Q_OBJECT

public:
    virtual void reload() = 0;

protected:
    RuleEditorFrame(WorkflowService *service, QWidget *parent, AskUser *ask, const RuleEditorTexts &texts);

    QFormLayout *form() const { return m_form; }
    QComboBox *filter(int index) const { return m_filters.at(index); }
    QTableWidget *table() const { return m_table; }
    QPlainTextEdit *preview() const { return m_preview; }
    // A filter's code: the current item's data, or empty on its first item (filter off).
    QString filterCode(int index) const;
    // One row per entry: the id carried by column 0, then every cell's text; none editable.
    void fillTable(const QVector<QPair<int, QStringList>> &rows);
    // The id carried by the current row's first cell, or -1.
    int selectedId() const;
    void warn(const QString &message);
    static QString yesNo(bool value);
    // The current item's code; its text when the item carries no data.
    static QString itemCode(const QComboBox *combo);
    // Refills a vocabulary combo and selects the code it showed; a code no longer offered gets
    // the review item, never the first value in its place.
    static void refillKeepingCode(QComboBox *combo, const QVector<LookupValue> &values, bool withNone);

    WorkflowService *m_service;

private slots:
    void onSelectionChanged();
    void onSave();
    void onNewRecord();
    void onDuplicateRecord();
    void onFilterChanged();

private:
    virtual void selectionChanged() = 0;
    virtual void save() = 0;
    virtual void newRecord() = 0;
    virtual void duplicateRecord() = 0;
    virtual void refreshTable() = 0;

    AskUser &m_ask;
    const char *m_title;
    QVector<QComboBox *> m_filters;
    QTableWidget *m_table;
    QFormLayout *m_form;
    QPlainTextEdit *m_preview = nullptr;
};

// The frame's algorithms over one row record type. `Id` is the record's id member.
template <typename Record>
class RuleEditor : public RuleEditorFrame
{
public:
    // Lists the rows (the service empties the list first), refreshes the table; a failure is
    // shown and leaves the table as it was.
    void reload() override
    {
        beforeListing();
        const WorkflowResult listed = listRows(m_rows);
        if (!listed.ok) {
            warn(listed.message);
            return;
        }
        rowsListed();
        refreshTable();
    }

protected:
    RuleEditor(WorkflowService *service, QWidget *parent, AskUser *ask, const RuleEditorTexts &texts,
               int Record::*id)
        : RuleEditorFrame(service, parent, ask, texts), m_id(id)
    {
    }

    // Call at the end of the member's constructor, once its form exists.
    void showNewRecord() { loadRecordIntoForm(Record()); }
    void setActiveBox(QCheckBox *box) { m_activeBox = box; }
    const Record &current() const { return m_current; }
    Record &current() { return m_current; }
    const QVector<Record> &rows() const { return m_rows; }
    // Template editors list again through reload, which also refills their vocabulary.
    void setReloadAfterSave(bool whole) { m_reloadAfterSave = whole; }

    virtual WorkflowResult listRows(QVector<Record> &rows) = 0;
    virtual WorkflowResult saveRow(Record &record) = 0;
    virtual bool isShown(const Record &) const { return true; }
    virtual QStringList cells(const Record &record) const = 0;
    virtual void writeForm(const Record &record) = 0;
    virtual void readForm(Record &record) const = 0;
    // Hooks of a whole reload: refill vocabulary before the rows are listed, look at the rows
    // before the table shows them.
    virtual void beforeListing() {}
    virtual void rowsListed() {}

    void loadRecordIntoForm(const Record &record);

private:
    void selectionChanged() override
    {
        if (const Record *record = selectedRecord())
            loadRecordIntoForm(*record);
    }
    void newRecord() override { loadRecordIntoForm(Record()); }
    void duplicateRecord() override
    {
        if (const Record *record = selectedRecord())
            loadRecordIntoForm(duplicatedRecord(*record));
    }
    void refreshTable() override
    {
        QVector<QPair<int, QStringList>> shown;
        for (const Record &record : qAsConst(m_rows)) {
            if (isShown(record))
                shown.append({record.*m_id, cells(record)});
        }
        fillTable(shown);
    }
    void save() override;
    const Record *selectedRecord() const
    {
        const int id = selectedId();
        if (id < 0)
            return nullptr;
        for (const Record &record : m_rows) {
            if (record.*m_id == id)
                return &record;
        }
        return nullptr;
    }

    int Record::*m_id;
    QVector<Record> m_rows;
    Record m_current;
    QCheckBox *m_activeBox = nullptr;
    bool m_reloadAfterSave = false;
};

template <typename Record>
void RuleEditor<Record>::loadRecordIntoForm(const Record &record)
{
    m_current = record;
    writeForm(record);
    // A new record and a copy start active, even a copy of an inactive row.
    if (m_activeBox)
        m_activeBox->setChecked(record.active_flag || record.*m_id <= 0);
}

template <typename Record>
void RuleEditor<Record>::save()
{
    readForm(m_current);
    const QPointer<RuleEditorFrame> alive(this);
    const WorkflowResult saved = saveRow(m_current);
    if (!alive)
        return;
    if (!saved.ok) {
        warn(saved.message);
        return;
    }
    if (m_reloadAfterSave) {
        reload();
        return;
    }
    const WorkflowResult listed = listRows(m_rows);
    if (!listed.ok) {
        warn(listed.message);
        return;
    }
    refreshTable();
}
