// The system's console: whole lines on standard output and standard error, in the order logged.
#pragma once

#include <initializer_list>
#include <string_view>

namespace corvith::Console {

// Prints the text followed by a line break. The line is queued and written by the console's own
// thread, so the caller never blocks on a slow console; lines never interleave with one another. When
// 4 MiB are waiting for a console nobody reads, further lines are dropped, and one line says how many
// once it is read again.
void WriteLine(std::string_view text);
// The same for the line that `pieces` make, joined in the queue itself (no string of its own to build).
void WriteLine(std::initializer_list<std::string_view> pieces);

// The same for a trace line (the step-by-step lines of every login and shard probe), which is left out
// while trace lines are off.
void WriteTraceLine(std::string_view text);
void WriteTraceLine(std::initializer_list<std::string_view> pieces);
// True while trace lines are on: a trace line whose text costs something to build is built only then.
bool TraceLinesOn();

// Turns trace lines on (the default) or off; thread-safe.
void SetTraceLines(bool on);

// The same on standard error.
void WriteErrorLine(std::string_view text);

// Returns once every line queued before the call has been written.
void Flush();

}  // namespace corvith::Console
