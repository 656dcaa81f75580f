CREATE TABLE office_log (n);
CREATE TRIGGER office_log_one AFTER INSERT ON office_log BEGIN
  UPDATE office_log SET n = n + 1 WHERE rowid = new.rowid;
END;
INSERT INTO office_log VALUES (1);
