/*
 * Finds the route for a method and path by comparing decoded segments one by one. Add splits each
 * template once with the same SplitPath that Find applies to a request, and MatchTemplate compares
 * the two lists and collects the parameter values.
 */
#include "web/RouteTable.h"

#include "common/Text.h"

namespace corvith {
namespace {

bool IsParameter(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

// The pointer refers into this object and lasts until the next Add or its destruction.
const std::string* RouteValues::Find(std::string_view name) const {
  for (const auto& [key, value] : values_)
    if (key == name) return &value;
  return nullptr;
}

std::vector<std::string> RouteTable::SplitPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string> segments;
  if (path.empty()) return segments;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    // Decoding follows splitting, so "%2F" becomes a slash inside a segment and never a separator.
    // "/a//b" gives "a", "" and "b". For the last segment the oversized count is clamped by
    // substr.
    segments.push_back(Url::PercentDecode(path.substr(start, slash - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

void RouteTable::Add(Route route) {
  auto segments = SplitPath(route.Template);
  entries_.push_back(Entry{std::move(route), std::move(segments)});
}

std::optional<RouteValues> RouteTable::MatchTemplate(const Entry& entry, const std::vector<std::string>& segments) {
  if (entry.Segments.size() != segments.size()) return std::nullopt;
  RouteValues values;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string& part = entry.Segments[i];
    if (IsParameter(part)) {
      // "/users//" splits into "users" and "", which must not satisfy "/users/{id}".
      if (segments[i].empty()) return std::nullopt;
      values.Add(part.substr(1, part.size() - 2), segments[i]);
    } else if (!Text::EqualsIgnoreCase(part, segments[i])) {
      return std::nullopt;
    }
  }
  return values;
}

RouteTable::Match RouteTable::Find(std::string_view method, std::string_view path) const {
  const auto segments = SplitPath(path);
  Match match;
  for (const auto& entry : entries_) {
    auto values = MatchTemplate(entry, segments);
    if (!values) continue;
    if (entry.Definition.Method == method) return Match{Outcome::Found, &entry.Definition, std::move(*values)};
    // The search goes on, since a later route may have the same path and the right method. Matched
    // stays null unless one is found.
    match.Result = Outcome::MethodNotAllowed;
  }
  return match;
}

}  // namespace corvith
