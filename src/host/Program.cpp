#include "host/Program.h"

#include <boost/asio/io_context.hpp>

#include "common/BlockingWork.h"
#include "common/Console.h"
#include "common/DescriptorLimit.h"
#include "common/IoContextPool.h"
#include "common/ServiceHealth.h"
#include "common/StoreUnavailable.h"
#include "config/ProxyConfig.h"
#include "directory/DirectoryPayloadBuilder.h"
#include "directory/DirectoryPublisherService.h"
#include "federation/CredentialWatcher.h"
#include "federation/RegistrationListener.h"
#include "federation/ShardRegistry.h"
#include "federation/StatisticsSampler.h"
#include "gateway/ClientLoginListener.h"
#include "host/CliCommands.h"
#include "host/CommandLine.h"
#include "host/DatabaseMigration.h"
#include "host/ServiceManager.h"
#include "host/ServiceRunner.h"
#include "host/StateStores.h"
#include "host/WebServer.h"

namespace corvith::Program {
namespace {

const std::string kRule(49, '=');

void PrintProductBanner() {
  Console::WriteLine(kRule);
  Console::WriteLine("   Corvith Federated Login Proxy Appliance       ");
  Console::WriteLine(kRule);
}

void PrintSetupBanner(const std::string& token) {
  Console::WriteLine("");
  Console::WriteLine(kRule);
  Console::WriteLine(" FIRST-RUN SETUP REQUIRED ");
  Console::WriteLine(" Setup Token: " + token);
  Console::WriteLine(kRule);
  Console::WriteLine("");
}

}  // namespace

int Run(const std::vector<std::string>& arguments, std::string_view programName) {
  // Read whole before any file is touched: --help, --version and a refusal leave the folder as it was.
  const CommandLine commandLine = CommandLine::Parse(arguments);
  switch (commandLine.Request) {
    case CommandLine::Action::ShowHelp:
      Console::WriteLine(CommandLine::HelpText(programName));
      return 0;
    case CommandLine::Action::ShowVersion:
      Console::WriteLine(std::string(programName) + " " CORVITH_VERSION);
      return 0;
    case CommandLine::Action::Refuse:
      Console::WriteErrorLine(std::string(programName) + ": " + commandLine.Problem);
      return 2;
    case CommandLine::Action::ShardCommand:
    case CommandLine::Action::MigrateToDatabase:
    case CommandLine::Action::RunServices:
      break;
  }

  ProxyConfig config;
  ApplyEnvironmentOverrides(config);
  Console::SetTraceLines(config.ConsoleTraceLines);
  if (commandLine.ContentRoot) config.ContentRoot = *commandLine.ContentRoot;
  // GET /healthz: healthy once the three listeners listen, until the stop signal fires; degraded while a
  // shared database is away. Declared before the stores, which tell it of their database.
  StopSignal stop;
  ServiceHealth health(3, stop);
  if (commandLine.Request == CommandLine::Action::MigrateToDatabase) {
    return DatabaseMigration::CopyFilesToDatabase(config, health, stop);
  }
  // The one set of stores that the shard commands and every service work on; the web host works on them
  // by reference.
  std::unique_ptr<StateStores> stores;
  try {
    stores = StateStores::Open(config, health, stop);
  } catch (const StoreUnavailable& error) {
    Console::WriteErrorLine(std::string("[Database] Cannot start on the shared database: ") + error.what() +
                            ". Check DATABASE_URL and that the database is running (the service unit tries again every "
                            "5 s).");
    return 1;
  }
  if (!stores->Users().HasUsers()) PrintSetupBanner(stores->SetupToken().GetOrCreateToken());
  KeyStore& keys = stores->Keys();
  if (commandLine.Request == CommandLine::Action::ShardCommand) {
    CliCommands::HandleCliCommand(commandLine.ShardArguments, config, keys);
    return 0;
  }
  PrintProductBanner();
  // Every listener's cap is a share of the descriptor table, so that no port can starve the others.
  SizeConnectionCaps(config, RaiseDescriptorLimit());

  // Declared before everything that runs on them, so that they outlive it.
  boost::asio::io_context io;
  ServiceRunner runner(io, stop);

  keys.Prepare();
  ShardRegistry registry(config, keys);
  // The registry follows the key store from here: other appliances' records and changes reach it.
  stores->FollowOtherAppliances();
  // Game-client sessions are spread over these, one session on one thread from accept to close. Its
  // threads are joined, once their sessions have ended, before the registry the sessions use goes.
  IoContextPool sessionContexts(DefaultIoThreads());
  // Key-store files, SQLite and bcrypt run on this pool, never on the I/O threads.
  BlockingWork blocking(4);
  DirectoryPayloadBuilder directoryBuilder(config, keys);
  DirectoryPublisherService directoryPublisher(config, directoryBuilder, blocking, stores->Turn());
  // Heartbeats have a pool of their own, so that no unrelated slow work (bcrypt) delays a frame. It is
  // large because frames mostly wait there for the shared key-store write that records them.
  BlockingWork registrationWork(32);
  RegistrationListener registrationListener(config, registry, registrationWork);
  ClientLoginListener clientLoginListener(config, registry, sessionContexts);
  StatisticsSampler statisticsSampler(keys, registry, blocking, stores->History(), stores->Turn());
  // On the heartbeats' pool: bcrypt on the shared one must not delay a revocation.
  CredentialWatcher credentialWatcher(registry.Credentials(), registrationWork);
  auto webServer = WebServer::Create({}, config, registry, keys, stores->Users(), stores->SetupToken(),
                                     [&stores] { return stores->LoadOrCreateSessionKey(); }, blocking, health);
  // Under systemd: READY=1 once the three listeners listen, STOPPING=1 when the stop signal fires.
  ListenerReadiness readiness(3, ServiceManager::NotifyReady);
  const StopSignal::Subscription stopping(stop, ServiceManager::NotifyStopping);
  const auto listening = [&readiness, &health] {
    health.ListenerUp();
    readiness.Listening();
  };

  Console::WriteLine("[WebUX] Starting on " + webServer->ListenText());
  std::vector<ServiceEntry> services;
  services.push_back({"web", 2, [&](StopSignal& signal) { return webServer->RunAsync(signal, listening); }});
  services.push_back(
      {"registration", 0, [&](StopSignal& signal) { return registrationListener.StartAsync(signal, listening); }});
  services.push_back(
      {"client login", 1, [&](StopSignal& signal) { return clientLoginListener.StartAsync(signal, listening); }});
  services.push_back({"directory", 3, [&](StopSignal& signal) { return directoryPublisher.StartAsync(signal); }});
  services.push_back({"statistics", 4, [&](StopSignal& signal) { return statisticsSampler.StartAsync(signal); }});
  services.push_back({"credentials", 5, [&](StopSignal& signal) { return credentialWatcher.StartAsync(signal); }});
  runner.Run(std::move(services), DefaultIoThreads());
  return 0;
}

}  // namespace corvith::Program
