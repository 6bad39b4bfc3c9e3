// The administration console's HTTP host: listens on the configured addresses, serves every
// connection as its own coroutine through the request pipeline, and stops gracefully on the signal.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/BlockingWork.h"
#include "common/ConnectionCap.h"
#include "common/StopSignal.h"
#include "packages/PackageGenerationService.h"
#include "web/CookieAuthentication.h"
#include "web/DiagnosticLog.h"
#include "web/ListenAddresses.h"
#include "web/RequestContext.h"
#include "web/RequestPipeline.h"
#include "web/RouteTable.h"
#include "web/SessionTickets.h"
#include "web/StaticPages.h"
#include "web/UserPresence.h"

namespace corvith {

struct ProxyConfig;
class ShardRegistry;
class AuthStore;

class WebServer {
 public:
  // Resolves Web/Pages (which must exist) and Web/Protected against the working directory, loads or
  // creates the session key, prints "Protected Root: " and "Dashboard Exists: ", registers the routes.
  // Throws on a missing Web/Pages, an invalid listen address or an unusable session key.
  static std::unique_ptr<WebServer> Create(std::vector<std::string> arguments, const ProxyConfig& config,
                                           ShardRegistry& registry, AuthStore& users, BlockingWork& work);

  // The configured listen text, as the start-up line shows it.
  const std::string& ListenText() const { return listenText_; }

  // Binds every address (throwing when one cannot be bound), serves until `stop` fires, then stops
  // accepting, lets running requests finish within a grace period and returns.
  boost::asio::awaitable<void> RunAsync(StopSignal& stop);

  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

 private:
  WebServer(const ProxyConfig& config, ShardRegistry& registry, AuthStore& users, BlockingWork& work,
            std::string listenText, const std::filesystem::path& pagesRoot, const SessionKey& key);

  std::string listenText_;
  std::vector<ListenAddress> addresses_;
  DiagnosticLog log_;
  BlockingWork pageFiles_;
  SessionTickets tickets_;
  CookieAuthentication cookies_;
  UserPresence presence_;
  PackageGenerationService packages_;
  WebServices services_;
  StaticPages pages_;
  RouteTable routes_;
  RequestPipeline pipeline_;
  ConnectionCap connections_;  // over all listen addresses
};

}  // namespace corvith
