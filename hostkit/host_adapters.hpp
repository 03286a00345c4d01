#pragma once
// The real host parts every host gives the control, over one visualisation
// directory, wired as its mirovandel-host.conf says.
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "host/control_api.hpp"
#include "hostkit/history_recorder.hpp"
#include "hostkit/host_settings.hpp"
#include "hostkit/mqtt_publisher.hpp"
#include "hostkit/page_watch.hpp"
#include "hostkit/preset_sets.hpp"
#include "hostkit/user_store.hpp"
#include "hostkit/variable_backends.hpp"

namespace mirovandel {

struct HostAdapters {
    HostSettings settings;
    // The backend, for the host's own reads and writes.
    std::shared_ptr<VariableServer> variables;
    // What the control gets: the backend inside the change history layer
    // (history of each OK, read-back check).
    std::shared_ptr<VariableServer> controlVariables;
    // Messages for the operator from the layers around the control (a
    // read-back mismatch, a history that cannot be written): the host
    // subscribes or takes them and shows them.
    std::shared_ptr<HostNotices> notices;
    // The watch over the page (page_watch.hpp): what the control reads and
    // writes through controlVariables, and the level and machine, read from
    // variables once a tick.
    std::shared_ptr<PageWatch> watch;
    // The change history layer shared by controlVariables and the engine.
    std::shared_ptr<HistoryRecorder> history;
    // Removes a variable from the host's own store.
    std::function<void(const std::string& name)> removeVariable;
    std::function<std::unique_ptr<FileNameService>()> createFileNameService;
    // Every reporter it gives writes into one error log, shared with the
    // history layer's own reports.
    std::function<std::unique_ptr<ErrorReporter>()> createErrorReporter;
    // The preset database engine inside the change history layer.
    std::function<std::unique_ptr<DatabaseEngine>()> createDatabaseEngine;
    // The preset sets' store beside the definitions of the preset database
    // the control resolved (path): the file's (SQLite, a read-only Jet), or
    // the plant database's table when the definitions are on the server.
    std::function<std::unique_ptr<SetStore>(const std::string& path)> createSetStore;
    // The users, likewise beside the definitions (user_store.hpp).
    std::function<std::unique_ptr<UserStore>(const std::string& path)> createUserStore;
    // The line's events and state over MQTT; null without mqtt_broker.
    std::shared_ptr<MqttPublisher> mqtt;
    std::unique_ptr<PictureLoader> pictureLoader;
    std::unique_ptr<FileAccess> fileAccess;
    float twipsPerPixel = 15;

    // The services as wired, for a host that adds nothing of its own; the
    // message box is the host's. Valid while this object lives.
    HostServices services(MessageBox* messageBox) const;
};

// backends: the variable-server backends this host links (beyond the
// variables file), e.g. {kModbusBackend}. Throws std::runtime_error or
// VbError when the directory's settings cannot be read or ask for a backend
// that is not among them.
HostAdapters makeHostAdapters(const std::string& base,
                              std::span<const VariableBackendRow> backends = {});

// Once a tick, after watchTick, where mqtt is set: the machine's state for
// its retained topic (sent when it changed), and the publisher's failures
// into the error log.
void mqttTick(const HostAdapters& a, const ControlSnapshot& s);

// Hands the control one shared server: the factory must return an owner.
class SharedVariableServer final : public VariableServer {
  public:
    explicit SharedVariableServer(std::shared_ptr<VariableServer> inner)
        : inner_(std::move(inner)) {}
    Variant GetValue(const std::string& name) override { return inner_->GetValue(name); }
    std::int16_t SetValue(const std::string& name, const Variant& value) override {
        return inner_->SetValue(name, value);
    }
    void GetValues(std::span<const std::string> names, std::span<ReadResult> out) override {
        inner_->GetValues(names, out);
    }
    std::int16_t SetOkWord(const OkWord& word, std::int32_t value) override {
        return inner_->SetOkWord(word, value);
    }
    void BeginOk(const OkTransaction& ok) override { inner_->BeginOk(ok); }
    void EndOk(const OkTransaction& ok) override { inner_->EndOk(ok); }

  private:
    std::shared_ptr<VariableServer> inner_;
};

}  // namespace mirovandel
