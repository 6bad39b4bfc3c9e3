// Looks at the shard from outside, on its login port: whether it accepts a connection and, when the
// player count comes from a status poll, whether it answers the poll and with how many players.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/BridgeSettings.h"
#include "bridge/StatusPolls.h"

namespace corvith {

class ShardWatcher {
 public:
  struct Observation {
    bool Answers = false;
    std::optional<std::uint32_t> Players;  // from the poll, when one is used and answered
    std::string Problem;                   // why the shard does not answer
  };

  ShardWatcher(std::string host, std::uint16_t port, PlayerSource source);

  // One look at the shard; each connection has a few seconds. In poll mode the poll that answered
  // last is tried first, so a shard costs one connection per look once its poll is known.
  boost::asio::awaitable<Observation> ObserveAsync();

 private:
  struct Attempt {
    bool Connected = false;
    std::optional<std::uint32_t> Players;
    std::string Problem;
  };
  boost::asio::awaitable<Attempt> TryAsync(std::optional<StatusPolls::Poll> poll);

  std::string host_;
  std::uint16_t port_;
  std::vector<StatusPolls::Poll> polls_;  // in the order to try; empty: a connection is enough
};

}  // namespace corvith
