#include "gateway/ShardLoginExchange.h"

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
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

}  // namespace

asio::awaitable<std::uint8_t> ExchangeLoginAsync(tcp::socket& connection, const tcp::endpoint& endpoint,
                                                 std::span<const std::uint8_t> handshake) {
  co_await connection.async_connect(endpoint, asio::use_awaitable);
  Console::WriteLine("Connected!");
  co_await asio::async_write(connection, asio::buffer(handshake.data(), handshake.size()), asio::use_awaitable);
  Console::WriteLine("Handshake sent!");

  std::array<std::uint8_t, 1> id{};
  co_await ReadExactAsync(connection, id);
  Console::WriteLine("Received byte 0x" + Hex(id[0]));
  if (id[0] != UoLoginPackets::kServerListId) {
    Console::WriteLine("Expected 0xA8 but got 0x" + Hex(id[0]));
    co_return id[0];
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
  co_return id[0];
}

}  // namespace corvith
