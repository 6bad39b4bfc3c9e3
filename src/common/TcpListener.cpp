#include "common/TcpListener.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <string>

namespace corvith {

namespace asio = boost::asio;
using asio::ip::tcp;

tcp::acceptor OpenIpv4Listener(const asio::any_io_executor& executor, std::int32_t port, std::string_view purpose) {
  const std::string where = std::string(purpose) + " on port " + std::to_string(port);
  if (port < 0 || port > 65535) throw boost::system::system_error(asio::error::invalid_argument, where);
  tcp::acceptor acceptor(executor);
  const tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<std::uint16_t>(port));
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  // Reuse lets a restart bind at once; a port another process listens on still fails.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) throw boost::system::system_error(error, where);
  return acceptor;
}

}  // namespace corvith
