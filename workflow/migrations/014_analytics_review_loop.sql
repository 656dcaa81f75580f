-- Analyst reviews of question events and of repeat groups.

CREATE TABLE analytics_event_reviews (
    analytics_event_review_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL REFERENCES kestrilon_exams (exam_id),
    chart_id INTEGER,
    event_id INTEGER NOT NULL REFERENCES exam_question_events (event_id),
    machine_timing_confidence TEXT NOT NULL DEFAULT '',
    reviewed_timing_confidence TEXT,
    machine_quality_state TEXT NOT NULL DEFAULT '',
    reviewed_quality_state TEXT,
    artifact_review_state TEXT,
    review_note TEXT,
    reviewed_by TEXT,
    reviewed_at TEXT,
    override_reason TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE repeat_group_reviews (
    repeat_group_review_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL REFERENCES kestrilon_exams (exam_id),
    repeat_group_id INTEGER NOT NULL REFERENCES question_repeat_groups (question_repeat_group_id),
    machine_consistency_state TEXT NOT NULL DEFAULT '',
    reviewed_consistency_state TEXT,
    review_note TEXT,
    reviewed_by TEXT,
    reviewed_at TEXT,
    override_reason TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE UNIQUE INDEX ux_analytics_event_reviews_event ON analytics_event_reviews (event_id);
CREATE INDEX ix_analytics_event_reviews_exam_chart_event ON analytics_event_reviews (exam_id, chart_id, event_id);
CREATE UNIQUE INDEX ux_repeat_group_reviews_group ON repeat_group_reviews (repeat_group_id);
CREATE INDEX ix_repeat_group_reviews_exam_group ON repeat_group_reviews (exam_id, repeat_group_id);
