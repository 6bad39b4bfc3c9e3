// The web host's listen addresses: ASPNETCORE_URLS (one URL or several separated by ";") or the
// default "http://0.0.0.0:8080", read into the addresses and ports to bind and whether each serves TLS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvith {

struct ListenAddress {
  std::string Url;      // as configured
  std::string Address;  // numeric IP to bind: "0.0.0.0" for "*", "+" and host names, "127.0.0.1" for localhost
  std::uint16_t Port = 0;
  bool Https = false;
};

namespace ListenAddresses {

inline constexpr std::string_view kDefault = "http://0.0.0.0:8080";

// The configured text: ASPNETCORE_URLS when set and not empty, else the default.
std::string FromEnvironment();

// Every URL of the text; throws std::invalid_argument naming a URL that is not http(s)://host[:port][/].
// Without a port, http listens on 80 and https on 443.
std::vector<ListenAddress> Parse(std::string_view text);

}  // namespace ListenAddresses
}  // namespace corvith
