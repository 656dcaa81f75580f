-- The seeded action verbs are past tense ("took"), which a question after "Did you " cannot use.
-- Their base forms live beside the vocabulary; stored issues and questions keep their text.
CREATE TABLE workflow_action_verb_forms (
    value_code TEXT PRIMARY KEY CHECK (length(value_code) BETWEEN 1 AND 100),
    base_form TEXT NOT NULL CHECK (length(base_form) BETWEEN 1 AND 100)
);

INSERT INTO workflow_action_verb_forms (value_code, base_form) VALUES
('took', 'take'),
('stole', 'steal'),
('removed', 'remove'),
('damaged', 'damage'),
('disclosed', 'disclose'),
('accessed', 'access'),
('knew', 'know');
