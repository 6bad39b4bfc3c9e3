#include "host/CommandLine.h"

#include <algorithm>

#include "common/Text.h"
#include "config/ProxyConfig.h"
#include "http/ListenAddresses.h"

namespace corvith {
namespace {

// Expects the word in lower case, as Parse passes it. A new command that starts with a dash must
// be added both here, or Parse refuses it as an unknown option, and in HandleCliCommand, or it
// only gets the list of commands.
bool IsShardCommand(std::string_view word) {
  return word == "--add-shard" || word == "--revoke-shard" || word == "--list-shards";
}

// Starts from a new CommandLine, so a content root read before the error is not carried along.
CommandLine Refusal(std::string problem) {
  CommandLine line;
  line.Request = CommandLine::Action::Refuse;
  line.Problem = std::move(problem);
  return line;
}

}  // namespace

CommandLine CommandLine::Parse(const std::vector<std::string>& arguments) {
  constexpr std::string_view kContentRoot = "--content-root";
  CommandLine line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const std::string word = Text::ToLowerInvariant(argument);
    if (IsShardCommand(word) || !word.starts_with("-")) {
      line.Request = Action::ShardCommand;
      line.ShardArguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
      return line;
    }
    if (word == "--migrate-to-database") {
      if (i + 1 != arguments.size()) return Refusal("--migrate-to-database takes no arguments.");
      line.Request = Action::MigrateToDatabase;
      return line;
    }
    if (word == "--help" || word == "-h") {
      line.Request = Action::ShowHelp;
      return line;
    }
    if (word == "--version") {
      line.Request = Action::ShowVersion;
      return line;
    }
    std::string root;
    if (word == kContentRoot) {
      if (i + 1 == arguments.size()) return Refusal("Option --content-root needs a directory.");
      root = arguments[++i];
    } else if (word.starts_with(std::string(kContentRoot) + "=")) {
      root = argument.substr(kContentRoot.size() + 1);
    } else {
      return Refusal("Unknown option '" + argument + "'. Run with --help to see the commands and options.");
    }
    if (root.empty()) return Refusal("Option --content-root needs a directory.");
    line.ContentRoot = root;
  }
  return line;
}

std::string CommandLine::HelpText(std::string_view programName) {
  const ProxyConfig defaults;
  std::string text = "Corvith Federated Login Proxy Appliance " CORVITH_VERSION "\n\nUsage:\n";
  const auto usage = [&](std::string_view arguments, std::string_view description) {
    std::string line = "  " + std::string(programName) + " " + std::string(arguments);
    if (!description.empty()) line.resize(std::max(line.size() + 2, programName.size() + 42), ' ');
    text += line + std::string(description) + "\n";
  };
  usage("[--content-root DIR]", "run the appliance until Ctrl+C or SIGTERM");
  usage("--add-shard <ShardId> \"<ShardName>\"", "authorise a shard; prints its secret key");
  usage("--revoke-shard <ShardId>", "refuse the shard's next heartbeat");
  usage("--list-shards", "list the shards and their last heartbeat");
  usage("--migrate-to-database", "copy the state files here into the empty DATABASE_URL");
  usage("--version | --help", "");
  text +=
      "\n"
      "Options:\n"
      "  --content-root DIR  the folder holding Web/ (console pages) and Features/PackageGeneration/Templates\n"
      "                      (bridge templates); default: the working directory\n"
      "\n"
      "State files, in the working directory: " +
      defaults.KeysFilePath +
      " (key store, every shard's secret),\n"
      "auth.db (console users), setup.token (first-run token), session.key (seals console sessions).\n"
      "\n"
      "Environment variables:\n"
      "  CLIENT_PORT           game-client login port (default " +
      std::to_string(defaults.ClientPort) +
      ")\n"
      "  REG_PORT              shard registration port (default " +
      std::to_string(defaults.RegistrationPort) +
      ")\n"
      "  CLIENT_LISTEN         addresses the game-client port listens on, IPv4 or IPv6, separated by ';'\n"
      "                        (default 0.0.0.0: every IPv4 interface; [::] takes both families)\n"
      "  REG_LISTEN            addresses the shard registration port listens on, as CLIENT_LISTEN\n"
      "  ASPNETCORE_URLS       web console listen addresses, separated by ';' (default " +
      std::string(ListenAddresses::kDefault) +
      ")\n"
      "  FEDERATION_KEYS_FILE  key-store file (default " +
      defaults.KeysFilePath +
      "; ignored when empty)\n"
      "  CONTENT_ROOT          as --content-root (the option wins; ignored when empty)\n"
      "  DIRECTORY_ENDPOINT    directory service URL (default " +
      defaults.DirectoryEndpoint +
      "; empty: off)\n"
      "  DIRECTORY_API_KEY     key issued by the directory service (default empty: nothing is sent)\n"
      "  METRICS_TOKEN         bearer token that lets other addresses than loopback read GET /metrics\n"
      "                        (default empty: loopback only)\n"
      "  TRUSTED_PROXIES       reverse proxies whose X-Forwarded-For gives the console client's address:\n"
      "                        addresses or CIDR ranges, separated by commas or blanks (default: none)\n"
      "  DATABASE_URL          PostgreSQL database shared by two or more appliances: a libpq connection\n"
      "                        string or URI, several hosts allowed (postgresql://user@db1,db2/corvith?\n"
      "                        target_session_attrs=read-write); default empty: the state files above\n"
      "  CORVITH_LOG_LEVEL     web host diagnostic log on standard error: trace, debug, information (default),\n"
      "                        warning, error, critical or none\n"
      "  CONSOLE_VERBOSITY     console lines of each login: trace (default: every step of every shard probe)\n"
      "                        or info (only the [Gateway] lines and the login connection)";
  return text;
}

}  // namespace corvith
