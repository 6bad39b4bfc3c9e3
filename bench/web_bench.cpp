// Web host throughput and latency: GET /api/auth/status at 64 connections beside Debian's nginx
// serving a static file of the same size, GET /login.html latency while 20 sign-ins (bcrypt) run at
// once, and a signed-in GET /api/shards while 16 connections guess a password.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "common/Files.h"
#include "common/Text.h"
#include "fixtures/ApplianceProcess.h"
#include "fixtures/HttpClient.h"

// Handed to posix_spawn below, so nginx inherits the environment of the bench.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using corvith::testing::ApplianceProcess;
using corvith::testing::HttpClient;

// The rate and the 99th percentile cover every answered request, whatever its status. Failures
// adds up the answers other than 200 and the connections that ended with an exception.
struct LoadResult {
  double RequestsPerSecond = 0;
  double P99Ms = 0;
  std::size_t Failures = 0;
};

// One connection that sends its next request after the previous answer has been read, so the
// number of workers is the number of requests in flight. The endpoint and target are copied into
// the coroutine, but `latencies` and `failures` are references that must outlive it. The deadline
// is checked between requests: one begun just before `until` is still completed and counted. A
// connect, write or read error leaves as an exception for the completion handler in RunLoad.
asio::awaitable<void> KeepAliveWorker(tcp::endpoint endpoint, std::string target, Clock::time_point until,
                                      std::vector<double>& latencies, std::size_t& failures) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  co_await stream.async_connect(endpoint, asio::use_awaitable);
  // Turns off Nagle's algorithm, so that small requests are not held back and the delay counted as
  // latency.
  stream.socket().set_option(tcp::no_delay(true));
  // 11 means HTTP/1.1, where a connection stays open by default; the loop relies on this to send
  // every request over the same stream.
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1");
  // Lives outside the loop because a read may take in more bytes than one response needs, and the
  // next read must find them.
  beast::flat_buffer buffer;
  while (Clock::now() < until) {
    const auto start = Clock::now();
    co_await http::async_write(stream, request, asio::use_awaitable);
    http::response<http::string_body> response;
    co_await http::async_read(stream, buffer, response, asio::use_awaitable);
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (response.result_int() != 200) ++failures;
  }
}

// Puts `connections` workers on one io_context, lets `threads` threads run it until the last
// worker is done, then merges what the workers recorded.
LoadResult RunLoad(std::uint16_t port, const std::string& target, std::size_t connections, std::chrono::seconds duration,
                   std::size_t threads) {
  asio::io_context io;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  // One slot per connection, sized before any worker starts and not resized afterwards, so the
  // references handed out stay valid. Each worker writes to its own slot and the slots are merged
  // after the threads are joined, so no lock is needed.
  std::vector<std::vector<double>> latencies(connections);
  std::vector<std::size_t> failures(connections);
  const auto start = Clock::now();
  const auto until = start + duration;
  for (std::size_t i = 0; i < connections; ++i) {
    // The strand keeps the steps of one connection from running at the same time on two pool
    // threads, while different connections may still run in parallel.
    asio::co_spawn(asio::make_strand(io), KeepAliveWorker(endpoint, target, until, latencies[i], failures[i]),
                   [&failures, i](std::exception_ptr error) { failures[i] += error ? 1 : 0; });
  }
  std::vector<std::thread> pool;
  // Started after all workers are spawned, because run() returns as soon as the io_context has no
  // work left. The same rule ends the threads once the last worker finishes.
  for (std::size_t i = 0; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  for (auto& thread : pool) thread.join();
  // The real elapsed time, which includes requests that finish after `until`, since their
  // latencies are counted too.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  LoadResult result;
  for (std::size_t i = 0; i < connections; ++i) {
    all.insert(all.end(), latencies[i].begin(), latencies[i].end());
    result.Failures += failures[i];
  }
  std::sort(all.begin(), all.end());
  result.RequestsPerSecond = all.size() / seconds;
  // With 200 latencies the index is 200 * 99 / 100 = 198, the second largest value. If nothing was
  // answered the result is 0 instead of a read from an empty vector.
  result.P99Ms = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return result;
}

// Debian's nginx serving one file from a scratch folder, with as many workers as the appliance has I/O threads.
class Nginx {
 public:
  Nginx(const std::filesystem::path& folder, std::uint16_t port, const std::string& body) {
    std::filesystem::create_directories(folder / "html");
    // The unnamed streams here and below are closed at the end of their statements, so both files
    // are complete on disk before nginx is spawned.
    std::ofstream(folder / "html" / "status.json") << body;
    // hardware_concurrency may return 0 when the count is unknown; the lower bound of 2 covers
    // that. "daemon off" keeps the spawned process as the nginx master, so `pid_` is the process
    // to signal and wait for. The pid file, log and temporary paths all point into the scratch
    // folder.
    std::ofstream(folder / "nginx.conf")
        << "worker_processes " << std::max(2u, std::thread::hardware_concurrency()) << ";\n"
        << "daemon off;\nmaster_process on;\npid " << (folder / "nginx.pid").string() << ";\n"
        << "error_log " << (folder / "error.log").string() << ";\n"
        << "events { worker_connections 1024; }\n"
        << "http {\n  access_log off;\n  keepalive_requests 1000000;\n"
        << "  client_body_temp_path " << folder.string() << "/body;\n  proxy_temp_path " << folder.string() << "/proxy;\n"
        << "  fastcgi_temp_path " << folder.string() << "/fastcgi;\n  uwsgi_temp_path " << folder.string() << "/uwsgi;\n"
        << "  scgi_temp_path " << folder.string() << "/scgi;\n"
        << "  types { application/json json; }\n"
        << "  server { listen 127.0.0.1:" << port << "; root " << (folder / "html").string() << "; }\n}\n";
    const std::string config = (folder / "nginx.conf").string();
    std::vector<std::string> args{"/usr/sbin/nginx", "-c", config, "-p", folder.string()};
    std::vector<char*> argv;
    // argv holds pointers into the strings of `args`, so `args` must not change between here and
    // the spawn. The list has to end with a null pointer.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number and may leave the pid unspecified on failure, so it is
    // set back to -1 for Running and the destructor.
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  // Waits after the signal so that nginx has exited and its process entry is released before the
  // destructor returns.
  ~Nginx() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // Tells that the spawn succeeded, not that nginx accepts connections; main also waits for the
  // port.
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Median milliseconds of `count` signed-in GETs of `target`, one after another.
double MedianGetMs(HttpClient& client, const std::string& target, int count) {
  std::vector<double> latencies;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    client.Get(target);
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // `count` must be above zero. Only the middle element has to be in place, so a full sort is not
  // needed; 200 samples give the 101st smallest.
  std::nth_element(latencies.begin(), latencies.begin() + count / 2, latencies.end());
  return latencies[count / 2];
}

}  // namespace

int main() {
  ApplianceProcess appliance;
  if (!corvith::testing::WaitForPort(appliance.WebPort())) {
    std::fprintf(stderr, "The appliance did not start:\n%s\n", appliance.Errors().c_str());
    return 1;
  }
  HttpClient client(appliance.WebPort());
  // Read after the web port answers. A missing file gives an empty token instead of a failed
  // dereference.
  const std::string token(corvith::Text::Trim(
      corvith::Files::ReadAll(appliance.WorkingDirectory() / "setup.token").value_or("")));
  // Creates the account that the sign-in runs below use, so the name and password there must match
  // these.
  client.Post("/api/setup", R"({"username":"admin","password":"bench password","setupToken":")" + token + "\"}");
  // This answer becomes nginx's static file, which makes both servers send a body of the same
  // length.
  const std::string statusBody = client.Get("/api/auth/status").Body;

  const auto nginxFolder = appliance.WorkingDirectory() / "nginx";
  const std::uint16_t nginxPort = corvith::testing::FreeTcpPort();
  Nginx nginx(nginxFolder, nginxPort, statusBody);
  if (!nginx.Running() || !corvith::testing::WaitForPort(nginxPort)) {
    std::fprintf(stderr, "nginx did not start (install nginx-light)\n");
    return 1;
  }

  constexpr std::size_t kConnections = 64;
  constexpr std::size_t kClientThreads = 4;
  // The results of both warm-up runs are dropped. The measured runs follow one after the other, so
  // the two servers do not compete for the CPU under load.
  RunLoad(appliance.WebPort(), "/api/auth/status", kConnections, 1s, kClientThreads);  // warm-up
  RunLoad(nginxPort, "/status.json", kConnections, 1s, kClientThreads);
  const LoadResult ours = RunLoad(appliance.WebPort(), "/api/auth/status", kConnections, 5s, kClientThreads);
  const LoadResult theirs = RunLoad(nginxPort, "/status.json", kConnections, 5s, kClientThreads);
  std::printf("GET /api/auth/status, %zu connections: %.0f req/s, p99 %.2f ms (%zu failures)\n", kConnections,
              ours.RequestsPerSecond, ours.P99Ms, ours.Failures);
  std::printf("nginx, static file of %zu bytes:      %.0f req/s, p99 %.2f ms\n", statusBody.size(),
              theirs.RequestsPerSecond, theirs.P99Ms);
  std::printf("ratio (appliance / nginx): %.2f  (target >= 0.50)\n", ours.RequestsPerSecond / theirs.RequestsPerSecond);

  // The baseline has to be taken before the sign-in threads start, with the same 4 connections and
  // single client thread as the busy run.
  const LoadResult idle = RunLoad(appliance.WebPort(), "/login.html", 4, 3s, 1);
  std::atomic<bool> signingIn{true};
  std::atomic<std::size_t> signIns{0};
  std::vector<std::thread> signInThreads;
  for (int i = 0; i < 20; ++i) {
    signInThreads.emplace_back([&] {
      HttpClient user(appliance.WebPort());
      while (signingIn) {
        if (user.Post("/api/login", R"({"username":"admin","password":"bench password"})").Status == 200) ++signIns;
      }
    });
  }
  // Gives the threads time to connect and have sign-ins under way before latency is measured.
  std::this_thread::sleep_for(500ms);
  const LoadResult busy = RunLoad(appliance.WebPort(), "/login.html", 4, 5s, 1);
  // Each thread finishes the request it is in before it sees the flag. The printed number of
  // sign-ins therefore also covers the half second before the measurement and this tail.
  signingIn = false;
  for (auto& thread : signInThreads) thread.join();
  std::printf("GET /login.html p99 with 20 sign-ins running: %.2f ms (no sign-ins: %.2f ms; ratio %.2f; target < 50 ms)"
              " [%zu sign-ins completed]\n",
              busy.P99Ms, idle.P99Ms, idle.P99Ms > 0 ? busy.P99Ms / idle.P99Ms : 0.0, signIns.load());

  HttpClient console(appliance.WebPort());
  // Signs in before the guessing starts, so that the sign-in itself is not slowed by it and both
  // medians use the same client.
  console.Post("/api/login", R"({"username":"admin","password":"bench password"})");
  const double shardsIdle = MedianGetMs(console, "/api/shards", 200);
  std::atomic<bool> guessing{true};
  std::atomic<std::size_t> guesses{0};
  std::vector<std::thread> guessers;
  for (int i = 0; i < 16; ++i) {
    guessers.emplace_back([&, i] {
      HttpClient guesser(appliance.WebPort());
      // Each connection has its own range of passwords: connection 3 starts at "guess 300000" and
      // its seventh is "guess 300006". The ranges stay apart below 100,000 guesses per connection.
      // The counter goes up after Post returns.
      for (int n = 0; guessing; ++n, ++guesses)
        guesser.Post("/api/login", R"({"username":"admin","password":"guess )" + std::to_string(i * 100000 + n) + "\"}");
    });
  }
  std::this_thread::sleep_for(500ms);
  const double shardsGuessed = MedianGetMs(console, "/api/shards", 200);
  guessing = false;
  for (auto& guesser : guessers) guesser.join();
  std::printf("GET /api/shards median with 16 connections guessing a password: %.2f ms (none: %.2f ms; ratio %.2f)"
              " [%zu guesses answered]\n",
              shardsGuessed, shardsIdle, shardsIdle > 0 ? shardsGuessed / shardsIdle : 0.0, guesses.load());
  appliance.Interrupt();
  appliance.WaitForExit();
  return 0;
}
