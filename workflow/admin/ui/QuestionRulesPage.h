/*
 * Declares the question rule page as a RuleEditor over QuestionRuleRecord: the overrides supply
 * the listing, saving, filtering and form handling for that one record type, and the fields are
 * the form's inputs.
 */
#pragma once

#include "workflow/admin/ui/RuleEditorFrame.h"
#include "workflow/repositories/QuestionRuleRepository.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

// The wording rules the question checks apply: banned and warning words, anchors, lengths, style.
class QuestionRulesPage : public RuleEditor<QuestionRuleRecord>
{
    Q_OBJECT

public:
    explicit QuestionRulesPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);

private:
    WorkflowResult listRows(QVector<QuestionRuleRecord> &rows) override;
    WorkflowResult saveRow(QuestionRuleRecord &record) override;
    bool isShown(const QuestionRuleRecord &record) const override;
    QStringList cells(const QuestionRuleRecord &record) const override;
    void writeForm(const QuestionRuleRecord &record) override;
    void readForm(QuestionRuleRecord &record) const override;

    // The inputs are created with the page as parent, so Qt deletes them with it.
    QLineEdit *m_name;
    QComboBox *m_type;
    QComboBox *m_severity;
    QLineEdit *m_pattern;
    QPlainTextEdit *m_message;
    QCheckBox *m_active;
};
