// mirovandel-users: the line's users and their PINs (docs/users.md).
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "adapters/base_dir_file_names.hpp"
#include "cli_conventions.hpp"
#include "hostkit/host_settings.hpp"
#include "hostkit/pin_hash.hpp"
#include "hostkit/postgresql_users.hpp"
#include "hostkit/program_paths.hpp"
#include "hostkit/user_store.hpp"

namespace {

using namespace mirovandel;

constexpr const char* kProgram = "mirovandel-users";

// Echo off while a person types at a terminal.
class HiddenInput {
  public:
    HiddenInput() {
        if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~HiddenInput() {
        if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;
    bool terminal() const { return active_; }

  private:
    termios saved_{};
    bool active_ = false;
};

std::optional<std::string> readLine() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The new PIN from standard input: one line, or at a terminal asked twice.
std::string readNewPin(const PinPolicy& policy) {
    HiddenInput hidden;
    if (hidden.terminal()) std::cerr << "PIN: " << std::flush;
    std::optional<std::string> pin = readLine();
    if (hidden.terminal()) std::cerr << "\n";
    if (!pin) throw std::runtime_error("no PIN on standard input");
    if (const auto why = pinPolicyViolation(policy, *pin)) throw std::runtime_error(*why);
    if (hidden.terminal()) {
        std::cerr << "PIN again: " << std::flush;
        const std::optional<std::string> again = readLine();
        std::cerr << "\n";
        if (!again || *again != *pin) throw std::runtime_error("the two PINs differ");
    }
    return *pin;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "The users of a Mirovandel line: names, password levels and PINs, kept in the "
        "line's preset database (the PIN is read from standard input)",
        kProgram};
    cli::applyConventions(app);
    app.require_subcommand(1);
    app.footer(
        "Exit status: 0 done, 1 failure (no such user, a PIN against the policy, a database "
        "that cannot be read or written), 2 bad arguments.");

    std::string base, uri, schema = "mirovandel", control = "Mirovandel", name;
    int level = 0;
    auto* baseOpt = app.add_option("--base", base,
                                   "the visualisation directory: its preset database (or the "
                                   "server its host settings name) and its PIN policy")
                        ->check(cli::kExistingFolder);
    auto* uriOpt = app.add_option("--database", uri,
                                  "the plant database, a libpq URI (postgresql://...); the "
                                  "default PIN policy")
                       ->excludes(baseOpt);
    app.add_option("--schema", schema, "its schema (default: mirovandel)")
        ->check(cli::kSchemaName)
        ->needs(uriOpt);
    app.add_option("--control", control,
                   "the control's name, which names the preset database <name>/<name>.mdb "
                   "(default: Mirovandel)")
        ->needs(baseOpt);
    auto* add = app.add_subcommand("add", "add a user; the PIN is read from standard input");
    add->add_option("NAME", name, "the user's name")->required();
    add->add_option("--level", level, "the password level the log-in gives")
        ->required()
        ->check(CLI::Range(0, 32767));
    app.add_subcommand("list", "list the users (names, levels, state; never a PIN or hash)");
    auto* passwd = app.add_subcommand("passwd", "give a user a new PIN, read from standard input");
    passwd->add_option("NAME", name, "the user's name")->required();
    auto* disable = app.add_subcommand("disable", "refuse the user's log-ins from now on");
    disable->add_option("NAME", name, "the user's name")->required();
    auto* enable = app.add_subcommand("enable", "allow a disabled user's log-ins again");
    enable->add_option("NAME", name, "the user's name")->required();
    auto* remove = app.add_subcommand("remove", "remove a user");
    remove->add_option("NAME", name, "the user's name")->required();
    MIROVANDEL_CLI_PARSE(app, argc, argv);
    if (base.empty() == uri.empty()) {
        std::cerr << kProgram << ": name --base DIR or --database URI, one of them (see --help)\n";
        return cli::kBadCommandLine;
    }

    try {
        PinPolicy policy;
        std::unique_ptr<UserStore> store;
        if (!base.empty()) {
            // Never below the installed tree: the hosts refuse it as well.
            useExampleDirectory("line", base, std::cerr);
            const HostSettings s = loadHostSettings(base);
            policy = {s.pinMinLength, s.pinDigitsOnly};
            if (s.presetsOnServer()) {
                store = std::make_unique<PostgresUserStore>(s.presetDatabase, s.dbBusyTimeoutMs,
                                                            s.databaseSchema);
            } else {
                BaseDirFileNameService names(base, 1, s.followLinksOutside);
                const std::string db = names.ResolvePath(control + "\\" + control + ".mdb");
                // A missing database would list no users, as if it had none.
                if (const std::string why = cli::notReadable(db); !why.empty())
                    throw std::runtime_error("the preset database " + why);
                if (!app.got_subcommand("list")) refuseInstalledData(db);
                store = openUserStore(db, s.dbBusyTimeoutMs);
            }
        } else {
            store = std::make_unique<PostgresUserStore>(uri, 2000, schema);
        }
        if (!add->parsed() && app.got_subcommand("list")) {
            const auto users = store->list();
            for (const User& u : users)
                std::cout << u.name << "  level " << u.level << (u.disabled ? "  disabled" : "")
                          << "  changed " << u.changed << "\n";
            std::cout << users.size() << " user(s) in " << store->where() << "\n";
            return 0;
        }
        if (const auto why = userNameViolation(name))
            throw std::runtime_error("'" + name + "': " + *why);
        const auto noSuchUser = [&] {
            return std::runtime_error("there is no user '" + name + "' in " + store->where());
        };
        if (add->parsed()) {
            if (store->find(name))
                throw std::runtime_error("a user named '" + name + "' exists already in " +
                                         store->where());
            const std::string hash = hashPin(readNewPin(policy));
            User u;
            u.name = name;
            u.level = static_cast<std::int16_t>(level);
            store->add(u, hash);
            std::cout << "added " << name << " with level " << level << "\n";
        } else if (passwd->parsed()) {
            if (!store->find(name)) throw noSuchUser();
            if (!store->setPinHash(name, hashPin(readNewPin(policy)))) throw noSuchUser();
            std::cout << "new PIN for " << name << "\n";
        } else if (disable->parsed() || enable->parsed()) {
            if (!store->setDisabled(name, disable->parsed())) throw noSuchUser();
            std::cout << (disable->parsed() ? "disabled " : "enabled ") << name << "\n";
        } else if (remove->parsed()) {
            if (!store->remove(name)) throw noSuchUser();
            std::cout << "removed " << name << "\n";
        }
        return 0;
    } catch (const VbError& e) {
        std::cerr << kProgram << ": " << e.description() << "\n";
    } catch (const std::exception& e) {
        std::cerr << kProgram << ": " << e.what() << "\n";
    }
    return 1;
}
