#include "accounts/SessionUsers.h"

#include "accounts/UserStore.h"
#include "common/StoreUnavailable.h"

namespace corvith {

bool SessionUsers::Accepts(const std::optional<AuthUser>& user, UtcTime signedInUtc) {
  // A session from before the user was created belongs to a removed user of the same name.
  return user && user->Enabled && signedInUtc >= user->CreatedUtc &&
         (!user->SessionsValidFromUtc || signedInUtc >= *user->SessionsValidFromUtc);
}

boost::asio::awaitable<std::optional<std::string>> SessionUsers::CurrentRoleAsync(const SessionTicket& ticket) {
  if (!ticket.Name) co_return std::nullopt;
  const std::string& name = *ticket.Name;
  std::optional<AuthUser> user;
  bool cached = false;
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(mutex_);
    generation = generation_;
    const auto found = cache_.find(name);
    if (found != cache_.end() && clock_.UtcNow() - found->second.ReadUtc < kCacheTime) {
      user = found->second.User;
      cached = true;
    }
  }
  if (!cached) {
    const UtcTime readUtc = clock_.UtcNow();
    try {
      user = co_await work_.RunAsync([this, &name] { return users_.GetUser(name); });
      std::lock_guard guard(mutex_);
      if (generation == generation_) cache_.insert_or_assign(name, Cached{user, readUtc});
    } catch (const StoreUnavailable&) {
      // While the store is away nobody can change a user there: the last record read still holds.
      std::lock_guard guard(mutex_);
      const auto found = cache_.find(name);
      if (found == cache_.end()) throw;
      user = found->second.User;
    }
  }
  if (!Accepts(user, ticket.SignedInUtc)) co_return std::nullopt;
  co_return user->Role;
}

void SessionUsers::Forget() {
  std::lock_guard guard(mutex_);
  cache_.clear();
  ++generation_;
}

}  // namespace corvith
