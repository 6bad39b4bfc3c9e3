/*
 * Turns the arguments into one requested action, or into a refusal that carries its message, and
 * builds the help text. Parsing goes left to right and stops at the first help, version or faulty
 * option, so "--help --bogus" shows the help but "--bogus --help" is refused. Nothing is printed
 * or opened here; that is left to the caller.
 */
#include "bridge/BridgeCommandLine.h"

namespace corvith {
namespace {

BridgeCommandLine Refusal(std::string problem) {
  BridgeCommandLine line;
  line.Request = BridgeCommandLine::Action::Refuse;
  line.Problem = std::move(problem);
  return line;
}

}  // namespace

// The arguments must not include the program name, which would be refused as an unknown option.
// When --config is given twice, the later file wins.
BridgeCommandLine BridgeCommandLine::Parse(const std::vector<std::string>& arguments) {
  constexpr std::string_view kConfig = "--config";
  BridgeCommandLine line;
  bool check = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      line.Request = Action::ShowHelp;
      return line;
    }
    if (argument == "--version") {
      line.Request = Action::ShowVersion;
      return line;
    }
    if (argument == "--check") {
      // Only noted for now, since --check also needs a file and --config may come after it.
      check = true;
    } else if (argument == kConfig) {
      // The end is tested first so that arguments[i + 1] exists. The next argument is taken as the
      // file whatever it looks like: "--config --check" names a file called "--check".
      if (i + 1 == arguments.size() || arguments[i + 1].empty()) return Refusal("Option --config needs a file.");
      // Advancing i skips the file name, which the next round would otherwise refuse as an unknown
      // option.
      line.ConfigFile = arguments[++i];
    } else if (argument.starts_with(std::string(kConfig) + "=")) {
      // The option name has 8 characters, so "--config=a.conf" is cut at 9 and leaves "a.conf".
      line.ConfigFile = argument.substr(kConfig.size() + 1);
      if (line.ConfigFile.empty()) return Refusal("Option --config needs a file.");
    } else {
      return Refusal("Unknown option '" + argument + "'. Run with --help to see the options.");
    }
  }
  if (line.ConfigFile.empty()) return Refusal("No configuration file: give --config FILE. Run with --help for more.");
  // Without --check the request keeps its initial value, Run.
  if (check) line.Request = Action::Check;
  return line;
}

// CORVITH_VERSION must be a string literal, as it is joined to its neighbours at compile time. The
// defaults and ranges below are plain text, so a change to the settings has to be repeated here.
// The text ends without a line break.
std::string BridgeCommandLine::HelpText(std::string_view programName) {
  const std::string name(programName);
  return "Corvith shard bridge " CORVITH_VERSION
         "\n"
         "Federates one shard of any emulator with a Corvith login appliance, from beside the shard: it watches\n"
         "the shard's login port, sends signed heartbeats to the appliance while the shard answers, and takes the\n"
         "shard off the server list as soon as it stops answering or the bridge stops.\n"
         "\n"
         "Usage:\n"
         "  " + name + " --config FILE           run until SIGTERM or Ctrl+C\n"
         "  " + name + " --config FILE --check   read the configuration, report what is wrong, and exit\n"
         "  " + name + " --version | --help\n"
         "\n"
         "Configuration file (one 'key = value' a line, '#' starts a comment; keep it owner-only):\n"
         "  appliance           the appliance's registration address, host[:port] (port 2594 by default)\n"
         "  shard-id            the shard's id on the appliance\n"
         "  secret              the shard's federation secret, or\n"
         "  secret-file         a file holding it (relative to the configuration file's folder)\n"
         "  shard-name          the shard's name, exactly as the appliance has it\n"
         "  public-ip           the address players reach the shard at\n"
         "  login-port          the shard's login port as players reach it (2593)\n"
         "  game-port           the shard's game port (2593)\n"
         "  emulator, era, ruleset, website, description   shown at start-up\n"
         "  watch               the shard's login address to watch, host[:port] (127.0.0.1:2593)\n"
         "  heartbeat-interval  seconds between heartbeats, 5 to 120 (60)\n"
         "  watch-interval      seconds between looks at the shard (10)\n"
         "  players             where the player count comes from: poll (the freeshard status poll, then\n"
         "                      UOGateway's), poll-freeshard, poll-uogateway, command, file or none (poll)\n"
         "  players-command     for players = command: a shell command that prints the number\n"
         "  players-file        for players = file: a file that holds the number\n"
         "  player-capacity     players at 100% load in the server list (500)";
}

}  // namespace corvith
