#pragma once
// The line's users: a name, the password level a log-in gives, a PIN kept
// only as its hash (pin_hash.hpp), and whether the user may log in. Kept in
// the line's preset database (docs/users.md): table USERS of the SQLite
// file, created by the first add; on the plant's server <schema>.users
// (postgresql_users.hpp).
//
// Failures: VbError kUserError naming the file or server (never a hash),
// kUserExists for an add of a name taken.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirovandel {

inline constexpr const char* kUsersTable = "USERS";

struct User {
    std::string name;
    std::int16_t level = 0;
    bool disabled = false;
    std::string created, changed;  // UTC, the history's form
};

struct UserRecord {
    User user;
    std::string pinHash;
};

// Why name cannot be a user's name (empty, longer than 32 bytes, control
// characters, blanks at either end), or nothing.
std::optional<std::string> userNameViolation(const std::string& name);

class UserStore {
  public:
    virtual ~UserStore() = default;
    // The file or server, for messages.
    virtual std::string where() const = 0;
    // By name; a store without its table lists nobody.
    virtual std::vector<User> list() = 0;
    virtual std::optional<UserRecord> find(const std::string& name) = 0;
    // Throws kUserExists when the name is taken.
    virtual void add(const User& user, const std::string& pinHash) = 0;
    // Each false when there is no such user.
    virtual bool setPinHash(const std::string& name, const std::string& pinHash) = 0;
    virtual bool setDisabled(const std::string& name, bool disabled) = 0;
    virtual bool remove(const std::string& name) = 0;
};

// The users of a preset database file. Nothing is opened until first use;
// a missing file lists nobody and refuses to add (the users belong to an
// existing line). A legacy Jet file is refused on writing.
std::unique_ptr<UserStore> openUserStore(const std::string& path, int busyTimeoutMs = 2000);

}  // namespace mirovandel
