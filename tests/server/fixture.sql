-- The tables of the server sessions (tests/server/sessions), in the
-- database "test".
CREATE TABLE emp (
  id integer PRIMARY KEY,
  name varchar(20) NOT NULL,
  salary numeric(8, 2),
  born date,
  boss bigint
);
INSERT INTO emp VALUES
  (1, 'Ann', 5000.50, '1990-01-02', NULL),
  (2, 'Bob', 4000, '1985-05-06', 1),
  (3, 'Cy''s', NULL, NULL, 1),
  (4, 'dee', 4000, '2001-12-31', 2);
CREATE TABLE dept (name text, head integer, budget numeric);
INSERT INTO dept VALUES ('sales', 1, 1.5), ('tools', 2, 20.125), ('empty', NULL, NULL);
CREATE TABLE flags (id smallint, on_call boolean, rank char(3), score real);
INSERT INTO flags VALUES (1, true, 'a', 1.5), (2, false, 'bb', NULL), (4, NULL, NULL, 2);
-- A query that takes its time, for timeouts and a server that stops.
CREATE VIEW slow AS SELECT 1 AS n FROM (SELECT pg_catalog.pg_sleep(30)) AS s;
GRANT SELECT ON emp, slow TO secret;
