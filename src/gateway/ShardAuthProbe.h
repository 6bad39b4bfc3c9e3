// Asks one shard whether a client's account login is accepted there, by replaying the client's handshake.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "common/StopSignal.h"
#include "federation/RegisteredShard.h"

namespace corvith {

// A shard that accepted a login, with the probe's connection positioned just after the shard's server
// list. The holder owns the connection; it closes when the holder ends.
struct AcceptedShard {
  std::shared_ptr<RegisteredShard> Shard;
  boost::asio::ip::tcp::socket Connection;
  // The first byte the shard sent after its list, had it sent any by the time the list was read.
  std::optional<std::uint8_t> SentAfterList;
};

// Connects to the shard's login port, sends `handshake` and reads the shard's answer within
// `timeLimit` (connect included), ending early when `stop` fires. Returns the accepted shard, or empty
// for a refusal or any failure of the exchange (each reported on the console). Only a failure to set
// the probe up (creating its socket) is thrown. `handshake` must outlive the probe. Run it on a
// single-threaded context or a strand: its time limit and the stop signal reach it through that executor.
boost::asio::awaitable<std::optional<AcceptedShard>> QueryShardAuthAsync(std::shared_ptr<RegisteredShard> shard,
                                                                       std::span<const std::uint8_t> handshake,
                                                                       std::chrono::milliseconds timeLimit,
                                                                       StopSignal& stop);

}  // namespace corvith
