// The appliance's process: configuration, first-run notice, the command line or the services.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvith::Program {

// Runs the appliance with the command-line arguments; returns the exit status: 0, or 2 for a command
// line it does not understand. `programName` is how --help and its messages name the program.
// Start-up and command-line failures propagate as exceptions.
int Run(const std::vector<std::string>& arguments, std::string_view programName = "login-appliance");

}  // namespace corvith::Program
