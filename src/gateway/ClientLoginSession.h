// One game client's login: seed and login request, a probe of every live shard, the server list of
// the shards that accepted, the client's choice passed to the chosen shard and its relay passed back.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/StopSignal.h"

namespace corvith {

struct ProxyConfig;
class HeldConnectionBudget;
class IoContextPool;
class LoginThrottle;
class RateLimitedLine;
class ShardRegistry;

// Time limits that keep idle clients from holding a session and its shard connections.
struct SessionLimits {
  std::chrono::steady_clock::duration LoginRequest = std::chrono::seconds(30);
  std::chrono::steady_clock::duration ServerListChoice = std::chrono::minutes(5);
  std::chrono::steady_clock::duration ShardRelay = std::chrono::seconds(30);
  std::chrono::steady_clock::duration ClientWrite = std::chrono::seconds(10);
};

// The single-threaded contexts that sessions run on, and the one this session runs on. Probes of a
// large fan-out are spread over them.
struct SessionPlace {
  IoContextPool& Contexts;
  std::size_t Home = 0;
};

// What the sessions of one listener share to guard the shards and the appliance's descriptors.
struct SessionGuards {
  LoginThrottle& Throttle;
  RateLimitedLine& ThrottledLines;  // the console lines about throttled logins, a few at most
  HeldConnectionBudget& Held;
};

// Runs one session on an accepted client connection from `clientEndpoint`, which carries the login
// connection's socket options (no-delay, 10 s receive and send time-outs: the client login listener's,
// inherited by what it accepts); spawn it on a single-threaded context or on a strand of its own. Never
// fails outward: every failure, the stop signal included, ends the session quietly, and the client
// connection and every shard connection of the session are closed however it ends.
boost::asio::awaitable<void> HandleClientSessionAsync(boost::asio::ip::tcp::socket client,
                                                      boost::asio::ip::tcp::endpoint clientEndpoint,
                                                      const ProxyConfig& config, ShardRegistry& registry,
                                                      StopSignal& stop, SessionPlace place, SessionGuards guards,
                                                      SessionLimits limits = {});

}  // namespace corvith
