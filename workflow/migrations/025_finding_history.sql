-- Finding history: every saved revision of a finding is kept as an immutable
-- version row together with the examination's context, and a report that names a
-- finding is tied to the exact revision it was written from.

ALTER TABLE findings ADD COLUMN revision INTEGER NOT NULL DEFAULT 0;
ALTER TABLE findings ADD COLUMN saved_by_user_id INTEGER;
ALTER TABLE findings ADD COLUMN saved_by_display_name TEXT NOT NULL DEFAULT '';

ALTER TABLE report_snapshots ADD COLUMN finding_revision INTEGER NOT NULL DEFAULT 0;

CREATE TABLE finding_versions (
    finding_id INTEGER NOT NULL REFERENCES findings (finding_id),
    revision INTEGER NOT NULL CHECK (revision >= 1),
    exam_id INTEGER NOT NULL REFERENCES kestrilon_exams (exam_id),
    incident_id INTEGER,
    legacy_session_id INTEGER,
    final_result TEXT,
    confidence_level TEXT,
    limitation_summary TEXT,
    recommendation_summary TEXT,
    finalized_by TEXT,
    finalized_by_user_id INTEGER,
    finalized_by_role_code TEXT,
    finalized_at TEXT,
    saved_by_user_id INTEGER,
    saved_by_account_uuid TEXT NOT NULL DEFAULT '',
    saved_by_display_name TEXT NOT NULL DEFAULT '',
    person_uuid TEXT NOT NULL DEFAULT '',
    person_revision INTEGER NOT NULL DEFAULT 0,
    examiner_user_id INTEGER,
    examiner_account_uuid TEXT NOT NULL DEFAULT '',
    examiner_display_name TEXT NOT NULL DEFAULT '',
    machine_analytics_json TEXT NOT NULL DEFAULT '',
    reviewed_analytics_json TEXT NOT NULL DEFAULT '',
    saved_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (finding_id, revision)
);

CREATE TABLE report_finding_versions (
    report_snapshot_id INTEGER PRIMARY KEY REFERENCES report_snapshots (report_snapshot_id),
    finding_id INTEGER NOT NULL,
    finding_revision INTEGER NOT NULL,
    saved_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (finding_id, finding_revision) REFERENCES finding_versions (finding_id, revision)
);

-- Findings saved before this history existed become revision one, kept as they
-- are: their author is not inferred. A finding whose examination no longer exists
-- gets no version row.
UPDATE findings SET revision = 1 WHERE revision = 0;

INSERT INTO finding_versions (
    finding_id, revision, exam_id, incident_id, legacy_session_id,
    final_result, confidence_level, limitation_summary, recommendation_summary,
    finalized_by, finalized_by_user_id, finalized_by_role_code, finalized_at,
    person_uuid, person_revision, examiner_user_id, examiner_account_uuid, examiner_display_name,
    machine_analytics_json, reviewed_analytics_json)
SELECT f.finding_id, f.revision, f.exam_id, e.incident_id, e.legacy_session_id,
    f.final_result, f.confidence_level, f.limitation_summary, f.recommendation_summary,
    f.finalized_by, f.finalized_by_user_id, f.finalized_by_role_code, f.finalized_at,
    COALESCE(b.person_uuid, ''), COALESCE(b.person_revision, 0), b.examiner_user_id,
    COALESCE(b.examiner_account_uuid, ''), COALESCE(b.examiner_display_name, ''),
    COALESCE((SELECT m.analytics_json FROM exam_analytics m WHERE m.exam_id = f.exam_id), ''),
    COALESCE((SELECT r.analytics_json FROM reviewed_exam_analytics r WHERE r.exam_id = f.exam_id), '')
FROM findings f
JOIN kestrilon_exams e ON e.exam_id = f.exam_id
LEFT JOIN office_exam_identities b ON b.exam_id = f.exam_id
ORDER BY f.finding_id;

INSERT INTO audit_log (entity_name, entity_id, action_type, new_value, performed_by, note)
SELECT 'finding_versions', finding_id, 'seed_revision', CAST(revision AS TEXT), '',
    'Existing finding preserved as revision one; author not inferred.'
FROM finding_versions ORDER BY finding_id;

CREATE TRIGGER trg_findings_insert_not_replaced
BEFORE INSERT ON findings
WHEN EXISTS (SELECT 1 FROM finding_versions v WHERE v.finding_id = NEW.finding_id)
BEGIN
    SELECT RAISE(ABORT, 'Finding cannot be replaced');
END;

CREATE TRIGGER trg_findings_insert_revision_one
BEFORE INSERT ON findings
WHEN NEW.revision IS NOT 1
BEGIN
    SELECT RAISE(ABORT, 'New finding requires revision one');
END;

CREATE TRIGGER trg_findings_insert_author
BEFORE INSERT ON findings
WHEN (NEW.saved_by_user_id IS NOT NULL
      OR EXISTS (SELECT 1 FROM office_exam_identities b WHERE b.exam_id = NEW.exam_id))
    AND NOT EXISTS (
        SELECT 1 FROM workflow_users u
        JOIN workflow_account_identities a ON a.workflow_user_id = u.workflow_user_id
        WHERE u.workflow_user_id = NEW.saved_by_user_id
            AND u.active_flag = 1 AND COALESCE(u.password_hash, '') <> ''
            AND u.display_name = NEW.saved_by_display_name
            AND EXISTS (SELECT 1 FROM workflow_user_roles r
                        WHERE r.workflow_user_id = u.workflow_user_id AND r.active_flag = 1
                            AND r.role_code IN ('admin', 'examiner', 'reviewer', 'supervisor')))
BEGIN
    SELECT RAISE(ABORT, 'Authenticated finding author required');
END;

CREATE TRIGGER trg_findings_update_context
BEFORE UPDATE ON findings
WHEN NEW.finding_id IS NOT OLD.finding_id
    OR NEW.exam_id IS NOT OLD.exam_id
    OR NEW.revision IS NOT OLD.revision + 1
BEGIN
    SELECT RAISE(ABORT, 'Finding context or revision is invalid');
END;

CREATE TRIGGER trg_findings_update_author
BEFORE UPDATE ON findings
WHEN (NEW.saved_by_user_id IS NOT NULL
      OR EXISTS (SELECT 1 FROM office_exam_identities b WHERE b.exam_id = NEW.exam_id))
    AND NOT EXISTS (
        SELECT 1 FROM workflow_users u
        JOIN workflow_account_identities a ON a.workflow_user_id = u.workflow_user_id
        WHERE u.workflow_user_id = NEW.saved_by_user_id
            AND u.active_flag = 1 AND COALESCE(u.password_hash, '') <> ''
            AND u.display_name = NEW.saved_by_display_name
            AND EXISTS (SELECT 1 FROM workflow_user_roles r
                        WHERE r.workflow_user_id = u.workflow_user_id AND r.active_flag = 1
                            AND r.role_code IN ('admin', 'examiner', 'reviewer', 'supervisor')))
BEGIN
    SELECT RAISE(ABORT, 'Authenticated finding author required');
END;

CREATE TRIGGER trg_findings_history_after_insert
AFTER INSERT ON findings
BEGIN
    SELECT RAISE(ABORT, 'Finding exam unavailable')
        WHERE NOT EXISTS (SELECT 1 FROM kestrilon_exams e WHERE e.exam_id = NEW.exam_id);
    INSERT INTO finding_versions (
        finding_id, revision, exam_id, incident_id, legacy_session_id,
        final_result, confidence_level, limitation_summary, recommendation_summary,
        finalized_by, finalized_by_user_id, finalized_by_role_code, finalized_at,
        saved_by_user_id, saved_by_account_uuid, saved_by_display_name,
        person_uuid, person_revision, examiner_user_id, examiner_account_uuid, examiner_display_name,
        machine_analytics_json, reviewed_analytics_json)
    SELECT NEW.finding_id, NEW.revision, NEW.exam_id, e.incident_id, e.legacy_session_id,
        NEW.final_result, NEW.confidence_level, NEW.limitation_summary, NEW.recommendation_summary,
        NEW.finalized_by, NEW.finalized_by_user_id, NEW.finalized_by_role_code, NEW.finalized_at,
        NEW.saved_by_user_id,
        COALESCE((SELECT a.account_uuid FROM workflow_account_identities a
                  WHERE a.workflow_user_id = NEW.saved_by_user_id), ''),
        NEW.saved_by_display_name,
        COALESCE(b.person_uuid, ''), COALESCE(b.person_revision, 0), b.examiner_user_id,
        COALESCE(b.examiner_account_uuid, ''), COALESCE(b.examiner_display_name, ''),
        COALESCE((SELECT m.analytics_json FROM exam_analytics m WHERE m.exam_id = NEW.exam_id), ''),
        COALESCE((SELECT r.analytics_json FROM reviewed_exam_analytics r WHERE r.exam_id = NEW.exam_id), '')
    FROM kestrilon_exams e
    LEFT JOIN office_exam_identities b ON b.exam_id = e.exam_id
    WHERE e.exam_id = NEW.exam_id;
    INSERT INTO audit_log (entity_name, entity_id, action_type, new_value, performed_by, note)
    VALUES ('finding_versions', NEW.finding_id, 'append_revision', CAST(NEW.revision AS TEXT),
            COALESCE(CAST(NEW.saved_by_user_id AS TEXT), ''),
            'Immutable finding revision saved; no recording modified.');
END;

CREATE TRIGGER trg_findings_history_after_update
AFTER UPDATE ON findings
BEGIN
    SELECT RAISE(ABORT, 'Finding exam unavailable')
        WHERE NOT EXISTS (SELECT 1 FROM kestrilon_exams e WHERE e.exam_id = NEW.exam_id);
    INSERT INTO finding_versions (
        finding_id, revision, exam_id, incident_id, legacy_session_id,
        final_result, confidence_level, limitation_summary, recommendation_summary,
        finalized_by, finalized_by_user_id, finalized_by_role_code, finalized_at,
        saved_by_user_id, saved_by_account_uuid, saved_by_display_name,
        person_uuid, person_revision, examiner_user_id, examiner_account_uuid, examiner_display_name,
        machine_analytics_json, reviewed_analytics_json)
    SELECT NEW.finding_id, NEW.revision, NEW.exam_id, e.incident_id, e.legacy_session_id,
        NEW.final_result, NEW.confidence_level, NEW.limitation_summary, NEW.recommendation_summary,
        NEW.finalized_by, NEW.finalized_by_user_id, NEW.finalized_by_role_code, NEW.finalized_at,
        NEW.saved_by_user_id,
        COALESCE((SELECT a.account_uuid FROM workflow_account_identities a
                  WHERE a.workflow_user_id = NEW.saved_by_user_id), ''),
        NEW.saved_by_display_name,
        COALESCE(b.person_uuid, ''), COALESCE(b.person_revision, 0), b.examiner_user_id,
        COALESCE(b.examiner_account_uuid, ''), COALESCE(b.examiner_display_name, ''),
        COALESCE((SELECT m.analytics_json FROM exam_analytics m WHERE m.exam_id = NEW.exam_id), ''),
        COALESCE((SELECT r.analytics_json FROM reviewed_exam_analytics r WHERE r.exam_id = NEW.exam_id), '')
    FROM kestrilon_exams e
    LEFT JOIN office_exam_identities b ON b.exam_id = e.exam_id
    WHERE e.exam_id = NEW.exam_id;
    INSERT INTO audit_log (entity_name, entity_id, action_type, new_value, performed_by, note)
    VALUES ('finding_versions', NEW.finding_id, 'append_revision', CAST(NEW.revision AS TEXT),
            COALESCE(CAST(NEW.saved_by_user_id AS TEXT), ''),
            'Immutable finding revision saved; no recording modified.');
END;

CREATE TRIGGER trg_findings_retained
BEFORE DELETE ON findings
WHEN EXISTS (SELECT 1 FROM finding_versions v WHERE v.finding_id = OLD.finding_id)
BEGIN
    SELECT RAISE(ABORT, 'Finding is retained');
END;

CREATE TRIGGER trg_finding_versions_insert_guard
BEFORE INSERT ON finding_versions
WHEN NOT EXISTS (SELECT 1 FROM findings f
                 WHERE f.finding_id = NEW.finding_id AND f.revision = NEW.revision AND f.exam_id = NEW.exam_id)
BEGIN
    SELECT RAISE(ABORT, 'Finding version does not match the saved finding');
END;

CREATE TRIGGER trg_finding_versions_no_update
BEFORE UPDATE ON finding_versions
BEGIN
    SELECT RAISE(ABORT, 'Finding versions are immutable');
END;

CREATE TRIGGER trg_finding_versions_no_delete
BEFORE DELETE ON finding_versions
BEGIN
    SELECT RAISE(ABORT, 'Finding versions are retained');
END;

CREATE TRIGGER trg_report_snapshots_finding_context
BEFORE INSERT ON report_snapshots
WHEN (NEW.finding_id IS NULL AND COALESCE(NEW.finding_revision, 0) <> 0)
    OR (NEW.exam_id IS NOT NULL
        AND NOT EXISTS (SELECT 1 FROM kestrilon_exams e
                        WHERE e.exam_id = NEW.exam_id AND e.incident_id = NEW.incident_id))
    OR (NEW.finding_id IS NOT NULL
        AND NOT EXISTS (SELECT 1 FROM findings f
                        JOIN kestrilon_exams e ON e.exam_id = f.exam_id
                        WHERE f.finding_id = NEW.finding_id
                            AND f.revision = NEW.finding_revision
                            AND f.exam_id = NEW.exam_id
                            AND e.incident_id = NEW.incident_id))
BEGIN
    SELECT RAISE(ABORT, 'Report finding revision or context changed; reload');
END;

CREATE TRIGGER trg_report_snapshots_finding_attribution
AFTER INSERT ON report_snapshots
WHEN NEW.finding_id IS NOT NULL
BEGIN
    INSERT INTO report_finding_versions (report_snapshot_id, finding_id, finding_revision)
    VALUES (NEW.report_snapshot_id, NEW.finding_id, NEW.finding_revision);
END;

CREATE TRIGGER trg_report_snapshots_attributed_no_update
BEFORE UPDATE ON report_snapshots
WHEN EXISTS (SELECT 1 FROM report_finding_versions rv WHERE rv.report_snapshot_id = OLD.report_snapshot_id)
BEGIN
    SELECT RAISE(ABORT, 'Report with preserved finding attribution is immutable');
END;

CREATE TRIGGER trg_report_snapshots_attributed_no_delete
BEFORE DELETE ON report_snapshots
WHEN EXISTS (SELECT 1 FROM report_finding_versions rv WHERE rv.report_snapshot_id = OLD.report_snapshot_id)
BEGIN
    SELECT RAISE(ABORT, 'Report with preserved finding attribution is retained');
END;

CREATE TRIGGER trg_report_finding_versions_insert_guard
BEFORE INSERT ON report_finding_versions
WHEN NOT EXISTS (SELECT 1 FROM report_snapshots r
                 WHERE r.report_snapshot_id = NEW.report_snapshot_id
                     AND r.finding_id = NEW.finding_id
                     AND r.finding_revision = NEW.finding_revision)
    OR NOT EXISTS (SELECT 1 FROM finding_versions v
                   WHERE v.finding_id = NEW.finding_id AND v.revision = NEW.finding_revision)
BEGIN
    SELECT RAISE(ABORT, 'Report finding attribution does not match the report');
END;

CREATE TRIGGER trg_report_finding_versions_no_update
BEFORE UPDATE ON report_finding_versions
BEGIN
    SELECT RAISE(ABORT, 'Report finding attributions are immutable');
END;

CREATE TRIGGER trg_report_finding_versions_no_delete
BEFORE DELETE ON report_finding_versions
BEGIN
    SELECT RAISE(ABORT, 'Report finding attributions are retained');
END;

CREATE TRIGGER trg_kestrilon_exams_finding_history
BEFORE DELETE ON kestrilon_exams
WHEN EXISTS (SELECT 1 FROM finding_versions v WHERE v.exam_id = OLD.exam_id)
BEGIN
    SELECT RAISE(ABORT, 'Examination with finding history is retained');
END;
