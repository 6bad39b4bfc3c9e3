// The routes as data: method and path template to handler, access rule and the way a failed access
// check is answered. Paths match ignoring case, a trailing "/" is ignored, "{name}" takes one segment.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/HttpMessage.h"

namespace corvith {

enum class RouteAccess { Open, SignedIn, SuperAdmin };
// Routes that read a JSON body or answer a JSON list answer failed checks with 401/403; others redirect.
enum class DeniedAnswer { Redirects, StatusCodes };

struct RequestContext;
using RouteHandler = std::function<boost::asio::awaitable<HttpResponse>(RequestContext&)>;

// Route values by template name, each the percent-decoded path segment.
class RouteValues {
 public:
  void Add(std::string name, std::string value) { values_.emplace_back(std::move(name), std::move(value)); }
  const std::string* Find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

struct Route {
  std::string Method;
  std::string Template;
  RouteAccess Access = RouteAccess::Open;
  DeniedAnswer Denied = DeniedAnswer::Redirects;
  RouteHandler Handler;
};

class RouteTable {
 public:
  enum class Outcome { Found, MethodNotAllowed, NotFound };
  struct Match {
    Outcome Result = Outcome::NotFound;
    const Route* Matched = nullptr;
    RouteValues Values;
  };

  void Add(Route route);
  // The first route (in registration order) whose template and method match the request path.
  Match Find(std::string_view method, std::string_view path) const;

  // The request path split into percent-decoded segments; one trailing "/" is ignored.
  static std::vector<std::string> SplitPath(std::string_view path);

 private:
  struct Entry {
    Route Definition;
    std::vector<std::string> Segments;
  };
  static std::optional<RouteValues> MatchTemplate(const Entry& entry, const std::vector<std::string>& segments);

  std::vector<Entry> entries_;
};

}  // namespace corvith
