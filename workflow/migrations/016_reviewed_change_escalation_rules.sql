-- Escalation rules over reviewed analytics changes, evaluated by the operational analytics.

CREATE TABLE reviewed_change_escalation_rules (
    reviewed_change_escalation_rule_id INTEGER PRIMARY KEY AUTOINCREMENT,
    rule_code TEXT NOT NULL UNIQUE,
    rule_name TEXT NOT NULL,
    metric_key TEXT NOT NULL,
    threshold_count INTEGER NOT NULL DEFAULT 1,
    window_days INTEGER NOT NULL DEFAULT 30,
    issue_type_filter TEXT,
    legal_review_only INTEGER NOT NULL DEFAULT 0,
    quality_category_filter TEXT,
    enforcement_level TEXT NOT NULL DEFAULT 'warn',
    active_flag INTEGER NOT NULL DEFAULT 1,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

INSERT INTO reviewed_change_escalation_rules
    (rule_code, rule_name, metric_key, threshold_count, window_days, issue_type_filter,
     legal_review_only, quality_category_filter, enforcement_level, active_flag) VALUES
('major_changes_30_days', 'Repeated major reviewed changes', 'major_change_count', 3, 30, NULL, 0, NULL, 'warn', 1),
('interpretation_changes_30_days', 'Repeated interpretation changes', 'interpretation_change_count', 2, 30, NULL, 0, NULL, 'warn', 1),
('confidence_drops_30_days', 'Repeated confidence reductions', 'confidence_drop_count', 3, 30, NULL, 0, NULL, 'warn', 1),
('legal_review_major_changes_90_days', 'Major changes in legal-review cases', 'legal_review_major_change_count', 1, 90, NULL, 1, NULL, 'block', 1),
('poor_quality_major_changes_30_days', 'Major changes with poor data quality', 'poor_quality_major_change_count', 2, 30, NULL, 0, 'poor_data_quality', 'warn', 1);
