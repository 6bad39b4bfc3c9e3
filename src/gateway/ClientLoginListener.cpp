#include "gateway/ClientLoginListener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

#include "common/Console.h"
#include "common/IoContextPool.h"
#include "common/RunOn.h"
#include "common/TcpListener.h"
#include "config/ProxyConfig.h"
#include "gateway/ClientLoginSession.h"
#include "gateway/FirstToFinish.h"
#include "gateway/SpareDescriptor.h"

namespace corvith {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The session context that also runs the accept loop.
constexpr std::size_t kAcceptingContext = 0;

asio::awaitable<void> AcceptLoopAsync(tcp::acceptor& acceptor, const ProxyConfig& config, ShardRegistry& registry,
                                      IoContextPool& sessionContexts, StopSignal& stop, SpareDescriptor& spare,
                                      ConnectionCap& sessions) {
  for (;;) {
    // The client's socket belongs to the context its session will run on: the accepting one unless
    // another has fewer sessions.
    const std::size_t placed = sessionContexts.Enter(kAcceptingContext);
    auto [error, client] =
        co_await acceptor.async_accept(sessionContexts.At(placed), asio::as_tuple(asio::use_awaitable));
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
    boost::system::error_code gone;  // a client already gone is admitted and fails on its first read
    auto permit = sessions.TryAdmit(client.remote_endpoint(gone).address());
    if (!permit) {
      client.close(gone);  // over a cap: closed at once
      sessionContexts.Leave(placed);
      continue;
    }
    // A session context has one thread, so a session's probes and time limits never run at the same time.
    // Named first: g++ 12 destroys a temporary passed straight into a coroutine's parameter twice.
    auto session = HandleClientSessionAsync(std::move(client), config, registry, stop, {sessionContexts, placed});
    asio::co_spawn(sessionContexts.At(placed), WhileHolding(std::move(*permit), std::move(session)),
                   [&sessionContexts, placed](std::exception_ptr) { sessionContexts.Leave(placed); });
  }
}

asio::awaitable<void> ListenUntilStoppedAsync(tcp::acceptor& acceptor, const ProxyConfig& config,
                                              ShardRegistry& registry, IoContextPool& sessionContexts, StopSignal& stop,
                                              SpareDescriptor& spare, ConnectionCap& sessions) {
  std::vector<asio::awaitable<void>> contenders;
  contenders.push_back(AcceptLoopAsync(acceptor, config, registry, sessionContexts, stop, spare, sessions));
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
                 .PerAddressSetting = "CLIENT_MAX_SESSIONS_PER_ADDRESS"}) {}

asio::awaitable<void> ClientLoginListener::StartAsync(StopSignal& stop, std::function<void()> listening) {
  const auto executor = sessionContexts_.At(kAcceptingContext).get_executor();
  tcp::acceptor acceptor = OpenIpv4Listener(executor, config_.ClientPort, "client login listener");
  SpareDescriptor spare;
  Console::WriteLine("[Gateway] Client Login Multiplexer listening on port " + std::to_string(config_.ClientPort));
  if (listening) listening();

  co_await RunOnAsync(acceptor.get_executor(),
                      ListenUntilStoppedAsync(acceptor, config_, registry_, sessionContexts_, stop, spare, sessions_));
}

}  // namespace corvith
