// How a peer's address is compared and written: an IPv4 peer seen through an IPv6 socket is the same
// IPv4 address.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <string>

namespace corvith {

// The address as an IPv4 address when it is an IPv4-mapped IPv6 one, unchanged otherwise.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& address);

// The address as text: IPv4 in dotted decimal, IPv6 as Asio writes it. IPv4 addresses are written here
// rather than by inet_ntop, which formats each one through sprintf: on the login path that was a sixth
// of the appliance's own instructions.
std::string AddressText(const boost::asio::ip::address& address);

// The address as it stands before a port: "192.0.2.7", or "[2001:db8::7]" for IPv6.
std::string HostText(const boost::asio::ip::address& address);

}  // namespace corvith
