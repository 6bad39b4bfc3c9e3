// Slows down password guessing through the appliance, which the shards' own limiters cannot see past
// (every login reaches them from the appliance's address). Per source address it bounds the rate of
// login requests, and it answers repeated failed logins (no shard accepted) only after a growing delay,
// counted per address and, at a lower threshold, per address and account name. It is keyed by the
// source, never by the account alone: a stranger elsewhere cannot slow a player down, let alone lock
// them out. Shared by every session thread; memory stays bounded whatever the sources.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvith {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Policy {
    // Login requests per address: a bucket of Burst, refilled at LoginsPerMinute.
    double LoginsPerMinute = 30;
    double Burst = 10;
    // Failures answered at once, per address and per address and account; each one beyond waits
    // FirstDelay, twice that, and so on up to LongestDelay. Failures are forgotten after FailureMemory
    // without one.
    std::size_t FreeFailuresPerAddress = 5;
    std::size_t FreeFailuresPerAccount = 3;
    Clock::duration FirstDelay = std::chrono::seconds(1);
    Clock::duration LongestDelay = std::chrono::seconds(30);
    Clock::duration FailureMemory = std::chrono::minutes(10);
    // Sources remembered at most; past it, those that carry no restriction are forgotten first.
    std::size_t MostEntries = 65536;
  };

  explicit LoginThrottle(Policy policy);

  // Takes one login request from `source` out of its bucket: false when the address is over its rate.
  bool TryAdmit(const boost::asio::ip::address& source, Clock::time_point now = Clock::now());
  // Counts a failed login of `account` from `source` and returns how long to wait before answering it.
  Clock::duration CountFailure(const boost::asio::ip::address& source, std::string_view account,
                               Clock::time_point now = Clock::now());
  // A login of `account` from `source` was accepted: its failures from there are forgotten.
  void CountSuccess(const boost::asio::ip::address& source, std::string_view account);

  std::size_t EntryCount() const;

 private:
  struct Entry {
    double Tokens = 0;
    Clock::time_point Refilled;
    std::size_t Failures = 0;
    Clock::time_point LastFailure;
  };
  // A part of the entries with its own lock, chosen by the key's hash, so that session threads seldom meet.
  struct Part {
    mutable std::mutex Mutex;
    std::unordered_map<std::string, Entry> Entries;
  };
  static constexpr std::size_t kParts = 16;

  Part& PartOf(const std::string& key);
  // The entry for `key`, made room for when the part is full. Under the part's lock.
  Entry& Find(Part& part, const std::string& key, Clock::time_point now);
  void Refill(Entry& entry, Clock::time_point now) const;
  bool Restricts(const Entry& entry, Clock::time_point now) const;
  Clock::duration CountFailure(const std::string& key, std::size_t freeFailures, Clock::time_point now);

  Policy policy_;
  std::array<Part, kParts> parts_;
};

// The account name of a login request (bytes 1 to 30, up to the first NUL), in lower case as the shards
// compare it.
std::string LoginAccountName(std::span<const std::uint8_t> loginRequest);

}  // namespace corvith
