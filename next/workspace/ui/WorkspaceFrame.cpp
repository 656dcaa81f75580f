/*
 * Builds and runs the main workspace window: a row of selectors above a set of tabs, over one open
 * Store. The constructor opens the Store, then buildWindow adds the pages, some at once and others
 * as empty placeholders with a builder kept under the tab's index. Showing such a tab runs
 * ensurePage, which calls the builder and puts the page in its placeholder. Pages share the Store,
 * the attribution field and the current exam, and report changes back through signals. Long
 * activities lock navigation through lockNavigationFor, and teardown cuts the signals before any
 * member goes.
 */
#include "next/workspace/ui/Workspace.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/ui/ScreenFit.h"
#include "next/device/ui/LiveDeviceWidget.h"
#include "next/device/ui/RecordedFileWidget.h"
#include "next/device/ui/SessionRecordingWidget.h"
#include "next/handoff/ui/OfficeWidget.h"
#include "next/handoff/ui/OfficeWorklistWidget.h"
#include "next/intake/ui/CaseDossierWidget.h"
#include "next/intake/ui/ExamSummaryWidget.h"
#include "next/intake/ui/ExamWorkflowWidget.h"
#include "next/intake/ui/ExamineeIntakeWidget.h"
#include "next/intake/ui/GuidedPreparationWidget.h"
#include "next/intake/ui/IssueCoverageWidget.h"
#include "next/recovery/ui/DatabaseRecoveryWidget.h"
#include "next/recovery/ui/SessionBundleWidget.h"
#include "next/review/RecordedWorkScope.h"
#include "next/review/ui/ExaminerGuideWidget.h"
#include "next/workspace/ui/CasePlanWidget.h"
#include "next/workspace/ui/ExamSetupWidget.h"
#include "next/workspace/ui/GuidedRehearsalWidget.h"
#include "next/workspace/ui/QuestionReviewWidget.h"
#include "next/workspace/ui/RecordSelector.h"
#include "next/workspace/ui/RecordingReviewWidget.h"
#include "next/workspace/ui/WorkspaceSelectorRow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace KestrilonNext {

namespace {

// Thrown as it stands, not passed through interfaceText, so it reads the same in each interface
// language.
const char kRoleRequiresRoot[] = "workspace_process_close_role_requires_standalone_root";

// Refuses a root-window close role for an embedded or parented window before anything is opened.
int checkedCloseRole(int role, int hostingMode, const QWidget *parent)
{
    // Role 1 passes with hosting mode 0 and no parent. Role 1 with mode 1, or with mode 0 and a
    // parent, throws. Other roles are returned unchecked. The call sits in the constructor's
    // initializer list, so a refusal comes before m_store.open runs.
    if (role == 1 && (hostingMode != 0 || parent))
        throw Error(QString::fromLatin1(kRoleRequiresRoot));
    return role;
}

// The selector comes back without a parent, so the caller has to place it in the window before it
// has an owner.
QComboBox *makeSelector(const char *objectName)
{
    auto *selector = new RecordSelector;
    selector->setObjectName(QString::fromLatin1(objectName));
    selector->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The width hint follows this length instead of the longest entry, so one long name cannot
    // stretch the row. The width then ranges from about 12 characters to 260 pixels.
    selector->setMinimumContentsLength(12);
    selector->setMaximumWidth(260);
    // Room the row has left goes to the names, up to the cap, before the attribution field.
    selector->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return selector;
}

}

Workspace::Workspace(const QString &databasePath, QWidget *parent, int hostingMode, bool createNew,
                     StoreAccessGuard accessGuard, StoreOfficePolicy officePolicy, int processCloseRole,
                     AskUser *ask)
    : QMainWindow(parent)
    , m_hostingMode(hostingMode)
    , m_processCloseRole(checkedCloseRole(processCloseRole, hostingMode, parent))
    , m_workScope(std::make_shared<RecordedWorkScope>())
    , m_ask(&MessageBoxAskUser::orDefault(ask))
    , m_store(std::move(accessGuard), std::move(officePolicy))
{
    // A failure here leaves the constructor with the Store's own error; the Store releases
    // whatever lock it took as the members unwind.
    m_store.open(databasePath, createNew);
    // C++ runs no destructor for an object whose constructor threw, so the cleanup of ~Workspace
    // has to be repeated here. It also has to cope with a window that is only partly built.
    try {
        // Every page fills from one read of the file.
        const Store::ReadScope reads(m_store);
        buildWindow();
    } catch (...) {
        // The children die with the base window after the Store: none may call back into it.
        disconnectChildren();
        throw;
    }
}

// The order matters throughout: selectors before pages, pages before the section list, and
// everything before connectPages, which uses the finished members directly.
void Workspace::buildWindow()
{
    setWindowTitle(interfaceText("Kestrilon Next — Isolated Development"));
    resize(1200, 820);
    // A window of its own asks no more than its screen leaves free.
    if (isWindow())
        ScreenFit::fit(*this);
    // Before the widgets: each is then styled once as it joins the window, not styled and restyled.
    setStyleSheet(QStringLiteral(
        "QWidget{font-family:Segoe UI;font-size:13px} QPushButton{padding:7px} QLineEdit,QComboBox{min-height:24px}"));
    // When the language code cannot be resolved, the window keeps the layout direction it already
    // has.
    InterfaceLanguage language;
    if (resolveInterfaceLanguage(uiLanguageCode(), &language))
        setLayoutDirection(language.layoutDirection);

    auto *central = new QWidget(this);
    m_layout = new QVBoxLayout(central);
    setCentralWidget(central);

    auto *scope = new QLabel(central);
    scope->setObjectName(QStringLiteral("workspaceScope"));
    scope->setWordWrap(true);
    scope->setStyleSheet(QStringLiteral("background:#fff0bf;padding:12px;color:#573b00;font-weight:bold"));
    // Hosting mode 1 gets the preview notice. Any other value falls through to the development
    // notice, including modes other than 0 that lack the hardware pages below.
    scope->setText(m_hostingMode == 1
                       ? interfaceText("Native Preparation Preview - Synthetic exams only. Independent database; no "
                                       "automatic legacy linkage or transfer to live acquisition. No validated "
                                       "professional scoring.")
                       : interfaceText("Development Only • No validated kestrilon method • Synthetic exams only • "
                                       "Hardware Lab is a separate bench diagnostic, not an examination"));
    m_layout->addWidget(scope);

    // The selectors and the attribution field are made before any page, because page constructors
    // further down receive pointers to them. Moving them below the pages would hand over pointers
    // that are not set yet.
    auto *row = new WorkspaceSelectorRow(central);
    m_examineeSelector = makeSelector("examineeSelector");
    m_caseSelector = makeSelector("caseSelector");
    m_examSelector = makeSelector("examSelector");
    m_attribution = new QLineEdit;
    m_attribution->setObjectName(QStringLiteral("examinerAttribution"));
    m_attribution->setPlaceholderText(interfaceText("Examiner / reviewer name"));
    m_attribution->setMinimumWidth(160);
    m_createExam = new QPushButton(interfaceText("Create exam"));
    m_createExam->setObjectName(QStringLiteral("createExam"));
    row->addSelection(new QLabel(interfaceText("Examinee")));
    row->addSelection(m_examineeSelector);
    row->addSelection(new QLabel(interfaceText("Case")));
    row->addSelection(m_caseSelector);
    row->addSelection(m_examSelector);
    row->addTrailing(m_attribution);
    row->addTrailing(m_createExam);
    m_layout->addWidget(row);

    m_tabs = new QTabWidget(central);
    // The stretch of 1 gives spare height to the tabs, while the notice and the selector row keep
    // the height they need.
    m_layout->addWidget(m_tabs, 1);

    // The page table: positions are a contract with the navigator, the guide and the locks.
    buildExamineePage();
    buildCasePage();
    buildQuestionsPage();
    buildPreparationPage();
    buildAnalysisPage();
    // Pages the window drives on every exam switch are built now; the others when first shown,
    // each then taking the state the window last gave the pages.
    m_casePlanTab = addLazyPage(interfaceText("Case Question Plan"), [this]() { return buildCasePlanPage(); });
    // The builder reads m_currentExamId when it runs, not when it is registered. If the user
    // switches exams three times before opening this tab, the page starts on the third exam.
    m_questionReviewTab = addLazyPage(interfaceText("Wording & Comprehension"), [this]() -> QWidget * {
        m_questionReview = adopt(new QuestionReviewWidget(&m_store, m_attribution));
        connect(m_questionReview, &QuestionReviewWidget::reviewChanged, this, [this]() { setCurrentExamFromSignal(); });
        m_questionReview->setExam(m_currentExamId);
        return m_questionReview;
    });
    m_rehearsalTab = addLazyPage(interfaceText("Guided Rehearsal"), [this]() -> QWidget * {
        m_rehearsal = adopt(new GuidedRehearsalWidget(&m_store));
        connect(m_rehearsal, &GuidedRehearsalWidget::runChanged, this, [this]() { setCurrentExamFromSignal(); });
        m_rehearsal->setExam(m_currentExamId);
        return m_rehearsal;
    });
    m_recordingReview = new RecordingReviewWidget;
    addPage(m_recordingReview, interfaceText("Recording Review"));
    // This page and the exam setup page cannot become lazy without other changes: connectPages
    // connects to both pointers directly, at a time when no lazy page has to exist.
    m_summary = new ExamSummaryWidget(&m_store);
    m_summary->setAskUser(m_ask);
    addPage(m_summary, interfaceText("Exam Review Summary"));
    m_examSetup = new ExamSetupWidget(&m_store, m_examineeSelector, m_caseSelector, m_attribution);
    addPage(m_examSetup, interfaceText("Exam Setup"));
    m_dossierTab = addLazyPage(interfaceText("Case Dossier"), [this]() -> QWidget * {
        m_dossier = adopt(new CaseDossierWidget(&m_store, m_attribution));
        connect(m_dossier, &CaseDossierWidget::dossierChanged, this, [this]() { setCurrentExamFromSignal(); });
        // These two values are kept by setLazyCaseAndExaminee for the time before the page exists.
        // Once it is built, the same method passes changes on directly.
        m_dossier->setCaseAndExaminee(m_lazyCaseId, m_lazyPersonId);
        return m_dossier;
    });
    addLazyPage(interfaceText("Issue Coverage"), [this]() -> QWidget * {
        m_issueCoverage = adopt(new IssueCoverageWidget(&m_store, m_attribution));
        // The plan page may not have been opened yet, hence the test. If it exists, it hears of
        // the new plan versions before the exam is set again.
        connect(m_issueCoverage, &IssueCoverageWidget::planChanged, this, [this]() {
            if (m_casePlan)
                m_casePlan->onPlanVersionsChanged();
            setCurrentExamFromSignal();
        });
        m_issueCoverage->setExam(m_currentExamId);
        return m_issueCoverage;
    });
    m_guidedPreparationTab = addLazyPage(interfaceText("Guided Preparation"), [this]() -> QWidget * {
        m_guidedPreparation = adopt(new GuidedPreparationWidget(&m_store, m_attribution));
        connect(m_guidedPreparation, &GuidedPreparationWidget::preparationChanged, this,
                [this]() { setCurrentExamFromSignal(); });
        m_guidedPreparation->setExam(m_currentExamId);
        return m_guidedPreparation;
    });
    m_intakeTab = addLazyPage(interfaceText("Examinee Intake"), [this]() -> QWidget * {
        m_intake = adopt(new ExamineeIntakeWidget(&m_store, m_attribution));
        connect(m_intake, &ExamineeIntakeWidget::intakeChanged, this, [this]() { setCurrentExamFromSignal(); });
        m_intake->setCaseAndExaminee(m_lazyCaseId, m_lazyPersonId);
        return m_intake;
    });
    m_workflowTab = addLazyPage(interfaceText("Workflow"), [this]() -> QWidget * {
        m_workflow = adopt(new ExamWorkflowWidget(&m_store));
        connect(m_workflow, &ExamWorkflowWidget::openStep, this, [this](int index) { openStepFromNavigator(index); });
        m_workflow->setExam(m_currentExamId);
        return m_workflow;
    });
    addLazyPage(interfaceText("Database Recovery"), [this]() -> QWidget * { return new DatabaseRecoveryWidget(&m_store); });
    // Only mode 0 has the next three tabs, so later tabs sit three places lower in other modes.
    // That is why the indexes returned by addLazyPage are kept instead of fixed numbers.
    if (m_hostingMode == 0) {
        addLazyPage(interfaceText("Hardware Lab"), [this]() -> QWidget * {
            m_hardwareLab = adopt(new LiveDeviceWidget(nullptr, 30000, 6000));
            m_hardwareLab->setInterfaceLanguage(uiLanguageCode());
            connect(m_hardwareLab, &LiveDeviceWidget::activityChanged, this,
                    [this](bool active) { lockNavigationFor(m_hardwareLab, active); });
            return m_hardwareLab;
        });
        // The recording page hands its recovery context to the backup page: the two are built together.
        const int recordingTab = m_tabs->count();
        // Both session tabs get this same builder, so opening either one creates both pages. With
        // 17 tabs present beforehand, the recording page belongs to tab 17 and the backup page to
        // tab 18.
        const auto buildSessionPages = [this, recordingTab]() -> QWidget * {
            // Held by unique_ptr until both constructors have succeeded: if the second throws, the
            // first page is freed and neither member pointer has been set.
            auto recording = std::make_unique<SessionRecordingWidget>(&m_store, m_attribution);
            auto bundle = std::make_unique<SessionBundleWidget>();
            // Both builders are cleared, whichever tab was opened. Otherwise showing the other tab
            // later would create a second pair of pages and overwrite the member pointers.
            m_pageBuilders[static_cast<size_t>(recordingTab)] = nullptr;
            m_pageBuilders[static_cast<size_t>(recordingTab) + 1] = nullptr;
            m_sessionRecording = recording.release();
            m_sessionBundle = bundle.release();
            // Owned by the window before anything can throw.
            m_sessionRecording->setParent(tabPage(recordingTab));
            m_sessionBundle->setParent(tabPage(recordingTab + 1));
            // Connected before setExam, so that a recovery context announced while the exam is
            // being set already reaches the backup page.
            connectSessionPages();
            // A failing setExam still leaves both pages in their tabs. ensurePage then finds the
            // placeholder filled and does not put the builder back, while the error goes on to the
            // caller.
            try {
                m_sessionRecording->setExam(m_currentExamId);
            } catch (...) {
                installPage(recordingTab, m_sessionRecording);
                installPage(recordingTab + 1, m_sessionBundle);
                throw;
            }
            installPage(recordingTab, m_sessionRecording);
            installPage(recordingTab + 1, m_sessionBundle);
            // Null tells ensurePage that there is nothing left to install, since both pages were
            // placed above.
            return nullptr;
        };
        addLazyPage(interfaceText("Recorded Session"), buildSessionPages);
        addLazyPage(interfaceText("Session Backup"), buildSessionPages);
    }
    m_openWorkflow = new QPushButton(interfaceText("Workflow"));
    m_openWorkflow->setObjectName(QStringLiteral("openWorkflow"));
    row->addTrailing(m_openWorkflow);
    m_officeTab = addLazyPage(interfaceText("Office & Examiner Opinions"), [this]() -> QWidget * {
        m_office = adopt(new OfficeWidget(&m_store, m_attribution));
        connect(m_office, &OfficeWidget::openExam, this, [this](const QString &caseId, const QString &examId) {
            runGuardedAction([this, caseId, examId]() { openOfficeExam(caseId, examId); });
        });
        m_office->setExam(m_currentExamId);
        m_office->setReadOnly(m_officeReadOnly);
        return m_office;
    });
    m_worklistTab = addLazyPage(interfaceText("Office Worklist"), [this]() -> QWidget * {
        m_worklist = adopt(new OfficeWorklistWidget(&m_store));
        connect(m_worklist, &OfficeWorklistWidget::openExam, this,
                [this](const QString &caseId, const QString &examId) {
                    runGuardedAction([this, caseId, examId]() { openOfficeExam(caseId, examId); });
                });
        connect(m_worklist, &OfficeWorklistWidget::openPreparation, this,
                [this](const QString &caseId, const QString &examId) {
                    runGuardedAction([this, caseId, examId]() { openOfficePreparation(caseId, examId); });
                });
        return m_worklist;
    });
    QPointer<Workspace> self(this);
    addLazyPage(interfaceText("Recorded File Playback"), [this]() -> QWidget * {
        auto *playback = adopt(new RecordedFileWidget(nullptr, m_workScope));
        playback->setInterfaceLanguage(uiLanguageCode());
        QPointer<Workspace> self(this);
        // The provider holds a guarded pointer, because the playback page may ask for a binding
        // when the window is already gone. It then gets an error instead of a call into a dead
        // object.
        playback->setExamBindingProvider([self]() -> QJsonObject {
            if (!self)
                throw Error(QStringLiteral("recorded_review_workspace_locked"));
            return self->examBindingForRecordedReview();
        });
        return playback;
    });

    if (m_hostingMode == 1) {
        m_sectionSelector = new QComboBox(this);
        m_sectionSelector->setObjectName(QStringLiteral("nativePreparationSections"));
        m_sectionSelector->setMinimumContentsLength(22);
        // Runs after the last page is added, so the list is complete and entry i stands for tab i,
        // which syncSectionSelector relies on. Tab text carries doubled ampersands: "Office &&
        // Examiner Opinions" is listed as "Office & Examiner Opinions".
        for (int i = 0; i < m_tabs->count(); ++i)
            m_sectionSelector->addItem(m_tabs->tabText(i).replace(QStringLiteral("&&"), QStringLiteral("&")), i);
        row->addTrailing(new QLabel(interfaceText("Page")));
        row->addTrailing(m_sectionSelector);
        m_tabs->tabBar()->hide();
    }

    m_guide = new ExaminerGuideWidget(
        &m_store, [self](int index) { return self ? self->openGuideTab(index) : false; }, this,
        [self](const QString &name) { return self ? self->openGuideTarget(name) : false; });
    // The notice is item 0 and the selector row item 1, so position 2 puts the guide between the
    // row and the tabs. It is made last because its callbacks open tabs that must exist first.
    m_layout->insertWidget(2, m_guide);

    // The path keeps its own left-to-right order inside a right-to-left sentence.
    auto *databaseLine = new QLabel(
        interfaceTextArgs("Isolated database; payloads encrypted with the user key of this user account: %1",
                          {QChar(0x2066) + m_store.connectionDatabaseName() + QChar(0x2069)}));
    databaseLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path takes a line of its own rather than widening the window.
    databaseLine->setWordWrap(true);
    m_layout->addWidget(databaseLine);

    // Must come before the tab change below: the currentChanged handler connected here is what
    // builds the lazy plan page when that tab is selected.
    connectPages();

    refreshSelectors();
    // A database that already holds case plans opens on the plan tab. An empty one stays on the
    // tab the window came up with.
    if (!m_store.listRecords(QStringLiteral("case_plans")).isEmpty())
        m_tabs->setCurrentIndex(m_casePlanTab);
}

Workspace::~Workspace()
{
    disconnectChildren();
}

// Serves both the destructor and a failed constructor, so the single pointers are tested before
// use. Any new connection that captures this window but names another object as receiver must be
// cut here too.
void Workspace::disconnectChildren()
{
    // Children outlive this body: none of their signals may reach the half-destroyed window,
    // also not through the reactions that name a page as receiver.
    for (QObject *child : findChildren<QObject *>())
        QObject::disconnect(child, nullptr, this, nullptr);
    // The first loop cuts only connections received by this window. One selector connection has
    // m_examSetup as its receiver yet reads a member of this window, so all of the selector's
    // connections go.
    if (m_examineeSelector)
        m_examineeSelector->disconnect();
    // The boxes also have handlers received by m_summary that read m_currentExamId from this
    // window.
    for (QCheckBox *box : qAsConst(m_stepBoxes))
        box->disconnect();
    // The recovery context handler is received by the backup page and uses both session pages,
    // which are destroyed one after the other.
    if (m_sessionRecording)
        m_sessionRecording->disconnect();
}

// The tab itself holds a scroll frame, not the page, so m_tabs->widget(i) is the frame. Use
// tabPage to reach what is inside. The page is returned as given.
QWidget *Workspace::addPage(QWidget *page, const QString &title)
{
    // Each page scrolls in its tab when it needs more room than the window has: the tallest or
    // widest page then does not set the window's least size, and the window fits a small screen.
    auto *frame = new QScrollArea;
    frame->setObjectName(QStringLiteral("workspacePageFrame"));
    frame->setFrameShape(QFrame::NoFrame);
    frame->setWidgetResizable(true);
    frame->setWidget(page);
    // "&" in a title is text, not a keyboard mnemonic.
    m_tabs->addTab(frame, QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    // Keeps one slot per tab. A new slot is an empty function, which ensurePage reads as nothing
    // to build, so pages made at once need no further mark.
    m_pageBuilders.resize(static_cast<size_t>(m_tabs->count()));
    return page;
}

// Gives null for an index without a tab. For a lazy tab it returns the placeholder, built or not;
// page() is the method that looks through it.
QWidget *Workspace::tabPage(int index) const
{
    auto *frame = qobject_cast<QScrollArea *>(m_tabs->widget(index));
    return frame ? frame->widget() : nullptr;
}

// Returns the tab's index, which stays valid as long as tabs are only added at the end. The
// builder should return the new page, or null if it has installed the page itself.
int Workspace::addLazyPage(const QString &title, std::function<QWidget *()> build)
{
    auto *placeholder = new QWidget;
    // This mark is how page, tabOf and setPageEnabled tell a placeholder from a real page. Without
    // it they would treat the empty holder as the page.
    placeholder->setProperty("kestrilonPlaceholder", true);
    auto *layout = new QVBoxLayout(placeholder);
    layout->setContentsMargins(0, 0, 0, 0);
    addPage(placeholder, title);
    const int index = m_tabs->count() - 1;
    m_pageBuilders[static_cast<size_t>(index)] = std::move(build);
    return index;
}

// Only for tabs made by addLazyPage, since it needs the placeholder's layout. The page becomes
// item 0 there, which is where the other methods look for it.
void Workspace::installPage(int index, QWidget *page)
{
    QWidget *placeholder = tabPage(index);
    placeholder->layout()->addWidget(page);
    // A layout places and shows a child of a visible parent only later, from the event loop.
    placeholder->layout()->activate();
    // A widget given to a visible parent stays hidden until it is shown. When the tab is not on
    // screen, the page appears later together with its parent.
    if (placeholder->isVisible())
        page->show();
    // As with a page built with the window: the window's last word on it holds.
    const auto enabled = m_windowEnabled.find(index);
    if (enabled != m_windowEnabled.end()) {
        page->setEnabled(enabled.value());
        // The stored state is used once. From here on setPageEnabled reaches the page directly,
        // and an old entry would no longer be true.
        m_windowEnabled.erase(enabled);
    }
    // Only noted here. ensurePage reports it when the outermost build is over, so that m_pageBuilt
    // does not run in the middle of a nested one.
    m_pagesInstalled.emplace_back(placeholder);
}

// Returns true only if this call built the page. False covers a bad index, a page made at once and
// one built earlier, so it does not mean failure; a builder's error is thrown to the caller.
bool Workspace::ensurePage(int index)
{
    if (index < 0 || index >= m_tabs->count() || static_cast<size_t>(index) >= m_pageBuilders.size()
        || !m_pageBuilders[static_cast<size_t>(index)])
        return false;
    // Taken first: a builder may ask for its own page again.
    std::function<QWidget *()> build = std::move(m_pageBuilders[static_cast<size_t>(index)]);
    // A moved-from std::function is not guaranteed to be empty, so the slot is cleared explicitly.
    // The test above then stops a second build of the same tab.
    m_pageBuilders[static_cast<size_t>(index)] = nullptr;
    QWidget *page = nullptr;
    QWidget *placeholder = tabPage(index);
    // Builds can nest when one builder asks for another page. The depth finds the outermost call,
    // and the saved tab index puts the outer build's tab back once the inner one ends, on success
    // and on failure.
    ++m_pageBuildDepth;
    const int outerTab = m_buildingTab;
    m_buildingTab = index;
    try {
        // Every page fills from one read of the file, as the window did.
        const Store::ReadScope reads(m_store);
        page = build();
    } catch (...) {
        --m_pageBuildDepth;
        m_buildingTab = outerTab;
        // A page made before the failure stays in its tab, as it would have in the window;
        // with none made, the next showing tries again.
        for (QWidget *made : placeholder->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (placeholder->layout()->indexOf(made) < 0)
                installPage(index, made);
        if (placeholder->layout()->isEmpty())
            m_pageBuilders[static_cast<size_t>(index)] = std::move(build);
        throw;
    }
    --m_pageBuildDepth;
    m_buildingTab = outerTab;
    if (page)
        installPage(index, page);
    if (m_pageBuildDepth == 0) {
        // The list is moved out and emptied before the callbacks run, so a callback that opens
        // another lazy page starts with a fresh list. The guarded pointers skip placeholders
        // destroyed in the meantime.
        const std::vector<QPointer<QWidget>> built = std::move(m_pagesInstalled);
        m_pagesInstalled.clear();
        if (m_pageBuilt)
            for (const QPointer<QWidget> &each : built)
                if (each)
                    m_pageBuilt(each);
    }
    return true;
}

void Workspace::setTabEnabled(int index, bool enabled)
{
    m_tabs->setTabEnabled(index, enabled);
    // The tab widget also sets the tab's frame: that goes to the page, as when the page was the
    // tab itself, and a placeholder passes it on to its page, built or not. The frame scrolls.
    if (QWidget *frame = m_tabs->widget(index)) {
        frame->setEnabled(true);
        setPageEnabled(index, enabled);
    }
}

// Three cases: a page made at once is set directly, a built lazy page is set through its
// placeholder, and an unbuilt one has the value stored for installPage. Storing replaces the
// earlier value, so a tab locked and then unlocked before its first showing opens enabled.
void Workspace::setPageEnabled(int index, bool enabled)
{
    QWidget *tab = tabPage(index);
    if (!tab)
        return;
    if (!tab->property("kestrilonPlaceholder").toBool())
        tab->setEnabled(enabled);
    else if (tab->layout()->count() > 0)
        tab->layout()->itemAt(0)->widget()->setEnabled(enabled);
    else
        m_windowEnabled.insert(index, enabled);
}

// The values are stored even when both pages exist, since a page built later has no other source
// for them.
void Workspace::setLazyCaseAndExaminee(const QString &caseId, const QString &personId)
{
    m_lazyCaseId = caseId;
    m_lazyPersonId = personId;
    if (m_dossier)
        m_dossier->setCaseAndExaminee(caseId, personId);
    if (m_intake)
        m_intake->setCaseAndExaminee(caseId, personId);
}

CasePlanWidget *Workspace::buildCasePlanPage()
{
    m_casePlan = adopt(new CasePlanWidget(&m_store, m_attribution));
    connect(m_casePlan, &CasePlanWidget::draftsChanged, this, [this]() { setCurrentExamFromSignal(); });
    m_casePlan->setExam(m_currentExamId);
    return m_casePlan;
}

// The result of ensurePage is ignored on purpose: false here usually means that the page was built
// earlier. A failed build leaves by exception, before the pointer is returned.
OfficeWidget *Workspace::officePage()
{
    ensurePage(m_officeTab);
    return m_office;
}

ExamWorkflowWidget *Workspace::workflowPage()
{
    ensurePage(m_workflowTab);
    return m_workflow;
}

// Asking for a page builds it if needed, so this is not a mere lookup. For a lazy tab the result
// is the real page inside the placeholder; an index out of range gives null.
QWidget *Workspace::page(int index)
{
    if (index < 0 || index >= m_tabs->count())
        return nullptr;
    ensurePage(index);
    QWidget *tab = tabPage(index);
    if (tab->property("kestrilonPlaceholder").toBool() && tab->layout()->count() > 0)
        return tab->layout()->itemAt(0)->widget();
    return tab;
}

// Builds nothing. A lazy page is found through its parent, so it must already belong to its
// placeholder, though it need not be in the layout yet. Null or an unknown page gives -1.
int Workspace::tabOf(const QWidget *page) const
{
    if (!page)
        return -1;
    for (int i = 0; i < m_tabs->count(); ++i) {
        const QWidget *tab = tabPage(i);
        if (tab == page || (page->parentWidget() == tab && tab->property("kestrilonPlaceholder").toBool()))
            return i;
    }
    return -1;
}

void Workspace::connectPages()
{
    QPointer<Workspace> self(this);
    for (const QString &code : preparationStepCodes()) {
        QCheckBox *box = m_stepBoxes.value(code);
        // Uses clicked rather than toggled, because setPreparationBox changes the box from code.
        // That change must not be stored as another confirmation.
        connect(box, &QCheckBox::clicked, this, [this, code](bool checked) {
            runGuardedAction([this, code, checked]() {
                QPointer<Workspace> guard(this);
                // Copied before the store call, so the confirmation goes to the exam that was
                // current at the click.
                const QString examId = m_currentExamId;
                // On success and on failure the box is set from the Store, not from the click. If
                // the user ticks a step and the Store refuses it, the tick goes away again before
                // the error is passed on.
                try {
                    m_store.confirmPreparationStep(examId, code, attributionText(), checked);
                } catch (...) {
                    if (guard)
                        setPreparationBox(code);
                    throw;
                }
                if (guard)
                    setPreparationBox(code);
            });
        });
    }
    connect(m_examSetup, &ExamSetupWidget::created, this, [this](const QString &examId) {
        reportFailure([this, examId]() {
            refreshSelectors();
            {
                // Blocked so that selecting the new exam does not run the selector's own handler.
                // The block ends with these braces, and setCurrentExam then runs once, explicitly.
                // The refresh has to come first, or the new id would not be in the list.
                const QSignalBlocker blocker(m_examSelector);
                m_examSelector->setCurrentIndex(m_examSelector->findData(examId, Qt::UserRole, Qt::MatchExactly));
            }
            setCurrentExam();
        });
    });
    if (m_sectionSelector) {
        connect(m_sectionSelector, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
            // If the chosen page is locked, the tab stays where it is and the sync below moves the
            // list back to the page that is really open.
            if (index >= 0 && index < m_tabs->count() && m_tabs->isTabEnabled(index))
                m_tabs->setCurrentIndex(index);
            syncSectionSelector();
        });
        connect(m_tabs, &QTabWidget::currentChanged, this, [this](int) { syncSectionSelector(); });
    }
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        bool built = false;
        reportFailure([this, index, &built]() { built = ensurePage(index); });
        // A page built for this showing has just read what it shows.
        if (built)
            return;
        // These two pages show state that other pages can change, so they are read again on each
        // return to their tab.
        if (index == m_workflowTab && m_workflow)
            m_workflow->setExam(m_currentExamId);
        else if (index == m_worklistTab && m_worklist)
            m_worklist->refresh();
    });
    connect(m_caseSelector, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int) { runGuardedAction([this]() { refreshSelectors(); }); });
    connect(m_examineeSelector, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int) { runGuardedAction([this]() { followExamineeSelection(); }); });
    connect(m_examSelector, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int) {
        runGuardedAction([this]() {
            m_rehearsalPreviewClock.invalidate();
            setCurrentExam();
        });
    });
    connect(m_examineeSelector, QOverload<int>::of(&QComboBox::currentIndexChanged), m_examSetup,
            [this](int) { m_examSetup->refreshContext(); });
    // Qt calls handlers in the order they were connected, so this one comes after the handler that
    // follows the examinee selection, and reads both selectors only then.
    connect(m_examineeSelector, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int) {
        setLazyCaseAndExaminee(m_caseSelector->currentData().toString(),
                               m_examineeSelector->currentData().toString());
        // Here the dossier and the intake have the last word on their enabled state.
        m_windowEnabled.remove(m_dossierTab);
        m_windowEnabled.remove(m_intakeTab);
    });
    connect(m_questionTree, &QTreeWidget::itemSelectionChanged, this, [this]() {
        // With no current item, the preview keeps its last text.
        if (QTreeWidgetItem *item = m_questionTree->currentItem())
            m_promptPreview->setText(item->text(1));
    });
    connect(m_analysisSelector, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int) { selectSavedAnalysis(m_analysisSelector->currentData().toString()); });
    // Unlike currentIndexChanged, activated fires only for a choice by the user, and also when the
    // same entry is picked again. The property thus records an explicit choice, not a selection
    // made by code.
    connect(m_analysisSelector, QOverload<int>::of(&QComboBox::activated), this, [this](int) {
        const QString id = m_analysisSelector->currentData().toString();
        m_analysisSelector->setProperty("explicitNativeGuideSelection", id);
        selectSavedAnalysis(id);
    });
    connect(m_openWorkflow, &QPushButton::clicked, this, [this]() {
        reportFailure([this]() {
            // Set here as well as on the tab change: if the Workflow tab is already open,
            // setCurrentIndex emits nothing and the page would not be refreshed.
            workflowPage()->setExam(m_currentExamId);
            m_tabs->setCurrentIndex(m_workflowTab);
        });
    });
    connect(m_createExam, &QPushButton::clicked, this, [this]() {
        runGuardedAction([this]() {
            // The button creates no exam. It refreshes the setup page and opens it; the exam
            // itself is announced later by the page's created signal.
            m_examSetup->refreshContext();
            m_tabs->setCurrentIndex(tabOf(m_examSetup));
        });
    });
    // Last: a click first stores the confirmation, then the summary drops what it shows.
    for (const QString &code : preparationStepCodes())
        connect(m_stepBoxes.value(code), &QCheckBox::clicked, m_summary,
                [this](bool) { m_summary->setExam(m_currentExamId); });
    (void)self;
}

// Called by the session builder once both pages have a parent in the window. It needs both
// pointers set and should run once, as a second call would double each reaction.
void Workspace::connectSessionPages()
{
    {
        SessionBundleWidget *bundle = m_sessionBundle;
        SessionRecordingWidget *recording = m_sessionRecording;
        // The backup page refuses a new context while it works; that refusal must fail the
        // recording page's action, never unwind through the signal.
        connect(recording, &SessionRecordingWidget::recoveryContextChanged, bundle,
                [bundle, recording](const QString &journal, const QJsonObject &binding) {
                    try {
                        bundle->setSessionContext(journal, binding);
                    } catch (const std::exception &failure) {
                        recording->refuseRecoveryContext(QString::fromUtf8(failure.what()));
                    }
                });
        connect(bundle, &SessionBundleWidget::activityChanged, this,
                [this, bundle](bool active) { lockNavigationFor(bundle, active); });
        connect(recording, &SessionRecordingWidget::analysisSaved, this, [this]() {
            reportFailure([this]() {
                setCurrentExam();
                // Takes the last entry as the analysis just saved: with three entries it selects
                // index 2. setCurrentExam has to run first, so that the list is current when it is
                // counted.
                m_analysisSelector->setCurrentIndex(m_analysisSelector->count() - 1);
            });
        });
        connect(recording, &SessionRecordingWidget::mediaPosition, this,
                [this](const QString &recordingId, double hostSeconds) {
                    m_recordingReview->setMediaCursor(recordingId, hostSeconds);
                });
        connect(recording, &SessionRecordingWidget::activityChanged, this,
                [this, recording](bool active) { lockNavigationFor(recording, active); });
    }
}

// Shows what the Store holds for the current exam. An unknown code is ignored, and a step without
// a stored entry counts as not confirmed.
void Workspace::setPreparationBox(const QString &code)
{
    QCheckBox *box = m_stepBoxes.value(code);
    if (!box)
        return;
    bool confirmed = false;
    try {
        confirmed = m_store.preparationConfirmations(m_currentExamId)
                        .value(code)
                        .toObject()
                        .value(QStringLiteral("confirmed"))
                        .toBool(false);
    } catch (const std::exception &) {
        // If the confirmations cannot be read, the box is shown unticked, so an unreadable record
        // does not look like a confirmed step.
        confirmed = false;
    }
    box->setChecked(confirmed);
}

void Workspace::openStepFromNavigator(int index)
{
    if (index >= 0 && index < m_tabs->count() && m_tabs->isTabEnabled(index)) {
        m_tabs->setCurrentIndex(index);
        return;
    }
    // Reached when the target tab is missing or locked. The pointer is set, because the signal
    // that leads here comes from the workflow page itself.
    m_workflow->showDestinationLocked();
}

// Called with true when a page starts an activity and with false when it ends. While active, the
// exam, case and examinee cannot be changed under the running page.
void Workspace::lockNavigationFor(QWidget *page, bool active)
{
    m_openWorkflow->setEnabled(!active);
    if (active) {
        // The hardware page leaves its own tab as it is and only locks the others. Any other page
        // also has its own tab enabled explicitly: with five tabs and the page at 3, tabs 0, 1, 2
        // and 4 are locked and 3 is opened.
        const bool hardwareLab = page == m_hardwareLab;
        const int pageTab = tabOf(page);
        for (int i = 0; i < m_tabs->count(); ++i) {
            if (hardwareLab) {
                if (i != pageTab)
                    setTabEnabled(i, false);
            } else {
                setTabEnabled(i, i == pageTab);
            }
        }
        m_examSelector->setEnabled(false);
        m_caseSelector->setEnabled(false);
        m_examineeSelector->setEnabled(false);
        m_createExam->setEnabled(false);
        syncSectionSelector();
        return;
    }
    // All tabs are opened first, and setting the exam again comes after, so whatever that step
    // decides about the tabs is not overwritten by this loop.
    for (int i = 0; i < m_tabs->count(); ++i)
        setTabEnabled(i, true);
    setCurrentExamFromSignal();
}

// Does nothing when the window has a normal tab bar. Otherwise it copies the open tab and the
// locks into the list, and runs after both a tab change and a lock.
void Workspace::syncSectionSelector()
{
    if (!m_sectionSelector)
        return;
    // Without the block, setting the index would call the list's own handler, which calls this
    // method again. The earlier block state is restored in case a caller had already blocked the
    // signals.
    const bool wasBlocked = m_sectionSelector->blockSignals(true);
    m_sectionSelector->setCurrentIndex(m_tabs->currentIndex());
    // Locked pages are disabled entry by entry, which works on the standard item model a QComboBox
    // has by default. With another model only the selection is synchronized.
    if (auto *model = qobject_cast<QStandardItemModel *>(m_sectionSelector->model())) {
        for (int i = 0; i < m_sectionSelector->count(); ++i)
            if (QStandardItem *item = model->item(i))
                item->setEnabled(i < m_tabs->count() && m_tabs->isTabEnabled(i));
    }
    m_sectionSelector->blockSignals(wasBlocked);
}

// The text is returned exactly as typed, so it may be empty or hold only spaces. It is read at the
// time of use, which lets a confirmation carry the name in the field at the click.
QString Workspace::attributionText() const
{
    return m_attribution->text();
}

}
