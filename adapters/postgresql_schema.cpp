#include "adapters/postgresql_schema.hpp"

#include <vector>

#include "adapters/postgresql_database.hpp"

namespace mirovandel {

std::string plantSchemaSql(const std::string& schema) {
    const std::string s = pgQuoteIdentifier(schema);
    return "CREATE SCHEMA IF NOT EXISTS " + s +
           ";\n"
           "CREATE TABLE IF NOT EXISTS " +
           s +
           ".preset_defs (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, machine_type text, "
           "var_name text, offset_or_bitno integer, abs_min double precision, abs_max double "
           "precision, \"Min\" double precision, \"Max\" double precision, \"Pass\" integer, "
           "description text);\n"
           "CREATE INDEX IF NOT EXISTS preset_defs_machine_type ON " +
           s +
           ".preset_defs (machine_type);\n"
           "CREATE TABLE IF NOT EXISTS " +
           s +
           ".changes (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, time text NOT NULL, "
           "action bigint NOT NULL, host text, os_user text, program text, machine integer, "
           "designation text, password_level integer, kind text NOT NULL, variable text, outcome "
           "text, detail text, old_value bigint, new_value bigint, read_back bigint, lines_on "
           "text, lines_off text, machine_type text, bit integer, old_min double precision, "
           "new_min double precision, old_max double precision, new_max double precision, "
           "old_pass integer, new_pass integer, operator text);\n"
           // Tables made before the operator column get it here.
           "ALTER TABLE " +
           s +
           ".changes ADD COLUMN IF NOT EXISTS operator text;\n"
           "CREATE INDEX IF NOT EXISTS changes_time ON " +
           s +
           ".changes (time);\n"
           "CREATE SEQUENCE IF NOT EXISTS " +
           s +
           ".changes_action;\n"
           // Texts compared and ordered byte by byte, as the SQLite file does.
           "CREATE TABLE IF NOT EXISTS " +
           s +
           ".preset_sets (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, machine_type text "
           "COLLATE \"C\" NOT NULL, name text COLLATE \"C\" NOT NULL, word_1 integer NOT NULL, "
           "word_2 integer NOT NULL, word_3 integer NOT NULL, word_4 integer NOT NULL, saved_host "
           "text, os_user text, password_level integer, saved_at text COLLATE \"C\" NOT NULL, "
           "comment text, UNIQUE (machine_type, name));\n"
           "CREATE INDEX IF NOT EXISTS preset_sets_newest ON " +
           s +
           ".preset_sets (machine_type, saved_at);\n"
           "CREATE TABLE IF NOT EXISTS " +
           s +
           ".users (name text COLLATE \"C\" PRIMARY KEY, level integer NOT NULL, pin_hash text "
           "NOT NULL, disabled boolean NOT NULL DEFAULT false, created_at text NOT NULL, "
           "changed_at text NOT NULL);\n";
}

void createPlantSchema(PgSession& session, const std::string& schema) {
    // One statement at a time: a prepared statement holds one command.
    const std::string sql = plantSchemaSql(schema);
    session.begin();
    try {
        std::size_t from = 0;
        for (std::size_t end; (end = sql.find(";\n", from)) != std::string::npos; from = end + 2)
            session.run(sql.substr(from, end - from), {}, "Cannot create the plant tables");
        // A preset_sets made before its key gets it: the key decides whether
        // a save is new. A name held twice keeps it from being added; the
        // server's message names the name.
        const std::vector<PgParam> params{schema};
        const PgRows key = session.run(
            "SELECT 1 FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c ON c.oid = i.indrelid "
            "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND "
            "c.relname = 'preset_sets' AND i.indisunique AND i.indpred IS NULL AND i.indnkeyatts = "
            "2 AND (SELECT array_agg(a.attname::text ORDER BY a.attname) FROM "
            "pg_catalog.pg_attribute a WHERE a.attrelid = i.indrelid AND a.attnum = ANY "
            "(i.indkey)) = ARRAY['machine_type', 'name']",
            params, "Cannot read the keys of the preset sets");
        if (key.rows() == 0)
            session.run("ALTER TABLE " + pgQuoteIdentifier(schema) +
                            ".preset_sets ADD UNIQUE (machine_type, name)",
                        {}, "Cannot add the key of machine type and name to the preset sets");
        session.commit();
    } catch (...) {
        session.rollback();
        throw;
    }
}

}  // namespace mirovandel
