// One refresh of the four page words over Modbus TCP on loopback, beside its
// floor, a bare libmodbus modbus_read_registers of the same eight registers,
// beside the server as it was before its replies were checked here and ran
// to one deadline (modbus_variable_server_before.*, libmodbus framing), all
// against the same libmodbus server thread; and the same tick through the
// host kit's routing server, beside it over Modbus and over the variables
// file. Each reports the requests it sent
// a tick (and the server's GetValues its heap allocations). Then what a tick
// costs with the controller gone: one that never answers the connection, one
// that takes the connection and never answers, and the ticks after. Over a
// serial line (a pseudo-terminal): one read with libmodbus's framing beside
// the project's own, and the RTU page tick.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "adapters/modbus_exchange.hpp"
#include "adapters/modbus_variable_server.hpp"
#include "adapters/variables_file_server.hpp"
#include "hostkit/routing_variable_server.hpp"
#include "interleaved_main.hpp"
#include "modbus_server_thread.hpp"
#include "modbus_variable_server_before.hpp"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace mirovandel;
using bench::ServerThread;

std::string pageWord(int p) {
    return "Ch1.A1_T_vorein<.mA1_vorein_" + std::to_string(p) + ">";
}
const std::array<std::string, 4> kPageWords = {pageWord(1), pageWord(2), pageWord(3), pageWord(4)};

TagMap pageMap(int port) {
    std::string map;
    for (int p = 1; p <= 4; ++p)
        map += pageWord(p) + " = 127.0.0.1:" + std::to_string(port) + " 1 holding " +
               std::to_string(2 * (p - 1)) + " int32\n";
    return parseTagMap(map, "bench-tags.txt");
}

std::string makeTempDir() {
    char name[] = "/tmp/mirovandel-bench-XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("no temporary directory");
    return name;
}

ModbusOptions benchOptions() {
    ModbusOptions o;
    o.responseTimeout = std::chrono::milliseconds(200);
    o.connectTimeout = std::chrono::milliseconds(300);
    return o;
}

void BM_BareReadRegisters(benchmark::State& state) {
    ServerThread server;
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", server.port());
    if (modbus_connect(ctx) != 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    std::uint16_t regs[8];
    long requests = 0;
    for (auto _ : state) {
        ++requests;
        if (modbus_read_registers(ctx, 0, 8, regs) != 8) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(regs);
    }
    state.counters["requests_per_tick"] =
        benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
    modbus_close(ctx);
    modbus_free(ctx);
}
BENCHMARK(BM_BareReadRegisters)->UseRealTime();

void BM_ModbusPageTick(benchmark::State& state) {
    ServerThread server;
    ModbusVariableServer vars(pageMap(server.port()), benchOptions());
    std::array<ReadResult, 4> out;
    vars.GetValues(kPageWords, out);  // connects
    const auto sent = vars.requestsSent();
    const long allocations = g_allocations.load();
    for (auto _ : state) {
        vars.GetValues(kPageWords, out);
        if (out[3].error) state.SkipWithError(out[3].error->description().c_str());
        benchmark::DoNotOptimize(out);
    }
    state.counters["requests_per_tick"] = benchmark::Counter(
        static_cast<double>(vars.requestsSent() - sent), benchmark::Counter::kAvgIterations);
    state.counters["allocations_per_tick"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - allocations),
                           benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ModbusPageTick)->UseRealTime();

// The same tick through the host kit's routing server, the words claimed by
// the Modbus backend in front of the variables file; with Arg(1) one name of
// the file is read in the same batch, so the batch is split between the two.
void BM_ModbusPageTickRouted(benchmark::State& state) {
    ServerThread server;
    const std::string dir = makeTempDir();
    auto file = std::make_shared<VariablesFileServer>(dir + "/variables.txt");
    file->SetValue("parameter<.maschinenbez_1>", Variant("A1"));
    auto modbus = std::make_shared<ModbusVariableServer>(pageMap(server.port()), benchOptions());
    RoutingVariableServer vars(file);
    vars.addBackend(modbus, kPageWords, "Modbus");
    std::vector<std::string> names(kPageWords.begin(), kPageWords.end());
    if (state.range(0) == 1) names.push_back("parameter<.maschinenbez_1>");
    std::vector<ReadResult> out(names.size());
    vars.GetValues(names, out);  // connects
    const auto sent = modbus->requestsSent();
    const long allocations = g_allocations.load();
    for (auto _ : state) {
        vars.GetValues(names, out);
        for (const auto& r : out)
            if (r.error) state.SkipWithError(r.error->description().c_str());
        benchmark::DoNotOptimize(out);
    }
    state.counters["requests_per_tick"] = benchmark::Counter(
        static_cast<double>(modbus->requestsSent() - sent), benchmark::Counter::kAvgIterations);
    state.counters["allocations_per_tick"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - allocations),
                           benchmark::Counter::kAvgIterations);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ModbusPageTickRouted)->Arg(0)->Arg(1)->UseRealTime();

// The page words in the variables file, read directly and through the
// routing server with no backend in front (the host kit then gives the file
// alone, but a host with a backend for other names routes these too).
template <bool routed>
void BM_FilePageTick(benchmark::State& state) {
    const std::string dir = makeTempDir();
    auto file = std::make_shared<VariablesFileServer>(dir + "/variables.txt");
    for (const auto& n : kPageWords) file->SetValue(n, Variant(std::int32_t{0x5A5A}));
    RoutingVariableServer routing(file);
    const std::array<std::string, 1> other = {"elsewhere"};
    routing.addBackend(std::make_shared<VariablesFileServer>(dir + "/other.txt"), other,
                       "another backend");
    VariableServer& vars = routed ? static_cast<VariableServer&>(routing) : *file;
    std::array<ReadResult, 4> out;
    vars.GetValues(kPageWords, out);
    const long allocations = g_allocations.load();
    for (auto _ : state) {
        vars.GetValues(kPageWords, out);
        if (out[3].error) state.SkipWithError(out[3].error->description().c_str());
        benchmark::DoNotOptimize(out);
    }
    state.counters["allocations_per_tick"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - allocations),
                           benchmark::Counter::kAvgIterations);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FilePageTick<false>)->Name("BM_FilePageTick/direct");
BENCHMARK(BM_FilePageTick<true>)->Name("BM_FilePageTick/routed");

// The routing server's own cost, without a system call to hide it: the page
// words from a server that holds them in memory, directly and routed.
class MemoryWords final : public VariableServer {
  public:
    Variant GetValue(const std::string&) override { return Variant(std::int32_t{0x5A5A}); }
    std::int16_t SetValue(const std::string&, const Variant&) override { return 0; }
};

template <bool routed>
void BM_MemoryPageTick(benchmark::State& state) {
    auto memory = std::make_shared<MemoryWords>();
    RoutingVariableServer routing(memory);
    const std::array<std::string, 1> other = {"elsewhere"};
    routing.addBackend(std::make_shared<MemoryWords>(), other, "another backend");
    VariableServer& vars = routed ? static_cast<VariableServer&>(routing) : *memory;
    std::array<ReadResult, 4> out;
    vars.GetValues(kPageWords, out);
    const long allocations = g_allocations.load();
    for (auto _ : state) {
        vars.GetValues(kPageWords, out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["allocations_per_tick"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - allocations),
                           benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MemoryPageTick<false>)->Name("BM_MemoryPageTick/direct");
BENCHMARK(BM_MemoryPageTick<true>)->Name("BM_MemoryPageTick/routed");

void BM_ModbusPageTickBefore(benchmark::State& state) {
    ServerThread server;
    before::ModbusOptionsBefore o;
    o.responseTimeout = benchOptions().responseTimeout;
    o.connectTimeout = benchOptions().connectTimeout;
    before::ModbusVariableServer vars(pageMap(server.port()), o);
    std::array<ReadResult, 4> out;
    vars.GetValues(kPageWords, out);  // connects
    const auto sent = vars.requestsSent();
    for (auto _ : state) {
        vars.GetValues(kPageWords, out);
        if (out[3].error) state.SkipWithError(out[3].error->description().c_str());
        benchmark::DoNotOptimize(out);
    }
    state.counters["requests_per_tick"] = benchmark::Counter(
        static_cast<double>(vars.requestsSent() - sent), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ModbusPageTickBefore)->UseRealTime();

// Over a serial line (a pseudo-terminal to a libmodbus RTU server thread):
// the read of the eight registers as libmodbus frames it (its CRC, its
// per-byte timeout; what the server did before) beside this project's own
// framing under one deadline, on the same open line; and the page tick.
void BM_RtuReadExchange(benchmark::State& state) {
    const bool own = state.range(0) != 0;
    bench::RtuServerThread server;
    modbus_t* ctx = modbus_new_rtu(server.device().c_str(), 19200, 'N', 8, 1);
    if (ctx == nullptr || modbus_connect(ctx) != 0) {
        state.SkipWithError("cannot open the line");
        return;
    }
    modbus_set_response_timeout(ctx, 0, 200'000);
    modbus_set_byte_timeout(ctx, 0, 200'000);
    const ModbusPdu request = readRequest(3, 0, 8);
    std::uint8_t data[16];
    for (auto _ : state) {
        const ExchangeResult r = own ? modbusRtuExchange(modbus_get_socket(ctx), 1, request, data,
                                                         std::chrono::steady_clock::now() +
                                                             benchOptions().responseTimeout)
                                     : modbusLibraryExchange(ctx, 1, request, data);
        if (r.status != ExchangeStatus::Ok) state.SkipWithError(r.why.c_str());
        benchmark::DoNotOptimize(data);
    }
    modbus_close(ctx);
    modbus_free(ctx);
}
// 0: libmodbus's framing; 1: this project's.
BENCHMARK(BM_RtuReadExchange)->Arg(0)->Arg(1)->UseRealTime();

void BM_RtuPageTick(benchmark::State& state) {
    bench::RtuServerThread server;
    std::string map;
    for (int p = 1; p <= 4; ++p)
        map += pageWord(p) + " = rtu:" + server.device() + "@19200,8N1 1 holding " +
               std::to_string(2 * (p - 1)) + " int32\n";
    ModbusVariableServer vars(parseTagMap(map, "bench-tags.txt"), benchOptions());
    std::array<ReadResult, 4> out;
    vars.GetValues(kPageWords, out);  // opens the line
    const auto sent = vars.requestsSent();
    for (auto _ : state) {
        vars.GetValues(kPageWords, out);
        if (out[3].error) state.SkipWithError(out[3].error->description().c_str());
        benchmark::DoNotOptimize(out);
    }
    state.counters["requests_per_tick"] = benchmark::Counter(
        static_cast<double>(vars.requestsSent() - sent), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RtuPageTick)->UseRealTime();

// A loopback listener that never answers: with its queue filled, further
// connections get no answer (never accepted) or, with room, are taken by the
// kernel and then never served.
class SilentListener {
  public:
    explicit SilentListener(bool answerConnections) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, answerConnections ? 64 : 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (!answerConnections)
            for (int i = 0; i < 2; ++i) {
                const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
                fillers_.push_back(c);
            }
    }
    ~SilentListener() {
        for (int c : fillers_) ::close(c);
        ::close(fd_);
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// The first tick against a controller that is gone (each iteration a fresh
// server object, so a fresh first connect or first request).
void BM_GoneControllerFirstTick(benchmark::State& state) {
    SilentListener gone(state.range(0) != 0);
    std::array<ReadResult, 4> out;
    long requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto vars = std::make_unique<ModbusVariableServer>(pageMap(gone.port()), benchOptions());
        state.ResumeTiming();
        vars->GetValues(kPageWords, out);
        state.PauseTiming();
        if (!out[0].error) state.SkipWithError("the gone controller answered");
        requests += static_cast<long>(vars->requestsSent());
        vars.reset();  // joins the reconnect thread, which may be in a connect
        state.ResumeTiming();
    }
    state.counters["requests_per_tick"] =
        benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
}
// 0: the connection is never answered (connect timeout); 1: taken, never served
// (response timeout).
BENCHMARK(BM_GoneControllerFirstTick)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The ticks after the first: the link is down, the reconnect thread retries.
void BM_GoneControllerLaterTicks(benchmark::State& state) {
    SilentListener gone(state.range(0) != 0);
    ModbusVariableServer vars(pageMap(gone.port()), benchOptions());
    std::array<ReadResult, 4> out;
    vars.GetValues(kPageWords, out);
    const auto sent = vars.requestsSent();
    for (auto _ : state) {
        vars.GetValues(kPageWords, out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["requests_per_tick"] = benchmark::Counter(
        static_cast<double>(vars.requestsSent() - sent), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GoneControllerLaterTicks)->Arg(0)->Arg(1)->UseRealTime()->MinTime(0.2);

}  // namespace

MIROVANDEL_BENCHMARK_MAIN()
