// The web host's own view of one HTTP request and its response, free of the transport, so that
// routing, sessions, binding and handlers are plain functions that tests can call directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvith {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string Method;  // as sent ("GET", "POST", ...)
  std::string Target;  // the request target as sent: path and query
  HttpHeaders Headers;
  std::string Body;
  bool HasBody = false;  // it declared a length above zero or came in chunks
  bool IsHttps = false;
  std::string PeerAddress;  // the connection's peer IP address as text (IPv4-mapped addresses in IPv4 form)
  // The client's IP address in the same form: the peer's, or the one a trusted proxy forwarded.
  std::string ClientAddress;

  // The raw path (before any "?") and the raw query (from the "?" on, or empty).
  std::string_view Path() const;
  std::string_view Query() const;
  // The first header with this name, ignoring case; nullptr when absent.
  const std::string* Header(std::string_view name) const;
  // The first query parameter with this name (ignoring case), percent-decoded.
  std::optional<std::string> QueryParameter(std::string_view name) const;
};

struct HttpResponse {
  int Status = 200;
  HttpHeaders Headers;
  std::string Body;

  static HttpResponse Empty(int status) { return HttpResponse{status, {}, {}}; }
  void AddHeader(std::string name, std::string value) { Headers.emplace_back(std::move(name), std::move(value)); }
  const std::string* Header(std::string_view name) const;
};

namespace Url {

// Decodes %XX escapes (and leaves malformed ones as they are); '+' stays '+'.
std::string PercentDecode(std::string_view text);
// Escapes everything but the unreserved characters (letters, digits, "-._~") as %XX, upper case.
std::string EscapeDataString(std::string_view text);

}  // namespace Url

}  // namespace corvith
