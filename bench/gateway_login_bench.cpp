// Login gateway figures, each beside a baseline from the same run: full-login latency (appliance vs
// nginx stream proxy vs plain Asio relays, one connecting at accept like nginx and one after the
// handshake like the appliance, vs direct; and its two halves: to the server list, selection to
// relay), fan-out to 1/10/100 shards, throughput and CPU per login (appliance vs nginx stream, the
// plain relays and direct), selection to relay with and without a renewed login, memory per held session.
// Each figure and its baseline are sampled in turn (one login of each, or one slice of each, round after
// round), so that a load that comes and goes on the machine weighs on both alike. A figure with a goal
// prints it and whether it was met; after each run, every process the bench started must hold no more
// descriptors than when it was ready. The bench exits with status 1 when a goal was missed.
//
// Environment: BENCH_APPLIANCE_BINARY runs another build of the appliance (to compare two builds with
// the same bench); BENCH_SERVER_CPUS ("0,1") places the appliance, nginx and the plain relays on those
// CPUs, and the bench's clients and fake shards on the others. nginx gets one worker per CPU the
// appliance may use, as the appliance gets one I/O thread per such CPU.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <functional>
#include <iostream>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "InTurn.h"
#include "ServerCpus.h"
#include "federation/FederationKeyManager.h"
#include "federation/FileKeyStore.h"
#include "fixtures/ApplianceProcess.h"
#include "fixtures/BridgeClient.h"
#include "fixtures/FakeGameClient.h"
#include "fixtures/FakeShardServer.h"

using namespace corvith;
using namespace corvith::testing;
using SteadyClock = std::chrono::steady_clock;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

struct Percentiles {
  double P50 = 0, P99 = 0;
};

Percentiles Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// The percentiles of `count` runs of each contender, timed in turn (TimeInTurn).
std::vector<Percentiles> MeasureInTurn(int count, int warmUp, const std::vector<std::function<void()>>& contenders) {
  std::vector<Percentiles> figures;
  for (auto& taken : TimeInTurn(count, warmUp, contenders)) figures.push_back(Summarise(std::move(taken)));
  return figures;
}

// A process the bench started and the processes below it (nginx's workers).
std::vector<pid_t> ProcessTree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent pid) of every process
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // ended meanwhile
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    parents.emplace_back(static_cast<pid_t>(std::stol(name)), parent);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// Open descriptors of `root` and the processes below it.
long DescriptorCount(pid_t root) {
  long count = 0;
  for (const pid_t pid : ProcessTree(root)) {
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
      ++count;
    }
  }
  return count;
}

// User and system CPU time that `root` and the processes below it have used so far.
double CpuMillis(pid_t root) {
  long ticks = 0;
  for (const pid_t pid : ProcessTree(root)) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 13; ++i) fields >> field;  // state .. cmajflt
    long user = 0, system = 0;
    fields >> user >> system;
    ticks += user + system;
  }
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Every goal missed, so that the bench can end with a failure once all its figures are printed.
int missedGoals = 0;

// The descriptors of a process the bench started, with its children, against their count once it was
// ready: after a contender's run every session it served must have given its descriptors back, so that
// a contender that leaks sessions (and is fast only for that) cannot pass unseen.
class DescriptorWatch {
 public:
  DescriptorWatch(std::string name, pid_t pid) : name_(std::move(name)), pid_(pid), baseline_(DescriptorCount(pid)) {}

  // Gives the last sessions a few seconds to close, then prints the count; a count above the baseline
  // misses a goal.
  void Check() const {
    long count = DescriptorCount(pid_);
    for (int i = 0; i < 100 && count > baseline_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      count = DescriptorCount(pid_);
    }
    const bool back = count <= baseline_;
    std::printf("  descriptors after the run, %-36s %6ld | when ready %6ld | %s\n", name_.c_str(), count, baseline_,
                back ? "back" : "LEAKED: goal missed");
    if (!back) ++missedGoals;
  }

 private:
  std::string name_;
  pid_t pid_;
  long baseline_;
};

// With BENCH_SERVER_CPUS given, the bench's own threads (its clients and fake shards) keep off those
// CPUs, so that they take no time from the servers measured; unless that would leave them none.
void KeepOffServerCpus() {
  if (!std::getenv("BENCH_SERVER_CPUS")) return;
  cpu_set_t mine;
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return;
  const cpu_set_t servers = ServerCpus();
  cpu_set_t rest;
  CPU_ZERO(&rest);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mine) && !CPU_ISSET(cpu, &servers)) CPU_SET(cpu, &rest);
  }
  if (CPU_COUNT(&rest) > 0) sched_setaffinity(0, sizeof rest, &rest);
}

// A login straight to a shard: handshake, list, selection, relay.
void DirectLogin(std::uint16_t port) {
  FakeGameClient client(port);
  if (client.Login()[0] != 0xA8) throw std::runtime_error("refused");
  client.Send(FakeGameClient::Selection(0));
  client.Receive(11);
}

void FullLogin(std::uint16_t port) { FakeGameClient(port).FullLogin(0); }

// The two halves of logins as the client sees them: from connecting to the server list, and from its
// selection to the relay.
struct LoginHalves {
  std::vector<double> ToList, ToRelay;
};

void HalvedLogin(std::uint16_t port, LoginHalves& halves) {
  const auto start = SteadyClock::now();
  FakeGameClient client(port);
  if (client.Login()[0] != 0xA8) throw std::runtime_error("refused");
  const auto listed = SteadyClock::now();
  client.Send(FakeGameClient::Selection(0));
  client.Receive(11);
  halves.ToList.push_back(Millis(listed - start));
  halves.ToRelay.push_back(Millis(SteadyClock::now() - listed));
}

// An appliance with `authorised` shards known to its key store; MakeLive registers them one by one.
// `verbosity`: its CONSOLE_VERBOSITY.
class Appliance {
 public:
  explicit Appliance(int authorised, const std::string& verbosity = "trace") {
    scratch_.CopyAppliancePages();
    for (int i = 0; i < authorised; ++i) {
      secrets_.push_back(
          FileKeyStore(scratch_.Path() / "federation_keys.json").AddOrRotateShard("s" + std::to_string(i), Name(i)));
    }
    // Every bench client comes from 127.0.0.1 and the memory run holds ten thousand sessions: the caps
    // that keep one address (or one port) from taking everything, and its login rate, are lifted.
    const char* binary = std::getenv("BENCH_APPLIANCE_BINARY");
    {
      const OnServerCpus placed;
      process_.emplace(ApplianceProcess::Options{
          .WorkingDirectory = scratch_.Path(),
          .Variables = {{"CLIENT_MAX_SESSIONS_PER_ADDRESS", "1000000"},
                        {"CLIENT_MAX_CONNECTIONS", "1000000"},
                        {"CLIENT_LOGIN_BURST", "2000000000"},
                        {"CLIENT_LOGINS_PER_MINUTE", "2000000000"},
                        {"CONSOLE_VERBOSITY", verbosity}},
          .Binary = binary ? binary : ""});
    }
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
  pid_t Pid() const { return process_->Pid(); }
  // User and system CPU time the appliance has used so far.
  double CpuMillis() const { return ::CpuMillis(process_->Pid()); }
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

// A proxy in a process of its own on the server CPUs, listening on `port`: `program` run with
// `arguments`. It ends with the bench, an interrupted one too, on `stopSignal`. Ready() once it accepts
// connections, within five seconds.
class ProxyProcess {
 public:
  ProxyProcess(std::uint16_t port, const std::string& program, std::vector<std::string> arguments, int stopSignal)
      : port_(port), stopSignal_(stopSignal) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Placed by the child itself: a scope around fork() would end in the child too, and give it back
    // the bench's own CPUs before it starts.
    const cpu_set_t cpus = ServerCpus();
    pid_ = fork();
    if (pid_ == 0) {
      sched_setaffinity(0, sizeof cpus, &cpus);
      prctl(PR_SET_PDEATHSIG, stopSignal);
      execvp(program.c_str(), argv.data());
      _exit(127);
    }
    for (int i = 0; i < 100 && !ready_; ++i) {
      try {
        FakeGameClient probe(port_);
        ready_ = true;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  ~ProxyProcess() {
    kill(pid_, stopSignal_);
    waitpid(pid_, nullptr, 0);
  }
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;
  bool Ready() const { return ready_; }
  std::uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }

 private:
  std::uint16_t port_;
  int stopSignal_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// nginx's stream module as a plain TCP proxy in front of `target`, by default with one worker process
// per server CPU (as the appliance has one I/O thread per CPU); not Ready() when nginx is unavailable.
class NginxProxy {
 public:
  explicit NginxProxy(std::uint16_t target, int workers = ServerCpuCount())
      : process_(WriteConfiguration(target, workers), "nginx",
                 {"-c", (scratch_.Path() / "nginx.conf").string(), "-p", scratch_.Path().string()}, SIGTERM) {}
  bool Ready() const { return process_.Ready(); }
  std::uint16_t Port() const { return process_.Port(); }
  pid_t Pid() const { return process_.Pid(); }

 private:
  // Writes nginx.conf and returns the port it listens on.
  std::uint16_t WriteConfiguration(std::uint16_t target, int workers) {
    const std::uint16_t port = FreeTcpPort();
    std::ofstream(scratch_.Path() / "nginx.conf")
        << "load_module /usr/lib/nginx/modules/ngx_stream_module.so;\n"
        << "daemon off; worker_processes " << workers << "; pid " << (scratch_.Path() / "nginx.pid").string() << ";\n"
        << "error_log " << (scratch_.Path() / "error.log").string() << ";\n"
        << "events { worker_connections 4096; }\n"
        << "stream { server { listen 127.0.0.1:" << port << "; proxy_pass 127.0.0.1:" << target << "; } }\n";
    return port;
  }

  ScratchDirectory scratch_;
  ProxyProcess process_;
};

// The ratio a figure must keep to its baseline: at most (or at least) `Ratio`.
struct Goal {
  enum class Bound { AtMost, AtLeast } Kind;
  double Ratio;
};
constexpr Goal AtMost(double ratio) { return {Goal::Bound::AtMost, ratio}; }
constexpr Goal AtLeast(double ratio) { return {Goal::Bound::AtLeast, ratio}; }

void Row(const std::string& what, double value, const std::string& unit, const std::string& baselineName,
         double baseline, std::optional<Goal> goal = std::nullopt) {
  const double ratio = baseline > 0 ? value / baseline : 0.0;
  std::printf("%-50s %10.3f %-8s | %-38s %10.3f %-8s | ratio %.2f", what.c_str(), value, unit.c_str(),
              baselineName.c_str(), baseline, unit.c_str(), ratio);
  if (!goal) {
    std::printf("\n");
    return;
  }
  const bool atMost = goal->Kind == Goal::Bound::AtMost;
  const bool met = baseline > 0 && (atMost ? ratio <= goal->Ratio : ratio >= goal->Ratio);
  std::printf(" | goal %s %.2f: %s\n", atMost ? "<=" : ">=", goal->Ratio, met ? "met" : "MISSED");
  if (!met) ++missedGoals;
}

// The floor of the appliance's own stack: a relay with none of the appliance's work in it, as plain as
// Asio coroutines make it. Like nginx it connects to `target` as soon as a client connects
// (ConnectAt::Accept) and then copies bytes both ways; one io_context and one SO_REUSEPORT listener per
// server CPU, as the appliance has. With ConnectAt::Handshake it makes the appliance's hops: it reads the
// client's seed and login request first and only then connects and passes them on, as the appliance
// must (it cannot know whom to ask, nor open connections to shards for clients that send nothing,
// before the login has arrived). It runs in a process of its own: this executable started again with
// kPlainRelayCommand.
constexpr std::string_view kPlainRelayCommand = "plain-asio-relay";

class PlainAsioRelay {
 public:
  enum class ConnectAt { Accept, Handshake };

  explicit PlainAsioRelay(std::uint16_t target, ConnectAt connectAt = ConnectAt::Accept)
      : PlainAsioRelay(FreeTcpPort(), target, connectAt) {}
  bool Ready() const { return process_.Ready(); }
  std::uint16_t Port() const { return process_.Port(); }
  pid_t Pid() const { return process_.Pid(); }

  // The relay process's body: serves `port` until killed.
  static void Serve(std::uint16_t port, std::uint16_t target, ConnectAt connectAt) {
    const tcp::endpoint upstream(asio::ip::make_address("127.0.0.1"), target);
    const tcp::endpoint listening(asio::ip::make_address("127.0.0.1"), port);
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    for (int i = 0; i < ServerCpuCount(); ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(1));
      auto& acceptor = *acceptors.emplace_back(std::make_unique<tcp::acceptor>(*contexts.back()));
      acceptor.open(listening.protocol());
      const int on = 1;
      setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
      acceptor.bind(listening);
      acceptor.listen(asio::socket_base::max_listen_connections);
      asio::co_spawn(*contexts.back(), AcceptAsync(acceptor, upstream, connectAt), asio::detached);
    }
    std::vector<std::jthread> threads;
    for (auto& context : contexts) threads.emplace_back([&context] { context->run(); });
  }

 private:
  // Copies until `from` ends or either side fails, and then returns: `||` ends the other copy only once
  // one of them completes, so a copy that could only end by throwing would keep the session (and both
  // its descriptors) open for as long as the other side stayed connected.
  static asio::awaitable<void> CopyAsync(tcp::socket& from, tcp::socket& to) {
    std::array<std::uint8_t, 4096> buffer;
    for (;;) {
      const auto [readError, count] =
          co_await from.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      if (readError) co_return;
      const auto [writeError, written] =
          co_await asio::async_write(to, asio::buffer(buffer, count), asio::as_tuple(asio::use_awaitable));
      if (writeError) co_return;
    }
  }
  static asio::awaitable<void> RelayAsync(tcp::socket client, tcp::endpoint upstream, ConnectAt connectAt) {
    using namespace asio::experimental::awaitable_operators;
    tcp::socket shard(client.get_executor());
    try {
      client.set_option(tcp::no_delay(true));
      // The seed and the login request, as one client write.
      std::array<std::uint8_t, 4 + 62> handshake;
      if (connectAt == ConnectAt::Handshake)
        co_await asio::async_read(client, asio::buffer(handshake), asio::use_awaitable);
      co_await shard.async_connect(upstream, asio::use_awaitable);
      shard.set_option(tcp::no_delay(true));
      if (connectAt == ConnectAt::Handshake)
        co_await asio::async_write(shard, asio::buffer(handshake), asio::use_awaitable);
      co_await (CopyAsync(client, shard) || CopyAsync(shard, client));
    } catch (const std::exception&) {
      // The shard could not be reached: the relay ends.
    }
  }
  static asio::awaitable<void> AcceptAsync(tcp::acceptor& acceptor, tcp::endpoint upstream, ConnectAt connectAt) {
    for (;;) {
      auto [error, client] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (!error) {
        asio::co_spawn(acceptor.get_executor(), RelayAsync(std::move(client), upstream, connectAt), asio::detached);
      }
    }
  }

  PlainAsioRelay(std::uint16_t port, std::uint16_t target, ConnectAt connectAt)
      : process_(port, "/proc/self/exe",
                 {std::string(kPlainRelayCommand), std::to_string(port), std::to_string(target),
                  connectAt == ConnectAt::Handshake ? "handshake" : "accept"},
                 SIGKILL) {}

  ProxyProcess process_;
};

void Latency(int logins) {
  FakeShardServer shard;
  Appliance appliance(1);
  appliance.MakeLive(0, shard.Port());
  Appliance quiet(1, "info");
  quiet.MakeLive(0, shard.Port());
  // A single client at a time: nginx with one worker per CPU, as deployed, and with one worker, its
  // fastest form for a lone client (no other worker woken by the accept).
  NginxProxy nginx(shard.Port());
  NginxProxy oneWorker(shard.Port(), 1);
  PlainAsioRelay plainRelay(shard.Port());
  PlainAsioRelay sameHops(shard.Port(), PlainAsioRelay::ConnectAt::Handshake);
  const std::vector<DescriptorWatch> watches{
      {"appliance", appliance.Pid()},         {"appliance (info)", quiet.Pid()},
      {"nginx stream", nginx.Pid()},          {"nginx stream, 1 worker", oneWorker.Pid()},
      {"plain Asio relay", plainRelay.Pid()}, {"Asio relay, connecting after handshake", sameHops.Pid()}};
  LoginHalves applianceHalves, nginxHalves, relayHalves, sameHopsHalves;
  std::vector<std::function<void()>> contenders{[&] { DirectLogin(shard.Port()); },
                                                [&] { HalvedLogin(appliance.Port(), applianceHalves); },
                                                [&] { FullLogin(quiet.Port()); }};
  if (nginx.Ready() && oneWorker.Ready() && plainRelay.Ready() && sameHops.Ready()) {
    contenders.push_back([&] { HalvedLogin(nginx.Port(), nginxHalves); });
    contenders.push_back([&] { DirectLogin(oneWorker.Port()); });
    contenders.push_back([&] { HalvedLogin(plainRelay.Port(), relayHalves); });
    contenders.push_back([&] { HalvedLogin(sameHops.Port(), sameHopsHalves); });
  }
  constexpr int kWarmUp = 50;
  const auto figures = MeasureInTurn(logins, kWarmUp, contenders);
  // The halves without the warm-up rounds.
  const auto half = [](const std::vector<double>& samples) {
    return Summarise(std::vector(samples.begin() + kWarmUp, samples.end())).P50;
  };
  const Percentiles& direct = figures[0];
  const Percentiles& through = figures[1];
  const Percentiles& throughQuiet = figures[2];
  if (contenders.size() == 7) {
    const std::string workers = std::to_string(ServerCpuCount()) + " workers";
    Row("full login p50, appliance", through.P50, "ms", "nginx stream p50, " + workers, figures[3].P50, AtMost(1.0));
    Row("full login p99, appliance", through.P99, "ms", "nginx stream p99, " + workers, figures[3].P99, AtMost(1.2));
    Row("  time to server list p50, appliance", half(applianceHalves.ToList), "ms", "nginx stream p50, " + workers,
        half(nginxHalves.ToList));
    Row("  selection to relay p50, appliance", half(applianceHalves.ToRelay), "ms", "nginx stream p50, " + workers,
        half(nginxHalves.ToRelay));
    Row("full login p50, appliance (info)", throughQuiet.P50, "ms", "nginx stream p50, " + workers, figures[3].P50);
    Row("full login p99, appliance (info)", throughQuiet.P99, "ms", "nginx stream p99, " + workers, figures[3].P99);
    Row("full login p50, appliance", through.P50, "ms", "nginx stream p50, 1 worker", figures[4].P50);
    Row("full login p99, appliance", through.P99, "ms", "nginx stream p99, 1 worker", figures[4].P99);
    // How close the appliance comes to the floor of Asio coroutines, and where that floor lies.
    Row("full login p50, appliance", through.P50, "ms", "plain Asio relay p50", figures[5].P50, AtMost(1.0));
    Row("full login p50, plain Asio relay", figures[5].P50, "ms", "nginx stream p50, " + workers, figures[3].P50);
    Row("  time to server list p50, plain Asio relay", half(relayHalves.ToList), "ms", "nginx stream p50, " + workers,
        half(nginxHalves.ToList));
    Row("  selection to relay p50, plain Asio relay", half(relayHalves.ToRelay), "ms", "nginx stream p50, " + workers,
        half(nginxHalves.ToRelay));
    // The same relay making the appliance's hops: what connecting after the handshake costs by itself,
    // and the appliance against it.
    const std::string sameHopsName = "relay connecting after handshake";
    Row("full login p50, " + sameHopsName, figures[6].P50, "ms", "nginx stream p50, " + workers, figures[3].P50);
    Row("full login p50, appliance", through.P50, "ms", sameHopsName + " p50", figures[6].P50, AtMost(1.0));
    Row("full login p50, appliance (info)", throughQuiet.P50, "ms", sameHopsName + " p50", figures[6].P50);
    Row("  time to server list p50, appliance", half(applianceHalves.ToList), "ms", sameHopsName + " p50",
        half(sameHopsHalves.ToList));
    Row("  selection to relay p50, appliance", half(applianceHalves.ToRelay), "ms", sameHopsName + " p50",
        half(sameHopsHalves.ToRelay));
  } else {
    std::printf("nginx stream proxy (needs libnginx-mod-stream) or plain relay unavailable\n");
  }
  Row("full login p50, appliance", through.P50, "ms", "direct to shard p50", direct.P50);
  Row("full login p99, appliance", through.P99, "ms", "direct to shard p99", direct.P99);
  for (const auto& watch : watches) watch.Check();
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
  const DescriptorWatch watch("appliance", appliance.Pid());
  double oneShard = 0, oneShardCpu = 0;
  int live = 0;
  for (int target : {1, 10, 100}) {
    for (; live < target; ++live) {
      shards.push_back(std::make_unique<FakeShardServer>());
      appliance.MakeLive(live, shards.back()->Port());
    }
    std::vector<std::uint16_t> ports;
    for (const auto& shard : shards) ports.push_back(shard->Port());
    DirectFanOut direct(static_cast<std::size_t>(ServerCpuCount()));
    const double cpuBefore = appliance.CpuMillis();
    const auto figures = MeasureInTurn(logins, 5, {[&] {
                                                     FakeGameClient client(appliance.Port());
                                                     if (client.Login()[0] != 0xA8) throw std::runtime_error("no list");
                                                   },
                                                   [&] { direct.AskAll(ports); }});
    const double cpu = (appliance.CpuMillis() - cpuBefore) / (logins + 5);
    const Percentiles& list = figures[0];
    if (target == 1) {
      oneShard = list.P50;
      oneShardCpu = cpu;
    }
    Row("time to server list p50, " + std::to_string(target) + " shards", list.P50, "ms", "1 shard p50", oneShard);
    Row("  appliance CPU per list, " + std::to_string(target) + " shards", cpu, "ms", "1 shard", oneShardCpu);
    Row("  time to server list p50, " + std::to_string(target) + " shards", list.P50, "ms",
        "all asked directly p50", figures[1].P50, target == 100 ? std::optional(AtMost(1.3)) : std::nullopt);
  }
  watch.Check();
}

// A contender of a throughput run: one login through it, and the CPU time its processes have used so far
// (none when it runs in the bench itself).
struct ThroughputContender {
  std::function<void()> Login;
  std::function<double()> CpuMillis;
};

struct Throughput {
  double LoginsPerSecond = 0;
  double CpuMillisPerLogin = 0;  // of the contender's own processes, over its own slices
};

// Logins per second of each contender, `clients` at a time: one slice of each in turn, `slices` rounds,
// in an order shuffled every round (as TimeInTurn does).
std::vector<Throughput> LoginsPerSecondInTurn(int clients, int slices, std::chrono::milliseconds slice,
                                              const std::vector<ThroughputContender>& contenders) {
  std::vector<long> done(contenders.size(), 0);
  std::vector<double> cpu(contenders.size(), 0);
  long failed = 0;
  std::vector<std::size_t> order(contenders.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::mt19937 shuffler(15);
  for (int round = 0; round < slices; ++round) {
    std::shuffle(order.begin(), order.end(), shuffler);
    for (const std::size_t which : order) {
      const auto& clock = contenders[which].CpuMillis;
      const double cpuBefore = clock ? clock() : 0;
      std::atomic<long> sliceDone{0}, sliceFailed{0};
      std::atomic<bool> running{true};
      std::vector<std::thread> threads;
      for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
          while (running) {
            try {
              contenders[which].Login();
              ++sliceDone;
            } catch (const std::exception&) {
              ++sliceFailed;
            }
          }
        });
      }
      std::this_thread::sleep_for(slice);
      running = false;
      for (auto& thread : threads) thread.join();
      if (clock) cpu[which] += clock() - cpuBefore;
      done[which] += sliceDone;
      failed += sliceFailed;
    }
  }
  if (failed > 0) std::printf("  (%ld logins failed)\n", failed);
  std::vector<Throughput> rates;
  const double seconds = std::chrono::duration<double>(slice).count() * slices;
  for (std::size_t which = 0; which < contenders.size(); ++which) {
    const double count = static_cast<double>(done[which]);
    rates.push_back({count / seconds, count > 0 ? cpu[which] / count : 0});
  }
  return rates;
}

void Throughputs() {
  {
    // One shard: the appliance (with every console line, and with CONSOLE_VERBOSITY=info) beside nginx
    // stream with the same clients.
    FakeShardServer shard({.Threads = 2});
    Appliance appliance(1);
    appliance.MakeLive(0, shard.Port());
    Appliance quiet(1, "info");
    quiet.MakeLive(0, shard.Port());
    NginxProxy nginx(shard.Port());
    PlainAsioRelay plainRelay(shard.Port());
    PlainAsioRelay sameHops(shard.Port(), PlainAsioRelay::ConnectAt::Handshake);
    if (nginx.Ready() && plainRelay.Ready() && sameHops.Ready()) {
      const std::vector<DescriptorWatch> watches{{"appliance", appliance.Pid()},
                                                 {"appliance (info)", quiet.Pid()},
                                                 {"nginx stream", nginx.Pid()},
                                                 {"plain Asio relay", plainRelay.Pid()},
                                                 {"Asio relay, connecting after handshake", sameHops.Pid()}};
      // Short slices, many rounds: the machine's load changes from second to second, and each
      // contender should see as much of every phase of it as the others.
      const auto rates =
          LoginsPerSecondInTurn(64, 16, std::chrono::milliseconds(250),
                                {{[&] { FullLogin(appliance.Port()); }, [&] { return appliance.CpuMillis(); }},
                                 {[&] { FullLogin(quiet.Port()); }, [&] { return quiet.CpuMillis(); }},
                                 {[&] { DirectLogin(nginx.Port()); }, [&] { return CpuMillis(nginx.Pid()); }},
                                 {[&] { DirectLogin(plainRelay.Port()); }, [&] { return CpuMillis(plainRelay.Pid()); }},
                                 {[&] { DirectLogin(sameHops.Port()); }, [&] { return CpuMillis(sameHops.Pid()); }}});
      Row("logins/s, 1 shard, 64 clients, appliance", rates[0].LoginsPerSecond, "/s", "nginx stream, same clients",
          rates[2].LoginsPerSecond, AtLeast(1.0));
      Row("logins/s, 1 shard, 64 clients, appliance (info)", rates[1].LoginsPerSecond, "/s",
          "nginx stream, same clients", rates[2].LoginsPerSecond);
      Row("  CPU per login, appliance", rates[0].CpuMillisPerLogin, "ms", "nginx stream, same slices",
          rates[2].CpuMillisPerLogin, AtMost(1.0));
      Row("  CPU per login, appliance (info)", rates[1].CpuMillisPerLogin, "ms", "nginx stream, same slices",
          rates[2].CpuMillisPerLogin);
      Row("logins/s, 1 shard, 64 clients, plain Asio relay", rates[3].LoginsPerSecond, "/s",
          "nginx stream, same clients", rates[2].LoginsPerSecond);
      Row("  CPU per login, plain Asio relay", rates[3].CpuMillisPerLogin, "ms", "nginx stream, same slices",
          rates[2].CpuMillisPerLogin);
      Row("logins/s, relay connecting after handshake", rates[4].LoginsPerSecond, "/s", "nginx stream, same clients",
          rates[2].LoginsPerSecond);
      Row("  CPU per login, relay connecting after handshake", rates[4].CpuMillisPerLogin, "ms",
          "nginx stream, same slices", rates[2].CpuMillisPerLogin);
      Row("logins/s, 1 shard, 64 clients, appliance", rates[0].LoginsPerSecond, "/s",
          "relay connecting after handshake", rates[4].LoginsPerSecond);
      Row("  CPU per login, appliance", rates[0].CpuMillisPerLogin, "ms", "relay connecting after handshake",
          rates[4].CpuMillisPerLogin);
      for (const auto& watch : watches) watch.Check();
    } else {
      std::printf("nginx stream proxy (needs libnginx-mod-stream) or plain relay unavailable\n");
    }
  }
  std::vector<std::unique_ptr<FakeShardServer>> shards;
  Appliance appliance(4);
  for (int i = 0; i < 4; ++i) {
    shards.push_back(std::make_unique<FakeShardServer>(FakeShardServer::Options{.Threads = 2}));
    appliance.MakeLive(i, shards.back()->Port());
  }
  const auto rates =
      LoginsPerSecondInTurn(64, 6, std::chrono::milliseconds(500),
                            {{[&] { FullLogin(appliance.Port()); }, {}}, {[&] { DirectLogin(shards[0]->Port()); }, {}}});
  Row("logins/s, 4 shards, 64 clients, appliance", rates[0].LoginsPerSecond, "/s", "direct to one shard",
      rates[1].LoginsPerSecond);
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
  if (argc == 5 && argv[1] == kPlainRelayCommand) {
    PlainAsioRelay::Serve(static_cast<std::uint16_t>(std::stoi(argv[2])),
                          static_cast<std::uint16_t>(std::stoi(argv[3])),
                          argv[4] == std::string_view("handshake") ? PlainAsioRelay::ConnectAt::Handshake
                                                                   : PlainAsioRelay::ConnectAt::Accept);
    return 0;
  }
  const std::vector<std::string> only(argv + 1, argv + argc);
  const auto wanted = [&](const std::string& part) { return only.empty() || std::ranges::count(only, part) > 0; };
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  KeepOffServerCpus();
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
  if (wanted("throughput")) Throughputs();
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
  if (missedGoals > 0) {
    std::printf("%d goal(s) missed\n", missedGoals);
    return 1;
  }
}
