-- Facts of an incident.
CREATE TABLE incident_facts (id INTEGER PRIMARY KEY, incident_id INTEGER REFERENCES incidents(id), text TEXT NOT NULL);
INSERT INTO incident_facts (incident_id, text) VALUES (1, 'embedded');
