#include "gateway/ShardAuthProbe.h"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstdio>
#include <string>

#include "common/Console.h"
#include "gateway/FirstToFinish.h"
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

// Steps from connect to the server list's end. True when the shard accepted; throws on failures.
asio::awaitable<void> ExchangeAsync(tcp::socket& connection, const tcp::endpoint& endpoint,
                                    std::span<const std::uint8_t> handshake, bool& accepted) {
  co_await connection.async_connect(endpoint, asio::use_awaitable);
  Console::WriteLine("Connected!");
  co_await asio::async_write(connection, asio::buffer(handshake.data(), handshake.size()), asio::use_awaitable);
  Console::WriteLine("Handshake sent!");

  std::array<std::uint8_t, 1> id{};
  co_await ReadExactAsync(connection, id);
  Console::WriteLine("Received byte 0x" + Hex(id[0]));
  if (id[0] != UoLoginPackets::kServerListId) {
    Console::WriteLine("Expected 0xA8 but got 0x" + Hex(id[0]));
    co_return;
  }
  std::array<std::uint8_t, 2> length{};
  co_await ReadExactAsync(connection, length);
  Console::WriteLine("Packet Length: " + std::to_string(length[0] * 256u + length[1]));
  // Skipped in small pieces so that a long list costs no large buffer.
  const std::size_t body = UoLoginPackets::ServerListBodyLength(length[0], length[1]);
  if (body > 0) {
    Console::WriteLine("About to read " + std::to_string(body) + " bytes");
    std::array<std::uint8_t, 512> discard;
    for (std::size_t left = body; left > 0;) {
      const std::size_t piece = std::min(left, discard.size());
      co_await ReadExactAsync(connection, std::span(discard).first(piece));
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
  const tcp::endpoint endpoint(shard->PublicIp, static_cast<std::uint16_t>(shard->LoginPort));
  tcp::socket connection(co_await asio::this_coro::executor);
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
    std::vector<asio::awaitable<void>> contenders;
    contenders.push_back(ExchangeAsync(connection, endpoint, handshake, accepted));
    contenders.push_back(SleepAsync(std::max(timeLimit, std::chrono::milliseconds(1))));
    contenders.push_back(stop.WaitAsync());
    switch (co_await FirstToFinishAsync(std::move(contenders))) {
      case 1: failure = "Timed out after " + std::to_string(timeLimit.count()) + " ms"; break;
      case 2: failure = "Cancelled: the appliance is shutting down"; break;
      default: break;
    }
  } catch (const boost::system::system_error& error) {
    failure = error.code().message() + " [" + error.code().to_string() + "]";
  }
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
