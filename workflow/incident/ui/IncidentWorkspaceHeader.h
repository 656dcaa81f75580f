#pragma once

#include "workflow/repositories/WorkflowLookupValueRepository.h"
#include "workflow/service/IncidentWorkspaceSnapshot.h"

#include <QVector>
#include <QWidget>

class QLabel;
class QPushButton;

// The incident's title, a one-line summary and the next best step with a button that asks the
// page to open the step's tab.
class IncidentWorkspaceHeader : public QWidget
{
    Q_OBJECT
public:
    explicit IncidentWorkspaceHeader(QWidget *parent = nullptr);
    ~IncidentWorkspaceHeader() override;

    void setIncident(const IncidentWorkspaceSnapshot &snapshot, const QVector<LookupValue> &vocabulary);
    void updateNextStep(const IncidentWorkspaceSnapshot &snapshot);

signals:
    void nextStepRequested(const QString &stepCode);

private:
    QLabel *m_title;
    QLabel *m_summary;
    QLabel *m_nextStep;
    QPushButton *m_nextStepButton;
};
