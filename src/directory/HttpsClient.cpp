/*
 * Sends one HTTPS POST per call over a new connection and returns the answer, whatever its status.
 * PostAsync checks the headers and moves to a strand, where RaceAsync runs ExchangeAsync against a
 * timer and the stop signal. ExchangeAsync resolves, connects, shakes hands, writes and reads, and
 * throws a message of its own for each step that fails. Capture turns that exception into a value
 * so that it survives the race, and RaceAsync throws it again afterwards.
 */
#include "directory/HttpsClient.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <optional>
#include <stdexcept>

#include "common/RunOn.h"

namespace corvith {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Delivers the error code as the first tuple element instead of throwing, so each step can word
// its own failure.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

std::string Where(const HttpsUrl& url) {
  // A colon in the host means an IPv6 address, which needs brackets to keep it apart from the
  // port: "::1" with 443 becomes "[::1]:443".
  const bool ipv6 = url.Host.find(':') != std::string::npos;
  return (ipv6 ? "[" + url.Host + "]" : url.Host) + ":" + std::to_string(url.Port);
}

// Why the TLS handshake failed, with the certificate check's own reason when that was the cause.
std::string HandshakeFailure(SSL* connection, const boost::system::error_code& error) {
  std::string message = error.message();
  // Stays X509_V_OK when the handshake failed for another reason, such as a dropped connection;
  // then the error's message stands alone.
  const long verifyResult = SSL_get_verify_result(connection);
  if (verifyResult != X509_V_OK) message += " (" + std::string(X509_verify_cert_error_string(verifyResult)) + ")";
  return message;
}

// The outcome of an exchange as a value: the race below waits for the first operation that completes
// without an exception, so a failed exchange must not throw until the race is over.
struct Attempt {
  // Set on success only; when it is empty, Failure holds the message.
  std::optional<HttpsResponse> Response;
  std::string Failure;
};

asio::awaitable<Attempt> Capture(asio::awaitable<HttpsResponse> exchange) {
  try {
    HttpsResponse response = co_await std::move(exchange);
    co_return Attempt{std::move(response), {}};
  } catch (const std::exception& error) {
    co_return Attempt{std::nullopt, error.what()};
  }
}

// A CR or LF would end the header line early and let the rest of the value pass as further
// headers. The message names the header but not its value, which may be a key.
void CheckHeaderValue(const std::string& name, const std::string& value) {
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0')
      throw std::runtime_error("The value of the header '" + name + "' contains characters that cannot be sent.");
}

}  // namespace

HttpsClient::HttpsClient(HttpsLimits limits)
    : limits_(limits), tls_(std::make_unique<ssl::context>(ssl::context::tls_client)) {
  // Refuses protocol versions older than TLS 1.2.
  SSL_CTX_set_min_proto_version(tls_->native_handle(), TLS1_2_VERSION);
  tls_->set_default_verify_paths();  // the system trust store; SSL_CERT_FILE and SSL_CERT_DIR apply
  // Without this a client context would accept a certificate from any issuer.
  tls_->set_verify_mode(ssl::verify_peer);
}

// Defined here, where ssl::context is a complete type, as the deleter of tls_ requires.
HttpsClient::~HttpsClient() = default;

// The arguments are taken by value and so live in this coroutine's frame, which lets RaceAsync
// work with references to them until it ends.
asio::awaitable<HttpsResponse> HttpsClient::PostAsync(HttpsUrl url, HttpHeaderList headers, std::string contentType,
                                                      std::string body, StopSignal& stop) {
  for (const auto& [name, value] : headers) CheckHeaderValue(name, value);
  // The exchange, its time limit and the stop signal race on one strand, so that cancelling the losers
  // never runs concurrently with their own completion on another I/O thread.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await RunOnAsync(strand, RaceAsync(url, headers, contentType, body, stop));
}

asio::awaitable<HttpsResponse> HttpsClient::RaceAsync(const HttpsUrl& url, const HttpHeaderList& headers,
                                                      const std::string& contentType, std::string& body,
                                                      StopSignal& stop) {
  // One absolute deadline covers all steps together, from resolving to the last byte of the
  // answer, so slow steps cannot each use up a full timeout.
  const auto deadline = std::chrono::steady_clock::now() + limits_.Timeout;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  // The index of the outcome follows the order of the operands: 0 for the exchange, 1 for the
  // timer, 2 for the stop signal. Reordering them means changing the tests below.
  auto outcome = co_await (Capture(ExchangeAsync(url, headers, contentType, std::move(body), deadline)) ||
                           timer.async_wait(asio::use_awaitable) || stop.WaitAsync());
  if (outcome.index() == 1) {
    // The cast drops fractions: a limit of 2500 ms is reported as 2 seconds.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits_.Timeout).count();
    throw std::runtime_error("The request to " + Where(url) + " did not complete within " + std::to_string(seconds) +
                             " seconds.");
  }
  if (outcome.index() == 2)
    throw std::runtime_error("The request to " + Where(url) + " was cancelled: the appliance is stopping.");
  Attempt attempt = std::get<0>(std::move(outcome));
  // The race is over, so the failure may be thrown now; it arrives as a std::runtime_error
  // whatever its type was before.
  if (!attempt.Response) throw std::runtime_error(attempt.Failure);
  co_return std::move(*attempt.Response);
}

asio::awaitable<HttpsResponse> HttpsClient::ExchangeAsync(const HttpsUrl& url, const HttpHeaderList& headers,
                                                          std::string_view contentType, std::string body,
                                                          std::chrono::steady_clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolveError, endpoints] = co_await resolver.async_resolve(url.Host, std::to_string(url.Port), kAwait);
  if (resolveError) throw std::runtime_error("Could not resolve '" + url.Host + "': " + resolveError.message());

  beast::ssl_stream<beast::tcp_stream> stream(executor, *tls_);
  auto& socket = beast::get_lowest_layer(stream);
  socket.expires_at(deadline);  // also bounds each step should cancellation not reach it
  // The certificate must name the host: OpenSSL checks the name (or address) during the handshake.
  SSL* connection = stream.native_handle();
  boost::system::error_code notAnAddress;
  asio::ip::make_address(url.Host, notAnAddress);
  const bool hostSet = notAnAddress
                           ? SSL_set_tlsext_host_name(connection, url.Host.c_str()) == 1 &&
                                 SSL_set1_host(connection, url.Host.c_str()) == 1
                           : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection), url.Host.c_str()) == 1;
  if (!hostSet) throw std::runtime_error("Could not set up the TLS checks for '" + url.Host + "'.");

  // Tries the resolved endpoints in turn and fails only when none of them accepts.
  auto [connectError, endpoint] = co_await socket.async_connect(endpoints, kAwait);
  if (connectError) throw std::runtime_error("Could not connect to " + Where(url) + ": " + connectError.message());
  auto [handshakeError] = co_await stream.async_handshake(ssl::stream_base::client, kAwait);
  if (handshakeError)
    throw std::runtime_error("The TLS handshake with " + Where(url) +
                             " failed: " + HandshakeFailure(stream.native_handle(), handshakeError));

  http::request<http::string_body> request{http::verb::post, url.Target, 11};
  request.set(http::field::host, url.HostHeader());
  request.set(http::field::user_agent, "Corvith-Login-Appliance");
  // Tells the server to close after its answer, since each call opens its own connection.
  request.set(http::field::connection, "close");
  request.set(http::field::content_type, contentType);
  // `set` replaces a field of the same name, so the caller's headers win over those above.
  for (const auto& [name, value] : headers) request.set(name, value);
  request.body() = std::move(body);
  // Derives Content-Length from the body, so it must follow the line that sets the body.
  request.prepare_payload();
  auto [writeError, written] = co_await http::async_write(stream, request, kAwait);
  if (writeError) throw std::runtime_error("Sending to " + Where(url) + " failed: " + writeError.message());

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Has to be set before reading, so that an oversized answer stops the read instead of filling
  // memory.
  parser.body_limit(limits_.MaxBodyBytes);
  auto [readError, read] = co_await http::async_read(stream, buffer, parser, kAwait);
  // Tested ahead of the general read error so that the message can name the limit.
  if (readError == http::error::body_limit)
    throw std::runtime_error("The answer from " + Where(url) + " is larger than " +
                             std::to_string(limits_.MaxBodyBytes) + " bytes.");
  if (readError) throw std::runtime_error("Reading the answer from " + Where(url) + " failed: " + readError.message());

  // Moves the message out of the parser. An error status such as 500 is returned like any other;
  // judging it is left to the caller.
  auto response = parser.release();
  // The answer is complete; the connection is not reused, so it closes without a TLS close exchange.
  co_return HttpsResponse{static_cast<int>(response.result_int()),
                          std::string(response[http::field::content_type]), std::move(response.body())};
}

}  // namespace corvith
