#include "common/TcpListener.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "common/PeerAddress.h"

namespace corvith {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Binds a new socket to `bind`:port, and listens on it unless it only checks that the port is free.
tcp::acceptor Open(const asio::any_io_executor& executor, const BindAddress& bind, std::uint16_t port,
                   bool sharedPort, bool listen, const std::string& where) {
  tcp::acceptor acceptor(executor);
  const tcp::endpoint endpoint(bind.Address, port);
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  // Reuse lets a restart bind at once; a port another process listens on still fails.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error && bind.Address.is_v6()) acceptor.set_option(asio::ip::v6_only(bind.V6Only), error);
  if (!error && sharedPort) {
    const int on = 1;
    if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
      error.assign(errno, boost::system::system_category());
    }
  }
  if (!error) acceptor.bind(endpoint, error);
  if (!error && listen) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) ThrowListenFailure(error, where);
  return acceptor;
}

std::string Where(const BindAddress& bind, std::int32_t port, std::string_view purpose) {
  return std::string(purpose) + " on " + ListenPlaceText(bind, port);
}

std::uint16_t CheckedPort(std::int32_t port, const std::string& where) {
  if (port < 0 || port > 65535) ThrowListenFailure(asio::error::invalid_argument, where);
  return static_cast<std::uint16_t>(port);
}

}  // namespace

void ThrowListenFailure(const boost::system::error_code& error, const std::string& where) {
  throw std::system_error(std::error_code(error), where);
}

std::string ListenPlaceText(const BindAddress& bind, std::int32_t port) {
  const std::string portText = "port " + std::to_string(port);
  if (bind.Address.is_v4() && bind.Address.to_v4().is_unspecified()) return portText;
  return portText + " of " + HostText(bind.Address);
}

std::string ChosenListenText(const std::vector<BindAddress>& addresses, std::int32_t port) {
  const auto isIpv4Any = [](const BindAddress& bind) { return bind.Address.is_v4() && bind.Address.to_v4().is_unspecified(); };
  if (addresses.size() == 1 && isIpv4Any(addresses.front())) return {};
  std::string text;
  for (const auto& bind : addresses) {
    if (!text.empty()) text += ", ";
    text += HostText(bind.Address) + ":" + std::to_string(port);
    if (bind.Address.is_v6() && !bind.V6Only) text += " (IPv4 too)";
  }
  return text;
}

tcp::acceptor OpenListener(const asio::any_io_executor& executor, const BindAddress& bind, std::int32_t port,
                           std::string_view purpose) {
  const std::string where = Where(bind, port, purpose);
  return Open(executor, bind, CheckedPort(port, where), false, true, where);
}

std::vector<tcp::acceptor> OpenListenerGroup(const std::vector<asio::any_io_executor>& executors,
                                             const BindAddress& bind, std::int32_t port, std::string_view purpose) {
  const std::string where = Where(bind, port, purpose);
  // A port in use fails as it does for a single listener, another group on it included (which the
  // group's own sockets would join). Port 0 takes a free port here, for the whole group.
  const std::uint16_t bound =
      Open(executors.front(), bind, CheckedPort(port, where), false, false, where).local_endpoint().port();
  std::vector<tcp::acceptor> group;
  for (const auto& executor : executors) group.push_back(Open(executor, bind, bound, true, true, where));
  return group;
}

}  // namespace corvith
