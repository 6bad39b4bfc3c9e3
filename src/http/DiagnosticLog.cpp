/*
 * Turns a level name from the environment into a threshold and writes the messages that reach it
 * to standard error, each behind a short level tag.
 */
#include "http/DiagnosticLog.h"

#include <array>
#include <cstdlib>
#include <string>

#include "common/Console.h"
#include "common/Text.h"

namespace corvith {
namespace {

// Both arrays must keep the order of LogLevel: ParseLevel casts an index to a level and Write
// casts a level to an index, so warning is 3 in both.
constexpr std::array<std::string_view, 7> kNames{"trace", "debug", "information", "warning", "error", "critical", "none"};
constexpr std::array<std::string_view, 7> kTags{"trce", "dbug", "info", "warn", "fail", "crit", "none"};

}  // namespace

std::optional<LogLevel> DiagnosticLog::ParseLevel(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (Text::EqualsIgnoreCase(Text::Trim(name), kNames[i])) return static_cast<LogLevel>(i);
  return std::nullopt;
}

LogLevel DiagnosticLog::LevelFromEnvironment() {
  const char* value = std::getenv("CORVITH_LOG_LEVEL");
  // The null test comes first because a string_view cannot be built from a null pointer.
  return value ? ParseLevel(value).value_or(LogLevel::Information) : LogLevel::Information;
}

void DiagnosticLog::Write(LogLevel level, std::string_view category, int eventId, std::string_view eventName,
                          std::string_view message) const {
  // A minimum of None therefore silences every level.
  if (!IsEnabled(level)) return;
  std::string line(kTags[static_cast<std::size_t>(level)]);
  line.append(": ").append(category).append("[").append(std::to_string(eventId)).append("] ");
  if (!eventName.empty()) line.append(eventName).append(": ");
  line.append(message);
  Console::WriteErrorLine(line);
}

}  // namespace corvith
