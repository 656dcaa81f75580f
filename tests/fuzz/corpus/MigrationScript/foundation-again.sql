-- Workflow foundation: the fourteen core tables of the office workflow.
-- The hardening script that follows rebuilds them with their full constraints.

CREATE TABLE incidents (
    incident_id INTEGER PRIMARY KEY AUTOINCREMENT,
    case_number TEXT NOT NULL,
    incident_title TEXT NOT NULL,
    incident_type TEXT NOT NULL,
    allegation_summary TEXT NOT NULL,
    full_narrative TEXT,
    incident_datetime_from TEXT,
    incident_datetime_to TEXT,
    reported_datetime TEXT,
    location_name TEXT,
    location_details TEXT,
    city TEXT,
    country TEXT,
    known_facts TEXT,
    disputed_facts TEXT,
    unresolved_issue TEXT,
    primary_action_verb TEXT,
    target_object TEXT,
    target_person TEXT,
    event_scope_statement TEXT,
    out_of_scope_statement TEXT,
    case_status TEXT NOT NULL DEFAULT 'draft',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE case_persons (
    case_person_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL,
    first_name TEXT NOT NULL,
    last_name TEXT NOT NULL,
    date_of_birth TEXT,
    government_id TEXT,
    phone TEXT,
    email TEXT,
    person_role TEXT NOT NULL,
    relationship_to_incident TEXT,
    access_notes TEXT,
    opportunity_notes TEXT,
    motive_notes TEXT,
    alibi_notes TEXT,
    prior_statement_notes TEXT,
    is_examinee_candidate INTEGER NOT NULL DEFAULT 0,
    suitability_status TEXT,
    exam_priority TEXT,
    exam_status TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE incident_facts (
    fact_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL,
    fact_type TEXT NOT NULL,
    fact_text TEXT NOT NULL,
    source_type TEXT,
    source_reference TEXT,
    confidence_level TEXT,
    is_question_relevant INTEGER NOT NULL DEFAULT 0,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE incident_issues (
    issue_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL,
    issue_code TEXT,
    issue_title TEXT NOT NULL,
    issue_type TEXT NOT NULL,
    issue_statement TEXT NOT NULL,
    action_verb TEXT NOT NULL,
    target_object TEXT,
    time_anchor_text TEXT,
    location_anchor_text TEXT,
    status_code TEXT NOT NULL DEFAULT 'draft',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE question_sets_v2 (
    question_set_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL,
    case_person_id INTEGER NOT NULL,
    issue_id INTEGER NOT NULL,
    set_name TEXT NOT NULL,
    exam_type TEXT,
    technique_name TEXT,
    language_code TEXT NOT NULL DEFAULT 'en',
    version_no INTEGER NOT NULL DEFAULT 1,
    scope_statement TEXT,
    pretest_summary TEXT,
    operator_status TEXT NOT NULL DEFAULT 'draft',
    qa_status TEXT NOT NULL DEFAULT 'draft',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE questions_v2 (
    question_id INTEGER PRIMARY KEY AUTOINCREMENT,
    question_set_id INTEGER NOT NULL,
    sequence_no INTEGER NOT NULL,
    question_type TEXT,
    question_text TEXT NOT NULL,
    short_label TEXT,
    operational_definition TEXT,
    time_anchor_text TEXT,
    location_anchor_text TEXT,
    target_issue_code TEXT,
    is_scored INTEGER NOT NULL DEFAULT 1,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE suitability_reviews (
    suitability_review_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL,
    case_person_id INTEGER NOT NULL,
    reviewer TEXT,
    review_datetime TEXT,
    language_comprehension_status TEXT,
    orientation_status TEXT,
    intoxication_status TEXT,
    medical_concern_status TEXT,
    distress_status TEXT,
    voluntariness_status TEXT,
    final_suitability_status TEXT NOT NULL,
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE consents (
    consent_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL,
    case_person_id INTEGER NOT NULL,
    consent_type TEXT NOT NULL,
    consent_version TEXT,
    consent_datetime TEXT,
    accepted_flag INTEGER NOT NULL DEFAULT 0,
    witness_name TEXT,
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE kestrilon_exams (
    exam_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER,
    case_person_id INTEGER,
    issue_id INTEGER,
    question_set_id INTEGER,
    legacy_session_id INTEGER,
    exam_datetime TEXT,
    examiner_name TEXT,
    exam_status TEXT NOT NULL DEFAULT 'draft',
    exam_mode TEXT,
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE exam_charts (
    exam_chart_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL,
    chart_number INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE chart_scores (
    chart_score_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL,
    chart_id INTEGER,
    scoring_method TEXT,
    physiological_outcome TEXT,
    data_quality_outcome TEXT,
    procedural_quality_outcome TEXT,
    score_summary TEXT,
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE findings (
    finding_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL,
    final_result TEXT,
    confidence_level TEXT,
    limitation_summary TEXT,
    recommendation_summary TEXT,
    finalized_by TEXT,
    finalized_at TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE jurisdiction_rules (
    rule_id INTEGER PRIMARY KEY AUTOINCREMENT,
    jurisdiction_code TEXT NOT NULL,
    use_case_type TEXT NOT NULL,
    restriction_level TEXT,
    rule_summary TEXT NOT NULL,
    requires_legal_review INTEGER NOT NULL DEFAULT 0,
    active_flag INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE audit_log (
    audit_id INTEGER PRIMARY KEY AUTOINCREMENT,
    entity_name TEXT NOT NULL,
    entity_id INTEGER NOT NULL,
    action_type TEXT NOT NULL,
    old_value TEXT,
    new_value TEXT,
    performed_by TEXT,
    performed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    note TEXT
);

CREATE INDEX ix_incidents_case_number ON incidents (case_number);
CREATE INDEX ix_incidents_case_status ON incidents (case_status);
CREATE INDEX ix_case_persons_incident ON case_persons (incident_id);
CREATE INDEX ix_incident_facts_incident ON incident_facts (incident_id);
CREATE INDEX ix_incident_issues_incident ON incident_issues (incident_id);
CREATE INDEX ix_question_sets_v2_incident ON question_sets_v2 (incident_id);
CREATE INDEX ix_questions_v2_set ON questions_v2 (question_set_id);
CREATE INDEX ix_suitability_reviews_case_person ON suitability_reviews (case_person_id);
CREATE INDEX ix_consents_case_person ON consents (case_person_id);
CREATE INDEX ix_kestrilon_exams_incident_person ON kestrilon_exams (incident_id, case_person_id);
CREATE INDEX ix_kestrilon_exams_legacy_session ON kestrilon_exams (legacy_session_id);
CREATE INDEX ix_exam_charts_exam ON exam_charts (exam_id);
CREATE INDEX ix_chart_scores_exam ON chart_scores (exam_id);
CREATE INDEX ix_findings_exam ON findings (exam_id);
CREATE INDEX ix_jurisdiction_rules_code_use ON jurisdiction_rules (jurisdiction_code, use_case_type);
CREATE INDEX ix_audit_log_entity ON audit_log (entity_name, entity_id);
