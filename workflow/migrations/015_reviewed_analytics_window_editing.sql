-- Reviewer corrections of analysis windows, excluded segments, and the reviewed
-- layer of the analytics recomputed with them.

CREATE TABLE analytics_window_corrections (
    analytics_window_correction_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL REFERENCES kestrilon_exams (exam_id),
    chart_id INTEGER,
    event_id INTEGER NOT NULL REFERENCES exam_question_events (event_id),
    machine_baseline_start INTEGER NOT NULL DEFAULT 0,
    machine_baseline_end INTEGER NOT NULL DEFAULT 0,
    machine_response_start INTEGER NOT NULL DEFAULT 0,
    machine_response_end INTEGER NOT NULL DEFAULT 0,
    machine_recovery_start INTEGER NOT NULL DEFAULT 0,
    machine_recovery_end INTEGER NOT NULL DEFAULT 0,
    reviewed_baseline_start INTEGER NOT NULL DEFAULT 0,
    reviewed_baseline_end INTEGER NOT NULL DEFAULT 0,
    reviewed_response_start INTEGER NOT NULL DEFAULT 0,
    reviewed_response_end INTEGER NOT NULL DEFAULT 0,
    reviewed_recovery_start INTEGER NOT NULL DEFAULT 0,
    reviewed_recovery_end INTEGER NOT NULL DEFAULT 0,
    correction_reason TEXT NOT NULL DEFAULT '',
    reviewed_by TEXT,
    reviewed_at TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE analytics_segment_exclusions (
    analytics_segment_exclusion_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL REFERENCES kestrilon_exams (exam_id),
    chart_id INTEGER,
    event_id INTEGER NOT NULL REFERENCES exam_question_events (event_id),
    exclusion_type TEXT NOT NULL,
    exclusion_start INTEGER NOT NULL DEFAULT 0,
    exclusion_end INTEGER NOT NULL DEFAULT 0,
    note TEXT,
    reviewed_by TEXT,
    reviewed_at TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE reviewed_question_signal_features (
    reviewed_question_signal_feature_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL REFERENCES kestrilon_exams (exam_id),
    event_id INTEGER NOT NULL REFERENCES exam_question_events (event_id),
    question_id INTEGER,
    issue_id INTEGER,
    feature_version TEXT NOT NULL DEFAULT '',
    feature_json TEXT,
    respiration_summary TEXT,
    cardio_summary TEXT,
    electrodermal_summary TEXT,
    movement_summary TEXT,
    baseline_summary TEXT,
    data_quality_summary TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE reviewed_question_analytics (
    reviewed_question_analytics_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL REFERENCES kestrilon_exams (exam_id),
    event_id INTEGER NOT NULL REFERENCES exam_question_events (event_id),
    question_id INTEGER,
    issue_id INTEGER,
    quality_state TEXT NOT NULL DEFAULT 'unknown',
    reaction_strength TEXT NOT NULL DEFAULT 'not_assessable',
    consistency_score REAL NOT NULL DEFAULT 0,
    interpretation_state TEXT NOT NULL DEFAULT 'inconclusive',
    confidence_level TEXT NOT NULL DEFAULT 'low',
    explanation_text TEXT,
    limitations_text TEXT,
    analytics_json TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE reviewed_repeat_group_analytics (
    reviewed_repeat_group_analytics_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL REFERENCES kestrilon_exams (exam_id),
    question_repeat_group_id INTEGER NOT NULL REFERENCES question_repeat_groups (question_repeat_group_id),
    question_id INTEGER,
    issue_id INTEGER,
    canonical_key TEXT,
    repeat_count INTEGER,
    consistency_state TEXT,
    consistency_score REAL NOT NULL DEFAULT 0,
    summary_text TEXT,
    summary_json TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE reviewed_issue_analytics (
    reviewed_issue_analytics_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL REFERENCES kestrilon_exams (exam_id),
    issue_id INTEGER NOT NULL REFERENCES incident_issues (issue_id),
    interpretation_state TEXT NOT NULL DEFAULT 'inconclusive',
    confidence_level TEXT NOT NULL DEFAULT 'low',
    reaction_pattern_summary TEXT,
    consistency_summary TEXT,
    explanation_text TEXT,
    limitations_text TEXT,
    analytics_json TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE reviewed_exam_analytics (
    reviewed_exam_analytics_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL UNIQUE REFERENCES kestrilon_exams (exam_id),
    analytics_status TEXT NOT NULL DEFAULT 'pending',
    physiological_summary TEXT,
    data_quality_summary TEXT,
    procedural_quality_summary TEXT,
    machine_interpretation TEXT,
    confidence_level TEXT,
    limitations_text TEXT,
    governance_snapshot TEXT,
    analytics_json TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE UNIQUE INDEX ux_analytics_window_corrections_event ON analytics_window_corrections (event_id);
CREATE INDEX ix_analytics_segment_exclusions_exam_event_start
    ON analytics_segment_exclusions (exam_id, event_id, exclusion_start);
CREATE INDEX ix_reviewed_question_signal_features_exam_event ON reviewed_question_signal_features (exam_id, event_id);
CREATE INDEX ix_reviewed_question_analytics_exam_event ON reviewed_question_analytics (exam_id, event_id);
CREATE INDEX ix_reviewed_repeat_group_analytics_exam_group
    ON reviewed_repeat_group_analytics (exam_id, question_repeat_group_id);
CREATE INDEX ix_reviewed_issue_analytics_exam_issue ON reviewed_issue_analytics (exam_id, issue_id);
