/*
 * Turns the widgets of a form into strings, keeps a snapshot of them, and tells typed input from
 * loaded input by comparing the two. Reading and writing go through a matching pair of helpers, so
 * a value taken from a field can be put back into it later. The order of calls matters: a form is
 * filled, then marked as shown, and only then can edits be collected or reapplied. Fields are
 * identified by their position in the list given at construction.
 */
#include "workflow/exam/ui/FormInput.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>

namespace {

// Item data keeps a choice apart from its translated text; a choice without data is its text.
QString comboValue(const QComboBox *combo)
{
    // The prefix records which kind of value follows, so item data "high" ("d:high") is never
    // mistaken for typed text "high" ("t:high").
    const QVariant data = combo->currentData(Qt::UserRole);
    if (combo->currentIndex() >= 0 && data.isValid())
        return QStringLiteral("d:") + data.toString();
    return QStringLiteral("t:") + combo->currentText();
}

void setComboValue(QComboBox *combo, const QString &value)
{
    const QString text = value.mid(2);
    if (value.startsWith(QLatin1String("d:"))) {
        for (int i = 0; i < combo->count(); ++i) {
            const QVariant data = combo->itemData(i, Qt::UserRole);
            if (data.isValid() && data.toString() == text) {
                combo->setCurrentIndex(i);
                return;
            }
        }
        // A code that is no longer listed leaves the combo on the item that was just loaded.
        return;
    }
    const int index = combo->findText(text, Qt::MatchExactly);
    if (index >= 0)
        combo->setCurrentIndex(index);
    else if (combo->isEditable())
        combo->setEditText(text);
}

QString fieldValue(const QWidget *field)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(field))
        return line->text();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(field))
        return plain->toPlainText();
    // Rich text is compared by its plain text, so a change of formatting alone does not count as
    // an edit.
    if (const auto *rich = qobject_cast<const QTextEdit *>(field))
        return rich->toPlainText();
    if (const auto *combo = qobject_cast<const QComboBox *>(field))
        return comboValue(combo);
    if (const auto *button = qobject_cast<const QAbstractButton *>(field))
        return button->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    if (const auto *when = qobject_cast<const QDateTimeEdit *>(field))
        return when->dateTime().toString(Qt::ISODateWithMs);
    // Seventeen significant digits bring any double back exactly; with fewer, a reapplied value
    // could differ slightly from the one typed.
    if (const auto *number = qobject_cast<const QDoubleSpinBox *>(field))
        return QString::number(number->value(), 'g', 17);
    if (const auto *number = qobject_cast<const QSpinBox *>(field))
        return QString::number(number->value());
    // An unsupported widget reads as empty every time, so it never counts as edited.
    return QString();
}

void setFieldValue(QWidget *field, const QString &value)
{
    if (auto *line = qobject_cast<QLineEdit *>(field))
        line->setText(value);
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(field))
        plain->setPlainText(value);
    else if (auto *rich = qobject_cast<QTextEdit *>(field))
        rich->setPlainText(value);
    else if (auto *combo = qobject_cast<QComboBox *>(field))
        setComboValue(combo, value);
    else if (auto *button = qobject_cast<QAbstractButton *>(field))
        button->setChecked(value == QLatin1String("1"));
    else if (auto *when = qobject_cast<QDateTimeEdit *>(field))
        when->setDateTime(QDateTime::fromString(value, Qt::ISODateWithMs));
    else if (auto *number = qobject_cast<QDoubleSpinBox *>(field))
        number->setValue(value.toDouble());
    else if (auto *number = qobject_cast<QSpinBox *>(field))
        number->setValue(value.toInt());
}

} // namespace

QStringList FormInput::values() const
{
    QStringList out;
    out.reserve(m_fields.size());
    for (const QWidget *field : m_fields)
        out << fieldValue(field);
    return out;
}

void FormInput::markShown()
{
    // Call this after the last field is set; a field filled later would look like typed input.
    m_shown = values();
}

bool FormInput::isEdited() const
{
    // Never filled yet: nothing can have been typed over a record.
    return m_shown.size() == m_fields.size() && values() != m_shown;
}

FormEdits FormInput::edits(const QString &record) const
{
    FormEdits out;
    out.record = record;
    if (m_shown.size() != m_fields.size())
        return out;
    const QStringList now = values();
    // With "a", "b", "c" shown and "a", "x", "c" in the fields now, the result is the single entry
    // 1 -> "x".
    for (int i = 0; i < now.size(); ++i) {
        if (now.at(i) != m_shown.at(i))
            out.values.insert(i, now.at(i));
    }
    return out;
}

void FormInput::reapply(const FormEdits &edits, const QString &record)
{
    // The snapshot is left alone here, so a reapplied value still differs from it and still counts
    // as unsaved.
    if (edits.record != record)
        return;
    for (auto it = edits.values.cbegin(); it != edits.values.cend(); ++it) {
        if (it.key() >= 0 && it.key() < m_fields.size())
            setFieldValue(m_fields.at(it.key()), it.value());
    }
}

void FormInput::reapply(const TypedInput &typed, const QString &record)
{
    for (const FormEdits &edits : typed.forms)
        reapply(edits, record);
}
