#pragma once

#include <QString>

// One report_snapshots row as the program carries it, with the retained binding of a pinned
// report (both texts empty when the report is not pinned). pinned_by is not a column: on a save
// it is the performer written into a pin's audit row; a pinned snapshot read back through
// loadPinnedReportSnapshot carries its binding's contract there (empty when not pinned).
struct ReportSnapshotRecord
{
    int report_snapshot_id = 0;
    int incident_id = 0;
    int exam_id = 0;
    int finding_id = 0;
    int finding_revision = 0;
    int report_version = 1;
    QString report_status;
    QString snapshot_html;
    QString governance_summary_snapshot;
    QString finalized_by;
    int finalized_by_user_id = 0;
    QString finalized_by_role_code;
    QString finalized_at;
    QString created_at;
    QString updated_at;
    QString binding_json;
    QString html_sha256;
    QString pinned_by;
};
