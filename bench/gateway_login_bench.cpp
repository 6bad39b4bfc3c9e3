// Login gateway figures, each beside a baseline from the same run: full-login latency (appliance vs
// nginx stream proxy vs direct), fan-out to 1/10/100 shards, throughput (appliance vs nginx stream and
// vs direct), selection to relay with and without a renewed login, memory per held session.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "federation/FederationKeyManager.h"
#include "fixtures/ApplianceProcess.h"
#include "fixtures/BridgeClient.h"
#include "fixtures/FakeGameClient.h"
#include "fixtures/FakeShardServer.h"

using namespace corvith;
using namespace corvith::testing;
using SteadyClock = std::chrono::steady_clock;
namespace asio = boost::asio;

namespace {

double Millis(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Percentiles {
  double P50 = 0, P99 = 0;
};

Percentiles Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

Percentiles Measure(int count, const std::function<void()>& once) {
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    const auto start = SteadyClock::now();
    once();
    samples.push_back(Millis(SteadyClock::now() - start));
  }
  return Summarise(std::move(samples));
}

// A login straight to a shard: handshake, list, selection, relay.
void DirectLogin(std::uint16_t port) {
  FakeGameClient client(port);
  if (client.Login()[0] != 0xA8) throw std::runtime_error("refused");
  client.Send(FakeGameClient::Selection(0));
  client.Receive(11);
}

void FullLogin(std::uint16_t port) { FakeGameClient(port).FullLogin(0); }

// An appliance with `authorised` shards known to its key store; MakeLive registers them one by one.
class Appliance {
 public:
  explicit Appliance(int authorised) {
    scratch_.CopyAppliancePages();
    for (int i = 0; i < authorised; ++i) {
      secrets_.push_back(FederationKeyManager::AddOrRotateShard(scratch_.Path() / "federation_keys.json",
                                                                "s" + std::to_string(i), Name(i)));
    }
    // Every bench client comes from 127.0.0.1 and the memory run holds ten thousand sessions: the caps
    // that keep one address (or one port) from taking everything are lifted.
    process_.emplace(ApplianceProcess::Options{
        .WorkingDirectory = scratch_.Path(),
        .Variables = {{"CLIENT_MAX_SESSIONS_PER_ADDRESS", "1000000"}, {"CLIENT_MAX_CONNECTIONS", "1000000"}}});
    if (!process_->WaitUntilReady()) throw std::runtime_error("appliance did not start: " + process_->Errors());
  }
  ~Appliance() {
    process_->Interrupt();
    process_->WaitForExit(std::chrono::seconds(60));
  }
  static std::string Name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "Shard %03d", i);
    return name;
  }
  void MakeLive(int index, std::uint16_t loginPort) {
    BridgeFrame frame{.ShardId = "s" + std::to_string(index), .ShardName = Name(index)};
    frame.LoginPort = loginPort;
    frame.Signature = SignRegistration(secrets_[index], frame.ShardId, frame.ShardName);
    if (BridgeClient(process_->RegistrationPort()).Register(frame) != "OK") throw std::runtime_error("not registered");
  }
  std::uint16_t Port() const { return process_->ClientPort(); }
  std::string Output() const { return process_->Output() + process_->Errors(); }
  // User and system CPU time the appliance has used so far.
  double CpuMillis() const {
    std::ifstream stat("/proc/" + std::to_string(process_->Pid()) + "/stat");
    std::string field;
    for (int i = 1; i <= 13; ++i) stat >> field;  // past the comm field, which has no spaces here
    long user = 0, system = 0;
    stat >> user >> system;
    return 1000.0 * static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  long ResidentKiB() const {
    std::ifstream status("/proc/" + std::to_string(process_->Pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }

 private:
  ScratchDirectory scratch_;
  std::vector<std::string> secrets_;
  std::optional<ApplianceProcess> process_;
};

// nginx's stream module as a plain TCP proxy in front of `target`, with `workers` worker processes
// ("auto": one per core); not Ready() when nginx is unavailable.
class NginxProxy {
 public:
  explicit NginxProxy(std::uint16_t target, const std::string& workers = "1") : port_(FreeTcpPort()) {
    const auto conf = scratch_.Path() / "nginx.conf";
    std::ofstream(conf) << "load_module /usr/lib/nginx/modules/ngx_stream_module.so;\n"
                        << "daemon off; worker_processes " << workers << "; pid "
                        << (scratch_.Path() / "nginx.pid").string() << ";\n"
                        << "error_log " << (scratch_.Path() / "error.log").string() << ";\n"
                        << "events { worker_connections 4096; }\n"
                        << "stream { server { listen 127.0.0.1:" << port_ << "; proxy_pass 127.0.0.1:" << target
                        << "; } }\n";
    pid_ = fork();
    if (pid_ == 0) {
      execlp("nginx", "nginx", "-c", conf.c_str(), "-p", scratch_.Path().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      try {
        FakeGameClient probe(port_);
        ready_ = true;
        return;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  ~NginxProxy() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool Ready() const { return ready_; }
  std::uint16_t Port() const { return port_; }

 private:
  ScratchDirectory scratch_;
  std::uint16_t port_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

void Row(const std::string& what, double value, const std::string& unit, const std::string& baselineName,
         double baseline) {
  std::printf("%-44s %10.3f %-8s | %-28s %10.3f %-8s | ratio %.2f\n", what.c_str(), value, unit.c_str(),
              baselineName.c_str(), baseline, unit.c_str(), baseline > 0 ? value / baseline : 0.0);
}

void Latency(int logins) {
  FakeShardServer shard;
  Appliance appliance(1);
  appliance.MakeLive(0, shard.Port());
  NginxProxy nginx(shard.Port());
  for (int i = 0; i < 50; ++i) FullLogin(appliance.Port());  // warm-up
  const auto direct = Measure(logins, [&] { DirectLogin(shard.Port()); });
  const auto through = Measure(logins, [&] { FullLogin(appliance.Port()); });
  try {
    if (!nginx.Ready()) throw std::runtime_error("not started");
    const auto proxied = Measure(logins, [&] { DirectLogin(nginx.Port()); });
    Row("full login p50, appliance", through.P50, "ms", "nginx stream p50", proxied.P50);
    Row("full login p99, appliance", through.P99, "ms", "nginx stream p99", proxied.P99);
  } catch (const std::exception& error) {
    std::printf("nginx stream proxy unavailable (needs libnginx-mod-stream): %s\n", error.what());
  }
  Row("full login p50, appliance", through.P50, "ms", "direct to shard p50", direct.P50);
  Row("full login p99, appliance", through.P99, "ms", "direct to shard p99", direct.P99);
}

// The floor for a fan-out: the bench itself asks every shard at once (connect, handshake, whole
// server list) from a pool of as many threads as the appliance has, with no appliance in between.
class DirectFanOut {
 public:
  explicit DirectFanOut(std::size_t threads) : work_(asio::make_work_guard(io_)) {
    handshake_ = FakeGameClient::PlainSeed();
    const Bytes request = FakeGameClient::LoginRequest();
    handshake_.insert(handshake_.end(), request.begin(), request.end());
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~DirectFanOut() {
    work_.reset();
    for (auto& thread : threads_) thread.join();
  }
  void AskAll(const std::vector<std::uint16_t>& ports) {
    std::vector<std::future<void>> answers;
    for (std::uint16_t port : ports) answers.push_back(asio::co_spawn(io_, AskAsync(port), asio::use_future));
    for (auto& answer : answers) answer.get();
  }

 private:
  asio::awaitable<void> AskAsync(std::uint16_t port) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    socket.open(asio::ip::tcp::v4());
    socket.set_option(asio::ip::tcp::no_delay(true));
    co_await socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), port}, asio::use_awaitable);
    co_await asio::async_write(socket, asio::buffer(handshake_), asio::use_awaitable);
    std::array<std::uint8_t, 3> header{};
    co_await asio::async_read(socket, asio::buffer(header), asio::use_awaitable);
    Bytes body(static_cast<std::size_t>(header[1] * 256 + header[2] - 3));
    co_await asio::async_read(socket, asio::buffer(body), asio::use_awaitable);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  Bytes handshake_;
};

void FanOut(int logins) {
  std::vector<std::unique_ptr<FakeShardServer>> shards;
  Appliance appliance(100);
  double oneShard = 0, oneShardCpu = 0;
  int live = 0;
  for (int target : {1, 10, 100}) {
    for (; live < target; ++live) {
      shards.push_back(std::make_unique<FakeShardServer>());
      appliance.MakeLive(live, shards.back()->Port());
    }
    const double cpuBefore = appliance.CpuMillis();
    const auto figures = Measure(logins, [&] {
      FakeGameClient client(appliance.Port());
      if (client.Login()[0] != 0xA8) throw std::runtime_error("no list");
    });
    const double cpu = (appliance.CpuMillis() - cpuBefore) / logins;
    if (target == 1) {
      oneShard = figures.P50;
      oneShardCpu = cpu;
    }
    Row("time to server list p50, " + std::to_string(target) + " shards", figures.P50, "ms", "1 shard p50", oneShard);
    Row("  appliance CPU per list, " + std::to_string(target) + " shards", cpu, "ms", "1 shard", oneShardCpu);
    std::vector<std::uint16_t> ports;
    for (const auto& shard : shards) ports.push_back(shard->Port());
    DirectFanOut direct(std::max(2u, std::thread::hardware_concurrency()));
    const auto floor = Measure(logins, [&] { direct.AskAll(ports); });
    Row("  time to server list p50, " + std::to_string(target) + " shards", figures.P50, "ms",
        "all asked directly p50", floor.P50);
  }
}

double LoginsPerSecond(int clients, std::chrono::seconds duration, const std::function<void()>& login) {
  std::atomic<long> done{0}, failed{0};
  std::atomic<bool> running{true};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      while (running) {
        try {
          login();
          ++done;
        } catch (const std::exception&) {
          ++failed;
        }
      }
    });
  }
  std::this_thread::sleep_for(duration);
  running = false;
  for (auto& thread : threads) thread.join();
  if (failed > 0) std::printf("  (%ld logins failed)\n", failed.load());
  return static_cast<double>(done) / duration.count();
}

void Throughput() {
  {
    // One shard: the appliance beside nginx stream (a worker per core) with the same clients.
    FakeShardServer shard({.Threads = 2});
    Appliance appliance(1);
    appliance.MakeLive(0, shard.Port());
    NginxProxy nginx(shard.Port(), "auto");
    const double through = LoginsPerSecond(64, std::chrono::seconds(3), [&] { FullLogin(appliance.Port()); });
    if (nginx.Ready()) {
      const double proxied = LoginsPerSecond(64, std::chrono::seconds(3), [&] { DirectLogin(nginx.Port()); });
      Row("logins/s, 1 shard, 64 clients, appliance", through, "/s", "nginx stream, same clients", proxied);
    } else {
      std::printf("nginx stream proxy unavailable (needs libnginx-mod-stream)\n");
    }
  }
  std::vector<std::unique_ptr<FakeShardServer>> shards;
  Appliance appliance(4);
  for (int i = 0; i < 4; ++i) {
    shards.push_back(std::make_unique<FakeShardServer>(FakeShardServer::Options{.Threads = 2}));
    appliance.MakeLive(i, shards.back()->Port());
  }
  const double direct = LoginsPerSecond(64, std::chrono::seconds(3), [&] { DirectLogin(shards[0]->Port()); });
  const double through = LoginsPerSecond(64, std::chrono::seconds(3), [&] { FullLogin(appliance.Port()); });
  Row("logins/s, 4 shards, 64 clients, appliance", through, "/s", "direct to one shard", direct);
}

// From the client's selection to its relay: over the held connection, and through a renewed login at a
// shard that closed its connection while the player chose.
void HandOff(int logins) {
  FakeShardServer holding;
  FakeShardServer dropping({.IdleLimit = std::chrono::milliseconds(20)});
  Appliance appliance(2);
  appliance.MakeLive(0, holding.Port());   // list entry 0
  appliance.MakeLive(1, dropping.Port());  // list entry 1
  const auto selectionToRelay = [&](std::uint16_t index) {
    FakeGameClient client(appliance.Port());
    if (client.Login()[0] != 0xA8) throw std::runtime_error("no list");
    if (index == 1 && !dropping.WaitForOpenAtMost(0)) throw std::runtime_error("the shard kept its connection");
    const auto start = SteadyClock::now();
    client.Send(FakeGameClient::Selection(index));
    if (client.Receive(11)[0] != 0x8C) throw std::runtime_error("no relay");
    return Millis(SteadyClock::now() - start);
  };
  std::vector<double> held, renewed;
  for (int i = 0; i < logins; ++i) {
    held.push_back(selectionToRelay(0));
    renewed.push_back(selectionToRelay(1));
  }
  const auto heldFigures = Summarise(std::move(held));
  const auto renewedFigures = Summarise(std::move(renewed));
  Row("selection to relay p50, renewed login", renewedFigures.P50, "ms", "held connection p50", heldFigures.P50);
  Row("selection to relay p99, renewed login", renewedFigures.P99, "ms", "held connection p99", heldFigures.P99);
}

void Memory(int sessions) {
  FakeShardServer shard({.Threads = 2});
  Appliance appliance(1);
  appliance.MakeLive(0, shard.Port());
  for (int i = 0; i < 200; ++i) FullLogin(appliance.Port());  // warm caches and pools first
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long before = appliance.ResidentKiB();
  std::vector<FakeGameClient> held;
  held.reserve(sessions);
  try {
    for (int i = 0; i < sessions; ++i) {
      held.emplace_back(appliance.Port());
      if (held.back().Login()[0] != 0xA8) throw std::runtime_error("no list");
    }
  } catch (const std::exception& error) {
    std::printf("  held only %zu of %d sessions: %s\n", held.size(), sessions, error.what());
    const std::string output = appliance.Output();
    std::printf("  the appliance's last lines:\n%s\n", output.substr(output.size() - std::min<std::size_t>(output.size(), 1500)).c_str());
    sessions = static_cast<int>(held.size());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long after = appliance.ResidentKiB();
  Row("resident KiB per held session, " + std::to_string(sessions), static_cast<double>(after - before) / sessions,
      "KiB", "target", 16.0);
}

}  // namespace

// Runs every part, or only the parts named on the command line (latency, fanout, throughput, handoff,
// memory).
int main(int argc, char** argv) {
  const std::vector<std::string> only(argv + 1, argv + argc);
  const auto wanted = [&](const std::string& part) { return only.empty() || std::ranges::count(only, part) > 0; };
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Ten thousand held sessions need two descriptors each in the appliance and here.
  rlimit limit{60000, 60000};
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  getrlimit(RLIMIT_NOFILE, &limit);
  if (wanted("latency")) Latency(1000);
  if (wanted("fanout")) FanOut(100);
  if (wanted("throughput")) Throughput();
  if (wanted("handoff")) HandOff(200);
  if (wanted("memory")) {
    Memory(1000);
    // Each held session costs two descriptors in the appliance (client, shard) and two here (client, fake
    // shard); beyond the limit the appliance can only turn clients away.
    const int fits = static_cast<int>((limit.rlim_cur - 100) / 2);
    if (fits < 10000) {
      std::printf("  descriptor limit %ld: holding %d sessions, not 10000\n", static_cast<long>(limit.rlim_cur), fits);
    }
    Memory(std::min(10000, fits));
  }
}
