/*
 * Plugs one record type into the shared RuleEditor. The base drives listing, filtering, selection
 * and saving, while the overrides supply the service calls, the table cells and the copying
 * between record and form.
 */
#pragma once

#include "workflow/admin/ui/RuleEditorFrame.h"
#include "workflow/repositories/QuestionTemplateRepository.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

// Question wordings per issue type, question type and language that the draft generator fills.
class QuestionTemplatesPage : public RuleEditor<QuestionTemplateRecord>
{
    Q_OBJECT

public:
    explicit QuestionTemplatesPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);

private:
    WorkflowResult listRows(QVector<QuestionTemplateRecord> &rows) override;
    WorkflowResult saveRow(QuestionTemplateRecord &record) override;
    bool isShown(const QuestionTemplateRecord &record) const override;
    QStringList cells(const QuestionTemplateRecord &record) const override;
    void writeForm(const QuestionTemplateRecord &record) override;
    void readForm(QuestionTemplateRecord &record) const override;
    // Runs first in reload(), so its effect stands even when the listing that follows fails;
    // rowsListed() runs only after a successful one.
    void beforeListing() override;
    void rowsListed() override;

    QLineEdit *m_name;
    QComboBox *m_issueType;
    QComboBox *m_questionType;
    QComboBox *m_language;
    QPlainTextEdit *m_text;
    QPlainTextEdit *m_notes;
    QCheckBox *m_active;
};
