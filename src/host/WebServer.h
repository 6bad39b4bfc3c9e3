// The administration console's web host: the console's routes, pages, sessions and services behind the
// HTTP host on the configured listen addresses.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/SessionTickets.h"
#include "accounts/SessionUsers.h"
#include "accounts/SignInThrottle.h"
#include "accounts/UserPresence.h"
#include "common/BlockingWork.h"
#include "common/ConnectionCap.h"
#include "common/ServiceHealth.h"
#include "common/StopSignal.h"
#include "console/ConsoleRoutes.h"
#include "console/CookieAuthentication.h"
#include "console/RequestContext.h"
#include "console/RequestPipeline.h"
#include "http/DiagnosticLog.h"
#include "http/HttpServer.h"
#include "http/StaticPages.h"
#include "http/TlsCertificate.h"
#include "http/TrustedProxies.h"
#include "packages/PackageGenerationService.h"

namespace corvith {

struct ProxyConfig;
class ShardRegistry;
class KeyStore;
class UserStore;
class SetupTokenStore;

class WebServer {
 public:
  // Names of the environment variables that locate the certificate and key (PEM) of https addresses.
  static constexpr const char* kCertificatePathVariable = "ASPNETCORE_Kestrel__Certificates__Default__Path";
  static constexpr const char* kKeyPathVariable = "ASPNETCORE_Kestrel__Certificates__Default__KeyPath";

  // Resolves Web/Pages (which must exist) and Web/Protected against the configured content root, obtains the
  // session key from `sessionKey`, loads the TLS certificate when an address is https, prints "Protected Root: "
  // and "Dashboard Exists: ", registers the routes. Throws on a missing Web/Pages, an invalid listen address, an
  // unreadable trusted-proxies entry, a missing or unusable certificate or what `sessionKey` throws.
  static std::unique_ptr<WebServer> Create(std::vector<std::string> arguments, const ProxyConfig& config,
                                           ShardRegistry& registry, KeyStore& keys, UserStore& users,
                                           SetupTokenStore& setupToken, const std::function<SessionKey()>& sessionKey,
                                           BlockingWork& work, const ServiceHealth& health);
  // Stops the user store's reports of changes made elsewhere, which reach the session cache.
  ~WebServer();

  // The configured listen text, as the start-up line shows it.
  const std::string& ListenText() const { return listenText_; }

  // Binds every address (throwing when one cannot be bound), calls `listening` once all listen, serves
  // until `stop` fires, then stops accepting, lets running requests finish within a grace period and
  // returns.
  boost::asio::awaitable<void> RunAsync(StopSignal& stop, std::function<void()> listening = {});

  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

 private:
  WebServer(const ProxyConfig& config, ShardRegistry& registry, KeyStore& keys, UserStore& users,
            SetupTokenStore& setupToken, BlockingWork& work, const ServiceHealth& health, std::string listenText,
            std::vector<ListenAddress> addresses, std::unique_ptr<TlsCertificate> tls, TrustedProxies proxies,
            const std::filesystem::path& pagesRoot, const SessionKey& key);

  std::string listenText_;
  std::unique_ptr<TlsCertificate> tls_;
  DiagnosticLog log_;
  BlockingWork passwords_;
  BlockingWork pageFiles_;
  SessionTickets tickets_;
  CookieAuthentication cookies_;
  SessionUsers sessionUsers_;
  SignInThrottle signIns_;
  UserPresence presence_;
  PackageGenerationService packages_;
  ConsoleRequestCounts requests_;
  WebServices services_;
  StaticPages pages_;
  RouteTable routes_;
  RequestPipeline pipeline_;
  ConnectionCap connections_;  // over all listen addresses
  TrustedProxies proxies_;
  HttpServer server_;
};

}  // namespace corvith
