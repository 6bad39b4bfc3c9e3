/*
 * Feeds argument lists to CommandLine::Parse and compares the parsed request, then searches the
 * text of HelpText. One table holds accepted lines, with the action, content root and shard
 * arguments each must give; the other holds refused lines with their exact messages. The lists
 * leave out the program name, so the first element is already an option or command.
 */
#include <gtest/gtest.h>

#include "host/CommandLine.h"

namespace corvith {
namespace {

using Action = CommandLine::Action;
using Arguments = std::vector<std::string>;

TEST(CommandLineParseTest, ReadsOptionsThenHandsTheShardCommandOverWhole) {
  struct Case {
    Arguments arguments;
    Action action;
    // Absent means that the option was not given. Of a repeated option the last value stands: "a"
    // followed by "b" gives "b".
    std::optional<std::string> contentRoot;
    // Begins at the shard word itself: of `--content-root /r --list-shards x`, the first two words
    // set the content root and the last two are kept here.
    Arguments shardArguments;
  } cases[] = {
      {{}, Action::RunServices, std::nullopt, {}},
      {{"--content-root", "/srv/x"}, Action::RunServices, "/srv/x", {}},
      {{"--Content-Root=/srv/y"}, Action::RunServices, "/srv/y", {}},
      {{"--content-root", "a", "--content-root", "b"}, Action::RunServices, "b", {}},
      {{"--help"}, Action::ShowHelp, std::nullopt, {}},
      {{"-h", "--bogus"}, Action::ShowHelp, std::nullopt, {}},
      {{"--VERSION"}, Action::ShowVersion, std::nullopt, {}},
      {{"--content-root", "/r", "--Migrate-To-Database"}, Action::MigrateToDatabase, "/r", {}},
      // The shard commands keep their case-insensitive word and every argument, options included.
      {{"--ADD-SHARD", "id", "--help"}, Action::ShardCommand, std::nullopt, {"--ADD-SHARD", "id", "--help"}},
      {{"--content-root", "/r", "--list-shards", "x"}, Action::ShardCommand, "/r", {"--list-shards", "x"}},
      {{"--revoke-shard"}, Action::ShardCommand, std::nullopt, {"--revoke-shard"}},
      // A word that is not an option gets the command list, as it always has.
      {{"list"}, Action::ShardCommand, std::nullopt, {"list"}},
  };
  for (const auto& c : cases) {
    const auto line = CommandLine::Parse(c.arguments);
    // The first row has no arguments, so indexing it without this check would read past the end.
    const std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(line.Request, c.action) << label;
    EXPECT_EQ(line.ContentRoot, c.contentRoot ? std::optional<std::filesystem::path>(*c.contentRoot) : std::nullopt)
        << label;
    EXPECT_EQ(line.ShardArguments, c.shardArguments) << label;
  }
}

TEST(CommandLineParseTest, RefusesUnknownOptionsAndAMissingDirectory) {
  struct Case {
    Arguments arguments;
    // An unknown option is quoted with its value, as in '--port=1', and is refused even when a
    // valid command follows it. An empty directory counts as a missing one in both spellings.
    const char* problem;
  } cases[] = {
      {{"--frobnicate"}, "Unknown option '--frobnicate'. Run with --help to see the commands and options."},
      {{"-x", "--list-shards"}, "Unknown option '-x'. Run with --help to see the commands and options."},
      {{"--content-root", "/r", "--port=1"},
       "Unknown option '--port=1'. Run with --help to see the commands and options."},
      {{"--content-root"}, "Option --content-root needs a directory."},
      {{"--content-root", ""}, "Option --content-root needs a directory."},
      {{"--content-root="}, "Option --content-root needs a directory."},
      {{"--migrate-to-database", "now"}, "--migrate-to-database takes no arguments."},
  };
  for (const auto& c : cases) {
    const auto line = CommandLine::Parse(c.arguments);
    EXPECT_EQ(line.Request, Action::Refuse) << c.arguments[0];
    EXPECT_EQ(line.Problem, c.problem);
  }
}

TEST(CommandLineParseTest, HelpNamesEveryCommandOptionAndVariable) {
  const std::string help = CommandLine::HelpText("appliance");
  // Each text is looked for on its own, so order and layout may change without failing the test.
  for (const char* expected :
       {"appliance --add-shard <ShardId> \"<ShardName>\"", "appliance --revoke-shard <ShardId>",
        "appliance --list-shards", "--content-root DIR", "--version", "CLIENT_PORT", "(default 2593)", "REG_PORT",
        "(default 2594)", "ASPNETCORE_URLS", "http://0.0.0.0:8080", "FEDERATION_KEYS_FILE", "CONTENT_ROOT",
        "DIRECTORY_ENDPOINT", "DIRECTORY_API_KEY", "CORVITH_LOG_LEVEL", "CONSOLE_VERBOSITY", "DATABASE_URL", "appliance --migrate-to-database", "auth.db", "setup.token", "session.key"})
    EXPECT_NE(help.find(expected), std::string::npos) << expected;
  // Whoever prints the text supplies the final line break.
  EXPECT_FALSE(help.ends_with("\n"));
}

}  // namespace
}  // namespace corvith
