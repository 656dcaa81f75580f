CREATE TABLE office_words (w);
INSERT INTO office_words VALUES ('COMMIT;');
SELECT * FROM nowhere;
