// Entry point of the login appliance.
#include <exception>
#include <string>
#include <vector>

#include "common/Console.h"
#include "host/Program.h"

int main(int argc, char** argv) {
  try {
    return corvith::Program::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    corvith::Console::WriteErrorLine(std::string("Unhandled exception. ") + error.what());
    return 1;
  }
}
