/*
 * Declares the rule page as an implementation of RuleEditor for one record type, with the table,
 * buttons and save sequence coming from the base. The private overrides are reached through the
 * base's virtual calls, and the widgets belong to the page through Qt parenting.
 */
#pragma once

#include "workflow/admin/ui/RuleEditorFrame.h"
#include "workflow/repositories/ReviewedChangeEscalationRuleRepository.h"

class QComboBox;
class QLineEdit;

// Count thresholds of reviewed analytics changes within a window of days; the operational
// analytics page evaluates them.
class ReviewedChangeEscalationRulesPage : public RuleEditor<ReviewedChangeEscalationRuleRecord>
{
    Q_OBJECT

public:
    explicit ReviewedChangeEscalationRulesPage(WorkflowService *service, QWidget *parent = nullptr,
                                               AskUser *ask = nullptr);

private:
    WorkflowResult listRows(QVector<ReviewedChangeEscalationRuleRecord> &rows) override;
    WorkflowResult saveRow(ReviewedChangeEscalationRuleRecord &record) override;
    bool isShown(const ReviewedChangeEscalationRuleRecord &record) const override;
    QStringList cells(const ReviewedChangeEscalationRuleRecord &record) const override;
    void writeForm(const ReviewedChangeEscalationRuleRecord &record) override;
    void readForm(ReviewedChangeEscalationRuleRecord &record) const override;

    QLineEdit *m_code;
    QLineEdit *m_name;
    QComboBox *m_metric;
    QLineEdit *m_threshold;
    QLineEdit *m_windowDays;
    QLineEdit *m_issueType;
    QComboBox *m_quality;
    QComboBox *m_level;
    QCheckBox *m_legalOnly;
    // Registered with the base, which sets it on each load; readForm() reads it back on save.
    QCheckBox *m_active;
};
