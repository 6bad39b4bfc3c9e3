// A console line about something that may happen many times a second (a refused connection, a throttled
// login): written at most once per interval, with how many occurrences went unwritten since the last one.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvith {

class RateLimitedLine {
 public:
  using Clock = std::chrono::steady_clock;

  // `unwritten` names the occurrences in the count ("refused", "throttled").
  explicit RateLimitedLine(std::string unwritten, Clock::duration interval = std::chrono::seconds(1));

  // For one occurrence described by `line`: the line to write now, or nothing while the last one is
  // younger than the interval. Thread-safe.
  std::optional<std::string> Take(std::string line);

 private:
  const std::string unwritten_;
  const Clock::duration interval_;
  std::mutex mutex_;
  std::optional<Clock::time_point> last_;
  std::size_t unwrittenCount_ = 0;
};

}  // namespace corvith
