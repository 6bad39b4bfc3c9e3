// The README.md of a federation package: the shard's identity, installation steps and generation time.
#pragma once

#include <string>
#include <string_view>

#include "common/UtcTime.h"

namespace corvith::PackageReadme {

// Lines joined by CR LF, ending right after the time stamp ("2025-03-01 10:20:30Z") with no line break.
std::string Build(std::string_view shardName, std::string_view shardId, std::string_view emulatorType,
                  UtcTime generated);

// "yyyy-MM-dd HH:mm:ssZ", the seconds truncated.
std::string FormatGenerated(UtcTime time);

}  // namespace corvith::PackageReadme
