#include "gateway/ShardAuthProbe.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <cstdio>
#include <string>

#include "common/Console.h"
#include "gateway/ReadExactAsync.h"
#include "gateway/UoLoginPackets.h"

namespace corvith {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string Hex(std::uint8_t byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

// The probe's own cancellation, fired by its time limit or by the stop signal, whichever comes first,
// always on the probe's thread. Its handlers hold it shared: they may run after the probe has returned.
struct ProbeCancellation {
  asio::cancellation_signal Signal;
  std::string Reason;
  bool Ended = false;  // the probe's frame, and the socket its operations point into, are gone

  void Fire(std::string reason) {
    if (Ended || !Reason.empty()) return;
    Reason = std::move(reason);
    Signal.emit(asio::cancellation_type::all);
  }
};

// Ends the cancellation with the probe's frame: a stop posted before the frame went (the session was
// ended from outside) then finds nothing to cancel instead of a destroyed socket.
struct EndsWithTheProbe {
  ProbeCancellation& Cancellation;
  ~EndsWithTheProbe() {
    Cancellation.Ended = true;
    Cancellation.Signal.slot().clear();
  }
};

// Throws operation_aborted once the probe's cancellation has fired. A cancellation that fires after a
// step has completed but before the probe has resumed reaches no operation, so every step checks first.
void ThrowIfFired(const ProbeCancellation& cancellation) {
  if (!cancellation.Reason.empty()) throw boost::system::system_error(asio::error::operation_aborted);
}

// Steps from connect to the server list's end, each ended by `cancellation`. Sets `accepted` when the
// shard accepted; throws on failures.
asio::awaitable<void> ExchangeAsync(tcp::socket& connection, const tcp::endpoint& endpoint,
                                    std::span<const std::uint8_t> handshake, ProbeCancellation& cancellation,
                                    bool& accepted) {
  const asio::cancellation_slot cancel = cancellation.Signal.slot();
  co_await connection.async_connect(endpoint, asio::bind_cancellation_slot(cancel, asio::use_awaitable));
  Console::WriteLine("Connected!");
  ThrowIfFired(cancellation);
  co_await asio::async_write(connection, asio::buffer(handshake.data(), handshake.size()),
                             asio::bind_cancellation_slot(cancel, asio::use_awaitable));
  Console::WriteLine("Handshake sent!");
  ThrowIfFired(cancellation);

  std::array<std::uint8_t, 1> id{};
  co_await ReadExactAsync(connection, id, cancel);
  Console::WriteLine("Received byte 0x" + Hex(id[0]));
  if (id[0] != UoLoginPackets::kServerListId) {
    Console::WriteLine("Expected 0xA8 but got 0x" + Hex(id[0]));
    co_return;
  }
  ThrowIfFired(cancellation);
  std::array<std::uint8_t, 2> length{};
  co_await ReadExactAsync(connection, length, cancel);
  Console::WriteLine("Packet Length: " + std::to_string(length[0] * 256u + length[1]));
  // Skipped in small pieces so that a long list costs no large buffer.
  const std::size_t body = UoLoginPackets::ServerListBodyLength(length[0], length[1]);
  if (body > 0) {
    Console::WriteLine("About to read " + std::to_string(body) + " bytes");
    std::array<std::uint8_t, 512> discard;
    for (std::size_t left = body; left > 0;) {
      const std::size_t piece = std::min(left, discard.size());
      ThrowIfFired(cancellation);
      co_await ReadExactAsync(connection, std::span(discard).first(piece), cancel);
      left -= piece;
    }
    Console::WriteLine("Finished reading " + std::to_string(body) + " bytes");
  }
  accepted = true;
}

}  // namespace

asio::awaitable<std::optional<AcceptedShard>> QueryShardAuthAsync(std::shared_ptr<RegisteredShard> shard,
                                                                  std::span<const std::uint8_t> handshake,
                                                                  std::chrono::milliseconds timeLimit,
                                                                  StopSignal& stop) {
  Console::WriteLine("DEBUG: Entered QueryShardAuthAsync");
  const auto executor = co_await asio::this_coro::executor;
  auto cancellation = std::make_shared<ProbeCancellation>();
  const EndsWithTheProbe endsWithTheProbe{*cancellation};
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
    co_await ExchangeAsync(connection, endpoint, handshake, *cancellation, accepted);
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
  Console::WriteLine("RETURNING SUCCESS FOR " + shard->ShardName);
  co_return AcceptedShard{std::move(shard), std::move(connection)};
}

}  // namespace corvith
