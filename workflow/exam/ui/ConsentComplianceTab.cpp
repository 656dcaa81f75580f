/*
 * Shows an incident's consents in a table and edits one of them, or a new one, in a form, with the
 * jurisdiction rules and their notice underneath. A record goes from the list into m_consent, from
 * there into the widgets through showConsent, and back through collectConsent before save hands it
 * to the service. m_input tells whether the widgets still hold what was last shown; picking
 * another row or adding a consent asks about typed input first. A successful save only emits
 * consentChanged: the list shows the stored state once setWorkspace is called again.
 */
#include "workflow/exam/ui/ConsentComplianceTab.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/exam/ExamTabLabels.h"
#include "workflow/exam/SuitabilityConsentTexts.h"
#include "workflow/exam/ui/TabWidgets.h"
#include "workflow/service/WorkflowService.h"
#include "classic/ui/CellTextDirection.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Kept as the interface key; each message box translates it when it opens.
const char *const kTitle = "Consent / Compliance";

// Local time without a zone, in the shape that the date field's placeholder asks for.
QString now()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Starts with no rows; the refresh methods set the count. Selection is by single whole rows, so
// the current row stands for the one selected record.
QTableWidget *readOnlyTable(const QStringList &headers, const char *objectName, QWidget *parent)
{
    auto *table = new QTableWidget(0, headers.size(), parent);
    table->setObjectName(QString::fromLatin1(objectName));
    table->setHorizontalHeaderLabels(headers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(true);
    keepLeftToRight(table);
    return table;
}

// The table owns the new item and deletes the one it replaces, so data such as a record id must be
// set on the item after this call, not before.
void setCell(QTableWidget *table, int row, int column, const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    table->setItem(row, column, item);
}

} // namespace

// The service is used while the tab is being built, to load the consent types, so it must not be
// null. It is borrowed and has to outlive the tab.
ConsentComplianceTab::ConsentComplianceTab(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent),
      m_service(service),
      m_ask(MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());

    m_consentTable = readOnlyTable({trInterface("Person"), trInterface("Type"), trInterface("Version"),
                                    trInterface("Consent status"), trInterface("Date")},
                                   "consentTable", this);

    m_person = new QComboBox(this);
    m_person->setObjectName(QStringLiteral("consentPerson"));
    m_type = new QComboBox(this);
    m_type->setObjectName(QStringLiteral("consentType"));
    m_version = new QLineEdit(this);
    m_version->setObjectName(QStringLiteral("consentVersion"));
    // Versions and dates keep their reading order even when the rest of the tab is mirrored for a
    // right-to-left language.
    m_version->setLayoutDirection(Qt::LeftToRight);
    m_dateTime = new QLineEdit(this);
    m_dateTime->setObjectName(QStringLiteral("consentDate"));
    m_dateTime->setLayoutDirection(Qt::LeftToRight);
    m_dateTime->setPlaceholderText(QStringLiteral("YYYY-MM-DD HH:MM:SS"));
    m_accepted = new QComboBox(this);
    m_accepted->setObjectName(QStringLiteral("consentAccepted"));
    // The boolean data identifies the choice. showConsent, collectConsent and onRecordRefusal go
    // by it, so neither the translated label nor the item order matters.
    m_accepted->addItem(trInterface("Consent accepted"), true);
    m_accepted->addItem(trInterface("Consent refused"), false);
    m_witness = new QLineEdit(this);
    m_witness->setObjectName(QStringLiteral("consentWitness"));
    m_notes = new QPlainTextEdit(this);
    m_notes->setObjectName(QStringLiteral("consentNotes"));

    auto *form = new QFormLayout;
    form->addRow(trInterface("Linked person"), m_person);
    form->addRow(trInterface("Consent type"), m_type);
    form->addRow(trInterface("Consent version"), m_version);
    form->addRow(trInterface("Consent datetime"), m_dateTime);
    form->addRow(trInterface("Accepted / refused"), m_accepted);
    form->addRow(trInterface("Witness"), m_witness);
    form->addRow(trInterface("Notes"), m_notes);

    auto *add = new QPushButton(trInterface("Add Consent"), this);
    add->setObjectName(QStringLiteral("consentAdd"));
    auto *refuse = new QPushButton(trInterface("Record Refusal"), this);
    refuse->setObjectName(QStringLiteral("consentRecordRefusal"));
    auto *save = new QPushButton(trInterface("Save Consent"), this);
    save->setObjectName(QStringLiteral("consentSave"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(refuse);
    buttons->addWidget(save);
    buttons->addStretch(1);

    m_compliance = new QLabel(this);
    m_compliance->setObjectName(QStringLiteral("consentCompliance"));
    m_compliance->setTextFormat(Qt::PlainText);
    m_compliance->setWordWrap(true);

    m_rulesTable = readOnlyTable({trInterface("Jurisdiction"), trInterface("Use Case"), trInterface("Restriction"),
                                  trInterface("Rule Summary")},
                                 "consentRules", this);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_consentTable, 1);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(m_compliance);
    layout->addWidget(m_rulesTable, 1);

    // Loaded once, here; setWorkspace does not reload the types.
    QVector<LookupValue> types;
    m_service->listLookupCategory(QStringLiteral("consent_type"), true, types);
    populateLookupCombo(m_type, types, QString(), false, QString());

    // Built from the widget pointers, so it has to come after all seven are created.
    m_input = FormInput{m_person, m_type, m_version, m_dateTime, m_accepted, m_witness, m_notes};
    connect(m_consentTable, &QTableWidget::itemSelectionChanged, this,
            &ConsentComplianceTab::onConsentSelectionChanged);
    connect(add, &QPushButton::clicked, this, &ConsentComplianceTab::onAddConsent);
    connect(refuse, &QPushButton::clicked, this, &ConsentComplianceTab::onRecordRefusal);
    connect(save, &QPushButton::clicked, this, &ConsentComplianceTab::onSaveConsent);

    // Gives the notice its text and style for an empty rule list, before any workspace is set.
    refreshCompliance();
}

ConsentComplianceTab::~ConsentComplianceTab() = default;

// Replaces lists and form without asking about typed input. A caller that wants to keep it uses
// saveUnsavedInput, or typedInput and later restoreTypedInput, around this call. The persons are
// stored first because the consent table looks up their names, and the selector is filled before
// startNewConsent takes its default person from it.
void ConsentComplianceTab::setWorkspace(int incidentId, const QVector<CasePersonRecord> &casePersons,
                                        const QVector<ConsentRecord> &consents,
                                        const QVector<JurisdictionRuleRecord> &rules)
{
    m_incidentId = incidentId;
    m_casePersons = casePersons;
    m_consents = consents;
    m_rules = rules;
    // Also removes an entry that showConsent appended for a person outside the list.
    m_person->clear();
    for (const CasePersonRecord &person : qAsConst(m_casePersons))
        m_person->addItem(casePersonDisplayName(person), person.case_person_id);
    refreshConsentTable();
    refreshCompliance();
    startNewConsent();
}

void ConsentComplianceTab::refreshConsentTable()
{
    m_consentTable->clearContents();
    m_consentTable->setRowCount(m_consents.size());
    for (int row = 0; row < m_consents.size(); ++row) {
        const ConsentRecord &consent = m_consents.at(row);
        // Stays empty when the consent's person is not among the linked ones; the row is still
        // listed.
        QString person;
        for (const CasePersonRecord &candidate : qAsConst(m_casePersons)) {
            if (candidate.case_person_id == consent.case_person_id) {
                person = casePersonDisplayName(candidate);
                break;
            }
        }
        setCell(m_consentTable, row, 0, person);
        // The id on the first column's item ties the row to its record; the selection code reads
        // it from there.
        m_consentTable->item(row, 0)->setData(Qt::UserRole, consent.consent_id);
        setCell(m_consentTable, row, 1, consent.consent_type);
        setCell(m_consentTable, row, 2, consent.consent_version);
        // Any non-zero flag counts as accepted, as it does in showConsent.
        setCell(m_consentTable, row, 3,
                trInterface(consent.accepted_flag != 0 ? "Consent accepted" : "Consent refused"));
        setCell(m_consentTable, row, 4, consent.consent_datetime);
    }
    m_consentTable->resizeColumnsToContents();
}

void ConsentComplianceTab::refreshCompliance()
{
    m_rulesTable->clearContents();
    m_rulesTable->setRowCount(m_rules.size());
    for (int row = 0; row < m_rules.size(); ++row) {
        const JurisdictionRuleRecord &rule = m_rules.at(row);
        setCell(m_rulesTable, row, 0, rule.jurisdiction_code);
        m_rulesTable->item(row, 0)->setData(Qt::UserRole, rule.rule_id);
        setCell(m_rulesTable, row, 1, rule.use_case_type);
        setCell(m_rulesTable, row, 2, rule.restriction_level);
        setCell(m_rulesTable, row, 3, jurisdictionRuleSummaryText(rule));
    }
    m_rulesTable->resizeColumnsToContents();
    // Text and style come from one notice for the same rules as the table, so they change
    // together.
    const ComplianceNotice notice = complianceNotice(m_rules);
    m_compliance->setText(notice.text);
    m_compliance->setStyleSheet(notice.styleSheet);
}

void ConsentComplianceTab::onAddConsent()
{
    if (!mayReplaceForm())
        return;
    // Id 0 matches no row, so this clears the selection.
    selectConsentRow(0);
    startNewConsent();
}

// Fills a default record and shows it. The person in the selector carries over: after viewing a
// consent of the second person, a new one starts with that person too. With no persons the id is 0
// and showConsent adds a "No linked person selected" entry. The prefilled values count as shown,
// so an untouched new consent is not unsaved input.
void ConsentComplianceTab::startNewConsent()
{
    m_consent = ConsentRecord();
    m_consent.incident_id = m_incidentId;
    m_consent.case_person_id = m_person->count() > 0 ? m_person->currentData(Qt::UserRole).toInt() : 0;
    m_consent.consent_datetime = now();
    m_consent.accepted_flag = 1;
    showConsent();
}

void ConsentComplianceTab::onConsentSelectionChanged()
{
    const int row = m_consentTable->currentRow();
    // The current row is -1 when nothing is selected.
    if (row < 0 || row >= m_consents.size())
        return;
    // The row's record is found by its id, not by its position alone.
    const QTableWidgetItem *first = m_consentTable->item(row, 0);
    const int id = first ? first->data(Qt::UserRole).toInt() : 0;
    // The form already holds this consent; loading it again would overwrite what was typed.
    if (id == m_consent.consent_id)
        return;
    if (!mayReplaceForm()) {
        // Kept: the list shows again the consent the form holds.
        selectConsentRow(m_consent.consent_id);
        return;
    }
    // A save on the way refilled the list: the row asked for is found again by its id.
    selectConsentRow(id);
    // Searches the list as it is now, because `row` may mean another record after a refill. If the
    // id has gone, the form stays as it is.
    for (const ConsentRecord &consent : qAsConst(m_consents)) {
        if (consent.consent_id == id) {
            m_consent = consent;
            showConsent();
            return;
        }
    }
}

void ConsentComplianceTab::showConsent()
{
    int index = m_person->findData(m_consent.case_person_id, Qt::UserRole);
    // A person outside the list gets an entry of their own, so that saving keeps the stored id
    // instead of silently taking another person. With three persons listed and stored id 12,
    // findData gives -1, the entry is appended and index 3 is selected.
    if (index < 0) {
        m_person->addItem(m_consent.case_person_id < 1
                              ? trInterface("No linked person selected")
                              : interfaceTextArgs("Unlinked person ID: %1 (review required)",
                                                  {QString::number(m_consent.case_person_id)}),
                          m_consent.case_person_id);
        index = m_person->count() - 1;
    }
    m_person->setCurrentIndex(index);
    selectStoredCode(m_type, m_consent.consent_type);
    m_version->setText(m_consent.consent_version);
    m_dateTime->setText(m_consent.consent_datetime);
    m_witness->setText(m_consent.witness_name);
    m_notes->setPlainText(m_consent.notes);
    m_accepted->setCurrentIndex(m_accepted->findData(m_consent.accepted_flag != 0, Qt::UserRole));
    // Has to follow the last widget change; otherwise filling the form would itself look like
    // typed input.
    m_input.markShown();
}

// Copies the widgets into m_consent but leaves consent_id alone, so a listed consent is saved
// under its own id. Nothing is trimmed or checked here.
void ConsentComplianceTab::collectConsent()
{
    m_consent.incident_id = m_incidentId;
    m_consent.case_person_id = m_person->count() > 0 ? m_person->currentData(Qt::UserRole).toInt() : 0;
    const QVariant type = m_type->currentData(Qt::UserRole);
    // An entry without a stored code falls back to its visible text.
    m_consent.consent_type = type.isValid() ? type.toString() : m_type->currentText();
    m_consent.consent_version = m_version->text();
    m_consent.consent_datetime = m_dateTime->text();
    m_consent.accepted_flag = m_accepted->currentData(Qt::UserRole).toBool() ? 1 : 0;
    m_consent.witness_name = m_witness->text();
    m_consent.notes = m_notes->toPlainText();
}

// Returns false after showing the service's message; the form then still counts as edited and
// nothing typed is lost.
bool ConsentComplianceTab::save(ConsentRecord consent)
{
    const WorkflowResult result = m_service->saveConsent(consent);
    if (!result.ok) {
        m_ask.warnOver(this, trInterface(kTitle), trInterfaceText(result.message));
        return false;
    }
    // Stored: what the form holds is no longer unsaved input, whatever the page refills.
    m_input.markShown();
    // Slots may refill this tab or destroy it during the emit, so no member is touched afterwards.
    emit consentChanged();
    return true;
}

void ConsentComplianceTab::onSaveConsent()
{
    collectConsent();
    save(m_consent);
}

void ConsentComplianceTab::onRecordRefusal()
{
    // The selector is switched first because collectConsent reads the flag from it.
    m_accepted->setCurrentIndex(m_accepted->findData(false, Qt::UserRole));
    collectConsent();
    ConsentRecord refusal = m_consent;
    // A consent not yet stored becomes the refusal itself and keeps its typed date and notes. For
    // a listed one, say id 7, a fresh record is built that does not take over the 7.
    if (refusal.consent_id > 0) {
        // A listed consent is evidence of what was signed: the refusal is recorded beside it,
        // now, for the same person, type, version and witness.
        refusal = ConsentRecord();
        refusal.incident_id = m_consent.incident_id;
        refusal.case_person_id = m_consent.case_person_id;
        refusal.consent_type = m_consent.consent_type;
        refusal.consent_version = m_consent.consent_version;
        refusal.witness_name = m_consent.witness_name;
        refusal.consent_datetime = now();
    }
    refusal.accepted_flag = 0;
    save(refusal);
}

bool ConsentComplianceTab::mayReplaceForm()
{
    if (!m_input.isEdited())
        return true;
    // The box runs its own event loop, in which the tab can be destroyed; no member may be read
    // until this pointer has been checked.
    const QPointer<ConsentComplianceTab> alive(this);
    const ReplaceInput choice = askBeforeReplacingInput(m_ask, this, trInterface(kTitle));
    if (!alive || choice == ReplaceInput::Keep)
        return false;
    if (choice == ReplaceInput::Discard)
        return true;
    collectConsent();
    // A refused save returns false, so the form is kept. `alive` is read after save because the
    // consentChanged slots can destroy the tab.
    return save(m_consent) && alive;
}

// Signals are blocked so that moving the selection from code does not re-enter
// onConsentSelectionChanged and ask about typed input again.
void ConsentComplianceTab::selectConsentRow(int consentId)
{
    const QSignalBlocker blocker(m_consentTable);
    for (int row = 0; row < m_consentTable->rowCount(); ++row) {
        const QTableWidgetItem *first = m_consentTable->item(row, 0);
        // A row without an id reads as 0, so only positive ids may match.
        if (consentId > 0 && first && first->data(Qt::UserRole).toInt() == consentId) {
            m_consentTable->setCurrentCell(row, 0);
            return;
        }
    }
    m_consentTable->clearSelection();
    // clearSelection leaves the current cell in place, and onConsentSelectionChanged goes by the
    // current row, so both are reset.
    m_consentTable->setCurrentItem(nullptr);
}

namespace {

// A new consent is one form whichever time it was started.
QString consentRecordKey(const ConsentRecord &consent)
{
    return QStringLiteral("consent:%1").arg(consent.consent_id);
}

} // namespace

bool ConsentComplianceTab::hasUnsavedInput() const
{
    return m_input.isEdited();
}

// Saves without asking. True when there was nothing to save or the service stored it; false after
// a refusal that the person has already been told about.
bool ConsentComplianceTab::saveUnsavedInput()
{
    if (!hasUnsavedInput())
        return true;
    collectConsent();
    return save(m_consent);
}

// The key ties the typed text to the consent it was typed for, for example consent:7.
TypedInput ConsentComplianceTab::typedInput() const
{
    return m_input.typedInput(consentRecordKey(m_consent));
}

// Passes the key of the consent now in the form, so the right record must be on show before this
// is called.
void ConsentComplianceTab::restoreTypedInput(const TypedInput &typed)
{
    m_input.reapply(typed, consentRecordKey(m_consent));
}
