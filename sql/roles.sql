-- The roles of a plant database: mirovandel_panel for the panels and
-- mirovandel_engineering for the engineers' tools, on the schema first on
-- the search path (made by mirovandel-presets init). Run it as the schema's
-- owner, again after a new version (it only adds what is missing):
--
--   PGOPTIONS='-c search_path=mirovandel' psql -v ON_ERROR_STOP=1 \
--     -d 'postgresql://admin@db1/plant' -f /usr/share/mirovandel/sql/roles.sql
--
-- or mirovandel-presets init --roles, which runs this file statement by
-- statement (a statement ends at a ';' outside a $$ body).
--
-- The roles get no password here: set one with psql's \password, or let
-- pg_hba.conf authenticate them otherwise (peer, cert). A table added to the
-- schema gets its grants in a section of its own below.

DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'mirovandel_panel') THEN
        CREATE ROLE mirovandel_panel LOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'mirovandel_engineering') THEN
        CREATE ROLE mirovandel_engineering LOGIN;
    END IF;
    EXECUTE format('GRANT USAGE ON SCHEMA %I TO mirovandel_panel, mirovandel_engineering',
                   current_schema());
END
$$;

-- preset_defs: the panels read the definitions and change only the limits
-- and the password level; engineering imports and edits everything, and an
-- import that keeps the rows' ids moves the identity on (setval).
GRANT SELECT ON preset_defs TO mirovandel_panel;
GRANT UPDATE ("Min", "Max", "Pass") ON preset_defs TO mirovandel_panel;
GRANT SELECT, INSERT, UPDATE, DELETE ON preset_defs TO mirovandel_engineering;
DO $$
BEGIN
    EXECUTE format('GRANT USAGE, UPDATE ON SEQUENCE %s TO mirovandel_engineering',
                   pg_get_serial_sequence(format('%I.preset_defs', current_schema()), 'id'));
END
$$;

-- changes: every OK, set load and save appends its rows, and learns their
-- id and action number back (INSERT ... RETURNING id, action reads them).
-- The panels' trimming (history_keep_days, history_max_rows) would need
-- DELETE and SELECT (id, time) too; without them the rows stay and each
-- failed trim goes to the panel's error log only.
GRANT INSERT, SELECT (id, action) ON changes TO mirovandel_panel;
GRANT USAGE ON SEQUENCE changes_action TO mirovandel_panel;
GRANT SELECT, INSERT, DELETE ON changes TO mirovandel_engineering;
GRANT USAGE ON SEQUENCE changes_action TO mirovandel_engineering;

-- preset_sets: the panels list, save and save over (never delete) a set;
-- deleting and importing sets are engineering's.
GRANT SELECT, INSERT, UPDATE ON preset_sets TO mirovandel_panel;
GRANT SELECT, INSERT, UPDATE, DELETE ON preset_sets TO mirovandel_engineering;
