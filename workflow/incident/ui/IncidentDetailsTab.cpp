/*
 * Builds the scrolling form for an incident and moves values between its widgets and an
 * IncidentRecord. The constructor fills the three combos from the service's vocabulary, so
 * setIncident can select stored codes in them afterwards. setIncident and incident() mirror each
 * other field by field; a field added to one must be added to the other, or edits to it are lost.
 */
#include "workflow/incident/ui/IncidentDetailsTab.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/service/WorkflowService.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Returns the code behind the current item, or its visible text when the item carries no data. An
// item labelled "Open" with data "open" gives "open"; without data it gives "Open". Data holding
// an empty string is still valid and gives an empty code, not the label. With no current item the
// result is empty.
QString comboCode(const QComboBox *combo)
{
    const QVariant data = combo->currentData();
    return data.isValid() ? data.toString() : combo->currentText();
}

// Returns whatever entries the service put in the list; if it added none, the result is empty.
QVector<LookupValue> activeValues(WorkflowService *service, const QString &category)
{
    QVector<LookupValue> values;
    service->listLookupCategory(category, true, values);
    return values;
}

} // namespace

IncidentDetailsTab::IncidentDetailsTab(WorkflowService *service, QWidget *parent)
    : QWidget(parent),
      m_service(service),
      m_caseNumber(new QLineEdit(this)),
      m_title(new QLineEdit(this)),
      m_type(new QComboBox(this)),
      m_allegation(new QLineEdit(this)),
      m_narrative(new QPlainTextEdit(this)),
      m_from(new QLineEdit(this)),
      m_to(new QLineEdit(this)),
      m_reported(new QLineEdit(this)),
      m_locationName(new QLineEdit(this)),
      m_locationDetails(new QLineEdit(this)),
      m_city(new QLineEdit(this)),
      m_country(new QLineEdit(this)),
      m_knownFacts(new QPlainTextEdit(this)),
      m_disputedFacts(new QPlainTextEdit(this)),
      m_unresolvedIssue(new QPlainTextEdit(this)),
      m_actionVerb(new QComboBox(this)),
      m_targetObject(new QLineEdit(this)),
      m_targetPerson(new QLineEdit(this)),
      m_scope(new QPlainTextEdit(this)),
      m_outOfScope(new QPlainTextEdit(this)),
      m_caseStatus(new QComboBox(this))
{
    setLayoutDirection(uiLayoutDirection());
    // Case number and times read left to right even when the interface runs right to left. Setting
    // the direction on the field itself stops it from inheriting the tab's direction.
    for (QLineEdit *edit : {m_caseNumber, m_from, m_to, m_reported})
        edit->setLayoutDirection(Qt::LeftToRight);

    const QVector<LookupValue> types = activeValues(m_service, QStringLiteral("incident_type"));
    const QVector<LookupValue> verbs = activeValues(m_service, QStringLiteral("action_verb"));
    const QVector<LookupValue> statuses = activeValues(m_service, QStringLiteral("case_status"));
    populateLookupCombo(m_type, types, QString(), false, QString());
    // The action verb is the one combo given a "(None)" label; type and status pass an empty one.
    populateLookupCombo(m_actionVerb, verbs, QString(), true, trInterface("(None)"));
    populateLookupCombo(m_caseStatus, statuses, QString(), false, QString());

    // Created without a parent because the scroll area takes ownership of it in setWidget. The
    // fields start as children of the tab and move to this container once the form joins its
    // layout.
    auto *container = new QWidget;
    auto *form = new QFormLayout;
    // The order here is the order on screen. Each text serves both as the key for the translated
    // label and as the source of the object name, so rewording a label also renames its widget.
    const QList<QPair<const char *, QWidget *>> rows = {
        {"Case number", m_caseNumber},         {"Incident title", m_title},
        {"Incident type", m_type},             {"Allegation summary", m_allegation},
        {"Full narrative", m_narrative},       {"Incident from", m_from},
        {"Incident to", m_to},                 {"Reported datetime", m_reported},
        {"Location name", m_locationName},     {"Location details", m_locationDetails},
        {"City", m_city},                      {"Country", m_country},
        {"Known facts", m_knownFacts},         {"Disputed facts", m_disputedFacts},
        {"Unresolved issue", m_unresolvedIssue}, {"Action verb", m_actionVerb},
        {"Target object", m_targetObject},     {"Target person", m_targetPerson},
        {"Scope statement", m_scope},          {"Out of scope", m_outOfScope},
        {"Case status", m_caseStatus},
    };
    for (const auto &row : rows) {
        // "Case number" -> "detailsCaseNumber": stable names for tests and tools.
        QString name = QStringLiteral("details");
        // Only the first letter of each word is raised and the rest is kept, so "Out of scope"
        // becomes "detailsOutOfScope". The untranslated text is used, which keeps the name the
        // same in every interface language.
        for (const QString &word : QString::fromLatin1(row.first).split(QLatin1Char(' ')))
            name += word.left(1).toUpper() + word.mid(1);
        row.second->setObjectName(name);
        form->addRow(trInterface(row.first), row.second);
    }
    auto *inner = new QVBoxLayout(container);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addLayout(form);
    // Takes up spare height below the form, so the rows stay at the top of a tall window.
    inner->addStretch(1);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The container must have its layout before this call; Qt does not show a scroll area's widget
    // whose layout is added later.
    scroll->setWidget(container);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(scroll);
}

IncidentDetailsTab::~IncidentDetailsTab() = default;

void IncidentDetailsTab::setIncident(const IncidentRecord &incident)
{
    // Every field is overwritten, including with empty text, so nothing of a previously shown
    // incident remains.
    m_caseNumber->setText(incident.case_number);
    m_title->setText(incident.incident_title);
    m_allegation->setText(incident.allegation_summary);
    m_narrative->setPlainText(incident.full_narrative);
    m_from->setText(incident.incident_datetime_from);
    m_to->setText(incident.incident_datetime_to);
    m_reported->setText(incident.reported_datetime);
    m_locationName->setText(incident.location_name);
    m_locationDetails->setText(incident.location_details);
    m_city->setText(incident.city);
    m_country->setText(incident.country);
    m_knownFacts->setPlainText(incident.known_facts);
    m_disputedFacts->setPlainText(incident.disputed_facts);
    m_unresolvedIssue->setPlainText(incident.unresolved_issue);
    m_targetObject->setText(incident.target_object);
    m_targetPerson->setText(incident.target_person);
    m_scope->setPlainText(incident.event_scope_statement);
    m_outOfScope->setPlainText(incident.out_of_scope_statement);
    // The combos are set by code rather than by label, and their lists must already be filled,
    // which the constructor has done.
    selectStoredCode(m_type, incident.incident_type);
    selectStoredCode(m_actionVerb, incident.primary_action_verb);
    selectStoredCode(m_caseStatus, incident.case_status);
}

// Works on the caller's record, so the caller should pass the one it loaded: whatever the form
// does not show is kept from it. Texts are handed over as typed, without trimming or any check of
// the times.
void IncidentDetailsTab::incident(IncidentRecord &incident) const
{
    incident.case_number = m_caseNumber->text();
    incident.incident_title = m_title->text();
    // The three combos go through comboCode, so the record receives the code and not the
    // translated label.
    incident.incident_type = comboCode(m_type);
    incident.allegation_summary = m_allegation->text();
    incident.full_narrative = m_narrative->toPlainText();
    incident.incident_datetime_from = m_from->text();
    incident.incident_datetime_to = m_to->text();
    incident.reported_datetime = m_reported->text();
    incident.location_name = m_locationName->text();
    incident.location_details = m_locationDetails->text();
    incident.city = m_city->text();
    incident.country = m_country->text();
    incident.known_facts = m_knownFacts->toPlainText();
    incident.disputed_facts = m_disputedFacts->toPlainText();
    incident.unresolved_issue = m_unresolvedIssue->toPlainText();
    incident.primary_action_verb = comboCode(m_actionVerb);
    incident.target_object = m_targetObject->text();
    incident.target_person = m_targetPerson->text();
    incident.event_scope_statement = m_scope->toPlainText();
    incident.out_of_scope_statement = m_outOfScope->toPlainText();
    incident.case_status = comboCode(m_caseStatus);
}
