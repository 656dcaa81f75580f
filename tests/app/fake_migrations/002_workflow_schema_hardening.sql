/* WORKFLOW_SCHEMA_HARDENING_ALLOW_REBUILD */
PRAGMA foreign_keys=OFF;
CREATE TABLE incidents_new (id INTEGER PRIMARY KEY, title TEXT NOT NULL CHECK (length(title) > 0));
INSERT INTO incidents_new (id, title) SELECT id, title FROM incidents;
DROP TABLE incidents;
ALTER TABLE incidents_new RENAME TO incidents;
PRAGMA foreign_keys=ON;
