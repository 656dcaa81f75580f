#pragma once

#include "next/evidence/ui/NativeAnalysisReviewDialog.h"
#include "next/store/Store.h"
#include "next/workspace/AnalysisDisplay.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class AskUser;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTextEdit;
class QTreeWidget;
class QVBoxLayout;
template <typename T> class QFutureWatcher;

namespace KestrilonNext {

class CasePlanWidget;
class CaseDossierWidget;
class ExamSetupWidget;
class ExamSummaryWidget;
class ExamWorkflowWidget;
class ExamineeIntakeWidget;
class ExaminerGuideWidget;
class GuidedPreparationWidget;
class GuidedRehearsalWidget;
class IssueCoverageWidget;
class LiveDeviceWidget;
class OfficeWidget;
class OfficeWorklistWidget;
class QuestionReviewWidget;
class RecordedWorkScope;
class RecordingReviewWidget;
class SessionBundleWidget;
class SessionRecordingWidget;

// Fills a record selector: "<label>  [<first 8 of id>]" with the id as data, keeping the
// current entry when its id is listed again. Signals stay blocked while it refills.
void fillRecordSelector(QComboBox *selector, const QJsonArray &records, const QString &labelKey);

// The workflow edition's main window: owns one Store and hosts every page of the edition.
// Hosting mode 1 is the preparation window's embedded form (no bench pages, a section selector
// instead of the tab bar); 0 is the development workspace. Every question to the user goes
// through `ask` (the message boxes when none is given).
class Workspace : public QMainWindow
{
public:
    Workspace(const QString &databasePath, QWidget *parent, int hostingMode, bool createNew,
              StoreAccessGuard accessGuard, StoreOfficePolicy officePolicy, int processCloseRole,
              AskUser *ask = nullptr);
    ~Workspace() override;

    // ---- selection and refresh
    void setCurrentExam();
    void refreshSelectors();
    void rememberSelection();
    void restoreSelection();
    void refreshQuestions();
    QString selectedQuestionId() const;
    void transitionCurrentExam(const QString &target);
    void lockNavigationFor(QWidget *page, bool active);
    void syncSectionSelector();

    // ---- guarded actions and closing
    void runGuardedAction(const std::function<void()> &action);
    bool confirmDiscardUnsavedOfficeWork();
    void showCloseNotice(const QString &title, const QString &text);
    bool recordedWorkPending() const;
    void showRecordedWorkCloseNotice();
    bool scheduleClose(int delayMs);
    void closeIfScheduled(std::uint64_t generation);

    // ---- forms
    void createExamineeFromForm();
    void createCaseFromForm();
    void addSourceFromForm();
    void addAssertionFromForm();
    void editSelectedWording();
    void addManualDraft();
    void inspectIndexedEvidence();
    void analyzePreparedRecording();
    void chooseRecordingFromHistory();
    void openNativeRecovery();

    // ---- navigation and hand-off readiness
    bool openGuideTab(int index);
    bool openGuideTarget(const QString &name);
    void openOfficeExam(const QString &caseId, const QString &examId);
    void openOfficePreparation(const QString &caseId, const QString &examId);
    QJsonObject examBindingForRecordedReview();
    void followExamineeSelection();
    QJsonObject handoffReadiness();
    QJsonObject preparedOffer();

    // ---- analysis page
    void pickRecordingForImport();
    void startRecordingImport(const QString &path);
    void pickAndImportGuarded();
    void importPathGuarded(const QString &path);
    void selectSavedAnalysis(const QString &analysisId);
    void renderShownAnalysis();
    void renderAnalysisHtml(const QJsonObject &analysis, const QJsonObject &wordingById);
    void clearAnalysisDisplay(const QString &message);
    bool isCurrentSavedAnalysis(const QString &examId, const QString &analysisId, const QString &digest) const;
    void handleAnalysisSelectionChange();
    void reviewSavedAnalysis();
    void exportDescriptionJson();
    bool showSavedAnalysisHandoff(const std::shared_ptr<NativeAnalysisReviewDialog::CommitReceipt> &receipt);
    void showAnalysisNotice(const QString &text, bool showBox);

    // ---- state read by callers and tests
    Store &store() { return m_store; }
    int hostingMode() const { return m_hostingMode; }
    int processCloseRole() const { return m_processCloseRole; }
    QString currentExamId() const { return m_currentExamId; }
    QString shownAnalysisId() const { return m_shownAnalysisId; }
    QJsonObject shownAnalysis() const { return m_shownAnalysis; }
    bool analysisRunning() const { return m_analysisRunning; }
    QTabWidget *tabs() const { return m_tabs; }
    // The page at tab `index`, built first when it has not been shown yet (a tab holds a
    // placeholder until then); nullptr for an index out of range.
    QWidget *page(int index);
    // Called with the tab of each page built after the window opened, once the page shows the
    // current state, so that a host treats its widgets as it treated those it found at open.
    void setPageBuiltHandler(std::function<void(QWidget *tab)> handler) { m_pageBuilt = std::move(handler); }
    QLineEdit *attributionField() const { return m_attribution; }
    const std::shared_ptr<RecordedWorkScope> &recordedWorkScope() const { return m_workScope; }
    AskUser &ask() const { return *m_ask; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildWindow();
    void disconnectChildren();
    void buildExamineePage();
    void buildCasePage();
    void buildQuestionsPage();
    void buildPreparationPage();
    void buildAnalysisPage();
    QWidget *addPage(QWidget *page, const QString &title);
    // What tab `index` shows (a page or a lazy page's placeholder) inside the tab's scroll area.
    QWidget *tabPage(int index) const;
    // A tab whose page is made by `build` when the tab is first shown or its page first needed.
    int addLazyPage(const QString &title, std::function<QWidget *()> build);
    // Builds the page of tab `index` if it is still a placeholder; true when it built it now.
    bool ensurePage(int index);
    void installPage(int index, QWidget *page);
    void connectSessionPages();
    // The tab that holds `page` (directly or in its placeholder), or -1.
    int tabOf(const QWidget *page) const;
    // What a page built now must show: the calls the eager pages received last.
    void setLazyCaseAndExaminee(const QString &caseId, const QString &personId);
    // Gives a page being built to its tab at once, so that a failure after it was made leaves it
    // there rather than nowhere.
    template <typename Page> Page *adopt(Page *page)
    {
        page->setParent(m_tabs->widget(m_buildingTab));
        return page;
    }
    // QTabWidget::setTabEnabled, with a placeholder's share going to its page.
    void setTabEnabled(int index, bool enabled);
    // The window's word on a page's enabled state, kept for a page not built yet.
    void setPageEnabled(int index, bool enabled);
    CasePlanWidget *buildCasePlanPage();
    OfficeWidget *officePage();
    ExamWorkflowWidget *workflowPage();
    void connectPages();
    void openStepFromNavigator(int index);
    // Runs a reaction to a page's signal; a failure is shown like a guarded action's and never
    // unwinds through the signal.
    void reportFailure(const std::function<void()> &reaction);
    void setCurrentExamFromSignal();
    void showActionFailure(const QString &message);
    // guideAnalysisSelection over the analysis selector and the shown analysis.
    QString guideSelection() const;
    void finishRecordingImport(QFutureWatcher<RecordingImportResult> *watcher, const QString &examId);
    void showPersonInView(const QString &personId);
    bool closeConditionsHold() const;
    // The common start of the review and the export: false when the action may not begin (the
    // display then says why).
    bool analysisActionStart(QString &examId, QString &analysisId, QString &digest);
    // Reads the analysis again; false when the guard failed after the read (stop silently);
    // throws when the engine or the digest changed.
    bool readAndRequireAnalysis(const QString &examId, const QString &analysisId, const QString &digest,
                                const std::function<bool()> &guard, QJsonObject &analysis);
    std::function<bool()> analysisActionGuard(const QString &examId, const QString &analysisId,
                                              const QString &digest);
    std::function<bool()> analysisStillCurrent(const QJsonObject &analysis);
    void setPreparationBox(const QString &code);
    QString attributionText() const;
    int officeTabIndex() const;
    int examTargetTab(const QString &examId);

    // Members in the order in which the window releases them backwards.
    int m_hostingMode = 0;
    int m_processCloseRole = 0;
    std::shared_ptr<RecordedWorkScope> m_workScope;
    QComboBox *m_sectionSelector = nullptr;
    QString m_rememberedCaseId;
    QString m_rememberedPersonId;
    QString m_rememberedExamId;
    AskUser *m_ask = nullptr;
    Store m_store;
    QString m_currentExamId;
    QString m_shownAnalysisId;
    QElapsedTimer m_rehearsalPreviewClock;
    OfficeWidget *m_office = nullptr;
    OfficeWorklistWidget *m_worklist = nullptr;
    ExaminerGuideWidget *m_guide = nullptr;
    QComboBox *m_examineeSelector = nullptr;
    QComboBox *m_caseSelector = nullptr;
    QComboBox *m_examSelector = nullptr;
    QComboBox *m_assertionSource = nullptr;
    QComboBox *m_questionType = nullptr;
    QComboBox *m_assertionStatus = nullptr;
    QComboBox *m_analysisSelector = nullptr;
    QTreeWidget *m_questionTree = nullptr;
    QPlainTextEdit *m_examineeView = nullptr;
    QTextEdit *m_analysisDisplay = nullptr;
    QLineEdit *m_attribution = nullptr;
    QLineEdit *m_personName = nullptr;
    QLineEdit *m_personLanguage = nullptr;
    QLineEdit *m_personBirth = nullptr;
    QLineEdit *m_personOccupation = nullptr;
    QLineEdit *m_personContact = nullptr;
    QPlainTextEdit *m_personBackground = nullptr;
    QLineEdit *m_caseTitle = nullptr;
    QPlainTextEdit *m_caseDescription = nullptr;
    QLineEdit *m_sourceReference = nullptr;
    QPlainTextEdit *m_assertionText = nullptr;
    QLineEdit *m_assertionAction = nullptr;
    QLineEdit *m_assertionTimeScope = nullptr;
    QPlainTextEdit *m_manualDraft = nullptr;
    QLabel *m_examStateLine = nullptr;
    QLabel *m_promptPreview = nullptr;
    QMap<QString, QCheckBox *> m_stepBoxes;
    // Per tab: how its page is still to be built (empty once built or built with the window).
    std::vector<std::function<QWidget *()>> m_pageBuilders;
    std::function<void(QWidget *)> m_pageBuilt;
    std::vector<QPointer<QWidget>> m_pagesInstalled;
    int m_pageBuildDepth = 0;
    int m_buildingTab = -1;
    QMap<int, bool> m_windowEnabled;
    bool m_officeReadOnly = false; // the exam-state lock's word on the Office page, built or not
    QString m_lazyCaseId;
    QString m_lazyPersonId;
    int m_casePlanTab = -1;
    int m_dossierTab = -1;
    int m_intakeTab = -1;
    int m_questionReviewTab = -1;
    int m_rehearsalTab = -1;
    int m_guidedPreparationTab = -1;
    int m_workflowTab = -1;
    int m_officeTab = -1;
    int m_worklistTab = -1;
    QJsonObject m_shownAnalysis;
    bool m_analysisRunning = false;
    bool m_closeScheduled = false;
    bool m_closeInProgress = false;
    bool m_officePromptOpen = false;
    bool m_selectionBusy = false;
    bool m_analysisActionBusy = false;
    bool m_displayBusy = false;
    std::uint64_t m_closeGeneration = 0;
    QString m_shownAnalysisDigest;
    QString m_containedSelection;
    QPushButton *m_reviewButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    bool m_handoffBusy = false;
    QLabel *m_handoffStatus = nullptr;
    CasePlanWidget *m_casePlan = nullptr;
    QuestionReviewWidget *m_questionReview = nullptr;
    GuidedRehearsalWidget *m_rehearsal = nullptr;
    RecordingReviewWidget *m_recordingReview = nullptr;
    ExamSummaryWidget *m_summary = nullptr;
    ExamSetupWidget *m_examSetup = nullptr;
    CaseDossierWidget *m_dossier = nullptr;
    IssueCoverageWidget *m_issueCoverage = nullptr;
    GuidedPreparationWidget *m_guidedPreparation = nullptr;
    ExamineeIntakeWidget *m_intake = nullptr;
    ExamWorkflowWidget *m_workflow = nullptr;
    LiveDeviceWidget *m_hardwareLab = nullptr;
    SessionRecordingWidget *m_sessionRecording = nullptr;
    SessionBundleWidget *m_sessionBundle = nullptr;

    // Not members of the table: owned through the parent chain.
    QTabWidget *m_tabs = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QPushButton *m_createExam = nullptr;
    QPushButton *m_openWorkflow = nullptr;
};

// Opens the full development workspace for `path` as the process's root window, arms a
// deferred close after `closeDelayMs` (-1: never) and runs the event loop. Returns the loop's
// exit code, or 2 for a bad delay, a refused close or any failure (shown in a critical box).
int runDevelopmentWorkspace(const QString &path, int closeDelayMs, AskUser *ask = nullptr);

}
