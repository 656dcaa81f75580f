-- Versioned report snapshots of an incident; a save always adds a new version.

CREATE TABLE report_snapshots (
    report_snapshot_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL REFERENCES incidents (incident_id),
    exam_id INTEGER REFERENCES kestrilon_exams (exam_id),
    finding_id INTEGER REFERENCES findings (finding_id),
    report_version INTEGER NOT NULL DEFAULT 1 CHECK (report_version >= 1),
    report_status TEXT NOT NULL DEFAULT 'draft' CHECK (length(report_status) <= 30),
    snapshot_html TEXT NOT NULL,
    governance_summary_snapshot TEXT,
    finalized_by TEXT,
    finalized_at TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX ix_report_snapshots_incident_version ON report_snapshots (incident_id, report_version DESC);
CREATE INDEX ix_report_snapshots_exam ON report_snapshots (exam_id);
