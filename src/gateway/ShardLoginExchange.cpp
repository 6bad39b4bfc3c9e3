#include "gateway/ShardLoginExchange.h"

#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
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
  // Non-blocking from the start, for the connect that does not wait; the socket object still behaves as
  // a blocking one to synchronous calls.
  const int descriptor = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (descriptor < 0) throw boost::system::system_error(errno, boost::system::system_category(), "socket");
  tcp::socket connection(executor);
  boost::system::error_code error;
  connection.assign(endpoint.protocol(), descriptor, error);
  if (error) {
    ::close(descriptor);
    throw boost::system::system_error(error, "assign");
  }
  connection.set_option(tcp::no_delay(true));
  return connection;
}

asio::awaitable<std::uint8_t> ExchangeLoginAsync(tcp::socket& connection, const tcp::endpoint& endpoint,
                                                 std::span<const std::uint8_t> handshake) {
  co_await ConnectAndSendAsync(connection, endpoint, handshake);
  Console::WriteTraceLine("Connected!");
  Console::WriteTraceLine("Handshake sent!");

  std::array<std::uint8_t, 1> id{};
  co_await ReadExactAsync(connection, id);
  Console::WriteTraceLine("Received byte 0x" + Hex(id[0]));
  if (id[0] != UoLoginPackets::kServerListId) {
    Console::WriteLine("Expected 0xA8 but got 0x" + Hex(id[0]));
    co_return id[0];
  }
  std::array<std::uint8_t, 2> length{};
  co_await ReadRestAsync(connection, length);
  Console::WriteTraceLine("Packet Length: " + std::to_string(length[0] * 256u + length[1]));
  // Skipped in small pieces so that a long list costs no large buffer.
  const std::size_t body = UoLoginPackets::ServerListBodyLength(length[0], length[1]);
  if (body > 0) {
    Console::WriteTraceLine("About to read " + std::to_string(body) + " bytes");
    std::array<std::uint8_t, 512> discard;
    for (std::size_t left = body; left > 0;) {
      const std::size_t piece = std::min(left, discard.size());
      co_await ReadRestAsync(connection, std::span(discard).first(piece));
      left -= piece;
    }
    Console::WriteTraceLine("Finished reading " + std::to_string(body) + " bytes");
  }
  co_return id[0];
}

}  // namespace corvith
