/*
 * Limits logins with a token bucket per source and makes repeated failures wait longer, per source
 * and per source with account. Both kinds of key share one entry type and one table, split into
 * parts that each have their own mutex. Admission refills and charges the source's bucket; a
 * failure raises both counts and yields the delay to apply; a success drops the account's entry.
 * Callers pass in the current time, and the table's size is bounded by evicting entries on
 * insertion.
 */
#include "gateway/LoginThrottle.h"

#include <algorithm>
#include <functional>

#include "common/PeerAddress.h"
#include "common/Text.h"

namespace corvith {
namespace {

// The source as throttled: an IPv4 address, or the /64 network of an IPv6 one (one host's share; a
// single host may hold all of it).
std::string SourceKey(const boost::asio::ip::address& peer) {
  const auto source = Unmapped(peer);
  if (source.is_v4()) {
    const auto bytes = source.to_v4().to_bytes();
    return std::string(bytes.begin(), bytes.end());
  }
  const auto bytes = source.to_v6().to_bytes();
  return std::string(bytes.begin(), bytes.begin() + 8);
}

std::string AccountKey(const boost::asio::ip::address& source, std::string_view account) {
  std::string key = SourceKey(source);
  // Keeps the pair apart from the bare address even for an empty account: for IPv4, five bytes
  // against four.
  key += '\0';
  key += account;
  return key;
}

}  // namespace

LoginThrottle::LoginThrottle(Policy policy) : policy_(policy) {}

LoginThrottle::Part& LoginThrottle::PartOf(const std::string& key) {
  return parts_[std::hash<std::string>{}(key) % kParts];
}

void LoginThrottle::Refill(Entry& entry, Clock::time_point now) const {
  const double minutes = std::chrono::duration<double, std::ratio<60>>(now - entry.Refilled).count();
  // At 6 logins a minute, 20 seconds add 2 tokens, never beyond the burst. A time earlier than the
  // last refill counts as zero and so takes no tokens away.
  entry.Tokens = std::min(policy_.Burst, entry.Tokens + std::max(minutes, 0.0) * policy_.LoginsPerMinute);
  entry.Refilled = now;
}

// An entry with a full bucket and no remembered failures behaves like a newly made one, so it can
// be dropped without changing any decision. The refill is only calculated here, not stored.
bool LoginThrottle::Restricts(const Entry& entry, Clock::time_point now) const {
  const double minutes = std::chrono::duration<double, std::ratio<60>>(now - entry.Refilled).count();
  const bool bucketFull = entry.Tokens + minutes * policy_.LoginsPerMinute >= policy_.Burst;
  const bool failuresForgotten = entry.Failures == 0 || now - entry.LastFailure > policy_.FailureMemory;
  return !bucketFull || !failuresForgotten;
}

// The caller must hold the part's mutex, for the lookup and for as long as it uses the returned
// reference, since another thread's insertion may evict the entry.
LoginThrottle::Entry& LoginThrottle::Find(Part& part, const std::string& key, Clock::time_point now) {
  if (const auto found = part.Entries.find(key); found != part.Entries.end()) return found->second;
  const std::size_t most = std::max<std::size_t>(policy_.MostEntries / kParts, 1);
  if (part.Entries.size() >= most) {
    // Entries that restrict nothing any more go first; if every one still restricts (a flood of
    // sources), the one touched longest ago goes.
    std::erase_if(part.Entries, [&](const auto& entry) { return !Restricts(entry.second, now); });
    if (part.Entries.size() >= most) {
      const auto oldest = std::min_element(part.Entries.begin(), part.Entries.end(), [](const auto& a, const auto& b) {
        return std::max(a.second.Refilled, a.second.LastFailure) < std::max(b.second.Refilled, b.second.LastFailure);
      });
      part.Entries.erase(oldest);
    }
  }
  return part.Entries.emplace(key, Entry{.Tokens = policy_.Burst, .Refilled = now}).first->second;
}

bool LoginThrottle::TryAdmit(const boost::asio::ip::address& source, Clock::time_point now) {
  const std::string key = SourceKey(source);
  Part& part = PartOf(key);
  std::lock_guard guard(part.Mutex);
  Entry& entry = Find(part, key, now);
  Refill(entry, now);
  // Tokens are fractional: 0.5 refuses and is kept, while 1.5 admits and leaves 0.5. A refusal
  // costs nothing, so retrying does not postpone the next admission.
  if (entry.Tokens < 1) return false;
  entry.Tokens -= 1;
  return true;
}

LoginThrottle::Clock::duration LoginThrottle::CountFailure(const std::string& key, std::size_t freeFailures,
                                                           Clock::time_point now) {
  Part& part = PartOf(key);
  std::lock_guard guard(part.Mutex);
  Entry& entry = Find(part, key, now);
  Refill(entry, now);
  // The memory runs from the latest failure, not the first, so failures that keep arriving within
  // it go on adding up.
  if (now - entry.LastFailure > policy_.FailureMemory) entry.Failures = 0;
  ++entry.Failures;
  entry.LastFailure = now;
  if (entry.Failures <= freeFailures) return Clock::duration::zero();
  // Doubling from FirstDelay; the shift stops growing long before it could overflow.
  const std::size_t doublings = std::min<std::size_t>(entry.Failures - freeFailures - 1, 30);
  // With 3 free failures, the fourth waits FirstDelay, the fifth twice that and the sixth four
  // times, until LongestDelay caps it.
  const auto delay = policy_.FirstDelay * (std::int64_t{1} << doublings);
  return std::min(delay, policy_.LongestDelay);
}

LoginThrottle::Clock::duration LoginThrottle::CountFailure(const boost::asio::ip::address& source,
                                                           std::string_view account, Clock::time_point now) {
  // Both counts rise on every failure and the longer delay wins. Each call locks and unlocks its
  // own part, so two part mutexes are never held together.
  return std::max(CountFailure(SourceKey(source), policy_.FreeFailuresPerAddress, now),
                  CountFailure(AccountKey(source, account), policy_.FreeFailuresPerAccount, now));
}

// Only the account's entry goes. The source keeps its failure count, so one good login does not
// clear the failures made against other accounts from there.
void LoginThrottle::CountSuccess(const boost::asio::ip::address& source, std::string_view account) {
  const std::string key = AccountKey(source, account);
  Part& part = PartOf(key);
  std::lock_guard guard(part.Mutex);
  part.Entries.erase(key);
}

// Parts are locked in turn, so under concurrent logins the sum may match no single moment.
std::size_t LoginThrottle::EntryCount() const {
  std::size_t count = 0;
  for (const auto& part : parts_) {
    std::lock_guard guard(part.Mutex);
    count += part.Entries.size();
  }
  return count;
}

std::string LoginAccountName(std::span<const std::uint8_t> loginRequest) {
  // Needs at least one byte, as the size minus one would wrap on an empty request. Skips the first
  // byte and takes up to 30 more.
  const auto field = loginRequest.subspan(1, std::min<std::size_t>(loginRequest.size() - 1, 30));
  const auto end = std::find(field.begin(), field.end(), 0);
  // The name ends at the first zero byte, or at the field's end if there is none. Lowercasing
  // makes "Bob" and "BOB" share one failure count.
  return Text::ToLowerInvariant(std::string(field.begin(), end));
}

}  // namespace corvith
