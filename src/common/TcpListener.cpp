#include "common/TcpListener.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace corvith {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string Where(std::int32_t port, std::string_view purpose) {
  return std::string(purpose) + " on port " + std::to_string(port);
}

tcp::acceptor Open(const asio::any_io_executor& executor, std::uint16_t port, bool sharedPort,
                   const std::string& where) {
  tcp::acceptor acceptor(executor);
  const tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  // Reuse lets a restart bind at once; a port another process listens on still fails.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error && sharedPort) {
    const int on = 1;
    if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
      error.assign(errno, boost::system::system_category());
    }
  }
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) throw boost::system::system_error(error, where);
  return acceptor;
}

}  // namespace

tcp::acceptor OpenIpv4Listener(const asio::any_io_executor& executor, std::int32_t port, std::string_view purpose) {
  const std::string where = Where(port, purpose);
  if (port < 0 || port > 65535) throw boost::system::system_error(asio::error::invalid_argument, where);
  return Open(executor, static_cast<std::uint16_t>(port), false, where);
}

std::vector<tcp::acceptor> OpenIpv4ListenerGroup(const std::vector<asio::any_io_executor>& executors,
                                                 std::int32_t port, std::string_view purpose) {
  const std::string where = Where(port, purpose);
  if (port < 0 || port > 65535) throw boost::system::system_error(asio::error::invalid_argument, where);
  // A port in use fails as it does for a single listener, another group on it included (which the
  // group's own sockets would join). Port 0 takes a free port here, for the whole group.
  std::uint16_t bound = 0;
  {
    tcp::acceptor probe(executors.front());
    const tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<std::uint16_t>(port));
    boost::system::error_code error;
    probe.open(endpoint.protocol(), error);
    if (!error) probe.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) probe.bind(endpoint, error);
    if (error) throw boost::system::system_error(error, where);
    bound = probe.local_endpoint().port();
  }
  std::vector<tcp::acceptor> group;
  for (const auto& executor : executors) group.push_back(Open(executor, bound, true, where));
  return group;
}

}  // namespace corvith
