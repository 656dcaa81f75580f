-- Examiner profiles: immutable numbered revisions of an examiner's declared
-- profile, the profile revision pinned to an examination when its identity is
-- frozen, and the profile revisions attributed to each finding version.

CREATE TABLE office_examiner_profiles (
    account_uuid TEXT NOT NULL,
    revision INTEGER NOT NULL,
    protected_profile BLOB NOT NULL,
    saved_by_user_id INTEGER NOT NULL REFERENCES workflow_users (workflow_user_id),
    saved_by_account_uuid TEXT NOT NULL,
    saved_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (account_uuid, revision)
);

CREATE TABLE office_examiner_exam_profiles (
    exam_id INTEGER PRIMARY KEY REFERENCES kestrilon_exams (exam_id),
    account_uuid TEXT NOT NULL,
    profile_revision INTEGER NOT NULL,
    FOREIGN KEY (account_uuid, profile_revision) REFERENCES office_examiner_profiles (account_uuid, revision)
);

CREATE TABLE finding_examiner_profiles (
    finding_id INTEGER NOT NULL,
    finding_revision INTEGER NOT NULL,
    attribution_role TEXT NOT NULL CHECK (attribution_role IN ('assigned_examiner', 'author')),
    account_uuid TEXT NOT NULL,
    profile_revision INTEGER NOT NULL,
    PRIMARY KEY (finding_id, finding_revision, attribution_role),
    FOREIGN KEY (finding_id, finding_revision) REFERENCES finding_versions (finding_id, revision),
    FOREIGN KEY (account_uuid, profile_revision) REFERENCES office_examiner_profiles (account_uuid, revision)
);

CREATE TRIGGER trg_office_examiner_profiles_insert_guard
BEFORE INSERT ON office_examiner_profiles
WHEN NEW.revision IS NOT (SELECT COALESCE(MAX(revision), 0) + 1 FROM office_examiner_profiles
                          WHERE account_uuid = NEW.account_uuid)
    OR NOT EXISTS (
        SELECT 1 FROM workflow_users u
        JOIN workflow_account_identities a ON a.workflow_user_id = u.workflow_user_id
        WHERE a.account_uuid = NEW.account_uuid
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
            AND (EXISTS (SELECT 1 FROM workflow_user_roles r
                         WHERE r.workflow_user_id = s.workflow_user_id
                             AND r.role_code = 'admin' AND r.active_flag = 1)
                 OR (sa.account_uuid = NEW.account_uuid
                     AND EXISTS (SELECT 1 FROM workflow_user_roles r
                                 WHERE r.workflow_user_id = s.workflow_user_id
                                     AND r.role_code = 'examiner' AND r.active_flag = 1))))
BEGIN
    SELECT RAISE(ABORT, 'Examiner profile revision or saving account is invalid');
END;

CREATE TRIGGER trg_office_examiner_profiles_no_update
BEFORE UPDATE ON office_examiner_profiles
BEGIN
    SELECT RAISE(ABORT, 'Examiner profile revisions cannot be overwritten');
END;

CREATE TRIGGER trg_office_examiner_profiles_no_delete
BEFORE DELETE ON office_examiner_profiles
BEGIN
    SELECT RAISE(ABORT, 'Examiner profile revisions cannot be deleted');
END;

CREATE TRIGGER trg_office_examiner_exam_profiles_insert_guard
BEFORE INSERT ON office_examiner_exam_profiles
WHEN EXISTS (SELECT 1 FROM office_examiner_exam_profiles p WHERE p.exam_id = NEW.exam_id)
    OR NOT EXISTS (SELECT 1 FROM office_exam_identities b
                   WHERE b.exam_id = NEW.exam_id AND b.examiner_account_uuid = NEW.account_uuid)
    OR NOT EXISTS (SELECT 1 FROM office_examiner_profiles p
                   WHERE p.account_uuid = NEW.account_uuid AND p.revision = NEW.profile_revision)
    OR NOT EXISTS (SELECT 1 FROM kestrilon_exams e
                   WHERE e.exam_id = NEW.exam_id
                       AND COALESCE(e.legacy_session_id, 0) = 0
                       AND e.exam_status IN ('draft', 'prepared'))
    OR EXISTS (SELECT 1 FROM findings f WHERE f.exam_id = NEW.exam_id)
BEGIN
    SELECT RAISE(ABORT, 'Examiner profile pin is invalid');
END;

CREATE TRIGGER trg_office_examiner_exam_profiles_no_update
BEFORE UPDATE ON office_examiner_exam_profiles
BEGIN
    SELECT RAISE(ABORT, 'Examiner profile pins cannot be overwritten');
END;

CREATE TRIGGER trg_office_examiner_exam_profiles_no_delete
BEFORE DELETE ON office_examiner_exam_profiles
BEGIN
    SELECT RAISE(ABORT, 'Examiner profile pins cannot be deleted');
END;

CREATE TRIGGER trg_finding_versions_examiner_profiles
AFTER INSERT ON finding_versions
BEGIN
    INSERT INTO finding_examiner_profiles (finding_id, finding_revision, attribution_role, account_uuid, profile_revision)
    SELECT NEW.finding_id, NEW.revision, 'assigned_examiner', p.account_uuid, p.profile_revision
    FROM office_examiner_exam_profiles p
    JOIN office_exam_identities b ON b.exam_id = p.exam_id AND b.examiner_account_uuid = p.account_uuid
    WHERE p.exam_id = NEW.exam_id;
    INSERT INTO finding_examiner_profiles (finding_id, finding_revision, attribution_role, account_uuid, profile_revision)
    SELECT NEW.finding_id, NEW.revision, 'author', NEW.saved_by_account_uuid, latest.revision
    FROM (SELECT MAX(p.revision) AS revision FROM office_examiner_profiles p
          WHERE p.account_uuid = NEW.saved_by_account_uuid) AS latest
    WHERE NEW.saved_by_account_uuid <> '' AND latest.revision IS NOT NULL;
END;

CREATE TRIGGER trg_finding_examiner_profiles_insert_guard
BEFORE INSERT ON finding_examiner_profiles
WHEN NOT EXISTS (SELECT 1 FROM finding_versions v
                 WHERE v.finding_id = NEW.finding_id AND v.revision = NEW.finding_revision)
    OR NOT EXISTS (SELECT 1 FROM office_examiner_profiles p
                   WHERE p.account_uuid = NEW.account_uuid AND p.revision = NEW.profile_revision)
BEGIN
    SELECT RAISE(ABORT, 'Finding examiner attribution is invalid');
END;

CREATE TRIGGER trg_finding_examiner_profiles_no_update
BEFORE UPDATE ON finding_examiner_profiles
BEGIN
    SELECT RAISE(ABORT, 'Finding examiner attributions are immutable');
END;

CREATE TRIGGER trg_finding_examiner_profiles_no_delete
BEFORE DELETE ON finding_examiner_profiles
BEGIN
    SELECT RAISE(ABORT, 'Finding examiner attributions are retained');
END;
