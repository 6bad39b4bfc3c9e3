// Opens the appliance's TCP listeners: all IPv4 interfaces, the system's largest backlog.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace corvith {

// Listens on 0.0.0.0:port. Throws a system_error whose text names the port and the listener
// (`purpose`), such as "registration listener on port 2594: Address already in use".
boost::asio::ip::tcp::acceptor OpenIpv4Listener(const boost::asio::any_io_executor& executor, std::int32_t port,
                                                std::string_view purpose);

// Listens on 0.0.0.0:port with one socket per executor, all bound to the same port (SO_REUSEPORT), among
// which the system spreads incoming connections: each executor accepts its own, with no hand-over
// between threads. Port 0 binds them all to one free port. Throws as OpenIpv4Listener does.
std::vector<boost::asio::ip::tcp::acceptor> OpenIpv4ListenerGroup(
    const std::vector<boost::asio::any_io_executor>& executors, std::int32_t port, std::string_view purpose);

}  // namespace corvith
