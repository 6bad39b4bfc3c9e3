/*
 * Compares request paths with route templates one segment at a time. Split prepares both sides, so
 * slashes and percent-encoding are treated alike, and Match expects two lists made by it.
 */
#include "http/RouteTable.h"

#include "common/Text.h"
#include "http/HttpMessage.h"

namespace corvith {
namespace {

// Needs at least one character between the braces, so "{}" is compared as literal text.
bool IsParameter(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

// Names compare with exact case and the first match wins. The pointer refers into this object, so
// it must not outlive it or a later Add.
const std::string* RouteValues::Find(std::string_view name) const {
  for (const auto& [key, value] : values_)
    if (key == name) return &value;
  return nullptr;
}

namespace RoutePaths {

std::vector<std::string> Split(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string> segments;
  if (path.empty()) return segments;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    // Decoding comes after splitting, so an encoded slash does not divide a segment: "/a%2Fb"
    // stays one segment, "a/b".
    segments.push_back(Url::PercentDecode(path.substr(start, slash - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

std::optional<RouteValues> Match(const std::vector<std::string>& templateSegments,
                                 const std::vector<std::string>& pathSegments) {
  if (templateSegments.size() != pathSegments.size()) return std::nullopt;
  RouteValues values;
  for (std::size_t i = 0; i < pathSegments.size(); ++i) {
    const std::string& part = templateSegments[i];
    if (IsParameter(part)) {
      // A parameter never takes an empty segment: "/items//" splits into "items" and "", which
      // does not fit "/items/{id}".
      if (pathSegments[i].empty()) return std::nullopt;
      values.Add(part.substr(1, part.size() - 2), pathSegments[i]);
    } else if (!Text::EqualsIgnoreCase(part, pathSegments[i])) {
      return std::nullopt;
    }
  }
  return values;
}

}  // namespace RoutePaths
}  // namespace corvith
