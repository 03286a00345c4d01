#include "hostkit/recording_database_engine.hpp"

#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>

#include "host/contract.hpp"
#include "hostkit/reachability.hpp"

namespace mirovandel {
namespace {

constexpr const char* kProcedure = "Definition history";

// The control opens the preset table with this one query and no other.
bool isPresetQuery(const std::string& query) {
    return query == contract::kPresetQuery;
}

template <class T, class F>
std::optional<T> convert(const Variant& v, F f) {
    if (v.isNull() || v.isEmpty()) return std::nullopt;
    try {
        return f(v);
    } catch (const VbError&) {
        return std::nullopt;
    }
}
std::optional<double> asDouble(const Variant& v) {
    return convert<double>(v, [](const Variant& x) { return x.toDouble(); });
}
std::optional<std::int32_t> asInt(const Variant& v) {
    return convert<std::int32_t>(v, [](const Variant& x) { return x.toLong(); });
}

// Each save the server after a failover does not hold: the operator is told
// and the history says so, on the server that now holds the definitions.
void tellLost(JoinedEngine& engine, HistoryRecorder& recorder) {
    std::vector<LostSave> lost = engine.takeLost();
    if (lost.empty()) return;
    std::vector<HistoryEntry> entries;
    for (const auto& l : lost) {
        std::string values;
        HistoryEntry h = recorder.stamped(kKindDefinition);
        h.machineType = l.machineType;
        h.variable = l.varName;
        if (!l.bit.empty()) h.bit = std::atoi(l.bit.c_str());
        for (const auto& [column, value] : l.values) {
            values += (values.empty() ? "" : ", ") + column + " = " + value.value_or("Null");
            const auto number = value ? asDouble(Variant(*value)) : std::nullopt;
            if (column == contract::kMin) h.newMin = number;
            if (column == contract::kMax) h.newMax = number;
            if (column == contract::kPass && number) h.newPass = static_cast<std::int32_t>(*number);
        }
        h.outcome = kLostInFailover;
        h.detail = "saved " + l.savedAt + ", not held by the " + l.server +
                   " after the failover: " + values;
        recorder.notice("Notice.SaveLost", l.varName + "|" + l.bit + "|" + l.machineType + "|" +
                                               values + "|" + l.savedAt + "|" + l.server);
        entries.push_back(std::move(h));
    }
    recorder.appendOrReport(entries, kProcedure);
}

class RecordingDatabase;

// The values of one row before the edit and the ones set for it.
struct RowEdit {
    bool known = false;  // the old values could be read
    Variant machineType, varName, bit, min, max, pass;
    std::optional<Variant> newMin, newMax, newPass;
};

class RecordingRecordset final : public Recordset {
  public:
    RecordingRecordset(std::unique_ptr<Recordset> inner, RecordingDatabase& db, Reachability& r)
        : inner_(std::move(inner)), db_(db), reach_(r) {}
    bool IsEOF() override {
        return reach_.watch([&] { return inner_->IsEOF(); });
    }
    Variant Field(const std::string& column) override { return inner_->Field(column); }
    BookmarkData GetBookmark() override { return inner_->GetBookmark(); }
    void MoveNext() override {
        reach_.watch([&] { inner_->MoveNext(); });
    }
    void MoveTo(const BookmarkData& b) override {
        reach_.watch([&] { inner_->MoveTo(b); });
    }
    void Edit() override {
        edit_ = RowEdit{};
        try {
            edit_.machineType = inner_->Field(contract::kMachineType);
            edit_.varName = inner_->Field(contract::kVarName);
            edit_.bit = inner_->Field(contract::kOffsetOrBitNo);
            edit_.min = inner_->Field(contract::kMin);
            edit_.max = inner_->Field(contract::kMax);
            edit_.pass = inner_->Field(contract::kPass);
            edit_.known = true;
        } catch (const VbError&) {
            // The edit below fails the same way, or the row has no such column.
        }
        inner_->Edit();
    }
    void SetField(const std::string& column, const Variant& value) override {
        inner_->SetField(column, value);
        if (column == contract::kMin) edit_.newMin = value;
        if (column == contract::kMax) edit_.newMax = value;
        if (column == contract::kPass) edit_.newPass = value;
    }
    void Update() override;
    void Close() override { inner_->Close(); }

  private:
    std::unique_ptr<Recordset> inner_;
    RecordingDatabase& db_;
    Reachability& reach_;
    RowEdit edit_;
};

class RecordingDatabase final : public Database {
  public:
    RecordingDatabase(JoinedDatabase inner, std::shared_ptr<HistoryRecorder> recorder,
                      std::shared_ptr<Reachability> reach, std::shared_ptr<JoinedEngine> engine)
        : inner_(std::move(inner.db)),
          recorder_(std::move(recorder)),
          join_(std::move(inner.join)),
          reach_(std::move(reach)),
          engine_(std::move(engine)) {}

    std::unique_ptr<Recordset> OpenRecordset(const std::string& query) override {
        auto rs = reach_->watch([&] { return inner_->OpenRecordset(query); });
        tellLost(*engine_, *recorder_);
        if (!isPresetQuery(query)) return rs;
        return std::make_unique<RecordingRecordset>(std::move(rs), *this, *reach_);
    }
    std::unique_ptr<Recordset> OpenRecordsetWhere(const std::string& query,
                                                  const std::string& column,
                                                  const std::string& text) override {
        auto rs = reach_->watch([&] { return inner_->OpenRecordsetWhere(query, column, text); });
        tellLost(*engine_, *recorder_);
        if (!isPresetQuery(query)) return rs;
        return std::make_unique<RecordingRecordset>(std::move(rs), *this, *reach_);
    }
    void BeginTrans() override {
        joinError_.reset();
        try {
            if (join_) join_->prepare();
        } catch (const VbError& e) {
            // Only a change needs the history; a save that changes nothing goes through.
            joinError_ = e;
        }
        reach_->watch([&] { inner_->BeginTrans(); });
        tellLost(*engine_, *recorder_);
        inTransaction_ = true;
        changes_.clear();
    }
    void CommitTrans() override {
        if (!changes_.empty()) {
            if (!join_ || joinError_) {
                const std::string why = joinError_ ? joinError_->description()
                                                   : std::string("no history for this database");
                throw VbError(kDefinitionHistoryError,
                              "The definitions are not saved: their change history cannot be "
                              "written: " +
                                  why,
                              "ChangeHistory");
            }
            try {
                reach_->watch([&] { join_->insert(changes_); });
            } catch (const VbError& e) {
                // The history's own number belongs to the services; a caller of
                // the database is promised database numbers.
                if (e.number() >= kDatabaseError && e.number() < kIniReadError) throw;
                throw VbError(kDefinitionHistoryError, e.description(), e.source());
            }
        }
        try {
            reach_->watch([&] { inner_->CommitTrans(); });
        } catch (const VbError& e) {
            // An engine may send the history rows with its commit.
            if (e.number() != kHistoryError) throw;
            throw VbError(kDefinitionHistoryError, e.description(), e.source());
        }
        inTransaction_ = false;
        recorder_->appended(changes_);
        changes_.clear();
    }
    void Rollback() override {
        inTransaction_ = false;
        changes_.clear();
        inner_->Rollback();
    }
    void Close() override {
        changes_.clear();
        inner_->Close();
    }

    void changed(HistoryEntry e) {
        if (inTransaction_) {
            changes_.push_back(std::move(e));
            return;
        }
        std::vector<HistoryEntry> one{std::move(e)};
        recorder_->appendOrReport(one, kProcedure);
    }
    HistoryRecorder& recorder() { return *recorder_; }

  private:
    std::unique_ptr<Database> inner_;
    std::shared_ptr<HistoryRecorder> recorder_;
    std::unique_ptr<HistoryJoin> join_;
    std::shared_ptr<Reachability> reach_;
    std::shared_ptr<JoinedEngine> engine_;
    std::optional<VbError> joinError_;
    bool inTransaction_ = false;
    std::vector<HistoryEntry> changes_;
};

void RecordingRecordset::Update() {
    reach_.watch([&] { inner_->Update(); });
    RowEdit e = std::exchange(edit_, RowEdit{});
    if (!e.known) return;
    const auto oldMin = asDouble(e.min), oldMax = asDouble(e.max);
    const auto oldPass = asInt(e.pass);
    const auto newMin = e.newMin ? asDouble(*e.newMin) : oldMin;
    const auto newMax = e.newMax ? asDouble(*e.newMax) : oldMax;
    const auto newPass = e.newPass ? asInt(*e.newPass) : oldPass;
    if (oldMin == newMin && oldMax == newMax && oldPass == newPass) return;
    HistoryEntry h = db_.recorder().stamped(kKindDefinition);
    if (!e.machineType.isNull()) h.machineType = e.machineType.toString();
    if (!e.varName.isNull()) h.variable = e.varName.toString();
    h.bit = asInt(e.bit);
    h.oldMin = oldMin;
    h.newMin = newMin;
    h.oldMax = oldMax;
    h.newMax = newMax;
    h.oldPass = oldPass;
    h.newPass = newPass;
    h.outcome = kSaved;
    db_.changed(std::move(h));
}

}  // namespace

RecordingDatabaseEngine::RecordingDatabaseEngine(std::unique_ptr<JoinedEngine> inner,
                                                 std::shared_ptr<HistoryRecorder> recorder)
    : inner_(std::move(inner)),
      recorder_(std::move(recorder)),
      reach_(std::make_shared<Reachability>(recorder_)) {}

std::unique_ptr<Database> RecordingDatabaseEngine::OpenDatabase(const std::string& path) {
    auto db = std::make_unique<RecordingDatabase>(
        reach_->watch([&] { return inner_->OpenDatabase(path); }), recorder_, reach_, inner_);
    tellLost(*inner_, *recorder_);
    return db;
}

}  // namespace mirovandel
