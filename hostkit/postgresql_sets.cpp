#include "hostkit/postgresql_sets.hpp"

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "hostkit/preset_sets_input.hpp"

namespace mirovandel {
namespace {

constexpr const char* kSource = "PresetSets";

constexpr const char* kColumns =
    "machine_type, name, word_1, word_2, word_3, word_4, saved_host, os_user, password_level, "
    "saved_at, comment";

std::string textAt(const PgRows& r, int row, int col) {
    return r.isNull(row, col)
               ? std::string()
               : std::string(r.text(row, col), static_cast<std::size_t>(r.length(row, col)));
}

PresetSet setAt(const PgRows& r, int row) {
    PresetSet s;
    s.machineType = textAt(r, row, 0);
    s.name = textAt(r, row, 1);
    for (int p = 0; p < kSetPages; ++p)
        s.words[static_cast<std::size_t>(p)] =
            static_cast<std::int32_t>(std::strtol(r.text(row, 2 + p), nullptr, 10));
    s.host = textAt(r, row, 6);
    s.osUser = textAt(r, row, 7);
    if (!r.isNull(row, 8))
        s.passwordLevel = static_cast<std::int32_t>(std::strtol(r.text(row, 8), nullptr, 10));
    s.time = textAt(r, row, 9);
    s.comment = textAt(r, row, 10);
    return s;
}

}  // namespace

PostgresSetStore::PostgresSetStore(const std::string& uri, int timeoutMs, std::string schema,
                                   int replicationWaitMs)
    : session_(std::make_unique<PgSession>(uri, timeoutMs, replicationWaitMs)),
      schema_(std::move(schema)),
      table_(pgQuoteIdentifier(schema_) + ".preset_sets"),
      label_("table " + schema_ + ".preset_sets") {}

PostgresSetStore::~PostgresSetStore() = default;

std::string PostgresSetStore::where() const {
    return label_ + " of " + session_->server();
}

bool PostgresSetStore::hasTable() {
    if (tableSeenOn_ != 0 && tableSeenOn_ == session_->generation()) return true;
    const std::vector<PgParam> params{schema_};
    const PgRows r = session_->run(
        "SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
        "c.relnamespace WHERE n.nspname = $1 AND c.relname = 'preset_sets' AND c.relkind IN "
        "('r', 'p')",
        params, "Cannot read the sets of " + label_);
    if (r.rows() == 0) return false;
    tableSeenOn_ = session_->generation();
    return true;
}

void PostgresSetStore::requireTable() {
    if (!hasTable())
        throw VbError(kSetError,
                      "There is no " + label_ + " on the " + session_->server() +
                          ": create it with mirovandel-presets init --database URI --schema " +
                          schema_ + " (the sets are kept beside preset_defs)",
                      kSource);
}

std::vector<PresetSet> PostgresSetStore::list(const std::string& machineType) {
    std::vector<PresetSet> out;
    if (!hasTable()) return out;
    const bool all = machineType.empty();
    std::vector<PgParam> params;
    if (!all) params.emplace_back(machineType);
    const PgRows r = session_->run(std::string("SELECT ") + kColumns + " FROM " + table_ +
                                       (all ? "" : " WHERE machine_type = $1") +
                                       " ORDER BY saved_at COLLATE \"C\" DESC, machine_type "
                                       "COLLATE \"C\", name COLLATE \"C\"",
                                   params, "Cannot read the sets of " + label_);
    out.reserve(static_cast<std::size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) out.push_back(setAt(r, i));
    return out;
}

std::optional<PresetSet> PostgresSetStore::find(const std::string& machineType,
                                                const std::string& name) {
    if (!hasTable()) return std::nullopt;
    const std::vector<PgParam> params{machineType, name};
    const PgRows r = session_->run(std::string("SELECT ") + kColumns + " FROM " + table_ +
                                       " WHERE machine_type = $1 AND name = $2",
                                   params, "Cannot read the sets of " + label_);
    if (r.rows() == 0) return std::nullopt;
    return setAt(r, 0);
}

SetSaved PostgresSetStore::save(const PresetSet& set, bool replace) {
    requireTable();
    const std::vector<PgParam> params = paramsOf(set);
    const std::string what = "Cannot write the set '" + set.name + "' to " + label_;
    // The key decides, in one transaction whose end the session sees: an
    // insert that finds the name taken inserts nothing, and only then is
    // the existing set replaced (never a look-up before the insert).
    session_->begin();
    try {
        std::optional<SetSaved> outcome;
        // A set deleted between the two statements is inserted once more.
        for (int attempt = 0; attempt < 2 && !outcome; ++attempt) {
            if (session_->run(insertSql() + " DO NOTHING", params, what).affected() == 1) {
                outcome = SetSaved::New;
                break;
            }
            if (!replace)
                throw VbError(kSetExists,
                              "A set named '" + set.name + "' of machine " + set.machineType +
                                  " exists already in " + where(),
                              kSource);
            if (session_
                    ->run("UPDATE " + table_ +
                              " SET word_1 = $3, word_2 = $4, word_3 = $5, word_4 = $6, "
                              "saved_host = $7, os_user = $8, password_level = $9, saved_at "
                              "= $10, comment = $11 WHERE machine_type = $1 AND name = $2",
                          params, what)
                    .affected() == 1)
                outcome = SetSaved::Replaced;
        }
        if (!outcome)
            throw VbError(kSetError,
                          "The set '" + set.name + "' of machine " + set.machineType +
                              " was saved and deleted by other hosts meanwhile; save it again",
                          kSource);
        session_->commit();
        return *outcome;
    } catch (...) {
        session_->rollback();
        throw;
    }
}

void PostgresSetStore::saveAll(const std::vector<PresetSet>& sets) {
    requireTable();
    const std::string sql =
        insertSql() +
        " DO UPDATE SET word_1 = EXCLUDED.word_1, word_2 = EXCLUDED.word_2, word_3 = "
        "EXCLUDED.word_3, word_4 = EXCLUDED.word_4, saved_host = EXCLUDED.saved_host, os_user = "
        "EXCLUDED.os_user, password_level = EXCLUDED.password_level, saved_at = "
        "EXCLUDED.saved_at, comment = EXCLUDED.comment";
    session_->begin();
    try {
        for (const PresetSet& s : sets)
            session_->run(sql, paramsOf(s), "Cannot write the set '" + s.name + "' to " + label_);
        session_->commit();
    } catch (...) {
        session_->rollback();
        throw;
    }
}

std::string PostgresSetStore::insertSql() const {
    return "INSERT INTO " + table_ + " (" + kColumns +
           ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) ON CONFLICT (machine_type, "
           "name)";
}

std::vector<PgParam> PostgresSetStore::paramsOf(const PresetSet& s) {
    std::vector<PgParam> params;
    params.emplace_back(s.machineType);
    params.emplace_back(s.name);
    for (std::int32_t w : s.words) params.emplace_back(std::to_string(w));
    params.emplace_back(s.host);
    params.emplace_back(s.osUser);
    params.push_back(s.passwordLevel ? PgParam(std::to_string(*s.passwordLevel)) : PgParam());
    params.emplace_back(setTimeToStore(s.time, s.name));
    params.emplace_back(s.comment);
    return params;
}

bool PostgresSetStore::remove(const std::string& machineType, const std::string& name) {
    if (!hasTable()) return false;
    const std::vector<PgParam> params{machineType, name};
    const PgRows r =
        session_->run("DELETE FROM " + table_ + " WHERE machine_type = $1 AND name = $2", params,
                      "Cannot delete the set '" + name + "' from " + label_);
    return r.affected() > 0;
}

}  // namespace mirovandel
