/*
 * Slows repeated sign-in failures, counted per address and per address with user name. Admit
 * reserves a turn and counts a running check on both keys, then hands out an Attempt; the outcome
 * reported through it, or its destruction, reaches Record once and settles those counts. One mutex
 * guards the entries, and Find and FindOrAdd expect the caller to hold it.
 */
#include "accounts/SignInThrottle.h"

#include <algorithm>
#include <utility>

namespace corvith {
namespace {

// Address keys and address-and-name keys never meet: "a:" and "u:" keep them apart, and the line
// break, which no address holds, ends the address.
std::string AddressKey(std::string_view address) { return "a:" + std::string(address); }
std::string NameKey(std::string_view address, const std::string& username) {
  return "u:" + std::string(address) + "\n" + username;
}

}  // namespace

// The moved-from attempt loses its throttle, so its destructor records nothing; otherwise one
// attempt would be counted twice.
SignInThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)),
      address_(std::move(other.address_)),
      username_(std::move(other.username_)),
      wait_(other.wait_) {}

// An attempt dropped without an outcome, for instance by an exception, counts as a failure and
// gives its running check back.
SignInThrottle::Attempt::~Attempt() {
  if (throttle_) throttle_->Record(address_, username_, false);
}

void SignInThrottle::Attempt::Succeeded() {
  // The pointer is cleared before recording, so a second report or the destructor finds nothing
  // left to do.
  if (auto* throttle = std::exchange(throttle_, nullptr)) throttle->Record(address_, username_, true);
}

void SignInThrottle::Attempt::Failed() {
  if (auto* throttle = std::exchange(throttle_, nullptr)) throttle->Record(address_, username_, false);
}

// With free = 3, two failures give no delay, three give the first delay, four twice that and five
// four times. The loop stops at the longest delay, so a large count cannot overflow the doubling.
Ticks SignInThrottle::DelayAfter(int failures, int free) {
  if (failures < free) return Ticks::zero();
  Ticks delay = kFirstDelay;
  for (int i = free; i < failures && delay < kLongestDelay; ++i) delay *= 2;
  return std::min(delay, kLongestDelay);
}

SignInThrottle::Admission SignInThrottle::Admit(std::string_view address, const std::optional<std::string>& username) {
  const UtcTime now = clock_.UtcNow();
  const std::string addressKey = AddressKey(address);
  const std::optional<std::string> nameKey = username ? std::optional(NameKey(address, *username)) : std::nullopt;
  std::lock_guard guard(mutex_);
  // The turn is the latest of now and the next free moments of both keys, so the slower key
  // decides.
  UtcTime turn = now;
  const Entry* byAddress = Find(addressKey, now);
  if (byAddress) turn = std::max(turn, byAddress->NextAttemptUtc);
  if (const Entry* byName = nameKey ? Find(*nameKey, now) : nullptr) turn = std::max(turn, byName->NextAttemptUtc);
  // Both refusals come before any entry is changed, so a refused attempt neither adds to the
  // counts nor pushes the next turn back.
  if (turn - now > kLongestWait) return {};
  if (byAddress && byAddress->Checking >= kMostChecking) return {.Busy = true};

  // On a key that is being slowed, this attempt takes the turn and the next one waits its delay from
  // there; a key with failures to spare holds nobody up.
  const auto take = [&](const std::string& key, int free) {
    Entry& entry = FindOrAdd(key, now);
    ++entry.Checking;
    // With a turn 4 seconds ahead and a delay of 8, the next attempt's turn is 12 seconds from
    // now. Attempts arriving together therefore queue up instead of all running at once.
    if (const Ticks delay = DelayAfter(entry.Failures, free); delay > Ticks::zero()) entry.NextAttemptUtc = turn + delay;
  };
  take(addressKey, kFreeAddressFailures);
  if (nameKey) take(*nameKey, kFreeFailures);
  // Nothing sleeps here, as the mutex is held; the attempt carries the wait with it.
  return {.Admitted = Attempt(*this, std::string(address), username, turn - now)};
}

void SignInThrottle::Record(std::string_view address, const std::optional<std::string>& username, bool succeeded) {
  const UtcTime now = clock_.UtcNow();
  std::lock_guard guard(mutex_);
  const auto record = [&](const std::string& key, int free, bool clears) {
    Entry& entry = FindOrAdd(key, now);
    // The entry that counted this check may have been evicted at capacity meanwhile, and its
    // replacement starts at zero, hence the lower bound.
    entry.Checking = std::max(entry.Checking - 1, 0);
    if (succeeded) {
      // Success clears the name key but not the address key, so one working account does not wipe
      // out the address's failures with other names.
      if (clears) entry.Failures = 0;
      // The erase ends the life of the entry reference, so nothing may touch it before the return.
      if (entry.Failures == 0 && entry.Checking == 0) entries_.erase(key);
      return;
    }
    ++entry.Failures;
    entry.LastFailureUtc = now;
    // The later time wins: a turn already reserved by Admit is not moved forward by a shorter
    // delay.
    entry.NextAttemptUtc = std::max(entry.NextAttemptUtc, now + DelayAfter(entry.Failures, free));
  };
  record(AddressKey(address), kFreeAddressFailures, false);
  if (username) record(NameKey(address, *username), kFreeFailures, true);
}

// Includes outdated entries, which stay until their key is looked up or the table is full.
std::size_t SignInThrottle::Size() const {
  std::lock_guard guard(mutex_);
  return entries_.size();
}

SignInThrottle::Entry* SignInThrottle::Find(const std::string& key, UtcTime now) {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return nullptr;
  Entry& entry = found->second;
  // An entry goes only when no check is running, its turn has passed, and it has no failures or
  // its last one is old enough to forget.
  if (entry.Checking == 0 && now >= entry.NextAttemptUtc &&
      (entry.Failures == 0 || now - entry.LastFailureUtc > kForgetAfter)) {
    entries_.erase(found);
    return nullptr;
  }
  return &entry;
}

SignInThrottle::Entry& SignInThrottle::FindOrAdd(const std::string& key, UtcTime now) {
  if (Entry* entry = Find(key, now)) return *entry;
  if (entries_.size() >= capacity_) {
    // First drops everything outdated in one scan; only if that frees no room is a live entry
    // given up.
    std::erase_if(entries_, [&](const auto& item) {
      const Entry& entry = item.second;
      return entry.Checking == 0 && now >= entry.NextAttemptUtc && now - entry.LastFailureUtc > kForgetAfter;
    });
    if (entries_.size() >= capacity_) {
      // The stalest, sparing keys with checks running where it can.
      entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return std::pair(a.second.Checking > 0, a.second.LastFailureUtc) <
               std::pair(b.second.Checking > 0, b.second.LastFailureUtc);
      }));
    }
  }
  // Both times start at now: the new key has no wait, and it does not rank as the stalest when
  // room is next needed.
  return entries_.emplace(key, Entry{0, 0, now, now}).first->second;
}

}  // namespace corvith
