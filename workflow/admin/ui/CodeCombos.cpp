/*
 * Fills and positions combo boxes whose items pair a visible label with an untranslated code.
 * Lookup filling rebuilds the list, selects the wanted code and may then relabel the items in
 * place, while selecting a stored code works on a list that was filled beforehand. The choice
 * lives in the item data, so item texts can follow the interface language without changing the
 * code.
 */
#include "workflow/admin/ui/CodeCombos.h"

#include "evidence/InterfaceText.h"

#include <QComboBox>

void fillLookupCombo(QComboBox *combo, const QVector<LookupValue> &values, const QString &selectedCode,
                     bool includeEmpty, const QString &emptyLabel)
{
    if (!combo)
        return;
    combo->clear();
    if (includeEmpty)
        combo->addItem(emptyLabel, QString());
    int match = -1;
    for (const LookupValue &value : values) {
        combo->addItem(value.display_label, value.value_code);
        if (!selectedCode.isEmpty() && value.value_code == selectedCode)
            match = combo->count() - 1;
    }
    if (match >= 0) {
        combo->setCurrentIndex(match);
        return;
    }
    // A code missing from the values goes last under its raw text and stays selected. An empty
    // code instead falls through to index 0, which is the empty item when one was added.
    if (!selectedCode.isEmpty()) {
        combo->addItem(selectedCode, selectedCode);
        combo->setCurrentIndex(combo->count() - 1);
        return;
    }
    if (combo->count() > 0)
        combo->setCurrentIndex(0);
}

void populateLookupCombo(QComboBox *combo, const QVector<LookupValue> &values, const QString &selectedCode,
                         bool includeEmpty, const QString &emptyLabel)
{
    fillLookupCombo(combo, values, selectedCode, includeEmpty, emptyLabel);
    if (!combo)
        return;
    // With an empty item and three values, the values sit at 1 to 3 and an unoffered code at 4,
    // which the loops below leave alone under its raw text.
    const int offset = includeEmpty ? 1 : 0;
    const int n = values.size();
    if (combo->count() < n + offset)
        return;
    for (int i = 0; i < n; ++i) {
        if (combo->itemData(offset + i).toString() != values.at(i).value_code)
            return;
    }
    const bool wasBlocked = combo->blockSignals(true);
    for (int i = 0; i < n; ++i)
        combo->setItemText(offset + i, lookupValueLabel(values.at(i)));
    // Restores the earlier state instead of unblocking, so a block set by the caller survives.
    combo->blockSignals(wasBlocked);
}

void selectStoredCode(QComboBox *combo, const QString &code)
{
    if (!combo)
        return;
    int index = -1;
    for (int i = 0; i < combo->count(); ++i) {
        const QVariant data = combo->itemData(i);
        // An item added without data still matches the empty code.
        if (data.toString() == code) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        const QString text = code.isEmpty()
            ? trInterface("No stored code - select explicitly")
            : fillPlaceholders(trInterface("Unrecognized stored code: %1 (review required)"), {code});
        combo->addItem(text, code);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

void fillCodeCombo(QComboBox *combo, const CodeTable &table, const std::optional<QString> &emptyLabel)
{
    combo->clear();
    if (emptyLabel)
        combo->addItem(trInterfaceText(*emptyLabel), QString());
    for (const CodeOption &option : table)
        combo->addItem(trInterface(option.label), option.code);
}

void fillTranslatedCombo(QComboBox *combo, const QStringList &untranslatedTexts)
{
    if (!combo)
        return;
    combo->clear();
    for (const QString &text : untranslatedTexts)
        combo->addItem(trInterfaceText(text), text);
}
