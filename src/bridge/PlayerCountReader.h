// The player count from a command's output or a file's content: the first number in it. Blocking
// (a process and a file): called on the bridge's blocking pool, never on its I/O thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace corvith::PlayerCountReader {

// The count, or a line saying why there is none.
using Result = std::variant<std::uint32_t, std::string>;

// `text` holding one whole number (white space around it allowed).
Result Parse(std::string_view text, std::string_view from);

// Runs `command` with /bin/sh -c, its output read for up to 5 s (then it is killed).
Result FromCommand(const std::string& command);

Result FromFile(const std::filesystem::path& file);

}  // namespace corvith::PlayerCountReader
