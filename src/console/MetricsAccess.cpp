#include "console/MetricsAccess.h"

#include <boost/asio/ip/address.hpp>

#include <string>

#include "common/Crypto.h"
#include "common/Text.h"
#include "http/TrustedProxies.h"

namespace corvith::MetricsAccess {
namespace {

bool IsLoopback(const std::string& peerAddress) {
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(peerAddress, error);
  return !error && address.is_loopback();
}

// The token of an "Authorization: Bearer <token>" header (scheme ignoring case), or empty.
std::string_view BearerToken(const HttpRequest& request) {
  const std::string* header = request.Header("Authorization");
  if (!header) return {};
  const std::string_view value = Text::Trim(*header);
  constexpr std::string_view kScheme = "Bearer ";
  if (value.size() <= kScheme.size() || !Text::EqualsIgnoreCase(value.substr(0, kScheme.size()), kScheme)) return {};
  return Text::Trim(value.substr(kScheme.size()));
}

std::string Digest(std::string_view token) {
  const auto bytes = Crypto::HmacSha256("metrics token", token);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

bool MayRead(const HttpRequest& request, std::string_view token) {
  // A proxy on this host makes every client look local; a forwarded request is never taken for one.
  if (IsLoopback(request.PeerAddress) && !TrustedProxies::CarriesForwardingHeader(request)) return true;
  if (token.empty()) return false;
  const std::string_view offered = BearerToken(request);
  // Compared as keyed digests, so that the time taken tells nothing, not even the token's length.
  return !offered.empty() && Crypto::FixedTimeEquals(Digest(offered), Digest(token));
}

}  // namespace corvith::MetricsAccess
