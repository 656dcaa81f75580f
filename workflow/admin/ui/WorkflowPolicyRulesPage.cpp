/*
 * Plugs workflow policy rules into the shared RuleEditor: the constructor sets up two filters and
 * the form fields, and the overrides list, save, filter and display the records. writeForm and
 * readForm carry a record into the widgets and back. Scope and level travel as codes kept in the
 * combos' item data, while the table and the combos show the readable text. Listing and saving go
 * straight to the service, whose result is returned unchanged.
 */
#include "workflow/admin/ui/WorkflowPolicyRulesPage.h"

#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/service/WorkflowService.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

// The column titles stand in the order in which cells() returns its texts, and the two filter
// names in the order of filter(0) for scope and filter(1) for level; change them together.
const RuleEditorTexts kWorkflowPolicyRulesPageTexts{"Workflow Policies", "New Policy", "Duplicate Policy", "Save Policy", "Policy Editor",
                             {"Policy", "Scope", "Level", "Active", "Code"},
                             {QStringLiteral("policyScopeFilter"), QStringLiteral("policyLevelFilter")}};

// The editor combo's text for one of its fixed items; any other code as stored.
QString fixedItemText(const QComboBox *combo, const CodeTable &table, const QString &code)
{
    for (const CodeOption &option : table) {
        if (option.code == code) {
            const int index = combo->findData(code);
            // findData gives -1 when the combo has no item for the code; the code itself is then
            // shown, where itemText(-1) would leave the cell empty.
            return index >= 0 ? combo->itemText(index) : code;
        }
    }
    return code;
}

}

WorkflowPolicyRulesPage::WorkflowPolicyRulesPage(WorkflowService *service, QWidget *parent, AskUser *ask)
    : RuleEditor(service, parent, ask, kWorkflowPolicyRulesPageTexts, &WorkflowPolicyRuleRecord::workflow_policy_rule_id),
      m_code(new QLineEdit(this)),
      m_name(new QLineEdit(this)),
      m_scope(new QComboBox(this)),
      m_level(new QComboBox(this)),
      m_message(new QPlainTextEdit(this)),
      m_active(new QCheckBox(trInterface("Active"), this))
{
    fillCodeCombo(filter(0), policyScopeOptions(), QStringLiteral("All Scopes"));
    fillCodeCombo(filter(1), enforcementLevelOptions(), QStringLiteral("All Levels"));
    m_scope->setObjectName(QStringLiteral("policyScope"));
    m_level->setObjectName(QStringLiteral("policyLevel"));
    fillCodeCombo(m_scope, policyScopeOptions());
    fillCodeCombo(m_level, enforcementLevelOptions());
    m_code->setLayoutDirection(Qt::LeftToRight);

    form()->addRow(trInterface("Policy Code"), m_code);
    form()->addRow(trInterface("Policy Name"), m_name);
    form()->addRow(trInterface("Scope"), m_scope);
    form()->addRow(trInterface("Enforcement"), m_level);
    form()->addRow(trInterface("Message"), m_message);
    form()->addRow(QString(), m_active);
    setActiveBox(m_active);
    // Runs after the combos are filled, because writeForm selects entries in them. In the base
    // constructor the overrides of this class would not be in effect yet.
    showNewRecord();
}

WorkflowResult WorkflowPolicyRulesPage::listRows(QVector<WorkflowPolicyRuleRecord> &rows)
{
    return m_service->listWorkflowPolicyRules(rows);
}

WorkflowResult WorkflowPolicyRulesPage::saveRow(WorkflowPolicyRuleRecord &record)
{
    return m_service->saveWorkflowPolicyRule(record);
}

bool WorkflowPolicyRulesPage::isShown(const WorkflowPolicyRuleRecord &record) const
{
    return passesCodeFilter(record.policy_scope, filterCode(0))
        && passesCodeFilter(record.enforcement_level, filterCode(1));
}

QStringList WorkflowPolicyRulesPage::cells(const WorkflowPolicyRuleRecord &record) const
{
    return {record.policy_name, fixedItemText(m_scope, policyScopeOptions(), record.policy_scope),
            fixedItemText(m_level, enforcementLevelOptions(), record.enforcement_level), yesNo(record.active_flag),
            record.policy_code};
}

void WorkflowPolicyRulesPage::writeForm(const WorkflowPolicyRuleRecord &record)
{
    // Defaults fill only empty fields of an unsaved record: id 0 with no scope selects "global",
    // id 0 with a scope keeps it, and id 7 with no scope is shown as stored. The active box is not
    // written here; it was handed over through setActiveBox.
    const bool fresh = record.workflow_policy_rule_id <= 0;
    m_code->setText(record.policy_code);
    m_name->setText(record.policy_name);
    selectStoredCode(m_scope, fresh && record.policy_scope.isEmpty() ? QStringLiteral("global") : record.policy_scope);
    selectStoredCode(m_level, fresh && record.enforcement_level.isEmpty() ? QStringLiteral("warn") : record.enforcement_level);
    m_message->setPlainText(record.message_text);
}

void WorkflowPolicyRulesPage::readForm(WorkflowPolicyRuleRecord &record) const
{
    record.policy_code = m_code->text().trimmed();
    record.policy_name = m_name->text().trimmed();
    // Takes the code from the item data, not the translated text. With no current item this gives
    // an empty string.
    record.policy_scope = m_scope->currentData().toString();
    record.enforcement_level = m_level->currentData().toString();
    record.message_text = m_message->toPlainText().trimmed();
    record.active_flag = m_active->isChecked();
}
