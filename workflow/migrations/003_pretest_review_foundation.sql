-- Pretest review: one set-level review per question set and one review per question.

CREATE TABLE question_set_pretest_reviews_v2 (
    question_set_review_id INTEGER PRIMARY KEY AUTOINCREMENT,
    question_set_id INTEGER NOT NULL REFERENCES question_sets_v2 (question_set_id),
    review_status TEXT NOT NULL DEFAULT 'pending'
        CHECK (review_status IN ('pending', 'in_progress', 'completed', 'locked')),
    reviewed_by TEXT,
    reviewed_at TEXT,
    notes TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE question_pretest_reviews_v2 (
    question_review_id INTEGER PRIMARY KEY AUTOINCREMENT,
    question_set_id INTEGER NOT NULL REFERENCES question_sets_v2 (question_set_id),
    question_id INTEGER NOT NULL REFERENCES questions_v2 (question_id),
    review_status TEXT NOT NULL DEFAULT 'pending'
        CHECK (review_status IN ('pending', 'understood', 'not_understood', 'clarified')),
    reviewed_by TEXT,
    clarification_notes TEXT,
    paraphrase_notes TEXT,
    operator_notes TEXT,
    reviewed_at TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE UNIQUE INDEX ux_question_set_pretest_reviews_v2_set
    ON question_set_pretest_reviews_v2 (question_set_id);
CREATE UNIQUE INDEX ux_question_pretest_reviews_v2_set_question
    ON question_pretest_reviews_v2 (question_set_id, question_id);
CREATE INDEX ix_question_pretest_reviews_v2_question
    ON question_pretest_reviews_v2 (question_id);
