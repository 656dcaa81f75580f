-- References to files that belong to an incident, optionally to one examination.

CREATE TABLE incident_attachments (
    attachment_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL REFERENCES incidents (incident_id),
    exam_id INTEGER REFERENCES kestrilon_exams (exam_id),
    file_name TEXT NOT NULL CHECK (length(file_name) BETWEEN 1 AND 255),
    storage_reference TEXT NOT NULL CHECK (length(storage_reference) BETWEEN 1 AND 1000),
    attachment_type TEXT NOT NULL DEFAULT 'general_note_file'
        CHECK (length(attachment_type) BETWEEN 1 AND 50),
    note TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX ix_incident_attachments_incident ON incident_attachments (incident_id);
CREATE INDEX ix_incident_attachments_exam ON incident_attachments (exam_id);
