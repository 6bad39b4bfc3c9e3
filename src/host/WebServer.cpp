#include "host/WebServer.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "accounts/UserStore.h"
#include "common/Console.h"
#include "config/ProxyConfig.h"
#include "console/ApplianceSettingsEndpoints.h"
#include "console/AuthEndpoints.h"
#include "console/PackageEndpoints.h"
#include "console/PageEndpoints.h"
#include "console/ShardEditEndpoints.h"
#include "console/ShardEndpoints.h"
#include "console/StatisticsEndpoints.h"
#include "console/UserEndpoints.h"

namespace corvith {

namespace fs = std::filesystem;

namespace {

// The certificate of the https addresses; none when every address is plain http.
std::unique_ptr<TlsCertificate> LoadTlsCertificate(const std::vector<ListenAddress>& addresses) {
  if (std::none_of(addresses.begin(), addresses.end(), [](const ListenAddress& address) { return address.Https; }))
    return nullptr;
  const char* certificate = std::getenv(WebServer::kCertificatePathVariable);
  const char* key = std::getenv(WebServer::kKeyPathVariable);
  if (!certificate || !*certificate || !key || !*key)
    throw std::runtime_error(
        std::string("An https:// listen address needs a certificate and its private key in PEM files: set ") +
        WebServer::kCertificatePathVariable + " and " + WebServer::kKeyPathVariable + ".");
  return std::make_unique<TlsCertificate>(fs::absolute(certificate), fs::absolute(key));
}

}  // namespace

std::unique_ptr<WebServer> WebServer::Create(std::vector<std::string> /*arguments*/, const ProxyConfig& config,
                                             ShardRegistry& registry, KeyStore& keys, UserStore& users,
                                             SetupTokenStore& setupToken, const std::function<SessionKey()>& sessionKey,
                                             BlockingWork& work, const ServiceHealth& health) {
  const fs::path pages = fs::absolute(config.ContentRoot / "Web" / "Pages");
  if (!fs::is_directory(pages))
    throw std::runtime_error("The web pages directory '" + pages.string() + "' (Web/Pages) does not exist.");
  std::string listenText = ListenAddresses::FromEnvironment();
  auto addresses = ListenAddresses::Parse(listenText);
  auto proxies = TrustedProxies::Parse(config.TrustedProxies);
  auto tls = LoadTlsCertificate(addresses);
  const SessionKey key = sessionKey();
  auto server = std::unique_ptr<WebServer>(new WebServer(config, registry, keys, users, setupToken, work, health,
                                                         std::move(listenText), std::move(addresses), std::move(tls),
                                                         std::move(proxies), pages, key));

  const fs::path protectedRoot = fs::absolute(config.ContentRoot / "Web" / "Protected").lexically_normal();
  const fs::path dashboard = protectedRoot / "dashboard.html";
  Console::WriteLine("Protected Root: " + protectedRoot.string());
  Console::WriteLine(std::string("Dashboard Exists: ") + (fs::exists(dashboard) ? "True" : "False"));

  PageEndpoints::MapPageEndpoints(server->routes_, dashboard);
  AuthEndpoints::MapAuthEndpoints(server->routes_);
  UserEndpoints::MapUserEndpoints(server->routes_);
  ShardEndpoints::MapShardEndpoints(server->routes_, config);
  ShardEditEndpoints::MapShardEditEndpoints(server->routes_);
  ApplianceSettingsEndpoints::MapApplianceSettingsEndpoints(server->routes_);
  PackageEndpoints::MapPackageEndpoints(server->routes_);
  StatisticsEndpoints::MapStatisticsEndpoints(server->routes_);
  return server;
}

WebServer::WebServer(const ProxyConfig& config, ShardRegistry& registry, KeyStore& keys, UserStore& users,
                     SetupTokenStore& setupToken, BlockingWork& work, const ServiceHealth& health,
                     std::string listenText, std::vector<ListenAddress> addresses, std::unique_ptr<TlsCertificate> tls,
                     TrustedProxies proxies, const fs::path& pagesRoot, const SessionKey& key)
    : listenText_(std::move(listenText)),
      tls_(std::move(tls)),
      log_(DiagnosticLog::LevelFromEnvironment()),
      // bcrypt at cost 12 keeps a core busy for about 0.3 s; two threads bound what sign-in guessing can take.
      passwords_(2),
      pageFiles_(2),
      tickets_(key, Clock::System()),
      cookies_(tickets_),
      sessionUsers_(users, work, Clock::System()),
      signIns_(Clock::System()),
      presence_(users, work),
      packages_(config, keys, work),
      services_{config,
                registry,
                keys,
                users,
                presence_,
                setupToken,
                work,
                passwords_,
                pageFiles_,
                tickets_,
                cookies_,
                sessionUsers_,
                signIns_,
                log_,
                [this](std::string shardId) { return packages_.GeneratePackageAsync(std::move(shardId)); },
                health,
                requests_,
                CORVITH_VERSION},
      pages_(pagesRoot),
      pipeline_(routes_, services_, pages_),
      connections_(
          "[WebUX]", "console connections",
          {.Total = static_cast<std::size_t>(config.WebMaxConnections), .TotalSetting = "WEB_MAX_CONNECTIONS"}),
      proxies_(std::move(proxies)),
      server_(std::move(addresses), pipeline_, log_, connections_, proxies_, tls_.get()) {
  // Another appliance's sign-out, disable, role change or password reset must end sessions here too.
  users.SetChangedElsewhere([this] { sessionUsers_.Forget(); });
}

WebServer::~WebServer() {
  services_.Users.SetChangedElsewhere({});
}

// As a coroutine this does nothing until it is awaited or spawned. The callback is taken by value
// and so lives in the coroutine's frame, but stop is a reference: the signal and this server both
// have to outlive the run.
boost::asio::awaitable<void> WebServer::RunAsync(StopSignal& stop, std::function<void()> listening) {
  co_await server_.RunAsync(stop, std::move(listening));
}

}  // namespace corvith
