#include "gateway/ShardLoginExchange.h"

#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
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

// Connects and sends `handshake`. The handshake is offered as soon as the connect has started: a shard
// on this host (or one that answers at once) has usually accepted by then, which saves waiting for the
// connection to be reported; a send that finds the connect still under way waits for it. A failed
// connect surfaces as the send's error.
asio::awaitable<void> ConnectAndSendAsync(tcp::socket& connection, const tcp::endpoint& endpoint,
                                          std::span<const std::uint8_t> handshake) {
  if (::connect(connection.native_handle(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0 &&
      errno != EINPROGRESS && errno != EINTR) {
    throw boost::system::system_error(errno, boost::system::system_category());
  }
  for (std::size_t sent = 0; sent < handshake.size();) {
    sent += SendWithoutWaiting(connection, handshake.subspan(sent));
    if (sent < handshake.size()) co_await connection.async_wait(tcp::socket::wait_write, asio::use_awaitable);
  }
}

}  // namespace

tcp::socket OpenShardConnection(const asio::any_io_executor& executor, const tcp::endpoint& endpoint) {
  tcp::socket connection(executor);
  connection.open(endpoint.protocol());
  // Non-blocking for the connect that does not wait; synchronous calls on the socket still wait.
  connection.native_non_blocking(true);
  connection.set_option(tcp::no_delay(true));
  return connection;
}

asio::awaitable<ShardAnswer> ExchangeLoginAsync(tcp::socket& connection, const tcp::endpoint& endpoint,
                                                std::span<const std::uint8_t> handshake) {
  co_await ConnectAndSendAsync(connection, endpoint, handshake);
  Console::WriteTraceLine("Connected!");
  Console::WriteTraceLine("Handshake sent!");

  // The answer is taken as it arrives, usually whole in one read; a long list is skipped in pieces of
  // the same buffer.
  std::array<std::uint8_t, 512> buffer;
  std::size_t arrived = co_await ReadSomeAsync(connection, buffer);
  const std::uint8_t id = buffer[0];
  Console::WriteTraceLine({"Received byte 0x", Hex(id)});
  if (id != UoLoginPackets::kServerListId) {
    Console::WriteLine("Expected 0xA8 but got 0x" + Hex(id));
    co_return ShardAnswer{id, arrived > 1 ? std::optional(buffer[1]) : std::nullopt};
  }
  if (arrived < 3) {
    co_await ReadRestAsync(connection, std::span(buffer).subspan(arrived, 3 - arrived));
    arrived = 3;
  }
  Console::WriteTraceLine({"Packet Length: ", std::to_string(buffer[1] * 256u + buffer[2])});
  const std::size_t body = UoLoginPackets::ServerListBodyLength(buffer[1], buffer[2]);
  const std::size_t whole = UoLoginPackets::kShardServerListHeaderLength + body;
  if (body > 0) {
    Console::WriteTraceLine({"About to read ", std::to_string(body), " bytes"});
    for (std::size_t left = whole - std::min(arrived, whole); left > 0;) {
      const std::size_t piece = std::min(left, buffer.size());
      co_await ReadRestAsync(connection, std::span(buffer).first(piece));
      left -= piece;
    }
    Console::WriteTraceLine({"Finished reading ", std::to_string(body), " bytes"});
  }
  co_return ShardAnswer{id, arrived > whole ? std::optional(buffer[whole]) : std::nullopt};
}

}  // namespace corvith
