/*
 * Splits an absolute https URL into host, port and request target. Parse works from left to right:
 * forbidden bytes, the scheme, the authority, then the tail. Each rejection goes through Refuse,
 * which throws, so code after a check may rely on it having passed. HostHeader puts back the
 * brackets and port that Parse took off.
 */
#include "directory/HttpsUrl.h"

#include <stdexcept>

#include "common/Text.h"

namespace corvith {
namespace {

[[noreturn]] void Refuse(std::string_view text, std::string_view why) {
  throw std::invalid_argument("The directory endpoint '" + std::string(text) + "' " + std::string(why));
}

bool IsSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

}  // namespace

std::string HttpsUrl::HostHeader() const {
  std::string header = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  if (Port != 443) header += ":" + std::to_string(Port);
  return header;
}

HttpsUrl HttpsUrl::Parse(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) Refuse(text, "contains spaces or control characters.");

  const auto colon = text.find(':');
  // A colon alone is not enough: "localhost:8443" has one but no "://" after it, and a colon at 0
  // means an empty scheme.
  if (colon == std::string_view::npos || colon == 0 || text.substr(colon, 3) != "://")
    Refuse(text, "is not an absolute URL.");
  const std::string_view scheme = text.substr(0, colon);
  for (char c : scheme)
    if (!IsSchemeCharacter(c)) Refuse(text, "is not an absolute URL.");
  if (!Text::EqualsIgnoreCase(scheme, "https"))
    Refuse(text, "does not use https; the API key is only ever sent over https.");

  std::string_view rest = text.substr(colon + 3);
  // A query or fragment may follow the host directly, so all three characters end the authority;
  // an '@' behind them, as in "/?q=a@b", is then not taken for a user name.
  const auto authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) Refuse(text, "must not carry a user name or password.");

  HttpsUrl url;
  std::string_view portText;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) Refuse(text, "has an unclosed IPv6 address.");
    // In "[::1]:8443" the bracket closes at 4, so 3 characters are the host and ":8443" is left
    // for the port.
    url.Host = authority.substr(1, close - 1);
    const bool ipv6 = url.Host.find(':') != std::string::npos &&
                      url.Host.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
    if (!ipv6) Refuse(text, "has an invalid IPv6 address.");
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) Refuse(text, "is not an absolute URL.");
    if (!after.empty()) portText = after.substr(1);
    if (after == ":") Refuse(text, "has an empty port.");
  } else {
    // Splitting at the last colon leaves earlier ones in Host, so an unbracketed "::1:443" yields
    // "::1" and is refused below.
    const auto portColon = authority.rfind(':');
    url.Host = authority.substr(0, portColon);
    // Colons belong to an IPv6 address, which goes in brackets; brackets only around one.
    if (url.Host.find_first_of(":[]") != std::string::npos) Refuse(text, "has an invalid host.");
    if (portColon != std::string_view::npos) {
      portText = authority.substr(portColon + 1);
      if (portText.empty()) Refuse(text, "has an empty port.");
    }
  }
  if (url.Host.empty()) Refuse(text, "has no host.");
  if (!portText.empty()) {
    const bool digits = portText.find_first_not_of("0123456789") == std::string_view::npos;
    // Testing for digits first refuses a sign such as "+443"; the range refuses 0 and 65536 and
    // keeps the cast below lossless.
    const auto port = digits ? Text::ParseInteger(portText, 1, 65535) : std::nullopt;
    if (!port) Refuse(text, "has an invalid port.");
    url.Port = static_cast<std::uint16_t>(*port);
  }

  tail = tail.substr(0, tail.find('#'));  // a fragment is never sent
  // A tail of "?a=1#top" ends up as "/?a=1", and an empty one as "/".
  url.Target = tail.starts_with('/') ? std::string(tail) : "/" + std::string(tail);
  return url;
}

}  // namespace corvith
