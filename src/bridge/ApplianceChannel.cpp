/*
 * Sends one line to the appliance over a fresh TCP connection and sorts what happens into an
 * Outcome. Network errors are returned as outcomes, not thrown: those before the connection stands
 * are Unreachable, later ones NoReply, so a NoReply frame may still have arrived.
 */
#include "bridge/ApplianceChannel.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>

namespace corvith {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kLimit = std::chrono::seconds(5);
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The longest reply line read; the appliance's refusal reasons are far shorter.
constexpr std::size_t kMaxReplyBytes = 4096;

std::string Describe(const boost::system::error_code& error) {
  return error == beast::error::timeout ? "no answer within 5 s" : error.message();
}

}  // namespace

asio::awaitable<ApplianceChannel::Outcome> ApplianceChannel::ExchangeAsync(std::string frameLine) const {
  using Kind = Outcome::Kind;
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  boost::system::error_code error;
  tcp::resolver resolver(stream.get_executor());
  const auto endpoints = co_await resolver.async_resolve(host_, std::to_string(port_), tcp::resolver::numeric_service,
                                                         asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return Outcome{Kind::Unreachable, "cannot resolve " + host_ + ": " + error.message()};
  // The stream's limit starts here, so name resolution above is not covered by it.
  stream.expires_after(kLimit);
  co_await stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return Outcome{Kind::Unreachable, Describe(error)};

  frameLine += "\r\n";
  stream.expires_after(kLimit);
  co_await asio::async_write(stream, asio::buffer(frameLine), asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return Outcome{Kind::NoReply, Describe(error)};

  std::string received;
  char chunk[1024];
  // Set once for the whole loop: all chunks share the 5 s, and a reply that trickles in cannot
  // extend it.
  stream.expires_after(kLimit);
  // The size is checked before each read, so received can pass kMaxReplyBytes by up to one chunk.
  while (received.find('\n') == std::string::npos && received.size() <= kMaxReplyBytes) {
    const std::size_t count =
        co_await stream.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
    received.append(chunk, count);
    if (error) break;
  }
  if (received.starts_with(kByteOrderMark)) received.erase(0, kByteOrderMark.size());
  // Only a line with its break counts as an answer: "OK" followed by a close is NoReply, while
  // "OK\r\n" is Accepted.
  const auto end = received.find_first_of("\r\n");
  if (end == std::string::npos) {
    co_return Outcome{Kind::NoReply, error && error != asio::error::eof ? Describe(error)
                                                                         : "the appliance closed the connection without answering"};
  }
  received.resize(end);
  if (received == "OK") co_return Outcome{Kind::Accepted, {}};
  // "ERR|bad name" gives the reason "bad name", and a bare "ERR|" gives an empty one; "ERR"
  // without the bar falls through to NoReply.
  if (received.starts_with("ERR|")) co_return Outcome{Kind::Refused, received.substr(4)};
  co_return Outcome{Kind::NoReply, "unexpected answer: " + received.substr(0, 200)};
}

}  // namespace corvith
