#pragma once

#include "workflow/repositories/CasePersonRepository.h"
#include "workflow/exam/ui/FormInput.h"
#include "workflow/repositories/SuitabilityReviewRepository.h"

#include <QVector>
#include <QWidget>

class AskUser;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class WorkflowService;

// "Suitability": the examiner's suitability review of one linked person at a time (six factors,
// reviewer, time, notes and a final status repeated by a coloured banner). The form shows the
// person's latest stored review and Save updates it; a person without one gets a new row.
class SuitabilityTab : public QWidget, public UnsavedInputForm
{
    Q_OBJECT

public:
    // The service is borrowed; `ask` answers the boxes (the program's boxes when null).
    explicit SuitabilityTab(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~SuitabilityTab() override;

    void setWorkspace(int incidentId, const QVector<CasePersonRecord> &casePersons,
                      const QVector<SuitabilityReviewRecord> &reviews);

    const SuitabilityReviewRecord &currentReview() const { return m_review; }

    // The review form of the chosen person differs from the stored review it shows.
    bool hasUnsavedInput() const override;
    bool saveUnsavedInput() override;
    TypedInput typedInput() const override;
    void restoreTypedInput(const TypedInput &typed) override;

signals:
    void suitabilityChanged();

private slots:
    void onPersonSelectionChanged();
    void onSaveReview();
    void onMarkSuitable();
    void onMarkPostpone();

private:
    void refreshPersonSelector();
    void loadSelectedPersonReview();
    void showReview();
    void collectReview();
    void refreshResultBanner();
    bool saveReview();
    void markFinalStatus(const QString &code);

    WorkflowService *m_service;
    int m_incidentId = 0;
    QVector<CasePersonRecord> m_casePersons;
    QVector<SuitabilityReviewRecord> m_reviews;
    SuitabilityReviewRecord m_review;
    AskUser &m_ask;
    QComboBox *m_person;
    QComboBox *m_language;
    QComboBox *m_orientation;
    QComboBox *m_intoxication;
    QComboBox *m_medical;
    QComboBox *m_distress;
    QComboBox *m_voluntariness;
    QLineEdit *m_reviewer;
    QLineEdit *m_reviewDate;
    QComboBox *m_final;
    QPlainTextEdit *m_notes;
    QLineEdit *m_result;
    FormInput m_input;
};
