-- Durable identity: one authority identifier for this database and one account
-- identifier per workflow user, to which office records are attributed. Both are
-- 32 lower-case hexadecimal digits, generated here and never changed or removed.

CREATE TABLE workflow_identity_authority (
    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
    authority_uuid TEXT NOT NULL
        CHECK (length(authority_uuid) = 32 AND authority_uuid NOT GLOB '*[^0-9a-f]*'),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE workflow_account_identities (
    workflow_user_id INTEGER PRIMARY KEY CHECK (workflow_user_id > 0)
        REFERENCES workflow_users (workflow_user_id),
    account_uuid TEXT NOT NULL UNIQUE DEFAULT (lower(hex(randomblob(16))))
        CHECK (length(account_uuid) = 32 AND account_uuid NOT GLOB '*[^0-9a-f]*'),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

INSERT INTO workflow_identity_authority (singleton, authority_uuid) VALUES (1, lower(hex(randomblob(16))));

INSERT INTO workflow_account_identities (workflow_user_id)
    SELECT workflow_user_id FROM workflow_users ORDER BY workflow_user_id;

CREATE TRIGGER trg_workflow_identity_authority_no_update
BEFORE UPDATE ON workflow_identity_authority
BEGIN
    SELECT RAISE(ABORT, 'Workflow identity authority is immutable');
END;

CREATE TRIGGER trg_workflow_identity_authority_no_delete
BEFORE DELETE ON workflow_identity_authority
BEGIN
    SELECT RAISE(ABORT, 'Workflow identity authority is retained');
END;

CREATE TRIGGER trg_workflow_account_identities_no_update
BEFORE UPDATE ON workflow_account_identities
BEGIN
    SELECT RAISE(ABORT, 'Workflow account identity is immutable');
END;

CREATE TRIGGER trg_workflow_account_identities_no_delete
BEFORE DELETE ON workflow_account_identities
BEGIN
    SELECT RAISE(ABORT, 'Workflow account identity is retained');
END;

CREATE TRIGGER trg_workflow_users_keep_id
BEFORE UPDATE OF workflow_user_id ON workflow_users
WHEN NEW.workflow_user_id IS NOT OLD.workflow_user_id
BEGIN
    SELECT RAISE(ABORT, 'Workflow user identifier cannot be changed');
END;

CREATE TRIGGER trg_workflow_users_account_identity
AFTER INSERT ON workflow_users
BEGIN
    INSERT INTO workflow_account_identities (workflow_user_id) VALUES (NEW.workflow_user_id);
END;
