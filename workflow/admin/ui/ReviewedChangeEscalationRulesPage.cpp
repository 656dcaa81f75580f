/*
 * Lists escalation rules in a table with two filters and edits one rule at a time in a form. The
 * constructor fills the filters, lays out the form and ends by loading a blank record; from then
 * on the RuleEditor base calls the overrides. Listing and saving pass straight to the service,
 * isShown() and cells() shape the table, and writeForm() and readForm() carry the base's current
 * record into the widgets and back.
 */
#include "workflow/admin/ui/ReviewedChangeEscalationRulesPage.h"

#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/service/WorkflowService.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

namespace {

// Positions matter here: the order of the filter names gives the indices 0 and 1 used with
// filter() and filterCode(), and the headers stand in the order in which cells() returns its
// texts. No preview title is given, so the table sits above the form.
const RuleEditorTexts kReviewedChangeEscalationRulesPageTexts{"Reviewed Change Escalations", "New Rule", "Duplicate Rule", "Save Rule",
                             "Escalation Rule Editor",
                             {"Rule", "Metric", "Threshold", "Window", "Level", "Active"},
                             {QStringLiteral("metricFilterCombo"), QStringLiteral("enforcementFilterCombo")}};

// Not a whole number: 0, which the service refuses.
int wholeNumber(const QLineEdit *edit)
{
    // " 30 " gives 30 and "-3" stays -3, while "1.5", "12a", an empty field or a number too large
    // for int fails to parse.
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

}

ReviewedChangeEscalationRulesPage::ReviewedChangeEscalationRulesPage(WorkflowService *service, QWidget *parent,
                                                                     AskUser *ask)
    : RuleEditor(service, parent, ask, kReviewedChangeEscalationRulesPageTexts, &ReviewedChangeEscalationRuleRecord::reviewed_change_escalation_rule_id),
      m_code(new QLineEdit(this)),
      m_name(new QLineEdit(this)),
      m_metric(new QComboBox(this)),
      m_threshold(new QLineEdit(this)),
      m_windowDays(new QLineEdit(this)),
      m_issueType(new QLineEdit(this)),
      m_quality(new QComboBox(this)),
      m_level(new QComboBox(this)),
      m_legalOnly(new QCheckBox(trInterface("Legal review only"), this)),
      m_active(new QCheckBox(trInterface("Active"), this))
{
    // The "All" entry has to be the first item, because filterCode() reads the first position as
    // filter off.
    fillCodeCombo(filter(0), escalationMetricOptions(), QStringLiteral("All Metrics"));
    fillCodeCombo(filter(1), enforcementLevelOptions(), QStringLiteral("All Levels"));
    m_metric->setObjectName(QStringLiteral("metricCombo"));
    m_quality->setObjectName(QStringLiteral("qualityCategoryCombo"));
    m_level->setObjectName(QStringLiteral("enforcementCombo"));
    fillCodeCombo(m_metric, escalationMetricOptions());
    fillCodeCombo(m_quality, qualityCategoryOptions(), QStringLiteral("Any quality category"));
    fillCodeCombo(m_level, enforcementLevelOptions());
    // Codes and numbers keep their reading order in a right-to-left interface; the rule name is
    // free text and follows the page.
    for (QLineEdit *edit : {m_code, m_threshold, m_windowDays, m_issueType})
        edit->setLayoutDirection(Qt::LeftToRight);

    form()->addRow(trInterface("Rule Code"), m_code);
    form()->addRow(trInterface("Rule Name"), m_name);
    form()->addRow(trInterface("Metric"), m_metric);
    form()->addRow(trInterface("Threshold Count"), m_threshold);
    form()->addRow(trInterface("Window Days"), m_windowDays);
    form()->addRow(trInterface("Issue Type Filter"), m_issueType);
    form()->addRow(trInterface("Quality Category"), m_quality);
    form()->addRow(trInterface("Enforcement"), m_level);
    form()->addRow(QString(), m_legalOnly);
    form()->addRow(QString(), m_active);
    // The box must be registered before the blank record is loaded, or that first load would not
    // tick it for a new rule.
    setActiveBox(m_active);
    showNewRecord();
}

WorkflowResult ReviewedChangeEscalationRulesPage::listRows(QVector<ReviewedChangeEscalationRuleRecord> &rows)
{
    return m_service->listReviewedChangeEscalationRules(rows);
}

WorkflowResult ReviewedChangeEscalationRulesPage::saveRow(ReviewedChangeEscalationRuleRecord &record)
{
    return m_service->saveReviewedChangeEscalationRule(record);
}

bool ReviewedChangeEscalationRulesPage::isShown(const ReviewedChangeEscalationRuleRecord &record) const
{
    // A row has to pass both filters; one that is off hands over an empty code.
    return passesCodeFilter(record.metric_key, filterCode(0))
        && passesCodeFilter(record.enforcement_level, filterCode(1));
}

QStringList ReviewedChangeEscalationRulesPage::cells(const ReviewedChangeEscalationRuleRecord &record) const
{
    // One text per header, in the same order. A window of 30 shows as "30 days".
    return {record.rule_name,
            optionLabel(escalationMetricOptions(), record.metric_key),
            QString::number(record.threshold_count),
            fillPlaceholders(trInterface("%1 days"), {QString::number(record.window_days)}),
            optionLabel(enforcementLevelOptions(), record.enforcement_level),
            yesNo(record.active_flag)};
}

// Leaves the Active box alone, since the base sets it right after this returns.
void ReviewedChangeEscalationRulesPage::writeForm(const ReviewedChangeEscalationRuleRecord &record)
{
    // Only a record without a stored id gets the default metric and level. A stored row with an
    // empty code is passed on as it is, so the form does not present a choice the row never held.
    const bool fresh = record.reviewed_change_escalation_rule_id <= 0;
    m_code->setText(record.rule_code);
    m_name->setText(record.rule_name);
    selectStoredCode(m_metric,
                     fresh && record.metric_key.isEmpty() ? QStringLiteral("major_change_count") : record.metric_key);
    // Zero or less is shown as 1, and as 30 days below, for stored rows too: a rule holding
    // threshold 0 opens with 1, and saving it then writes 1.
    m_threshold->setText(QString::number(record.threshold_count > 0 ? record.threshold_count : 1));
    m_windowDays->setText(QString::number(record.window_days > 0 ? record.window_days : 30));
    m_issueType->setText(record.issue_type_filter);
    m_legalOnly->setChecked(record.legal_review_only);
    selectStoredCode(m_quality, record.quality_category_filter);
    selectStoredCode(m_level,
                     fresh && record.enforcement_level.isEmpty() ? QStringLiteral("warn") : record.enforcement_level);
}

// Overwrites the fields that have a widget and leaves the id as loaded, so the record given to
// saveRow() still says which rule it is. Nothing is validated here.
void ReviewedChangeEscalationRulesPage::readForm(ReviewedChangeEscalationRuleRecord &record) const
{
    record.rule_code = m_code->text().trimmed();
    record.rule_name = m_name->text().trimmed();
    record.metric_key = m_metric->currentData().toString();
    record.threshold_count = wholeNumber(m_threshold);
    record.window_days = wholeNumber(m_windowDays);
    record.issue_type_filter = m_issueType->text().trimmed();
    record.legal_review_only = m_legalOnly->isChecked();
    record.quality_category_filter = m_quality->currentData().toString().trimmed();
    record.enforcement_level = m_level->currentData().toString();
    record.active_flag = m_active->isChecked();
}
