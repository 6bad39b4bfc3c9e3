#include "common/PeerAddress.h"

namespace corvith {

boost::asio::ip::address Unmapped(const boost::asio::ip::address& address) {
  namespace ip = boost::asio::ip;
  // The is_v6 test must come first, because to_v6 throws for an IPv4 address.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

}  // namespace corvith
