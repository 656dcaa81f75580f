-- The local office: appended revisions only, each bound to an administrator account.

CREATE TABLE office_company_versions (
    revision INTEGER PRIMARY KEY CHECK (revision > 0),
    company_name TEXT NOT NULL CHECK (length(trim(company_name)) BETWEEN 1 AND 200),
    registration_reference TEXT NOT NULL DEFAULT '' CHECK (length(registration_reference) <= 100),
    email TEXT NOT NULL DEFAULT '' CHECK (length(email) <= 254),
    phone TEXT NOT NULL DEFAULT '' CHECK (length(phone) <= 100),
    address TEXT NOT NULL DEFAULT '' CHECK (length(address) <= 1000),
    timezone TEXT NOT NULL CHECK (length(timezone) BETWEEN 1 AND 100),
    interface_language TEXT NOT NULL CHECK (interface_language IN ('en', 'he', 'ar', 'ru', 'fr', 'es')),
    manager_user_id INTEGER NOT NULL REFERENCES workflow_users (workflow_user_id),
    manager_account_uuid TEXT NOT NULL,
    saved_by_user_id INTEGER NOT NULL REFERENCES workflow_users (workflow_user_id),
    saved_by_account_uuid TEXT NOT NULL,
    saved_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TRIGGER trg_office_company_versions_insert_guard
BEFORE INSERT ON office_company_versions
WHEN NEW.revision IS NOT (SELECT COALESCE(MAX(revision), 0) + 1 FROM office_company_versions)
    OR NOT EXISTS (
        SELECT 1 FROM workflow_users u
        JOIN workflow_account_identities a ON a.workflow_user_id = u.workflow_user_id
        WHERE u.workflow_user_id = NEW.manager_user_id
            AND a.account_uuid = NEW.manager_account_uuid
            AND u.active_flag = 1 AND COALESCE(u.password_hash, '') <> ''
            AND EXISTS (SELECT 1 FROM workflow_user_roles r
                        WHERE r.workflow_user_id = u.workflow_user_id
                            AND r.role_code = 'admin' AND r.active_flag = 1))
    OR NOT EXISTS (
        SELECT 1 FROM workflow_users u
        JOIN workflow_account_identities a ON a.workflow_user_id = u.workflow_user_id
        WHERE u.workflow_user_id = NEW.saved_by_user_id
            AND a.account_uuid = NEW.saved_by_account_uuid
            AND u.active_flag = 1 AND COALESCE(u.password_hash, '') <> ''
            AND EXISTS (SELECT 1 FROM workflow_user_roles r
                        WHERE r.workflow_user_id = u.workflow_user_id
                            AND r.role_code = 'admin' AND r.active_flag = 1))
BEGIN
    SELECT RAISE(ABORT, 'Company revision or administrator binding is invalid');
END;

CREATE TRIGGER trg_office_company_versions_no_update
BEFORE UPDATE ON office_company_versions
BEGIN
    SELECT RAISE(ABORT, 'Company revisions cannot be overwritten');
END;

CREATE TRIGGER trg_office_company_versions_no_delete
BEFORE DELETE ON office_company_versions
BEGIN
    SELECT RAISE(ABORT, 'Company revisions cannot be deleted through ordinary editing');
END;
