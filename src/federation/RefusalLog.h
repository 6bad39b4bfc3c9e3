// The console lines of refused registration frames, bounded in size and in rate: anyone can send frames,
// and an unbounded line per refusal would let one sender fill the console. Each source address gets at
// most a few lines per ten seconds; what it sent beyond them is summed up in one line once its window
// has ended (printed with the next refusal that arrives from anyone).
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "common/UtcTime.h"

namespace corvith {

class RefusalLog {
 public:
  explicit RefusalLog(const Clock& clock = Clock::System()) : clock_(clock) {}

  // Prints "[Registry] Rejected '<name>': <reason>" (both shortened when long) unless `source` has used
  // up its lines for the current window.
  void Write(const boost::asio::ip::address& source, std::string_view shardName, std::string_view reason);

  static constexpr std::size_t kLinesPerWindow = 5;
  static constexpr auto kWindow = std::chrono::seconds(10);
  static constexpr std::size_t kMaxNameCharacters = 64;
  static constexpr std::size_t kMaxReasonCharacters = 320;

 private:
  struct Window {
    UtcTime Start{};
    std::size_t Printed = 0;
    std::size_t Withheld = 0;
  };

  const Clock& clock_;
  std::mutex mutex_;
  std::map<boost::asio::ip::address, Window> windows_;
};

}  // namespace corvith
