// The exact-length reads and the whole writes that client sessions and shard probes share.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <span>

namespace corvith {

// Completes once `buffer` is full. Fails with end-of-stream when the peer closes first, with the read's
// own error otherwise, and with operation_aborted when the connection's waits are cancelled (a time
// limit or the stop signal). An empty buffer completes at once.
boost::asio::awaitable<void> ReadExactAsync(boost::asio::ip::tcp::socket& connection, std::span<std::uint8_t> buffer);

// Waits for bytes and takes all that have arrived, up to the size of `buffer` (not empty); returns how
// many. Fails as ReadExactAsync does.
boost::asio::awaitable<std::size_t> ReadSomeAsync(boost::asio::ip::tcp::socket& connection,
                                                  std::span<std::uint8_t> buffer);

// The same as ReadExactAsync for the rest of a packet whose first bytes have been read: what has already
// arrived is taken at once, without a round through the context's event loop, and only what is still
// missing is awaited. Bytes that are there are taken even when the wait has been cancelled meanwhile.
boost::asio::awaitable<void> ReadRestAsync(boost::asio::ip::tcp::socket& connection, std::span<std::uint8_t> buffer);

// As much of `bytes` as the connection takes at once, without waiting (0 when its send buffer is full).
// Fails with the write's error.
std::size_t SendWithoutWaiting(boost::asio::ip::tcp::socket& connection, std::span<const std::uint8_t> bytes);

// Writes all of `bytes`: at once when the connection takes them (a login packet fits its send buffer),
// through the event loop for whatever it could not take. Fails with the write's error, and with
// operation_aborted when it has to wait and the wait is cancelled.
boost::asio::awaitable<void> WriteAllAsync(boost::asio::ip::tcp::socket& connection,
                                           std::span<const std::uint8_t> bytes);

}  // namespace corvith
