// The bridge's command line: --config FILE (with --check to only read it), --help, --version.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvith {

struct BridgeCommandLine {
  enum class Action { Run, Check, ShowVersion, ShowHelp, Refuse };

  Action Request = Action::Run;
  std::filesystem::path ConfigFile;
  std::string Problem;  // for Refuse

  static BridgeCommandLine Parse(const std::vector<std::string>& arguments);
  static std::string HelpText(std::string_view programName);
};

}  // namespace corvith
