// Text forms of UTC instants: ISO 8601 (JSON) and the user store's "yyyy-MM-dd HH:mm:ss[.f]" form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/UtcTime.h"

namespace corvith::TimeText {

// "2025-03-01T10:20:30.5Z": up to seven fraction digits, trailing zeros dropped, Z when utcSuffix.
std::string FormatIso8601(UtcTime time, bool utcSuffix = true);

// Reads ISO 8601 extended date-times ("2025-03-01T10:20:30.5Z", offsets such as +02:00, or no zone,
// read as UTC). Empty when the text is not such a date-time.
std::optional<UtcTime> ParseIso8601(std::string_view text);

// "2025-03-01 10:20:30.5": the user store's column form, no zone.
std::string FormatStoreTimestamp(UtcTime time);

// Reads the user store's column form (also accepts a "T" separator and an optional Z).
std::optional<UtcTime> ParseStoreTimestamp(std::string_view text);

}  // namespace corvith::TimeText
