// The exchange that asks a shard to accept a client's login: connect, replay the client's handshake,
// read the answer's first byte and, for a server list, the whole list. Shared by the probes and by the
// session's renewed login.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <span>

namespace corvith {

// A connection to a shard's login port at `endpoint`, not yet connected, with no-delay on. Throws when it
// cannot be created.
boost::asio::ip::tcp::socket OpenShardConnection(const boost::asio::any_io_executor& executor,
                                                 const boost::asio::ip::tcp::endpoint& endpoint);

// Connects `connection` (from OpenShardConnection) to `endpoint`, writes `handshake` in one write and reads the first byte
// of the shard's answer; when it is a server list (0xA8) the rest of the list is read and discarded, so
// that the connection stands just after it. Returns that first byte; any other value is a refusal, of
// which nothing further is read. Every step ends with operation_aborted when the awaiting coroutine is
// cancelled; any failure throws. Prints the probe's step lines ("Connected!" ... "Finished reading") as trace lines, and
// "Expected 0xA8 but got" for a refusal.
boost::asio::awaitable<std::uint8_t> ExchangeLoginAsync(boost::asio::ip::tcp::socket& connection,
                                                        const boost::asio::ip::tcp::endpoint& endpoint,
                                                        std::span<const std::uint8_t> handshake);

}  // namespace corvith
