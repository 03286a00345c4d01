#pragma once
// The one SQLite handle every program of the project opens a database with:
// a connection and its statements that close themselves, stepping, and each
// failure as a VbError whose description says what was done, names the file
// and gives SQLite's message. Who raises which number is set by the caller's
// ErrorStyle (host/error_numbers.hpp holds them all).
//
// Errors: every call that fails throws VbError(style.number, or that plus
// SQLite's primary result code) "<what> (<style.fileWord> '<path>'): <message>";
// a busy or locked database says how long it was waited for.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "host/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace mirovandel::sqlite {

struct ErrorStyle {
    std::int32_t number = kDatabaseError;
    bool addResultCode = true;      // number + SQLite's primary result code
    const char* fileWord = "file";  // before the path in messages
    const char* source = "SqliteDatabase";
    int busyTimeoutMs = -1;  // said in a busy message when >= 0
};

// The failure of rc on db (which may be null) while doing what.
VbError error(sqlite3* db, int rc, const std::string& what, const std::string& path,
              const ErrorStyle& style);

// One prepared statement; finalized when it goes.
class Statement {
  public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* s) : s_(s) {}
    Statement(Statement&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Statement& operator=(Statement&& o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    sqlite3_stmt* get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }

  private:
    sqlite3_stmt* s_ = nullptr;
};

class Connection {
  public:
    // Opens path with sqlite3_open_v2 flags; a name starting with "file:" is
    // taken as a file name, never as a URI. Throws as above ("Cannot open
    // the database").
    Connection(std::string path, int flags, ErrorStyle style, int busyTimeoutMs = 2000);
    // The same open for a caller that words its own failure: nothing, and
    // SQLite's message in why, instead of a throw.
    static std::optional<Connection> tryOpen(std::string path, int flags, ErrorStyle style,
                                             int busyTimeoutMs, std::string& why);
    // Borrows an open connection (not closed here), for messages and calls.
    static Connection borrow(sqlite3* db, std::string path, ErrorStyle style);
    Connection(Connection&& o) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;
    ~Connection();

    sqlite3* get() const { return db_; }
    const std::string& path() const { return path_; }
    const ErrorStyle& style() const { return style_; }

    [[noreturn]] void fail(int rc, const std::string& what) const;
    void exec(const std::string& sql, const std::string& what) const;
    Statement prepare(const std::string& sql, const std::string& what) const;
    // True for a row, false when done; any other result throws.
    bool step(const Statement& st, const std::string& what) const;
    // Closes now, so that a failure to close (a statement left open, a
    // write that cannot be finished) is reported instead of lost.
    void close();
    // Rolls an open transaction back; for a failure path that already has
    // an error to report, so its own failure is not raised over that one.
    void rollbackQuietly() const noexcept;

  private:
    Connection(sqlite3* db, std::string path, ErrorStyle style, bool owned);
    sqlite3* db_ = nullptr;
    std::string path_;
    ErrorStyle style_;
    bool owned_ = true;
};

}  // namespace mirovandel::sqlite
