#include "federation/PublicHostAddresses.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "common/PeerAddress.h"

namespace corvith {
namespace {

namespace ip = boost::asio::ip;

// Long enough that a shard's heartbeats share one lookup, short enough that a DNS change takes effect
// within a heartbeat or two. Failures are remembered as long, so a broken name is not looked up per frame.
constexpr auto kRemembered = std::chrono::seconds(60);

}  // namespace

PublicHostAddresses::PublicHostAddresses(const Clock& clock, Lookup lookup)
    : clock_(clock), lookup_(std::move(lookup)) {}

std::vector<ip::address> PublicHostAddresses::Resolve(const std::string& host) {
  // An IPv6 address may be written in brackets, as in URLs.
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  boost::system::error_code error;
  const ip::address literal = ip::make_address(bracketed ? host.substr(1, host.size() - 2) : host, error);
  if (!error) return {Unmapped(literal)};

  const UtcTime now = clock_.UtcNow();
  {
    std::lock_guard guard(mutex_);
    const auto known = answers_.find(host);
    if (known != answers_.end() && known->second.Expires > now) return known->second.Addresses;
  }
  std::vector<ip::address> addresses = lookup_(host);
  for (auto& address : addresses) address = Unmapped(address);
  std::lock_guard guard(mutex_);
  // Only the hosts of the key store's shards are ever looked up; stale answers go as new ones come.
  std::erase_if(answers_, [&](const auto& entry) { return entry.second.Expires <= now; });
  answers_[host] = Answer{addresses, now + kRemembered};
  return addresses;
}

std::vector<ip::address> PublicHostAddresses::SystemLookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<ip::address> addresses;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    ip::address address;
    if (entry->ai_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      address = ip::address_v4(ntohl(v4->sin_addr.s_addr));
    } else if (entry->ai_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      ip::address_v6::bytes_type bytes;
      std::copy_n(v6->sin6_addr.s6_addr, bytes.size(), bytes.begin());
      address = ip::address_v6(bytes);
    } else {
      continue;
    }
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  return addresses;
}

}  // namespace corvith
