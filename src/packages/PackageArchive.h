// A ZIP archive built wholly in memory: named text entries at its root, deflated, in the given order.
#pragma once

#include <string>
#include <vector>

#include "common/UtcTime.h"

namespace corvith::PackageArchive {

struct Entry {
  std::string Name;
  std::string Content;
};

// The archive's bytes, central directory included; every entry carries `modified` as its time.
// Throws std::runtime_error when the archive cannot be built.
std::string Build(const std::vector<Entry>& entries, UtcTime modified);

}  // namespace corvith::PackageArchive
