#include "http/HttpServer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <stdexcept>

#include "common/Console.h"
#include "common/RunOn.h"
#include "common/TcpListener.h"
#include "http/HttpConnection.h"

namespace corvith {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto kGracePeriod = std::chrono::seconds(5);
constexpr std::string_view kCategory = "Corvith.Web.Host";

// Counts the open connections so that a stop can wait until the last one has ended.
class OpenConnections {
 public:
  void Enter() { count_.fetch_add(1); }
  void Leave() { count_.fetch_sub(1); }
  // True when every connection has ended, false when `limit` passed first. Looks every few
  // milliseconds: it runs only while the host stops, and nothing has to be woken from the threads the
  // connections end on.
  asio::awaitable<bool> WaitUntilNoneAsync(asio::steady_timer::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    asio::steady_timer look(co_await asio::this_coro::executor);
    while (count_.load() > 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) co_return false;
      look.expires_after(std::min<asio::steady_timer::duration>(kLookEvery, deadline - now));
      co_await look.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return true;
  }

 private:
  static constexpr std::chrono::milliseconds kLookEvery{5};
  std::atomic<std::size_t> count_ = 0;
};

asio::awaitable<void> ServeUntilHardStopAsync(tcp::socket socket, HttpHandler& handler, StopSignal& stop,
                                              StopSignal& hardStop, const DiagnosticLog& log,
                                              const TrustedProxies& proxies, std::shared_ptr<asio::ssl::context> tls) {
  co_await (HttpConnection::ServeAsync(std::move(socket), handler, stop, log, proxies, {}, std::move(tls)) ||
            hardStop.WaitAsync());
}

// `tls` is null for a plain-HTTP listener.
asio::awaitable<void> AcceptLoopAsync(tcp::acceptor& acceptor, HttpHandler& handler, StopSignal& stop,
                                      StopSignal& hardStop, OpenConnections& open, const DiagnosticLog& log,
                                      ConnectionCap& connections, const TrustedProxies& proxies,
                                      const TlsCertificate* tls) {
  while (true) {
    auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) {
      if (error == asio::error::operation_aborted) co_return;
      // Out of descriptors and the like: a short pause before the next attempt.
      log.Write(LogLevel::Warning, kCategory, 3, "AcceptFailed", error.message());
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    boost::system::error_code ignored;
    auto permit = connections.TryAdmit(socket.remote_endpoint(ignored).address());
    if (!permit) continue;  // over the cap: the socket closes as it goes out of scope
    socket.set_option(tcp::no_delay(true), ignored);
    open.Enter();
    // Named first: g++ 12 destroys a temporary passed straight into a coroutine's parameter twice.
    auto connection = ServeUntilHardStopAsync(std::move(socket), handler, stop, hardStop, log, proxies,
                                              tls ? tls->Current() : nullptr);
    asio::co_spawn(asio::make_strand(acceptor.get_executor()), WhileHolding(std::move(*permit), std::move(connection)),
                   [&open](std::exception_ptr) { open.Leave(); });
  }
}

// Accepts until the stop signal fires.
asio::awaitable<void> AcceptAsync(tcp::acceptor& acceptor, HttpHandler& handler, StopSignal& stop,
                                  StopSignal& hardStop, OpenConnections& open, const DiagnosticLog& log,
                                  ConnectionCap& connections, const TrustedProxies& proxies,
                                  const TlsCertificate* tls) {
  co_await (AcceptLoopAsync(acceptor, handler, stop, hardStop, open, log, connections, proxies, tls) ||
            stop.WaitAsync());
}

// Reads the certificate files again at every SIGHUP; a failed reload keeps the certificate in use.
asio::awaitable<void> ReloadOnHangupLoopAsync(TlsCertificate& tls) {
  asio::signal_set hangup(co_await asio::this_coro::executor, SIGHUP);
  while (true) {
    co_await hangup.async_wait(asio::use_awaitable);
    try {
      tls.Reload();
      Console::WriteLine("[WebUX] Reloaded the TLS certificate from " + tls.CertificateFile().string());
    } catch (const std::exception& error) {
      Console::WriteLine(std::string("[WebUX] Kept the previous TLS certificate: ") + error.what());
    }
  }
}

asio::awaitable<void> ReloadOnHangupAsync(TlsCertificate& tls, StopSignal& stop) {
  co_await (ReloadOnHangupLoopAsync(tls) || stop.WaitAsync());
}

}  // namespace

asio::awaitable<void> HttpServer::RunAsync(StopSignal& stop, std::function<void()> listening) {
  auto executor = co_await asio::this_coro::executor;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  for (const auto& address : addresses_) {
    if (address.Https && !tls_) throw std::logic_error("An https listen address needs a TLS certificate.");
    const tcp::endpoint endpoint(asio::ip::make_address(address.Address), address.Port);
    auto acceptor = std::make_unique<tcp::acceptor>(executor);
    boost::system::error_code error;
    acceptor->open(endpoint.protocol(), error);
    if (!error) acceptor->set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor->bind(endpoint, error);
    if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error) ThrowListenFailure(error, "web host on " + address.Url);
    log_.Write(LogLevel::Information, kCategory, 14, "ListeningOnAddress", "Now listening on: " + address.Url);
    acceptors.push_back(std::move(acceptor));
  }
  if (listening) listening();

  StopSignal hardStop;
  OpenConnections open;
  // The loops, and the group that starts and awaits them, run on one strand: a loop that ends at once
  // (a stop during start-up) then cannot complete on another thread while the group is still starting.
  co_await RunOnAsync(asio::make_strand(executor), [&]() -> asio::awaitable<void> {
    const auto strand = co_await asio::this_coro::executor;
    using Operation = decltype(asio::co_spawn(strand, std::declval<asio::awaitable<void>>(), asio::deferred));
    std::vector<Operation> loops;
    for (std::size_t i = 0; i < acceptors.size(); ++i) {
      const TlsCertificate* tls = addresses_[i].Https ? tls_ : nullptr;
      loops.push_back(asio::co_spawn(
          strand, AcceptAsync(*acceptors[i], handler_, stop, hardStop, open, log_, connections_, proxies_, tls),
          asio::deferred));
    }
    if (tls_) loops.push_back(asio::co_spawn(strand, ReloadOnHangupAsync(*tls_, stop), asio::deferred));
    co_await asio::experimental::make_parallel_group(std::move(loops))
        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  });
  for (auto& acceptor : acceptors) acceptor->close();

  // Running requests get a grace period; whatever is still open then is cancelled.
  if (!co_await open.WaitUntilNoneAsync(kGracePeriod)) {
    hardStop.Fire();
    co_await open.WaitUntilNoneAsync(std::chrono::hours(24));  // cancelled connections end promptly
  }
  log_.Write(LogLevel::Information, kCategory, 15, "Stopped", "Web host stopped.");
}

}  // namespace corvith
