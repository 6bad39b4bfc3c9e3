// The addresses a TCP port listens on, from a setting such as CLIENT_LISTEN: IPv4 and IPv6 literals
// separated by ";", an IPv6 one optionally in brackets ("0.0.0.0;[::]").
#pragma once

#include <boost/asio/ip/address.hpp>

#include <string_view>
#include <vector>

namespace corvith {

struct BindAddress {
  boost::asio::ip::address Address;
  // An IPv6 any-address takes IPv4 clients too (dual-stack), unless 0.0.0.0 is listed beside it.
  bool V6Only = true;
};

inline constexpr std::string_view kAllIpv4Interfaces = "0.0.0.0";

// Every address of `text`, in order, without repeats; throws std::invalid_argument naming `setting` and
// the entry that is not an IP address, or saying that the setting lists none.
std::vector<BindAddress> ParseBindAddresses(std::string_view text, std::string_view setting);

}  // namespace corvith
