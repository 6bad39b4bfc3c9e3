// The text forms in which values travel to and from the server: timestamps and byte strings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/UtcTime.h"

namespace corvith::PgValues {

// An ISO 8601 timestamp for a timestamptz parameter. The server keeps microseconds, so the time is cut
// to the microsecond here (not rounded by the server): what is read back is never later than what was
// written.
std::string Timestamp(UtcTime time);

// A timestamptz as the server writes it to a session in UTC with ISO dates ("2025-03-01 10:20:30.5+00",
// which every connection of ours is). Throws PgError on any other text (infinity included).
UtcTime ReadTimestamp(std::string_view text);

// A bytea parameter in the server's hex form ("\x00ff").
std::string Bytea(std::span<const std::uint8_t> bytes);

// A bytea in the hex form (every connection of ours asks for it). Throws PgError on any other text.
std::vector<std::uint8_t> ReadBytea(std::string_view text);

}  // namespace corvith::PgValues
