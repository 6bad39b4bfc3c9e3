#include "gateway/ShardAuthProbe.h"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <cstdio>
#include <string>

#include "common/Console.h"
#include "common/PeerAddress.h"
#include "gateway/ShardLoginExchange.h"
#include "gateway/StepDeadline.h"
#include "gateway/UoLoginPackets.h"

namespace corvith {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

const std::string kStopped = "Cancelled: the appliance is shutting down";

// How a probe whose exchange failed ended, for the shard's counters; empty for a probe its session
// cancelled (not the shard's doing).
std::optional<ProbeOutcome> FailureOutcome(const boost::system::error_code& error) {
  if (error == asio::error::operation_aborted) return std::nullopt;
  if (error == asio::error::eof || error == asio::error::connection_reset) return ProbeOutcome::Closed;
  return ProbeOutcome::Unreachable;
}

// Counts a probe that got an answer; round trips are those of acceptances and denials. A denial's
// reason byte is counted when it came with the packet's first byte: the probe never waits for it.
void CountAnswer(ShardStatistics& statistics, const ShardAnswer& answer, std::chrono::steady_clock::duration roundTrip) {
  if (answer.Id == UoLoginPackets::kServerListId) {
    statistics.CountAnsweredProbe(ProbeOutcome::Accepted, roundTrip);
    return;
  }
  if (answer.Id != UoLoginPackets::kLoginDeniedId) {
    char text[48];
    std::snprintf(text, sizeof text, "Probe answered 0x%02X, not a server list", answer.Id);
    statistics.CountFailedProbe(ProbeOutcome::BadAnswer, text);
    return;
  }
  statistics.CountAnsweredProbe(ProbeOutcome::Denied, roundTrip);
  statistics.CountDenialReason(answer.Next);
}

}  // namespace

asio::awaitable<std::optional<AcceptedShard>> QueryShardAuthAsync(std::shared_ptr<RegisteredShard> shard,
                                                                  std::span<const std::uint8_t> handshake,
                                                                  std::chrono::milliseconds timeLimit,
                                                                  StopSignal& stop) {
  Console::WriteTraceLine("DEBUG: Entered QueryShardAuthAsync");
  // Revoked or deleted since the session took the live list: the client's password must not reach it.
  if (shard->Withdrawn.load()) {
    Console::WriteLine("[Gateway] Skipped " + shard->ShardName + ": no longer authorised");
    co_return std::nullopt;
  }
  const tcp::endpoint endpoint(shard->PublicIp, static_cast<std::uint16_t>(shard->LoginPort));
  tcp::socket connection = OpenShardConnection(co_await asio::this_coro::executor, endpoint);
  Console::WriteLine({"[Gateway] Querying ", shard->ShardName, " ", AddressText(shard->PublicIp), ":",
                      std::to_string(shard->LoginPort)});

  // The time limit (connect included) and the stop signal cancel the exchange's waits.
  StepDeadline deadline(connection.get_executor(), [&connection] {
    boost::system::error_code ignored;
    connection.cancel(ignored);
  });
  const StopSignal::Subscription stopping(stop, deadline.EndFromElsewhere());
  deadline.Limit(std::max(timeLimit, std::chrono::milliseconds(1)));

  std::string failure;
  std::optional<ProbeOutcome> failureOutcome;
  ShardAnswer answer;
  const auto started = std::chrono::steady_clock::now();
  try {
    if (shard->LoginPort < 1 || shard->LoginPort > 65535) {
      throw boost::system::system_error(asio::error::invalid_argument, "login port out of range");
    }
    answer = co_await ExchangeLoginAsync(connection, endpoint, handshake);
  } catch (const boost::system::system_error& error) {
    if (error.code() == asio::error::operation_aborted && stop.Fired()) {
      failure = kStopped;
    } else if (error.code() == asio::error::operation_aborted && deadline.Passed()) {
      failure = "Timed out after " + std::to_string(timeLimit.count()) + " ms";
      failureOutcome = ProbeOutcome::TimedOut;
    } else {
      failure = error.code().message() + " [" + error.code().to_string() + "]";
      failureOutcome = FailureOutcome(error.code());
    }
  }
  if (!failure.empty()) {
    Console::WriteLine("[Gateway] Query FAILED " + shard->ShardName);
    Console::WriteLine(failure);
    if (failureOutcome) shard->Statistics->CountFailedProbe(*failureOutcome, "Probe failed: " + failure);
    co_return std::nullopt;
  }
  CountAnswer(*shard->Statistics, answer, std::chrono::steady_clock::now() - started);
  if (answer.Id != UoLoginPackets::kServerListId) co_return std::nullopt;
  Console::WriteTraceLine({"RETURNING SUCCESS FOR ", shard->ShardName});
  co_return AcceptedShard{std::move(shard), std::move(connection), answer.Next};
}

}  // namespace corvith
