-- Post-exam analytics, machine layer: asked-question events and the results per
-- question, per issue and per examination.

CREATE TABLE exam_question_events (
    event_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL REFERENCES kestrilon_exams (exam_id),
    legacy_session_id INTEGER,
    chart_id INTEGER,
    question_id INTEGER REFERENCES questions_v2 (question_id),
    legacy_question_id INTEGER,
    sequence_no INTEGER NOT NULL DEFAULT 0,
    issue_id INTEGER REFERENCES incident_issues (issue_id),
    question_type TEXT,
    actual_wording_used TEXT,
    answer_text TEXT,
    asked_at TEXT,
    answered_at TEXT,
    operator_marker_time TEXT,
    asked_package_no INTEGER,
    answered_package_no INTEGER,
    marker_package_no INTEGER,
    capture_state TEXT NOT NULL DEFAULT 'captured',
    capture_note TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE question_signal_features (
    question_signal_feature_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL REFERENCES kestrilon_exams (exam_id),
    event_id INTEGER NOT NULL REFERENCES exam_question_events (event_id),
    question_id INTEGER,
    issue_id INTEGER,
    feature_version TEXT NOT NULL DEFAULT 'v1',
    feature_json TEXT NOT NULL,
    respiration_summary TEXT,
    cardio_summary TEXT,
    electrodermal_summary TEXT,
    movement_summary TEXT,
    baseline_summary TEXT,
    data_quality_summary TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE question_analytics (
    question_analytics_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL REFERENCES kestrilon_exams (exam_id),
    event_id INTEGER NOT NULL REFERENCES exam_question_events (event_id),
    question_id INTEGER,
    issue_id INTEGER,
    quality_state TEXT NOT NULL DEFAULT 'unknown',
    reaction_strength TEXT NOT NULL DEFAULT 'not_assessable',
    consistency_score REAL,
    interpretation_state TEXT NOT NULL DEFAULT 'inconclusive',
    confidence_level TEXT NOT NULL DEFAULT 'low',
    explanation_text TEXT,
    limitations_text TEXT,
    analytics_json TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE issue_analytics (
    issue_analytics_id INTEGER PRIMARY KEY AUTOINCREMENT,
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

CREATE TABLE exam_analytics (
    exam_analytics_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL REFERENCES kestrilon_exams (exam_id),
    analytics_status TEXT NOT NULL DEFAULT 'pending',
    physiological_summary TEXT,
    data_quality_summary TEXT,
    procedural_quality_summary TEXT,
    machine_interpretation TEXT,
    confidence_level TEXT NOT NULL DEFAULT 'low',
    limitations_text TEXT,
    governance_snapshot TEXT,
    analytics_json TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX ix_exam_question_events_exam_sequence ON exam_question_events (exam_id, sequence_no, event_id);
CREATE INDEX ix_exam_question_events_question_exam ON exam_question_events (question_id, exam_id);
CREATE INDEX ix_question_signal_features_exam_event ON question_signal_features (exam_id, event_id);
CREATE INDEX ix_question_analytics_exam_event ON question_analytics (exam_id, event_id);
CREATE UNIQUE INDEX ux_issue_analytics_exam_issue ON issue_analytics (exam_id, issue_id);
CREATE UNIQUE INDEX ux_exam_analytics_exam ON exam_analytics (exam_id);
