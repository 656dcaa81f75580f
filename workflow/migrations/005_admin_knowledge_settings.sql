-- Administrator knowledge (wording rules, issue and question templates) and settings.

CREATE TABLE question_rules (
    question_rule_id INTEGER PRIMARY KEY AUTOINCREMENT,
    rule_name TEXT NOT NULL CHECK (length(rule_name) BETWEEN 1 AND 200),
    rule_type TEXT NOT NULL CHECK (length(rule_type) BETWEEN 1 AND 50),
    severity TEXT NOT NULL CHECK (length(severity) BETWEEN 1 AND 30),
    pattern_text TEXT NOT NULL CHECK (length(pattern_text) BETWEEN 1 AND 500),
    message_text TEXT NOT NULL CHECK (length(message_text) BETWEEN 1 AND 1000),
    active_flag INTEGER NOT NULL DEFAULT 1 CHECK (active_flag IN (0, 1)),
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE issue_templates (
    issue_template_id INTEGER PRIMARY KEY AUTOINCREMENT,
    template_name TEXT NOT NULL CHECK (length(template_name) BETWEEN 1 AND 200),
    issue_type TEXT NOT NULL CHECK (length(issue_type) BETWEEN 1 AND 50),
    description TEXT CHECK (length(description) <= 1000),
    default_issue_title TEXT CHECK (length(default_issue_title) <= 200),
    default_issue_statement TEXT CHECK (length(default_issue_statement) <= 500),
    default_action_verb TEXT CHECK (length(default_action_verb) <= 50),
    default_target_object_label TEXT CHECK (length(default_target_object_label) <= 200),
    requires_time_anchor INTEGER NOT NULL DEFAULT 0 CHECK (requires_time_anchor IN (0, 1)),
    requires_location_anchor INTEGER NOT NULL DEFAULT 0 CHECK (requires_location_anchor IN (0, 1)),
    active_flag INTEGER NOT NULL DEFAULT 1 CHECK (active_flag IN (0, 1)),
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE question_templates (
    question_template_id INTEGER PRIMARY KEY AUTOINCREMENT,
    template_name TEXT NOT NULL CHECK (length(template_name) BETWEEN 1 AND 200),
    issue_type TEXT NOT NULL CHECK (length(issue_type) BETWEEN 1 AND 50),
    question_type TEXT NOT NULL CHECK (length(question_type) BETWEEN 1 AND 30),
    language_code TEXT NOT NULL DEFAULT 'en' CHECK (length(language_code) BETWEEN 1 AND 10),
    template_text TEXT NOT NULL CHECK (length(template_text) BETWEEN 1 AND 500),
    notes TEXT CHECK (length(notes) <= 1000),
    active_flag INTEGER NOT NULL DEFAULT 1 CHECK (active_flag IN (0, 1)),
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE app_settings (
    settings_id INTEGER PRIMARY KEY AUTOINCREMENT,
    examiner_display_name TEXT CHECK (length(examiner_display_name) <= 150),
    organization_name TEXT CHECK (length(organization_name) <= 200),
    default_language TEXT CHECK (length(default_language) <= 20),
    report_signature_block TEXT,
    local_storage_path TEXT CHECK (length(local_storage_path) <= 500),
    attachment_root_path TEXT CHECK (length(attachment_root_path) <= 500),
    backup_path TEXT CHECK (length(backup_path) <= 500),
    ui_theme TEXT CHECK (length(ui_theme) <= 50),
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX ix_question_rules_type_severity ON question_rules (rule_type, severity);
CREATE INDEX ix_question_rules_active ON question_rules (active_flag);
CREATE INDEX ix_issue_templates_type ON issue_templates (issue_type);
CREATE INDEX ix_issue_templates_active ON issue_templates (active_flag);
CREATE INDEX ix_question_templates_type_language ON question_templates (issue_type, language_code);
CREATE INDEX ix_question_templates_question_type ON question_templates (question_type);
CREATE INDEX ix_question_templates_active ON question_templates (active_flag);
