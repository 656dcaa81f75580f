-- Lock, unlock, completion-exception and wording-change columns of the pretest reviews.

ALTER TABLE question_set_pretest_reviews_v2 ADD COLUMN is_locked INTEGER NOT NULL DEFAULT 0 CHECK (is_locked IN (0, 1));
ALTER TABLE question_set_pretest_reviews_v2 ADD COLUMN locked_by TEXT;
ALTER TABLE question_set_pretest_reviews_v2 ADD COLUMN locked_at TEXT;
ALTER TABLE question_set_pretest_reviews_v2 ADD COLUMN lock_reason TEXT;
ALTER TABLE question_set_pretest_reviews_v2 ADD COLUMN unlocked_by TEXT;
ALTER TABLE question_set_pretest_reviews_v2 ADD COLUMN unlocked_at TEXT;
ALTER TABLE question_set_pretest_reviews_v2 ADD COLUMN unlock_reason TEXT;
ALTER TABLE question_set_pretest_reviews_v2 ADD COLUMN completion_exception_reason TEXT;

ALTER TABLE question_pretest_reviews_v2 ADD COLUMN clarification_reason TEXT;
ALTER TABLE question_pretest_reviews_v2 ADD COLUMN wording_changed_flag INTEGER NOT NULL DEFAULT 0 CHECK (wording_changed_flag IN (0, 1));
ALTER TABLE question_pretest_reviews_v2 ADD COLUMN wording_change_note TEXT;
ALTER TABLE question_pretest_reviews_v2 ADD COLUMN review_exception_reason TEXT;
ALTER TABLE question_pretest_reviews_v2 ADD COLUMN original_question_text TEXT;
