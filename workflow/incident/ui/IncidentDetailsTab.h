#pragma once

#include "workflow/repositories/IncidentRepository.h"

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class WorkflowService;

// The form of the incident record itself. Writes nothing: the page reads it back before it
// saves. A stored code the vocabulary no longer offers is shown as its own item and returned
// unchanged until the user picks another value.
class IncidentDetailsTab : public QWidget
{
    Q_OBJECT
public:
    IncidentDetailsTab(WorkflowService *service, QWidget *parent = nullptr);
    ~IncidentDetailsTab() override;

    void setIncident(const IncidentRecord &incident);
    // Writes the form's twenty-one fields into `incident`; its id and time stamps stay.
    void incident(IncidentRecord &incident) const;

private:
    WorkflowService *m_service;
    QLineEdit *m_caseNumber;
    QLineEdit *m_title;
    QComboBox *m_type;
    QLineEdit *m_allegation;
    QPlainTextEdit *m_narrative;
    QLineEdit *m_from;
    QLineEdit *m_to;
    QLineEdit *m_reported;
    QLineEdit *m_locationName;
    QLineEdit *m_locationDetails;
    QLineEdit *m_city;
    QLineEdit *m_country;
    QPlainTextEdit *m_knownFacts;
    QPlainTextEdit *m_disputedFacts;
    QPlainTextEdit *m_unresolvedIssue;
    QComboBox *m_actionVerb;
    QLineEdit *m_targetObject;
    QLineEdit *m_targetPerson;
    QPlainTextEdit *m_scope;
    QPlainTextEdit *m_outOfScope;
    QComboBox *m_caseStatus;
};
