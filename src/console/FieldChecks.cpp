/*
 * Decides by syntax alone whether text can be an address, a host name or a web address; nothing is
 * resolved or contacted. IsHostOrIp tries the address parser first and falls back to the host-name
 * rules, which split the text at dots and test each label. IsWebAddress stands apart: it wants a
 * scheme and some host, but does not apply the host-name rules to that host.
 */
#include "console/FieldChecks.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <string>

namespace corvith::FieldChecks {
namespace {

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLabel(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  return std::ranges::all_of(label, [](char c) { return IsAsciiAlnum(c) || c == '-'; });
}

bool IsHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::string_view last;
  // Empty labels fail IsLabel, so "a..b" and a closing dot, as in "example.com.", are refused.
  for (std::string_view rest = host;;) {
    const auto dot = rest.find('.');
    last = rest.substr(0, dot);
    if (!IsLabel(last)) return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // "300.1.2.3" or "10.0.0" is a mistyped address, not a name: no top-level label is all digits.
  return !std::ranges::all_of(last, IsDigit);
}

// `prefix` must be lower-case, since only `text` is folded.
bool IsStartOf(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::ranges::equal(text.substr(0, prefix.size()), prefix,
                            [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
}

}  // namespace

bool IsHostOrIp(std::string_view host) {
  boost::system::error_code error;
  boost::asio::ip::make_address(std::string(host), error);
  return !error || IsHostName(host);
}

bool IsWebAddress(std::string_view address) {
  if (std::ranges::any_of(address, [](unsigned char c) { return c <= ' ' || c == 0x7F; })) return false;
  std::string_view rest;
  if (IsStartOf(address, "https://")) {
    rest = address.substr(8);
  } else if (IsStartOf(address, "http://")) {
    rest = address.substr(7);
  } else {
    return false;
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::string_view host = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  return !host.empty() && host.front() != ':';
}

}  // namespace corvith::FieldChecks
