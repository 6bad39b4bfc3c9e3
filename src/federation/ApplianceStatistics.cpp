/*
 * Counts events in relaxed atomics and keeps the shard map and the window of past totals under one
 * mutex. Sample is the periodic step: it pushes the current totals into the window, makes the map
 * match the authorised ids and samples each shard. LastHour then subtracts the window's oldest
 * totals from the current ones. Relaxed order is enough because no counter guards other data.
 */
#include "federation/ApplianceStatistics.h"

#include "common/Text.h"

namespace corvith {

// The subtraction is unsigned, so a counter lower here than in `earlier` would wrap to a huge
// value. With 150 here and 130 in `earlier`, the growth is 20.
TotalCounts TotalCounts::Minus(const TotalCounts& earlier) const {
  TotalCounts growth;
  for (std::size_t i = 0; i < Sessions.size(); ++i) growth.Sessions[i] = Sessions[i] - earlier.Sessions[i];
  for (std::size_t i = 0; i < Registrations.size(); ++i) {
    growth.Registrations[i] = Registrations[i] - earlier.Registrations[i];
  }
  for (std::size_t i = 0; i < ThrottledLogins.size(); ++i) {
    growth.ThrottledLogins[i] = ThrottledLogins[i] - earlier.ThrottledLogins[i];
  }
  return growth;
}

ApplianceStatistics::ApplianceStatistics(const Clock& clock) : clock_(clock), startTime_(clock.UtcNow()) {}

std::shared_ptr<ShardStatistics> ApplianceStatistics::ForShard(std::string_view shardId) {
  auto key = Text::ToUpperInvariant(shardId);
  std::lock_guard guard(mutex_);
  // For a new id this inserts a null pointer, which is filled under the same lock, so no other
  // thread sees it empty.
  auto& entry = shards_[std::move(key)];
  if (!entry) entry = std::make_shared<ShardStatistics>(clock_);
  return entry;
}

std::map<std::string, std::shared_ptr<ShardStatistics>> ApplianceStatistics::Shards() const {
  std::lock_guard guard(mutex_);
  return shards_;
}

void ApplianceStatistics::CountSessionEnded(SessionOutcome outcome) {
  // The outcome's numeric value is the array index, so the enum and kSessionOutcomeCount must stay
  // in step.
  sessions_[static_cast<std::size_t>(outcome)].fetch_add(1, std::memory_order_relaxed);
  sessionsInProgress_.fetch_sub(1, std::memory_order_relaxed);
}

void ApplianceStatistics::CountRegistrationReply(RegistrationReply reply) {
  registrations_[static_cast<std::size_t>(reply)].fetch_add(1, std::memory_order_relaxed);
}

void ApplianceStatistics::CountLoginThrottled(ThrottleReason reason) {
  throttledLogins_[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
}

TotalCounts ApplianceStatistics::Totals() const {
  TotalCounts totals;
  for (std::size_t i = 0; i < sessions_.size(); ++i) totals.Sessions[i] = sessions_[i].load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < registrations_.size(); ++i) {
    totals.Registrations[i] = registrations_[i].load(std::memory_order_relaxed);
  }
  for (std::size_t i = 0; i < throttledLogins_.size(); ++i) {
    totals.ThrottledLogins[i] = throttledLogins_[i].load(std::memory_order_relaxed);
  }
  return totals;
}

TotalCounts ApplianceStatistics::LastHour() const {
  const TotalCounts now = Totals();
  std::lock_guard guard(mutex_);
  return hourWindow_.Size() == 0 ? now : now.Minus(hourWindow_.Oldest());
}

std::map<std::string, PlayerSample> ApplianceStatistics::Sample(const std::set<std::string>& authorisedIds,
                                                               const std::set<std::string>& liveIds) {
  const UtcTime now = clock_.UtcNow();
  const TotalCounts totals = Totals();
  std::vector<std::pair<const std::string*, std::shared_ptr<ShardStatistics>>> sampled;
  {
    std::lock_guard guard(mutex_);
    hourWindow_.Push(totals);
    // Ids are compared exactly, so they must be upper-case like the keys. Whoever still holds a
    // dropped shard's pointer keeps the old counters, but a later authorisation starts new ones.
    std::erase_if(shards_, [&](const auto& entry) { return !authorisedIds.contains(entry.first); });
    for (const auto& id : authorisedIds) {
      auto& entry = shards_[id];
      if (!entry) entry = std::make_shared<ShardStatistics>(clock_);
      // The id pointer stays valid after the lock is released because it points into the caller's
      // set.
      sampled.emplace_back(&id, entry);
    }
  }
  std::map<std::string, PlayerSample> samples;
  for (const auto& [id, shard] : sampled) samples.emplace(*id, shard->Sample(now, liveIds.contains(*id)));
  return samples;
}

}  // namespace corvith
