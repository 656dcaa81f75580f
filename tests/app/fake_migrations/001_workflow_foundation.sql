CREATE TABLE incidents (id INTEGER PRIMARY KEY, title TEXT NOT NULL);
CREATE TABLE case_persons (id INTEGER PRIMARY KEY, incident_id INTEGER REFERENCES incidents(id), name TEXT);
CREATE INDEX idx_case_persons_incident ON case_persons(incident_id);
INSERT INTO incidents (id, title) VALUES (1, 'first; with a semicolon');
INSERT INTO case_persons (id, incident_id, name) VALUES (1, 1, 'Dana');
CREATE TRIGGER incidents_keep_title BEFORE UPDATE OF title ON incidents
BEGIN
  SELECT RAISE(ABORT, 'title is fixed; COMMIT nothing');
END;
