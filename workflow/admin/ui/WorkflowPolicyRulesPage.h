/*
 * Declares the policy rule page as a RuleEditor over WorkflowPolicyRuleRecord, which overrides how
 * rows are listed, saved, filtered and shown, and how the form is filled and read.
 */
#pragma once

#include "workflow/admin/ui/RuleEditorFrame.h"
#include "workflow/repositories/WorkflowPolicyRuleRepository.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

// One enforcement level per named policy, grouped by the workflow area it governs.
class WorkflowPolicyRulesPage : public RuleEditor<WorkflowPolicyRuleRecord>
{
    Q_OBJECT

public:
    explicit WorkflowPolicyRulesPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);

private:
    WorkflowResult listRows(QVector<WorkflowPolicyRuleRecord> &rows) override;
    WorkflowResult saveRow(WorkflowPolicyRuleRecord &record) override;
    bool isShown(const WorkflowPolicyRuleRecord &record) const override;
    QStringList cells(const WorkflowPolicyRuleRecord &record) const override;
    void writeForm(const WorkflowPolicyRuleRecord &record) override;
    void readForm(WorkflowPolicyRuleRecord &record) const override;

    QLineEdit *m_code;
    QLineEdit *m_name;
    // Besides editing, these two combos supply the scope and level texts for the table, so cells()
    // needs them filled.
    QComboBox *m_scope;
    QComboBox *m_level;
    QPlainTextEdit *m_message;
    QCheckBox *m_active;
};
