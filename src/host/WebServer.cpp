#include "host/WebServer.h"

#include <stdexcept>

#include "common/Console.h"
#include "config/ProxyConfig.h"
#include "console/ApplianceSettingsEndpoints.h"
#include "console/AuthEndpoints.h"
#include "console/PackageEndpoints.h"
#include "console/PageEndpoints.h"
#include "console/ShardEndpoints.h"
#include "console/UserEndpoints.h"

namespace corvith {

namespace fs = std::filesystem;

std::unique_ptr<WebServer> WebServer::Create(std::vector<std::string> /*arguments*/, const ProxyConfig& config,
                                             ShardRegistry& registry, AuthStore& users, BlockingWork& work) {
  const fs::path pages = fs::absolute(config.ContentRoot / "Web" / "Pages");
  if (!fs::is_directory(pages))
    throw std::runtime_error("The web pages directory '" + pages.string() + "' (Web/Pages) does not exist.");
  std::string listenText = ListenAddresses::FromEnvironment();
  const SessionKey key = SessionTickets::LoadOrCreateKey("session.key");
  auto server = std::unique_ptr<WebServer>(new WebServer(config, registry, users, work, listenText, pages, key));

  const fs::path protectedRoot = fs::absolute(config.ContentRoot / "Web" / "Protected").lexically_normal();
  const fs::path dashboard = protectedRoot / "dashboard.html";
  Console::WriteLine("Protected Root: " + protectedRoot.string());
  Console::WriteLine(std::string("Dashboard Exists: ") + (fs::exists(dashboard) ? "True" : "False"));

  PageEndpoints::MapPageEndpoints(server->routes_, dashboard);
  AuthEndpoints::MapAuthEndpoints(server->routes_);
  UserEndpoints::MapUserEndpoints(server->routes_);
  ShardEndpoints::MapShardEndpoints(server->routes_, config);
  ApplianceSettingsEndpoints::MapApplianceSettingsEndpoints(server->routes_, config);
  PackageEndpoints::MapPackageEndpoints(server->routes_);
  return server;
}

WebServer::WebServer(const ProxyConfig& config, ShardRegistry& registry, AuthStore& users, BlockingWork& work,
                     std::string listenText, const fs::path& pagesRoot, const SessionKey& key)
    : listenText_(std::move(listenText)),
      log_(DiagnosticLog::LevelFromEnvironment()),
      pageFiles_(2),
      tickets_(key, Clock::System()),
      cookies_(tickets_),
      presence_(users, work),
      packages_(config, work),
      services_{config, registry, users, presence_, work, pageFiles_, tickets_, cookies_, log_,
                [this](std::string shardId) { return packages_.GeneratePackageAsync(std::move(shardId)); }},
      pages_(pagesRoot),
      pipeline_(routes_, services_, pages_),
      connections_(
          "[WebUX]", "console connections",
          {.Total = static_cast<std::size_t>(config.WebMaxConnections), .TotalSetting = "WEB_MAX_CONNECTIONS"}),
      server_(ListenAddresses::Parse(listenText_), pipeline_, log_, connections_) {}

boost::asio::awaitable<void> WebServer::RunAsync(StopSignal& stop, std::function<void()> listening) {
  co_await server_.RunAsync(stop, std::move(listening));
}

}  // namespace corvith
