/*
 * Turns configured text into the addresses the host binds. Parse cuts the text at semicolons and
 * passes each non-empty piece to ParseOne, which peels off the scheme, the closing slash and the
 * port, then maps what is left to a numeric IP. One bad piece throws and discards the whole list,
 * so a caller never gets part of it. FromEnvironment only supplies the text and checks nothing.
 */
#include "http/ListenAddresses.h"

#include <boost/asio/ip/address.hpp>

#include <cstdlib>
#include <stdexcept>

#include "common/Text.h"

namespace corvith::ListenAddresses {
namespace {

ListenAddress ParseOne(std::string_view url) {
  auto invalid = [&](std::string_view why) {
    return std::invalid_argument("Invalid listen address '" + std::string(url) + "': " + std::string(why));
  };
  // substr clamps to the text's length, so a URL shorter than the scheme fails the comparison
  // instead of throwing.
  const bool https = Text::ToLowerInvariant(url.substr(0, 8)) == "https://";
  if (!https && Text::ToLowerInvariant(url.substr(0, 7)) != "http://") throw invalid("expected http://host:port or https://host:port.");
  std::string_view rest = url.substr(https ? 8 : 7);
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
    if (rest.substr(slash) != "/") throw invalid("a path base is not supported.");
    rest = rest.substr(0, slash);
  }
  std::string_view host = rest;
  std::string_view portText;
  // Brackets are handled first because the colons inside an IPv6 address do not start a port:
  // "[::1]:8080" gives host "::1" and port text "8080".
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) throw invalid("unclosed IPv6 address.");
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') throw invalid("expected a port after the address.");
      portText = rest.substr(close + 2);
    }
  } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    portText = rest.substr(colon + 1);
  }
  // Also guards the rest.back() call below: an empty rest leaves an empty host and throws here.
  if (host.empty()) throw invalid("no host.");
  ListenAddress address{std::string(url), "0.0.0.0", static_cast<std::uint16_t>(https ? 443 : 80), https};
  if (!portText.empty() || rest.back() == ':') {
    // Checking for digits first refuses signs and spaces such as "+80", whatever ParseInteger
    // accepts.
    const bool digits = !portText.empty() && portText.find_first_not_of("0123456789") == std::string_view::npos;
    const auto port = digits ? Text::ParseInteger(portText, 0, 65535) : std::nullopt;
    if (!port) throw invalid("the port must be a number from 0 to 65535.");
    address.Port = static_cast<std::uint16_t>(*port);
  }
  if (Text::EqualsIgnoreCase(host, "localhost")) {
    address.Address = "127.0.0.1";
  } else if (host != "*" && host != "+") {
    boost::system::error_code error;
    const auto ip = boost::asio::ip::make_address(std::string(host), error);
    // Any other host name listens on every interface, as it cannot be bound by name.
    if (!error) address.Address = ip.to_string();
  }
  return address;
}

}  // namespace

std::string FromEnvironment() {
  const char* value = std::getenv("ASPNETCORE_URLS");
  return value && *value ? std::string(value) : std::string(kDefault);
}

std::vector<ListenAddress> Parse(std::string_view text) {
  const std::string original(text);
  std::vector<ListenAddress> addresses;
  while (true) {
    const auto semicolon = text.find(';');
    const std::string_view url = Text::Trim(text.substr(0, semicolon));
    if (!url.empty()) addresses.push_back(ParseOne(url));
    if (semicolon == std::string_view::npos) break;
    text = text.substr(semicolon + 1);
  }
  if (addresses.empty()) throw std::invalid_argument("No listen address in '" + original + "'.");
  return addresses;
}

}  // namespace corvith::ListenAddresses
