-- Workflow policies: one enforcement level per named policy, looked up by its code.

CREATE TABLE workflow_policy_rules (
    workflow_policy_rule_id INTEGER PRIMARY KEY AUTOINCREMENT,
    policy_code TEXT NOT NULL UNIQUE,
    policy_name TEXT NOT NULL,
    policy_scope TEXT NOT NULL,
    enforcement_level TEXT NOT NULL DEFAULT 'block' CHECK (enforcement_level IN ('off', 'warn', 'block')),
    message_text TEXT,
    active_flag INTEGER NOT NULL DEFAULT 1 CHECK (active_flag IN (0, 1)),
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

INSERT INTO workflow_policy_rules (policy_code, policy_name, policy_scope, enforcement_level, message_text, active_flag) VALUES
('question_warning_approval_requires_reason', 'Approval with wording warnings requires a reason', 'question_design', 'block',
 'A question set saved as reviewed or approved while warnings remain needs a recorded reason.', 1),
('pretest_unlock_requires_reason', 'Pretest unlock requires a reason', 'pretest_review', 'block',
 'Unlocking a completed pretest review needs a recorded reason.', 1),
('legal_review_blocks_workflow_launch', 'Legal review blocks workflow launch', 'exam_preparation', 'block',
 'An active jurisdiction rule requires legal review before workflow launch can continue.', 1),
('findings_finalization_requires_governance_clearance', 'Findings finalization requires governance clearance', 'findings', 'block',
 'Findings cannot be finalized while governance blockers or legal review remain.', 1),
('report_requires_governance_review_for_legal_flag', 'Report requires governance review for legal flag', 'report', 'warn',
 'A report of a case under legal review should be reviewed for governance before it is finalized.', 1);
