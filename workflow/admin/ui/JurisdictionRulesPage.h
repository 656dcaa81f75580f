/*
 * Declares the jurisdiction rule form, which plugs its record type into the RuleEditor template
 * through private overrides.
 */
#pragma once

#include "workflow/admin/ui/RuleEditorFrame.h"
#include "workflow/repositories/JurisdictionRuleRepository.h"

class QLineEdit;
class QPlainTextEdit;

// Restrictions per jurisdiction and use case that the governance checks of an incident load.
class JurisdictionRulesPage : public RuleEditor<JurisdictionRuleRecord>
{
    Q_OBJECT

public:
    explicit JurisdictionRulesPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);

private:
    // The overrides are private: they are reached through the base's virtual calls, not called on
    // the page itself.
    WorkflowResult listRows(QVector<JurisdictionRuleRecord> &rows) override;
    WorkflowResult saveRow(JurisdictionRuleRecord &record) override;
    QStringList cells(const JurisdictionRuleRecord &record) const override;
    void writeForm(const JurisdictionRuleRecord &record) override;
    void readForm(JurisdictionRuleRecord &record) const override;

    // Children of the page, deleted by Qt with it; the pointers are set once in the constructor.
    QLineEdit *m_jurisdiction;
    QLineEdit *m_useCase;
    QLineEdit *m_restriction;
    QPlainTextEdit *m_summary;
    QCheckBox *m_legalReview;
    QCheckBox *m_active;
};
