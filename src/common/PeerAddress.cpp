#include "common/PeerAddress.h"

#include <charconv>

namespace corvith {

boost::asio::ip::address Unmapped(const boost::asio::ip::address& address) {
  namespace ip = boost::asio::ip;
  // The is_v6 test must come first, because to_v6 throws for an IPv4 address.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

std::string AddressText(const boost::asio::ip::address& address) {
  if (!address.is_v4()) return address.to_string();
  char text[sizeof "255.255.255.255"];
  char* end = text;
  for (const unsigned part : address.to_v4().to_bytes()) {
    if (end != text) *end++ = '.';
    end = std::to_chars(end, std::end(text), part).ptr;
  }
  return std::string(text, end);
}

std::string HostText(const boost::asio::ip::address& address) {
  return address.is_v6() ? "[" + AddressText(address) + "]" : AddressText(address);
}

}  // namespace corvith
