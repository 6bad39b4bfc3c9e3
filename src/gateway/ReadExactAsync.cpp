#include "gateway/ReadExactAsync.h"

#include <boost/asio/use_awaitable.hpp>

namespace corvith {

boost::asio::awaitable<void> ReadExactAsync(boost::asio::ip::tcp::socket& connection, std::span<std::uint8_t> buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    // A read of 0 bytes surfaces as boost::asio::error::eof.
    total += co_await connection.async_read_some(boost::asio::buffer(buffer.data() + total, buffer.size() - total),
                                                 boost::asio::use_awaitable);
  }
}

}  // namespace corvith
