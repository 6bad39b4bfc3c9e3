#include "accounts/SignInThrottle.h"

#include <algorithm>
#include <vector>

namespace corvith {
namespace {

// Address and user-name keys never meet: "a:" and "u:" keep them apart.
std::vector<std::string> KeysOf(std::string_view address, const std::optional<std::string>& username) {
  std::vector<std::string> keys{"a:" + std::string(address)};
  if (username) keys.push_back("u:" + *username);
  return keys;
}

}  // namespace

Ticks SignInThrottle::DelayAfter(int failures) {
  if (failures < kFreeFailures) return Ticks::zero();
  Ticks delay = kFirstDelay;
  for (int i = kFreeFailures; i < failures && delay < kLongestDelay; ++i) delay *= 2;
  return std::min(delay, kLongestDelay);
}

std::optional<Ticks> SignInThrottle::Admit(std::string_view address, const std::optional<std::string>& username) {
  const UtcTime now = clock_.UtcNow();
  const auto keys = KeysOf(address, username);
  std::lock_guard guard(mutex_);
  UtcTime turn = now;
  for (const auto& key : keys) {
    if (const Entry* entry = Find(key, now)) turn = std::max(turn, entry->NextAttemptUtc);
  }
  if (turn - now > kLongestWait) return std::nullopt;
  for (const auto& key : keys) {
    Entry& entry = FindOrAdd(key, now);
    ++entry.Checking;
    entry.LastAttemptUtc = now;
    entry.NextAttemptUtc = turn + DelayAfter(entry.Failures + entry.Checking);
  }
  return turn - now;
}

void SignInThrottle::RecordFailure(std::string_view address, const std::optional<std::string>& username) {
  const UtcTime now = clock_.UtcNow();
  std::lock_guard guard(mutex_);
  for (const auto& key : KeysOf(address, username)) {
    Entry& entry = FindOrAdd(key, now);
    entry.Checking = std::max(entry.Checking - 1, 0);
    ++entry.Failures;
    entry.LastAttemptUtc = now;
    entry.NextAttemptUtc = std::max(entry.NextAttemptUtc, now + DelayAfter(entry.Failures + entry.Checking));
  }
}

void SignInThrottle::RecordSuccess(std::string_view address, const std::optional<std::string>& username) {
  std::lock_guard guard(mutex_);
  for (const auto& key : KeysOf(address, username)) entries_.erase(key);
}

std::size_t SignInThrottle::Size() const {
  std::lock_guard guard(mutex_);
  return entries_.size();
}

SignInThrottle::Entry* SignInThrottle::Find(const std::string& key, UtcTime now) {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return nullptr;
  if (now - found->second.LastAttemptUtc > kForgetAfter && now >= found->second.NextAttemptUtc) {
    entries_.erase(found);
    return nullptr;
  }
  return &found->second;
}

SignInThrottle::Entry& SignInThrottle::FindOrAdd(const std::string& key, UtcTime now) {
  if (Entry* entry = Find(key, now)) return *entry;
  if (entries_.size() >= capacity_) {
    std::erase_if(entries_, [&](const auto& item) { return now - item.second.LastAttemptUtc > kForgetAfter; });
    if (entries_.size() >= capacity_) {
      entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.LastAttemptUtc < b.second.LastAttemptUtc;
      }));
    }
  }
  return entries_.emplace(key, Entry{0, 0, now, now}).first->second;
}

}  // namespace corvith
