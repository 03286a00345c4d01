#include "adapters/postgresql_schema.hpp"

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
        session.commit();
    } catch (...) {
        session.rollback();
        throw;
    }
}

}  // namespace mirovandel
