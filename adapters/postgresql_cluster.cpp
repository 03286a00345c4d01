#include "adapters/postgresql_cluster.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "adapters/posix_file.hpp"
#include "host/error.hpp"
#include "host/error_numbers.hpp"
#include "host/unique_fd.hpp"

namespace mirovandel {
namespace {

constexpr const char* kSource = "PostgresDatabase";

[[noreturn]] void fileFailed(const std::string& path, const std::string& what, int error) {
    throw VbError(kServiceError,
                  "Cannot " + what + " the line's record of its plant database '" + path +
                      "': " + std::strerror(error),
                  kSource);
}

// Sessions of one host and hosts of one line read, change and write the
// record in turn.
class Lock {
  public:
    explicit Lock(const std::string& path) {
        // Readable by all: an engineer's accept-cluster run as another
        // account leaves a lock the host can still take.
        const std::string lock = path + ".lock";
        // The log folder is made by the first log line, which may not have come yet.
        std::error_code ec;
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
        fd_ = UniqueFd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (!fd_ && errno == EACCES) fd_ = UniqueFd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd_) fileFailed(lock, "open", errno);
        while (::flock(fd_.get(), LOCK_EX) != 0)
            if (errno != EINTR) fileFailed(path + ".lock", "lock", errno);
    }

  private:
    UniqueFd fd_;
};

nlohmann::json toJson(const PgUnconfirmedSave& s) {
    nlohmann::json values = nlohmann::json::array();
    for (const auto& [column, value] : s.values)
        values.push_back({{"column", column},
                          {"value", value ? nlohmann::json(*value) : nlohmann::json(nullptr)}});
    return {{"timeline", s.timeline},  {"schema", s.schema}, {"table", s.table},
            {"id_column", s.idColumn}, {"id", s.id},         {"label", s.label},
            {"values", values},        {"at", s.at}};
}

PgUnconfirmedSave fromJson(const nlohmann::json& j) {
    PgUnconfirmedSave s;
    s.timeline = j.at("timeline").get<std::uint32_t>();
    s.schema = j.at("schema").get<std::string>();
    s.table = j.at("table").get<std::string>();
    s.idColumn = j.at("id_column").get<std::string>();
    s.id = j.at("id").get<std::int64_t>();
    s.label = j.value("label", std::string());
    s.at = j.value("at", std::string());
    for (const auto& v : j.at("values")) {
        const auto& value = v.at("value");
        s.values.emplace_back(
            v.at("column").get<std::string>(),
            value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>()));
    }
    return s;
}

std::string shortened(const std::string& system) {
    return system.empty() ? std::string("none") : system;
}

}  // namespace

PgClusterRecord::State PgClusterRecord::read() const {
    std::string bytes;
    const posix::OpenedFile f = posix::readRegularFile(path_, bytes);
    if (f.missing()) return {};
    if (!f.ok())
        throw VbError(
            kServiceError,
            "Cannot read the line's record of its plant database '" + path_ + "': " + f.why(),
            kSource);
    State s;
    try {
        const auto j = nlohmann::json::parse(bytes);
        s.system = j.at("cluster").get<std::string>();
        s.timeline = j.at("timeline").get<std::uint32_t>();
        for (const auto& save : j.value("unconfirmed_saves", nlohmann::json::array()))
            s.saves.push_back(fromJson(save));
    } catch (const nlohmann::json::exception& e) {
        // Guessing would let a write through to a server the line must not
        // use; the engineer's accept-cluster writes it anew.
        throw VbError(kServiceError,
                      "The line's record of its plant database '" + path_ + "' cannot be read (" +
                          e.what() +
                          "): nothing is written to the server until an engineer runs "
                          "mirovandel-presets accept-cluster",
                      kSource);
    }
    return s;
}

void PgClusterRecord::write(const State& s) const {
    nlohmann::json saves = nlohmann::json::array();
    for (const auto& save : s.saves) saves.push_back(toJson(save));
    const std::string text =
        nlohmann::json{
            {"cluster", s.system}, {"timeline", s.timeline}, {"unconfirmed_saves", saves}}
            .dump(1) +
        "\n";
    const std::filesystem::path target(path_);
    const std::string partial = path_ + ".new";
    {
        UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd) fileFailed(partial, "write", errno);
        if (const int e = posix::writeAll(fd.get(), text); e != 0) fileFailed(partial, "write", e);
        if (::fsync(fd.get()) != 0) fileFailed(partial, "write", errno);
    }
    if (::rename(partial.c_str(), path_.c_str()) != 0) fileFailed(path_, "replace", errno);
    // The rename itself survives a power cut only with its folder flushed.
    const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
    UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d) ::fsync(d.get());
}

void PgClusterRecord::admit(const PgServerIdentity& server, const std::string& where) {
    Lock lock(path_);
    State s = read();
    if (s.system.empty()) {
        s.system = server.system;
        s.timeline = server.timeline;
        write(s);
        return;
    }
    if (s.system != server.system)
        throw VbError(kPgOtherCluster,
                      "Nothing is written to the " + server.met + " of the " + where +
                          ": it is another database cluster (system identifier " +
                          shortened(server.system) + ") than the one this line writes to (" +
                          s.system +
                          "); if the plant database was restored or moved there, an engineer "
                          "accepts it with mirovandel-presets accept-cluster",
                      kSource);
    if (server.timeline < s.timeline)
        throw VbError(kPgStaleServer,
                      "Nothing is written to the " + server.met + " of the " + where +
                          ": it is on timeline " + std::to_string(server.timeline) +
                          ", but this line has written on timeline " + std::to_string(s.timeline) +
                          " of the same cluster since: an old primary started again, which "
                          "holds neither the saves made since nor will it keep its own",
                      kSource);
    if (server.timeline > s.timeline) {
        s.timeline = server.timeline;
        write(s);
    }
}

void PgClusterRecord::unconfirmed(const std::vector<PgUnconfirmedSave>& saves) {
    if (saves.empty()) return;
    Lock lock(path_);
    State s = read();
    // A later save of a row's column replaces the earlier: looked for after
    // a failover, the earlier would be missed although the server holds the
    // later one.
    for (const auto& save : saves) {
        for (auto& kept : s.saves) {
            if (kept.schema != save.schema || kept.table != save.table || kept.id != save.id)
                continue;
            std::erase_if(kept.values, [&](const auto& v) {
                return std::any_of(save.values.begin(), save.values.end(),
                                   [&](const auto& w) { return w.first == v.first; });
            });
        }
        std::erase_if(s.saves, [](const PgUnconfirmedSave& x) { return x.values.empty(); });
        s.saves.push_back(save);
    }
    if (s.saves.size() > kMaxUnconfirmed)
        s.saves.erase(s.saves.begin(), s.saves.begin() + static_cast<std::ptrdiff_t>(
                                                             s.saves.size() - kMaxUnconfirmed));
    write(s);
}

std::vector<PgUnconfirmedSave> PgClusterRecord::before(std::uint32_t timeline) const {
    std::vector<PgUnconfirmedSave> out;
    for (auto& save : read().saves)
        if (save.timeline < timeline) out.push_back(std::move(save));
    return out;
}

void PgClusterRecord::settle(std::uint32_t timeline) {
    Lock lock(path_);
    State s = read();
    if (std::erase_if(s.saves, [&](const PgUnconfirmedSave& x) { return x.timeline < timeline; }) ==
        0)
        return;
    write(s);
}

void PgClusterRecord::accept(const PgServerIdentity& server) {
    Lock lock(path_);
    State s;
    try {
        s = read();
    } catch (const VbError&) {
        // An unreadable record is what the engineer replaces.
    }
    if (s.system != server.system) s.saves.clear();
    s.system = server.system;
    s.timeline = server.timeline;
    write(s);
}

}  // namespace mirovandel
