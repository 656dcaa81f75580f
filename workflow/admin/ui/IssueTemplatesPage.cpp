/*
 * Binds an issue template record to its form and passes listing and saving on to the workflow
 * service. The constructor gives the RuleEditor base its texts, the id member and the form rows;
 * the overrides then supply the rows, the table cells and the copying between widgets and record
 * in both directions. The two code combos are refilled from the lookup vocabularies in
 * beforeListing(). The preview is derived from the widgets, so it follows every writeForm().
 */
#include "workflow/admin/ui/IssueTemplatesPage.h"

#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/service/WorkflowService.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

RuleEditorTexts texts()
{
    // The five column headers pair by position with the five strings cells() returns; a column
    // added to one list needs its partner in the other.
    RuleEditorTexts t{"Issue Templates", "New Template", "Duplicate Template", "Save Template", "Template Editor",
                      {"Template", "Issue Type", "Verb", "Time", "Active"},
                      {}};
    // Set by name after the braces, which a constant object would not allow.
    t.previewTitle = "Template Preview";
    return t;
}

QString previewLine(const char *format, const QString &value)
{
    // The format is translated before the value is filled in, so the lookup key stays the fixed
    // English text and never contains what a user typed.
    return fillPlaceholders(trInterface(format), {value}) + QLatin1Char('\n');
}

// Lower-case words for the preview; the table cell uses the capitalised pair, which are separate
// translation keys.
QString anchorWord(bool required)
{
    return trInterface(required ? "required" : "optional");
}

}

IssueTemplatesPage::IssueTemplatesPage(WorkflowService *service, QWidget *parent, AskUser *ask)
    : RuleEditor(service, parent, ask, texts(), &IssueTemplateRecord::issue_template_id),
      m_name(new QLineEdit(this)),
      m_issueType(new QComboBox(this)),
      m_description(new QPlainTextEdit(this)),
      m_title(new QLineEdit(this)),
      m_statement(new QPlainTextEdit(this)),
      m_actionVerb(new QComboBox(this)),
      m_targetLabel(new QLineEdit(this)),
      m_timeAnchor(new QCheckBox(trInterface("Requires Time Anchor"), this)),
      m_locationAnchor(new QCheckBox(trInterface("Requires Location Anchor"), this)),
      m_active(new QCheckBox(trInterface("Active"), this))
{
    setReloadAfterSave(true);
    // No verbs are passed yet; beforeListing() supplies them and keeps the empty choice's place in
    // this combo.
    populateLookupCombo(m_actionVerb, {}, QString(), true, trInterface("(None)"));
    form()->addRow(trInterface("Template Name"), m_name);
    form()->addRow(trInterface("Issue Type"), m_issueType);
    form()->addRow(trInterface("Description"), m_description);
    form()->addRow(trInterface("Default Title"), m_title);
    form()->addRow(trInterface("Default Statement"), m_statement);
    form()->addRow(trInterface("Default Action Verb"), m_actionVerb);
    form()->addRow(trInterface("Target Object Label"), m_targetLabel);
    form()->addRow(QString(), m_timeAnchor);
    form()->addRow(QString(), m_locationAnchor);
    form()->addRow(QString(), m_active);
    setActiveBox(m_active);
    // Called last, when the widgets exist and the form is laid out. The base constructor could not
    // do it, because virtual calls made there do not reach this class's overrides.
    showNewRecord();
}

// A failed vocabulary list is not reported: the combo is filled from the empty list.
void IssueTemplatesPage::beforeListing()
{
    QVector<LookupValue> issueTypes;
    QVector<LookupValue> verbs;
    // Whatever a failed call left in the list is discarded. Each vocabulary is handled by itself,
    // so a failure of one still lets the other fill its combo.
    if (!m_service->listLookupCategory(QStringLiteral("issue_type"), true, issueTypes).ok)
        issueTypes.clear();
    if (!m_service->listLookupCategory(QStringLiteral("action_verb"), true, verbs).ok)
        verbs.clear();
    refillKeepingCode(m_issueType, issueTypes, false);
    refillKeepingCode(m_actionVerb, verbs, true);
}

WorkflowResult IssueTemplatesPage::listRows(QVector<IssueTemplateRecord> &rows)
{
    return m_service->listIssueTemplates(rows);
}

// The record goes on by non-const reference, so anything the service writes into it reaches the
// caller.
WorkflowResult IssueTemplatesPage::saveRow(IssueTemplateRecord &record)
{
    return m_service->saveIssueTemplate(record);
}

QStringList IssueTemplatesPage::cells(const IssueTemplateRecord &record) const
{
    // Type and verb appear as the stored codes, not as the combo labels. Only the time anchor has
    // a column; the location anchor is seen in the form and the preview.
    return {record.template_name, record.issue_type, record.default_action_verb,
            trInterface(record.requires_time_anchor ? "Required" : "Optional"), yesNo(record.active_flag)};
}

// The active flag is not written here: its box was handed to the base through setActiveBox().
void IssueTemplatesPage::writeForm(const IssueTemplateRecord &record)
{
    m_name->setText(record.template_name);
    selectStoredCode(m_issueType, record.issue_type);
    m_description->setPlainText(record.description);
    m_title->setText(record.default_issue_title);
    m_statement->setPlainText(record.default_issue_statement);
    selectStoredCode(m_actionVerb, record.default_action_verb);
    m_targetLabel->setText(record.default_target_object_label);
    m_timeAnchor->setChecked(record.requires_time_anchor);
    m_locationAnchor->setChecked(record.requires_location_anchor);
    // Must come last, since the preview reads the widgets and not the record; called earlier it
    // would mix in values of the record shown before.
    updatePreview();
}

// Rebuilt only when a record is loaded: the preview shows the template as loaded, not as edited.
void IssueTemplatesPage::updatePreview()
{
    // Uses the combos' display text, so labels appear where the record keeps codes. An empty field
    // still gets its line, and a checked time anchor ends its line with "required".
    preview()->setPlainText(previewLine("Issue Type: %1", m_issueType->currentText())
                            + previewLine("Title: %1", m_title->text())
                            + previewLine("Statement: %1", m_statement->toPlainText())
                            + previewLine("Action Verb: %1", m_actionVerb->currentText())
                            + previewLine("Target Label: %1", m_targetLabel->text())
                            + previewLine("Time Anchor: %1", anchorWord(m_timeAnchor->isChecked()))
                            + previewLine("Location Anchor: %1", anchorWord(m_locationAnchor->isChecked())));
}

// Overwrites the edited fields and leaves the record's id alone, so an existing record keeps its
// identity. Texts are trimmed at both ends: a title of blanks only becomes an empty string.
void IssueTemplatesPage::readForm(IssueTemplateRecord &record) const
{
    record.template_name = m_name->text().trimmed();
    record.issue_type = itemCode(m_issueType);
    record.description = m_description->toPlainText().trimmed();
    record.default_issue_title = m_title->text().trimmed();
    record.default_issue_statement = m_statement->toPlainText().trimmed();
    record.default_action_verb = itemCode(m_actionVerb);
    record.default_target_object_label = m_targetLabel->text().trimmed();
    record.requires_time_anchor = m_timeAnchor->isChecked();
    record.requires_location_anchor = m_locationAnchor->isChecked();
    record.active_flag = m_active->isChecked();
}
