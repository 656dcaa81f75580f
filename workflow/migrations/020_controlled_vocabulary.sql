-- Controlled vocabulary: the coded values that the workflow pages offer, seeded
-- with the shipped categories. Stored codes of the existing records are then
-- brought to their canonical form: a value that names a vocabulary entry only in
-- another letter case, with blanks or hyphens instead of underscores, or by its
-- display label is rewritten to that entry's code. Values that name no entry
-- are kept as they are, so that the pages show them for review.

CREATE TABLE workflow_lookup_values (
    lookup_value_id INTEGER PRIMARY KEY AUTOINCREMENT,
    category_key TEXT NOT NULL CHECK (length(category_key) BETWEEN 1 AND 100),
    value_code TEXT NOT NULL CHECK (length(value_code) BETWEEN 1 AND 100),
    display_label TEXT NOT NULL CHECK (length(display_label) BETWEEN 1 AND 200),
    active_flag INTEGER NOT NULL DEFAULT 1 CHECK (active_flag IN (0, 1)),
    sort_order INTEGER NOT NULL DEFAULT 0,
    description TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);

CREATE UNIQUE INDEX ux_workflow_lookup_values_category_code ON workflow_lookup_values (category_key, value_code);
CREATE INDEX ix_workflow_lookup_values_category_order
    ON workflow_lookup_values (category_key, active_flag, sort_order, display_label);

INSERT INTO workflow_lookup_values (category_key, value_code, display_label, active_flag, sort_order) VALUES
('exam_status', 'draft', 'Draft', 1, 10),
('exam_status', 'prepared', 'Prepared', 1, 20),
('exam_status', 'in_progress', 'In Progress', 1, 30),
('exam_status', 'completed', 'Completed', 1, 40),
('exam_status', 'review_pending', 'Review Pending', 1, 50),
('exam_status', 'cancelled', 'Cancelled', 1, 60),
('exam_mode', 'workflow_guided', 'Workflow Guided', 1, 10),
('exam_mode', 'legacy_runtime', 'Legacy Runtime', 1, 20),
('finding_result', 'significant_response_pattern', 'Significant Response Pattern', 1, 10),
('finding_result', 'no_significant_response_pattern', 'No Significant Response Pattern', 1, 20),
('finding_result', 'inconclusive', 'Inconclusive', 1, 30),
('finding_result', 'poor_data_quality', 'Poor Data Quality', 1, 40),
('finding_result', 'procedural_limitation', 'Procedural Limitation', 1, 50),
('confidence_level', 'low', 'Low', 1, 10),
('confidence_level', 'low_to_moderate', 'Low to Moderate', 1, 20),
('confidence_level', 'moderate', 'Moderate', 1, 30),
('confidence_level', 'moderate_to_high', 'Moderate to High', 1, 40),
('confidence_level', 'high', 'High', 1, 50),
('consent_type', 'kestrilon_exam_consent', 'Kestrilon Exam Consent', 1, 10),
('consent_type', 'privacy_notice', 'Privacy Notice', 1, 20),
('consent_type', 'jurisdiction_acknowledgement', 'Jurisdiction Acknowledgement', 1, 30),
('consent_type', 'other_review_required', 'Other / Review Required', 1, 40),
('suitability_factor_status', 'unknown', 'Unknown', 1, 10),
('suitability_factor_status', 'ok', 'OK', 1, 20),
('suitability_factor_status', 'concern', 'Concern', 1, 30),
('suitability_factor_status', 'not_ok', 'Not OK', 1, 40),
('final_suitability_status', 'suitable', 'Suitable', 1, 10),
('final_suitability_status', 'suitable_with_caution', 'Suitable With Caution', 1, 20),
('final_suitability_status', 'postpone', 'Postpone', 1, 30),
('final_suitability_status', 'not_suitable', 'Not Suitable', 1, 40),
('question_type', 'relevant', 'Relevant', 1, 10),
('question_type', 'comparison', 'Comparison', 1, 20),
('question_type', 'neutral', 'Neutral', 1, 30),
('question_type', 'intro', 'Intro', 1, 40),
('incident_type', 'specific_issue', 'Specific Issue', 1, 10),
('incident_type', 'knowledge_issue', 'Knowledge Issue', 1, 20),
('incident_type', 'personnel', 'Personnel', 1, 30),
('incident_type', 'security', 'Security', 1, 40),
('incident_type', 'other_review_required', 'Other / Review Required', 1, 50),
('case_status', 'draft', 'Draft', 1, 10),
('case_status', 'active', 'Active', 1, 20),
('case_status', 'review_pending', 'Review Pending', 1, 30),
('case_status', 'completed', 'Completed', 1, 40),
('case_status', 'archived', 'Archived', 1, 50),
('case_status', 'needs_normalization', 'Needs Normalization', 1, 60),
('action_verb', 'took', 'Took', 1, 10),
('action_verb', 'stole', 'Stole', 1, 20),
('action_verb', 'removed', 'Removed', 1, 30),
('action_verb', 'damaged', 'Damaged', 1, 40),
('action_verb', 'disclosed', 'Disclosed', 1, 50),
('action_verb', 'accessed', 'Accessed', 1, 60),
('action_verb', 'knew', 'Knew', 1, 70),
('action_verb', 'other_review_required', 'Other / Review Required', 1, 80),
('person_role', 'examinee', 'Examinee', 1, 10),
('person_role', 'suspect', 'Suspect', 1, 20),
('person_role', 'witness', 'Witness', 1, 30),
('person_role', 'complainant', 'Complainant', 1, 40),
('person_role', 'victim', 'Victim', 1, 50),
('person_role', 'employee', 'Employee', 1, 60),
('person_role', 'investigator', 'Investigator', 1, 70),
('person_role', 'reporting_party', 'Reporting Party', 1, 80),
('person_role', 'other_review_required', 'Other / Review Required', 1, 90),
('case_person_suitability_status', 'unknown', 'Unknown', 1, 10),
('case_person_suitability_status', 'pending_review', 'Pending Review', 1, 20),
('case_person_suitability_status', 'suitable', 'Suitable', 1, 30),
('case_person_suitability_status', 'suitable_with_caution', 'Suitable With Caution', 1, 40),
('case_person_suitability_status', 'postpone', 'Postpone', 1, 50),
('case_person_suitability_status', 'not_suitable', 'Not Suitable', 1, 60),
('case_person_exam_priority', 'routine', 'Routine', 1, 10),
('case_person_exam_priority', 'priority', 'Priority', 1, 20),
('case_person_exam_priority', 'urgent', 'Urgent', 1, 30),
('case_person_exam_priority', 'deferred', 'Deferred', 1, 40),
('case_person_exam_status', 'not_planned', 'Not Planned', 1, 10),
('case_person_exam_status', 'planned', 'Planned', 1, 20),
('case_person_exam_status', 'scheduled', 'Scheduled', 1, 30),
('case_person_exam_status', 'in_progress', 'In Progress', 1, 40),
('case_person_exam_status', 'completed', 'Completed', 1, 50),
('case_person_exam_status', 'cancelled', 'Cancelled', 1, 60),
('issue_type', 'specific_act', 'Specific Act', 1, 10),
('issue_type', 'knowledge_issue', 'Knowledge Issue', 1, 20),
('issue_type', 'theft', 'Theft', 1, 30),
('issue_type', 'removal', 'Removal', 1, 40),
('issue_type', 'damage', 'Damage', 1, 50),
('issue_type', 'disclosure', 'Disclosure', 1, 60),
('issue_type', 'access', 'Access', 1, 70),
('issue_type', 'other_review_required', 'Other / Review Required', 1, 80),
('issue_status', 'draft', 'Draft', 1, 10),
('issue_status', 'active', 'Active', 1, 20),
('issue_status', 'primary', 'Primary', 1, 30);

UPDATE incidents SET incident_type = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'incident_type' AND (v.value_code = lower(replace(replace(trim(incidents.incident_type), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(incidents.incident_type)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE incident_type IS NOT NULL
    AND incident_type NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'incident_type')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'incident_type' AND (v.value_code = lower(replace(replace(trim(incidents.incident_type), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(incidents.incident_type))));

UPDATE incidents SET case_status = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'case_status' AND (v.value_code = lower(replace(replace(trim(incidents.case_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(incidents.case_status)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE case_status IS NOT NULL
    AND case_status NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'case_status')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'case_status' AND (v.value_code = lower(replace(replace(trim(incidents.case_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(incidents.case_status))));

UPDATE incidents SET primary_action_verb = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'action_verb' AND (v.value_code = lower(replace(replace(trim(incidents.primary_action_verb), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(incidents.primary_action_verb)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE primary_action_verb IS NOT NULL
    AND primary_action_verb NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'action_verb')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'action_verb' AND (v.value_code = lower(replace(replace(trim(incidents.primary_action_verb), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(incidents.primary_action_verb))));

UPDATE case_persons SET person_role = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'person_role' AND (v.value_code = lower(replace(replace(trim(case_persons.person_role), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(case_persons.person_role)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE person_role IS NOT NULL
    AND person_role NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'person_role')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'person_role' AND (v.value_code = lower(replace(replace(trim(case_persons.person_role), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(case_persons.person_role))));

UPDATE case_persons SET suitability_status = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'case_person_suitability_status' AND (v.value_code = lower(replace(replace(trim(case_persons.suitability_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(case_persons.suitability_status)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE suitability_status IS NOT NULL
    AND suitability_status NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'case_person_suitability_status')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'case_person_suitability_status' AND (v.value_code = lower(replace(replace(trim(case_persons.suitability_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(case_persons.suitability_status))));

UPDATE case_persons SET exam_priority = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'case_person_exam_priority' AND (v.value_code = lower(replace(replace(trim(case_persons.exam_priority), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(case_persons.exam_priority)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE exam_priority IS NOT NULL
    AND exam_priority NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'case_person_exam_priority')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'case_person_exam_priority' AND (v.value_code = lower(replace(replace(trim(case_persons.exam_priority), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(case_persons.exam_priority))));

UPDATE case_persons SET exam_status = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'case_person_exam_status' AND (v.value_code = lower(replace(replace(trim(case_persons.exam_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(case_persons.exam_status)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE exam_status IS NOT NULL
    AND exam_status NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'case_person_exam_status')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'case_person_exam_status' AND (v.value_code = lower(replace(replace(trim(case_persons.exam_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(case_persons.exam_status))));

UPDATE incident_issues SET issue_type = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'issue_type' AND (v.value_code = lower(replace(replace(trim(incident_issues.issue_type), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(incident_issues.issue_type)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE issue_type IS NOT NULL
    AND issue_type NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'issue_type')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'issue_type' AND (v.value_code = lower(replace(replace(trim(incident_issues.issue_type), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(incident_issues.issue_type))));

UPDATE incident_issues SET action_verb = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'action_verb' AND (v.value_code = lower(replace(replace(trim(incident_issues.action_verb), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(incident_issues.action_verb)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE action_verb IS NOT NULL
    AND action_verb NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'action_verb')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'action_verb' AND (v.value_code = lower(replace(replace(trim(incident_issues.action_verb), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(incident_issues.action_verb))));

UPDATE incident_issues SET status_code = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'issue_status' AND (v.value_code = lower(replace(replace(trim(incident_issues.status_code), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(incident_issues.status_code)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE status_code IS NOT NULL
    AND status_code NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'issue_status')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'issue_status' AND (v.value_code = lower(replace(replace(trim(incident_issues.status_code), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(incident_issues.status_code))));

UPDATE questions_v2 SET question_type = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'question_type' AND (v.value_code = lower(replace(replace(trim(questions_v2.question_type), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(questions_v2.question_type)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE question_type IS NOT NULL
    AND question_type NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'question_type')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'question_type' AND (v.value_code = lower(replace(replace(trim(questions_v2.question_type), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(questions_v2.question_type))));

UPDATE suitability_reviews SET language_comprehension_status = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'suitability_factor_status' AND (v.value_code = lower(replace(replace(trim(suitability_reviews.language_comprehension_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(suitability_reviews.language_comprehension_status)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE language_comprehension_status IS NOT NULL
    AND language_comprehension_status NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'suitability_factor_status')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'suitability_factor_status' AND (v.value_code = lower(replace(replace(trim(suitability_reviews.language_comprehension_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(suitability_reviews.language_comprehension_status))));

UPDATE suitability_reviews SET orientation_status = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'suitability_factor_status' AND (v.value_code = lower(replace(replace(trim(suitability_reviews.orientation_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(suitability_reviews.orientation_status)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE orientation_status IS NOT NULL
    AND orientation_status NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'suitability_factor_status')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'suitability_factor_status' AND (v.value_code = lower(replace(replace(trim(suitability_reviews.orientation_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(suitability_reviews.orientation_status))));

UPDATE suitability_reviews SET intoxication_status = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'suitability_factor_status' AND (v.value_code = lower(replace(replace(trim(suitability_reviews.intoxication_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(suitability_reviews.intoxication_status)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE intoxication_status IS NOT NULL
    AND intoxication_status NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'suitability_factor_status')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'suitability_factor_status' AND (v.value_code = lower(replace(replace(trim(suitability_reviews.intoxication_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(suitability_reviews.intoxication_status))));

UPDATE suitability_reviews SET medical_concern_status = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'suitability_factor_status' AND (v.value_code = lower(replace(replace(trim(suitability_reviews.medical_concern_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(suitability_reviews.medical_concern_status)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE medical_concern_status IS NOT NULL
    AND medical_concern_status NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'suitability_factor_status')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'suitability_factor_status' AND (v.value_code = lower(replace(replace(trim(suitability_reviews.medical_concern_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(suitability_reviews.medical_concern_status))));

UPDATE suitability_reviews SET distress_status = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'suitability_factor_status' AND (v.value_code = lower(replace(replace(trim(suitability_reviews.distress_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(suitability_reviews.distress_status)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE distress_status IS NOT NULL
    AND distress_status NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'suitability_factor_status')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'suitability_factor_status' AND (v.value_code = lower(replace(replace(trim(suitability_reviews.distress_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(suitability_reviews.distress_status))));

UPDATE suitability_reviews SET voluntariness_status = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'suitability_factor_status' AND (v.value_code = lower(replace(replace(trim(suitability_reviews.voluntariness_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(suitability_reviews.voluntariness_status)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE voluntariness_status IS NOT NULL
    AND voluntariness_status NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'suitability_factor_status')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'suitability_factor_status' AND (v.value_code = lower(replace(replace(trim(suitability_reviews.voluntariness_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(suitability_reviews.voluntariness_status))));

UPDATE suitability_reviews SET final_suitability_status = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'final_suitability_status' AND (v.value_code = lower(replace(replace(trim(suitability_reviews.final_suitability_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(suitability_reviews.final_suitability_status)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE final_suitability_status IS NOT NULL
    AND final_suitability_status NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'final_suitability_status')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'final_suitability_status' AND (v.value_code = lower(replace(replace(trim(suitability_reviews.final_suitability_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(suitability_reviews.final_suitability_status))));

UPDATE consents SET consent_type = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'consent_type' AND (v.value_code = lower(replace(replace(trim(consents.consent_type), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(consents.consent_type)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE consent_type IS NOT NULL
    AND consent_type NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'consent_type')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'consent_type' AND (v.value_code = lower(replace(replace(trim(consents.consent_type), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(consents.consent_type))));

UPDATE kestrilon_exams SET exam_status = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'exam_status' AND (v.value_code = lower(replace(replace(trim(kestrilon_exams.exam_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(kestrilon_exams.exam_status)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE exam_status IS NOT NULL
    AND exam_status NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'exam_status')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'exam_status' AND (v.value_code = lower(replace(replace(trim(kestrilon_exams.exam_status), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(kestrilon_exams.exam_status))));

UPDATE kestrilon_exams SET exam_mode = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'exam_mode' AND (v.value_code = lower(replace(replace(trim(kestrilon_exams.exam_mode), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(kestrilon_exams.exam_mode)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE exam_mode IS NOT NULL
    AND exam_mode NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'exam_mode')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'exam_mode' AND (v.value_code = lower(replace(replace(trim(kestrilon_exams.exam_mode), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(kestrilon_exams.exam_mode))));

UPDATE issue_templates SET issue_type = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'issue_type' AND (v.value_code = lower(replace(replace(trim(issue_templates.issue_type), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(issue_templates.issue_type)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE issue_type IS NOT NULL
    AND issue_type NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'issue_type')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'issue_type' AND (v.value_code = lower(replace(replace(trim(issue_templates.issue_type), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(issue_templates.issue_type))));

UPDATE issue_templates SET default_action_verb = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'action_verb' AND (v.value_code = lower(replace(replace(trim(issue_templates.default_action_verb), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(issue_templates.default_action_verb)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE default_action_verb IS NOT NULL
    AND default_action_verb NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'action_verb')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'action_verb' AND (v.value_code = lower(replace(replace(trim(issue_templates.default_action_verb), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(issue_templates.default_action_verb))));

UPDATE question_templates SET issue_type = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'issue_type' AND (v.value_code = lower(replace(replace(trim(question_templates.issue_type), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(question_templates.issue_type)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE issue_type IS NOT NULL
    AND issue_type NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'issue_type')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'issue_type' AND (v.value_code = lower(replace(replace(trim(question_templates.issue_type), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(question_templates.issue_type))));

UPDATE question_templates SET question_type = (
    SELECT v.value_code FROM workflow_lookup_values v
    WHERE v.category_key = 'question_type' AND (v.value_code = lower(replace(replace(trim(question_templates.question_type), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(question_templates.question_type)))
    ORDER BY v.lookup_value_id LIMIT 1)
WHERE question_type IS NOT NULL
    AND question_type NOT IN (SELECT value_code FROM workflow_lookup_values WHERE category_key = 'question_type')
    AND EXISTS (SELECT 1 FROM workflow_lookup_values v
        WHERE v.category_key = 'question_type' AND (v.value_code = lower(replace(replace(trim(question_templates.question_type), ' ', '_'), '-', '_'))
                OR lower(v.display_label) = lower(trim(question_templates.question_type))));
