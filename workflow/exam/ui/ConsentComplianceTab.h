#pragma once

#include "workflow/exam/ui/FormInput.h"
#include "workflow/repositories/CasePersonRepository.h"
#include "workflow/repositories/ConsentRepository.h"
#include "workflow/repositories/JurisdictionRuleRepository.h"

#include <QVector>
#include <QWidget>

class AskUser;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;
class WorkflowService;

// "Consent / Compliance": the consents of the incident's linked persons with a form to add,
// edit or refuse one, and the office's active jurisdiction rules under a compliance notice.
// A refusal recorded over a listed consent is a new record: the listed consent stays as stored.
class ConsentComplianceTab : public QWidget, public UnsavedInputForm
{
    Q_OBJECT

public:
    // The service is borrowed; `ask` answers the boxes (the program's boxes when null).
    explicit ConsentComplianceTab(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~ConsentComplianceTab() override;

    void setWorkspace(int incidentId, const QVector<CasePersonRecord> &casePersons,
                      const QVector<ConsentRecord> &consents, const QVector<JurisdictionRuleRecord> &rules);

    const ConsentRecord &currentConsent() const { return m_consent; }

    // The consent form differs from the consent it shows (a new one included).
    bool hasUnsavedInput() const override;
    bool saveUnsavedInput() override;
    TypedInput typedInput() const override;
    void restoreTypedInput(const TypedInput &typed) override;

signals:
    void consentChanged();

private slots:
    void onConsentSelectionChanged();
    void onAddConsent();
    void onRecordRefusal();
    void onSaveConsent();

private:
    void startNewConsent();
    // No typed input, or the person saved or discarded it: the form may show another consent.
    bool mayReplaceForm();
    void selectConsentRow(int consentId);
    void showConsent();
    void collectConsent();
    void refreshConsentTable();
    void refreshCompliance();
    bool save(ConsentRecord consent);

    WorkflowService *m_service;
    int m_incidentId = 0;
    QVector<CasePersonRecord> m_casePersons;
    QVector<ConsentRecord> m_consents;
    QVector<JurisdictionRuleRecord> m_rules;
    ConsentRecord m_consent;
    AskUser &m_ask;
    QTableWidget *m_consentTable;
    QComboBox *m_person;
    QComboBox *m_type;
    QLineEdit *m_version;
    QLineEdit *m_dateTime;
    QComboBox *m_accepted;
    QLineEdit *m_witness;
    QPlainTextEdit *m_notes;
    QLabel *m_compliance;
    QTableWidget *m_rulesTable;
    FormInput m_input;
};
