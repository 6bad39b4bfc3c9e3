/*
 * Writes the plain-text README of the script packages and the UTC time stamp, which the bridge
 * package also uses for its own templated README. Build lists the fixed text and the shard's
 * values as lines, then appends the result of FormatGenerated.
 */
#include "packages/PackageReadme.h"

#include <chrono>
#include <cstdio>

namespace corvith::PackageReadme {

std::string FormatGenerated(UtcTime time) {
  // Flooring splits the time into a calendar day and a non-negative time of day, even before 1970;
  // 10:20:30.9 gives 10:20:30.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(std::chrono::floor<std::chrono::seconds>(time - day));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::string Build(std::string_view shardName, std::string_view shardId, std::string_view emulatorType,
                  UtcTime generated) {
  // The views borrow the caller's text for this call only. An empty value still yields its line,
  // so the layout stays the same.
  const std::string_view lines[] = {
      "# Corvith Federation Package",
      "",
      "Shard Name:",
      shardName,
      "",
      "Shard Id:",
      shardId,
      "",
      "Emulator:",
      emulatorType,
      "",
      "Installation",
      "",
      "1. Copy FederationBridge.cs into your emulator's script directory.",
      "",
      "2. Recompile the shard.",
      "",
      "3. Start the shard.",
      "",
      "4. Verify that federation heartbeats begin appearing in the Login Appliance dashboard.",
      "",
      "Generated:",
  };
  std::string text;
  for (std::string_view line : lines) text.append(line).append("\r\n");
  return text + FormatGenerated(generated);
}

}  // namespace corvith::PackageReadme
