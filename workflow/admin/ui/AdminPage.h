#pragma once

#include <QSet>
#include <QWidget>

class AskUser;
class CompanySetupPage;
class ControlledVocabularyPage;
class ExaminerSettingsPage;
class GovernanceDashboardPage;
class IssueTemplatesPage;
class JurisdictionRulesPage;
class ManualsPage;
class OperationalAnalyticsPage;
class QListWidget;
class QStackedWidget;
class QuestionRulesPage;
class QuestionTemplatesPage;
class ReviewedChangeEscalationRulesPage;
class SystemHealthPage;
class WorkflowPolicyRulesPage;
class WorkflowService;
class WorkflowUsersPage;

// The office's administration: fourteen sections listed on the left, the current one on the
// right under the two online-help buttons. A section is built when first shown (or asked for by
// `section`) and never recreated, so that opening the page builds and reads one section alone.
class AdminPage : public QWidget
{
    Q_OBJECT

public:
    explicit AdminPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);

    // A management route key ("company", "users", "settings", "backup"); false for any other.
    bool showSection(const QString &routeKey);
    void reloadAll();
    // The untranslated title of the current section (help pages are the same in every language).
    QString currentSectionKey() const;
    QString currentSectionTitle() const;
    bool hasUnsavedCompanyChanges() const;
    bool confirmDiscardStaffChanges();
    // Ends the office analytics computation in flight (the office is signing out).
    void stopReading();
    // The page of the section in `row` (0-13), built now if it was not yet; without showing it.
    QWidget *section(int row);

signals:
    void openIncidentRequested(int incidentId);
    void openAnalyticsRequested(int incidentId, int examId);
    void openFindingsRequested(int incidentId, int examId);
    void openReportRequested(int incidentId, int examId);

private slots:
    void onSectionChanged(int row);
    void onOpenSectionHelp();
    void onOpenHelpHome();

private:
    // Reloads the review queue or the analytics section when a reloadAll left it to be read on
    // showing, or always with `force`.
    void reloadOfficeSection(int row, bool force);

    void addSection(const char *title);
    // Reads the built section `row` as a reload of the whole page does.
    void reloadSection(int row);

    WorkflowService *m_service;
    AskUser *m_ask;
    QListWidget *m_navigation;
    QStackedWidget *m_stack;
    ManualsPage *m_manuals = nullptr;
    ControlledVocabularyPage *m_vocabulary = nullptr;
    GovernanceDashboardPage *m_governance = nullptr;
    OperationalAnalyticsPage *m_analytics = nullptr;
    QuestionRulesPage *m_questionRules = nullptr;
    WorkflowPolicyRulesPage *m_policies = nullptr;
    ReviewedChangeEscalationRulesPage *m_escalations = nullptr;
    IssueTemplatesPage *m_issueTemplates = nullptr;
    QuestionTemplatesPage *m_questionTemplates = nullptr;
    JurisdictionRulesPage *m_jurisdictions = nullptr;
    WorkflowUsersPage *m_users = nullptr;
    ExaminerSettingsPage *m_settings = nullptr;
    SystemHealthPage *m_health = nullptr;
    CompanySetupPage *m_company = nullptr;
    QSet<int> m_officeStale;
    // Sections not yet built when the page was reloaded: read when they are built.
    QSet<int> m_reloadPending;
};
