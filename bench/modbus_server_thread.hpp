#pragma once
// A libmodbus server for the benchmarks, on 127.0.0.1 only.
#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mirovandel::bench {

// A libmodbus server on 127.0.0.1 (any free port), in a thread of its own
// with its own context, serving every connection until destroyed.
class ServerThread {
  public:
    ServerThread() {
        ctx_ = modbus_new_tcp("127.0.0.1", 0);
        mapping_ = modbus_mapping_new(0, 0, 64, 0);
        listen_ = modbus_tcp_listen(ctx_, 4);
        if (listen_ < 0) throw std::runtime_error("cannot listen");
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        for (int i = 0; i < 8; ++i) mapping_->tab_registers[i] = static_cast<std::uint16_t>(i);
        thread_ = std::thread([this] { serve(); });
    }
    ~ServerThread() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
        modbus_mapping_free(mapping_);
        modbus_free(ctx_);
    }
    int port() const { return port_; }

  private:
    void serve() {
        std::vector<int> clients;
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!stop_) {
            fd_set rd;
            FD_ZERO(&rd);
            FD_SET(listen_, &rd);
            int top = listen_;
            for (int c : clients) {
                FD_SET(c, &rd);
                top = std::max(top, c);
            }
            timeval tv{0, 50'000};
            if (::select(top + 1, &rd, nullptr, nullptr, &tv) <= 0) continue;
            if (FD_ISSET(listen_, &rd)) clients.push_back(::accept(listen_, nullptr, nullptr));
            for (auto it = clients.begin(); it != clients.end();) {
                if (FD_ISSET(*it, &rd)) {
                    modbus_set_socket(ctx_, *it);
                    const int rc = modbus_receive(ctx_, query);
                    if (rc > 0) modbus_reply(ctx_, query, rc, mapping_);
                    if (rc < 0) {
                        ::close(*it);
                        it = clients.erase(it);
                        continue;
                    }
                }
                ++it;
            }
        }
        for (int c : clients) ::close(c);
    }

    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace mirovandel::bench
