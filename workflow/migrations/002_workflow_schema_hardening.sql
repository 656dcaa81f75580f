/* WORKFLOW_SCHEMA_HARDENING_ALLOW_REBUILD */
-- Rebuilds the fourteen foundation tables with their checks and references:
-- each table is copied into a new definition, the old one is replaced, and
-- its AUTOINCREMENT high-water mark is carried over so that no id is reused.
-- The migration runner turns foreign keys off around this script and checks
-- them before it commits.

CREATE TABLE incidents_new (
    incident_id INTEGER PRIMARY KEY AUTOINCREMENT,
    case_number TEXT NOT NULL CHECK (length(case_number) BETWEEN 1 AND 50),
    incident_title TEXT NOT NULL CHECK (length(incident_title) BETWEEN 1 AND 200),
    incident_type TEXT NOT NULL CHECK (length(incident_type) BETWEEN 1 AND 50),
    allegation_summary TEXT NOT NULL CHECK (length(allegation_summary) BETWEEN 1 AND 1000),
    full_narrative TEXT,
    incident_datetime_from TEXT,
    incident_datetime_to TEXT,
    reported_datetime TEXT,
    location_name TEXT CHECK (length(location_name) <= 200),
    location_details TEXT CHECK (length(location_details) <= 500),
    city TEXT CHECK (length(city) <= 100),
    country TEXT CHECK (length(country) <= 100),
    known_facts TEXT,
    disputed_facts TEXT,
    unresolved_issue TEXT CHECK (length(unresolved_issue) <= 500),
    primary_action_verb TEXT CHECK (length(primary_action_verb) <= 50),
    target_object TEXT CHECK (length(target_object) <= 200),
    target_person TEXT CHECK (length(target_person) <= 200),
    event_scope_statement TEXT CHECK (length(event_scope_statement) <= 500),
    out_of_scope_statement TEXT CHECK (length(out_of_scope_statement) <= 500),
    case_status TEXT NOT NULL DEFAULT 'draft' CHECK (length(case_status) <= 30),
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO incidents_new (incident_id, case_number, incident_title, incident_type, allegation_summary, full_narrative, incident_datetime_from, incident_datetime_to, reported_datetime, location_name, location_details, city, country, known_facts, disputed_facts, unresolved_issue, primary_action_verb, target_object, target_person, event_scope_statement, out_of_scope_statement, case_status, created_at, updated_at)
    SELECT incident_id, case_number, incident_title, incident_type, allegation_summary, full_narrative, incident_datetime_from, incident_datetime_to, reported_datetime, location_name, location_details, city, country, known_facts, disputed_facts, unresolved_issue, primary_action_verb, target_object, target_person, event_scope_statement, out_of_scope_statement, case_status, created_at, updated_at FROM incidents;
INSERT INTO sqlite_sequence (name, seq)
    SELECT 'incidents_new', seq FROM sqlite_sequence
    WHERE name = 'incidents' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'incidents_new');
UPDATE sqlite_sequence SET seq = (SELECT seq FROM sqlite_sequence WHERE name = 'incidents')
    WHERE name = 'incidents_new' AND seq < (SELECT seq FROM sqlite_sequence WHERE name = 'incidents');
DROP TABLE incidents;
ALTER TABLE incidents_new RENAME TO incidents;

CREATE TABLE case_persons_new (
    case_person_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL REFERENCES incidents (incident_id),
    first_name TEXT NOT NULL CHECK (length(first_name) BETWEEN 1 AND 100),
    last_name TEXT NOT NULL CHECK (length(last_name) BETWEEN 1 AND 100),
    date_of_birth TEXT,
    government_id TEXT CHECK (length(government_id) <= 50),
    phone TEXT CHECK (length(phone) <= 50),
    email TEXT CHECK (length(email) <= 150),
    person_role TEXT NOT NULL CHECK (length(person_role) BETWEEN 1 AND 30),
    relationship_to_incident TEXT CHECK (length(relationship_to_incident) <= 200),
    access_notes TEXT,
    opportunity_notes TEXT,
    motive_notes TEXT,
    alibi_notes TEXT,
    prior_statement_notes TEXT,
    is_examinee_candidate INTEGER NOT NULL DEFAULT 0 CHECK (is_examinee_candidate IN (0, 1)),
    suitability_status TEXT CHECK (length(suitability_status) <= 30),
    exam_priority TEXT CHECK (length(exam_priority) <= 30),
    exam_status TEXT CHECK (length(exam_status) <= 30),
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO case_persons_new (case_person_id, incident_id, first_name, last_name, date_of_birth, government_id, phone, email, person_role, relationship_to_incident, access_notes, opportunity_notes, motive_notes, alibi_notes, prior_statement_notes, is_examinee_candidate, suitability_status, exam_priority, exam_status, created_at, updated_at)
    SELECT case_person_id, incident_id, first_name, last_name, date_of_birth, government_id, phone, email, person_role, relationship_to_incident, access_notes, opportunity_notes, motive_notes, alibi_notes, prior_statement_notes, is_examinee_candidate, suitability_status, exam_priority, exam_status, created_at, updated_at FROM case_persons;
INSERT INTO sqlite_sequence (name, seq)
    SELECT 'case_persons_new', seq FROM sqlite_sequence
    WHERE name = 'case_persons' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'case_persons_new');
UPDATE sqlite_sequence SET seq = (SELECT seq FROM sqlite_sequence WHERE name = 'case_persons')
    WHERE name = 'case_persons_new' AND seq < (SELECT seq FROM sqlite_sequence WHERE name = 'case_persons');
DROP TABLE case_persons;
ALTER TABLE case_persons_new RENAME TO case_persons;

CREATE TABLE incident_facts_new (
    fact_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL REFERENCES incidents (incident_id),
    fact_type TEXT NOT NULL CHECK (length(fact_type) BETWEEN 1 AND 30),
    fact_text TEXT NOT NULL CHECK (length(fact_text) BETWEEN 1 AND 2000),
    source_type TEXT CHECK (length(source_type) <= 50),
    source_reference TEXT CHECK (length(source_reference) <= 200),
    confidence_level TEXT CHECK (length(confidence_level) <= 30),
    is_question_relevant INTEGER NOT NULL DEFAULT 0 CHECK (is_question_relevant IN (0, 1)),
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO incident_facts_new (fact_id, incident_id, fact_type, fact_text, source_type, source_reference, confidence_level, is_question_relevant, created_at, updated_at)
    SELECT fact_id, incident_id, fact_type, fact_text, source_type, source_reference, confidence_level, is_question_relevant, created_at, updated_at FROM incident_facts;
INSERT INTO sqlite_sequence (name, seq)
    SELECT 'incident_facts_new', seq FROM sqlite_sequence
    WHERE name = 'incident_facts' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'incident_facts_new');
UPDATE sqlite_sequence SET seq = (SELECT seq FROM sqlite_sequence WHERE name = 'incident_facts')
    WHERE name = 'incident_facts_new' AND seq < (SELECT seq FROM sqlite_sequence WHERE name = 'incident_facts');
DROP TABLE incident_facts;
ALTER TABLE incident_facts_new RENAME TO incident_facts;

CREATE TABLE incident_issues_new (
    issue_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL REFERENCES incidents (incident_id),
    issue_code TEXT CHECK (length(issue_code) <= 50),
    issue_title TEXT NOT NULL CHECK (length(issue_title) BETWEEN 1 AND 200),
    issue_type TEXT NOT NULL CHECK (length(issue_type) BETWEEN 1 AND 50),
    issue_statement TEXT NOT NULL CHECK (length(issue_statement) BETWEEN 1 AND 500),
    action_verb TEXT NOT NULL CHECK (length(action_verb) BETWEEN 1 AND 50),
    target_object TEXT CHECK (length(target_object) <= 200),
    time_anchor_text TEXT CHECK (length(time_anchor_text) <= 200),
    location_anchor_text TEXT CHECK (length(location_anchor_text) <= 200),
    status_code TEXT NOT NULL DEFAULT 'draft' CHECK (status_code IN ('draft', 'active', 'primary')),
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO incident_issues_new (issue_id, incident_id, issue_code, issue_title, issue_type, issue_statement, action_verb, target_object, time_anchor_text, location_anchor_text, status_code, created_at, updated_at)
    SELECT issue_id, incident_id, issue_code, issue_title, issue_type, issue_statement, action_verb, target_object, time_anchor_text, location_anchor_text, status_code, created_at, updated_at FROM incident_issues;
INSERT INTO sqlite_sequence (name, seq)
    SELECT 'incident_issues_new', seq FROM sqlite_sequence
    WHERE name = 'incident_issues' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'incident_issues_new');
UPDATE sqlite_sequence SET seq = (SELECT seq FROM sqlite_sequence WHERE name = 'incident_issues')
    WHERE name = 'incident_issues_new' AND seq < (SELECT seq FROM sqlite_sequence WHERE name = 'incident_issues');
DROP TABLE incident_issues;
ALTER TABLE incident_issues_new RENAME TO incident_issues;

CREATE TABLE question_sets_v2_new (
    question_set_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL REFERENCES incidents (incident_id),
    case_person_id INTEGER NOT NULL REFERENCES case_persons (case_person_id),
    issue_id INTEGER NOT NULL REFERENCES incident_issues (issue_id),
    set_name TEXT NOT NULL CHECK (length(set_name) BETWEEN 1 AND 200),
    exam_type TEXT CHECK (length(exam_type) <= 50),
    technique_name TEXT CHECK (length(technique_name) <= 100),
    language_code TEXT NOT NULL DEFAULT 'en' CHECK (length(language_code) BETWEEN 1 AND 10),
    version_no INTEGER NOT NULL DEFAULT 1 CHECK (version_no >= 1),
    scope_statement TEXT CHECK (length(scope_statement) <= 500),
    pretest_summary TEXT,
    operator_status TEXT NOT NULL DEFAULT 'draft' CHECK (operator_status IN ('draft', 'reviewed', 'approved')),
    qa_status TEXT NOT NULL DEFAULT 'draft' CHECK (qa_status IN ('draft', 'reviewed', 'approved')),
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO question_sets_v2_new (question_set_id, incident_id, case_person_id, issue_id, set_name, exam_type, technique_name, language_code, version_no, scope_statement, pretest_summary, operator_status, qa_status, created_at, updated_at)
    SELECT question_set_id, incident_id, case_person_id, issue_id, set_name, exam_type, technique_name, language_code, version_no, scope_statement, pretest_summary, operator_status, qa_status, created_at, updated_at FROM question_sets_v2;
INSERT INTO sqlite_sequence (name, seq)
    SELECT 'question_sets_v2_new', seq FROM sqlite_sequence
    WHERE name = 'question_sets_v2' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'question_sets_v2_new');
UPDATE sqlite_sequence SET seq = (SELECT seq FROM sqlite_sequence WHERE name = 'question_sets_v2')
    WHERE name = 'question_sets_v2_new' AND seq < (SELECT seq FROM sqlite_sequence WHERE name = 'question_sets_v2');
DROP TABLE question_sets_v2;
ALTER TABLE question_sets_v2_new RENAME TO question_sets_v2;

CREATE TABLE questions_v2_new (
    question_id INTEGER PRIMARY KEY AUTOINCREMENT,
    question_set_id INTEGER NOT NULL REFERENCES question_sets_v2 (question_set_id),
    sequence_no INTEGER NOT NULL CHECK (sequence_no >= 1),
    question_type TEXT CHECK (length(question_type) <= 30),
    question_text TEXT NOT NULL CHECK (length(question_text) BETWEEN 1 AND 300),
    short_label TEXT CHECK (length(short_label) <= 100),
    operational_definition TEXT CHECK (length(operational_definition) <= 500),
    time_anchor_text TEXT CHECK (length(time_anchor_text) <= 200),
    location_anchor_text TEXT CHECK (length(location_anchor_text) <= 200),
    target_issue_code TEXT CHECK (length(target_issue_code) <= 50),
    is_scored INTEGER NOT NULL DEFAULT 1 CHECK (is_scored IN (0, 1)),
    is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO questions_v2_new (question_id, question_set_id, sequence_no, question_type, question_text, short_label, operational_definition, time_anchor_text, location_anchor_text, target_issue_code, is_scored, is_active, created_at, updated_at)
    SELECT question_id, question_set_id, sequence_no, question_type, question_text, short_label, operational_definition, time_anchor_text, location_anchor_text, target_issue_code, is_scored, is_active, created_at, updated_at FROM questions_v2;
INSERT INTO sqlite_sequence (name, seq)
    SELECT 'questions_v2_new', seq FROM sqlite_sequence
    WHERE name = 'questions_v2' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'questions_v2_new');
UPDATE sqlite_sequence SET seq = (SELECT seq FROM sqlite_sequence WHERE name = 'questions_v2')
    WHERE name = 'questions_v2_new' AND seq < (SELECT seq FROM sqlite_sequence WHERE name = 'questions_v2');
DROP TABLE questions_v2;
ALTER TABLE questions_v2_new RENAME TO questions_v2;

CREATE TABLE suitability_reviews_new (
    suitability_review_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL REFERENCES incidents (incident_id),
    case_person_id INTEGER NOT NULL REFERENCES case_persons (case_person_id),
    reviewer TEXT CHECK (length(reviewer) <= 150),
    review_datetime TEXT,
    language_comprehension_status TEXT CHECK (length(language_comprehension_status) <= 30),
    orientation_status TEXT CHECK (length(orientation_status) <= 30),
    intoxication_status TEXT CHECK (length(intoxication_status) <= 30),
    medical_concern_status TEXT CHECK (length(medical_concern_status) <= 30),
    distress_status TEXT CHECK (length(distress_status) <= 30),
    voluntariness_status TEXT CHECK (length(voluntariness_status) <= 30),
    final_suitability_status TEXT NOT NULL CHECK (length(final_suitability_status) BETWEEN 1 AND 30),
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO suitability_reviews_new (suitability_review_id, incident_id, case_person_id, reviewer, review_datetime, language_comprehension_status, orientation_status, intoxication_status, medical_concern_status, distress_status, voluntariness_status, final_suitability_status, notes, created_at, updated_at)
    SELECT suitability_review_id, incident_id, case_person_id, reviewer, review_datetime, language_comprehension_status, orientation_status, intoxication_status, medical_concern_status, distress_status, voluntariness_status, final_suitability_status, notes, created_at, updated_at FROM suitability_reviews;
INSERT INTO sqlite_sequence (name, seq)
    SELECT 'suitability_reviews_new', seq FROM sqlite_sequence
    WHERE name = 'suitability_reviews' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'suitability_reviews_new');
UPDATE sqlite_sequence SET seq = (SELECT seq FROM sqlite_sequence WHERE name = 'suitability_reviews')
    WHERE name = 'suitability_reviews_new' AND seq < (SELECT seq FROM sqlite_sequence WHERE name = 'suitability_reviews');
DROP TABLE suitability_reviews;
ALTER TABLE suitability_reviews_new RENAME TO suitability_reviews;

CREATE TABLE consents_new (
    consent_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL REFERENCES incidents (incident_id),
    case_person_id INTEGER NOT NULL REFERENCES case_persons (case_person_id),
    consent_type TEXT NOT NULL CHECK (length(consent_type) BETWEEN 1 AND 50),
    consent_version TEXT CHECK (length(consent_version) <= 50),
    consent_datetime TEXT,
    accepted_flag INTEGER NOT NULL DEFAULT 0 CHECK (accepted_flag IN (0, 1)),
    witness_name TEXT CHECK (length(witness_name) <= 150),
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO consents_new (consent_id, incident_id, case_person_id, consent_type, consent_version, consent_datetime, accepted_flag, witness_name, notes, created_at, updated_at)
    SELECT consent_id, incident_id, case_person_id, consent_type, consent_version, consent_datetime, accepted_flag, witness_name, notes, created_at, updated_at FROM consents;
INSERT INTO sqlite_sequence (name, seq)
    SELECT 'consents_new', seq FROM sqlite_sequence
    WHERE name = 'consents' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'consents_new');
UPDATE sqlite_sequence SET seq = (SELECT seq FROM sqlite_sequence WHERE name = 'consents')
    WHERE name = 'consents_new' AND seq < (SELECT seq FROM sqlite_sequence WHERE name = 'consents');
DROP TABLE consents;
ALTER TABLE consents_new RENAME TO consents;

CREATE TABLE kestrilon_exams_new (
    exam_id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER,
    case_person_id INTEGER,
    issue_id INTEGER,
    question_set_id INTEGER,
    legacy_session_id INTEGER,
    exam_datetime TEXT,
    examiner_name TEXT CHECK (length(examiner_name) <= 150),
    exam_status TEXT NOT NULL DEFAULT 'draft' CHECK (length(exam_status) <= 30),
    exam_mode TEXT CHECK (length(exam_mode) <= 50),
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO kestrilon_exams_new (exam_id, incident_id, case_person_id, issue_id, question_set_id, legacy_session_id, exam_datetime, examiner_name, exam_status, exam_mode, notes, created_at, updated_at)
    SELECT exam_id, incident_id, case_person_id, issue_id, question_set_id, legacy_session_id, exam_datetime, examiner_name, exam_status, exam_mode, notes, created_at, updated_at FROM kestrilon_exams;
INSERT INTO sqlite_sequence (name, seq)
    SELECT 'kestrilon_exams_new', seq FROM sqlite_sequence
    WHERE name = 'kestrilon_exams' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'kestrilon_exams_new');
UPDATE sqlite_sequence SET seq = (SELECT seq FROM sqlite_sequence WHERE name = 'kestrilon_exams')
    WHERE name = 'kestrilon_exams_new' AND seq < (SELECT seq FROM sqlite_sequence WHERE name = 'kestrilon_exams');
DROP TABLE kestrilon_exams;
ALTER TABLE kestrilon_exams_new RENAME TO kestrilon_exams;

CREATE TABLE exam_charts_new (
    exam_chart_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL REFERENCES kestrilon_exams (exam_id),
    chart_number INTEGER NOT NULL DEFAULT 1 CHECK (chart_number >= 1),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO exam_charts_new (exam_chart_id, exam_id, chart_number, created_at, updated_at)
    SELECT exam_chart_id, exam_id, chart_number, created_at, updated_at FROM exam_charts;
INSERT INTO sqlite_sequence (name, seq)
    SELECT 'exam_charts_new', seq FROM sqlite_sequence
    WHERE name = 'exam_charts' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'exam_charts_new');
UPDATE sqlite_sequence SET seq = (SELECT seq FROM sqlite_sequence WHERE name = 'exam_charts')
    WHERE name = 'exam_charts_new' AND seq < (SELECT seq FROM sqlite_sequence WHERE name = 'exam_charts');
DROP TABLE exam_charts;
ALTER TABLE exam_charts_new RENAME TO exam_charts;

CREATE TABLE chart_scores_new (
    chart_score_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL REFERENCES kestrilon_exams (exam_id),
    chart_id INTEGER REFERENCES exam_charts (exam_chart_id),
    scoring_method TEXT CHECK (length(scoring_method) <= 50),
    physiological_outcome TEXT CHECK (length(physiological_outcome) <= 30),
    data_quality_outcome TEXT CHECK (length(data_quality_outcome) <= 30),
    procedural_quality_outcome TEXT CHECK (length(procedural_quality_outcome) <= 30),
    score_summary TEXT CHECK (length(score_summary) <= 1000),
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO chart_scores_new (chart_score_id, exam_id, chart_id, scoring_method, physiological_outcome, data_quality_outcome, procedural_quality_outcome, score_summary, notes, created_at, updated_at)
    SELECT chart_score_id, exam_id, chart_id, scoring_method, physiological_outcome, data_quality_outcome, procedural_quality_outcome, score_summary, notes, created_at, updated_at FROM chart_scores;
INSERT INTO sqlite_sequence (name, seq)
    SELECT 'chart_scores_new', seq FROM sqlite_sequence
    WHERE name = 'chart_scores' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'chart_scores_new');
UPDATE sqlite_sequence SET seq = (SELECT seq FROM sqlite_sequence WHERE name = 'chart_scores')
    WHERE name = 'chart_scores_new' AND seq < (SELECT seq FROM sqlite_sequence WHERE name = 'chart_scores');
DROP TABLE chart_scores;
ALTER TABLE chart_scores_new RENAME TO chart_scores;

CREATE TABLE findings_new (
    finding_id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL REFERENCES kestrilon_exams (exam_id),
    final_result TEXT CHECK (length(final_result) <= 50),
    confidence_level TEXT CHECK (length(confidence_level) <= 30),
    limitation_summary TEXT,
    recommendation_summary TEXT,
    finalized_by TEXT CHECK (length(finalized_by) <= 150),
    finalized_at TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO findings_new (finding_id, exam_id, final_result, confidence_level, limitation_summary, recommendation_summary, finalized_by, finalized_at, created_at, updated_at)
    SELECT finding_id, exam_id, final_result, confidence_level, limitation_summary, recommendation_summary, finalized_by, finalized_at, created_at, updated_at FROM findings;
INSERT INTO sqlite_sequence (name, seq)
    SELECT 'findings_new', seq FROM sqlite_sequence
    WHERE name = 'findings' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'findings_new');
UPDATE sqlite_sequence SET seq = (SELECT seq FROM sqlite_sequence WHERE name = 'findings')
    WHERE name = 'findings_new' AND seq < (SELECT seq FROM sqlite_sequence WHERE name = 'findings');
DROP TABLE findings;
ALTER TABLE findings_new RENAME TO findings;

CREATE TABLE jurisdiction_rules_new (
    rule_id INTEGER PRIMARY KEY AUTOINCREMENT,
    jurisdiction_code TEXT NOT NULL CHECK (length(jurisdiction_code) BETWEEN 1 AND 20),
    use_case_type TEXT NOT NULL CHECK (length(use_case_type) BETWEEN 1 AND 50),
    restriction_level TEXT CHECK (length(restriction_level) <= 30),
    rule_summary TEXT NOT NULL,
    requires_legal_review INTEGER NOT NULL DEFAULT 0 CHECK (requires_legal_review IN (0, 1)),
    active_flag INTEGER NOT NULL DEFAULT 1 CHECK (active_flag IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO jurisdiction_rules_new (rule_id, jurisdiction_code, use_case_type, restriction_level, rule_summary, requires_legal_review, active_flag, created_at, updated_at)
    SELECT rule_id, jurisdiction_code, use_case_type, restriction_level, rule_summary, requires_legal_review, active_flag, created_at, updated_at FROM jurisdiction_rules;
INSERT INTO sqlite_sequence (name, seq)
    SELECT 'jurisdiction_rules_new', seq FROM sqlite_sequence
    WHERE name = 'jurisdiction_rules' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'jurisdiction_rules_new');
UPDATE sqlite_sequence SET seq = (SELECT seq FROM sqlite_sequence WHERE name = 'jurisdiction_rules')
    WHERE name = 'jurisdiction_rules_new' AND seq < (SELECT seq FROM sqlite_sequence WHERE name = 'jurisdiction_rules');
DROP TABLE jurisdiction_rules;
ALTER TABLE jurisdiction_rules_new RENAME TO jurisdiction_rules;

CREATE TABLE audit_log_new (
    audit_id INTEGER PRIMARY KEY AUTOINCREMENT,
    entity_name TEXT NOT NULL CHECK (length(entity_name) BETWEEN 1 AND 50),
    entity_id INTEGER NOT NULL,
    action_type TEXT NOT NULL CHECK (length(action_type) BETWEEN 1 AND 30),
    old_value TEXT,
    new_value TEXT,
    performed_by TEXT CHECK (length(performed_by) <= 150),
    performed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    note TEXT CHECK (length(note) <= 1000)
);
INSERT INTO audit_log_new (audit_id, entity_name, entity_id, action_type, old_value, new_value, performed_by, performed_at, note)
    SELECT audit_id, entity_name, entity_id, action_type, old_value, new_value, performed_by, performed_at, note FROM audit_log;
INSERT INTO sqlite_sequence (name, seq)
    SELECT 'audit_log_new', seq FROM sqlite_sequence
    WHERE name = 'audit_log' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'audit_log_new');
UPDATE sqlite_sequence SET seq = (SELECT seq FROM sqlite_sequence WHERE name = 'audit_log')
    WHERE name = 'audit_log_new' AND seq < (SELECT seq FROM sqlite_sequence WHERE name = 'audit_log');
DROP TABLE audit_log;
ALTER TABLE audit_log_new RENAME TO audit_log;

CREATE INDEX ix_incidents_case_number ON incidents (case_number);
CREATE INDEX ix_incidents_case_status ON incidents (case_status);
CREATE INDEX ix_incidents_incident_type ON incidents (incident_type);
CREATE INDEX ix_case_persons_incident ON case_persons (incident_id);
CREATE INDEX ix_case_persons_name ON case_persons (last_name, first_name);
CREATE INDEX ix_incident_facts_incident ON incident_facts (incident_id);
CREATE INDEX ix_incident_issues_incident ON incident_issues (incident_id, status_code);
CREATE INDEX ix_incident_issues_code ON incident_issues (issue_code);
CREATE UNIQUE INDEX ux_question_sets_v2_purpose_version ON question_sets_v2 (incident_id, case_person_id, issue_id, version_no);
CREATE INDEX ix_question_sets_v2_incident_created ON question_sets_v2 (incident_id, created_at DESC, question_set_id DESC);
CREATE INDEX ix_question_sets_v2_case_person ON question_sets_v2 (case_person_id);
CREATE UNIQUE INDEX ux_questions_v2_set_sequence ON questions_v2 (question_set_id, sequence_no);
CREATE INDEX ix_questions_v2_set_active ON questions_v2 (question_set_id, is_active);
CREATE INDEX ix_suitability_reviews_case_person ON suitability_reviews (case_person_id);
CREATE INDEX ix_suitability_reviews_incident_person ON suitability_reviews (incident_id, case_person_id);
CREATE INDEX ix_consents_incident_person ON consents (incident_id, case_person_id);
CREATE INDEX ix_consents_case_person ON consents (case_person_id);
CREATE INDEX ix_kestrilon_exams_legacy_session ON kestrilon_exams (legacy_session_id);
CREATE INDEX ix_kestrilon_exams_incident_person ON kestrilon_exams (incident_id, case_person_id);
CREATE INDEX ix_kestrilon_exams_question_set ON kestrilon_exams (question_set_id);
CREATE INDEX ix_kestrilon_exams_status ON kestrilon_exams (exam_status);
CREATE UNIQUE INDEX ux_exam_charts_exam_number ON exam_charts (exam_id, chart_number);
CREATE INDEX ix_chart_scores_exam ON chart_scores (exam_id);
CREATE INDEX ix_chart_scores_chart ON chart_scores (chart_id);
CREATE INDEX ix_findings_exam ON findings (exam_id);
CREATE INDEX ix_jurisdiction_rules_code_use ON jurisdiction_rules (jurisdiction_code, use_case_type);
CREATE INDEX ix_jurisdiction_rules_active ON jurisdiction_rules (active_flag);
CREATE INDEX ix_audit_log_entity ON audit_log (entity_name, entity_id);
CREATE INDEX ix_audit_log_performed_at ON audit_log (performed_at);
