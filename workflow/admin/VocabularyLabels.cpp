/*
 * Turns stored workflow codes into the labels shown on screen. English labels for the vocabulary
 * are derived from the codes once and kept in a table keyed by category and code. A stored label
 * is compared with that table to decide whether it may be translated or must appear as an
 * administrator typed it. Smaller fixed tables serve the reviewed-change, confidence and
 * escalation codes. The tables hold English, and translation happens at each lookup, so a static
 * table does not freeze the language in use when it was built.
 */
#include "workflow/admin/VocabularyLabels.h"

#include "evidence/InterfaceText.h"

#include <QHash>

namespace {

// Labels that are not simply the code's words capitalised.
QString shippedLabel(const QString &code)
{
    // Capitalising each word would give "Ok", "Not Ok" or "Low To Moderate" for these, and would
    // lose the slash in "Other / Review Required".
    static const QHash<QString, QString> exceptions = {
        {QStringLiteral("ok"), QStringLiteral("OK")},
        {QStringLiteral("not_ok"), QStringLiteral("Not OK")},
        {QStringLiteral("other_review_required"), QStringLiteral("Other / Review Required")},
        {QStringLiteral("low_to_moderate"), QStringLiteral("Low to Moderate")},
        {QStringLiteral("moderate_to_high"), QStringLiteral("Moderate to High")},
    };
    const auto found = exceptions.constFind(code);
    if (found != exceptions.constEnd())
        return found.value();
    // For example "in_progress" splits into "in" and "progress" and comes back as "In Progress".
    QStringList words = code.split(QLatin1Char('_'));
    for (QString &word : words) {
        // A leading, trailing or doubled underscore yields an empty word, which has no first
        // character to read.
        if (!word.isEmpty())
            word[0] = word.at(0).toUpper();
    }
    return words.join(QLatin1Char(' '));
}

// Pairs each code with its category because codes repeat: "draft" occurs under exam_status,
// case_status and issue_status, and each needs its own entry.
QMap<VocabularyKey, QString> buildTable()
{
    struct Category
    {
        const char *key;
        QStringList codes;
    };
    // These labels are what lookupValueLabel compares stored labels with. Changing a code or its
    // derived label makes rows that still store the old label count as relabelled, so they are no
    // longer translated.
    const QVector<Category> categories = {
        {"exam_status", {"draft", "prepared", "in_progress", "completed", "review_pending", "cancelled"}},
        {"exam_mode", {"workflow_guided", "legacy_runtime"}},
        {"finding_result",
         {"significant_response_pattern", "no_significant_response_pattern", "inconclusive",
          "poor_data_quality", "procedural_limitation"}},
        {"confidence_level", {"low", "low_to_moderate", "moderate", "moderate_to_high", "high"}},
        {"consent_type",
         {"kestrilon_exam_consent", "privacy_notice", "jurisdiction_acknowledgement", "other_review_required"}},
        {"suitability_factor_status", {"unknown", "ok", "concern", "not_ok"}},
        {"final_suitability_status", {"suitable", "suitable_with_caution", "postpone", "not_suitable"}},
        {"question_type", {"relevant", "comparison", "neutral", "intro"}},
        {"incident_type",
         {"specific_issue", "knowledge_issue", "personnel", "security", "other_review_required"}},
        {"case_status", {"draft", "active", "review_pending", "completed", "archived", "needs_normalization"}},
        {"action_verb",
         {"took", "stole", "removed", "damaged", "disclosed", "accessed", "knew", "other_review_required"}},
        {"person_role",
         {"examinee", "suspect", "witness", "complainant", "victim", "employee", "investigator",
          "reporting_party", "other_review_required"}},
        {"case_person_suitability_status",
         {"unknown", "pending_review", "suitable", "suitable_with_caution", "postpone", "not_suitable"}},
        {"case_person_exam_priority", {"routine", "priority", "urgent", "deferred"}},
        {"case_person_exam_status",
         {"not_planned", "planned", "scheduled", "in_progress", "completed", "cancelled"}},
        {"issue_type",
         {"specific_act", "knowledge_issue", "theft", "removal", "damage", "disclosure", "access",
          "other_review_required"}},
        {"issue_status", {"draft", "active", "primary"}},
    };
    QMap<VocabularyKey, QString> table;
    for (const Category &category : categories) {
        for (const QString &code : category.codes)
            table.insert(VocabularyKey(QString::fromLatin1(category.key), code), shippedLabel(code));
    }
    return table;
}

// The values point to string literals, which live as long as the program, so the static tables can
// keep bare pointers.
QString labelFrom(const QHash<QString, const char *> &table, const QString &code)
{
    const auto found = table.constFind(code);
    return found == table.constEnd() ? code : trInterface(found.value());
}

} // namespace

const QMap<VocabularyKey, QString> &builtInVocabularyLabels()
{
    // A function-local static is built once, thread-safely, on first use.
    static const QMap<VocabularyKey, QString> table = buildTable();
    return table;
}

QString lookupValueLabel(const LookupValue &value)
{
    const QString stored = value.display_label;
    const auto &table = builtInVocabularyLabels();
    // Both parts must match. A code added by an administrator, or a known code under another
    // category, has no entry and keeps its stored label.
    const auto found = table.constFind(VocabularyKey(value.category_key, value.value_code));
    // With "Inconclusive" stored for finding_result/inconclusive the label goes on to translation;
    // with "Undecided" stored it is returned as it stands.
    if (found == table.constEnd() || found.value() != stored)
        return stored;
    // Reached only while the stored label is still "OK". A suitability factor then shows the
    // translation of a more telling phrase, while the stored text stays "OK".
    if (value.category_key == QLatin1String("suitability_factor_status") && value.value_code == QLatin1String("ok"))
        return trInterface("Acceptable factor");
    return trInterfaceText(stored);
}

QString reviewedChangeLabel(const QString &code)
{
    static const QHash<QString, const char *> labels = {
        {QStringLiteral("no_reviewed_diff"), "No reviewed diff"},
        {QStringLiteral("no_meaningful_change"), "No Meaningful Change"},
        {QStringLiteral("moderate_change"), "Moderate Change"},
        {QStringLiteral("major_change"), "Major Change"},
        {QStringLiteral("interpretation_state_change"), "Interpretation State Change"},
    };
    return labelFrom(labels, code);
}

QString confidenceLevelLabel(const QString &code)
{
    static const QHash<QString, const char *> labels = {
        {QStringLiteral("low"), "Low"},
        {QStringLiteral("low_to_moderate"), "Low to Moderate"},
        {QStringLiteral("moderate"), "Moderate"},
        {QStringLiteral("moderate_to_high"), "Moderate to High"},
        {QStringLiteral("high"), "High"},
    };
    return labelFrom(labels, code);
}

// A vector keeps the options in the order written here, which a hash would not.
const CodeTable &escalationMetricOptions()
{
    static const CodeTable options = {
        {QStringLiteral("major_change_count"), "Major change count"},
        {QStringLiteral("interpretation_change_count"), "Interpretation change count"},
        {QStringLiteral("confidence_drop_count"), "Confidence drop count"},
        {QStringLiteral("issue_type_major_change_count"), "Major changes by issue type"},
        {QStringLiteral("legal_review_major_change_count"), "Major changes requiring legal review"},
        {QStringLiteral("poor_quality_major_change_count"), "Major changes with poor quality"},
    };
    return options;
}

const CodeTable &enforcementLevelOptions()
{
    static const CodeTable options = {
        {QStringLiteral("off"), "Off"},
        {QStringLiteral("warn"), "Warn"},
        {QStringLiteral("block"), "Block"},
    };
    return options;
}

QString optionLabel(const CodeTable &options, const QString &code)
{
    // A linear search, so the first of two equal codes wins; an empty table returns the code
    // itself.
    for (const CodeOption &option : options)
        if (option.code == code)
            return trInterface(option.label);
    return code;
}
