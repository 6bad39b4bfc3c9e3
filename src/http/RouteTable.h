// Routes as data: method and path template to whatever the host keeps per route. Paths match ignoring
// case, a trailing "/" is ignored, "{name}" takes one segment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvith {

// Route values by template name, each the percent-decoded path segment.
class RouteValues {
 public:
  void Add(std::string name, std::string value) { values_.emplace_back(std::move(name), std::move(value)); }
  const std::string* Find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

namespace RoutePaths {

// The request path split into percent-decoded segments; one trailing "/" is ignored.
std::vector<std::string> Split(std::string_view path);

// The route values when the path's segments fit the template's (literal segments ignoring case).
std::optional<RouteValues> Match(const std::vector<std::string>& templateSegments,
                                 const std::vector<std::string>& pathSegments);

}  // namespace RoutePaths

// `Route` has the text members `Method` and `Template`.
template <class Route>
class BasicRouteTable {
 public:
  enum class Outcome { Found, MethodNotAllowed, NotFound };
  struct Match {
    Outcome Result = Outcome::NotFound;
    const Route* Matched = nullptr;
    RouteValues Values;
  };

  void Add(Route route) {
    auto segments = RoutePaths::Split(route.Template);
    entries_.push_back(Entry{std::move(route), std::move(segments)});
  }

  // The first route (in registration order) whose template and method match the request path.
  Match Find(std::string_view method, std::string_view path) const {
    const auto segments = RoutePaths::Split(path);
    Match match;
    for (const auto& entry : entries_) {
      auto values = RoutePaths::Match(entry.Segments, segments);
      if (!values) continue;
      if (entry.Definition.Method == method) return Match{Outcome::Found, &entry.Definition, std::move(*values)};
      match.Result = Outcome::MethodNotAllowed;
    }
    return match;
  }

 private:
  struct Entry {
    Route Definition;
    std::vector<std::string> Segments;
  };
  std::vector<Entry> entries_;
};

}  // namespace corvith
