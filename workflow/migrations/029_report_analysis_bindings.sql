-- Pinned reports: the retained binding of a report snapshot to the exact finding
-- revision and analysis runs it was rendered from. Bindings and pinned reports
-- are never changed or removed.

CREATE TABLE report_analysis_bindings (
    report_snapshot_id INTEGER PRIMARY KEY REFERENCES report_snapshots (report_snapshot_id),
    contract TEXT NOT NULL CHECK (contract = 'native-pinned-analysis-report-1'),
    binding_json TEXT NOT NULL,
    html_sha256 TEXT NOT NULL CHECK (length(html_sha256) = 64),
    saved_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TRIGGER trg_report_analysis_bindings_unique
BEFORE INSERT ON report_analysis_bindings
WHEN EXISTS (SELECT 1 FROM report_analysis_bindings b WHERE b.report_snapshot_id = NEW.report_snapshot_id)
BEGIN
    SELECT RAISE(ABORT, 'Report analysis binding already exists');
END;

CREATE TRIGGER trg_report_analysis_bindings_attribution
BEFORE INSERT ON report_analysis_bindings
WHEN NOT EXISTS (SELECT 1 FROM report_finding_versions rv WHERE rv.report_snapshot_id = NEW.report_snapshot_id)
BEGIN
    SELECT RAISE(ABORT, 'Pinned report requires preserved finding attribution');
END;

CREATE TRIGGER trg_report_analysis_bindings_no_update
BEFORE UPDATE ON report_analysis_bindings
BEGIN
    SELECT RAISE(ABORT, 'Report analysis binding is immutable');
END;

CREATE TRIGGER trg_report_analysis_bindings_no_delete
BEFORE DELETE ON report_analysis_bindings
BEGIN
    SELECT RAISE(ABORT, 'Report analysis binding is retained');
END;

CREATE TRIGGER trg_report_snapshots_pinned_no_update
BEFORE UPDATE ON report_snapshots
WHEN EXISTS (SELECT 1 FROM report_analysis_bindings b WHERE b.report_snapshot_id = OLD.report_snapshot_id)
BEGIN
    SELECT RAISE(ABORT, 'Pinned report is immutable');
END;

CREATE TRIGGER trg_report_snapshots_pinned_no_delete
BEFORE DELETE ON report_snapshots
WHEN EXISTS (SELECT 1 FROM report_analysis_bindings b WHERE b.report_snapshot_id = OLD.report_snapshot_id)
BEGIN
    SELECT RAISE(ABORT, 'Pinned report is retained');
END;
