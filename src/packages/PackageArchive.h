// A ZIP archive built wholly in memory: named text entries at its root, deflated, in the given order,
// each with Unix permission bits, so that unzip does not fall back to 0666 less the umask.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/UtcTime.h"

namespace corvith::PackageArchive {

struct Entry {
  std::string Name;
  std::string Content;
  std::uint32_t Mode = 0644;  // permission bits of the extracted file
};

// The archive's bytes, central directory included; every entry carries `modified` as its time.
// Throws std::runtime_error when the archive cannot be built.
std::string Build(const std::vector<Entry>& entries, UtcTime modified);

}  // namespace corvith::PackageArchive
