// The exchange that asks a shard to accept a client's login: connect, replay the client's handshake,
// read the answer's first byte and, for a server list, the whole list. Shared by the probes and by the
// session's renewed login.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <span>

namespace corvith {

// A connection to a shard's login port at `endpoint`, not yet connected, with no-delay on. Throws when it
// cannot be created.
boost::asio::ip::tcp::socket OpenShardConnection(const boost::asio::any_io_executor& executor,
                                                 const boost::asio::ip::tcp::endpoint& endpoint);

// A shard's answer to a replayed login: its first byte, and the byte that came right after what was
// read of it: for a refusal the byte after its id (a login denied packet's reason), for a server list the
// first byte the shard sent after the whole list (which it should not send before the selection).
struct ShardAnswer {
  std::uint8_t Id = 0;
  std::optional<std::uint8_t> Next;
};

// Connects `connection` (from OpenShardConnection) to `endpoint`, writes `handshake` and reads the
// shard's answer as it arrives; when it is a server list (0xA8) the whole list is read and discarded, so
// that the connection stands just after it. Any other first byte is a refusal, of which nothing is read
// beyond what came with it. Every wait ends with operation_aborted when the connection's waits are
// cancelled; any failure throws. Prints the probe's step lines ("Connected!" ... "Finished reading") as
// trace lines, and "Expected 0xA8 but got" for a refusal.
boost::asio::awaitable<ShardAnswer> ExchangeLoginAsync(boost::asio::ip::tcp::socket& connection,
                                                       const boost::asio::ip::tcp::endpoint& endpoint,
                                                       std::span<const std::uint8_t> handshake);

}  // namespace corvith
