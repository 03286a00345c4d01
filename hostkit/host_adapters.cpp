#include "hostkit/host_adapters.hpp"

#include <algorithm>
#include <filesystem>

#include "adapters/base_dir_file_names.hpp"
#include "adapters/file_database_engine.hpp"
#include "adapters/file_picture_loader.hpp"
#include "adapters/log_error_reporter.hpp"
#include "adapters/posix_file_access.hpp"
#include "hostkit/postgresql_module.hpp"
#include "hostkit/recording_database_engine.hpp"
#include "hostkit/recording_variable_server.hpp"
#include "hostkit/sqlite_history_store.hpp"
#include "hostkit/variable_backends.hpp"

namespace mirovandel {
namespace {

// One error log for the control's reporters and the history layer: two
// writers of one rotating file would each rotate it on their own.
class SharedErrorLog {
  public:
    explicit SharedErrorLog(std::string dir) : dir_(std::move(dir)) {}
    ErrorReporter& get() {
        if (!log_) log_ = std::make_unique<LogErrorReporter>(dir_);
        return *log_;
    }

  private:
    std::string dir_;
    std::unique_ptr<LogErrorReporter> log_;
};

// Each report goes into the log and, while an operator's action runs, to
// the notices, which tell the operator at the action's end.
class SharedLogReporter final : public ErrorReporter {
  public:
    SharedLogReporter(std::shared_ptr<SharedErrorLog> log, std::shared_ptr<HostNotices> notices)
        : log_(std::move(log)), notices_(std::move(notices)) {}
    void ErrMessage(double number, const std::string& description, const std::string& source,
                    const std::string& procedure, bool firstCall) override {
        notices_->report(description, number);
        log_->get().ErrMessage(number, description, source, procedure, firstCall);
    }
    void CloseMe() override { log_->get().CloseMe(); }

  private:
    std::shared_ptr<SharedErrorLog> log_;
    std::shared_ptr<HostNotices> notices_;
};

// With the definitions on the plant database the control's preset database
// "<Name>\\<Name>.mdb" is no file: the engine takes the server instead. The
// control still asks whether it exists; that name is answered yes, every
// other file (INI files, pictures) is looked for as ever.
class PlantDatabaseFileAccess final : public FileAccess {
  public:
    bool exists(const std::string& path) override {
        return isPresetDatabaseName(path) || files_.exists(path);
    }
    FileRead readAll(const std::string& path, std::string& bytes, std::string& why) override {
        return files_.readAll(path, bytes, why);
    }

  private:
    // <dir>/<Name>/<Name>.mdb, letter case ignored.
    static bool isPresetDatabaseName(const std::string& path) {
        const std::filesystem::path p(path);
        std::string stem = p.stem().string(), ext = p.extension().string(),
                    dir = p.parent_path().filename().string();
        for (std::string* t : {&stem, &ext, &dir})
            for (char& c : *t)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return ext == ".mdb" && !stem.empty() && stem == dir;
    }
    PosixFileAccess files_;
};

}  // namespace

HostAdapters makeHostAdapters(const std::string& base,
                              std::span<const VariableBackendRow> backends) {
    HostAdapters a;
    a.settings = loadHostSettings(base);
    const HostSettings& settings = a.settings;
    VariableBackend backend = makeVariableServer(settings, backends);
    a.variables = std::move(backend.server);
    a.removeVariable = std::move(backend.remove);
    a.createFileNameService = [base, allowed = settings.operatingAllowed,
                               outside = settings.followLinksOutside] {
        return std::make_unique<BaseDirFileNameService>(base, allowed, outside);
    };
    a.notices = std::make_shared<HostNotices>();
    auto errorLog = std::make_shared<SharedErrorLog>(settings.logPath());
    a.createErrorReporter = [errorLog, notices = a.notices]() -> std::unique_ptr<ErrorReporter> {
        errorLog->get();  // a log that cannot be opened fails here, as before
        return std::make_unique<SharedLogReporter>(errorLog, notices);
    };

    const HistoryRetention retention{settings.historyKeepDays, settings.historyMaxRows};
    std::shared_ptr<ChangeHistory> historyFile;
    std::shared_ptr<HistoryStore> store;
    // The settings loaded the engine module when they named a server.
    const PostgresModule* server = settings.presetsOnServer() ? &postgresModule() : nullptr;
    // Beside the log, so a host started again knows where the line wrote last.
    const std::string clusterFile = settings.clusterPath();
    if (server != nullptr) {
        store = server->historyStore(settings.presetDatabase, settings.dbBusyTimeoutMs,
                                     settings.databaseSchema, retention,
                                     settings.dbReplicationWaitMs, clusterFile);
    } else {
        historyFile = std::make_shared<ChangeHistory>(settings.historyPath(), retention);
        store = std::make_shared<SqliteHistoryStore>(historyFile);
    }
    HistoryOptions options;
    options.readBack = settings.readBack;
    a.history = std::make_shared<HistoryRecorder>(
        store,
        [errorLog](const VbError& e, const std::string& procedure) {
            errorLog->get().ErrMessage(e.number(), e.description(), e.source(), procedure, false);
        },
        a.notices, options);
    if (settings.mqttInUse()) {
        MqttOptions o;
        o.broker = settings.mqttBroker;
        o.caFile = settings.pathFromBase(settings.mqttCaFile);
        o.certFile = settings.pathFromBase(settings.mqttCertFile);
        o.keyFile = settings.pathFromBase(settings.mqttKeyFile);
        o.user = settings.mqttUser;
        o.passwordFile = settings.pathFromBase(settings.mqttPasswordFile);
        o.topic = settings.mqttTopic;
        o.clientId = settings.mqttClientId.empty() ? "mirovandel-" + historyHostName()
                                                   : settings.mqttClientId;
        o.backlogDays = settings.mqttBacklogDays;
        o.ackFile = (std::filesystem::path(settings.logPath()) / "mqtt-acknowledged").string();
        // The backlog is read on a connection of the publisher's own: the
        // file opened afresh, or a session of its own on the server.
        MqttPublisher::BacklogReader reader;
        HistoryFilter own;
        own.host = historyHostName();
        own.program = options.program;
        own.oldestFirst = true;
        if (server != nullptr) {
            std::shared_ptr<HistoryStore> session =
                server->historyStore(settings.presetDatabase, settings.dbBusyTimeoutMs,
                                     settings.databaseSchema, retention, 0, clusterFile);
            reader = [session, own](std::int64_t after, const std::string& since,
                                    std::int64_t limit) {
                HistoryFilter f = own;
                f.afterAction = after;
                f.since = since;
                f.limit = limit;
                return session->list(f);
            };
        } else {
            reader = [path = settings.historyPath(), own](
                         std::int64_t after, const std::string& since, std::int64_t limit) {
                std::error_code ec;
                if (!std::filesystem::exists(path, ec)) return std::vector<HistoryEntry>{};
                HistoryFilter f = own;
                f.afterAction = after;
                f.since = since;
                f.limit = limit;
                return readHistory(path, f);
            };
        }
        a.mqtt = std::make_shared<MqttPublisher>(std::move(o), std::move(reader));
        a.history->onAppended(
            [mqtt = a.mqtt](const std::vector<HistoryEntry>& rows) { mqtt->handOver(rows); });
        a.history->onBegun([mqtt = a.mqtt](std::int64_t action) { mqtt->begun(action); });
    }
    a.watch = std::make_shared<PageWatch>(
        a.variables, a.notices, WatchOptions{std::chrono::milliseconds(settings.confirmTimeoutMs)});
    a.controlVariables =
        a.watch->wrap(std::make_shared<RecordingVariableServer>(a.variables, a.history));
    if (server != nullptr) {
        a.createDatabaseEngine =
            [server, uri = settings.presetDatabase, timeout = settings.dbBusyTimeoutMs,
             wait = settings.dbReplicationWaitMs, schema = settings.databaseSchema,
             recorder = a.history, clusterFile] {
                return std::make_unique<RecordingDatabaseEngine>(
                    server->joinedEngine(uri, timeout, schema, wait, clusterFile), recorder);
            };
    } else {
        a.createDatabaseEngine = [timeout = settings.dbBusyTimeoutMs, recorder = a.history,
                                  historyFile] {
            return std::make_unique<RecordingDatabaseEngine>(
                makeSqliteJoinedEngine(std::make_unique<FileDatabaseEngine>(timeout), historyFile),
                recorder);
        };
    }
    if (server != nullptr) {
        a.createSetStore = [server, uri = settings.presetDatabase,
                            timeout = settings.dbBusyTimeoutMs, wait = settings.dbReplicationWaitMs,
                            schema = settings.databaseSchema, clusterFile](const std::string&) {
            return server->setStore(uri, timeout, schema, wait, clusterFile);
        };
        a.createUserStore = [server, uri = settings.presetDatabase,
                             timeout = settings.dbBusyTimeoutMs, schema = settings.databaseSchema,
                             clusterFile](const std::string&) {
            return server->userStore(uri, timeout, schema, clusterFile);
        };
    } else {
        a.createSetStore = [timeout = settings.dbBusyTimeoutMs](const std::string& path) {
            return openSetStore(path, timeout);
        };
        a.createUserStore = [timeout = settings.dbBusyTimeoutMs](const std::string& path) {
            return openUserStore(path, timeout);
        };
    }
    a.pictureLoader = std::make_unique<FilePictureLoader>();
    if (settings.presetsOnServer())
        a.fileAccess = std::make_unique<PlantDatabaseFileAccess>();
    else
        a.fileAccess = std::make_unique<PosixFileAccess>();
    a.twipsPerPixel = settings.twipsPerPixel;
    return a;
}

void mqttTick(const HostAdapters& a, const ControlSnapshot& s) {
    if (!a.mqtt) return;
    MqttMachineState st;
    st.machine = s.aktuelleMaschine;
    st.designation = s.maschinenBez;
    const int pages = std::clamp<int>(s.seitenAnzahl, 0, static_cast<int>(s.werte.size()));
    for (int p = 0; p < pages; ++p) st.words.push_back(s.werte[static_cast<std::size_t>(p)]);
    if (a.watch) {
        st.pending = a.watch->pendingCount();
        st.current = a.watch->current();
        switch (a.watch->confirm()) {
            case ConfirmState::None:
                st.lastAction = "none";
                break;
            case ConfirmState::Sent:
                st.lastAction = "sent";
                break;
            case ConfirmState::Taken:
                st.lastAction = "taken";
                break;
            case ConfirmState::NotTaken:
                st.lastAction = "not taken";
                break;
            case ConfirmState::SendFailed:
                st.lastAction = "send failed";
                break;
            case ConfirmState::Unknown:
                st.lastAction = "not known";
                break;
        }
    }
    st.level = s.passwortStufe;
    if (a.history) st.person = a.history->operatorName();
    a.mqtt->state(st);
    for (const std::string& text : a.mqtt->takeReports())
        if (a.history) a.history->fail(VbError(kMqttError, text, "MQTT"), "MQTT publisher");
}

HostServices HostAdapters::services(MessageBox* messageBox) const {
    HostServices s;
    s.createVariableServer = [vars = controlVariables] {
        return std::make_unique<SharedVariableServer>(vars);
    };
    s.createFileNameService = createFileNameService;
    s.createErrorReporter = createErrorReporter;
    s.createDatabaseEngine = createDatabaseEngine;
    s.messageBox = messageBox;
    s.pictureLoader = pictureLoader.get();
    s.fileAccess = fileAccess.get();
    s.twipsPerPixelX = s.twipsPerPixelY = twipsPerPixel;
    return s;
}

}  // namespace mirovandel
