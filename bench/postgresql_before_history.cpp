// The history rows of a save as 3b36cd5 wrote them (see postgresql_before.hpp).
#include <charconv>
#include <cmath>
#include <optional>
#include <type_traits>

#include "hostkit/change_history.hpp"
#include "postgresql_before.hpp"

namespace mirovandel::before {
namespace {

constexpr const char* kSource = "ChangeHistory";

constexpr const char* kColumns = kHistoryColumns;

PgParam text(const std::string& v) {
    if (v.empty()) return std::nullopt;
    return v;
}
template <class T>
PgParam number(const std::optional<T>& v) {
    if (!v) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(*v)) return std::string("NaN");
        if (std::isinf(*v)) return std::string(*v > 0 ? "Infinity" : "-Infinity");
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, *v);
        return std::string(buf, r.ptr);
    } else {
        return std::to_string(*v);
    }
}

VbError historyError(const VbError& e) {
    return VbError(kHistoryError, "The change history cannot be written: " + e.description(),
                   kSource);
}

void insertWithin(PgSession& session, const std::string& schema,
                  std::vector<HistoryEntry>& entries) {
    if (entries.empty()) return;
    const std::string s = pgQuoteIdentifier(schema);
    try {
        // The first row takes the next action number, the others the same.
        const std::string sql = "INSERT INTO " + s + ".changes (" + kColumns +
                                ") VALUES ($1, coalesce($2::bigint, nextval('" + s +
                                ".changes_action')), $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, "
                                "$13, $14, $15, $16, $17, $18, $19, $20, $21, $22, $23, $24, "
                                "$25) RETURNING id, action";
        std::optional<std::int64_t> action;
        for (HistoryEntry& e : entries) {
            if (e.time.empty()) e.time = historyTimeNow();
            const PgParam p[] = {text(e.time),        number(action),          text(e.host),
                                 text(e.osUser),      text(e.program),         number(e.machine),
                                 text(e.designation), number(e.passwordLevel), text(e.kind),
                                 text(e.variable),    text(e.outcome),         text(e.detail),
                                 number(e.oldValue),  number(e.newValue),      number(e.readBack),
                                 text(e.linesOn),     text(e.linesOff),        text(e.machineType),
                                 number(e.bit),       number(e.oldMin),        number(e.newMin),
                                 number(e.oldMax),    number(e.newMax),        number(e.oldPass),
                                 number(e.newPass)};
            const PgRows id = session.run(sql, p, "Cannot write the history");
            e.id = std::strtoll(id.text(0, 0), nullptr, 10);
            e.action = std::strtoll(id.text(0, 1), nullptr, 10);
            action = e.action;
        }
    } catch (const VbError& e) {
        throw historyError(e);
    }
}

class PostgresJoin final : public HistoryJoin {
  public:
    PostgresJoin(std::shared_ptr<PgSession> session, std::string schema)
        : session_(std::move(session)), schema_(std::move(schema)) {}
    void prepare() override {}
    void insert(std::vector<HistoryEntry>& entries) override {
        insertWithin(*session_, schema_, entries);
    }

  private:
    std::shared_ptr<PgSession> session_;
    std::string schema_;
};

class PostgresJoinedEngine final : public JoinedEngine {
  public:
    explicit PostgresJoinedEngine(std::unique_ptr<PostgresEngine> engine)
        : engine_(std::move(engine)) {}
    JoinedDatabase OpenDatabase(const std::string& path) override {
        PostgresOpened opened = engine_->openWithSession(path);
        JoinedDatabase out;
        out.db = std::move(opened.db);
        out.join = std::make_unique<PostgresJoin>(std::move(opened.session), engine_->schema());
        return out;
    }

  private:
    std::unique_ptr<PostgresEngine> engine_;
};

}  // namespace

std::unique_ptr<JoinedEngine> makeJoinedEngine(const std::string& uri, int timeoutMs) {
    return std::make_unique<PostgresJoinedEngine>(std::make_unique<PostgresEngine>(uri, timeoutMs));
}

}  // namespace mirovandel::before
