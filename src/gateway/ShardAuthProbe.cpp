#include "gateway/ShardAuthProbe.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>
#include <string>

#include "common/Console.h"
#include "gateway/ShardLoginExchange.h"
#include "gateway/UoLoginPackets.h"

namespace corvith {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The probe's own cancellation, fired by its time limit or by the stop signal, whichever comes first,
// always on the probe's thread. Its handlers hold it shared: they may run after the probe has returned.
struct ProbeCancellation {
  asio::cancellation_signal Signal;
  std::string Reason;

  void Fire(std::string reason) {
    if (!Reason.empty()) return;
    Reason = std::move(reason);
    Signal.emit(asio::cancellation_type::all);
  }
};

}  // namespace

asio::awaitable<std::optional<AcceptedShard>> QueryShardAuthAsync(std::shared_ptr<RegisteredShard> shard,
                                                                  std::span<const std::uint8_t> handshake,
                                                                  std::chrono::milliseconds timeLimit,
                                                                  StopSignal& stop) {
  Console::WriteTraceLine("DEBUG: Entered QueryShardAuthAsync");
  const auto executor = co_await asio::this_coro::executor;
  auto cancellation = std::make_shared<ProbeCancellation>();
  asio::steady_timer timeLimitTimer(executor, std::max(timeLimit, std::chrono::milliseconds(1)));
  timeLimitTimer.async_wait([cancellation, timeLimit](const boost::system::error_code& error) {
    if (!error) cancellation->Fire("Timed out after " + std::to_string(timeLimit.count()) + " ms");
  });
  const StopSignal::Subscription onStop(stop, [cancellation, executor] {
    asio::post(executor, [cancellation] { cancellation->Fire("Cancelled: the appliance is shutting down"); });
  });
  const tcp::endpoint endpoint(shard->PublicIp, static_cast<std::uint16_t>(shard->LoginPort));
  tcp::socket connection(executor);
  connection.open(endpoint.protocol());
  connection.set_option(tcp::no_delay(true));
  Console::WriteLine("[Gateway] Querying " + shard->ShardName + " " + shard->PublicIp.to_string() + ":" +
                     std::to_string(shard->LoginPort));

  std::string failure;
  bool accepted = false;
  try {
    if (shard->LoginPort < 1 || shard->LoginPort > 65535) {
      throw boost::system::system_error(asio::error::invalid_argument, "login port out of range");
    }
    accepted = co_await ExchangeLoginAsync(connection, endpoint, handshake, cancellation->Signal.slot()) ==
               UoLoginPackets::kServerListId;
  } catch (const boost::system::system_error& error) {
    const bool cancelled = error.code() == asio::error::operation_aborted && !cancellation->Reason.empty();
    failure = cancelled ? cancellation->Reason : error.code().message() + " [" + error.code().to_string() + "]";
  }
  // From here on the time limit no longer applies to the connection.
  timeLimitTimer.cancel();
  if (!failure.empty()) {
    Console::WriteLine("[Gateway] Query FAILED " + shard->ShardName);
    Console::WriteLine(failure);
    co_return std::nullopt;
  }
  if (!accepted) co_return std::nullopt;
  Console::WriteTraceLine("RETURNING SUCCESS FOR " + shard->ShardName);
  co_return AcceptedShard{std::move(shard), std::move(connection)};
}

}  // namespace corvith
