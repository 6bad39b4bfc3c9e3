#include "gateway/ShardAuthProbe.h"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "common/Console.h"
#include "gateway/FirstToFinish.h"
#include "gateway/ShardLoginExchange.h"
#include "gateway/UoLoginPackets.h"

namespace corvith {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The contenders of a probe, in the order raced: the exchange, its time limit and the stop signal.
enum Contender : std::size_t { kExchange, kTimeLimit, kStop };

const std::string kStopped = "Cancelled: the appliance is shutting down";

asio::awaitable<void> ExchangeIntoAsync(std::uint8_t& answer, tcp::socket& connection, const tcp::endpoint& endpoint,
                                        std::span<const std::uint8_t> handshake) {
  answer = co_await ExchangeLoginAsync(connection, endpoint, handshake);
}

}  // namespace

asio::awaitable<std::optional<AcceptedShard>> QueryShardAuthAsync(std::shared_ptr<RegisteredShard> shard,
                                                                  std::span<const std::uint8_t> handshake,
                                                                  std::chrono::milliseconds timeLimit,
                                                                  StopSignal& stop) {
  Console::WriteLine("DEBUG: Entered QueryShardAuthAsync");
  const tcp::endpoint endpoint(shard->PublicIp, static_cast<std::uint16_t>(shard->LoginPort));
  tcp::socket connection(co_await asio::this_coro::executor);
  connection.open(endpoint.protocol());
  connection.set_option(tcp::no_delay(true));
  Console::WriteLine("[Gateway] Querying " + shard->ShardName + " " + shard->PublicIp.to_string() + ":" +
                     std::to_string(shard->LoginPort));

  std::string failure;
  std::uint8_t answer = 0;
  try {
    if (shard->LoginPort < 1 || shard->LoginPort > 65535) {
      throw boost::system::system_error(asio::error::invalid_argument, "login port out of range");
    }
    // The losers are cancelled and have ended before the race returns: nothing of the exchange, its
    // timer or the stop wait outlives this frame or the connection.
    std::vector<asio::awaitable<void>> contenders;
    contenders.push_back(ExchangeIntoAsync(answer, connection, endpoint, handshake));
    contenders.push_back(SleepAsync(std::max(timeLimit, std::chrono::milliseconds(1))));
    contenders.push_back(stop.WaitAsync());
    switch (co_await FirstToFinishAsync(std::move(contenders))) {
      case kTimeLimit:
        failure = "Timed out after " + std::to_string(timeLimit.count()) + " ms";
        break;
      case kStop:
        failure = kStopped;
        break;
    }
  } catch (const boost::system::system_error& error) {
    // The session's own end (the stop signal reaching it first) cancels the race as a whole.
    failure = error.code() == asio::error::operation_aborted && stop.Fired()
                  ? kStopped
                  : error.code().message() + " [" + error.code().to_string() + "]";
  }
  if (!failure.empty()) {
    Console::WriteLine("[Gateway] Query FAILED " + shard->ShardName);
    Console::WriteLine(failure);
    co_return std::nullopt;
  }
  if (answer != UoLoginPackets::kServerListId) co_return std::nullopt;
  Console::WriteLine("RETURNING SUCCESS FOR " + shard->ShardName);
  co_return AcceptedShard{std::move(shard), std::move(connection)};
}

}  // namespace corvith
