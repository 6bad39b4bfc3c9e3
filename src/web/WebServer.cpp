/*
 * Runs the web host from start-up to an orderly stop. Create checks the page directory, loads the
 * session key, builds the server and registers the routes; RunAsync then binds the listen
 * addresses and runs one accept loop for each. An accepted connection passes the connection cap
 * and is served on its own strand, counted in OpenConnections. When the stop signal fires,
 * accepting ends first, then open connections get a grace period, and a second signal, hardStop,
 * cancels those that remain.
 */
#include "web/WebServer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>

#include "common/Console.h"
#include "host/ProxyConfig.h"
#include "packages/PackageEndpoints.h"
#include "web/ApplianceSettingsEndpoints.h"
#include "web/AuthEndpoints.h"
#include "web/HttpConnection.h"
#include "web/PageEndpoints.h"
#include "web/ShardEndpoints.h"
#include "web/UserEndpoints.h"

namespace corvith {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto kGracePeriod = std::chrono::seconds(5);
constexpr std::string_view kCategory = "Corvith.Web.Host";

// Counts the open connections so that a stop can wait until the last one has ended.
class OpenConnections {
 public:
  // Called before the connection's coroutine is spawned, so its Leave cannot come first.
  void Enter() {
    std::lock_guard guard(mutex_);
    ++count_;
  }
  void Leave() {
    std::lock_guard guard(mutex_);
    // The last connection wakes the waiter by cancelling its timer. The cancel is posted to the
    // timer's executor because a timer must not be used from two threads at once, and the captured
    // pointer keeps it alive until the handler has run.
    if (--count_ == 0 && waiter_) asio::post(waiter_->get_executor(), [waiter = waiter_] { waiter->cancel(); });
  }
  // True when every connection has ended, false when `limit` passed first.
  asio::awaitable<bool> WaitUntilNoneAsync(asio::steady_timer::duration limit) {
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, limit);
    {
      // Checking the count and publishing the timer under one lock keeps a Leave from slipping in
      // between unnoticed. The block ends before the wait, so the mutex is not held while the
      // coroutine is suspended.
      std::lock_guard guard(mutex_);
      if (count_ == 0) co_return true;
      waiter_ = timer;
    }
    boost::system::error_code ignored;
    // Expiry and cancellation both end the wait; the error code is ignored because the count read
    // afterwards decides the result.
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    std::lock_guard guard(mutex_);
    waiter_.reset();
    co_return count_ == 0;
  }

 private:
  std::mutex mutex_;
  std::size_t count_ = 0;
  std::shared_ptr<asio::steady_timer> waiter_;
};

asio::awaitable<void> ServeUntilHardStopAsync(tcp::socket socket, RequestPipeline& pipeline, StopSignal& stop,
                                              StopSignal& hardStop, const DiagnosticLog& log) {
  // A connection that ends normally cancels the wait for hardStop, and hardStop firing cancels the
  // serving. The expression completes only once both sides have finished.
  co_await (HttpConnection::ServeAsync(std::move(socket), pipeline, stop, log) || hardStop.WaitAsync());
}

asio::awaitable<void> AcceptLoopAsync(tcp::acceptor& acceptor, RequestPipeline& pipeline, StopSignal& stop,
                                      StopSignal& hardStop, OpenConnections& open, const DiagnosticLog& log,
                                      ConnectionCap& connections) {
  while (true) {
    auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) {
      // The pending accept was cancelled, as happens when AcceptAsync sees the stop signal, so the
      // loop ends instead of retrying.
      if (error == asio::error::operation_aborted) co_return;
      // Out of descriptors and the like: a short pause before the next attempt.
      log.Write(LogLevel::Warning, kCategory, 3, "AcceptFailed", error.message());
      // Without the pause, a lasting error would spin the loop and flood the log; this holds it to
      // about ten attempts a second.
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    boost::system::error_code ignored;
    // The peer may already have gone. With an error code the call yields an unspecified address
    // instead of throwing, which would end the accept loop.
    auto permit = connections.TryAdmit(socket.remote_endpoint(ignored).address());
    if (!permit) continue;  // over the cap: the socket closes as it goes out of scope
    // Sends small writes at once instead of holding them back to be merged; a failure here is
    // ignored.
    socket.set_option(tcp::no_delay(true), ignored);
    open.Enter();
    // Named first: g++ 12 destroys a temporary passed straight into a coroutine's parameter twice.
    auto connection = ServeUntilHardStopAsync(std::move(socket), pipeline, stop, hardStop, log);
    // The strand keeps one connection's handlers from running concurrently while different
    // connections may run in parallel. The permit is held until the connection ends. The
    // completion handler runs after a normal end or an exception alike, so each Enter gets its
    // Leave.
    asio::co_spawn(asio::make_strand(acceptor.get_executor()), WhileHolding(std::move(*permit), std::move(connection)),
                   [&open](std::exception_ptr) { open.Leave(); });
  }
}

// Accepts until the stop signal fires.
asio::awaitable<void> AcceptAsync(tcp::acceptor& acceptor, RequestPipeline& pipeline, StopSignal& stop,
                                  StopSignal& hardStop, OpenConnections& open, const DiagnosticLog& log,
                                  ConnectionCap& connections) {
  // The stop signal cancels the loop's pending accept; connections already spawned run on, since
  // they are not part of this expression.
  co_await (AcceptLoopAsync(acceptor, pipeline, stop, hardStop, open, log, connections) || stop.WaitAsync());
}

}  // namespace

std::unique_ptr<WebServer> WebServer::Create(std::vector<std::string> /*arguments*/, const ProxyConfig& config,
                                             ShardRegistry& registry, AuthStore& users, BlockingWork& work) {
  // Relative paths resolve against the current working directory. Missing pages stop the start-up,
  // whereas a missing dashboard is only reported below.
  const fs::path pages = fs::absolute("Web/Pages");
  if (!fs::is_directory(pages))
    throw std::runtime_error("The web pages directory '" + pages.string() + "' (Web/Pages) does not exist.");
  std::string listenText = ListenAddresses::FromEnvironment();
  const SessionKey key = SessionTickets::LoadOrCreateKey("session.key");
  auto server = std::unique_ptr<WebServer>(new WebServer(config, registry, users, work, listenText, pages, key));

  const fs::path protectedRoot = fs::absolute("Web/Protected").lexically_normal();
  const fs::path dashboard = protectedRoot / "dashboard.html";
  Console::WriteLine("Protected Root: " + protectedRoot.string());
  Console::WriteLine(std::string("Dashboard Exists: ") + (fs::exists(dashboard) ? "True" : "False"));

  // RouteTable returns the first match in registration order, so the order of these calls decides
  // between overlapping templates.
  PageEndpoints::MapPageEndpoints(server->routes_, dashboard);
  AuthEndpoints::MapAuthEndpoints(server->routes_);
  UserEndpoints::MapUserEndpoints(server->routes_);
  ShardEndpoints::MapShardEndpoints(server->routes_, config);
  ApplianceSettingsEndpoints::MapApplianceSettingsEndpoints(server->routes_, config);
  PackageEndpoints::MapPackageEndpoints(server->routes_);
  return server;
}

// Later members are built from earlier ones: addresses_ reads listenText_ because the parameter
// has been moved from, and services_ gathers the members set up before it. C++ initialises members
// in the order of their declaration in the class, so that order must respect these dependencies.
WebServer::WebServer(const ProxyConfig& config, ShardRegistry& registry, AuthStore& users, BlockingWork& work,
                     std::string listenText, const fs::path& pagesRoot, const SessionKey& key)
    : listenText_(std::move(listenText)),
      addresses_(ListenAddresses::Parse(listenText_)),
      log_(DiagnosticLog::LevelFromEnvironment()),
      pageFiles_(2),
      tickets_(key, Clock::System()),
      cookies_(tickets_),
      presence_(users, work),
      packages_(config, work),
      services_{config, registry, users, presence_, work, pageFiles_, tickets_, cookies_, log_, packages_},
      pages_(pagesRoot),
      pipeline_(routes_, services_, pages_),
      connections_(
          "[WebUX]", "console connections",
          {.Total = static_cast<std::size_t>(config.WebMaxConnections), .TotalSetting = "WEB_MAX_CONNECTIONS"}) {}

asio::awaitable<void> WebServer::RunAsync(StopSignal& stop) {
  auto executor = co_await asio::this_coro::executor;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  // All addresses are bound before any loop starts, so one that cannot be bound throws here with
  // no connection accepted.
  for (const auto& address : addresses_) {
    const tcp::endpoint endpoint(asio::ip::make_address(address.Address), address.Port);
    auto acceptor = std::make_unique<tcp::acceptor>(executor, endpoint.protocol());
    // Must precede bind; it lets a restarted host bind while old connections on the port are still
    // in TIME_WAIT.
    acceptor->set_option(asio::socket_base::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen(asio::socket_base::max_listen_connections);
    log_.Write(LogLevel::Information, kCategory, 14, "ListeningOnAddress", "Now listening on: " + address.Url);
    acceptors.push_back(std::move(acceptor));
  }

  // Connections hold references to these two locals, so this coroutine must not return while any
  // connection is open.
  StopSignal hardStop;
  OpenConnections open;
  {
    using Operation = decltype(asio::co_spawn(executor, std::declval<asio::awaitable<void>>(), asio::deferred));
    // Deferred operations start only when the group below is awaited. Waiting for all of them
    // means that no loop can call Enter once the count is being waited on.
    std::vector<Operation> loops;
    for (auto& acceptor : acceptors)
      loops.push_back(asio::co_spawn(
          executor, AcceptAsync(*acceptor, pipeline_, stop, hardStop, open, log_, connections_), asio::deferred));
    co_await asio::experimental::make_parallel_group(std::move(loops))
        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  }
  // Closing the listeners before the grace period keeps new clients from queueing on a host that
  // no longer accepts.
  for (auto& acceptor : acceptors) acceptor->close();

  // Running requests get a grace period; whatever is still open then is cancelled.
  if (!co_await open.WaitUntilNoneAsync(kGracePeriod)) {
    hardStop.Fire();
    co_await open.WaitUntilNoneAsync(std::chrono::hours(24));  // cancelled connections end promptly
  }
  log_.Write(LogLevel::Information, kCategory, 15, "Stopped", "Web host stopped.");
}

}  // namespace corvith
