// One registration exchange with the appliance, as every bridge does it: connect to its registration
// port, send one frame line, read the one reply line past the byte-order mark, disconnect.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace corvith {

class ApplianceChannel {
 public:
  struct Outcome {
    enum class Kind { Accepted, Refused, Unreachable, NoReply };
    Kind Result = Kind::Unreachable;
    // Refused: the appliance's reason (may be empty); Unreachable and NoReply: what went wrong.
    std::string Detail;
  };

  ApplianceChannel(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}

  const std::string& Host() const { return host_; }
  std::uint16_t Port() const { return port_; }

  // Sends `frameLine` (without its line break). Connecting, sending and reading each have 5 s.
  boost::asio::awaitable<Outcome> ExchangeAsync(std::string frameLine) const;

 private:
  std::string host_;
  std::uint16_t port_;
};

}  // namespace corvith
