#include "gateway/ReadExactAsync.h"

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <cerrno>

namespace corvith {

namespace asio = boost::asio;

namespace {

// The outcome of one non-blocking system call: what it moved, or 0 when it would have had to wait.
// Errors, and the end of the stream for a read, are thrown as the asynchronous call would report them.
std::size_t Moved(ssize_t count) {
  if (count >= 0) return static_cast<std::size_t>(count);
  if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
  throw boost::system::system_error(errno, boost::system::system_category());
}

// What the connection holds now, up to the size of `buffer`; 0 when nothing has arrived.
std::size_t ReceiveArrived(asio::ip::tcp::socket& connection, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t count = ::recv(connection.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (count == 0) throw boost::system::system_error(asio::error::eof);
    if (count < 0 && errno == EINTR) continue;
    return Moved(count);
  }
}

}  // namespace

std::size_t SendWithoutWaiting(asio::ip::tcp::socket& connection, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  for (;;) {
    const ssize_t count = ::send(connection.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    return Moved(count);
  }
}

asio::awaitable<void> ReadExactAsync(asio::ip::tcp::socket& connection, std::span<std::uint8_t> buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    // A read of 0 bytes surfaces as boost::asio::error::eof.
    total += co_await connection.async_read_some(asio::buffer(buffer.data() + total, buffer.size() - total),
                                                 asio::use_awaitable);
  }
}

asio::awaitable<std::size_t> ReadSomeAsync(asio::ip::tcp::socket& connection, std::span<std::uint8_t> buffer) {
  co_return co_await connection.async_read_some(asio::buffer(buffer.data(), buffer.size()), asio::use_awaitable);
}

asio::awaitable<void> ReadRestAsync(asio::ip::tcp::socket& connection, std::span<std::uint8_t> buffer) {
  const std::size_t arrived = buffer.empty() ? 0 : ReceiveArrived(connection, buffer);
  if (arrived < buffer.size()) co_await ReadExactAsync(connection, buffer.subspan(arrived));
}

asio::awaitable<void> WriteAllAsync(asio::ip::tcp::socket& connection, std::span<const std::uint8_t> bytes) {
  const std::size_t sent = SendWithoutWaiting(connection, bytes);
  if (sent < bytes.size()) {
    co_await asio::async_write(connection, asio::buffer(bytes.data() + sent, bytes.size() - sent),
                               asio::use_awaitable);
  }
}

}  // namespace corvith
