-- Workflow accounts and their roles, and the user attribution of the records they change.
-- Sign-in matches login names without regard to ASCII letter case, so they are
-- unique in that same sense.

CREATE TABLE workflow_users (
    workflow_user_id INTEGER PRIMARY KEY AUTOINCREMENT,
    display_name TEXT NOT NULL CHECK (length(display_name) BETWEEN 1 AND 150),
    login_name TEXT NOT NULL CHECK (length(login_name) BETWEEN 1 AND 100),
    active_flag INTEGER NOT NULL DEFAULT 1 CHECK (active_flag IN (0, 1)),
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE workflow_user_roles (
    workflow_user_role_id INTEGER PRIMARY KEY AUTOINCREMENT,
    workflow_user_id INTEGER NOT NULL REFERENCES workflow_users (workflow_user_id),
    role_code TEXT NOT NULL CHECK (length(role_code) BETWEEN 1 AND 50),
    active_flag INTEGER NOT NULL DEFAULT 1 CHECK (active_flag IN (0, 1)),
    created_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE UNIQUE INDEX ux_workflow_users_login_name ON workflow_users (lower(login_name));
CREATE INDEX ix_workflow_users_active_name ON workflow_users (active_flag, display_name);
CREATE UNIQUE INDEX ux_workflow_user_roles_user_role ON workflow_user_roles (workflow_user_id, role_code);
CREATE INDEX ix_workflow_user_roles_role ON workflow_user_roles (role_code, active_flag);

ALTER TABLE app_settings ADD COLUMN current_workflow_user_id INTEGER;

ALTER TABLE workflow_overrides ADD COLUMN performed_by_user_id INTEGER;
ALTER TABLE workflow_overrides ADD COLUMN performed_by_role_code TEXT;

ALTER TABLE analytics_event_reviews ADD COLUMN reviewed_by_user_id INTEGER;
ALTER TABLE analytics_event_reviews ADD COLUMN reviewed_by_role_code TEXT;
ALTER TABLE analytics_window_corrections ADD COLUMN reviewed_by_user_id INTEGER;
ALTER TABLE analytics_window_corrections ADD COLUMN reviewed_by_role_code TEXT;
ALTER TABLE analytics_segment_exclusions ADD COLUMN reviewed_by_user_id INTEGER;
ALTER TABLE analytics_segment_exclusions ADD COLUMN reviewed_by_role_code TEXT;
ALTER TABLE repeat_group_reviews ADD COLUMN reviewed_by_user_id INTEGER;
ALTER TABLE repeat_group_reviews ADD COLUMN reviewed_by_role_code TEXT;

ALTER TABLE findings ADD COLUMN finalized_by_user_id INTEGER;
ALTER TABLE findings ADD COLUMN finalized_by_role_code TEXT;

ALTER TABLE report_snapshots ADD COLUMN finalized_by_user_id INTEGER;
ALTER TABLE report_snapshots ADD COLUMN finalized_by_role_code TEXT;
