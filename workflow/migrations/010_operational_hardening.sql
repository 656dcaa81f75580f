-- Draft-recovery checkpoints and the outgoing synchronisation queue.

CREATE TABLE workflow_autosaves (
    workflow_autosave_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL REFERENCES incidents (incident_id),
    entity_name TEXT NOT NULL,
    entity_id INTEGER NOT NULL DEFAULT 0,
    autosave_text TEXT NOT NULL,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE sync_queue (
    sync_queue_id INTEGER PRIMARY KEY AUTOINCREMENT,
    entity_name TEXT NOT NULL,
    entity_id INTEGER NOT NULL DEFAULT 0,
    operation_type TEXT NOT NULL,
    payload_text TEXT,
    status_code TEXT NOT NULL DEFAULT 'pending',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE UNIQUE INDEX ux_workflow_autosaves_entity ON workflow_autosaves (incident_id, entity_name, entity_id);
CREATE INDEX ix_sync_queue_status ON sync_queue (status_code, sync_queue_id);
