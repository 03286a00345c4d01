#pragma once
// A real Mosquitto broker for a test: Debian's mosquitto with a
// configuration of the test's own, on a loopback port picked free, stopped
// by its pid. And a subscriber (libmosquitto) that keeps what arrives.
// Every wait is bounded.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace mirovandel::testing {

class MosquittoBroker {
  public:
    struct Options {
        std::string passwordFile;               // mosquitto_passwd's file; empty: anonymous
        std::string caFile, certFile, keyFile;  // TLS when certFile is set
    };
    // Why the tests skip: empty when the broker can be run.
    static std::string missing();

    MosquittoBroker(std::string dir, Options options);
    MosquittoBroker(std::string dir) : MosquittoBroker(std::move(dir), Options{}) {}
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts and waits until the port takes connections (throws otherwise).
    void start();
    void stop();
    int port() const { return port_; }
    std::string log() const;

  private:
    std::string dir_, conf_;
    Options options_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Makes a test authority and a broker certificate signed by it for
// localhost and 127.0.0.1 in dir/name (openssl); throws when openssl fails.
struct TestAuthority {
    std::string caFile, certFile, keyFile;
};
TestAuthority makeTestAuthority(const std::string& dir, const std::string& name);

// A password file for the broker with one user.
std::string makePasswordFile(const std::string& dir, const std::string& user,
                             const std::string& password);

struct ReceivedMessage {
    std::string topic, payload;
    bool retained = false;
};

class MqttSubscriber {
  public:
    // Connects to 127.0.0.1:port and subscribes to pattern (QoS 1);
    // throws when it is not subscribed within the bound.
    MqttSubscriber(int port, const std::string& pattern);
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    // Waits until pred holds for the messages so far, at most `within`.
    bool waitFor(const std::function<bool(const std::vector<ReceivedMessage>&)>& pred,
                 std::chrono::milliseconds within = std::chrono::seconds(10));
    std::vector<ReceivedMessage> messages();

  private:
    static void onMessage(mosquitto*, void*, const mosquitto_message*);
    static void onSubscribe(mosquitto*, void*, int, int, const int*);
    mosquitto* client_ = nullptr;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<ReceivedMessage> got_;
    bool subscribed_ = false;
};

}  // namespace mirovandel::testing
