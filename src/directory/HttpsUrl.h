// An absolute https URL split into the parts a request needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvith {

struct HttpsUrl {
  std::string Host;    // name or address, without IPv6 brackets
  std::uint16_t Port = 443;
  std::string Target;  // path and query, at least "/"

  // The Host header's value: the host, bracketed when IPv6, with the port when it is not 443.
  std::string HostHeader() const;

  // Throws std::invalid_argument with a message for the operator when `text` is not an absolute URL,
  // or is one whose scheme is not https (the API key must never travel in clear text).
  static HttpsUrl Parse(std::string_view text);
};

}  // namespace corvith
