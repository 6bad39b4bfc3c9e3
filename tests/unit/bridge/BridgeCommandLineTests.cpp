/*
 * Runs a table of argument lists through BridgeCommandLine::Parse and compares the requested
 * action, the exact problem text and, when a run or a check follows, the configuration file. The
 * expected wording is part of the contract, so rewording a message in the parser means changing
 * its row here.
 */
#include <gtest/gtest.h>

#include "bridge/BridgeCommandLine.h"

namespace corvith {
namespace {

using Action = BridgeCommandLine::Action;

TEST(BridgeCommandLineTest, ReadsTheOptions) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::string configFile;
    std::string problem;
  } cases[] = {
      {{"--config", "/etc/b/a.conf"}, Action::Run, "/etc/b/a.conf", ""},
      {{"--config=a.conf", "--check"}, Action::Check, "a.conf", ""},
      {{"--check", "--config", "a.conf"}, Action::Check, "a.conf", ""},
      {{"--help", "--bogus"}, Action::ShowHelp, "", ""},
      {{"--version"}, Action::ShowVersion, "", ""},
      {{}, Action::Refuse, "", "No configuration file: give --config FILE. Run with --help for more."},
      {{"--config"}, Action::Refuse, "", "Option --config needs a file."},
      {{"--config="}, Action::Refuse, "", "Option --config needs a file."},
      {{"--config", "a.conf", "--bogus"}, Action::Refuse, "", "Unknown option '--bogus'. Run with --help to see the options."},
      {{"a.conf"}, Action::Refuse, "", "Unknown option 'a.conf'. Run with --help to see the options."},
  };
  for (const auto& c : cases) {
    const auto line = BridgeCommandLine::Parse(c.arguments);
    // The empty list needs a label of its own, since arguments[0] would read past the end of an
    // empty vector.
    const std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(line.Request, c.action) << label;
    EXPECT_EQ(line.Problem, c.problem) << label;
    // Rows with another action leave the path unchecked. '--config a.conf --bogus', for one, is
    // refused after a path has already been given.
    if (c.action == Action::Run || c.action == Action::Check) {
      EXPECT_EQ(line.ConfigFile, c.configFile) << label;
    }
  }
}

}  // namespace
}  // namespace corvith
