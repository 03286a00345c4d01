#pragma once
// The preset database engine over a PostgreSQL server (libpq): the plant's
// one table of definitions, shared by every panel.
//
// The engine holds one connection (PgSession) for every database it opens;
// the file name the control asks for only appears in messages. A record set
// takes the query form "SELECT <T>.* FROM <T>" for a table <T> of the
// engine's schema (letter case ignored, as SQLite does) and delivers its rows
// in the order of the row identity: the table's bigint identity primary key
// (a table without one is refused, naming the column to add). Column names
// are matched against the table's columns before they reach a statement,
// and only as quoted identifiers; values are always bound.
//
// The bookmark is the row identity and the row's machine_type, var_name and
// offset_or_bitno as read: MoveTo finds the row only while it still holds
// that definition
// (kRowGone otherwise). Within a transaction MoveTo locks the row (FOR
// UPDATE), so what Field then shows is what the save overwrites. Reading
// opens no transaction; nothing waits while an operator types.
//
// Record set states:  Browsing --Edit--> Editing --Update--> Browsing
// SetField collects values while Editing; Update writes the collected columns
// of the current row and nothing else (kRowGone when the row is gone).
//
// Every failure throws VbError with source "PostgresDatabase" and a number of
// postgresql_session.hpp; descriptions name the server, never a password.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adapters/postgresql_session.hpp"
#include "host/database.hpp"

namespace mirovandel {

inline constexpr const char* kDefaultPresetSchema = "mirovandel";

// A database with the connection it runs on, for a layer that writes within
// its transactions (the change history): that layer must not begin or end
// transactions on it.
struct PostgresOpened {
    std::unique_ptr<Database> db;
    std::shared_ptr<PgSession> session;
};

class PostgresEngine final : public DatabaseEngine {
  public:
    // Connects on first use. Throws kPgBadUri for a URI libpq cannot read.
    PostgresEngine(const std::string& uri, int timeoutMs, std::string schema = kDefaultPresetSchema,
                   int replicationWaitMs = 0);
    ~PostgresEngine() override;
    // Connects (or reconnects) to the server. Throws VbError when it cannot
    // within the bound.
    std::unique_ptr<Database> OpenDatabase(const std::string& path) override;
    PostgresOpened openWithSession(const std::string& path);
    // "table mirovandel.preset_defs of PostgreSQL server host ...": the
    // control's file name means nothing here.
    std::string describe(const std::string& path) const override;
    const std::string& server() const { return session_->server(); }
    const std::string& schema() const { return schema_; }
    // Every connection admitted by record; its saves kept until confirmed
    // (PgSession::guard).
    void guard(std::shared_ptr<PgClusterRecord> record) {
        session_->guard(std::move(record), true);
    }
    // The saves a promoted server was found not to hold.
    std::vector<PgLostSave> takeLost() { return session_->takeLost(); }

    struct Tables;

  private:
    std::shared_ptr<PgSession> session_;
    std::string schema_;
    std::shared_ptr<Tables> tables_;
};

// Quoted as an SQL identifier ("a""b").
std::string pgQuoteIdentifier(const std::string& name);

}  // namespace mirovandel
