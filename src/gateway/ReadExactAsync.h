// The exact-length read that client sessions and shard probes share.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <span>

namespace corvith {

// Completes once `buffer` is full. Fails with end-of-stream when the peer closes first, with the read's
// own error otherwise, and with operation_aborted when the awaiting coroutine is cancelled (the stop
// signal or a time limit raced against it). An empty buffer completes at once.
boost::asio::awaitable<void> ReadExactAsync(boost::asio::ip::tcp::socket& connection, std::span<std::uint8_t> buffer);

}  // namespace corvith
