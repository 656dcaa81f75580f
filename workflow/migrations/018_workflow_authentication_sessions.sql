-- Credentials and the last sign-in of workflow accounts.

ALTER TABLE workflow_users ADD COLUMN password_hash TEXT;
ALTER TABLE workflow_users ADD COLUMN password_salt TEXT;
ALTER TABLE workflow_users ADD COLUMN last_login_at TEXT;

CREATE INDEX ix_workflow_users_credentialed ON workflow_users (active_flag)
    WHERE COALESCE(password_hash, '') <> '';
