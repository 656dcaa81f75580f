/*
 * Puts the work areas of one incident on tabs and keeps them in step with the snapshot held by the
 * model. Loading fills the model and populateTabs hands the snapshot out; saving runs the other
 * way, with collectWorkspace gathering details, persons, facts and issues before the model stores
 * them. Other tabs signal their changes, after which the page reads the incident anew and puts
 * back what was typed elsewhere. Unsaved input is found from a clean copy of the details, marks
 * for edited lists and the forms' own answers. Boxes can outlive the page, so several paths check
 * a guard after them.
 */
#include "workflow/incident/ui/IncidentWorkspacePage.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "classic/window/LiveExamWindow.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/service/WorkflowResultText.h"
#include "workflow/exam/ui/PostExamAnalyticsTab.h"
#include "workflow/exam/ui/ReportTab.h"
#include "workflow/incident/IncidentWorkspaceStatus.h"
#include "workflow/exam/ui/ConsentComplianceTab.h"
#include "workflow/exam/ui/ExamPlanTab.h"
#include "workflow/exam/ui/ExamPreparationTab.h"
#include "workflow/exam/ui/ExamsTab.h"
#include "workflow/exam/ui/FindingsTab.h"
#include "workflow/exam/ui/SuitabilityTab.h"
#include "workflow/exam/ui/PretestReviewTab.h"
#include "workflow/exam/ui/QuestionDesignTab.h"
#include "workflow/incident/ui/AttachmentsTab.h"
#include "workflow/incident/ui/AuditTab.h"
#include "workflow/incident/ui/FactsTab.h"
#include "workflow/incident/ui/IncidentDetailsTab.h"
#include "workflow/incident/ui/IncidentWorkflowDialog.h"
#include "workflow/incident/ui/IncidentWorkspaceHeader.h"
#include "workflow/incident/ui/IssuesTab.h"
#include "workflow/incident/ui/LinkedPersonsTab.h"
#include "workflow/incident/ui/WorkflowProgressBanner.h"
#include "workflow/incident/ui/WorkspaceReadinessBanner.h"
#include "workflow/service/OfficeReadWorker.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/OnlineHelp.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVariant>
#include <QVBoxLayout>

namespace {

// Tab indexes (0-based) of the places the exam operations open.
constexpr int kDetailsTab = 0;
// These numbers must match the order of incidentWorkspaceTabTitles(): the constructor uses them as
// slots beside the titles, and showTab uses them as tab indexes. A wrong number would put a tab
// under another tab's title.
constexpr int kPersonsTab = 1;
constexpr int kFactsTab = 2;
constexpr int kIssuesTab = 3;
constexpr int kSuitabilityTab = 6;
constexpr int kConsentTab = 7;
constexpr int kExamPlanTab = 8;
// The numbers decide the place, not the order of declaration: question design is the fifth tab
// although it is declared after the exam plan.
constexpr int kQuestionDesignTab = 4;
constexpr int kPretestReviewTab = 5;
constexpr int kExamPreparationTab = 9;
constexpr int kExamsTab = 10;
constexpr int kFindingsTab = 11;
constexpr int kAnalyticsTab = 12;
constexpr int kReportTab = 13;
constexpr int kAttachmentsTab = 14;
constexpr int kAuditTab = 15;

// Kept untranslated; each use passes it through trInterface.
const char *const kIncidentWorkspacePageTitle = "Incident Workspace";

// The fields by which an edited details form is told from a clean one. Both sides of a comparison
// come from here, so the order is free, but a field the form edits and this list lacks could
// change without the page counting it as unsaved.
QStringList formFields(const IncidentRecord &r)
{
    return {r.case_number,           r.incident_title,    r.incident_type,          r.allegation_summary,
            r.full_narrative,        r.incident_datetime_from, r.incident_datetime_to, r.reported_datetime,
            r.location_name,         r.location_details,  r.city,                   r.country,
            r.known_facts,           r.disputed_facts,    r.unresolved_issue,       r.primary_action_verb,
            r.target_object,         r.target_person,     r.event_scope_statement,  r.out_of_scope_statement,
            r.case_status};
}

} // namespace

// The tabs receive m_ask while they are built, so it must be initialised before them; the order of
// the member declarations in the class decides that, not the order written here.
IncidentWorkspacePage::IncidentWorkspacePage(WorkflowService *service, LiveExamWindow *window, QWidget *parent,
                                             AskUser *ask)
    : QWidget(parent),
      m_service(service),
      m_window(window),
      m_ask(&MessageBoxAskUser::orDefault(ask)),
      m_model(service),
      m_header(new IncidentWorkspaceHeader(this)),
      m_readiness(new WorkspaceReadinessBanner(this)),
      m_progress(new WorkflowProgressBanner(this)),
      m_tabs(new QTabWidget(this)),
      m_detailsTab(new IncidentDetailsTab(service, this)),
      m_personsTab(new LinkedPersonsTab(service, this, m_ask)),
      m_factsTab(new FactsTab(this, m_ask)),
      m_issuesTab(new IssuesTab(service, this, m_ask)),
      m_suitabilityTab(new SuitabilityTab(service, this, m_ask)),
      m_consentTab(new ConsentComplianceTab(service, this, m_ask)),
      m_examPlanTab(new ExamPlanTab(service, this, m_ask)),
      m_questionDesignTab(new QuestionDesignTab(service, this, m_ask)),
      m_pretestReviewTab(new PretestReviewTab(service, this, m_ask)),
      m_examPreparationTab(new ExamPreparationTab(service, window, this, m_ask)),
      m_examsTab(new ExamsTab(window, this, m_ask)),
      m_findingsTab(new FindingsTab(service, this, m_ask)),
      m_analyticsTab(new PostExamAnalyticsTab(service, this, m_ask)),
      m_reportTab(new ReportTab(service, this, m_ask)),
      m_attachmentsTab(new AttachmentsTab(service, this, m_ask)),
      m_auditTab(new AuditTab(this))
{
    setLayoutDirection(uiLayoutDirection());

    const QVector<const char *> &titles = incidentWorkspaceTabTitles();
    // One slot for each title, filled by index. The list is as long as the titles, and the highest
    // slot written below is 15, so at least 16 titles are needed.
    QVector<QWidget *> built(titles.size(), nullptr);
    built[kDetailsTab] = m_detailsTab;
    built[kPersonsTab] = m_personsTab;
    built[kFactsTab] = m_factsTab;
    built[kIssuesTab] = m_issuesTab;
    built[kSuitabilityTab] = m_suitabilityTab;
    built[kConsentTab] = m_consentTab;
    built[kExamPlanTab] = m_examPlanTab;
    built[kQuestionDesignTab] = m_questionDesignTab;
    built[kPretestReviewTab] = m_pretestReviewTab;
    built[kExamPreparationTab] = m_examPreparationTab;
    built[kExamsTab] = m_examsTab;
    built[kFindingsTab] = m_findingsTab;
    built[kAnalyticsTab] = m_analyticsTab;
    built[kReportTab] = m_reportTab;
    built[kAttachmentsTab] = m_attachmentsTab;
    built[kAuditTab] = m_auditTab;
    for (int i = 0; i < titles.size(); ++i) {
        QWidget *tab = built.at(i);
        // With slots 0 to 15 filled above, this is reached only for a title beyond them.
        if (!tab) {
            // A work area whose tab is not part of this page yet: an empty titled place.
            tab = new QWidget(this);
            tab->setProperty("emptyPlace", true);
        }
        const int index = m_tabs->addTab(tab, trInterface(titles.at(i)));
        // The untranslated title stays with the tab as its data. It serves as the help key and as
        // the name unsavedTabs returns, so neither depends on the interface language.
        m_tabs->tabBar()->setTabData(index, QString::fromLatin1(titles.at(i)));
        // Tabs that do not implement the form interface are skipped. The forms are kept in tab
        // order, which typedInput and restoreTypedInput rely on to match input to its form.
        if (auto *form = dynamic_cast<UnsavedInputForm *>(tab))
            m_forms << form;
    }

    auto *save = new QPushButton(trInterface("Save Incident Workspace"), this);
    auto *reload = new QPushButton(trInterface("Reload"), this);
    auto *contextHelp = new QPushButton(trInterface("Help for This Tab"), this);
    auto *helpHome = new QPushButton(trInterface("Open Online Help"), this);
    auto *legacy = new QPushButton(trInterface("Open Legacy Workflow Dialog"), this);
    connect(save, &QPushButton::clicked, this, &IncidentWorkspacePage::onSaveIncident);
    connect(reload, &QPushButton::clicked, this, &IncidentWorkspacePage::onReloadIncident);
    connect(contextHelp, &QPushButton::clicked, this, &IncidentWorkspacePage::onOpenContextHelp);
    connect(helpHome, &QPushButton::clicked, this, &IncidentWorkspacePage::onOpenHelpHome);
    connect(legacy, &QPushButton::clicked, this, &IncidentWorkspacePage::onOpenLegacyDialog);
    connect(m_header, &IncidentWorkspaceHeader::nextStepRequested, this,
            &IncidentWorkspacePage::onNextStepRequested);
    // Changes to persons, facts and issues are taken into the model and wait for the page's save.
    // The change signals of the later tabs lead to reloadAfterChange instead, which reads the
    // incident anew.
    connect(m_personsTab, &LinkedPersonsTab::casePersonsChanged, this,
            &IncidentWorkspacePage::onIncidentStructureChanged);
    connect(m_factsTab, &FactsTab::factsChanged, this, &IncidentWorkspacePage::onIncidentStructureChanged);
    connect(m_issuesTab, &IssuesTab::issuesChanged, this, &IncidentWorkspacePage::onIncidentStructureChanged);
    connect(m_suitabilityTab, &SuitabilityTab::suitabilityChanged, this, &IncidentWorkspacePage::onSuitabilityChanged);
    connect(m_consentTab, &ConsentComplianceTab::consentChanged, this, &IncidentWorkspacePage::onConsentChanged);
    connect(m_examPlanTab, &ExamPlanTab::examPlanChanged, this, &IncidentWorkspacePage::onExamPlanChanged);
    connect(m_questionDesignTab, &QuestionDesignTab::questionSetsChanged, this,
            &IncidentWorkspacePage::onQuestionSetsChanged);
    connect(m_pretestReviewTab, &PretestReviewTab::pretestReviewChanged, this,
            &IncidentWorkspacePage::onPretestReviewChanged);
    connect(m_examPreparationTab, &ExamPreparationTab::examsChanged, this, &IncidentWorkspacePage::onExamsChanged);
    connect(m_examsTab, &ExamsTab::refreshRequested, this, &IncidentWorkspacePage::onExamsChanged);
    connect(m_examsTab, &ExamsTab::openExamPreparationRequested, this,
            &IncidentWorkspacePage::onOpenExamPreparationRequested);
    connect(m_examsTab, &ExamsTab::openLiveExamRequested, this, &IncidentWorkspacePage::onOpenLiveExamRequested);
    connect(m_findingsTab, &FindingsTab::findingsChanged, this, &IncidentWorkspacePage::onFindingsChanged);
    connect(m_findingsTab, &FindingsTab::openReportRequested, this, &IncidentWorkspacePage::onOpenReportRequested);
    connect(m_analyticsTab, &PostExamAnalyticsTab::analyticsChanged, this, &IncidentWorkspacePage::onExamsChanged);
    connect(m_attachmentsTab, &AttachmentsTab::attachmentsChanged, this,
            &IncidentWorkspacePage::onAttachmentsChanged);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(save);
    buttons->addWidget(reload);
    buttons->addWidget(contextHelp);
    buttons->addWidget(helpHome);
    buttons->addStretch(1);
    buttons->addWidget(legacy);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_header);
    layout->addWidget(m_readiness);
    layout->addWidget(m_progress);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(buttons);

    // A start while the timer runs begins the wait again, so two saves one second apart lead to
    // one run, two seconds after the second.
    m_checksTimer = new QTimer(this);
    m_checksTimer->setSingleShot(true);
    m_checksTimer->setInterval(2000);
    connect(m_checksTimer, &QTimer::timeout, this, &IncidentWorkspacePage::storeChecksNow);

    // Comes last because it fills the tabs and reads the details form back, so all of them must
    // exist.
    clearWorkspace();
}

IncidentWorkspacePage::~IncidentWorkspacePage() = default;

// Starts the delayed run only when the result carries the warning that the consistency checks were
// put off. The warning is compared as the service words it, before translation, so a translated
// list would not match.
void IncidentWorkspacePage::storeChecksLater(const WorkflowResult &result)
{
    if (!result.warnings.contains(QString::fromLatin1(WorkflowService::consistencyChecksPutOffText())))
        return;
    m_checksIncident = m_model.incidentId();
    m_checksTimer->start();
}

void IncidentWorkspacePage::storeChecksNow()
{
    // Another incident shown since: its own load refreshed its checks; the one left waits for its
    // next open or save.
    if (!m_service || m_checksIncident <= 0 || m_checksIncident != m_model.incidentId()) {
        m_checksIncident = 0;
        return;
    }
    // Made on first need and then kept. It gets the database path, and the job below works with
    // the service the worker passes in, not with m_service.
    if (!m_checksWorker)
        m_checksWorker = std::make_unique<OfficeReadWorker>(m_service->databasePath());
    // Copied because m_checksIncident may name another incident by the time the answer arrives.
    const int incidentId = m_checksIncident;
    // The worker's load stores them, with the bounded retries a worker may wait out. The answer
    // comes only while the worker, which the page owns, lives.
    m_checksWorker->submit([this, incidentId](WorkflowService &service) -> std::function<void()> {
        IncidentWorkspaceSnapshot loaded;
        const WorkflowResult result = service.loadIncidentWorkspace(incidentId, loaded);
        // The loaded snapshot is dropped; only this answer counts. A load that failed gives false
        // and so ends the tries, until a later load or save asks for the checks again.
        const bool again =
            result.ok && result.warnings.contains(QString::fromLatin1(WorkflowService::consistencyChecksPutOffText()));
        // Only the answer for the incident still waited for may change the state. If 7 was
        // submitted and 9 has since been put off, the answer for 7 matches neither branch and
        // leaves the timer of 9 alone.
        return [this, incidentId, again] {
            if (again && incidentId == m_checksIncident)
                m_checksTimer->start();
            else if (incidentId == m_checksIncident)
                m_checksIncident = 0;
        };
    });
}

// Shows a blank incident without asking about unsaved input. The model is cleared first because
// populateTabs reads it, and markClean comes last because it reads the filled form.
void IncidentWorkspacePage::clearWorkspace()
{
    m_model.clear();
    populateTabs();
    markClean();
}

// Takes what the details form shows now as the unedited state, so it must follow populateTabs.
// Called over unsaved edits it would hide them from hasUnsavedChanges. The input of the other
// forms is not touched.
void IncidentWorkspacePage::markClean()
{
    // Read back through the form, so that what the form itself normalises is no change.
    m_cleanIncident = m_model.snapshot().incident;
    m_detailsTab->incident(m_cleanIncident);
    m_structureEdited = false;
    m_structureTabs.clear();
}

bool IncidentWorkspacePage::detailsOrStructureEdited() const
{
    if (m_structureEdited)
        return true;
    // The form writes onto a copy of the clean record, so a field it does not set compares equal.
    // A city changed from "A" to "B" counts as edited, and typing "A" again ends that; the
    // structure mark, by contrast, stays until markClean.
    IncidentRecord shown = m_cleanIncident;
    m_detailsTab->incident(shown);
    return formFields(shown) != formFields(m_cleanIncident);
}

bool IncidentWorkspacePage::hasUnsavedChanges() const
{
    return !unsavedTabs().isEmpty();
}

// Returns the untranslated titles in tab order; confirmLeave translates them for its box. An empty
// list means that nothing is unsaved, which is all hasUnsavedChanges asks.
QStringList IncidentWorkspacePage::unsavedTabs() const
{
    IncidentRecord shown = m_cleanIncident;
    m_detailsTab->incident(shown);
    const bool details = formFields(shown) != formFields(m_cleanIncident);
    QStringList titles;
    for (int i = 0; i < m_tabs->count(); ++i) {
        QWidget *tab = m_tabs->widget(i);
        const auto *form = dynamic_cast<const UnsavedInputForm *>(tab);
        // Three sources, since no single one covers all tabs: the compared details, the tabs that
        // signalled a list change, and the forms that answer for themselves. A tab that meets two
        // of them is still listed once.
        const bool edited = (tab == m_detailsTab && details) || m_structureTabs.contains(tab)
            || (form && form->hasUnsavedInput());
        if (edited)
            titles << m_tabs->tabBar()->tabData(i).toString();
    }
    // A structure change whose tab is not known still counts.
    if (titles.isEmpty() && m_structureEdited)
        titles << QString::fromLatin1(incidentWorkspaceTabTitles().at(kPersonsTab));
    return titles;
}

// True means the caller may replace what the page shows: nothing was unsaved, all of it was saved,
// or it was discarded. Cancel, a refused save and a page destroyed meanwhile give false.
bool IncidentWorkspacePage::confirmLeave()
{
    const QStringList unsaved = unsavedTabs();
    if (unsaved.isEmpty())
        return true;
    QStringList shownTitles;
    for (const QString &title : unsaved)
        shownTitles << trInterfaceText(title);
    const QPointer<IncidentWorkspacePage> alive(this);
    const AskUser::SaveChoice choice = m_ask->askSaveDiscardCancelOver(
        this, trInterface(kIncidentWorkspacePageTitle),
        trInterface("This incident has unsaved changes. Save them before leaving? Discard loses them.")
            + QStringLiteral("\n\n")
            + interfaceTextArgs("Unsaved input in: %1", {shownTitles.join(QStringLiteral(", "))}));
    // Events run while the box is open, so the page may be gone. After that no member may be
    // touched, whatever the choice was.
    if (!alive)
        return false;
    switch (choice) {
    case AskUser::SaveChoice::Save:
        return saveAllInput() && alive;
    case AskUser::SaveChoice::Discard:
        discardAllInput();
        return true;
    case AskUser::SaveChoice::Cancel:
        break;
    }
    return false;
}

// Stops at the first refusal. What was stored before it stays stored, so a false result can leave
// part of the input saved and the rest still in its forms.
bool IncidentWorkspacePage::saveAllInput()
{
    const QPointer<IncidentWorkspacePage> alive(this);
    // The incident first: the other forms' records hang on it, and its save keeps their input.
    if (detailsOrStructureEdited() || !m_model.isSaved()) {
        if (!saveWorkspace() || !alive)
            return false;
    }
    for (UnsavedInputForm *form : qAsConst(m_forms)) {
        // Asked when the form's turn comes, not beforehand, because an earlier save may have
        // changed what is still unsaved.
        if (!form->hasUnsavedInput())
            continue;
        const bool saved = form->saveUnsavedInput();
        if (!alive)
            return false;
        if (!saved) {
            // The refusal was shown; the tab that holds the input comes to the front.
            m_tabs->setCurrentWidget(dynamic_cast<QWidget *>(form));
            return false;
        }
    }
    // Looked up anew and not taken for granted: true promises that nothing unsaved is left.
    return !hasUnsavedChanges();
}

void IncidentWorkspacePage::discardAllInput()
{
    for (UnsavedInputForm *form : qAsConst(m_forms))
        form->discardUnsavedInput();
    // An incident that was never stored has nothing to read back. The empty failure sends it to
    // clearWorkspace, as a failed read does, so the page ends with either the stored incident or a
    // blank one.
    const WorkflowResult reloaded =
        m_model.isSaved() ? m_model.reload(m_model.incidentId()) : WorkflowResult::failure(QString());
    if (reloaded.ok) {
        populateTabs();
        markClean();
        storeChecksLater(reloaded);
    } else {
        clearWorkspace();
    }
}

// One entry for each form, also for a form without input, so that the positions in the list match
// those in m_forms.
QVector<TypedInput> IncidentWorkspacePage::typedInput() const
{
    QVector<TypedInput> typed;
    typed.reserve(m_forms.size());
    for (const UnsavedInputForm *form : m_forms)
        typed << form->typedInput();
    return typed;
}

// Matched by position, which holds because m_forms is filled only in the constructor. A shorter
// list leaves the remaining forms as they are.
void IncidentWorkspacePage::restoreTypedInput(const QVector<TypedInput> &typed)
{
    for (int i = 0; i < m_forms.size() && i < typed.size(); ++i)
        m_forms.at(i)->restoreTypedInput(typed.at(i));
}

// Writes the details and the three lists into the model's own snapshot and stores nothing. A
// removed row is no longer in its list, so the ids of removed rows are handed over beside them.
void IncidentWorkspacePage::collectWorkspace()
{
    IncidentWorkspaceSnapshot &snapshot = m_model.snapshot();
    m_detailsTab->incident(snapshot.incident);
    snapshot.casePersons = m_personsTab->casePersons();
    snapshot.facts = m_factsTab->facts();
    snapshot.issues = m_issuesTab->issues();
    m_model.setRemovedIds(m_personsTab->removedCasePersonIds(), m_factsTab->removedFactIds(),
                          m_issuesTab->removedIssueIds());
}

// With withIntake false the details, persons, facts and issues tabs are left alone, since filling
// them would overwrite edits not yet saved. The header and the other tabs are filled in both
// cases.
void IncidentWorkspacePage::populateTabs(bool withIntake)
{
    const IncidentWorkspaceSnapshot &snapshot = m_model.snapshot();
    m_header->setIncident(snapshot, m_model.vocabulary());
    m_header->updateNextStep(snapshot);
    if (withIntake) {
        m_detailsTab->setIncident(snapshot.incident);
        m_personsTab->setCasePersons(snapshot.casePersons);
        m_factsTab->setFacts(snapshot.facts);
        m_issuesTab->setWorkspace(snapshot.incident, snapshot.casePersons, snapshot.issues);
    }
    m_suitabilityTab->setWorkspace(snapshot.incident.incident_id, snapshot.casePersons, snapshot.suitabilityReviews);
    m_consentTab->setWorkspace(snapshot.incident.incident_id, snapshot.casePersons, snapshot.consents,
                               snapshot.jurisdictionRules);
    m_examPlanTab->setWorkspace(snapshot);
    m_questionDesignTab->setWorkspace(snapshot.incident.incident_id, snapshot.issues, snapshot.casePersons,
                                      snapshot.questionSets, snapshot.selectedQuestionSetId);
    m_pretestReviewTab->setWorkspace(snapshot.casePersons, snapshot.issues, snapshot.questionSets,
                                     snapshot.selectedQuestionSetId, snapshot.pretestReview, snapshot.questions,
                                     snapshot.questionReviews);
    m_examPreparationTab->setWorkspace(snapshot);
    m_examsTab->setWorkspace(snapshot);
    m_attachmentsTab->setWorkspace(snapshot);
    m_auditTab->setWorkspace(snapshot);
    m_readiness->setWorkspace(snapshot);
    m_progress->setWorkspace(snapshot);
    m_findingsTab->setWorkspace(snapshot);
    m_analyticsTab->setWorkspace(snapshot);
    m_reportTab->setWorkspace(snapshot);
}

// Replaces the forms without asking, so callers first settle or set aside unsaved input. On
// failure the tabs are not filled again and the marks for unsaved edits stay.
bool IncidentWorkspacePage::reloadIncident(int incidentId)
{
    const WorkflowResult result = m_model.reload(incidentId);
    if (!result.ok) {
        m_ask->warnOver(this, trInterface(kIncidentWorkspacePageTitle), trInterfaceText(result.message));
        return false;
    }
    populateTabs();
    markClean();
    storeChecksLater(result);
    return true;
}

void IncidentWorkspacePage::startNewIncident()
{
    clearWorkspace();
    showTab(kDetailsTab);
}

// The title kept as tab data, not the translated one on the tab. Without a current tab the result
// is empty.
QString IncidentWorkspacePage::currentHelpKey() const
{
    return m_tabs->tabBar()->tabData(m_tabs->currentIndex()).toString();
}

void IncidentWorkspacePage::showTab(int index)
{
    m_tabs->setCurrentIndex(index);
}

// False when the exam could not be loaded or the launch did not succeed; the preparation tab stays
// in front either way. If 7 is asked for and the tab still holds 5, the ids differ and nothing is
// launched.
bool IncidentWorkspacePage::openLiveExam(int examId)
{
    showTab(kExamPreparationTab);
    m_examPreparationTab->loadExam(examId);
    // A failed load leaves the previous exam in the tab: never launch another exam than asked.
    if (examId <= 0 || m_examPreparationTab->currentExam().exam_id != examId)
        return false;
    return m_examPreparationTab->launchLiveExam();
}

void IncidentWorkspacePage::openExamInPreparation(int examId)
{
    showTab(kExamPreparationTab);
    m_examPreparationTab->loadExam(examId);
}

void IncidentWorkspacePage::openExamInExams(int examId)
{
    showTab(kExamsTab);
    m_examsTab->selectExam(examId);
}

void IncidentWorkspacePage::openExamInFindings(int examId)
{
    showTab(kFindingsTab);
    m_findingsTab->selectExam(examId);
}

void IncidentWorkspacePage::openExamInAnalytics(int examId)
{
    showTab(kAnalyticsTab);
    m_analyticsTab->selectExam(examId);
}

void IncidentWorkspacePage::openExamInReport(int examId)
{
    showTab(kReportTab);
    m_reportTab->selectExam(examId);
}

bool IncidentWorkspacePage::openLegacyReview(int examId)
{
    showTab(kExamsTab);
    const QVector<ExamRecord> &exams = m_model.snapshot().exams;
    const auto exam = std::find_if(exams.cbegin(), exams.cend(),
                                   [examId](const ExamRecord &e) { return e.exam_id == examId; });
    // The end test must come first, since the next one reads through the iterator. An exam outside
    // the current snapshot, one without a legacy session and a page without an exam window all end
    // here with no message.
    if (exam == exams.cend() || exam->legacy_session_id <= 0 || !m_window)
        return false;
    QString message;
    const bool opened = m_window->openLegacyReview(exam->legacy_session_id, &message);
    // Shown whether or not the review opened, so a message may accompany a success as well as
    // explain a refusal.
    if (!message.isEmpty())
        m_ask->informOver(this, trInterface("Exams"), message);
    return opened;
}

void IncidentWorkspacePage::onSaveIncident()
{
    saveWorkspace();
}

// False does not always mean that nothing was stored: it is also returned when the page was
// destroyed while the confirmation was open or during incidentSaved.
bool IncidentWorkspacePage::saveWorkspace()
{
    collectWorkspace();
    const WorkflowResult result = m_model.save();
    if (!result.ok) {
        // The tabs keep their edits and the removed ids stay for the next save.
        m_ask->warnOver(this, trInterface(kIncidentWorkspacePageTitle), trInterfaceText(result.message));
        return false;
    }
    // The other tabs' forms keep what was typed into them.
    const QVector<TypedInput> typed = typedInput();
    // The typed input has to be read before this call and put back after it, because filling the
    // tabs may replace it.
    populateTabs();
    markClean();
    restoreTypedInput(typed);
    storeChecksLater(result);
    QPointer<IncidentWorkspacePage> alive(this);
    QString text = trInterface("Incident workspace saved.");
    if (!result.warnings.isEmpty()) {
        text += QStringLiteral("\n\n") + trInterface("Warnings:") + QLatin1Char('\n');
        for (const QString &warning : result.warnings)
            text += workflowResultText(warning) + QLatin1Char('\n');
    }
    // The confirmation first: whatever the save refreshes elsewhere comes after it.
    m_ask->informOver(this, trInterface(kIncidentWorkspacePageTitle), text);
    // The snapshot and the signal belong to the page, so neither may be used once the box has
    // outlived it.
    if (!alive)
        return false;
    emit incidentSaved();
    return alive;
}

void IncidentWorkspacePage::onReloadIncident()
{
    // Reload replaces every form: typed input is asked about first.
    const QPointer<IncidentWorkspacePage> alive(this);
    if (!confirmLeave() || !alive)
        return;
    // Without a stored incident there is no id to read, so the model's present snapshot is shown
    // again.
    if (!m_model.isSaved()) {
        populateTabs();
        return;
    }
    reloadIncident(m_model.incidentId());
}

void IncidentWorkspacePage::onOpenLegacyDialog()
{
    if (!m_service)
        return;
    // On the heap behind a guard: the page may be destroyed while the dialog runs.
    QPointer<IncidentWorkspacePage> alive(this);
    // The page is the dialog's parent and destroys it along with itself. The guard then turns
    // null, which the lines after the run allow for.
    QPointer<IncidentWorkflowDialog> dialog = new IncidentWorkflowDialog(m_service, this, m_ask);
    m_ask->runDialog(*dialog);
    // Read before the dialog is deleted. Only a stored save makes the reload below worthwhile.
    const bool saved = dialog && dialog->hasSaved();
    delete dialog.data();
    if (alive && saved)
        showChangesSavedElsewhere();
}

// Does nothing while the page holds unsaved changes, because the reload would replace them.
void IncidentWorkspacePage::showChangesSavedElsewhere()
{
    // The forms show what was stored, so their next save does not carry the older values back.
    if (m_model.isSaved() && !hasUnsavedChanges())
        reloadIncident(m_model.incidentId());
}

void IncidentWorkspacePage::onNextStepRequested(const QString &stepCode)
{
    // A step code without a tab gives a negative index, and the click then changes nothing.
    const int index = incidentWorkspaceStepTab(stepCode);
    if (index >= 0)
        showTab(index);
}

// Collects at once so that the header, the next step and the readiness banner follow the edited
// lists before they are saved. An issue just added can thus already change the suggested step.
void IncidentWorkspacePage::onIncidentStructureChanged()
{
    collectWorkspace();
    const IncidentWorkspaceSnapshot &snapshot = m_model.snapshot();
    m_header->setIncident(snapshot, m_model.vocabulary());
    m_header->updateNextStep(snapshot);
    m_readiness->setWorkspace(snapshot);
    m_structureEdited = true;
    // The sender is the tab whose signal runs this slot; remembering it lets unsavedTabs name that
    // tab. Without a sender the flag above still counts the change.
    if (auto *tab = qobject_cast<QWidget *>(sender()))
        m_structureTabs.insert(tab);
    m_model.markStructureChanged();
}

void IncidentWorkspacePage::reloadAfterChange()
{
    // One tab stored its form: what is typed elsewhere on the page stays.
    if (m_model.isSaved()) {
        const QVector<TypedInput> typed = typedInput();
        // A full reload would overwrite unsaved details or lists, so with such edits only the
        // other tabs are refreshed.
        if (detailsOrStructureEdited())
            refreshKeepingIntake();
        else
            reloadIncident(m_model.incidentId());
        restoreTypedInput(typed);
    }
    // Sent even when the incident could not be read anew, so that listeners do not miss what a tab
    // has stored.
    emit incidentSaved();
}

void IncidentWorkspacePage::refreshKeepingIntake()
{
    // Must come first: the edits have to be in the model's snapshot before its incident and lists
    // are carried over below.
    collectWorkspace();
    IncidentWorkspaceSnapshot loaded;
    const WorkflowResult result = m_service->loadIncidentWorkspace(m_model.incidentId(), loaded);
    if (!result.ok) {
        m_ask->warnOver(this, trInterface(kIncidentWorkspacePageTitle), trInterfaceText(result.message));
        return;
    }
    // The page's copy of the incident and its lists stays the one they were loaded as, so that
    // their save still compares with what they were read from.
    IncidentWorkspaceSnapshot &snapshot = m_model.snapshot();
    // A fact added on the page but not yet saved is missing from the loaded lists; carrying over
    // the page's own list keeps it. Everything else in the snapshot comes from the fresh read.
    loaded.incident = snapshot.incident;
    loaded.casePersons = snapshot.casePersons;
    loaded.facts = snapshot.facts;
    loaded.issues = snapshot.issues;
    snapshot = std::move(loaded);
    // The intake tabs keep their edits, and markClean is left out on purpose of the same rule:
    // those edits still count as unsaved.
    populateTabs(false);
    storeChecksLater(result);
}

void IncidentWorkspacePage::onQuestionSetsChanged() { reloadAfterChange(); }
void IncidentWorkspacePage::onPretestReviewChanged() { reloadAfterChange(); }
void IncidentWorkspacePage::onSuitabilityChanged() { reloadAfterChange(); }
void IncidentWorkspacePage::onConsentChanged() { reloadAfterChange(); }
void IncidentWorkspacePage::onExamPlanChanged() { reloadAfterChange(); }
// Also serves the refresh request of the exams tab and the change signal of the analytics tab.
void IncidentWorkspacePage::onExamsChanged() { reloadAfterChange(); }
void IncidentWorkspacePage::onFindingsChanged() { reloadAfterChange(); }
void IncidentWorkspacePage::onAttachmentsChanged() { reloadAfterChange(); }

void IncidentWorkspacePage::onOpenExamPreparationRequested(int examId)
{
    openExamInPreparation(examId);
}

// The result is not used, so a launch that did not succeed changes nothing further here.
void IncidentWorkspacePage::onOpenLiveExamRequested(int examId)
{
    openLiveExam(examId);
}

void IncidentWorkspacePage::onOpenReportRequested(int examId)
{
    openExamInReport(examId);
}

void IncidentWorkspacePage::onOpenContextHelp()
{
    // The key is the untranslated title of the tab in front, so the same help page is chosen in
    // each interface language.
    openOnlineHelpTarget(m_service, this, incidentTabHelpPage(currentHelpKey()), *m_ask);
}

void IncidentWorkspacePage::onOpenHelpHome()
{
    openOnlineHelpTarget(m_service, this, QString(), *m_ask);
}
