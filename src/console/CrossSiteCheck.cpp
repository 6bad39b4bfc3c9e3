/*
 * Judges a request by its method and by the headers a browser adds. The two tests are independent:
 * IsCrossSite ignores the method, so it can also guard a GET such as the sign-out link.
 */
#include "console/CrossSiteCheck.h"

#include "common/Text.h"

namespace corvith::CrossSiteCheck {

bool IsUnsafeMethod(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS" && method != "TRACE";
}

bool IsCrossSite(const HttpRequest& request) {
  if (const std::string* origin = request.Header("Origin")) {
    const std::string* host = request.Header("Host");
    const std::string_view text = Text::Trim(*origin);
    const auto separator = text.find("://");
    if (!host || separator == std::string_view::npos) return true;  // "null" and other opaque origins
    const std::string_view scheme = text.substr(0, separator);
    const bool schemeFits = Text::EqualsIgnoreCase(scheme, "https") ||
                            (!request.IsHttps && Text::EqualsIgnoreCase(scheme, "http"));
    return !schemeFits || !Text::EqualsIgnoreCase(text.substr(separator + 3), Text::Trim(*host));
  }
  // Reached only without Origin. The value "same-site", sent for a sibling subdomain, counts as
  // cross-site too; "none" means the user opened the address directly.
  if (const std::string* site = request.Header("Sec-Fetch-Site"))
    return !Text::EqualsIgnoreCase(*site, "same-origin") && !Text::EqualsIgnoreCase(*site, "none");
  return false;
}

}  // namespace corvith::CrossSiteCheck
