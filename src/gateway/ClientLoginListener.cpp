#include "gateway/ClientLoginListener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <vector>

#include "common/Console.h"
#include "common/IoContextPool.h"
#include "common/PeerAddress.h"
#include "common/RunTogether.h"
#include "common/TcpListener.h"
#include "config/ProxyConfig.h"
#include "gateway/ClientLoginSession.h"
#include "gateway/DeadlineQueue.h"
#include "gateway/FirstToFinish.h"
#include "gateway/SpareDescriptor.h"

namespace corvith {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// No-delay on, and the 10 s receive and send time-outs of a login connection (these bound blocking
// calls only; the session's own waits are bounded by SessionLimits). Set on the listening socket, from
// which every accepted connection inherits them, rather than on each connection.
void SetLoginConnectionOptions(tcp::acceptor& acceptor) {
  acceptor.set_option(tcp::no_delay(true));
  const timeval tenSeconds{10, 0};
  for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, option, &tenSeconds, sizeof tenSeconds) != 0) {
      throw boost::system::system_error(errno, boost::system::system_category(), "setsockopt");
    }
  }
}

// Accepts on the listener of session context `accepting`, and runs every session there too unless
// another context has fewer sessions.
asio::awaitable<void> AcceptLoopAsync(tcp::acceptor& acceptor, std::size_t accepting, const ProxyConfig& config,
                                      ShardRegistry& registry, IoContextPool& sessionContexts, StopSignal& stop,
                                      SpareDescriptor& spare, ConnectionCap& sessions, SessionGuards guards) {
  for (;;) {
    // The client's socket belongs to the context its session will run on.
    const std::size_t placed = sessionContexts.Enter(accepting);
    tcp::endpoint peer;  // from the accept itself, which saves asking the socket for it
    auto [error, client] =
        co_await acceptor.async_accept(sessionContexts.At(placed), peer, asio::as_tuple(asio::use_awaitable));
    if (error) sessionContexts.Leave(placed);
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      Console::WriteLine("[Gateway] Accept error: " + error.message());
      if (error == asio::error::no_descriptors || error == boost::system::errc::too_many_files_open_in_system) {
        // Out of descriptors: the waiting client is closed at once rather than left hanging, and a
        // short pause keeps the loop from spinning until sessions end and free theirs.
        spare.TurnAwayOne(acceptor);
      }
      co_await SleepAsync(std::chrono::milliseconds(50));
      continue;
    }
    // An IPv4 client of a dual-stack listener is shown and counted as its IPv4 address.
    peer.address(Unmapped(peer.address()));
    auto permit = sessions.TryAdmit(peer.address());
    if (!permit) {
      boost::system::error_code ignored;
      client.close(ignored);  // over a cap: closed at once
      sessionContexts.Leave(placed);
      continue;
    }
    // A session context has one thread, so a session's probes and time limits never run at the same time.
    // Named first: g++ 12 destroys a temporary passed straight into a coroutine's parameter twice.
    auto session =
        HandleClientSessionAsync(std::move(client), peer, config, registry, stop, {sessionContexts, placed}, guards);
    asio::co_spawn(sessionContexts.At(placed), WhileHolding(std::move(*permit), std::move(session)),
                   [&sessionContexts, placed](std::exception_ptr) { sessionContexts.Leave(placed); });
  }
}

asio::awaitable<void> ListenUntilStoppedAsync(tcp::acceptor& acceptor, std::size_t accepting,
                                              const ProxyConfig& config, ShardRegistry& registry,
                                              IoContextPool& sessionContexts, StopSignal& stop, SpareDescriptor& spare,
                                              ConnectionCap& sessions, SessionGuards guards) {
  // Logins keep coming while the listener runs: between two of them the context's timer for time
  // limits stays armed, so that the next login's limits, later than it, cost no system call.
  const DeadlineQueue::KeepArmed keepArmed(DeadlineQueue::Of(co_await asio::this_coro::executor));
  std::vector<asio::awaitable<void>> contenders;
  contenders.push_back(
      AcceptLoopAsync(acceptor, accepting, config, registry, sessionContexts, stop, spare, sessions, guards));
  contenders.push_back(stop.WaitAsync());
  try {
    co_await FirstToFinishAsync(std::move(contenders));
  } catch (const boost::system::system_error& error) {
    if (error.code() != asio::error::operation_aborted) throw;
  }
}

}  // namespace

ClientLoginListener::ClientLoginListener(const ProxyConfig& config, ShardRegistry& registry,
                                         IoContextPool& sessionContexts)
    : config_(config),
      registry_(registry),
      sessionContexts_(sessionContexts),
      sessions_("[Gateway]", "client sessions",
                {.Total = static_cast<std::size_t>(config.ClientMaxConnections),
                 .TotalSetting = "CLIENT_MAX_CONNECTIONS",
                 .PerAddress = static_cast<std::size_t>(config.ClientMaxSessionsPerAddress),
                 .PerAddressSetting = "CLIENT_MAX_SESSIONS_PER_ADDRESS"}),
      throttle_({.LoginsPerMinute = static_cast<double>(config.ClientLoginsPerMinute),
                 .Burst = static_cast<double>(config.ClientLoginBurst)}),
      held_(static_cast<std::size_t>(config.ClientMaxHeldConnections), "CLIENT_MAX_HELD_CONNECTIONS") {}

asio::awaitable<void> ClientLoginListener::StartAsync(StopSignal& stop, std::function<void()> listening) {
  // On every listen address, one listener per session context, all on the client port: each context
  // accepts its own clients.
  std::vector<asio::any_io_executor> executors;
  for (std::size_t i = 0; i < sessionContexts_.Size(); ++i) executors.push_back(sessionContexts_.At(i).get_executor());
  std::vector<tcp::acceptor> acceptors;
  for (const auto& bind : config_.ClientListenAddresses) {
    for (auto& acceptor : OpenListenerGroup(executors, bind, config_.ClientPort, "client login listener")) {
      SetLoginConnectionOptions(acceptor);
      acceptors.push_back(std::move(acceptor));
    }
  }
  std::vector<SpareDescriptor> spares(acceptors.size());
  Console::WriteLine("[Gateway] Client Login Multiplexer listening on port " + std::to_string(config_.ClientPort));
  if (const auto chosen = ChosenListenText(config_.ClientListenAddresses, config_.ClientPort); !chosen.empty()) {
    Console::WriteLine("[Gateway] Game clients are taken on " + chosen);
  }
  if (listening) listening();

  // A listener that fails ends the others.
  std::vector<PlacedWork> listeners;
  for (std::size_t i = 0; i < acceptors.size(); ++i) {
    const std::size_t context = i % executors.size();
    listeners.emplace_back(executors[context], ListenUntilStoppedAsync(acceptors[i], context, config_, registry_,
                                                                       sessionContexts_, stop, spares[i], sessions_,
                                                                       {throttle_, throttledLines_, held_}));
  }
  co_await RunTogetherAsync(std::move(listeners));
}

}  // namespace corvith
