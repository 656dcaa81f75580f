-- Exam identity freeze: an unstarted examination is bound once to one examiner
-- account and to the person revision its participant is linked to. The binding
-- and the bound examination's incident, participant and identifier never change.

CREATE TABLE office_exam_identities (
    exam_id INTEGER PRIMARY KEY REFERENCES kestrilon_exams (exam_id),
    incident_id INTEGER NOT NULL REFERENCES incidents (incident_id),
    case_person_id INTEGER NOT NULL REFERENCES case_persons (case_person_id),
    person_uuid TEXT NOT NULL,
    person_revision INTEGER NOT NULL,
    examiner_user_id INTEGER NOT NULL REFERENCES workflow_users (workflow_user_id),
    examiner_account_uuid TEXT NOT NULL,
    examiner_display_name TEXT NOT NULL,
    saved_by_user_id INTEGER NOT NULL REFERENCES workflow_users (workflow_user_id),
    saved_by_account_uuid TEXT NOT NULL,
    saved_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (person_uuid, person_revision) REFERENCES office_person_versions (person_uuid, revision)
);

CREATE TRIGGER trg_office_exam_identities_insert_guard
BEFORE INSERT ON office_exam_identities
WHEN EXISTS (SELECT 1 FROM office_exam_identities b WHERE b.exam_id = NEW.exam_id)
    OR NOT EXISTS (SELECT 1 FROM kestrilon_exams e
                   WHERE e.exam_id = NEW.exam_id
                       AND e.incident_id = NEW.incident_id
                       AND e.case_person_id = NEW.case_person_id
                       AND COALESCE(e.legacy_session_id, 0) = 0
                       AND e.exam_status IN ('draft', 'prepared'))
    OR NOT EXISTS (SELECT 1 FROM office_person_case_links l
                   WHERE l.case_person_id = NEW.case_person_id
                       AND l.incident_id = NEW.incident_id
                       AND l.person_uuid = NEW.person_uuid
                       AND l.person_revision = NEW.person_revision)
    OR NOT EXISTS (
        SELECT 1 FROM workflow_users u
        JOIN workflow_account_identities a ON a.workflow_user_id = u.workflow_user_id
        WHERE u.workflow_user_id = NEW.examiner_user_id
            AND a.account_uuid = NEW.examiner_account_uuid
            AND u.display_name = NEW.examiner_display_name
            AND u.active_flag = 1 AND COALESCE(u.password_hash, '') <> ''
            AND EXISTS (SELECT 1 FROM workflow_user_roles r
                        WHERE r.workflow_user_id = u.workflow_user_id
                            AND r.role_code = 'examiner' AND r.active_flag = 1))
    OR NOT EXISTS (
        SELECT 1 FROM workflow_users s
        JOIN workflow_account_identities sa ON sa.workflow_user_id = s.workflow_user_id
        WHERE s.workflow_user_id = NEW.saved_by_user_id
            AND sa.account_uuid = NEW.saved_by_account_uuid
            AND s.active_flag = 1 AND COALESCE(s.password_hash, '') <> ''
            AND (s.workflow_user_id = NEW.examiner_user_id
                 OR EXISTS (SELECT 1 FROM workflow_user_roles r
                            WHERE r.workflow_user_id = s.workflow_user_id
                                AND r.role_code = 'admin' AND r.active_flag = 1)))
BEGIN
    SELECT RAISE(ABORT, 'Exam identity binding is invalid');
END;

CREATE TRIGGER trg_office_exam_identities_no_update
BEFORE UPDATE ON office_exam_identities
BEGIN
    SELECT RAISE(ABORT, 'Exam identity bindings cannot be overwritten');
END;

CREATE TRIGGER trg_office_exam_identities_no_delete
BEFORE DELETE ON office_exam_identities
BEGIN
    SELECT RAISE(ABORT, 'Exam identity bindings cannot be deleted');
END;

CREATE TRIGGER trg_kestrilon_exams_bound_identity
BEFORE UPDATE OF incident_id, case_person_id ON kestrilon_exams
WHEN EXISTS (SELECT 1 FROM office_exam_identities b
             WHERE b.exam_id = OLD.exam_id
                 AND (NEW.incident_id IS NOT b.incident_id OR NEW.case_person_id IS NOT b.case_person_id))
BEGIN
    SELECT RAISE(ABORT, 'Bound exam identity cannot be changed');
END;

CREATE TRIGGER trg_kestrilon_exams_bound_id
BEFORE UPDATE OF exam_id ON kestrilon_exams
WHEN NEW.exam_id IS NOT OLD.exam_id
    AND EXISTS (SELECT 1 FROM office_exam_identities b WHERE b.exam_id = OLD.exam_id)
BEGIN
    SELECT RAISE(ABORT, 'Bound exam identifier cannot be changed');
END;

CREATE TRIGGER trg_kestrilon_exams_bound_insert
BEFORE INSERT ON kestrilon_exams
WHEN EXISTS (SELECT 1 FROM office_exam_identities b WHERE b.exam_id = NEW.exam_id)
BEGIN
    SELECT RAISE(ABORT, 'Bound examination cannot be replaced');
END;

CREATE TRIGGER trg_kestrilon_exams_bound_delete
BEFORE DELETE ON kestrilon_exams
WHEN EXISTS (SELECT 1 FROM office_exam_identities b WHERE b.exam_id = OLD.exam_id)
BEGIN
    SELECT RAISE(ABORT, 'Bound examination cannot be deleted');
END;
