// The web host's diagnostic log: leveled lines on standard error, separate from the console lines.
#pragma once

#include <optional>
#include <string_view>

namespace corvith {

enum class LogLevel { Trace, Debug, Information, Warning, Error, Critical, None };

class DiagnosticLog {
 public:
  explicit DiagnosticLog(LogLevel minimum) : minimum_(minimum) {}

  // The level named by CORVITH_LOG_LEVEL (trace, debug, information, warning, error, critical, none;
  // ignoring case), or Information when it is unset or names no level.
  static LogLevel LevelFromEnvironment();
  static std::optional<LogLevel> ParseLevel(std::string_view name);

  bool IsEnabled(LogLevel level) const { return level != LogLevel::None && level >= minimum_; }
  // One line: "<level>: <category>[<eventId>] <eventName>: <message>".
  void Write(LogLevel level, std::string_view category, int eventId, std::string_view eventName,
             std::string_view message) const;

 private:
  LogLevel minimum_;
};

}  // namespace corvith
