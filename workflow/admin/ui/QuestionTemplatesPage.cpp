/*
 * Edits question templates in a table and form built on the RuleEditor base. Unlike fixed option
 * lists, the issue and question types come from lookup categories, so beforeListing reads them
 * afresh and refills the combos without losing the chosen filter. After that rowsListed extends
 * the language filter with codes found in the rows themselves. Records then pass between form and
 * service through writeForm, readForm and saveRow.
 */
#include "workflow/admin/ui/QuestionTemplatesPage.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/service/WorkflowService.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

// The five headings follow the order of the values in cells(). The two filter names stand for
// issue type, then language.
const RuleEditorTexts kQuestionTemplatesPageTexts{"Question Templates", "New Template", "Duplicate Template", "Save Template",
                             "Question Template Editor",
                             {"Template", "Issue Type", "Question Type", "Language", "Active"},
                             {QStringLiteral("templateIssueTypeFilter"), QStringLiteral("templateLanguageFilter")}};

// The translated name is only what the user sees; the language code is the item data, and
// filtering and saving work with that.
void addInterfaceLanguages(QComboBox *combo)
{
    for (const InterfaceLanguage &language : supportedInterfaceLanguages())
        combo->addItem(trInterfaceText(language.englishName), language.code);
}

// A failed lookup gives an empty list, dropping anything already put into it, so callers see it
// just like a category without values.
QVector<LookupValue> activeValues(WorkflowService *service, const char *category)
{
    QVector<LookupValue> values;
    if (!service->listLookupCategory(QString::fromLatin1(category), true, values).ok)
        values.clear();
    return values;
}

}

QuestionTemplatesPage::QuestionTemplatesPage(WorkflowService *service, QWidget *parent, AskUser *ask)
    : RuleEditor(service, parent, ask, kQuestionTemplatesPageTexts, &QuestionTemplateRecord::question_template_id),
      m_name(new QLineEdit(this)),
      m_issueType(new QComboBox(this)),
      m_questionType(new QComboBox(this)),
      m_language(new QComboBox(this)),
      m_text(new QPlainTextEdit(this)),
      m_notes(new QPlainTextEdit(this)),
      m_active(new QCheckBox(trInterface("Active"), this))
{
    setReloadAfterSave(true);
    // The issue type filter starts with its "All" entry alone; beforeListing adds the types. The
    // languages are known now and are filled in once.
    filter(0)->addItem(trInterface("All Issue Types"), QString());
    filter(1)->addItem(trInterface("All Languages"), QString());
    addInterfaceLanguages(filter(1));
    m_language->setObjectName(QStringLiteral("templateLanguage"));
    addInterfaceLanguages(m_language);

    form()->addRow(trInterface("Template Name"), m_name);
    form()->addRow(trInterface("Issue Type"), m_issueType);
    form()->addRow(trInterface("Question Type"), m_questionType);
    form()->addRow(trInterface("Language"), m_language);
    form()->addRow(trInterface("Template Text"), m_text);
    form()->addRow(trInterface("Notes"), m_notes);
    form()->addRow(QString(), m_active);
    setActiveBox(m_active);
    // Comes after the language combo is filled and the active box is handed over, because the
    // blank record is shown in these fields.
    showNewRecord();
}

void QuestionTemplatesPage::beforeListing()
{
    const QVector<LookupValue> issueTypes = activeValues(m_service, "issue_type");
    const QVector<LookupValue> questionTypes = activeValues(m_service, "question_type");

    QComboBox *issueFilter = filter(0);
    // The choice is remembered by code and not by index, since the refill can move, add or remove
    // entries.
    const QString remembered = issueFilter->currentData().toString();
    // Clearing and filling a combo changes its current index. With signals blocked, listeners do
    // not take the refill for a filter change made by the user.
    issueFilter->blockSignals(true);
    issueFilter->clear();
    issueFilter->addItem(trInterface("All Issue Types"), QString());
    for (const LookupValue &value : issueTypes)
        issueFilter->addItem(lookupValueLabel(value), value.value_code);
    // findData gives -1 when the remembered code is no longer among the values, and the filter
    // then falls back to entry 0, "All Issue Types". If the code has merely moved from index 2 to
    // 5, index 5 is selected.
    const int index = issueFilter->findData(remembered);
    issueFilter->setCurrentIndex(index < 0 ? 0 : index);
    issueFilter->blockSignals(false);

    // The form uses the same lists as were just read, so the filter and the form offer the same
    // issue types.
    refillKeepingCode(m_issueType, issueTypes, false);
    refillKeepingCode(m_questionType, questionTypes, false);
}

// Every stored language can be filtered on, also one outside the interface languages.
void QuestionTemplatesPage::rowsListed()
{
    QComboBox *languageFilter = filter(1);
    for (const QuestionTemplateRecord &record : rows()) {
        // The search also finds entries added earlier in this loop, so two templates with the
        // unlisted code "xx" add one entry. Codes are compared exactly, case included. Entries are
        // only added here, so one from an earlier listing stays even when no row uses it now.
        if (record.language_code.isEmpty() || languageFilter->findData(record.language_code) >= 0)
            continue;
        languageFilter->addItem(
            fillPlaceholders(trInterface("Unrecognized stored code: %1 (review required)"), {record.language_code}),
            record.language_code);
    }
}

WorkflowResult QuestionTemplatesPage::listRows(QVector<QuestionTemplateRecord> &rows)
{
    return m_service->listQuestionTemplates(rows);
}

WorkflowResult QuestionTemplatesPage::saveRow(QuestionTemplateRecord &record)
{
    return m_service->saveQuestionTemplate(record);
}

bool QuestionTemplatesPage::isShown(const QuestionTemplateRecord &record) const
{
    // Both filters must match.
    return passesCodeFilter(record.issue_type, filter(0)->currentData().toString())
        && passesCodeFilter(record.language_code, filterCode(1));
}

QStringList QuestionTemplatesPage::cells(const QuestionTemplateRecord &record) const
{
    // The types and the language appear as their stored codes, not as labels.
    return {record.template_name, record.issue_type, record.question_type, record.language_code,
            yesNo(record.active_flag)};
}

void QuestionTemplatesPage::writeForm(const QuestionTemplateRecord &record)
{
    const bool fresh = record.question_template_id <= 0;
    m_name->setText(record.template_name);
    // The issue type has no default, so a new template passes its empty code on, whereas question
    // type and language get one below.
    selectStoredCode(m_issueType, record.issue_type);
    selectStoredCode(m_questionType,
                     fresh && record.question_type.isEmpty() ? QStringLiteral("relevant") : record.question_type);
    // Defaults apply only to a record not stored yet: id 0 without a language shows "en", but a
    // stored template without one keeps its empty code.
    selectStoredCode(m_language, fresh && record.language_code.isEmpty() ? QStringLiteral("en") : record.language_code);
    m_text->setPlainText(record.template_text);
    m_notes->setPlainText(record.notes);
}

void QuestionTemplatesPage::readForm(QuestionTemplateRecord &record) const
{
    // Fields without an input, such as the id, stay as the caller passed them. Trimming cuts
    // blanks and line breaks at both ends of the texts and keeps those inside.
    record.template_name = m_name->text().trimmed();
    record.issue_type = itemCode(m_issueType);
    record.question_type = itemCode(m_questionType);
    record.language_code = m_language->currentData().toString();
    record.template_text = m_text->toPlainText().trimmed();
    record.notes = m_notes->toPlainText().trimmed();
    record.active_flag = m_active->isChecked();
}
