CREATE TABLE IF NOT EXISTS office_notes (id INTEGER PRIMARY KEY, note TEXT NOT NULL);
INSERT INTO office_notes (note) VALUES ('first');
