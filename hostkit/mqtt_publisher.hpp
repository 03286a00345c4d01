#pragma once
// The line's events and state for plant systems over MQTT (docs/mqtt.md),
// through libmosquitto, on a thread of the publisher's own.
//
// The change history is the outbox. The operator's thread hands each
// action over once it is in the history (handOver: a copy into a queue, no
// I/O, a lock held for the push only); the publisher's thread sends it as
// one QoS 1 message. What the broker has acknowledged is kept as one action
// number in a small file (ackFile), written atomically: every action up to
// it was acknowledged. On each connection, also the first after a start,
// the publisher reads the history's rows after that number (readBacklog, on
// its own connection) and sends them first, oldest first, so an action is
// sent again at most with its own number, never lost and never renumbered.
//
// Connection: Down --connect--> Connecting --accepted--> Up
//             Connecting --refused or lost--> Down (a fresh client after a
//             pause that doubles up to reconnectMaxMs)
//             Up --lost--> Down: the unacknowledged actions are read again
//             from the history at the next Up.
// While Down hand-overs are dropped (they are in the history), so nothing
// grows in memory however long the broker is away.
//
// Failures (broker refused, unreachable, an unreadable file) are kept as
// text for the operator's thread (takeReports), each told once until the
// connection is up again; the password is never in them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hostkit/change_history.hpp"

struct mosquitto;
struct mosquitto_message;

namespace mirovandel {

// mqtt_broker split: mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883).
struct MqttBroker {
    bool tls = false;
    std::string host;
    int port = 1883;
};
// Empty why: parsed.
MqttBroker parseMqttBroker(const std::string& uri, std::string& why);

struct MqttOptions {
    std::string broker;  // as set
    std::string caFile, certFile, keyFile;
    std::string user, passwordFile;
    std::string topic = "mirovandel";
    std::string clientId;
    std::int32_t backlogDays = 7;  // older unacknowledged rows are not sent; 0: all
    std::string ackFile;           // the last acknowledged action number
    std::int32_t reconnectMaxMs = 5000;
    std::int32_t keepAliveS = 30;
};

// What the state topic of a machine shows; published when it changes.
struct MqttMachineState {
    std::int32_t machine = 0;
    std::string designation;
    std::vector<std::int64_t> words;  // pages 1 to n as the control holds them
    std::int32_t pending = 0;         // lines changed and not sent
    bool current = false;             // the values shown are the controller's now
    std::string lastAction;           // none, sent, taken, not taken, send failed
    std::int32_t level = 0;
    std::string person;
    bool operator==(const MqttMachineState&) const = default;
};

// One action's rows as its event's JSON text (docs/mqtt.md).
std::string mqttEventPayload(const std::vector<HistoryEntry>& rows);
std::string mqttStatePayload(const MqttMachineState& s, const std::string& time);
// <topic>/<designation or machine number>.
std::string mqttMachineTopic(const std::string& topic, const std::string& designation,
                             std::optional<std::int32_t> machine);

class MqttPublisher {
  public:
    // Rows of actions after `after` (oldest first, at most limit rows), none
    // older than since (a time text; empty: any). Runs on the publisher's
    // thread with a connection of its own; throws VbError.
    using BacklogReader = std::function<std::vector<HistoryEntry>(
        std::int64_t after, const std::string& since, std::int64_t limit)>;

    // Starts the thread; nothing blocks here.
    MqttPublisher(MqttOptions options, BacklogReader readBacklog);
    // Says offline, waits for up to a second for what is in flight, keeps
    // the acknowledged number and stops the thread.
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // The operator's thread: one action just written to the history.
    void handOver(const std::vector<HistoryEntry>& rows);
    // The operator's thread: an OK's first row is about to be written
    // (action 0) or was (its number); its outcome comes by handOver. Until
    // then the backlog read does not send it as an OK of unknown outcome.
    void begun(std::int64_t action);
    // The operator's thread: a machine's state; sent only when it differs
    // from the last one handed over.
    void state(const MqttMachineState& s);
    // The operator's thread: failures to report into the error log.
    std::vector<std::string> takeReports();

    // Every action up to this one was acknowledged by the broker.
    std::int64_t acknowledged() const { return acked_.load(); }
    bool connected() const { return up_.load(); }

    // The file's number; 0 when missing or unreadable.
    static std::int64_t readAckFile(const std::string& path);

  private:
    void run();
    bool connect();
    void drop();
    void sendBacklog();
    void sendQueued();
    void sendStates();
    void publishAction(std::int64_t action, const std::vector<HistoryEntry>& rows);
    void acknowledgedMid(int mid);
    void keepAcked(bool now);
    void report(const std::string& text);
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);

    MqttOptions options_;
    MqttBroker broker_;
    BacklogReader readBacklog_;
    std::string eventsPrefix_, statusTopic_;

    // Shared with the operator's thread, under m_.
    std::mutex m_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::deque<std::vector<HistoryEntry>> queue_;
    std::map<std::string, MqttMachineState> states_;  // by topic
    std::map<std::string, bool> stateDirty_;
    std::vector<std::string> reports_;
    std::atomic<bool> up_{false};
    std::atomic<bool> readAgain_{false};
    std::atomic<bool> okOpen_{false};          // an OK's outcome is still to come
    std::atomic<std::int64_t> openAction_{0};  // its action, once written
    std::atomic<std::int64_t> acked_{0};

    // The publisher's thread alone.
    mosquitto* client_ = nullptr;
    bool accepted_ = false, lost_ = false;
    int refusedRc_ = 0;
    bool backlogDue_ = true;
    std::int64_t highestSent_ = 0;
    std::map<int, std::int64_t> midAction_;
    std::map<std::int64_t, bool> unacked_;  // action -> acknowledged
    std::int64_t keptAck_ = -1;
    std::chrono::steady_clock::time_point lastKept_{};
    int offlineMid_ = -1;
    bool offlineAcked_ = false;
    std::string lastReport_;
    std::thread thread_;
};

}  // namespace mirovandel
