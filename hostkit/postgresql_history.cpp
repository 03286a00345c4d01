#include "hostkit/postgresql_history.hpp"

#include <charconv>
#include <cmath>
#include <type_traits>

namespace mirovandel {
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

std::string textAt(const PgRows& r, int row, int col) {
    return r.isNull(row, col) ? std::string() : std::string(r.text(row, col));
}
template <class T>
std::optional<T> numberAt(const PgRows& r, int row, int col) {
    if (r.isNull(row, col)) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>)
        return std::strtod(r.text(row, col), nullptr);
    else
        return static_cast<T>(std::strtoll(r.text(row, col), nullptr, 10));
}

VbError historyError(const VbError& e) {
    return VbError(kHistoryError, "The change history cannot be written: " + e.description(),
                   kSource);
}

class PostgresJoin final : public HistoryJoin {
  public:
    PostgresJoin(std::shared_ptr<PgSession> session, std::string schema)
        : session_(std::move(session)), schema_(std::move(schema)) {}
    void prepare() override {}
    void insert(std::vector<HistoryEntry>& entries) override {
        PostgresHistoryStore::insertWithCommit(*session_, schema_, entries,
                                               operator_.present(*session_, schema_));
    }

  private:
    std::shared_ptr<PgSession> session_;
    std::string schema_;
    PgOperatorColumn operator_;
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
    std::string describe(const std::string& path) const override { return engine_->describe(path); }
    std::vector<LostSave> takeLost() override {
        std::vector<LostSave> out;
        for (auto& l : engine_->takeLost()) {
            LostSave s;
            // machine_type|var_name|offset_or_bitno, as the engine keeps it
            const std::string& label = l.save.label;
            const auto a = label.find('|');
            const auto b = a == std::string::npos ? a : label.find('|', a + 1);
            s.machineType = label.substr(0, a);
            if (a != std::string::npos) s.varName = label.substr(a + 1, b - a - 1);
            if (b != std::string::npos) s.bit = label.substr(b + 1);
            s.values = std::move(l.save.values);
            s.savedAt = std::move(l.save.at);
            s.server = l.server + " (timeline " + std::to_string(l.timeline) + ")";
            out.push_back(std::move(s));
        }
        return out;
    }

  private:
    std::unique_ptr<PostgresEngine> engine_;
};

}  // namespace

bool PgOperatorColumn::present(PgSession& session, const std::string& schema) {
    if (seenOn_ != 0 && seenOn_ == session.generation()) return present_;
    try {
        const std::vector<PgParam> params{schema};
        present_ = session
                       .run(
                           "SELECT 1 FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c "
                           "ON c.oid = a.attrelid JOIN pg_catalog.pg_namespace n ON n.oid = "
                           "c.relnamespace WHERE n.nspname = $1 AND c.relname = 'changes' AND "
                           "a.attname = 'operator' AND NOT a.attisdropped",
                           params, "Cannot read the history")
                       .rows() > 0;
    } catch (const VbError& e) {
        throw historyError(e);
    }
    seenOn_ = session.generation();
    return present_;
}

PostgresHistoryStore::PostgresHistoryStore(const std::string& uri, int timeoutMs,
                                           std::string schema, HistoryRetention retention,
                                           int replicationWaitMs)
    : session_(std::make_shared<PgSession>(uri, timeoutMs, replicationWaitMs)),
      schema_(std::move(schema)),
      retention_(retention) {}

std::string PostgresHistoryStore::where() const {
    return "history table " + schema_ + ".changes (" + session_->server() + ")";
}

namespace {

// An insert of one row into the history; the action is $2 or, when $2 is
// Null, the sequence's next (or, with sameAction, this connection's last).
std::string columnsFor(bool withOperator) {
    std::string c = kColumns;
    if (!withOperator) c.erase(c.rfind(", operator"));
    return c;
}

std::string insertSql(const std::string& schema, bool sameAction, bool returning,
                      bool withOperator) {
    const std::string s = pgQuoteIdentifier(schema);
    return "INSERT INTO " + s + ".changes (" + columnsFor(withOperator) +
           ") VALUES ($1, coalesce($2::bigint, " + (sameAction ? "currval" : "nextval") + "('" + s +
           ".changes_action')), $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, "
           "$17, $18, $19, $20, $21, $22, $23, $24, $25" +
           (withOperator ? ", $26)" : ")") + (returning ? " RETURNING id, action" : "");
}

std::vector<PgParam> rowParams(HistoryEntry& e, const std::optional<std::int64_t>& action,
                               bool withOperator) {
    if (e.time.empty()) e.time = historyTimeNow();
    std::vector<PgParam> p{
        text(e.time),       number(action),      text(e.host),        text(e.osUser),
        text(e.program),    number(e.machine),   text(e.designation), number(e.passwordLevel),
        text(e.kind),       text(e.variable),    text(e.outcome),     text(e.detail),
        number(e.oldValue), number(e.newValue),  number(e.readBack),  text(e.linesOn),
        text(e.linesOff),   text(e.machineType), number(e.bit),       number(e.oldMin),
        number(e.newMin),   number(e.oldMax),    number(e.newMax),    number(e.oldPass),
        number(e.newPass)};
    if (withOperator) p.push_back(text(e.operatorName));
    return p;
}

}  // namespace

void PostgresHistoryStore::insertWithin(PgSession& session, const std::string& schema,
                                        std::vector<HistoryEntry>& entries, bool withOperator) {
    if (entries.empty()) return;
    try {
        // The first row takes the next action number, the others the same.
        const std::string sql = insertSql(schema, false, true, withOperator);
        std::optional<std::int64_t> action;
        for (HistoryEntry& e : entries) {
            const std::vector<PgParam> p = rowParams(e, action, withOperator);
            const PgRows id = session.run(sql, p, "Cannot write the history");
            e.id = std::strtoll(id.text(0, 0), nullptr, 10);
            e.action = std::strtoll(id.text(0, 1), nullptr, 10);
            action = e.action;
        }
    } catch (const VbError& e) {
        throw historyError(e);
    }
}

void PostgresHistoryStore::insertWithCommit(PgSession& session, const std::string& schema,
                                            std::vector<HistoryEntry>& entries, bool withOperator) {
    if (entries.empty()) return;
    try {
        for (std::size_t i = 0; i < entries.size(); ++i)
            session.runWithNext(insertSql(schema, i > 0, false, withOperator),
                                rowParams(entries[i], {}, withOperator), "Cannot write the history",
                                historyError);
    } catch (const VbError& e) {
        throw historyError(e);
    }
}

void PostgresHistoryStore::append(std::vector<HistoryEntry>& entries) {
    if (entries.empty()) return;
    try {
        session_->begin();
    } catch (const VbError& e) {
        throw historyError(e);
    }
    try {
        insertWithin(*session_, schema_, entries, operator_.present(*session_, schema_));
        session_->commit();
    } catch (const VbError& e) {
        session_->rollback();
        throw VbError(kHistoryError, e.description(), kSource);
    }
    // Every panel of the plant appends, so a pass that removed a full batch
    // is followed by another at the next append until the bounds hold.
    if (appendsSinceTrim_ < 0 || moreToTrim_ ||
        ++appendsSinceTrim_ >= HistoryRetention::kTrimEvery) {
        appendsSinceTrim_ = 0;
        try {
            moreToTrim_ = trimPass() >= HistoryRetention::kTrimBatch;
        } catch (const VbError&) {
            // A trim that fails now is tried again at a later append.
            moreToTrim_ = false;
        }
    }
}

void PostgresHistoryStore::complete(std::vector<HistoryEntry>& entries) {
    if (entries.empty()) return;
    const std::int64_t action = entries.front().action;
    try {
        session_->begin();
    } catch (const VbError& e) {
        throw historyError(e);
    }
    try {
        const bool withOperator = operator_.present(*session_, schema_);
        const std::string sql = insertSql(schema_, false, true, withOperator);
        for (HistoryEntry& e : entries) {
            const PgRows id =
                session_->run(sql, rowParams(e, action, withOperator), "Cannot write the history");
            e.id = std::strtoll(id.text(0, 0), nullptr, 10);
            e.action = action;
        }
        session_->commit();
    } catch (const VbError& e) {
        session_->rollback();
        throw VbError(e.number() == kPgCommitUnknown ? kPgCommitUnknown : kHistoryError,
                      e.description(), kSource);
    }
}

std::vector<HistoryEntry> PostgresHistoryStore::list(const HistoryFilter& f) {
    std::string columns = kColumns;
    if (!operator_.present(*session_, schema_))
        columns.replace(columns.rfind("operator"), std::string::npos, "NULL");
    std::string sql =
        "SELECT id, " + columns + " FROM " + pgQuoteIdentifier(schema_) + ".changes WHERE true";
    std::vector<PgParam> params;
    if (!f.since.empty()) {
        params.push_back(f.since);
        sql += " AND time >= $" + std::to_string(params.size());
    }
    if (f.machine) {
        params.push_back(std::to_string(*f.machine));
        sql += " AND machine = $" + std::to_string(params.size());
    }
    if (f.afterAction) {
        params.push_back(std::to_string(*f.afterAction));
        sql += " AND action > $" + std::to_string(params.size()) + "::bigint";
    }
    if (!f.host.empty()) {
        params.push_back(f.host);
        sql += " AND host = $" + std::to_string(params.size());
    }
    if (!f.program.empty()) {
        params.push_back(f.program);
        sql += " AND program = $" + std::to_string(params.size());
    }
    sql += f.oldestFirst ? " ORDER BY action, id" : " ORDER BY id DESC";
    if (f.limit) {
        params.push_back(std::to_string(*f.limit));
        sql += " LIMIT $" + std::to_string(params.size());
    }
    PgRows r;
    try {
        r = session_->run(sql, params, "Cannot read the history");
    } catch (const VbError& e) {
        throw VbError(kHistoryError, e.description(), kSource);
    }
    std::vector<HistoryEntry> out;
    for (int row = 0; row < r.rows(); ++row) {
        HistoryEntry e;
        int k = 0;
        e.id = *numberAt<std::int64_t>(r, row, k++);
        e.time = textAt(r, row, k++);
        e.action = numberAt<std::int64_t>(r, row, k++).value_or(0);
        e.host = textAt(r, row, k++);
        e.osUser = textAt(r, row, k++);
        e.program = textAt(r, row, k++);
        e.machine = numberAt<std::int32_t>(r, row, k++);
        e.designation = textAt(r, row, k++);
        e.passwordLevel = numberAt<std::int32_t>(r, row, k++);
        e.kind = textAt(r, row, k++);
        e.variable = textAt(r, row, k++);
        e.outcome = textAt(r, row, k++);
        e.detail = textAt(r, row, k++);
        e.oldValue = numberAt<std::int64_t>(r, row, k++);
        e.newValue = numberAt<std::int64_t>(r, row, k++);
        e.readBack = numberAt<std::int64_t>(r, row, k++);
        e.linesOn = textAt(r, row, k++);
        e.linesOff = textAt(r, row, k++);
        e.machineType = textAt(r, row, k++);
        e.bit = numberAt<std::int32_t>(r, row, k++);
        e.oldMin = numberAt<double>(r, row, k++);
        e.newMin = numberAt<double>(r, row, k++);
        e.oldMax = numberAt<double>(r, row, k++);
        e.newMax = numberAt<double>(r, row, k++);
        e.oldPass = numberAt<std::int32_t>(r, row, k++);
        e.newPass = numberAt<std::int32_t>(r, row, k++);
        e.operatorName = textAt(r, row, k++);
        out.push_back(std::move(e));
    }
    return out;
}

bool PostgresHistoryStore::trim() {
    trimPass();
    return true;
}

std::int64_t PostgresHistoryStore::trimPass() {
    const std::string cut = oldestKeptTime(retention_);
    const std::string c = pgQuoteIdentifier(schema_) + ".changes";
    // As in the file: both bounds remove from the front in id order.
    std::string where = "false";
    std::vector<PgParam> params;
    if (!cut.empty()) {
        params.push_back(cut);
        where += " OR id < coalesce((SELECT id FROM " + c +
                 " WHERE time >= $1 ORDER BY id LIMIT 1), (SELECT max(id) + 1 FROM " + c + "))";
    }
    if (retention_.maxRows > 0) {
        params.push_back(std::to_string(retention_.maxRows));
        where += " OR id <= (SELECT max(id) FROM " + c + ") - $" + std::to_string(params.size()) +
                 "::bigint";
    }
    try {
        // Rows another panel's trim holds are left to it, not waited for.
        return session_
            ->run("DELETE FROM " + c + " WHERE id IN (SELECT id FROM " + c + " WHERE " + where +
                      " ORDER BY id LIMIT " + std::to_string(HistoryRetention::kTrimBatch) +
                      " FOR UPDATE SKIP LOCKED)",
                  params, "Cannot trim the history")
            .affected();
    } catch (const VbError& e) {
        throw VbError(kHistoryError, e.description(), kSource);
    }
}

std::unique_ptr<JoinedEngine> makePostgresJoinedEngine(std::unique_ptr<PostgresEngine> engine) {
    return std::make_unique<PostgresJoinedEngine>(std::move(engine));
}

}  // namespace mirovandel
