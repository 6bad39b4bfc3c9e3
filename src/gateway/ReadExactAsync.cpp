#include "gateway/ReadExactAsync.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvith {
namespace {

template <class Token>
boost::asio::awaitable<void> ReadAllAsync(boost::asio::ip::tcp::socket& connection, std::span<std::uint8_t> buffer,
                                          Token token) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    // A read of 0 bytes surfaces as boost::asio::error::eof.
    total += co_await connection.async_read_some(boost::asio::buffer(buffer.data() + total, buffer.size() - total),
                                                 token);
  }
}

}  // namespace

boost::asio::awaitable<void> ReadExactAsync(boost::asio::ip::tcp::socket& connection, std::span<std::uint8_t> buffer) {
  return ReadAllAsync(connection, buffer, boost::asio::use_awaitable);
}

boost::asio::awaitable<void> ReadExactAsync(boost::asio::ip::tcp::socket& connection, std::span<std::uint8_t> buffer,
                                            boost::asio::cancellation_slot cancel) {
  return ReadAllAsync(connection, buffer, boost::asio::bind_cancellation_slot(cancel, boost::asio::use_awaitable));
}

}  // namespace corvith
