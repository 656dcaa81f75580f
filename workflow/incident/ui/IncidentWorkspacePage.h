#pragma once

#include "workflow/exam/ui/FormInput.h"
#include "workflow/incident/IncidentWorkspaceModel.h"

#include <QSet>
#include <QVector>
#include <QWidget>

#include <memory>

class AskUser;
class AttachmentsTab;
class AuditTab;
class ConsentComplianceTab;
class ExamPlanTab;
class ExamPreparationTab;
class ExamsTab;
class FactsTab;
class FindingsTab;
class IncidentDetailsTab;
class IncidentWorkspaceHeader;
class IssuesTab;
class LinkedPersonsTab;
class LiveExamWindow;
class OfficeReadWorker;
class PostExamAnalyticsTab;
class SuitabilityTab;
class PretestReviewTab;
class QuestionDesignTab;
class ReportTab;
class QPushButton;
class QTabWidget;
class QTimer;
class WorkflowProgressBanner;
class WorkflowService;
class WorkspaceReadinessBanner;

// One incident of the office workflow: header, banners, sixteen tabs and the save, reload and
// help buttons. The page holds the incident's working copy; the intake tabs' edits are collected
// into it and saved in one service call, the other tabs write through the service themselves
// and the page reloads after them.
class IncidentWorkspacePage : public QWidget
{
    Q_OBJECT
public:
    // `window` may be null (no examination window); `ask` answers the page's boxes and is
    // MessageBoxAskUser when null.
    IncidentWorkspacePage(WorkflowService *service, LiveExamWindow *window, QWidget *parent = nullptr,
                          AskUser *ask = nullptr);
    ~IncidentWorkspacePage() override;

    // True when the incident was read and is shown; otherwise the page keeps what it showed and
    // the reason was said.
    bool reloadIncident(int incidentId);
    void startNewIncident();
    // The current tab's untranslated English title.
    QString currentHelpKey() const;
    bool openLiveExam(int examId);
    void openExamInPreparation(int examId);
    void openExamInExams(int examId);
    void openExamInFindings(int examId);
    void openExamInAnalytics(int examId);
    void openExamInReport(int examId);
    // False when the exam is unknown, has no recorded classic session, or there is no window.
    bool openLegacyReview(int examId);

    // True when the details, persons, facts or issues differ from what was last loaded or saved,
    // or any tab's form holds input not yet stored.
    bool hasUnsavedChanges() const;
    // After another window (the legacy workflow dialog) stored changes: the open incident is
    // read again unless the forms hold typed input, whose save is then refused as stale.
    void showChangesSavedElsewhere();
    // The untranslated English titles of the tabs that hold unsaved input, in tab order.
    QStringList unsavedTabs() const;
    // Before the incident is left or reloaded: with unsaved changes asks Save / Discard / Cancel
    // about all of them. Save stores every form that holds input and keeps the page (on the
    // refusing tab) when one is refused; Discard reloads the stored incident and drops the
    // typed input. True when it may be left.
    bool confirmLeave();

    const IncidentWorkspaceSnapshot &snapshot() const { return m_model.snapshot(); }
    const IncidentWorkspaceModel &model() const { return m_model; }
    QTabWidget *tabs() const { return m_tabs; }

signals:
    void incidentSaved();

private slots:
    void onSaveIncident();
    void onReloadIncident();
    void onOpenLegacyDialog();
    void onNextStepRequested(const QString &stepCode);
    void onIncidentStructureChanged();
    void onQuestionSetsChanged();
    void onPretestReviewChanged();
    void onSuitabilityChanged();
    void onConsentChanged();
    void onExamPlanChanged();
    void onExamsChanged();
    void onOpenExamPreparationRequested(int examId);
    void onOpenLiveExamRequested(int examId);
    void onFindingsChanged();
    void onAttachmentsChanged();
    void onOpenReportRequested(int examId);
    void onOpenContextHelp();
    void onOpenHelpHome();

private:
    void clearWorkspace();
    void collectWorkspace();
    // `withIntake` false leaves the details form and the persons, facts and issues tabs as
    // they are.
    void populateTabs(bool withIntake = true);
    bool detailsOrStructureEdited() const;
    // The typed input of every tab's forms, put back after a refill of the tabs.
    QVector<TypedInput> typedInput() const;
    void restoreTypedInput(const QVector<TypedInput> &typed);
    // A stored change of a work tab, re-read while the details or structure hold edits: the
    // page keeps its copy of the incident, persons, facts and issues.
    void refreshKeepingIntake();
    bool saveAllInput();
    void discardAllInput();
    void reloadAfterChange();
    void showTab(int index);
    // What is on screen now counts as saved.
    void markClean();
    bool saveWorkspace();
    // A load or save that could not store the consistency checks because the database was busy:
    // they are stored on a worker once it is free, tried every few seconds while this incident
    // is shown.
    void storeChecksLater(const WorkflowResult &result);
    void storeChecksNow();

    WorkflowService *m_service;
    LiveExamWindow *m_window;
    AskUser *m_ask;
    IncidentWorkspaceModel m_model;
    IncidentWorkspaceHeader *m_header;
    WorkspaceReadinessBanner *m_readiness;
    WorkflowProgressBanner *m_progress;
    QTabWidget *m_tabs;
    IncidentDetailsTab *m_detailsTab;
    LinkedPersonsTab *m_personsTab;
    FactsTab *m_factsTab;
    IssuesTab *m_issuesTab;
    SuitabilityTab *m_suitabilityTab;
    ConsentComplianceTab *m_consentTab;
    ExamPlanTab *m_examPlanTab;
    QuestionDesignTab *m_questionDesignTab;
    PretestReviewTab *m_pretestReviewTab;
    ExamPreparationTab *m_examPreparationTab;
    ExamsTab *m_examsTab;
    FindingsTab *m_findingsTab;
    PostExamAnalyticsTab *m_analyticsTab;
    ReportTab *m_reportTab;
    AttachmentsTab *m_attachmentsTab;
    AuditTab *m_auditTab;
    IncidentRecord m_cleanIncident;
    bool m_structureEdited = false;
    // The intake tabs whose lists were edited since the last load or save.
    QSet<QWidget *> m_structureTabs;
    // The tabs with forms of their own, in tab order.
    QVector<UnsavedInputForm *> m_forms;
    QTimer *m_checksTimer;
    // The incident whose consistency checks wait to be stored; 0 when none.
    int m_checksIncident = 0;
    std::unique_ptr<OfficeReadWorker> m_checksWorker;
};
