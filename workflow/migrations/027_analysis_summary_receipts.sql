-- One immutable receipt per analysis run: the summary texts as saved, under the
-- run's identifier and layer.

CREATE TABLE analysis_summary_receipts (
    run_uuid TEXT NOT NULL PRIMARY KEY CHECK (length(run_uuid) = 36),
    exam_id INTEGER NOT NULL REFERENCES kestrilon_exams (exam_id),
    layer TEXT NOT NULL CHECK (layer IN ('machine', 'reviewed')),
    analytics_status TEXT NOT NULL,
    physiological_summary TEXT NOT NULL,
    data_quality_summary TEXT NOT NULL,
    procedural_quality_summary TEXT NOT NULL,
    machine_interpretation TEXT NOT NULL,
    confidence_level TEXT NOT NULL,
    limitations_text TEXT NOT NULL,
    governance_snapshot TEXT NOT NULL,
    analytics_json TEXT NOT NULL,
    saved_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX ix_analysis_summary_receipts_exam_layer_saved ON analysis_summary_receipts (exam_id, layer, saved_at);

CREATE TRIGGER trg_analysis_summary_receipts_unique_run
BEFORE INSERT ON analysis_summary_receipts
WHEN EXISTS (SELECT 1 FROM analysis_summary_receipts r WHERE r.run_uuid = NEW.run_uuid)
BEGIN
    SELECT RAISE(ABORT, 'Analysis summary receipt already exists');
END;

CREATE TRIGGER trg_analysis_summary_receipts_no_update
BEFORE UPDATE ON analysis_summary_receipts
BEGIN
    SELECT RAISE(ABORT, 'Analysis summary receipt is immutable');
END;

CREATE TRIGGER trg_analysis_summary_receipts_no_delete
BEFORE DELETE ON analysis_summary_receipts
BEGIN
    SELECT RAISE(ABORT, 'Analysis summary receipt is retained');
END;
