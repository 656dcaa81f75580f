/*
 * Lists question rules in a table with a form beside them, on top of the RuleEditor base, which is
 * given the page's texts and the id member of the record. The base reaches the database service
 * through listRows and saveRow, and the form through writeForm and readForm. Type and severity are
 * held as codes throughout; labels from the same option lists serve the filters, the form and the
 * table cells.
 */
#include "workflow/admin/ui/QuestionRulesPage.h"

#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/service/WorkflowService.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

// The four column headings must stay in the order in which cells() returns its values. The last
// list holds one name for each of the two filters.
const RuleEditorTexts kQuestionRulesPageTexts{"Question Rules", "New Rule", "Duplicate Rule", "Save Rule", "Rule Editor",
                             {"Rule Name", "Type", "Severity", "Active"},
                             {QStringLiteral("typeFilterCombo"), QStringLiteral("severityFilterCombo")}};

// With nothing selected the item data is an invalid QVariant, which turns into an empty string, so
// the caller gets an empty code.
QString comboCode(const QComboBox *combo)
{
    return combo->currentData().toString();
}

}

QuestionRulesPage::QuestionRulesPage(WorkflowService *service, QWidget *parent, AskUser *ask)
    : RuleEditor(service, parent, ask, kQuestionRulesPageTexts, &QuestionRuleRecord::question_rule_id),
      m_name(new QLineEdit(this)),
      m_type(new QComboBox(this)),
      m_severity(new QComboBox(this)),
      m_pattern(new QLineEdit(this)),
      m_message(new QPlainTextEdit(this)),
      m_active(new QCheckBox(trInterface("Active"), this))
{
    // Filter 0 is the type and filter 1 the severity; isShown relies on these positions. Only the
    // filters get an extra "All" entry, since a rule itself needs a definite code.
    fillCodeCombo(filter(0), questionRuleTypeOptions(), QStringLiteral("All Types"));
    fillCodeCombo(filter(1), questionRuleSeverityOptions(), QStringLiteral("All Severities"));
    m_type->setObjectName(QStringLiteral("typeCombo"));
    m_severity->setObjectName(QStringLiteral("severityCombo"));
    fillCodeCombo(m_type, questionRuleTypeOptions());
    fillCodeCombo(m_severity, questionRuleSeverityOptions());
    // Patterns are matched as typed; they read left to right in every language.
    m_pattern->setLayoutDirection(Qt::LeftToRight);

    form()->addRow(trInterface("Rule Name"), m_name);
    form()->addRow(trInterface("Rule Type"), m_type);
    form()->addRow(trInterface("Severity"), m_severity);
    form()->addRow(trInterface("Pattern"), m_pattern);
    form()->addRow(trInterface("Message"), m_message);
    form()->addRow(QString(), m_active);
    setActiveBox(m_active);
    // Runs last, when the combo entries, the form rows and the active box are all in place.
    showNewRecord();
}

WorkflowResult QuestionRulesPage::listRows(QVector<QuestionRuleRecord> &rows)
{
    return m_service->listQuestionRules(rows);
}

WorkflowResult QuestionRulesPage::saveRow(QuestionRuleRecord &record)
{
    return m_service->saveQuestionRule(record);
}

bool QuestionRulesPage::isShown(const QuestionRuleRecord &record) const
{
    // A rule must pass both filters to be listed.
    return passesCodeFilter(record.rule_type, filterCode(0)) && passesCodeFilter(record.severity, filterCode(1));
}

QStringList QuestionRulesPage::cells(const QuestionRuleRecord &record) const
{
    return {record.rule_name, optionLabel(questionRuleTypeOptions(), record.rule_type),
            optionLabel(questionRuleSeverityOptions(), record.severity), yesNo(record.active_flag)};
}

void QuestionRulesPage::writeForm(const QuestionRuleRecord &record)
{
    // An id of zero or less marks a rule not stored yet. Only then is an empty code replaced by a
    // default: id 0 with no type shows "warning_word", while id 7 with no type hands the empty
    // code on, so that a stored gap is not covered up. The active box is not set here.
    const bool fresh = record.question_rule_id <= 0;
    m_name->setText(record.rule_name);
    selectStoredCode(m_type, fresh && record.rule_type.isEmpty() ? QStringLiteral("warning_word") : record.rule_type);
    selectStoredCode(m_severity, fresh && record.severity.isEmpty() ? QStringLiteral("warning") : record.severity);
    m_pattern->setText(record.pattern_text);
    m_message->setPlainText(record.message_text);
}

void QuestionRulesPage::readForm(QuestionRuleRecord &record) const
{
    // The id is left as it came, so the record keeps its identity when saved. Outer blanks are cut
    // from the texts: a pattern typed as " foo " is stored as "foo".
    record.rule_name = m_name->text().trimmed();
    record.rule_type = comboCode(m_type);
    record.severity = comboCode(m_severity);
    record.pattern_text = m_pattern->text().trimmed();
    record.message_text = m_message->toPlainText().trimmed();
    record.active_flag = m_active->isChecked();
}
