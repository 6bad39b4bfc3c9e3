/*
 * Remembers only a yes from the store, so a no is asked again on each call.
 */
#include "accounts/UserPresence.h"

#include "accounts/UserStore.h"

namespace corvith {

bool UserPresence::HasUsers() {
  if (known_.load(std::memory_order_acquire)) return true;
  const bool present = users_.HasUsers();
  if (present) known_.store(true, std::memory_order_release);
  return present;
}

boost::asio::awaitable<bool> UserPresence::HasUsersAsync() {
  // A known yes is answered without a hop to the pool.
  if (known_.load(std::memory_order_acquire)) co_return true;
  co_return co_await work_.RunAsync([this] { return HasUsers(); });
}

}  // namespace corvith
