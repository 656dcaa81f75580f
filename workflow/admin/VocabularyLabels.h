#pragma once

#include "workflow/repositories/WorkflowLookupValueRepository.h"

#include <QMap>
#include <QPair>
#include <QString>
#include <QVector>

// Labels of the workflow's coded values. Codes are stored and compared; labels are translated
// only when shown, and a code no table knows is shown as stored.

// (category key, code) -> shipped English label, ordered by category then code.
using VocabularyKey = QPair<QString, QString>;
const QMap<VocabularyKey, QString> &builtInVocabularyLabels();

// One row of a fixed code table: code and untranslated English label.
struct CodeOption
{
    QString code;
    const char *label;
};
using CodeTable = QVector<CodeOption>;

// The stored label; translated only when it is still the shipped label of a shipped value,
// so an administrator's relabelling shows exactly as typed in every language.
QString lookupValueLabel(const LookupValue &value);

// Translated labels of known codes; any other text comes back unchanged.
QString reviewedChangeLabel(const QString &code);
QString confidenceLevelLabel(const QString &code);

// Fixed tables of the reviewed-change escalation rules.
const CodeTable &escalationMetricOptions();
const CodeTable &enforcementLevelOptions();

// The translated label of the first entry with exactly this code; the code itself otherwise.
QString optionLabel(const CodeTable &options, const QString &code);
