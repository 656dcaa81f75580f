-- Person master: immutable numbered revisions of a protected person profile, and
-- the one explicit link of a case participant to one revision of one person.

CREATE TABLE office_person_versions (
    person_uuid TEXT NOT NULL,
    revision INTEGER NOT NULL,
    protected_profile BLOB NOT NULL,
    saved_by_user_id INTEGER NOT NULL REFERENCES workflow_users (workflow_user_id),
    saved_by_account_uuid TEXT NOT NULL,
    saved_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (person_uuid, revision)
);

CREATE TABLE office_person_case_links (
    case_person_id INTEGER PRIMARY KEY REFERENCES case_persons (case_person_id),
    incident_id INTEGER NOT NULL REFERENCES incidents (incident_id),
    person_uuid TEXT NOT NULL,
    person_revision INTEGER NOT NULL,
    linked_by_user_id INTEGER NOT NULL REFERENCES workflow_users (workflow_user_id),
    linked_by_account_uuid TEXT NOT NULL,
    linked_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (person_uuid, person_revision) REFERENCES office_person_versions (person_uuid, revision)
);

CREATE INDEX ix_office_person_case_links_person ON office_person_case_links (person_uuid, incident_id, case_person_id);

CREATE TRIGGER trg_office_person_versions_insert_guard
BEFORE INSERT ON office_person_versions
WHEN NEW.revision IS NOT (SELECT COALESCE(MAX(revision), 0) + 1 FROM office_person_versions
                          WHERE person_uuid = NEW.person_uuid)
    OR NOT EXISTS (
        SELECT 1 FROM workflow_users u
        JOIN workflow_account_identities a ON a.workflow_user_id = u.workflow_user_id
        WHERE u.workflow_user_id = NEW.saved_by_user_id
            AND a.account_uuid = NEW.saved_by_account_uuid
            AND u.active_flag = 1 AND COALESCE(u.password_hash, '') <> ''
            AND EXISTS (SELECT 1 FROM workflow_user_roles r
                        WHERE r.workflow_user_id = u.workflow_user_id
                            AND r.role_code IN ('admin', 'examiner') AND r.active_flag = 1))
BEGIN
    SELECT RAISE(ABORT, 'Person revision or saving account is invalid');
END;

CREATE TRIGGER trg_office_person_versions_no_update
BEFORE UPDATE ON office_person_versions
BEGIN
    SELECT RAISE(ABORT, 'Person revisions cannot be overwritten');
END;

CREATE TRIGGER trg_office_person_versions_no_delete
BEFORE DELETE ON office_person_versions
BEGIN
    SELECT RAISE(ABORT, 'Person revisions cannot be deleted');
END;

CREATE TRIGGER trg_office_person_case_links_insert_guard
BEFORE INSERT ON office_person_case_links
WHEN NOT EXISTS (SELECT 1 FROM case_persons c
                 WHERE c.case_person_id = NEW.case_person_id AND c.incident_id = NEW.incident_id)
    OR NOT EXISTS (SELECT 1 FROM office_person_versions p
                   WHERE p.person_uuid = NEW.person_uuid AND p.revision = NEW.person_revision)
    OR NOT EXISTS (
        SELECT 1 FROM workflow_users u
        JOIN workflow_account_identities a ON a.workflow_user_id = u.workflow_user_id
        WHERE u.workflow_user_id = NEW.linked_by_user_id
            AND a.account_uuid = NEW.linked_by_account_uuid
            AND u.active_flag = 1 AND COALESCE(u.password_hash, '') <> ''
            AND EXISTS (SELECT 1 FROM workflow_user_roles r
                        WHERE r.workflow_user_id = u.workflow_user_id
                            AND r.role_code IN ('admin', 'examiner') AND r.active_flag = 1))
BEGIN
    SELECT RAISE(ABORT, 'Person case link or linking account is invalid');
END;

CREATE TRIGGER trg_office_person_case_links_no_update
BEFORE UPDATE ON office_person_case_links
BEGIN
    SELECT RAISE(ABORT, 'Person case links cannot be overwritten');
END;

CREATE TRIGGER trg_office_person_case_links_no_delete
BEFORE DELETE ON office_person_case_links
BEGIN
    SELECT RAISE(ABORT, 'Person case links cannot be deleted');
END;
