/*
 * Gives a benchmark a live Modbus peer inside its own process, over TCP or over a pseudo-terminal.
 * Each constructor has the endpoint open and the registers filled before it starts the thread, so
 * a client may connect as soon as the object exists, using port() or device(). From then on the
 * thread alone uses the context and the mapping. The destructors set the stop flag, join, and then
 * release what the thread was using.
 */
#pragma once
// A libmodbus server for the benchmarks, on 127.0.0.1 only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mirovandel::bench {

// A libmodbus server on 127.0.0.1 (any free port), in a thread of its own
// with its own context, serving every connection until destroyed.
class ServerThread {
  public:
    ServerThread() {
        // Port 0 lets the kernel choose a free port, so the number is known once the socket is
        // bound and getsockname has read it back.
        ctx_ = modbus_new_tcp("127.0.0.1", 0);
        // 64 holding registers and no coils, discrete inputs or input registers. The first eight
        // hold their own address, so a read of registers 0 to 7 yields 0, 1, ... 7.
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
        // The loop sees the flag after at most one 50 ms wait once it is idle; closing or freeing
        // before the join would pull the socket and context from under it.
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
            // Rebuilt on each pass, because select overwrites the set with the descriptors that
            // are ready.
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
            // A connection accepted here is not in rd yet, so its first request is read on the
            // next pass.
            if (FD_ISSET(listen_, &rd)) clients.push_back(::accept(listen_, nullptr, nullptr));
            for (auto it = clients.begin(); it != clients.end();) {
                if (FD_ISSET(*it, &rd)) {
                    // One context serves all connections in turn: receive and reply act on
                    // whichever socket was set last.
                    modbus_set_socket(ctx_, *it);
                    const int rc = modbus_receive(ctx_, query);
                    if (rc > 0) modbus_reply(ctx_, query, rc, mapping_);
                    // A negative result, as when the peer has closed, drops the client; erase
                    // already returns the next element, so the increment is skipped.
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

// A libmodbus RTU server as unit 1 on the master side of a pseudo-terminal,
// in a thread of its own; the serial line to open is device().
class RtuServerThread {
  public:
    RtuServerThread() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        device_ = ::ptsname(master_);
        // Held open so that the master never reads the end of the line.
        slave_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Raw mode on both ends, since the terminal layer would otherwise echo bytes or translate
        // values such as CR and LF inside binary frames.
        termios t{};
        ::tcgetattr(master_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        ctx_ = modbus_new_rtu(device_.c_str(), 19200, 'N', 8, 1);
        modbus_set_slave(ctx_, 1);
        // The context is never connected: it is handed the master descriptor, while the client
        // opens the slave side by name.
        modbus_set_socket(ctx_, master_);
        mapping_ = modbus_mapping_new(0, 0, 64, 0);
        for (int i = 0; i < 8; ++i) mapping_->tab_registers[i] = static_cast<std::uint16_t>(i);
        thread_ = std::thread([this] { serve(); });
    }
    ~RtuServerThread() {
        stop_ = true;
        thread_.join();
        modbus_mapping_free(mapping_);
        modbus_free(ctx_);
        ::close(slave_);
        ::close(master_);
    }
    const std::string& device() const { return device_; }

  private:
    void serve() {
        std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int rc = modbus_receive(ctx_, query);
            // Zero means a request addressed to another unit, which gets no reply.
            if (rc > 0) modbus_reply(ctx_, query, rc, mapping_);
        }
    }

    int master_ = -1, slave_ = -1;
    std::string device_;
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace mirovandel::bench
