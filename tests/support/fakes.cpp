#include "support/fakes.hpp"

#include <algorithm>

namespace mirovandel::testing {

Variant MemoryVariableServer::GetValue(const std::string& name) {
    if (rec_) rec_->call("VariableServer", "GetValue", name);
    if (failing.count(name) != 0)
        throw VbError(kServiceError, "Cannot read '" + name + "'", "VariableServer");
    auto it = values.find(name);
    if (it == values.end())
        throw VbError(kServiceError, "Variable '" + name + "' does not exist", "VariableServer");
    return it->second;
}

std::int16_t MemoryVariableServer::SetValue(const std::string& name, const Variant& value) {
    if (rec_) rec_->call("VariableServer", "SetValue", name + "=" + headless::describe(value));
    if (failing.count(name) != 0 || refusedWrites.count(name) != 0 ||
        (writesLeft && (*writesLeft)-- <= 0))
        throw VbError(kServiceError, "Cannot write '" + name + "'", "VariableServer");
    if (lostRequests.count(name) != 0)
        throw VbError(kAnswerLost, "No answer for '" + name + "'", "VariableServer");
    values[name] = value;
    writes.emplace_back(name, value);
    if (lostAnswers.count(name) != 0)
        throw VbError(kAnswerLost, "No answer for '" + name + "'", "VariableServer");
    return 0;
}

void MemoryVariableServer::GetValues(std::span<const std::string> names,
                                     std::span<ReadResult> out) {
    ++batchReads;
    VariableServer::GetValues(names, out);
}

std::string FakeFileNameService::ResolvePath(const std::string& name) {
    if (rec_) rec_->call("FileNameService", "ResolvePath", name);
    if (refused.count(name) != 0)
        throw VbError(kServiceError, "Name refused: '" + name + "'", "FileNameService");
    std::string rel = name;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return base_ + "/" + rel;
}

void RecordingReporter::ErrMessage(double number, const std::string& description,
                                   const std::string& source, const std::string& procedure,
                                   bool firstCall) {
    if (log_->failMessage) throw VbError(kServiceError, "reporter broken");
    log_->reports.push_back({number, description, source, procedure, firstCall});
}

std::shared_ptr<Picture> FakePictureLoader::Load(const std::string& path) {
    if (rec_) rec_->call("PictureLoader", "Load", path);
    if (missing.count(path) != 0) throw VbError(kFileNotFound, "File not found: " + path);
    return std::make_shared<FakePicture>(path);
}

namespace {

class MemoryRecordset final : public Recordset {
  public:
    MemoryRecordset(MemoryTable& t, Recorder* rec) : t_(t), rec_(rec) { skipDeleted(); }
    bool IsEOF() override {
        record("IsEOF");
        return atEnd();
    }
    Variant Field(const std::string& column) override {
        record("Field", column);
        current();
        auto& row = t_.rows[pos_];
        auto it = row.find(column);
        if (it == row.end()) throw VbError(kDatabaseError, "No column " + column, "MemoryDatabase");
        return it->second;
    }
    BookmarkData GetBookmark() override {
        record("GetBookmark");
        current();
        return {static_cast<std::uint8_t>(pos_ & 0xFF), static_cast<std::uint8_t>(pos_ >> 8)};
    }
    void MoveNext() override {
        record("MoveNext");
        current();
        ++pos_;
        skipDeleted();
    }
    void MoveTo(const BookmarkData& b) override {
        record("MoveTo");
        if (b.size() != 2) throw VbError(kDatabaseError, "Bad bookmark", "MemoryDatabase");
        std::size_t p = b[0] | (static_cast<std::size_t>(b[1]) << 8);
        if (p >= t_.rows.size() || t_.deleted[p])
            throw VbError(kRowGone, "Record is deleted", "MemoryDatabase");
        pos_ = p;
    }
    void Edit() override {
        record("Edit");
        current();
        editing_ = true;
        pending_ = t_.rows[pos_];
    }
    void SetField(const std::string& column, const Variant& v) override {
        record("SetField", column + "=" + headless::describe(v));
        if (!editing_) throw VbError(kDatabaseError, "Update without Edit", "MemoryDatabase");
        if (t_.failingColumns.count(column) != 0)
            throw VbError(kDatabaseError, "Cannot set " + column, "MemoryDatabase");
        pending_[column] = v;
    }
    void Update() override {
        record("Update");
        if (!editing_) throw VbError(kDatabaseError, "Update without Edit", "MemoryDatabase");
        t_.rows[pos_] = pending_;
        editing_ = false;
    }
    void Close() override { record("Close"); }

  private:
    void record(const char* member, const std::string& args = {}) const {
        if (rec_) rec_->call("Recordset", member, args);
    }
    bool atEnd() const { return pos_ >= t_.rows.size(); }
    void current() const {
        if (atEnd()) throw VbError(kDatabaseError, "No current record", "MemoryDatabase");
    }
    void skipDeleted() {
        while (pos_ < t_.rows.size() && t_.deleted[pos_]) ++pos_;
    }
    MemoryTable& t_;
    Recorder* rec_;
    std::size_t pos_ = 0;
    bool editing_ = false;
    std::map<std::string, Variant> pending_;
};

class MemoryDatabase final : public Database {
  public:
    MemoryDatabase(MemoryTable& t, Recorder* rec) : t_(t), rec_(rec) {}
    ~MemoryDatabase() override { rollBackOpen(); }
    std::unique_ptr<Recordset> OpenRecordset(const std::string& query) override {
        record("OpenRecordset", query);
        if (query != "SELECT PRESET_DEFS.* FROM PRESET_DEFS")
            throw VbError(kDatabaseError, "Unsupported query", "MemoryDatabase");
        t_.deleted.resize(t_.rows.size(), false);
        return std::make_unique<MemoryRecordset>(t_, rec_);
    }
    void BeginTrans() override {
        record("BeginTrans");
        saved_ = t_.rows;
        inTransaction_ = true;
    }
    void CommitTrans() override {
        record("CommitTrans");
        inTransaction_ = false;
    }
    void Rollback() override {
        record("Rollback");
        t_.rows = saved_;
        inTransaction_ = false;
    }
    void Close() override {
        record("Close");
        rollBackOpen();
    }

  private:
    void record(const char* member, const std::string& args = {}) const {
        if (rec_) rec_->call("Database", member, args);
    }
    void rollBackOpen() {
        if (inTransaction_) t_.rows = saved_;
        inTransaction_ = false;
    }
    MemoryTable& t_;
    Recorder* rec_;
    std::vector<std::map<std::string, Variant>> saved_;
    bool inTransaction_ = false;
};

}  // namespace

std::unique_ptr<Database> MemoryDatabaseEngine::OpenDatabase(const std::string& path) {
    if (rec_) rec_->call("Database", "OpenDatabase", path);
    auto it = files_->find(path);
    if (it == files_->end())
        throw VbError(kDatabaseError, "Could not find file '" + path + "'", "MemoryDatabase");
    return std::make_unique<MemoryDatabase>(it->second, rec_);
}

Fixture::Fixture(std::string b) : base(std::move(b)) {
    initialValues = {
        {"Ch-1.intern<.aktuelle_maschine>", Variant(std::int16_t{1})},
        {"parameter<.maschinenbez_1>", Variant("M1")},
        {"Ch-1.intern<.passwort>", Variant(std::int16_t{2})},
        {"parameter<.aufloesung>", Variant(std::int16_t{1280})},
        {"Ch-1.param_client<.arabisch>", Variant(false)},
        {"Ch-1.param_client<.hintergrundgrafik>", Variant(false)},
        {"parameter<.maschinenanzahl>", Variant(std::int16_t{1})},
    };
    HostServices s;
    s.createVariableServer = [this] {
        auto v = std::make_unique<MemoryVariableServer>(&rec);
        v->values = initialValues;
        vars = v.get();
        return v;
    };
    s.createFileNameService = [this] {
        auto f = std::make_unique<FakeFileNameService>(&rec, base);
        f->operatingAllowed = operatingAllowed;
        files = f.get();
        return f;
    };
    s.createErrorReporter = [this]() -> std::unique_ptr<ErrorReporter> {
        if (reporterLog.failCreate) throw VbError(kServiceError, "cannot create reporter");
        ++reporterLog.created;
        return std::make_unique<RecordingReporter>(&reporterLog);
    };
    s.createDatabaseEngine = [this] {
        return std::make_unique<MemoryDatabaseEngine>(&databases, &rec);
    };
    s.messageBox = &messages;
    s.pictureLoader = &pictures;
    s.fileAccess = &fileAccess;
    runtime = std::make_unique<Runtime>(std::move(s));
}

Fixture::~Fixture() = default;

Mirovandel& Fixture::control() {
    if (!instance) instance = makeControl(controls);
    return *instance;
}

std::unique_ptr<Mirovandel> Fixture::makeControl(headless::ControlSet& set) {
    return std::make_unique<Mirovandel>(*runtime, set.parts());
}

std::vector<std::string> Fixture::callsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : rec.calls)
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

std::vector<std::string> Fixture::procedures() const {
    std::vector<std::string> out;
    for (const auto& r : reporterLog.reports) out.push_back(r.procedure);
    return out;
}

}  // namespace mirovandel::testing
