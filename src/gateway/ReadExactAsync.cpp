#include "gateway/ReadExactAsync.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <cerrno>

namespace corvith {
namespace {

namespace asio = boost::asio;

template <class Token>
asio::awaitable<void> ReadAllAsync(asio::ip::tcp::socket& connection, std::span<std::uint8_t> buffer, Token token) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    // A read of 0 bytes surfaces as boost::asio::error::eof.
    total += co_await connection.async_read_some(asio::buffer(buffer.data() + total, buffer.size() - total), token);
  }
}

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

template <class Token>
asio::awaitable<void> ReadArrivedThenAwait(asio::ip::tcp::socket& connection, std::span<std::uint8_t> buffer,
                                           Token token) {
  const std::size_t arrived = buffer.empty() ? 0 : ReceiveArrived(connection, buffer);
  if (arrived < buffer.size()) co_await ReadAllAsync(connection, buffer.subspan(arrived), token);
}

template <class Token>
asio::awaitable<void> SendNowThenAwait(asio::ip::tcp::socket& connection, std::span<const std::uint8_t> bytes,
                                       Token token) {
  const std::size_t sent = SendWithoutWaiting(connection, bytes);
  if (sent < bytes.size()) {
    co_await asio::async_write(connection, asio::buffer(bytes.data() + sent, bytes.size() - sent), token);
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
  return ReadAllAsync(connection, buffer, asio::use_awaitable);
}

asio::awaitable<void> ReadExactAsync(asio::ip::tcp::socket& connection, std::span<std::uint8_t> buffer,
                                     asio::cancellation_slot cancel) {
  return ReadAllAsync(connection, buffer, asio::bind_cancellation_slot(cancel, asio::use_awaitable));
}

asio::awaitable<void> ReadRestAsync(asio::ip::tcp::socket& connection, std::span<std::uint8_t> buffer) {
  return ReadArrivedThenAwait(connection, buffer, asio::use_awaitable);
}

asio::awaitable<void> ReadRestAsync(asio::ip::tcp::socket& connection, std::span<std::uint8_t> buffer,
                                    asio::cancellation_slot cancel) {
  return ReadArrivedThenAwait(connection, buffer, asio::bind_cancellation_slot(cancel, asio::use_awaitable));
}

asio::awaitable<void> WriteAllAsync(asio::ip::tcp::socket& connection, std::span<const std::uint8_t> bytes) {
  return SendNowThenAwait(connection, bytes, asio::use_awaitable);
}

asio::awaitable<void> WriteAllAsync(asio::ip::tcp::socket& connection, std::span<const std::uint8_t> bytes,
                                    asio::cancellation_slot cancel) {
  return SendNowThenAwait(connection, bytes, asio::bind_cancellation_slot(cancel, asio::use_awaitable));
}

}  // namespace corvith
