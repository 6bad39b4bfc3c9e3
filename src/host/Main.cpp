// Entry point of the login appliance.
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Console.h"
#include "host/Program.h"

// Passes the words after the program's own name to Run and returns its status; an exception that
// escapes Run becomes one error line and status 1.
int main(int argc, char** argv) {
  try {
    const std::string programName = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "login-appliance";
    return corvith::Program::Run(std::vector<std::string>(argv + 1, argv + argc), programName);
  } catch (const std::exception& error) {
    corvith::Console::WriteErrorLine(std::string("Unhandled exception. ") + error.what());
    return 1;
  }
}
