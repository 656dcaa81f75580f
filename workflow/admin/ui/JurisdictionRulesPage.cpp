/*
 * Binds a jurisdiction rule record to its form and passes listing and saving on to the workflow
 * service. The RuleEditor base receives the texts, the id member and the form rows in the
 * constructor, and reaches the record's fields through the overrides below.
 */
#include "workflow/admin/ui/JurisdictionRulesPage.h"

#include "evidence/InterfaceText.h"
#include "workflow/service/WorkflowService.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

// The headers pair by position with the strings cells() returns.
const RuleEditorTexts kTexts{"Jurisdiction Rules", "New Rule", "Duplicate Rule", "Save Rule",
                             "Jurisdiction Rule Editor",
                             {"Jurisdiction", "Use Case", "Restriction", "Legal Review", "Active"},
                             {}};

}

JurisdictionRulesPage::JurisdictionRulesPage(WorkflowService *service, QWidget *parent, AskUser *ask)
    : RuleEditor(service, parent, ask, kTexts, &JurisdictionRuleRecord::rule_id),
      m_jurisdiction(new QLineEdit(this)),
      m_useCase(new QLineEdit(this)),
      m_restriction(new QLineEdit(this)),
      m_summary(new QPlainTextEdit(this)),
      m_legalReview(new QCheckBox(trInterface("Requires Legal Review"), this)),
      m_active(new QCheckBox(trInterface("Active"), this))
{
    // The three short codes read left to right even in a right-to-left interface, where
    // punctuation in a value such as "US-CA" could otherwise be reordered on screen. The summary
    // is prose and keeps the page's direction.
    for (QLineEdit *edit : {m_jurisdiction, m_useCase, m_restriction})
        edit->setLayoutDirection(Qt::LeftToRight);
    form()->addRow(trInterface("Jurisdiction Code"), m_jurisdiction);
    form()->addRow(trInterface("Use Case Type"), m_useCase);
    form()->addRow(trInterface("Restriction Level"), m_restriction);
    form()->addRow(trInterface("Rule Summary"), m_summary);
    form()->addRow(QString(), m_legalReview);
    form()->addRow(QString(), m_active);
    setActiveBox(m_active);
    // Needs the finished form, and this class's overrides, which are not yet reachable while the
    // base is being constructed.
    showNewRecord();
}

WorkflowResult JurisdictionRulesPage::listRows(QVector<JurisdictionRuleRecord> &rows)
{
    return m_service->listJurisdictionRules(rows);
}

WorkflowResult JurisdictionRulesPage::saveRow(JurisdictionRuleRecord &record)
{
    return m_service->saveJurisdictionRule(record);
}

// The rule summary has no column; it can be read only in the form.
QStringList JurisdictionRulesPage::cells(const JurisdictionRuleRecord &record) const
{
    return {record.jurisdiction_code, record.use_case_type, record.restriction_level,
            yesNo(record.requires_legal_review), yesNo(record.active_flag)};
}

// The active flag is left out because its box belongs to the base after setActiveBox().
void JurisdictionRulesPage::writeForm(const JurisdictionRuleRecord &record)
{
    m_jurisdiction->setText(record.jurisdiction_code);
    m_useCase->setText(record.use_case_type);
    m_restriction->setText(record.restriction_level);
    m_summary->setPlainText(record.rule_summary);
    m_legalReview->setChecked(record.requires_legal_review);
}

// Codes are trimmed but keep their case, so "us" and "US" stay different values here. The record's
// id is not touched.
void JurisdictionRulesPage::readForm(JurisdictionRuleRecord &record) const
{
    record.jurisdiction_code = m_jurisdiction->text().trimmed();
    record.use_case_type = m_useCase->text().trimmed();
    record.restriction_level = m_restriction->text().trimmed();
    record.rule_summary = m_summary->toPlainText().trimmed();
    record.requires_legal_review = m_legalReview->isChecked();
    record.active_flag = m_active->isChecked();
}
