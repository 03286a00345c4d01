#pragma once
// Recording fakes of every host part, shared by all tests. They write into
// one Recorder, so a test can check the order of calls across parts, and
// they fail on demand (Recorder::failOn, failing variable names).
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapters/headless_controls.hpp"
#include "adapters/posix_file_access.hpp"
#include "control/mirovandel.hpp"
#include "global/runtime.hpp"
#include "support/ok_word.hpp"
#include "support/variant_printer.hpp"

namespace mirovandel::testing {

using headless::Recorder;

class MemoryVariableServer final : public VariableServer {
  public:
    explicit MemoryVariableServer(Recorder* rec) : rec_(rec) {}
    Variant GetValue(const std::string& name) override;
    std::int16_t SetValue(const std::string& name, const Variant& value) override;
    void GetValues(std::span<const std::string> names, std::span<ReadResult> out) override;

    std::map<std::string, Variant> values;
    std::set<std::string> failing;        // names whose reads and writes fail
    std::set<std::string> refusedWrites;  // names whose writes fail
    // Writes whose answer is lost (kAnswerLost): applied, or lost on the way.
    std::set<std::string> lostAnswers, lostRequests;
    // After this many more writes, every write is refused.
    std::optional<int> writesLeft;
    std::vector<std::pair<std::string, Variant>> writes;
    int batchReads = 0;

  private:
    Recorder* rec_;
};

class FakeFileNameService final : public FileNameService {
  public:
    FakeFileNameService(Recorder* rec, std::string base) : rec_(rec), base_(std::move(base)) {}
    // base + "/" + name with backslashes as slashes; names in `refused` throw.
    std::string ResolvePath(const std::string& name) override;
    std::int16_t OperatingAllowed() override {
        if (rec_) rec_->call("FileNameService", "OperatingAllowed");
        return operatingAllowed;
    }

    std::int16_t operatingAllowed = 1;
    std::set<std::string> refused;

  private:
    Recorder* rec_;
    std::string base_;
};

using Report = ErrorReport;

// Shared by every reporter the factory creates.
struct ReporterLog {
    std::vector<Report> reports;
    int created = 0;
    int closed = 0;
    bool failCreate = false;
    bool failMessage = false;
};

class RecordingReporter final : public ErrorReporter {
  public:
    explicit RecordingReporter(ReporterLog* log) : log_(log) {}
    void ErrMessage(double number, const std::string& description, const std::string& source,
                    const std::string& procedure, bool firstCall) override;
    void CloseMe() override { ++log_->closed; }

  private:
    ReporterLog* log_;
};

struct FakePicture : Picture {
    explicit FakePicture(std::string p) : path(std::move(p)) {}
    std::string path;
};

class FakePictureLoader final : public PictureLoader {
  public:
    explicit FakePictureLoader(Recorder* rec) : rec_(rec) {}
    // Fails for paths in `missing`.
    std::shared_ptr<Picture> Load(const std::string& path) override;
    std::set<std::string> missing;

  private:
    Recorder* rec_;
};

// A table in memory behind the database engine interface: rows in order,
// the bookmark is the row's position. Deleting a row keeps the others'.
struct MemoryTable {
    std::vector<std::map<std::string, Variant>> rows;
    std::vector<bool> deleted;
    std::set<std::string> failingColumns;  // SetField on these fails
};

// Every call is recorded as "Database.<member>" or "Recordset.<member>". A
// transaction still open when the database is closed is rolled back, as
// the engines do.
class MemoryDatabaseEngine final : public DatabaseEngine {
  public:
    MemoryDatabaseEngine(std::map<std::string, MemoryTable>* files, Recorder* rec = nullptr)
        : files_(files), rec_(rec) {}
    std::unique_ptr<Database> OpenDatabase(const std::string& path) override;

  private:
    std::map<std::string, MemoryTable>* files_;  // path -> PRESET_DEFS
    Recorder* rec_;
};

// A runtime with every fake attached, and one control on the design
// controls. Variables start as a one-machine line at 1280 pixels.
struct Fixture {
    explicit Fixture(std::string base = "/vis");
    ~Fixture();
    Mirovandel& control();  // created on first use (not initialised)
    std::unique_ptr<Mirovandel> makeControl(headless::ControlSet& set);

    Recorder rec;
    MemoryVariableServer* vars = nullptr;  // owned by the runtime once created
    std::map<std::string, Variant> initialValues;
    FakeFileNameService* files = nullptr;
    std::int16_t operatingAllowed = 1;
    ReporterLog reporterLog;
    headless::MessageLog messages{&rec};
    FakePictureLoader pictures{&rec};
    PosixFileAccess fileAccess;
    std::map<std::string, MemoryTable> databases;
    std::string base;
    headless::ControlSet controls{&rec};
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<Mirovandel> instance;

    // Calls recorded so far whose text starts with prefix.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const;
    std::vector<std::string> procedures() const;  // procedure of each report
};

}  // namespace mirovandel::testing
