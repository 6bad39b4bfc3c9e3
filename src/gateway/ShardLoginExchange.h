// The exchange that asks a shard to accept a client's login: connect, replay the client's handshake,
// read the answer's first byte and, for a server list, the whole list. Shared by the probes and by the
// session's renewed login.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <span>

namespace corvith {

// Connects the open `connection` to `endpoint`, writes `handshake` in one write and reads the first byte
// of the shard's answer; when it is a server list (0xA8) the rest of the list is read and discarded, so
// that the connection stands just after it. Returns that first byte; any other value is a refusal, of
// which nothing further is read. Every step ends with operation_aborted when the awaiting coroutine is
// cancelled; any failure throws. Prints the probe's step lines ("Connected!" ... "Finished reading").
boost::asio::awaitable<std::uint8_t> ExchangeLoginAsync(boost::asio::ip::tcp::socket& connection,
                                                        const boost::asio::ip::tcp::endpoint& endpoint,
                                                        std::span<const std::uint8_t> handshake);

}  // namespace corvith
