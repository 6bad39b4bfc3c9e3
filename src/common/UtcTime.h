// UTC instants at 100-nanosecond resolution, and the injectable clock that gives the current one.
#pragma once

#include <chrono>
#include <cstdint>

namespace corvith {

using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using UtcTime = std::chrono::sys_time<Ticks>;

// Source of the current UTC time; tests substitute a manual clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual UtcTime UtcNow() const;

  // The process's real clock.
  static const Clock& System();
};

// A clock that stays where a test puts it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(UtcTime now) : now_(now) {}
  UtcTime UtcNow() const override { return now_; }
  void Set(UtcTime now) { now_ = now; }
  void Advance(Ticks by) { now_ += by; }

 private:
  UtcTime now_;
};

}  // namespace corvith
