#pragma once

#include "workflow/exam/PostExamAnalyticsData.h"
#include "workflow/exam/ui/FormInput.h"
#include "workflow/service/IncidentWorkspaceSnapshot.h"

#include <QStringList>
#include <QVector>
#include <QWidget>

class AnalyticsSignalReviewWidget;
class AskUser;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class WorkflowService;
struct WorkflowResult;

// The incident page's post-exam analytics of one exam: the machine layer, the analysts'
// judgments and the reviewed recalculation side by side, the two runs, the four review saves
// and the graphical signal review. It computes nothing itself: the service computes, checks and
// stores; the tab loads, joins and shows, and sends the judgments back.
//
// The code is split by topic: skeleton and runs (PostExamAnalyticsTab.cpp), reviews
// (PostExamAnalyticsReviews.cpp), detail and signal coupling (PostExamAnalyticsDetail.cpp),
// cards and tables (PostExamAnalyticsTables.cpp).
class PostExamAnalyticsTab : public QWidget, public UnsavedInputForm
{
    Q_OBJECT
public:
    // `ask` answers the tab's boxes; MessageBoxAskUser when null.
    PostExamAnalyticsTab(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~PostExamAnalyticsTab() override;

    void setWorkspace(const IncidentWorkspaceSnapshot &snapshot);
    void selectExam(int examId);
    void reloadAnalytics();

    int selectedExamId() const;
    const PostExamAnalyticsData &analytics() const { return m_data; }
    QString issueLabel(int issueId) const;
    QString eventReviewStatusLabel(int eventId) const;
    QString featureSummaryText(int eventId) const;
    // The four cards' texts, as shown.
    QStringList summaryCardTexts() const;
    AnalyticsSignalReviewWidget *signalReview() const { return m_signal; }

    // The event review, repeat review, reviewed windows or exclusion editor differs from what
    // it showed for the selected event or group.
    bool hasUnsavedInput() const override;
    // Saves the two reviews and the reviewed windows as their buttons do; an exclusion is added
    // only by its own button, so a typed one is refused with a box.
    bool saveUnsavedInput() override;
    TypedInput typedInput() const override;
    void restoreTypedInput(const TypedInput &typed) override;

signals:
    void analyticsChanged();

private slots:
    void onExamChanged();
    void onRunAnalytics();
    void onQuestionSelectionChanged();
    // A person chose another event or group: typed input in its editors is asked about first.
    void onQuestionRowChosen();
    void onRepeatSelectionChanged();
    void onSaveEventReview();
    void onSaveRepeatReview();
    void onSaveWindowCorrection();
    void onAddExclusion();
    void onRunReviewedAnalytics();
    void onSignalSelectionRangeChanged(int startPackage, int endPackage);
    void onSignalHoverPackageChanged(int packageNo);
    void onSignalClickedPackage(int packageNo);
    void onApplyHoverToBoundary();
    void onUseSelectionForExclusion();
    void onOpenInputHistory();

private:
    void buildLayout(QPushButton *runMachine, QPushButton *inputHistory);
    void applyRoleGate();
    int selectedQuestionRow() const;
    int selectedRepeatRow() const;
    QStringList boundaryTexts() const;
    // After a successful change: reload, tell the page, then report. False when the tab was
    // destroyed by a handler of analyticsChanged.
    bool reloadAndAnnounce();
    void restoreSelection(int eventId, int repeatGroupId);
    // A review save's answer: the refusal, or the reload and the confirmation; true when stored.
    bool reportSave(const QString &title, const WorkflowResult &result, FormInput &editor);
    int shownEventId() const;
    int shownRepeatGroupId() const;
    // Stores the event's editors on the way to another event or out; an exclusion is refused.
    bool saveEventEditors();
    bool saveEventReview();
    bool saveRepeatReview();
    bool saveWindowCorrection();
    // The records the editors' input belongs to.
    QString eventRecordKey(const char *editor) const;
    QString repeatRecordKey() const;

    // Cards and tables.
    void refreshSummaryCards();
    void populateQuestionTable();
    void populateRepeatTable();
    void populateIssueTable();
    // Reviews.
    void refreshEventReviewEditor();
    void refreshRepeatReviewEditor();
    void refreshWindowCorrectionEditor();
    // Detail and coupling.
    void refreshSignalReview();
    void writeBoundary(int index, int packageNo);

    WorkflowService *m_service;
    AskUser *m_ask;
    IncidentWorkspaceSnapshot m_snapshot;
    PostExamAnalyticsData m_data;
    bool m_reviewAllowed = false;
    // A press on the panel wrote this boundary; a drag that follows puts the old text back.
    int m_clickBoundary = -1;
    QString m_clickBoundaryOldText;

    QComboBox *m_examCombo;
    QLabel *m_cards[4];
    QTableWidget *m_questionTable;
    QTableWidget *m_repeatTable;
    QTableWidget *m_issueTable;
    QLabel *m_eventReviewState;
    QComboBox *m_timingCombo;
    QComboBox *m_qualityCombo;
    QComboBox *m_artifactCombo;
    QLineEdit *m_boundaryEdits[6];
    QLineEdit *m_correctionReason;
    QPlainTextEdit *m_eventNote;
    QLineEdit *m_eventOverride;
    QPushButton *m_saveEventReview;
    QPushButton *m_saveWindowCorrection;
    QComboBox *m_exclusionCombo;
    QLineEdit *m_exclusionStart;
    QLineEdit *m_exclusionEnd;
    QLineEdit *m_exclusionNote;
    FormInput m_eventInput;
    FormInput m_repeatInput;
    FormInput m_windowInput;
    FormInput m_exclusionInput;
    // The event and the repeat group the editors were filled for.
    int m_editorEvent = 0;
    int m_editorGroup = 0;
    QPushButton *m_addExclusion;
    QLabel *m_repeatReviewState;
    QComboBox *m_consistencyCombo;
    QPlainTextEdit *m_repeatNote;
    QLineEdit *m_repeatOverride;
    QPushButton *m_saveRepeatReview;
    QPushButton *m_runReviewed;
    AnalyticsSignalReviewWidget *m_signal;
    QLabel *m_visualState;
    QComboBox *m_boundaryCombo;
    QPushButton *m_useHover;
    QPushButton *m_useSelection;
    QPlainTextEdit *m_detail;
};
