-- Governance: recorded overrides, stored rule hits and the provenance of generated entities.

CREATE TABLE workflow_overrides (
    workflow_override_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL REFERENCES incidents (incident_id),
    exam_id INTEGER REFERENCES kestrilon_exams (exam_id),
    entity_name TEXT NOT NULL CHECK (length(entity_name) BETWEEN 1 AND 50),
    entity_id INTEGER NOT NULL,
    override_type TEXT NOT NULL CHECK (length(override_type) BETWEEN 1 AND 50),
    override_reason TEXT NOT NULL CHECK (length(override_reason) BETWEEN 1 AND 1000),
    performed_by TEXT NOT NULL DEFAULT 'workflow_shell' CHECK (length(performed_by) BETWEEN 1 AND 150),
    performed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    notes TEXT CHECK (length(notes) <= 1000)
);

CREATE TABLE workflow_rule_hits (
    workflow_rule_hit_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL REFERENCES incidents (incident_id),
    entity_name TEXT NOT NULL CHECK (length(entity_name) BETWEEN 1 AND 50),
    entity_id INTEGER NOT NULL,
    rule_name TEXT NOT NULL CHECK (length(rule_name) BETWEEN 1 AND 200),
    rule_type TEXT NOT NULL CHECK (length(rule_type) BETWEEN 1 AND 50),
    severity TEXT NOT NULL CHECK (length(severity) BETWEEN 1 AND 30),
    message_text TEXT NOT NULL CHECK (length(message_text) BETWEEN 1 AND 1000),
    is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
    triggered_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    resolved_at TEXT,
    resolution_note TEXT CHECK (length(resolution_note) <= 1000)
);

CREATE TABLE workflow_source_metadata (
    workflow_source_metadata_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL REFERENCES incidents (incident_id),
    entity_name TEXT NOT NULL CHECK (length(entity_name) BETWEEN 1 AND 50),
    entity_id INTEGER NOT NULL,
    source_type TEXT NOT NULL CHECK (length(source_type) BETWEEN 1 AND 50),
    source_detail TEXT CHECK (length(source_detail) <= 500),
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX ix_workflow_overrides_incident_performed ON workflow_overrides (incident_id, performed_at DESC);
CREATE INDEX ix_workflow_overrides_exam ON workflow_overrides (exam_id);
CREATE INDEX ix_workflow_rule_hits_incident_triggered ON workflow_rule_hits (incident_id, triggered_at DESC);
CREATE INDEX ix_workflow_rule_hits_entity_active ON workflow_rule_hits (entity_name, entity_id, is_active);
CREATE UNIQUE INDEX ux_workflow_source_metadata_entity ON workflow_source_metadata (entity_name, entity_id);
CREATE INDEX ix_workflow_source_metadata_incident ON workflow_source_metadata (incident_id);
