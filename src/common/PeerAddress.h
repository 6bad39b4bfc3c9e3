// How a peer's address is compared: an IPv4 peer seen through an IPv6 socket is the same IPv4 address.
#pragma once

#include <boost/asio/ip/address.hpp>

namespace corvith {

// The address as an IPv4 address when it is an IPv4-mapped IPv6 one, unchanged otherwise.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& address);

}  // namespace corvith
