-- Each officer's rows guarded by the server, and every change on record.
-- Run by corvane-mkdb as the schema owner (who needs CREATEROLE), after
-- tools/schema-pg.sql; running it again changes nothing.
--
-- Who is who: every Corvane user is a login role of its own that signs in
-- with its own password (SCRAM-SHA-256, kept by the server, never in
-- manager).  Role names are cluster-wide while user codes belong to one
-- database, so each name starts with a prefix made from the database's name;
-- a code of plain letters, digits and "_" (up to 30) keeps its letters in
-- lower case (codes ignore letter case), any other code is named by the MD5
-- of its lower-cased form.  The officers are members of <prefix>officers; the
-- workstations' start-up role <prefix>gate may only list the users and ask
-- which role a code signs in as.
--
-- The rows: taxer and area carry their owner's code; a detail row belongs to
-- whoever owns its taxpayer.  The owner is never subject to these policies.
-- Codes are unique over all users and 清选 clears every mark: both run as
-- functions the owner owns, with a fixed search_path.
--
-- The change log: statement triggers write one entry per changed row (old
-- and new values of each changed column); nobody may change or delete an
-- entry, an officer reads the entries of its own rows.

CREATE OR REPLACE FUNCTION corvane_role_prefix() RETURNS text
LANGUAGE sql STABLE SET search_path = public, pg_temp
AS $$ SELECT 'corvane_' || substr(md5(current_database()), 1, 6) || '_' $$;

-- lower() folds with the database's LC_CTYPE; codes fold ASCII letters only.
CREATE OR REPLACE FUNCTION corvane_fold(code text) RETURNS text
LANGUAGE sql IMMUTABLE SET search_path = public, pg_temp
AS $$ SELECT translate(code, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') $$;

CREATE OR REPLACE FUNCTION corvane_role_name(code text) RETURNS text
LANGUAGE sql STABLE SET search_path = public, pg_temp
AS $$ SELECT corvane_role_prefix() ||
          CASE WHEN code ~ '^[A-Za-z0-9_]{1,30}$' THEN 'u_' || corvane_fold(code)
               ELSE 'h_' || md5(corvane_fold(code)) END $$;

-- The user code a role signs in for; NULL for any other role.  It is asked
-- by every statement on the officers' tables (the policies) and by the change
-- log, so a name of plain letters is found through manager's key, not by
-- naming every user's role in turn.
CREATE OR REPLACE FUNCTION corvane_code_of(r text) RETURNS citext
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
  p text := corvane_role_prefix();
  c citext;
BEGIN
  IF NOT starts_with(r, p) THEN
    RETURN NULL;
  END IF;
  IF starts_with(r, p || 'u_') THEN
    SELECT mcode INTO c FROM manager WHERE mcode = substr(r, length(p) + 3)::citext;
  ELSE
    SELECT mcode INTO c FROM manager WHERE 'h_' || md5(corvane_fold(mcode::text)) = substr(r, length(p) + 1) LIMIT 1;
  END IF;
  IF c IS NOT NULL AND corvane_role_name(c::text) <> r THEN
    RETURN NULL;
  END IF;
  RETURN c;
END $$;

DO $$
DECLARE p text := corvane_role_prefix();
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = p || 'officers') THEN
    EXECUTE format('CREATE ROLE %I NOLOGIN', p || 'officers');
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = p || 'gate') THEN
    EXECUTE format('CREATE ROLE %I LOGIN', p || 'gate');
  END IF;
END $$;

-- manager keeps what the user picker shows; the secret is the server's.
UPDATE manager SET mpassword = NULL WHERE mpassword IS NOT NULL;
ALTER TABLE manager DROP CONSTRAINT IF EXISTS "用户密码由服务器保管";
ALTER TABLE manager ADD CONSTRAINT "用户密码由服务器保管" CHECK (mpassword IS NULL);

-- ---------------------------------------------------------------- rows

ALTER TABLE taxer ENABLE ROW LEVEL SECURITY;
ALTER TABLE area ENABLE ROW LEVEL SECURITY;
ALTER TABLE yingye ENABLE ROW LEVEL SECURITY;
ALTER TABLE audit ENABLE ROW LEVEL SECURITY;
ALTER TABLE tax ENABLE ROW LEVEL SECURITY;

DROP POLICY IF EXISTS corvane_own ON taxer;
CREATE POLICY corvane_own ON taxer
  USING (mcode = (SELECT corvane_code_of(current_user::text)))
  WITH CHECK (mcode = (SELECT corvane_code_of(current_user::text)));
DROP POLICY IF EXISTS corvane_own ON area;
CREATE POLICY corvane_own ON area
  USING (mcode = (SELECT corvane_code_of(current_user::text)))
  WITH CHECK (mcode = (SELECT corvane_code_of(current_user::text)));

DO $$
DECLARE t text;
BEGIN
  FOREACH t IN ARRAY ARRAY['yingye', 'audit', 'tax'] LOOP
    EXECUTE format('DROP POLICY IF EXISTS corvane_own ON %I', t);
    EXECUTE format('CREATE POLICY corvane_own ON %1$I '
                   'USING (EXISTS (SELECT 1 FROM taxer o WHERE o.tcode = %1$I.tcode '
                   '  AND o.mcode = (SELECT corvane_code_of(current_user::text)))) '
                   'WITH CHECK (EXISTS (SELECT 1 FROM taxer o WHERE o.tcode = %1$I.tcode '
                   '  AND o.mcode = (SELECT corvane_code_of(current_user::text))))', t);
  END LOOP;
END $$;

-- Under these policies the server may use an index for a comparison of codes
-- only when the comparison is known to reveal nothing (LEAKPROOF): without
-- it every detail read and every join of taxpayers with their rows walks
-- the whole table.  citext's equality compares two lower-cased texts and
-- says nothing else; only a superuser may say so, and corvane-mkdb reports
-- it when the running role is none.
DO $$
BEGIN
  IF (SELECT rolsuper FROM pg_roles WHERE rolname = current_user) THEN
    ALTER FUNCTION citext_eq(citext, citext) LEAKPROOF;
    ALTER FUNCTION citext_ne(citext, citext) LEAKPROOF;
  END IF;
END $$;

-- A taxpayer's new code carries its detail rows along: under the policies an
-- officer no longer sees rows whose code has no taxpayer of his.
CREATE OR REPLACE FUNCTION corvane_taxer_code_moves() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
  IF NEW.tcode::text IS DISTINCT FROM OLD.tcode::text THEN
    UPDATE yingye SET tcode = NEW.tcode WHERE tcode = OLD.tcode;
    UPDATE audit SET tcode = NEW.tcode WHERE tcode = OLD.tcode;
    UPDATE tax SET tcode = NEW.tcode WHERE tcode = OLD.tcode;
  END IF;
  RETURN NULL;
END $$;
CREATE OR REPLACE TRIGGER taxer_code_moves AFTER UPDATE OF tcode ON taxer
  FOR EACH ROW EXECUTE FUNCTION corvane_taxer_code_moves();

-- Whether a code is taken by anyone: codes are unique over all users.
CREATE OR REPLACE FUNCTION corvane_code_taken(tbl text, code text, except_code text DEFAULT NULL)
RETURNS boolean LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
  IF tbl = 'taxer' THEN
    RETURN EXISTS (SELECT 1 FROM taxer WHERE tcode = code::citext
                   AND (except_code IS NULL OR tcode <> except_code::citext));
  ELSIF tbl = 'area' THEN
    RETURN EXISTS (SELECT 1 FROM area WHERE acode = code::citext
                   AND (except_code IS NULL OR acode <> except_code::citext));
  END IF;
  RAISE EXCEPTION 'no code column in %', tbl;
END $$;

-- 清选: every user's marks.
CREATE OR REPLACE FUNCTION corvane_clear_selected() RETURNS bigint
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp AS $$
  WITH c AS (UPDATE taxer SET tselected = 0 WHERE tselected IS DISTINCT FROM 0 RETURNING 1)
  SELECT count(*) FROM c $$;

-- The role a user code signs in as, NULL for an unknown code.
CREATE OR REPLACE FUNCTION corvane_login_role(code text) RETURNS text
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp
AS $$ SELECT corvane_role_name(mcode::text) FROM manager WHERE mcode = code::citext $$;

-- ---------------------------------------------------------------- change log

CREATE TABLE IF NOT EXISTS corvane_log (
  id      bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  at      timestamptz NOT NULL DEFAULT statement_timestamp(),
  role    text NOT NULL DEFAULT session_user,
  mcode   citext COLLATE "C",            -- who, as a user code (NULL: the administrator)
  tbl     text NOT NULL,
  op      text NOT NULL,
  rowkey  bigint,                        -- rid, tid or aid
  tcode   citext COLLATE "C",            -- the taxpayer a taxer or detail row belongs to
  owner   citext COLLATE "C",            -- whose row it is
  old     jsonb,                         -- the changed columns before
  new     jsonb                          -- and after
);
CREATE INDEX IF NOT EXISTS corvane_log_owner ON corvane_log (owner, tcode);
ALTER TABLE corvane_log ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS corvane_own ON corvane_log;
CREATE POLICY corvane_own ON corvane_log FOR SELECT
  USING (owner = (SELECT corvane_code_of(current_user::text)));

CREATE OR REPLACE FUNCTION corvane_log_is_kept() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = 'the change log is kept as written';
END $$;
CREATE OR REPLACE TRIGGER corvane_log_kept BEFORE UPDATE OR DELETE ON corvane_log
  FOR EACH ROW EXECUTE FUNCTION corvane_log_is_kept();
CREATE OR REPLACE TRIGGER corvane_log_kept_whole BEFORE TRUNCATE ON corvane_log
  FOR EACH STATEMENT EXECUTE FUNCTION corvane_log_is_kept();

-- One entry a row, written set-wise from the statement's transition tables
-- (o: the rows before, n: after).  TG_ARGV[0] names the table's key.  A
-- detail row's owner is its taxpayer's; a row nobody can see any more keeps
-- the acting officer as owner, who alone could have changed it.
CREATE OR REPLACE FUNCTION corvane_log_insert() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE who citext := corvane_code_of(session_user::text);
BEGIN
  INSERT INTO corvane_log (mcode, tbl, op, rowkey, tcode, owner, new)
  SELECT who, TG_TABLE_NAME, 'INSERT', (j->>TG_ARGV[0])::bigint, j->>'tcode',
         CASE WHEN j ? 'mcode' THEN (j->>'mcode')::citext
              WHEN j ? 'tcode' THEN coalesce((SELECT t.mcode FROM taxer t WHERE t.tcode = (j->>'tcode')::citext), who)
         END, j
  FROM (SELECT to_jsonb(n) AS j FROM n) s;
  RETURN NULL;
END $$;

CREATE OR REPLACE FUNCTION corvane_log_delete() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE who citext := corvane_code_of(session_user::text);
BEGIN
  INSERT INTO corvane_log (mcode, tbl, op, rowkey, tcode, owner, old)
  SELECT who, TG_TABLE_NAME, 'DELETE', (j->>TG_ARGV[0])::bigint, j->>'tcode',
         CASE WHEN j ? 'mcode' THEN (j->>'mcode')::citext
              WHEN j ? 'tcode' THEN coalesce((SELECT t.mcode FROM taxer t WHERE t.tcode = (j->>'tcode')::citext), who)
         END, j
  FROM (SELECT to_jsonb(o) AS j FROM o) s;
  RETURN NULL;
END $$;

CREATE OR REPLACE FUNCTION corvane_log_update() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE who citext := corvane_code_of(session_user::text);
BEGIN
  INSERT INTO corvane_log (mcode, tbl, op, rowkey, tcode, owner, old, new)
  SELECT who, TG_TABLE_NAME, 'UPDATE', (b.nj->>TG_ARGV[0])::bigint, b.nj->>'tcode',
         CASE WHEN b.nj ? 'mcode' THEN (b.nj->>'mcode')::citext
              WHEN b.nj ? 'tcode' THEN coalesce((SELECT t.mcode FROM taxer t WHERE t.tcode = (b.nj->>'tcode')::citext), who)
         END, d.old, d.new
  FROM (SELECT to_jsonb(o) AS oj FROM o) a
  JOIN (SELECT to_jsonb(n) AS nj FROM n) b ON a.oj->TG_ARGV[0] = b.nj->TG_ARGV[0]
  CROSS JOIN LATERAL (SELECT jsonb_object_agg(e.key, e.value) AS old,
                             jsonb_object_agg(e.key, b.nj->e.key) AS new
                      FROM jsonb_each(a.oj) e WHERE e.value IS DISTINCT FROM b.nj->e.key) d
  WHERE d.old IS NOT NULL;
  RETURN NULL;
END $$;

DO $$
DECLARE t text; k text;
BEGIN
  FOR t, k IN VALUES ('taxer', 'rid'), ('area', 'rid'), ('datadic', 'rid'), ('manager', 'rid'),
                     ('yingye', 'tid'), ('audit', 'aid'), ('tax', 'tid') LOOP
    EXECUTE format('CREATE OR REPLACE TRIGGER %1$s_log_insert AFTER INSERT ON %1$I '
                   'REFERENCING NEW TABLE AS n FOR EACH STATEMENT EXECUTE FUNCTION corvane_log_insert(%2$L)', t, k);
    EXECUTE format('CREATE OR REPLACE TRIGGER %1$s_log_update AFTER UPDATE ON %1$I '
                   'REFERENCING OLD TABLE AS o NEW TABLE AS n FOR EACH STATEMENT EXECUTE FUNCTION corvane_log_update(%2$L)', t, k);
    EXECUTE format('CREATE OR REPLACE TRIGGER %1$s_log_delete AFTER DELETE ON %1$I '
                   'REFERENCING OLD TABLE AS o FOR EACH STATEMENT EXECUTE FUNCTION corvane_log_delete(%2$L)', t, k);
  END LOOP;
END $$;

-- ---------------------------------------------------------------- rights

-- What the program needs and nothing more: no temporary tables, no
-- sequences (identity columns need none), manager only read.
DO $$
DECLARE p text := corvane_role_prefix(); db text := current_database(); r record;
BEGIN
  EXECUTE format('REVOKE ALL ON DATABASE %I FROM PUBLIC', db);
  EXECUTE format('GRANT CONNECT ON DATABASE %I TO %I, %I', db, p || 'officers', p || 'gate');
  -- The rights a shared workstation role of an older installation was given.
  FOR r IN SELECT DISTINCT a.grantee::regrole::text AS g
           FROM pg_class c, aclexplode(c.relacl) a
           WHERE c.relnamespace = 'public'::regnamespace AND c.relkind IN ('r', 'S')
             AND a.grantee <> 0 AND a.grantee <> c.relowner
             AND a.grantee::regrole::text NOT IN (p || 'officers', p || 'gate') LOOP
    EXECUTE format('REVOKE ALL ON ALL TABLES IN SCHEMA public FROM %s', r.g);
    EXECUTE format('REVOKE ALL ON ALL SEQUENCES IN SCHEMA public FROM %s', r.g);
    EXECUTE format('REVOKE ALL ON DATABASE %I FROM %s', db, r.g);
    RAISE NOTICE 'revoked: %', r.g;
  END LOOP;
  EXECUTE 'REVOKE ALL ON FUNCTION corvane_role_prefix(), corvane_fold(text), corvane_role_name(text), '
          'corvane_code_of(text), corvane_code_taken(text, text, text), corvane_clear_selected(), '
          'corvane_login_role(text), corvane_taxer_code_moves(), corvane_log_is_kept(), '
          'corvane_log_insert(), corvane_log_update(), corvane_log_delete() FROM PUBLIC';
  EXECUTE format('GRANT USAGE ON SCHEMA public TO %I, %I', p || 'officers', p || 'gate');
  EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON taxer, yingye, audit, tax, area, datadic TO %I', p || 'officers');
  EXECUTE format('GRANT SELECT ON manager, corvane_log TO %I', p || 'officers');
  EXECUTE format('GRANT SELECT ON manager TO %I', p || 'gate');
  EXECUTE format('GRANT EXECUTE ON FUNCTION corvane_code_of(text), corvane_code_taken(text, text, text), '
                 'corvane_clear_selected() TO %I', p || 'officers');
  EXECUTE format('GRANT EXECUTE ON FUNCTION corvane_login_role(text) TO %I, %I', p || 'officers', p || 'gate');
END $$;

COMMENT ON TABLE corvane_log IS 'Corvane officers 1';
