#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <initializer_list>
#include <memory>

class QWidget;

// What a person typed or chose in the fields of a form that one record fills.
struct FormEdits
{
    QString record;
    // Field index -> typed value, only for the fields that differ from what the form showed.
    QMap<int, QString> values;
};

// The typed input of one tab, form by form, and what the tab edited outside its fields (a list
// edited in memory), which only that tab reads back.
struct TypedInput
{
    QVector<FormEdits> forms;
    std::shared_ptr<const void> kept;
};

// The typed values of a form's fields against what the form showed when it was last filled
// from its record, so that unsaved input can be told apart, asked about and carried across a
// refill. Fields: line edits, plain and rich text edits, combo boxes (by item data, else text),
// check boxes and spin boxes.
class FormInput
{
public:
    FormInput() = default;
    FormInput(std::initializer_list<QWidget *> fields) : m_fields(fields) {}

    // What the fields hold now is what the record holds.
    void markShown();
    bool isEdited() const;
    QStringList values() const;

    // The fields changed since the form was filled, for the record the form shows.
    FormEdits edits(const QString &record) const;
    // Puts the changed fields back when the form shows the same record again; the others keep
    // what was just loaded, and what was shown stays the comparison.
    void reapply(const FormEdits &edits, const QString &record);
    // A tab's typed input when this is its only form.
    TypedInput typedInput(const QString &record) const { return {{edits(record)}, {}}; }
    // Whichever of a tab's form edits belong to this form's record come back.
    void reapply(const TypedInput &typed, const QString &record);

private:
    QVector<QWidget *> m_fields;
    QStringList m_shown;
};

// A tab whose forms hold input that is stored only when the person saves it.
class UnsavedInputForm
{
public:
    virtual ~UnsavedInputForm() = default;
    virtual bool hasUnsavedInput() const = 0;
    // Stores the typed input as the tab's own save buttons would; false when some of it stays
    // unsaved (a refusal was shown).
    virtual bool saveUnsavedInput() = 0;
    virtual TypedInput typedInput() const = 0;
    // After the tab was refilled: the typed values come back over what was loaded.
    virtual void restoreTypedInput(const TypedInput &typed) = 0;
    // The person chose to discard the input: a form that a refill does not reset drops it here.
    virtual void discardUnsavedInput() {}
};
