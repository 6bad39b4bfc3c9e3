#include "http/TrustedProxies.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

#include "common/PeerAddress.h"
#include "common/Text.h"

namespace corvith {
namespace {

namespace ip = boost::asio::ip;

std::optional<ip::address> ParseAddress(std::string_view text) {
  boost::system::error_code error;
  const auto address = ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  return Unmapped(address);
}

// Whether the first `length` bits of the two byte arrays agree.
template <std::size_t N>
bool SamePrefix(const std::array<unsigned char, N>& a, const std::array<unsigned char, N>& b, unsigned length) {
  for (std::size_t i = 0; i < N && length > 0; ++i) {
    const unsigned bits = std::min(length, 8u);
    const auto mask = static_cast<unsigned char>(0xFF << (8 - bits));
    if ((a[i] & mask) != (b[i] & mask)) return false;
    length -= bits;
  }
  return true;
}

// An address as a proxy writes it into a forwarding header: bare, "[v6]" or with a port ("v4:port",
// "[v6]:port"), in Forwarded also quoted. Empty for anything else ("unknown", obfuscated names).
std::optional<ip::address> ParseForwardedAddress(std::string_view text) {
  text = Text::Trim(text);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return ParseAddress(text.substr(1, close - 1));
  }
  if (auto address = ParseAddress(text)) return address;
  const auto colon = text.find(':');
  if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos)
    return ParseAddress(text.substr(0, colon));  // IPv4 with a port
  return std::nullopt;
}

// The items of a comma-separated header list, over every header of that name, in order.
std::vector<std::string_view> ListItems(const HttpHeaders& headers, std::string_view name) {
  std::vector<std::string_view> items;
  for (const auto& [field, value] : headers) {
    if (!Text::EqualsIgnoreCase(field, name)) continue;
    std::string_view rest = value;
    while (true) {
      const auto comma = rest.find(',');
      items.push_back(Text::Trim(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return items;
}

// The for= value of one Forwarded element ("for=192.0.2.1;proto=https"), or empty text.
std::string_view ForParameter(std::string_view element) {
  while (!element.empty()) {
    const auto semicolon = element.find(';');
    const std::string_view pair = Text::Trim(element.substr(0, semicolon));
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && Text::EqualsIgnoreCase(Text::Trim(pair.substr(0, equals)), "for"))
      return Text::Trim(pair.substr(equals + 1));
    if (semicolon == std::string_view::npos) break;
    element.remove_prefix(semicolon + 1);
  }
  return {};
}

}  // namespace

TrustedProxies TrustedProxies::Parse(std::string_view text) {
  TrustedProxies proxies;
  std::string entry;
  const auto add = [&] {
    if (entry.empty()) return;
    const auto slash = entry.find('/');
    const std::string_view addressText = std::string_view(entry).substr(0, slash);
    const auto network = ParseAddress(addressText);
    // An IPv4-mapped network is the IPv4 network it maps: its length counts from bit 96.
    const bool mapped = network && network->is_v4() && addressText.find(':') != std::string_view::npos;
    const std::int64_t bits = network && network->is_v4() && !mapped ? 32 : 128;
    const auto length = slash == std::string::npos
                            ? std::optional(bits)
                            : Text::ParseInteger(std::string_view(entry).substr(slash + 1), mapped ? 96 : 0, bits);
    if (!network || !length)
      throw std::invalid_argument("TRUSTED_PROXIES: '" + entry + "' is neither an IP address nor a CIDR range.");
    proxies.ranges_.push_back({*network, static_cast<unsigned>(*length - (mapped ? 96 : 0))});
    entry.clear();
  };
  for (const char c : text) {
    if (c == ',' || c == ' ' || c == '\t') {
      add();
    } else {
      entry += c;
    }
  }
  add();
  return proxies;
}

bool TrustedProxies::Contains(const ip::address& address) const {
  const ip::address plain = Unmapped(address);
  return std::any_of(ranges_.begin(), ranges_.end(), [&](const Range& range) {
    if (plain.is_v4() != range.Network.is_v4()) return false;
    return plain.is_v4() ? SamePrefix(plain.to_v4().to_bytes(), range.Network.to_v4().to_bytes(), range.PrefixLength)
                         : SamePrefix(plain.to_v6().to_bytes(), range.Network.to_v6().to_bytes(), range.PrefixLength);
  });
}

std::string TrustedProxies::ClientAddress(const ip::address& peer, const HttpHeaders& headers) const {
  ip::address client = Unmapped(peer);
  if (!Contains(client)) return AddressText(client);
  std::vector<std::string_view> hops = ListItems(headers, "X-Forwarded-For");
  if (hops.empty()) {
    hops = ListItems(headers, "Forwarded");
    for (auto& hop : hops) hop = ForParameter(hop);
  }
  // From the nearest hop outwards, while the hop is a trusted proxy itself; an entry that is not an
  // address ends the walk at the last proxy that was believed.
  for (auto hop = hops.rbegin(); hop != hops.rend() && Contains(client); ++hop) {
    const auto address = ParseForwardedAddress(*hop);
    if (!address) break;
    client = *address;
  }
  return AddressText(client);
}

bool TrustedProxies::CarriesForwardingHeader(const HttpRequest& request) {
  constexpr std::string_view kHeaders[] = {"Forwarded",        "X-Forwarded-For", "X-Forwarded-Host",
                                           "X-Forwarded-Proto", "X-Real-IP",       "Via"};
  return std::any_of(std::begin(kHeaders), std::end(kHeaders),
                     [&](std::string_view name) { return request.Header(name) != nullptr; });
}

}  // namespace corvith
