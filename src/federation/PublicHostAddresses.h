// The addresses of a shard's public host as the key store names it: an IP address as written, or a host
// name resolved by the system resolver and remembered for a minute, so that heartbeats rarely wait on
// DNS. Blocking: call it off the I/O threads.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/UtcTime.h"

namespace corvith {

class PublicHostAddresses {
 public:
  using Lookup = std::function<std::vector<boost::asio::ip::address>(const std::string& host)>;

  // `lookup` resolves a host name (empty when it cannot); the system resolver by default.
  explicit PublicHostAddresses(const Clock& clock = Clock::System(), Lookup lookup = SystemLookup);

  // The host's addresses, IPv4-mapped IPv6 ones as IPv4; empty when the host cannot be resolved.
  std::vector<boost::asio::ip::address> Resolve(const std::string& host);

  static std::vector<boost::asio::ip::address> SystemLookup(const std::string& host);

 private:
  struct Answer {
    std::vector<boost::asio::ip::address> Addresses;
    UtcTime Expires;
  };

  const Clock& clock_;
  Lookup lookup_;
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
};

}  // namespace corvith
