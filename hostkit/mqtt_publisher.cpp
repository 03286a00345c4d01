#include "hostkit/mqtt_publisher.hpp"

#include <fcntl.h>
#include <mosquitto.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/unique_fd.hpp"

namespace mirovandel {
namespace {

using json = nlohmann::ordered_json;

// A backlog read is split so that memory stays bounded at any backlog.
constexpr std::int64_t kBacklogChunkRows = 2000;
// Beyond this many actions in flight the next chunk waits for acknowledgements.
constexpr std::size_t kMaxUnacked = 1000;
constexpr int kLoopMs = 20;

void libraryInit() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

template <class T>
json orNull(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}
json textOrNull(const std::string& s) {
    return s.empty() ? json(nullptr) : json(s);
}

json lineList(const std::string& lines) {
    json out = json::array();
    std::istringstream in(lines);
    int n = 0;
    while (in >> n) out.push_back(n);
    return out;
}

// An OK's "sent" row, written before its words, is no head: its outcome
// comes in the rows after it.
bool isHead(const HistoryEntry& e) {
    return e.kind != kKindWord && e.kind != kKindFlag && e.kind != kKindOk;
}

json rowJson(const HistoryEntry& e) {
    json r;
    r["kind"] = e.kind;
    r["variable"] = textOrNull(e.variable);
    r["outcome"] = textOrNull(e.outcome);
    r["reason"] = textOrNull(e.detail);
    if (e.kind == kKindDefinition) {
        r["machine_type"] = textOrNull(e.machineType);
        r["bit"] = orNull(e.bit);
        r["old_min"] = orNull(e.oldMin);
        r["new_min"] = orNull(e.newMin);
        r["old_max"] = orNull(e.oldMax);
        r["new_max"] = orNull(e.newMax);
        r["old_level"] = orNull(e.oldPass);
        r["new_level"] = orNull(e.newPass);
        return r;
    }
    r["old"] = orNull(e.oldValue);
    r["new"] = orNull(e.newValue);
    r["read_back"] = orNull(e.readBack);
    if (e.kind == kKindWord) {
        r["lines_on"] = lineList(e.linesOn);
        r["lines_off"] = lineList(e.linesOff);
    }
    if (e.newPass) r["new_level"] = *e.newPass;
    return r;
}

std::string nowText() {
    return historyTimeNow();
}

bool writeWhole(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

MqttBroker parseMqttBroker(const std::string& uri, std::string& why) {
    MqttBroker b;
    why.clear();
    std::string rest;
    if (uri.rfind("mqtt://", 0) == 0) {
        rest = uri.substr(7);
    } else if (uri.rfind("mqtts://", 0) == 0) {
        rest = uri.substr(8);
        b.tls = true;
        b.port = 8883;
    } else {
        why = "mqtt_broker must be mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '" + uri + "'";
        return b;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find_first_of("@/?#") != std::string::npos) {
        // A user or password in the address would be shown wherever it is.
        why =
            "mqtt_broker takes HOST[:PORT] only (the user is mqtt_user, the password "
            "mqtt_password_file)";
        return b;
    }
    std::string host = rest, port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) {
            why = "mqtt_broker: an IPv6 address lacks its ']'";
            return b;
        }
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') {
                why = "mqtt_broker: ':' PORT expected after the address";
                return b;
            }
            port = rest.substr(close + 2);
        }
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty()) {
        why = "mqtt_broker names no host";
        return b;
    }
    b.host = host;
    if (!port.empty() || rest.back() == ':') {
        int p = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
        if (ec != std::errc{} || end != port.data() + port.size() || p < 1 || p > 65535) {
            why = "mqtt_broker: the port must be a number from 1 to 65535, not '" + port + "'";
            return b;
        }
        b.port = p;
    }
    return b;
}

std::string mqttMachineTopic(const std::string& topic, const std::string& designation,
                             std::optional<std::int32_t> machine) {
    std::string name = designation;
    if (name.empty()) name = machine ? "machine" + std::to_string(*machine) : "line";
    // A topic level may not hold wildcards or separators.
    for (char& c : name)
        if (c == '/' || c == '+' || c == '#') c = '_';
    return topic + "/" + name;
}

std::string mqttEventPayload(const std::vector<HistoryEntry>& rows) {
    json j;
    if (rows.empty()) return "{}";
    const HistoryEntry* head = nullptr;
    const HistoryEntry* flag = nullptr;
    for (const HistoryEntry& e : rows) {
        if (!head && isHead(e)) head = &e;
        if (!flag && e.kind == kKindFlag) flag = &e;
    }
    const HistoryEntry& first = rows.front();
    std::string kind = "ok", outcome, reason;
    if (head != nullptr) {
        kind = head->kind == kKindDefinition ? "limit save" : head->kind;
        outcome = head->outcome;
        reason = head->detail;
    } else if (flag != nullptr) {
        outcome = flag->outcome;
        reason = flag->detail;
    } else if (first.kind == kKindOk) {
        // Sent, and nothing after it: the host ended before the OK did.
        outcome = "not known";
        reason = first.detail;
    }
    // The worst row speaks for an OK that was sent.
    if (head == nullptr)
        for (const HistoryEntry& e : rows)
            if (e.kind == kKindWord && (e.outcome == kFailed || e.outcome == kMismatch) &&
                (outcome == kWritten || (outcome == kFailed && e.outcome == kMismatch))) {
                outcome = e.outcome;
                reason = e.detail;
            }
    j["action"] = first.action;
    j["time"] = first.time;
    j["kind"] = kind;
    j["machine"] = orNull(first.machine);
    j["designation"] = textOrNull(first.designation);
    j["person"] = textOrNull(first.operatorName);
    j["level"] = orNull(first.passwordLevel);
    j["host"] = textOrNull(first.host);
    j["os_user"] = textOrNull(first.osUser);
    j["program"] = textOrNull(first.program);
    j["outcome"] = textOrNull(outcome);
    j["reason"] = textOrNull(reason);
    json changes = json::array();
    for (const HistoryEntry& e : rows)
        if (e.kind != kKindOk) changes.push_back(rowJson(e));
    j["changes"] = std::move(changes);
    return j.dump();
}

std::string mqttStatePayload(const MqttMachineState& s, const std::string& time) {
    json j;
    j["time"] = time;
    j["machine"] = s.machine;
    j["designation"] = textOrNull(s.designation);
    j["words"] = s.words;
    j["pending"] = s.pending;
    j["current"] = s.current;
    j["last_action"] = s.lastAction;
    j["level"] = s.level;
    j["person"] = textOrNull(s.person);
    return j.dump();
}

std::int64_t MqttPublisher::readAckFile(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    std::int64_t n = 0;
    if (in >> word >> n && word == "acknowledged" && n >= 0) return n;
    return 0;
}

MqttPublisher::MqttPublisher(MqttOptions options, BacklogReader readBacklog)
    : options_(std::move(options)), readBacklog_(std::move(readBacklog)) {
    std::string why;
    broker_ = parseMqttBroker(options_.broker, why);
    eventsPrefix_ = options_.topic + "/";
    statusTopic_ = options_.topic + "/status";
    const std::int64_t kept = options_.ackFile.empty() ? 0 : readAckFile(options_.ackFile);
    acked_ = kept;
    keptAck_ = kept;
    highestSent_ = kept;
    if (!why.empty()) {
        report(why);
        return;
    }
    libraryInit();
    thread_ = std::thread([this] { run(); });
}

MqttPublisher::~MqttPublisher() {
    {
        std::lock_guard<std::mutex> l(m_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void MqttPublisher::begun(std::int64_t action) {
    if (action == 0) {
        okOpen_ = true;
        return;
    }
    // An OK whose outcome never came (its rows could not be written) is
    // sent by the backlog read as one of unknown outcome.
    if (openAction_.exchange(action) != 0) readAgain_ = true;
}

void MqttPublisher::handOver(const std::vector<HistoryEntry>& rows) {
    if (rows.empty()) return;
    const std::int64_t open = openAction_.exchange(0);
    okOpen_ = false;
    if (open != 0 && open != rows.front().action) readAgain_ = true;
    if (!up_.load()) return;  // read from the history when the broker is back
    if (rows.front().action <= 0) {
        // Sent with its commit, its number unknown here: read from the history.
        readAgain_ = true;
        return;
    }
    {
        std::lock_guard<std::mutex> l(m_);
        queue_.push_back(rows);
    }
}

void MqttPublisher::state(const MqttMachineState& s) {
    const std::string topic = mqttMachineTopic(options_.topic, s.designation, s.machine) + "/state";
    std::lock_guard<std::mutex> l(m_);
    auto it = states_.find(topic);
    if (it != states_.end() && it->second == s) return;
    states_[topic] = s;
    stateDirty_[topic] = true;
}

std::vector<std::string> MqttPublisher::takeReports() {
    std::lock_guard<std::mutex> l(m_);
    return std::exchange(reports_, {});
}

void MqttPublisher::report(const std::string& text) {
    if (text == lastReport_) return;
    lastReport_ = text;
    std::lock_guard<std::mutex> l(m_);
    if (reports_.size() < 100) reports_.push_back(text);
}

void MqttPublisher::onConnect(mosquitto*, void* self, int rc) {
    auto* p = static_cast<MqttPublisher*>(self);
    if (rc == 0)
        p->accepted_ = true;
    else
        p->refusedRc_ = rc;
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int) {
    static_cast<MqttPublisher*>(self)->lost_ = true;
}

void MqttPublisher::onPublish(mosquitto*, void* self, int mid) {
    static_cast<MqttPublisher*>(self)->acknowledgedMid(mid);
}

void MqttPublisher::acknowledgedMid(int mid) {
    if (mid == offlineMid_) offlineAcked_ = true;
    auto it = midAction_.find(mid);
    if (it == midAction_.end()) return;
    unacked_[it->second] = true;
    midAction_.erase(it);
    std::int64_t acked = acked_.load();
    while (!unacked_.empty() && unacked_.begin()->second) {
        acked = unacked_.begin()->first;
        unacked_.erase(unacked_.begin());
    }
    acked_ = acked;
}

// Atomically: a reader finds the old number or the new one, never a part.
void MqttPublisher::keepAcked(bool now) {
    const std::int64_t acked = acked_.load();
    if (options_.ackFile.empty() || acked == keptAck_) return;
    const auto t = std::chrono::steady_clock::now();
    if (!now && t - lastKept_ < std::chrono::milliseconds(200)) return;
    lastKept_ = t;
    const std::string tmp = options_.ackFile + ".tmp";
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(options_.ackFile).parent_path(), ec);
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const std::string text = "acknowledged " + std::to_string(acked) + "\n";
    if (!fd || !writeWhole(fd.get(), text) || ::fsync(fd.get()) != 0 ||
        ::rename(tmp.c_str(), options_.ackFile.c_str()) != 0) {
        report("Cannot keep the last acknowledged MQTT event in '" + options_.ackFile +
               "': " + std::strerror(errno) + " (events after it are sent again at a restart)");
        ::unlink(tmp.c_str());
        return;
    }
    keptAck_ = acked;
}

bool MqttPublisher::connect() {
    client_ =
        mosquitto_new(options_.clientId.empty() ? nullptr : options_.clientId.c_str(), true, this);
    if (client_ == nullptr) {
        report("Cannot make an MQTT client: " + std::string(std::strerror(errno)));
        return false;
    }
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client_, onConnect);
    mosquitto_disconnect_callback_set(client_, onDisconnect);
    mosquitto_publish_callback_set(client_, onPublish);
    if (!options_.user.empty() || !options_.passwordFile.empty()) {
        std::string password;
        if (!options_.passwordFile.empty()) {
            std::ifstream in(options_.passwordFile);
            if (!in || !std::getline(in, password)) {
                report("Cannot read mqtt_password_file '" + options_.passwordFile + "'");
                return false;
            }
            if (!password.empty() && password.back() == '\r') password.pop_back();
        }
        const int rc = mosquitto_username_pw_set(
            client_, options_.user.empty() ? nullptr : options_.user.c_str(),
            options_.passwordFile.empty() ? nullptr : password.c_str());
        std::fill(password.begin(), password.end(), '\0');
        if (rc != MOSQ_ERR_SUCCESS) {
            report("Cannot set the MQTT user: " + std::string(mosquitto_strerror(rc)));
            return false;
        }
    }
    const std::string offline = "offline";
    mosquitto_will_set(client_, statusTopic_.c_str(), static_cast<int>(offline.size()),
                       offline.data(), 1, true);
    if (broker_.tls) {
        const auto opt = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
        // Without a file of its own the broker is checked against the system's authorities.
        const char* caPath = options_.caFile.empty() ? "/etc/ssl/certs" : nullptr;
        const int rc = mosquitto_tls_set(client_, opt(options_.caFile), caPath,
                                         opt(options_.certFile), opt(options_.keyFile), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            report("Cannot set up TLS for the MQTT broker (mqtt_ca_file '" + options_.caFile +
                   "', mqtt_cert_file '" + options_.certFile + "', mqtt_key_file '" +
                   options_.keyFile + "'): " + mosquitto_strerror(rc));
            return false;
        }
    }
    accepted_ = lost_ = false;
    refusedRc_ = 0;
    const int rc =
        mosquitto_connect_async(client_, broker_.host.c_str(), broker_.port, options_.keepAliveS);
    if (rc != MOSQ_ERR_SUCCESS) {
        // The same words as a failure met later in the loop: which one it is depends on timing.
        report("The MQTT broker " + options_.broker + " is not reachable: " +
               (rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(rc)));
        return false;
    }
    return true;
}

void MqttPublisher::drop() {
    up_ = false;
    if (client_ != nullptr) mosquitto_destroy(client_);
    client_ = nullptr;
    // What was not acknowledged is read again from the history.
    midAction_.clear();
    unacked_.clear();
    highestSent_ = acked_.load();
    backlogDue_ = true;
    std::lock_guard<std::mutex> l(m_);
    queue_.clear();
    for (auto& [topic, dirty] : stateDirty_) dirty = true;
}

void MqttPublisher::publishAction(std::int64_t action, const std::vector<HistoryEntry>& rows) {
    const HistoryEntry& first = rows.front();
    const std::string topic =
        mqttMachineTopic(options_.topic, first.designation, first.machine) + "/events";
    const std::string payload = mqttEventPayload(rows);
    int mid = 0;
    const int rc = mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), 1, false);
    if (rc != MOSQ_ERR_SUCCESS) {
        lost_ = true;  // sent again from the history after a reconnect
        return;
    }
    midAction_[mid] = action;
    unacked_.emplace(action, false);
    highestSent_ = action;
}

void MqttPublisher::sendBacklog() {
    if (unacked_.size() >= kMaxUnacked) return;
    const std::string since = options_.backlogDays > 0
                                  ? oldestKeptTime(HistoryRetention{options_.backlogDays, 0})
                                  : std::string();
    std::vector<HistoryEntry> rows;
    // Before and after the read: an OK that began or ended during it counts as open.
    bool okOpen = okOpen_.load();
    try {
        rows = readBacklog_(highestSent_, since, kBacklogChunkRows);
        okOpen = okOpen || okOpen_.load();
    } catch (const std::exception& e) {
        report(std::string("Cannot read the history for MQTT: ") + e.what());
        return;
    }
    const bool full = static_cast<std::int64_t>(rows.size()) >= kBacklogChunkRows;
    // A full chunk may end inside an action: that one waits for the next read.
    std::size_t end = rows.size();
    if (full && !rows.empty()) {
        const std::int64_t last = rows.back().action;
        std::size_t cut = end;
        while (cut > 0 && rows[cut - 1].action == last) --cut;
        if (cut > 0) end = cut;
    }
    // The OK under way has only its first row yet: its outcome comes by hand-over.
    if (!full && end > 0 && okOpen) {
        std::size_t start = end;
        while (start > 0 && rows[start - 1].action == rows[end - 1].action) --start;
        bool onlyBegun = true;
        for (std::size_t k = start; k < end; ++k) onlyBegun = onlyBegun && rows[k].kind == kKindOk;
        if (onlyBegun) end = start;
    }
    std::size_t i = 0;
    while (i < end && !lost_) {
        std::size_t j = i;
        while (j < end && rows[j].action == rows[i].action) ++j;
        std::vector<HistoryEntry> one(rows.begin() + static_cast<std::ptrdiff_t>(i),
                                      rows.begin() + static_cast<std::ptrdiff_t>(j));
        publishAction(rows[i].action, one);
        i = j;
    }
    if (!full && !lost_) backlogDue_ = false;
}

void MqttPublisher::sendQueued() {
    std::deque<std::vector<HistoryEntry>> queue;
    {
        std::lock_guard<std::mutex> l(m_);
        queue.swap(queue_);
    }
    if (backlogDue_) return;  // the backlog read finds them
    for (const auto& rows : queue) {
        const std::int64_t action = rows.front().action;
        if (action <= highestSent_ || lost_) continue;
        publishAction(action, rows);
    }
}

void MqttPublisher::sendStates() {
    std::vector<std::pair<std::string, std::string>> out;
    {
        std::lock_guard<std::mutex> l(m_);
        const std::string time = nowText();
        for (auto& [topic, dirty] : stateDirty_)
            if (dirty) {
                out.emplace_back(topic, mqttStatePayload(states_.at(topic), time));
                dirty = false;
            }
    }
    for (const auto& [topic, payload] : out)
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, true);
}

void MqttPublisher::run() {
    int pauseMs = 100;
    for (;;) {
        {
            std::unique_lock<std::mutex> l(m_);
            if (stop_) break;
        }
        if (client_ == nullptr) {
            if (!connect()) {
                drop();
                std::unique_lock<std::mutex> l(m_);
                wake_.wait_for(l, std::chrono::milliseconds(pauseMs), [&] { return stop_; });
                pauseMs = std::min(pauseMs * 2, std::max(100, options_.reconnectMaxMs));
                continue;
            }
        }
        const int rc = mosquitto_loop(client_, kLoopMs, 1);
        if (accepted_ && !up_) {
            up_ = true;
            pauseMs = 100;
            lastReport_.clear();
            const std::string online = "online";
            mosquitto_publish(client_, nullptr, statusTopic_.c_str(),
                              static_cast<int>(online.size()), online.data(), 1, true);
        }
        if (refusedRc_ != 0) {
            report("The MQTT broker " + options_.broker +
                   " refused the connection: " + mosquitto_connack_string(refusedRc_));
            lost_ = true;
        } else if (rc != MOSQ_ERR_SUCCESS && !lost_) {
            report("The MQTT broker " + options_.broker + " is not reachable: " +
                   (rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno))
                                         : mosquitto_strerror(rc)));
            lost_ = true;
        }
        if (lost_) {
            keepAcked(true);
            drop();
            std::unique_lock<std::mutex> l(m_);
            wake_.wait_for(l, std::chrono::milliseconds(pauseMs), [&] { return stop_; });
            pauseMs = std::min(pauseMs * 2, std::max(100, options_.reconnectMaxMs));
            continue;
        }
        if (up_) {
            if (readAgain_.exchange(false)) backlogDue_ = true;
            if (backlogDue_) sendBacklog();
            sendQueued();
            sendStates();
        }
        keepAcked(false);
    }
    if (client_ != nullptr && up_) {
        // What is in flight may still be acknowledged; then a clean goodbye,
        // which sends no will: offline is said by us.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        const auto loopUntil = [&](const std::function<bool()>& done) {
            while (!done() && !lost_ && std::chrono::steady_clock::now() < until)
                if (mosquitto_loop(client_, kLoopMs, 1) != MOSQ_ERR_SUCCESS) break;
        };
        loopUntil([&] { return unacked_.empty(); });
        const std::string offline = "offline";
        offlineAcked_ = false;
        if (mosquitto_publish(client_, &offlineMid_, statusTopic_.c_str(),
                              static_cast<int>(offline.size()), offline.data(), 1,
                              true) == MOSQ_ERR_SUCCESS)
            loopUntil([&] { return offlineAcked_; });
        mosquitto_disconnect(client_);
        mosquitto_loop(client_, kLoopMs, 1);
    }
    keepAcked(true);
    if (client_ != nullptr) mosquitto_destroy(client_);
    client_ = nullptr;
    up_ = false;
}

}  // namespace mirovandel
