// Round trips between two processes through the Unix-socket transport, beside
// a raw Unix-socket ping-pong of the same sizes as the floor, in the same run.
//
//   RoundTrip/<reply bytes>   9-byte request, 1- or 100-byte reply; median per call,
//                             raw and transport calls taking turns
//   BitmapRoundTrip/<0|1>     IBitmap::available() (1-byte reply) or getInfo() (a
//                             100-byte BitmapInfo) through the library's proxy and
//                             stub to an in-memory service, taking turns with the
//                             raw call of the same sizes
//   DeadlineRoundTrip         IBitmap::available() with the default call deadline
//                             on one connection, taking turns with the same call
//                             without a deadline on another; the floor is the
//                             call without one
//   Throughput/<N>            N client connections, one thread each, 1-byte
//                             replies; calls/s in total over rounds of raw and
//                             transport taking turns, the ratio the median of
//                             the rounds' ratios
//   SharedConnection/8        8 threads calling on one connection; median and
//                             99th percentile per call
//   IdleConnectionMemory      server resident memory per idle connection, of
//                             the transport's server, of the in-memory service
//                             after IZub::Connect's handshake, and of the raw one
//
// The servers are processes of their own, forked before this process has
// threads, serving each connection on a thread of its own. At the end the
// ratios to the floor are printed.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kep2/ByteStream.h"
#include "kep2/CallDeadline.h"
#include "kep2/Connector.h"
#include "kep2/IStub.h"
#include "kep2/UnixSocketTransport.h"
#include "MemoryService.h"
#include "zubi/IZub.h"

namespace {

using namespace qor::vorkit::kep2;

constexpr const char* kService = "BENCH";
constexpr int kRequestSize = 9;
constexpr int kLatencyCalls = 50000;
constexpr int kIdleConnections = 200;

// The reply size a request asks for, carried in its method byte (offset 5),
// as available() (1 byte) and getInfo() (about 100 bytes) would answer.
unsigned char Method(int replySize) { return static_cast<unsigned char>(replySize); }

// A server process; killed and reaped when the object goes.
class ServerProcess {
 public:
  explicit ServerProcess(const std::function<void()>& serve) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      serve();
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) throw std::runtime_error("server process did not start");
    ::close(ready[0]);
  }
  ~ServerProcess() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_;
};

bool ReadAll(int fd, unsigned char* into, size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, into, n);
    if (got <= 0) return false;
    into += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  return address;
}

// The floor: read 9 bytes, write the reply, nothing else.
void ServeRaw(const std::string& path) {
  int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = Address(path);
  if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listening, 512) != 0) {
    ::_exit(1);
  }
  std::thread([listening] {
    for (;;) {
      int fd = ::accept(listening, nullptr, nullptr);
      if (fd < 0) continue;
      std::thread([fd] {
        unsigned char request[kRequestSize];
        unsigned char reply[256] = {};
        while (ReadAll(fd, request, sizeof request)) {
          if (::write(fd, reply, request[5]) != request[5]) break;
        }
        ::close(fd);
      }).detach();
    }
  }).detach();
}

int ConnectRaw(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = Address(path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to " + path);
  }
  return fd;
}

bool RawCall(int fd, int replySize) {
  unsigned char request[kRequestSize] = {0, 0, 0, 0, 1, Method(replySize), 0, 0, 0};
  unsigned char reply[256];
  return ::write(fd, request, sizeof request) == kRequestSize && ReadAll(fd, reply, static_cast<size_t>(replySize));
}

// The root stub of every transport connection: the reply size is the method
// number; the request is given back before the reply is built, as the
// library's stubs do.
class SizedReplyStub : public IStub {
 public:
  int GetObjectId() override { return 0; }
  void* GetObject() override { return this; }
  std::shared_ptr<ByteStream> Receive(std::shared_ptr<ByteStream> request,
                                      std::shared_ptr<ConnectionHandler> connection) override {
    request->Read(1);
    int size = *request->Read(4);
    connection->Free(std::move(request));
    auto reply = connection->Allocate(size);
    static const unsigned char kBytes[256] = {};
    reply->Write(kBytes, static_cast<unsigned int>(size));
    return reply;
  }
  void IncreaseReferenceCount() override {}
  int DecreaseReferenceCount(int) override { return 1; }
  bool IsValid() override { return true; }
};

void ServeTransport(const std::string& directory) {
  static std::shared_ptr<Connector> connector = std::make_shared<Connector>();
  connector->SetTransport(std::make_shared<UnixSocketTransport>(UnixSocketSettings::InDirectory(directory)));
  auto stub = std::make_shared<SizedReplyStub>();
  connector->RegisterServerImpl(kService, false, "Bench", stub.get(),
                                [stub](unsigned int, std::shared_ptr<ConnectionHandler>) { return stub; }, {"zubi"});
}

// The bitmap manager service of the examples, published with the library.
void ServeZub(const std::string& directory) {
  ::setenv("KEP2_RUNTIME_DIR", directory.c_str(), 1);
  static auto service = std::make_shared<zubi_example::MemoryZub>("rip-007");
  service->Publish();
}

struct Environment {
  std::string directory;
  std::string rawPath;
  std::unique_ptr<ServerProcess> raw;
  std::unique_ptr<ServerProcess> transport;
  std::unique_ptr<ServerProcess> zub;
  std::shared_ptr<Connector> client;
};
Environment* environment = nullptr;

std::shared_ptr<ConnectionHandler> ConnectTransport() {
  return environment->client->ConnectImpl(kService, "", {"zubi"});
}

bool TransportCall(ConnectionHandler& connection, int replySize) {
  auto request = connection.Allocate(kRequestSize);
  const unsigned char bytes[kRequestSize] = {0, 0, 0, 0, 1, Method(replySize), 0, 0, 0};
  request->Write(bytes, kRequestSize);
  std::shared_ptr<ByteStream> reply = connection.Send(std::move(request), true);
  bool ok = reply && reply->Size() == static_cast<unsigned int>(replySize);
  connection.Free(std::move(reply));
  return ok;
}

// The value below which `fraction` of the values lie.
double Quantile(std::vector<double>& values, double fraction) {
  const auto at = static_cast<long>(static_cast<double>(values.size() - 1) * fraction);
  std::nth_element(values.begin(), values.begin() + at, values.end());
  return values[static_cast<size_t>(at)];
}

double Median(std::vector<double>& values) { return Quantile(values, 0.5); }

// Median and 99th percentile of `name`'s and the floor's times, and their ratios.
void LatencyCounters(benchmark::State& state, const std::string& name, std::vector<double>& measured,
                     std::vector<double>& raw) {
  state.counters["raw_median_ns"] = Median(raw);
  state.counters[name + "_median_ns"] = Median(measured);
  state.counters["ratio"] = state.counters[name + "_median_ns"] / state.counters["raw_median_ns"];
  state.counters["raw_p99_ns"] = Quantile(raw, 0.99);
  state.counters[name + "_p99_ns"] = Quantile(measured, 0.99);
  state.counters["p99_ratio"] = state.counters[name + "_p99_ns"] / state.counters["raw_p99_ns"];
}

// Each iteration makes one raw call and one through the transport, timed
// apart, so that both see the same load on the machine.
void RoundTrip(benchmark::State& state) {
  int fd = ConnectRaw(environment->rawPath);
  auto connection = ConnectTransport();
  const int size = static_cast<int>(state.range(0));
  std::vector<double> raw, transport;
  raw.reserve(static_cast<size_t>(state.max_iterations));
  transport.reserve(static_cast<size_t>(state.max_iterations));
  auto timed = [](std::vector<double>& into, auto call) {
    auto start = std::chrono::steady_clock::now();
    bool ok = call();
    into.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    return ok;
  };
  for (auto _ : state) {
    if (!timed(raw, [&] { return RawCall(fd, size); }) ||
        !timed(transport, [&] { return TransportCall(*connection, size); })) {
      state.SkipWithError("call failed");
      break;
    }
  }
  ::close(fd);
  if (raw.empty() || transport.empty()) return;
  LatencyCounters(state, "transport", transport, raw);
}

// A bitmap whose getInfo() answers with exactly 100 bytes: 45 + 7 (the
// service's rip unit id) + 4 thumbnails of 12.
std::shared_ptr<qor::iface::zubi::IBitmap> HundredByteBitmap(qor::iface::zubi::IZub& zub) {
  using namespace qor::iface::zubi;
  BitmapInfo info;
  ThumbnailInfo thumbnail;
  info.setThumbnails({thumbnail, thumbnail, thumbnail, thumbnail});
  int bitmapId = 0;
  std::string ripUnitId;
  auto bitmap = zub.create(info, bitmapId, ripUnitId);
  if (BitmapInfoMarshaller::SizeOf(bitmap->getInfo()) != 100) throw std::logic_error("getInfo is not 100 bytes");
  return bitmap;
}

// Each iteration makes one raw call and one library call, timed apart.
void BitmapRoundTrip(benchmark::State& state) {
  using namespace qor::iface::zubi;
  const bool getInfo = state.range(0) == 1;
  int fd = ConnectRaw(environment->rawPath);
  std::shared_ptr<IZub> zub = IZub::Connect();
  std::shared_ptr<IBitmap> bitmap = HundredByteBitmap(*zub);
  std::vector<double> raw, library;
  raw.reserve(static_cast<size_t>(state.max_iterations));
  library.reserve(static_cast<size_t>(state.max_iterations));
  auto timed = [](std::vector<double>& into, auto call) {
    auto start = std::chrono::steady_clock::now();
    call();
    into.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  };
  for (auto _ : state) {
    timed(raw, [&] { RawCall(fd, getInfo ? 100 : 1); });
    if (getInfo) {
      timed(library, [&] { benchmark::DoNotOptimize(bitmap->getInfo()); });
    } else {
      timed(library, [&] { benchmark::DoNotOptimize(bitmap->available()); });
    }
  }
  ::close(fd);
  LatencyCounters(state, "library", library, raw);
}

// Each iteration makes one call with the default deadline and one without
// any (on a connection of its own, whose receive timeout then stays unset).
void DeadlineRoundTrip(benchmark::State& state) {
  using namespace qor::iface::zubi;
  std::shared_ptr<IZub> bounded = IZub::Connect();
  std::shared_ptr<IZub> unbounded = IZub::Connect();
  std::shared_ptr<IBitmap> withDeadline = HundredByteBitmap(*bounded);
  std::shared_ptr<IBitmap> without = HundredByteBitmap(*unbounded);
  std::vector<double> none, deadline;
  none.reserve(static_cast<size_t>(state.max_iterations));
  deadline.reserve(static_cast<size_t>(state.max_iterations));
  auto timed = [](std::vector<double>& into, auto call) {
    auto start = std::chrono::steady_clock::now();
    call();
    into.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  };
  auto callWithout = [&] {
    timed(none, [&] {
      CallDeadline noDeadline(std::chrono::seconds(0));
      benchmark::DoNotOptimize(without->available());
    });
  };
  auto callWith = [&] { timed(deadline, [&] { benchmark::DoNotOptimize(withDeadline->available()); }); };
  bool withFirst = false;
  for (auto _ : state) {
    // Turns in either order, so that neither call always follows the other.
    withFirst = !withFirst;
    if (withFirst) callWith();
    callWithout();
    if (!withFirst) callWith();
  }
  LatencyCounters(state, "deadline", deadline, none);
}

// Calls made by `connections` threads, each with a connection of its own
// made by `open`, in `phase`; per second.
template <class Open, class CallOn>
double CallsPerSecond(int connections, std::chrono::milliseconds phase, Open open, CallOn call) {
  std::vector<decltype(open())> opened;
  for (int i = 0; i < connections; ++i) opened.push_back(open());
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      long made = 0;
      while (!stop.load(std::memory_order_relaxed) && call(opened[static_cast<size_t>(i)])) ++made;
      calls += made;
    });
  }
  auto start = std::chrono::steady_clock::now();
  go = true;
  std::this_thread::sleep_for(phase);
  stop = true;
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(calls.load()) / seconds;
}

// Rounds of raw and transport taking turns, so that both see the same load.
void Throughput(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  constexpr int kRounds = 7;
  constexpr std::chrono::milliseconds kPhase{150};
  std::vector<double> raw, transport, ratios;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      struct RawConnection {
        int fd;
        explicit RawConnection(int fd) : fd(fd) {}
        RawConnection(RawConnection&& other) noexcept : fd(other.fd) { other.fd = -1; }
        ~RawConnection() {
          if (fd >= 0) ::close(fd);
        }
      };
      raw.push_back(CallsPerSecond(
          connections, kPhase, [] { return RawConnection(ConnectRaw(environment->rawPath)); },
          [](RawConnection& c) { return RawCall(c.fd, 1); }));
      transport.push_back(CallsPerSecond(
          connections, kPhase, [] { return ConnectTransport(); },
          [](std::shared_ptr<ConnectionHandler>& c) { return TransportCall(*c, 1); }));
      ratios.push_back(transport.back() / raw.back());
    }
  }
  state.counters["raw_calls_per_s"] = Median(raw);
  state.counters["transport_calls_per_s"] = Median(transport);
  state.counters["ratio"] = Median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
}

// Threads sharing one transport connection, each timing its calls: the
// runtime's hand-over of the reading between them, which the floor does not
// have. Compared between versions, not with the floor.
void SharedConnection(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  constexpr int kCallsPerThread = 5000;
  auto connection = ConnectTransport();
  std::vector<std::vector<double>> times(static_cast<size_t>(threads));
  for (auto _ : state) {
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
      running.emplace_back([&, i] {
        std::vector<double>& mine = times[static_cast<size_t>(i)];
        for (int call = 0; call < kCallsPerThread; ++call) {
          auto start = std::chrono::steady_clock::now();
          if (!TransportCall(*connection, 1)) return;
          mine.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
        }
      });
    }
    for (std::thread& thread : running) thread.join();
  }
  std::vector<double> all;
  for (const auto& mine : times) all.insert(all.end(), mine.begin(), mine.end());
  if (all.size() != static_cast<size_t>(threads) * kCallsPerThread) {
    state.SkipWithError("call failed");
    return;
  }
  state.counters["median_ns"] = Median(all);
  state.counters["p99_ns"] = Quantile(all, 0.99);
}

long ResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  }
  return 0;
}

void IdleConnectionMemory(benchmark::State& state) {
  for (auto _ : state) {
    long before = ResidentBytes(environment->transport->Pid());
    std::vector<std::shared_ptr<ConnectionHandler>> idle;
    // Each connect returns once the server has set the connection up.
    for (int i = 0; i < kIdleConnections; ++i) idle.push_back(ConnectTransport());
    long after = ResidentBytes(environment->transport->Pid());
    state.counters["bytes_per_connection"] = static_cast<double>(after - before) / kIdleConnections;

    // A client's connect makes the handshake, which the serving thread serves.
    before = ResidentBytes(environment->zub->Pid());
    std::vector<std::shared_ptr<qor::iface::zubi::IZub>> clients;
    for (int i = 0; i < kIdleConnections; ++i) clients.push_back(qor::iface::zubi::IZub::Connect());
    after = ResidentBytes(environment->zub->Pid());
    state.counters["client_bytes_per_connection"] = static_cast<double>(after - before) / kIdleConnections;

    // The raw server's threads are known to have started once each has
    // answered a call.
    before = ResidentBytes(environment->raw->Pid());
    std::vector<int> rawIdle;
    for (int i = 0; i < kIdleConnections; ++i) {
      rawIdle.push_back(ConnectRaw(environment->rawPath));
      RawCall(rawIdle.back(), 1);
    }
    after = ResidentBytes(environment->raw->Pid());
    state.counters["raw_bytes_per_connection"] = static_cast<double>(after - before) / kIdleConnections;
    for (int fd : rawIdle) ::close(fd);
  }
}

// First, while the servers are fresh: threads that served and ended leave
// their malloc arenas for later threads, which would hide what a thread costs.
BENCHMARK(IdleConnectionMemory)->Iterations(1);
BENCHMARK(RoundTrip)->Arg(1)->Arg(100)->Iterations(kLatencyCalls);
BENCHMARK(BitmapRoundTrip)->ArgName("getInfo")->Arg(0)->Arg(1)->Iterations(kLatencyCalls);
BENCHMARK(DeadlineRoundTrip)->Iterations(kLatencyCalls);
BENCHMARK(Throughput)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SharedConnection)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

// Prints what the console reporter prints, then the ratios to the floor.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      std::string key = run.run_name.function_name + "/" + run.run_name.args + "/" + std::to_string(run.threads);
      for (const auto& [name, counter] : run.counters) values_[key + ":" + name] = counter.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nRatios to the raw Unix-socket floor, same run (goal in brackets):\n");
    for (const char* size : {"1", "100"}) {
      Latency(std::string("round trip, 9-byte request, ") + size + "-byte reply", std::string("RoundTrip/") + size,
              "transport");
    }
    Latency("IBitmap::available(), 1-byte reply", "BitmapRoundTrip/getInfo:0", "library");
    Latency("IBitmap::getInfo(), 100-byte reply", "BitmapRoundTrip/getInfo:1", "library");
    Ratio("IBitmap::available(), default deadline to none, median ns", "DeadlineRoundTrip//1:deadline_median_ns",
          "DeadlineRoundTrip//1:raw_median_ns", "DeadlineRoundTrip//1:ratio", "<= 1.02");
    for (const char* connections : {"1", "4", "16", "64"}) {
      const std::string key = std::string("Throughput/") + connections + "/1:";
      Ratio(std::string("throughput, ") + connections + " connection(s), calls/s", key + "transport_calls_per_s",
            key + "raw_calls_per_s", key + "ratio", ">= 0.95");
    }
    auto shared = values_.find("SharedConnection/8/1:median_ns");
    auto sharedP99 = values_.find("SharedConnection/8/1:p99_ns");
    if (shared != values_.end() && sharedP99 != values_.end()) {
      std::printf("  %-52s median %9.0f  p99 %9.0f  (no floor: compare versions)\n",
                  "8 threads on one connection, ns per call", shared->second, sharedP99->second);
    }
    auto memory = values_.find("IdleConnectionMemory//1:bytes_per_connection");
    auto rawMemory = values_.find("IdleConnectionMemory//1:raw_bytes_per_connection");
    if (memory != values_.end() && rawMemory != values_.end()) {
      std::printf("  %-52s transport %9.0f  raw %9.0f  difference %.0f bytes  [<= 2048]\n",
                  "server memory per idle connection, bytes resident", memory->second, rawMemory->second,
                  memory->second - rawMemory->second);
      auto client = values_.find("IdleConnectionMemory//1:client_bytes_per_connection");
      if (client != values_.end()) {
        std::printf("  %-52s library   %9.0f  raw %9.0f  difference %.0f bytes  [<= 2048]\n",
                    "the same after IZub::Connect's handshake", client->second, rawMemory->second,
                    client->second - rawMemory->second);
      }
    }
  }

 private:
  void Latency(const std::string& what, const std::string& benchmark, const std::string& name) {
    const std::string key = benchmark + "/1:";
    Ratio(what + ", median ns", key + name + "_median_ns", key + "raw_median_ns", key + "ratio", "<= 1.05");
    Ratio(what + ", p99 ns", key + name + "_p99_ns", key + "raw_p99_ns", key + "p99_ratio", "<= 1.10");
  }
  void Ratio(const std::string& what, const std::string& transport, const std::string& raw, const std::string& ratio,
             const char* goal) {
    auto t = values_.find(transport);
    auto r = values_.find(raw);
    auto q = values_.find(ratio);
    if (t == values_.end() || r == values_.end() || q == values_.end()) return;
    std::printf("  %-52s transport %9.0f  raw %9.0f  ratio %.3f  [%s]\n", what.c_str(), t->second, r->second,
                q->second, goal);
  }

  std::map<std::string, double> values_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  char pattern[] = "/tmp/zubi-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  Environment env;
  env.directory = pattern;
  env.rawPath = env.directory + "/raw.sock";
  // Forked before this process has any thread.
  env.raw = std::make_unique<ServerProcess>([&] { ServeRaw(env.rawPath); });
  env.transport = std::make_unique<ServerProcess>([&] { ServeTransport(env.directory); });
  env.zub = std::make_unique<ServerProcess>([&] { ServeZub(env.directory); });
  ::setenv("KEP2_RUNTIME_DIR", env.directory.c_str(), 1);
  env.client = std::make_shared<Connector>();
  env.client->SetTransport(std::make_shared<UnixSocketTransport>(UnixSocketSettings::InDirectory(env.directory)));
  environment = &env;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  environment = nullptr;
  env.raw.reset();
  env.transport.reset();
  env.zub.reset();
  for (const char* file : {"/raw.sock", "/BENCH.sock", "/BENCH.lock", "/ZUBI.sock", "/ZUBI.lock"}) {
    ::unlink((env.directory + file).c_str());
  }
  return ::rmdir(env.directory.c_str()) == 0 ? 0 : 1;
}
