/*
 * Makes the embedded migration scripts reachable and names them: initWorkflowMigrationResources
 * registers the resources, workflowMigrationFileNames gives the scripts in order, and
 * workflowMigrationResourcePath turns a name into a path that Qt can open.
 */
#include "workflow/migrations/MigrationResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE has to be expanded outside any namespace.
static void registerWorkflowMigrationResources()
{
    // The argument is the base name of the .qrc file, so renaming that file means changing it here
    // too.
    Q_INIT_RESOURCE(migrations);
}

void initWorkflowMigrationResources()
{
    registerWorkflowMigrationResources();
}

QStringList workflowMigrationFileNames()
{
    // The list order is the order of application, and nothing here sorts it or looks into the
    // resources. A new script therefore needs its own entry at the end as well as a place in the
    // resource file, under exactly the same name.
    return {
        QStringLiteral("001_workflow_foundation.sql"),
        QStringLiteral("002_workflow_schema_hardening.sql"),
        QStringLiteral("003_pretest_review_foundation.sql"),
        QStringLiteral("004_attachments_foundings_audit_support.sql"),
        QStringLiteral("005_admin_knowledge_settings.sql"),
        QStringLiteral("006_workflow_governance.sql"),
        QStringLiteral("007_pretest_governance_expansion.sql"),
        QStringLiteral("008_workflow_policy_controls.sql"),
        QStringLiteral("009_report_snapshots.sql"),
        QStringLiteral("010_operational_hardening.sql"),
        QStringLiteral("011_post_exam_analytics.sql"),
        QStringLiteral("012_exam_planning_foundation.sql"),
        QStringLiteral("013_chart_alignment_refinement.sql"),
        QStringLiteral("014_analytics_review_loop.sql"),
        QStringLiteral("015_reviewed_analytics_window_editing.sql"),
        QStringLiteral("016_reviewed_change_escalation_rules.sql"),
        QStringLiteral("017_workflow_identity_roles.sql"),
        QStringLiteral("018_workflow_authentication_sessions.sql"),
        QStringLiteral("019_online_help_settings.sql"),
        QStringLiteral("020_controlled_vocabulary.sql"),
        QStringLiteral("021_workflow_durable_identity.sql"),
        QStringLiteral("022_office_company.sql"),
        QStringLiteral("023_person_master.sql"),
        QStringLiteral("024_exam_identity.sql"),
        QStringLiteral("025_finding_history.sql"),
        QStringLiteral("026_examiner_profiles.sql"),
        QStringLiteral("027_analysis_summary_receipts.sql"),
        QStringLiteral("028_analysis_run_snapshots.sql"),
        QStringLiteral("029_report_analysis_bindings.sql"),
        QStringLiteral("030_session_device_outages.sql"),
        QStringLiteral("031_action_verb_base_forms.sql"),
    };
}

QString workflowMigrationResourcePath(const QString &fileName)
{
    // Plain joining without any check that the script exists: "009_report_snapshots.sql" gives
    // ":/workflow/migrations/009_report_snapshots.sql".
    return QStringLiteral(":/workflow/migrations/") + fileName;
}
