// The appliance's command line, read before anything touches a file: the options it begins with
// (--content-root DIR, --version, --help), then either nothing (run the services),
// --migrate-to-database, or a shard command with its arguments, which CliCommands handles as it always
// has.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvith {

struct CommandLine {
  enum class Action { RunServices, ShardCommand, MigrateToDatabase, ShowVersion, ShowHelp, Refuse };

  Action Request = Action::RunServices;
  // Given by --content-root; wins over CONTENT_ROOT.
  std::optional<std::filesystem::path> ContentRoot;
  // For ShardCommand: the command word and everything after it. A first word that is not an option
  // also lands here, and CliCommands answers it with its list of commands.
  std::vector<std::string> ShardArguments;
  // For Refuse: the line that says what is wrong.
  std::string Problem;

  static CommandLine Parse(const std::vector<std::string>& arguments);

  // The --help text (lines without the last line break): the commands, the options, the state files
  // and the environment variables.
  static std::string HelpText(std::string_view programName);
};

}  // namespace corvith
