// Slows password guessing. Failed sign-ins are counted per source address and per source address and
// user name together: after a few free failures, attempts on that key are spaced out by a delay that
// doubles with each further failure up to a ceiling, and an attempt that would have to wait longer than
// kLongestWait is refused unchecked. A user name alone never slows anyone: guesses at "admin" from one
// address leave the real admin's sign-ins from another address alone. The address gets more free
// failures than one user name from it, as an office behind one NAT shares it.
//
// Sign-ins still being checked are not failures, but no more than kMostChecking of one address are
// checked at once, so that a burst of parallel guesses cannot pass before the first answers come back;
// the rest wait for a place (Busy) rather than being refused. A success clears its user name's count
// on that address; an address's failures are forgotten kForgetAfter after the last one. The table is
// bounded, dropping the stalest key when full.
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
  struct Entry;

 public:
  static constexpr int kFreeFailures = 5;          // per address and user name
  static constexpr int kFreeAddressFailures = 10;  // per address, over all user names
  static constexpr int kMostChecking = 4;          // per address
  static constexpr Ticks kFirstDelay = std::chrono::seconds(1);
  static constexpr Ticks kLongestDelay = std::chrono::seconds(30);
  static constexpr Ticks kLongestWait = std::chrono::seconds(30);
  static constexpr Ticks kForgetAfter = std::chrono::minutes(15);
  static constexpr std::size_t kDefaultCapacity = 10'000;

  explicit SignInThrottle(const Clock& clock, std::size_t capacity = kDefaultCapacity)
      : clock_(clock), capacity_(capacity) {}

  // One admitted sign-in: it holds a place among its address's checks until its outcome is recorded.
  // One that ends unrecorded (its request was abandoned) counts as a failure.
  class Attempt {
   public:
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&&) = delete;
    Attempt(const Attempt&) = delete;
    ~Attempt();

    // How long to wait before checking the password (zero: at once).
    Ticks Wait() const { return wait_; }
    void Succeeded();
    void Failed();

   private:
    friend class SignInThrottle;
    Attempt(SignInThrottle& throttle, std::string address, std::optional<std::string> username, Ticks wait)
        : throttle_(&throttle), address_(std::move(address)), username_(std::move(username)), wait_(wait) {}

    SignInThrottle* throttle_;  // null once recorded
    std::string address_;
    std::optional<std::string> username_;
    Ticks wait_;
  };

  struct Admission {
    std::optional<Attempt> Admitted;  // empty: refused, unchecked
    bool Busy = false;                // refused only for now: the address has kMostChecking checks running
  };

  // `username` is empty when the request carries none.
  Admission Admit(std::string_view address, const std::optional<std::string>& username);

  // The spacing after `failures` failures of a key that has `free` free ones.
  static Ticks DelayAfter(int failures, int free = kFreeFailures);
  std::size_t Size() const;

 private:
  struct Entry {
    int Failures = 0;
    int Checking = 0;  // admitted attempts not yet recorded
    UtcTime NextAttemptUtc{};
    UtcTime LastFailureUtc{};
  };

  void Record(std::string_view address, const std::optional<std::string>& username, bool succeeded);
  // The live entry for the key, or nullptr (one with nothing left to remember is dropped).
  Entry* Find(const std::string& key, UtcTime now);
  Entry& FindOrAdd(const std::string& key, UtcTime now);

  const Clock& clock_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace corvith
