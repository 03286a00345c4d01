#include "support/mqtt_broker.hpp"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace mirovandel::testing {
namespace {

constexpr const char* kMosquitto = "/usr/sbin/mosquitto";

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

std::string MosquittoBroker::missing() {
    return ::access(kMosquitto, X_OK) == 0 ? std::string() : "Debian's mosquitto is not installed";
}

MosquittoBroker::MosquittoBroker(std::string dir, Options options)
    : dir_(std::move(dir)), conf_(dir_ + "/mosquitto.conf"), options_(std::move(options)) {
    port_ = freeLoopbackPort();
    std::ofstream c(conf_);
    c << "per_listener_settings false\n";
    c << "persistence false\n";
    c << "log_dest file " << dir_ << "/mosquitto.log\n";
    c << "log_type all\n";
    // As root the broker would change to its own account, which cannot read the test's files.
    if (::geteuid() == 0) c << "user root\n";
    c << "listener " << port_ << " 127.0.0.1\n";
    if (options_.passwordFile.empty())
        c << "allow_anonymous true\n";
    else
        c << "allow_anonymous false\npassword_file " << options_.passwordFile << "\n";
    if (!options_.certFile.empty())
        c << "cafile " << options_.caFile << "\ncertfile " << options_.certFile << "\nkeyfile "
          << options_.keyFile << "\n";
    c.close();
    start();
}

MosquittoBroker::~MosquittoBroker() {
    stop();
}

void MosquittoBroker::start() {
    if (pid_ > 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execl(kMosquitto, kMosquitto, "-c", conf_.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (accepts(port_)) return;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("mosquitto ended at start: " + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    throw std::runtime_error("mosquitto did not listen within 10 s: " + log());
}

void MosquittoBroker::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string MosquittoBroker::log() const {
    std::ifstream in(dir_ + "/mosquitto.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TestAuthority makeTestAuthority(const std::string& dir, const std::string& name) {
    TestAuthority t;
    const std::string d = dir + "/" + name;
    std::filesystem::create_directories(d);
    t.caFile = d + "/ca.crt";
    t.certFile = d + "/broker.crt";
    t.keyFile = d + "/broker.key";
    const std::string q = " 2>/dev/null >/dev/null";
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name +
        "-test-ca -keyout " + d + "/ca.key -out " + t.caFile + q);
    run("openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + t.keyFile + " -out " +
        d + "/broker.csr" + q);
    {
        std::ofstream ext(d + "/ext.cnf");
        ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    }
    run("openssl x509 -req -in " + d + "/broker.csr -CA " + t.caFile + " -CAkey " + d +
        "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + t.certFile + q);
    return t;
}

std::string makePasswordFile(const std::string& dir, const std::string& user,
                             const std::string& password) {
    const std::string file = dir + "/broker.passwd";
    run("mosquitto_passwd -b -c " + file + " " + user + " " + password + " >/dev/null 2>&1");
    return file;
}

MqttSubscriber::MqttSubscriber(int port, const std::string& pattern) {
    mosquitto_lib_init();
    client_ = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(client_, onMessage);
    mosquitto_subscribe_callback_set(client_, onSubscribe);
    if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe(client_, nullptr, pattern.c_str(), 1) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the test's subscriber cannot subscribe");
    std::unique_lock<std::mutex> l(m_);
    if (!cv_.wait_for(l, std::chrono::seconds(10), [&] { return subscribed_; }))
        throw std::runtime_error("the test's subscriber got no SUBACK");
}

MqttSubscriber::~MqttSubscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
}

void MqttSubscriber::onMessage(mosquitto*, void* self, const mosquitto_message* m) {
    auto* s = static_cast<MqttSubscriber*>(self);
    std::lock_guard<std::mutex> l(s->m_);
    s->got_.push_back(
        {m->topic,
         std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)),
         m->retain});
    s->cv_.notify_all();
}

void MqttSubscriber::onSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* s = static_cast<MqttSubscriber*>(self);
    std::lock_guard<std::mutex> l(s->m_);
    s->subscribed_ = true;
    s->cv_.notify_all();
}

bool MqttSubscriber::waitFor(const std::function<bool(const std::vector<ReceivedMessage>&)>& pred,
                             std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, within, [&] { return pred(got_); });
}

std::vector<ReceivedMessage> MqttSubscriber::messages() {
    std::lock_guard<std::mutex> l(m_);
    return got_;
}

}  // namespace mirovandel::testing
