// The registration port: shards' bridges connect, send one signed frame, read one reply line and leave.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <optional>
#include <string>

#include "common/BlockingWork.h"
#include "common/ConnectionCap.h"
#include "common/StopSignal.h"
#include "config/ProxyConfig.h"
#include "federation/RefusalLog.h"
#include "federation/ShardRegistry.h"

namespace corvith {

class RegistrationListener {
 public:
  RegistrationListener(const ProxyConfig& config, ShardRegistry& registry, BlockingWork& blockingWork);

  // Binds RegistrationPort on every registration listen address (throwing the bind error before the banner line), calls `listening`
  // once it listens, and serves connections until `stop` fires.
  boost::asio::awaitable<void> StartAsync(StopSignal& stop, std::function<void()> listening = {});

  // Serves one connection to its end; never throws.
  boost::asio::awaitable<void> HandleRegistrationAsync(boost::asio::ip::tcp::socket socket, StopSignal& stop);

 private:
  boost::asio::awaitable<void> ListenUntilStoppedAsync(boost::asio::ip::tcp::acceptor& acceptor, StopSignal& stop);
  boost::asio::awaitable<void> AcceptLoopAsync(boost::asio::ip::tcp::acceptor& acceptor, StopSignal& stop);
  boost::asio::awaitable<void> ServeAsync(boost::asio::ip::tcp::socket socket);
  // The reply to one frame line (UTF-8) sent from `source`, after logging the registry's verdict; nothing
  // for a blank line.
  boost::asio::awaitable<std::optional<std::string>> AnswerAsync(std::string line, boost::asio::ip::address source);

  const ProxyConfig& config_;
  ShardRegistry& registry_;
  BlockingWork& blockingWork_;
  ConnectionCap connections_;
  RefusalLog refusals_;
};

}  // namespace corvith
