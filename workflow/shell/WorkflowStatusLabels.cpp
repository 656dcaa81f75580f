/*
 * Maps stored state texts to interface-language labels by exact lookup in fixed tables; a text no
 * table knows comes back unchanged, so an unfamiliar state still shows.
 */
#include "workflow/shell/WorkflowStatusLabels.h"

#include "evidence/InterfaceText.h"

#include <iterator>

namespace {

struct LabelRow
{
    const char *key;
    const char *label;
};

// Scans in order and returns null for an unknown key, which lets callers fall back to their own
// input.
const char *findLabel(const LabelRow *rows, int count, const QString &key)
{
    for (int i = 0; i < count; ++i)
        if (key == QLatin1String(rows[i].key))
            return rows[i].label;
    return nullptr;
}

const LabelRow kWorkflowStatuses[] = {
    {"draft", "Draft"},          {"prepared", "Prepared"},
    {"in_progress", "In progress"}, {"completed", "Completed"},
    {"review_pending", "Review Pending"}, {"cancelled", "Cancelled"},
    {"finalized", "Finalized"},
};

const LabelRow kGovernanceStates[] = {
    {"blocked", "Blocked"},
    {"warning", "Warning"},
    {"ready", "Ready"},
    {"Unavailable", "Unavailable"},
};

// These English texts serve as both key and label, so the matched literal is itself what gets
// translated.
const char *const kWorkItemStates[] = {
    "No findings yet", "Finalized", "Drafted", "Pending", "Complete draft",
    "Not finalized",   "Required",  "No",      "Unknown", "Unavailable",
};

const QString kLegalSuffix = QStringLiteral(" + legal review");

}

QString workflowStatusLabel(const QString &code)
{
    if (const char *label = findLabel(kWorkflowStatuses, int(std::size(kWorkflowStatuses)), code))
        return trInterface(label);
    return code;
}

QString governanceStatusLabel(const QString &text)
{
    const int count = int(std::size(kGovernanceStates));
    if (const char *label = findLabel(kGovernanceStates, count, text))
        return trInterface(label);
    // "blocked + legal review" has 22 characters and the suffix 15, so the base is the first 7,
    // "blocked". An unknown base falls through and the whole text returns with its suffix.
    if (text.endsWith(kLegalSuffix)) {
        const QString base = text.left(text.size() - kLegalSuffix.size());
        if (const char *label = findLabel(kGovernanceStates, count, base))
            return fillPlaceholders(trInterface("%1 + legal review"), {trInterface(label)});
    }
    return text;
}

QString workItemStateLabel(const QString &text)
{
    for (const char *state : kWorkItemStates)
        if (text == QLatin1String(state))
            return trInterface(state);
    return text;
}
