// Opens the appliance's TCP listeners: all IPv4 interfaces, the system's largest backlog.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string_view>

namespace corvith {

// Listens on 0.0.0.0:port. Throws a system_error whose text names the port and the listener
// (`purpose`), such as "registration listener on port 2594: Address already in use".
boost::asio::ip::tcp::acceptor OpenIpv4Listener(const boost::asio::any_io_executor& executor, std::int32_t port,
                                                std::string_view purpose);

}  // namespace corvith
