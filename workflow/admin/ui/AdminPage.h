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
// right under the two online-help buttons. Sections are built once and never recreated.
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

    void addSection(const char *title, QWidget *page);

    WorkflowService *m_service;
    QListWidget *m_navigation;
    QStackedWidget *m_stack;
    ManualsPage *m_manuals;
    ControlledVocabularyPage *m_vocabulary;
    GovernanceDashboardPage *m_governance;
    OperationalAnalyticsPage *m_analytics;
    QuestionRulesPage *m_questionRules;
    WorkflowPolicyRulesPage *m_policies;
    ReviewedChangeEscalationRulesPage *m_escalations;
    IssueTemplatesPage *m_issueTemplates;
    QuestionTemplatesPage *m_questionTemplates;
    JurisdictionRulesPage *m_jurisdictions;
    WorkflowUsersPage *m_users;
    ExaminerSettingsPage *m_settings;
    SystemHealthPage *m_health;
    CompanySetupPage *m_company = nullptr;
    QSet<int> m_officeStale;
};
