// Entry point of the shard bridge.
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/BridgeCommandLine.h"
#include "bridge/BridgeService.h"
#include "bridge/BridgeSettings.h"
#include "common/BlockingWork.h"
#include "common/Console.h"
#include "common/StopSignal.h"

namespace {

// EX_CONFIG: the service manager does not restart a bridge whose configuration cannot run.
constexpr int kConfigurationUnusable = 78;

// The file holds the shard's secret: say so when other users may read it.
void WarnIfReadableByOthers(const std::filesystem::path& file) {
  struct stat status{};
  // Either read bit is enough: mode 0640 warns through the group bit, 0600 does not. When stat
  // fails nothing is printed, as this is only advice and must not stop the bridge.
  if (stat(file.c_str(), &status) == 0 && (status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    corvith::Console::WriteLine("[Bridge] Warning: other users can read " + file.string() +
                                ", which holds the shard's secret; make it owner-only (chmod 600)");
  }
}

// Returns the exit status: 0 for a finished run, help, version or a passed check, 2 for refused
// arguments, 78 for an unusable configuration. Other exceptions pass through to main, which turns
// them into 1.
int Run(const std::vector<std::string>& arguments, const std::string& programName) {
  using corvith::BridgeCommandLine;
  const auto commandLine = BridgeCommandLine::Parse(arguments);
  switch (commandLine.Request) {
    case BridgeCommandLine::Action::ShowHelp:
      corvith::Console::WriteLine(BridgeCommandLine::HelpText(programName));
      return 0;
    case BridgeCommandLine::Action::ShowVersion:
      corvith::Console::WriteLine(programName + " " CORVITH_VERSION);
      return 0;
    case BridgeCommandLine::Action::Refuse:
      corvith::Console::WriteErrorLine(programName + ": " + commandLine.Problem);
      return 2;
    case BridgeCommandLine::Action::Check:
    case BridgeCommandLine::Action::Run:
      break;
  }

  corvith::BridgeSettings settings;
  try {
    settings = corvith::BridgeSettings::Load(commandLine.ConfigFile);
  } catch (const corvith::BridgeSettingsError& error) {
    corvith::Console::WriteErrorLine(programName + ": " + error.what());
    return kConfigurationUnusable;
  }
  WarnIfReadableByOthers(commandLine.ConfigFile);
  // Comes after Load and the warning, so a check also reads the secret file and reports open
  // permissions, but starts no I/O.
  if (commandLine.Request == BridgeCommandLine::Action::Check) {
    corvith::Console::WriteLine("Configuration OK: " + commandLine.ConfigFile.string());
    return 0;
  }

  boost::asio::io_context io(1);
  corvith::StopSignal stop;
  // The command or file of the player count is read here, never on the I/O thread.
  corvith::BlockingWork blocking(1);
  // The service keeps references to `settings` and `blocking`, so both are declared before it and
  // outlive it.
  corvith::BridgeService service(settings, commandLine.ConfigFile.string(), blocking);
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&stop](const boost::system::error_code& error, int) {
    // Cancelling the wait below also calls this handler, with an error set; only a real signal may
    // fire the stop.
    if (!error) stop.Fire();
  });
  boost::asio::co_spawn(io, service.RunAsync(stop), [&signals](std::exception_ptr failure) {
    // The pending signal wait counts as work, so without the cancel io.run() would not return
    // after the service has ended by itself.
    signals.cancel();
    // Thrown out of the completion handler, the failure leaves io.run() and reaches the catch in
    // main.
    if (failure) std::rethrow_exception(failure);
  });
  io.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string programName =
        argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "corvith-shard-bridge";
    const int status = Run(std::vector<std::string>(argv + 1, argv + argc), programName);
    corvith::Console::Flush();
    return status;
  } catch (const std::exception& error) {
    corvith::Console::WriteErrorLine(std::string("Unhandled exception. ") + error.what());
    corvith::Console::Flush();
    return 1;
  }
}
