#pragma once

#include "workflow/admin/VocabularyLabels.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

class QComboBox;

// Selectors of coded values: item text = a label, Qt::UserRole data = the untranslated code.
// A stored code the selector does not offer is added as its own visible item and selected,
// never replaced silently by another value.

// Fills `combo` (may be null) with `values` under their stored labels and selects `selectedCode`.
void fillLookupCombo(QComboBox *combo, const QVector<LookupValue> &values, const QString &selectedCode,
                     bool includeEmpty, const QString &emptyLabel);
// fillLookupCombo, then shows each value under lookupValueLabel.
void populateLookupCombo(QComboBox *combo, const QVector<LookupValue> &values, const QString &selectedCode,
                         bool includeEmpty, const QString &emptyLabel);
// Selects the item carrying `code`, adding a review item when none does.
void selectStoredCode(QComboBox *combo, const QString &code);
// Refills `combo` (not null) from a fixed table; labels translated. No empty item without a label.
void fillCodeCombo(QComboBox *combo, const CodeTable &table, const std::optional<QString> &emptyLabel = std::nullopt);
// Items whose text is the translation and whose data is the untranslated text.
void fillTranslatedCombo(QComboBox *combo, const QStringList &untranslatedTexts);
