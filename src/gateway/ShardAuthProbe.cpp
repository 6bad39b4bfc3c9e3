#include "gateway/ShardAuthProbe.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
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

  bool TimedOut = false;

  void Fire(std::string reason, bool timedOut) {
    if (!Reason.empty()) return;
    Reason = std::move(reason);
    TimedOut = timedOut;
    Signal.emit(asio::cancellation_type::all);
  }
};

// How a probe that got no answer ended, for the shard's counters; empty for a probe the stop signal
// cancelled.
std::optional<ProbeOutcome> FailureOutcome(const boost::system::error_code& error, bool timedOut) {
  if (error == asio::error::operation_aborted) {
    return timedOut ? std::optional(ProbeOutcome::TimedOut) : std::nullopt;
  }
  if (error == asio::error::eof || error == asio::error::connection_reset) return ProbeOutcome::Closed;
  return ProbeOutcome::Unreachable;
}

// Counts a probe that got an answer; round trips are those of acceptances and denials. A denial's
// reason byte is counted when it came with the packet's first byte: the probe never waits for it.
void CountAnswer(ShardStatistics& statistics, std::uint8_t answer, std::chrono::steady_clock::duration roundTrip,
                 tcp::socket& connection) {
  if (answer == UoLoginPackets::kServerListId) {
    statistics.CountAnsweredProbe(ProbeOutcome::Accepted, roundTrip);
    return;
  }
  if (answer != UoLoginPackets::kLoginDeniedId) {
    char text[48];
    std::snprintf(text, sizeof text, "Probe answered 0x%02X, not a server list", answer);
    statistics.CountFailedProbe(ProbeOutcome::BadAnswer, text);
    return;
  }
  statistics.CountAnsweredProbe(ProbeOutcome::Denied, roundTrip);
  boost::system::error_code error;
  std::array<std::uint8_t, 1> reason{};
  const bool waiting = connection.available(error) > 0 && !error;
  const bool read = waiting && connection.read_some(asio::buffer(reason), error) == 1 && !error;
  statistics.CountDenialReason(read ? std::optional(reason[0]) : std::nullopt);
}

}  // namespace

asio::awaitable<std::optional<AcceptedShard>> QueryShardAuthAsync(std::shared_ptr<RegisteredShard> shard,
                                                                  std::span<const std::uint8_t> handshake,
                                                                  std::chrono::milliseconds timeLimit,
                                                                  StopSignal& stop) {
  Console::WriteLine("DEBUG: Entered QueryShardAuthAsync");
  const auto executor = co_await asio::this_coro::executor;
  auto cancellation = std::make_shared<ProbeCancellation>();
  asio::steady_timer timeLimitTimer(executor, std::max(timeLimit, std::chrono::milliseconds(1)));
  timeLimitTimer.async_wait([cancellation, timeLimit](const boost::system::error_code& error) {
    if (!error) cancellation->Fire("Timed out after " + std::to_string(timeLimit.count()) + " ms", true);
  });
  const StopSignal::Subscription onStop(stop, [cancellation, executor] {
    asio::post(executor, [cancellation] { cancellation->Fire("Cancelled: the appliance is shutting down", false); });
  });
  const tcp::endpoint endpoint(shard->PublicIp, static_cast<std::uint16_t>(shard->LoginPort));
  tcp::socket connection(executor);
  connection.open(endpoint.protocol());
  connection.set_option(tcp::no_delay(true));
  Console::WriteLine("[Gateway] Querying " + shard->ShardName + " " + shard->PublicIp.to_string() + ":" +
                     std::to_string(shard->LoginPort));

  std::string failure;
  std::optional<ProbeOutcome> failureOutcome;
  std::uint8_t answer = 0;
  const auto started = std::chrono::steady_clock::now();
  try {
    if (shard->LoginPort < 1 || shard->LoginPort > 65535) {
      throw boost::system::system_error(asio::error::invalid_argument, "login port out of range");
    }
    answer = co_await ExchangeLoginAsync(connection, endpoint, handshake, cancellation->Signal.slot());
  } catch (const boost::system::system_error& error) {
    const bool cancelled = error.code() == asio::error::operation_aborted && !cancellation->Reason.empty();
    failure = cancelled ? cancellation->Reason : error.code().message() + " [" + error.code().to_string() + "]";
    failureOutcome = FailureOutcome(error.code(), cancelled && cancellation->TimedOut);
  }
  // From here on the time limit no longer applies to the connection.
  timeLimitTimer.cancel();
  if (!failure.empty()) {
    Console::WriteLine("[Gateway] Query FAILED " + shard->ShardName);
    Console::WriteLine(failure);
    if (failureOutcome) shard->Statistics->CountFailedProbe(*failureOutcome, "Probe failed: " + failure);
    co_return std::nullopt;
  }
  CountAnswer(*shard->Statistics, answer, std::chrono::steady_clock::now() - started, connection);
  if (answer != UoLoginPackets::kServerListId) co_return std::nullopt;
  Console::WriteLine("RETURNING SUCCESS FOR " + shard->ShardName);
  co_return AcceptedShard{std::move(shard), std::move(connection)};
}

}  // namespace corvith
