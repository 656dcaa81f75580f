BEGIN;
CREATE TABLE office_tags (tag TEXT);
COMMIT;
