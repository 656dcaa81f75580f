CREATE TABLE office_half (x);
INSERT INTO office_half VALUES (1);
INSERT INTO no_such_table VALUES (2);
