#include "gateway/ClientLoginListener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

#include "common/Console.h"
#include "common/TcpListener.h"
#include "gateway/ClientLoginSession.h"
#include "gateway/FirstToFinish.h"
#include "gateway/SpareDescriptor.h"
#include "host/ProxyConfig.h"

namespace corvith {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

asio::awaitable<void> AcceptLoopAsync(tcp::acceptor& acceptor, const ProxyConfig& config, ShardRegistry& registry,
                                      StopSignal& stop, SpareDescriptor& spare) {
  for (;;) {
    auto [error, client] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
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
    // Each session runs on a strand of its own: its probes and time limits never run at the same time.
    asio::co_spawn(asio::make_strand(acceptor.get_executor()),
                   HandleClientSessionAsync(std::move(client), config, registry, stop), asio::detached);
  }
}

asio::awaitable<void> ListenUntilStoppedAsync(tcp::acceptor& acceptor, const ProxyConfig& config,
                                              ShardRegistry& registry, StopSignal& stop, SpareDescriptor& spare) {
  std::vector<asio::awaitable<void>> contenders;
  contenders.push_back(AcceptLoopAsync(acceptor, config, registry, stop, spare));
  contenders.push_back(stop.WaitAsync());
  try {
    co_await FirstToFinishAsync(std::move(contenders));
  } catch (const boost::system::system_error& error) {
    if (error.code() != asio::error::operation_aborted) throw;
  }
}

}  // namespace

asio::awaitable<void> ClientLoginListener::StartAsync(StopSignal& stop) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor = OpenIpv4Listener(executor, config_.ClientPort, "client login listener");
  SpareDescriptor spare;
  Console::WriteLine("[Gateway] Client Login Multiplexer listening on port " + std::to_string(config_.ClientPort));

  co_await asio::co_spawn(asio::make_strand(acceptor.get_executor()),
                          ListenUntilStoppedAsync(acceptor, config_, registry_, stop, spare),
                          asio::use_awaitable);
}

}  // namespace corvith
