#pragma once
// The users on the plant's PostgreSQL database: table <schema>.users, the
// columns of a file's USERS, made by mirovandel-presets init or by the first
// mirovandel-users add. A panel's role reads it and never writes it: a
// missing table lists nobody.
//
// Failures: the session's numbers naming the server and the table (never a
// password or a hash); kUserExists for an add of a name taken.
#include <cstdint>
#include <memory>
#include <string>

#include "adapters/postgresql_database.hpp"
#include "hostkit/user_store.hpp"

namespace mirovandel {

class PostgresUserStore final : public UserStore {
  public:
    // Throws kPgBadUri for a URI libpq cannot read.
    PostgresUserStore(const std::string& uri, int timeoutMs,
                      std::string schema = kDefaultPresetSchema);
    ~PostgresUserStore() override;

    std::string where() const override;
    // Every connection admitted by record (PgSession::guard).
    void guard(std::shared_ptr<PgClusterRecord> record) {
        session_->guard(std::move(record), false);
    }
    std::vector<User> list() override;
    std::optional<UserRecord> find(const std::string& name) override;
    void add(const User& user, const std::string& pinHash) override;
    bool setPinHash(const std::string& name, const std::string& pinHash) override;
    bool setDisabled(const std::string& name, bool disabled) override;
    bool remove(const std::string& name) override;

  private:
    bool hasTable();
    bool change(const std::string& sql, const std::vector<PgParam>& params,
                const std::string& what);

    std::unique_ptr<PgSession> session_;
    std::string schema_, table_, label_;
    std::uint64_t tableSeenOn_ = 0;
};

}  // namespace mirovandel
