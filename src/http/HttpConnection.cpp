#include "http/HttpConnection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "common/PeerAddress.h"

namespace corvith::HttpConnection {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
// Errors come back as values beside the result instead of being thrown, so each read and write
// must test its own error.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The status a failed read is answered with, or 0 when the connection just closes (the peer left,
// stalled or the read was cancelled).
int StatusForReadError(const beast::error_code& error) {
  // The named errors are tested before the category, because they belong to the same HTTP category
  // as bad_target and would otherwise all become 400. A timeout or socket error lies outside that
  // category and gives 0.
  if (error == http::error::header_limit) return 431;
  if (error == http::error::body_limit) return 413;
  if (error == http::error::end_of_stream || error == http::error::partial_message) return 0;
  return error.category() == http::make_error_code(http::error::bad_target).category() ? 400 : 0;
}

HttpRequest ToHttpRequest(http::request_parser<http::string_body>& parser, const asio::ip::address& peer, bool https,
                          const TrustedProxies& proxies) {
  auto& message = parser.get();
  HttpRequest request;
  request.PeerAddress = AddressText(peer);
  request.IsHttps = https;
  request.Method = std::string(message.method_string());
  request.Target = std::string(message.target());
  for (const auto& field : message) request.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.ClientAddress = proxies.ClientAddress(peer, request.Headers);
  request.HasBody = parser.chunked() || parser.content_length().value_or(0) > 0;
  request.Body = std::move(message.body());
  return request;
}

http::response<http::string_body> ToBeastResponse(HttpResponse& response, unsigned version, bool head, bool keepAlive) {
  http::response<http::string_body> message{static_cast<http::status>(response.Status), version};
  // Inserting rather than setting keeps repeated names, such as two Set-Cookie headers, as
  // separate fields.
  for (auto& [name, value] : response.Headers) message.insert(name, value);
  // Taken before the body is moved out. A HEAD answer to a 1200-byte page thus announces a length
  // of 1200 but carries no body.
  const auto length = response.Body.size();
  message.body() = head ? std::string() : std::move(response.Body);
  message.content_length(length);
  message.keep_alive(keepAlive);
  return message;
}

// Answers a request that cannot be served and ends the connection. What the client is still sending
// is read and dropped for a moment, so that closing does not reset the connection before the client
// has read the answer.
template <class Stream>
asio::awaitable<void> WriteStatusAndClose(Stream& stream, int status, const HttpLimits& limits) {
  HttpResponse answer = HttpResponse::Empty(status);
  auto message = ToBeastResponse(answer, 11, false, false);
  auto& tcp = beast::get_lowest_layer(stream);
  tcp.expires_after(limits.WriteTime);
  if (auto [error, bytes] = co_await http::async_write(stream, message, kTuple); error) co_return;
  beast::error_code ignored;
  // Closes only the sending half: the client sees the end of the answer while its own remaining
  // bytes can still be read.
  tcp.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  std::array<char, 8192> discard;
  std::size_t drained = 0;
  // Set once for the whole drain, not per read, so a client that keeps trickling bytes cannot
  // extend it. The byte bound in the loop ends a fast sender.
  tcp.expires_after(std::chrono::seconds(2));
  while (drained < limits.BodyBytes) {
    auto [error, bytes] = co_await stream.async_read_some(asio::buffer(discard), kTuple);
    if (error) break;
    drained += bytes;
  }
}

// The connection's stream, and whether it waits for a request (the only state a stop may cut short).
template <class StreamType>
struct ConnectionState {
  // Forwards whatever the stream type needs: a socket alone for plain TCP, a socket and a TLS
  // context for TLS.
  template <class... Arguments>
  explicit ConnectionState(Arguments&&... arguments) : Stream(std::forward<Arguments>(arguments)...) {}
  StreamType Stream;
  // Starts true so that a stop during the TLS handshake, before any request exists, cancels that
  // too.
  bool Idle = true;
};

// The IPv4 form of an IPv4-mapped peer; empty when the peer is gone already.
std::optional<asio::ip::address> PeerOf(const asio::ip::tcp::socket& socket) {
  boost::system::error_code error;
  const auto endpoint = socket.remote_endpoint(error);
  if (error) return std::nullopt;
  return Unmapped(endpoint.address());
}

// Returning from here, at any point, means the connection is over; the caller does the closing.
template <class Stream>
asio::awaitable<void> ServeRequestsAsync(ConnectionState<Stream>& state, HttpHandler& handler, StopSignal& stop,
                                         const DiagnosticLog& log, const TrustedProxies& proxies,
                                         const HttpLimits& limits) {
  constexpr bool https = std::is_same_v<Stream, TlsStream>;
  Stream& stream = state.Stream;
  auto& tcp = beast::get_lowest_layer(stream);
  const auto peer = PeerOf(tcp.socket());
  if (!peer) co_return;
  // Must be decided at compile time, because the plain stream has no async_handshake to compile
  // against.
  if constexpr (https) {
    tcp.expires_after(limits.HandshakeTime);
    if (auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple); error) co_return;
  }
  // Lives across requests: a read may take in the start of the next pipelined request, and those
  // bytes would be lost with a buffer per request.
  beast::flat_buffer buffer;
  while (true) {
    // A parser handles a single message, so each request gets a new one with its limits set before
    // reading.
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.HeaderBytes));
    parser.body_limit(limits.BodyBytes);

    // Waiting for the next request is the idle state: the stop signal ends it at once.
    if (stop.Fired()) co_return;
    // A stop that fires after the check above posts its cancel to this executor, where it finds
    // Idle true and ends the read.
    state.Idle = true;
    tcp.expires_after(limits.HeaderTime);
    auto [headerError, headerBytes] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    state.Idle = false;
    if (headerError) {
      if (const int status = StatusForReadError(headerError)) co_await WriteStatusAndClose(stream, status, limits);
      co_return;
    }
    auto& message = parser.get();
    const auto target = message.target();
    const bool validTarget = !target.empty() && (target.front() == '/' || target == "*");
    // Host is mandatory from HTTP/1.1 on, so a 1.0 request without it passes.
    if (!validTarget || (message.version() >= 11 && message.find(http::field::host) == message.end())) {
      co_await WriteStatusAndClose(stream, 400, limits);
      co_return;
    }
    // Such a client may hold back its body until it gets this interim answer, so it must go out
    // before the body is read.
    if (beast::iequals(message[http::field::expect], "100-continue")) {
      http::response<http::empty_body> proceed{http::status::continue_, message.version()};
      tcp.expires_after(limits.WriteTime);
      if (auto [error, bytes] = co_await http::async_write(stream, proceed, kTuple); error) co_return;
    }
    tcp.expires_after(limits.BodyTime);
    // Continues with the same parser and buffer, which already hold the headers and perhaps part
    // of the body.
    if (auto [error, bytes] = co_await http::async_read(stream, buffer, parser, kTuple); error) {
      if (const int status = StatusForReadError(error)) co_await WriteStatusAndClose(stream, status, limits);
      co_return;
    }

    const unsigned version = message.version();
    const bool head = message.method() == http::verb::head;
    const bool keepAlive = message.keep_alive();
    HttpRequest request = ToHttpRequest(parser, *peer, https, proxies);
    HttpResponse response;
    try {
      response = co_await handler.HandleAsync(request);
    } catch (const std::exception& error) {
      log.Write(LogLevel::Error, "Corvith.Web.Host", 1, "UnhandledException",
                "An unhandled exception has occurred while executing " + request.Method + " " + request.Target +
                    ": " + error.what());
      // The request has been read completely by now, so the connection can stay open after a 500.
      response = HttpResponse::Empty(500);
    }
    // The stop is checked again after the handler, so one that fired meanwhile makes this the last
    // answer, marked as closing.
    auto answer = ToBeastResponse(response, version, head, keepAlive && !stop.Fired());
    tcp.expires_after(limits.WriteTime);
    if (auto [error, bytes] = co_await http::async_write(stream, answer, kTuple); error) co_return;
    if (!answer.keep_alive()) co_return;
  }
}

template <class Stream, class... Arguments>
asio::awaitable<void> ServeStreamAsync(HttpHandler& handler, StopSignal& stop, const DiagnosticLog& log,
                                       const TrustedProxies& proxies, const HttpLimits& limits,
                                       Arguments&&... arguments) {
  // Shared with the posted stop callback, which may run after this coroutine has finished and
  // still needs a live stream.
  auto state = std::make_shared<ConnectionState<Stream>>(std::forward<Arguments>(arguments)...);
  const auto executor = co_await asio::this_coro::executor;
  // One subscription per connection rather than one wait per request: on stop, an idle connection's
  // pending read is cancelled on the connection's own executor.
  StopSignal::Subscription closeWhenIdle(stop, [state, executor] {
    asio::post(executor, [state] {
      // Read on the connection's executor, where the loop also writes it, so a plain bool is
      // enough.
      if (state->Idle) beast::get_lowest_layer(state->Stream).cancel();
    });
  });
  // Catching here lets the closing steps below run after an exception as well.
  try {
    co_await ServeRequestsAsync(*state, handler, stop, log, proxies, limits);
  } catch (const std::exception& error) {
    log.Write(LogLevel::Debug, "Corvith.Web.Host", 2, "ConnectionError", error.what());
  }
  auto& tcp = beast::get_lowest_layer(state->Stream);
  beast::error_code ignored;
  tcp.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  tcp.close();
}

}  // namespace

// The limits and the TLS context are held by value in this coroutine's frame for the whole
// connection; the handler, stop signal, log and proxies are references that must outlive it.
asio::awaitable<void> ServeAsync(asio::ip::tcp::socket socket, HttpHandler& handler, StopSignal& stop,
                                 const DiagnosticLog& log, const TrustedProxies& proxies, HttpLimits limits,
                                 std::shared_ptr<asio::ssl::context> tls) {
  if (tls) {
    co_await ServeStreamAsync<TlsStream>(handler, stop, log, proxies, limits, std::move(socket), *tls);
  } else {
    co_await ServeStreamAsync<beast::tcp_stream>(handler, stop, log, proxies, limits, std::move(socket));
  }
}

}  // namespace corvith::HttpConnection
