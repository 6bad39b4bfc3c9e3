// The Client Login Multiplexer: the TCP listener at which game clients log in, one session per client.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>

#include "common/ConnectionCap.h"
#include "common/RateLimitedLine.h"
#include "common/StopSignal.h"
#include "gateway/HeldConnectionBudget.h"
#include "gateway/LoginThrottle.h"

namespace corvith {

struct ProxyConfig;
class IoContextPool;
class ShardRegistry;

class ClientLoginListener {
 public:
  // Sessions run on `sessionContexts`, each on one context from accept to close. The configuration's
  // caps bound the sessions in progress, in all and per source address, and the shard connections they
  // hold; its login rate and the failures of each source throttle their logins.
  ClientLoginListener(const ProxyConfig& config, ShardRegistry& registry, IoContextPool& sessionContexts);

  // Listens on ClientPort of every client listen address, calls `listening`, and starts a session for every client until
  // `stop` fires; sessions in progress end on the same signal. Throws, before printing its listening
  // line, when the port cannot be bound.
  boost::asio::awaitable<void> StartAsync(StopSignal& stop, std::function<void()> listening = {});

 private:
  const ProxyConfig& config_;
  ShardRegistry& registry_;
  IoContextPool& sessionContexts_;
  ConnectionCap sessions_;
  LoginThrottle throttle_;
  RateLimitedLine throttledLines_{"throttled"};
  HeldConnectionBudget held_;
};

}  // namespace corvith
