-- Examination plans with their ordered steps and the confirmations recorded against them.

CREATE TABLE exam_plans (
    exam_plan_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL REFERENCES incidents (incident_id),
    case_person_id INTEGER NOT NULL REFERENCES case_persons (case_person_id),
    issue_id INTEGER NOT NULL REFERENCES incident_issues (issue_id),
    question_set_id INTEGER NOT NULL REFERENCES question_sets_v2 (question_set_id),
    plan_status TEXT NOT NULL DEFAULT 'draft',
    strategy_type TEXT NOT NULL DEFAULT 'targeted_single_issue',
    plan_summary TEXT NOT NULL,
    timing_profile TEXT,
    repeat_strategy TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE exam_plan_steps (
    exam_plan_step_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_plan_id INTEGER NOT NULL REFERENCES exam_plans (exam_plan_id),
    sequence_no INTEGER NOT NULL,
    step_type TEXT NOT NULL,
    step_title TEXT NOT NULL,
    instruction_text TEXT NOT NULL,
    required_confirmation INTEGER NOT NULL DEFAULT 1,
    allow_override INTEGER NOT NULL DEFAULT 0,
    expected_input_type TEXT,
    status_code TEXT NOT NULL DEFAULT 'pending',
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE step_confirmations (
    step_confirmation_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_plan_step_id INTEGER NOT NULL REFERENCES exam_plan_steps (exam_plan_step_id),
    confirmed_flag INTEGER NOT NULL DEFAULT 0,
    confirmed_by TEXT,
    confirmed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    override_reason TEXT,
    notes TEXT
);

CREATE INDEX ix_exam_plans_incident_created ON exam_plans (incident_id, created_at DESC, exam_plan_id DESC);
CREATE UNIQUE INDEX ux_exam_plan_steps_plan_sequence ON exam_plan_steps (exam_plan_id, sequence_no);
CREATE INDEX ix_step_confirmations_step_confirmed
    ON step_confirmations (exam_plan_step_id, confirmed_at DESC, step_confirmation_id DESC);
