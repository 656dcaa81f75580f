-- Alignment segments cut around the question events, and groups of repeated asks.

CREATE TABLE exam_alignment_segments (
    exam_alignment_segment_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL,
    event_id INTEGER REFERENCES exam_question_events (event_id),
    chart_id INTEGER,
    sequence_no INTEGER,
    segment_type TEXT NOT NULL,
    start_package_no INTEGER NOT NULL,
    end_package_no INTEGER NOT NULL,
    timing_confidence TEXT NOT NULL DEFAULT 'reconstructed',
    source_type TEXT NOT NULL DEFAULT 'analytics_reconstruction',
    segment_json TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE question_repeat_groups (
    question_repeat_group_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL,
    question_id INTEGER,
    issue_id INTEGER,
    canonical_key TEXT NOT NULL,
    repeat_count INTEGER NOT NULL DEFAULT 1,
    consistency_state TEXT NOT NULL DEFAULT 'single',
    consistency_score REAL NOT NULL DEFAULT 0,
    summary_text TEXT,
    summary_json TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX ix_exam_alignment_segments_exam_event
    ON exam_alignment_segments (exam_id, event_id, segment_type, start_package_no);
CREATE INDEX ix_question_repeat_groups_exam_question_issue
    ON question_repeat_groups (exam_id, question_id, issue_id);
