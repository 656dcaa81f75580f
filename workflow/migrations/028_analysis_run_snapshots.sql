-- The immutable full output of an atomic analysis run with the decoded inputs it
-- consumed, stored beside the run's receipt.

CREATE TABLE analysis_run_snapshots (
    run_uuid TEXT NOT NULL PRIMARY KEY REFERENCES analysis_summary_receipts (run_uuid),
    exam_id INTEGER NOT NULL,
    layer TEXT NOT NULL CHECK (layer IN ('machine', 'reviewed')),
    contract TEXT NOT NULL CHECK (contract = 'native-atomic-analysis-output-1'),
    output_json TEXT NOT NULL,
    output_sha256 TEXT NOT NULL CHECK (length(output_sha256) = 64),
    decoded_inputs BLOB NOT NULL CHECK (length(decoded_inputs) > 4),
    decoded_inputs_sha256 TEXT NOT NULL CHECK (length(decoded_inputs_sha256) = 64),
    saved_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX ix_analysis_run_snapshots_exam_layer_saved ON analysis_run_snapshots (exam_id, layer, saved_at);

CREATE TRIGGER trg_analysis_run_snapshots_receipt_context
BEFORE INSERT ON analysis_run_snapshots
WHEN NOT EXISTS (SELECT 1 FROM analysis_summary_receipts r
                 WHERE r.run_uuid = NEW.run_uuid AND r.exam_id = NEW.exam_id AND r.layer = NEW.layer)
BEGIN
    SELECT RAISE(ABORT, 'Analysis run receipt context mismatch');
END;

CREATE TRIGGER trg_analysis_run_snapshots_unique_run
BEFORE INSERT ON analysis_run_snapshots
WHEN EXISTS (SELECT 1 FROM analysis_run_snapshots s WHERE s.run_uuid = NEW.run_uuid)
BEGIN
    SELECT RAISE(ABORT, 'Analysis run already exists');
END;

CREATE TRIGGER trg_analysis_run_snapshots_no_update
BEFORE UPDATE ON analysis_run_snapshots
BEGIN
    SELECT RAISE(ABORT, 'Analysis run is immutable');
END;

CREATE TRIGGER trg_analysis_run_snapshots_no_delete
BEFORE DELETE ON analysis_run_snapshots
BEGIN
    SELECT RAISE(ABORT, 'Analysis run is retained');
END;
