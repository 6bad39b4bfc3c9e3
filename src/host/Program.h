// The appliance's process: configuration, first-run notice, the command line or the services.
#pragma once

#include <string>
#include <vector>

namespace corvith::Program {

// Runs the appliance with the command-line arguments; returns the exit status. Start-up and
// command-line failures propagate as exceptions.
int Run(const std::vector<std::string>& arguments);

}  // namespace corvith::Program
