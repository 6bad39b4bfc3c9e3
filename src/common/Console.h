// The system's console: whole lines on standard output and standard error, in the order logged.
#pragma once

#include <string_view>

namespace corvith::Console {

// Prints the text followed by a line break. The line is queued and written by the console's own
// thread, so the caller never blocks on a slow console; lines never interleave with one another. When
// 4 MiB are waiting for a console nobody reads, further lines are dropped, and one line says how many
// once it is read again.
void WriteLine(std::string_view text);

// The same on standard error.
void WriteErrorLine(std::string_view text);

// Returns once every line queued before the call has been written.
void Flush();

}  // namespace corvith::Console
