// The reverse proxies whose forwarding headers the web host believes (TRUSTED_PROXIES: addresses or
// CIDR ranges, IPv4 or IPv6, separated by commas or blanks; IPv4-mapped IPv6 peers count as IPv4).
// Behind such a proxy every connection comes from the proxy, so the client's own address, which the
// sign-in throttle and the logs go by, is taken from what the proxy forwarded:
//   - X-Forwarded-For (every such header, in order): the right-most address that is not itself a
//     trusted proxy; the addresses to its left were written by the client and are not believed;
//   - without X-Forwarded-For, the for= parameters of Forwarded (RFC 7239), the same way.
// A request from any other peer keeps the peer's address, whatever headers it carries.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "http/HttpMessage.h"

namespace corvith {

class TrustedProxies {
 public:
  // None: no forwarding header is believed.
  TrustedProxies() = default;
  // Throws std::invalid_argument naming an entry that is neither an IP address nor a CIDR range.
  static TrustedProxies Parse(std::string_view text);

  bool Contains(const boost::asio::ip::address& address) const;

  // The client's address as text (IPv4-mapped addresses in IPv4 form), for a request from `peer`.
  std::string ClientAddress(const boost::asio::ip::address& peer, const HttpHeaders& headers) const;

  // Whether the request names a client or a hop other than its peer, by any of the usual forwarding
  // headers, believed or not.
  static bool CarriesForwardingHeader(const HttpRequest& request);

 private:
  struct Range {
    boost::asio::ip::address Network;
    unsigned PrefixLength = 0;
  };
  std::vector<Range> ranges_;
};

}  // namespace corvith
