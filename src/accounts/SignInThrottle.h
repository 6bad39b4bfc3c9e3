// Slows password guessing: failed sign-ins are counted per source address and per user name, and so are
// attempts still being checked (parallel guesses count before their answers). After a few free
// failures, attempts on that address or name are spaced out by a delay that doubles with each further
// failure up to a ceiling; an attempt that would have to wait longer than kLongestWait is refused
// unchecked. A successful sign-in clears both counts. The table is bounded and forgets a key
// kForgetAfter after its last attempt, dropping the stalest key when full.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/UtcTime.h"

namespace corvith {

class SignInThrottle {
 public:
  static constexpr int kFreeFailures = 5;
  static constexpr Ticks kFirstDelay = std::chrono::seconds(1);
  static constexpr Ticks kLongestDelay = std::chrono::seconds(30);
  static constexpr Ticks kLongestWait = std::chrono::seconds(30);
  static constexpr Ticks kForgetAfter = std::chrono::minutes(15);
  static constexpr std::size_t kDefaultCapacity = 10'000;

  explicit SignInThrottle(const Clock& clock, std::size_t capacity = kDefaultCapacity)
      : clock_(clock), capacity_(capacity) {}

  // How long this attempt waits before its password is checked (zero: at once); empty when it is
  // refused unchecked. An admitted attempt holds its turn and counts as a failure until it is recorded
  // with RecordFailure or RecordSuccess. `username` is empty when the request carries none.
  std::optional<Ticks> Admit(std::string_view address, const std::optional<std::string>& username);
  void RecordFailure(std::string_view address, const std::optional<std::string>& username);
  void RecordSuccess(std::string_view address, const std::optional<std::string>& username);

  // The spacing after `failures` failures.
  static Ticks DelayAfter(int failures);
  std::size_t Size() const;

 private:
  struct Entry {
    int Failures = 0;
    int Checking = 0;  // admitted attempts not yet recorded
    UtcTime NextAttemptUtc{};
    UtcTime LastAttemptUtc{};
  };

  // The live entry for the key, or nullptr (a stale one is dropped).
  Entry* Find(const std::string& key, UtcTime now);
  Entry& FindOrAdd(const std::string& key, UtcTime now);

  const Clock& clock_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace corvith
