/*
 * Declares the issue template form as a thin layer over the RuleEditor template, which works on
 * the record type through the private overrides; only the constructor is public.
 */
#pragma once

#include "workflow/admin/ui/RuleEditorFrame.h"
#include "workflow/repositories/IssueTemplateRepository.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

// Default titles, statements, verbs and targets of new issues per issue type, with a preview.
class IssueTemplatesPage : public RuleEditor<IssueTemplateRecord>
{
    Q_OBJECT

public:
    explicit IssueTemplatesPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);

private:
    WorkflowResult listRows(QVector<IssueTemplateRecord> &rows) override;
    WorkflowResult saveRow(IssueTemplateRecord &record) override;
    QStringList cells(const IssueTemplateRecord &record) const override;
    void writeForm(const IssueTemplateRecord &record) override;
    void readForm(IssueTemplateRecord &record) const override;
    void beforeListing() override;
    // No override: writeForm() calls it once the widgets hold the loaded record.
    void updatePreview();

    // The widgets are created with the page as parent, so Qt's object tree deletes them and the
    // page needs no destructor.
    QLineEdit *m_name;
    QComboBox *m_issueType;
    QPlainTextEdit *m_description;
    QLineEdit *m_title;
    QPlainTextEdit *m_statement;
    QComboBox *m_actionVerb;
    QLineEdit *m_targetLabel;
    QCheckBox *m_timeAnchor;
    QCheckBox *m_locationAnchor;
    QCheckBox *m_active;
};
