/*
 * Passes one line per interval and counts those held back, adding the count to the next line
 * passed.
 */
#include "common/RateLimitedLine.h"

namespace corvith {

RateLimitedLine::RateLimitedLine(std::string unwritten, Clock::duration interval)
    : unwritten_(std::move(unwritten)), interval_(interval) {}

std::optional<std::string> RateLimitedLine::Take(std::string line) {
  const auto now = Clock::now();
  std::lock_guard guard(mutex_);
  // Held-back calls leave `last_` alone, so a steady stream still gets a line each interval.
  if (last_ && now - *last_ < interval_) {
    ++unwrittenCount_;
    return std::nullopt;
  }
  if (unwrittenCount_ > 0) {
    line += " (" + std::to_string(unwrittenCount_) + " more " + unwritten_ + " since the last such line)";
  }
  last_ = now;
  unwrittenCount_ = 0;
  return line;
}

}  // namespace corvith
