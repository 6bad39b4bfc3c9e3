// The system's console: whole lines on standard output, one print at a time.
#pragma once

#include <string_view>

namespace corvith::Console {

// Prints the text followed by a line break, under the console lock.
void WriteLine(std::string_view text);

// Prints the text followed by a line break on standard error, under the console lock.
void WriteErrorLine(std::string_view text);

}  // namespace corvith::Console
