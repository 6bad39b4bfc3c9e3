// Opens the appliance's TCP listeners: a chosen address (all IPv4 interfaces by default), the system's
// largest backlog.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/BindAddresses.h"

namespace corvith {

// Throws a system_error for a listener that could not be opened, whose text is `where` and the reason
// alone ("web host on http://127.0.0.1:5000: Address already in use"): the console shows it to the
// operator, who has no use for the error's number and the library source line it came from.
[[noreturn]] void ThrowListenFailure(const boost::system::error_code& error, const std::string& where);

// Listens on `bind`:port. Throws as ThrowListenFailure does, with a text that names the listener
// (`purpose`), the port and any address other than 0.0.0.0, such as "registration listener on port
// 2594: Address already in use" or "client login listener on port 2593 of 192.0.2.7: Cannot assign
// requested address".
boost::asio::ip::tcp::acceptor OpenListener(const boost::asio::any_io_executor& executor, const BindAddress& bind,
                                            std::int32_t port, std::string_view purpose);

// Listens on `bind`:port with one socket per executor, all bound to the same port (SO_REUSEPORT), among
// which the system spreads incoming connections: each executor accepts its own, with no hand-over
// between threads. Port 0 binds them all to one free port. Throws as OpenListener does.
std::vector<boost::asio::ip::tcp::acceptor> OpenListenerGroup(const std::vector<boost::asio::any_io_executor>& executors,
                                                              const BindAddress& bind, std::int32_t port,
                                                              std::string_view purpose);

// "port 2593", or "port 2593 of [::1]" for an address other than 0.0.0.0: where a listener listens.
std::string ListenPlaceText(const BindAddress& bind, std::int32_t port);

// "127.0.0.1:2593, [::]:2593 (IPv4 too)": every address a port listens on, for the console; empty for
// the default of all IPv4 interfaces alone, which the listener's own line already says.
std::string ChosenListenText(const std::vector<BindAddress>& addresses, std::int32_t port);

}  // namespace corvith
