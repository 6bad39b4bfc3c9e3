// Whether a signed-in session still stands: its user exists, is enabled, and has not had its sessions
// ended (sign-out, disable, role change, password reset) since the session's sign-in. Gives the user's
// current role. Each user's record is kept for at most kCacheTime; changes made through the console
// clear the cache at once, so the cache time only delays changes made to the database from outside.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "accounts/AuthUser.h"
#include "accounts/SessionTickets.h"
#include "common/BlockingWork.h"
#include "common/UtcTime.h"

namespace corvith {

class UserStore;

class SessionUsers {
 public:
  static constexpr Ticks kCacheTime = std::chrono::seconds(2);

  SessionUsers(UserStore& users, BlockingWork& work, const Clock& clock) : users_(users), work_(work), clock_(clock) {}

  // The user's current role when the session stands; empty when it has ended. While the store cannot be
  // reached, the user's last record read decides; without one, StoreUnavailable.
  boost::asio::awaitable<std::optional<std::string>> CurrentRoleAsync(const SessionTicket& ticket);
  // Forgets every cached record; call after changing users.
  void Forget();

  // Whether `user` (empty: no such user) accepts a session signed in at `signedInUtc`.
  static bool Accepts(const std::optional<AuthUser>& user, UtcTime signedInUtc);

 private:
  struct Cached {
    std::optional<AuthUser> User;
    UtcTime ReadUtc;
  };

  UserStore& users_;
  BlockingWork& work_;
  const Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, Cached> cache_;
  // Counts Forget calls, so that a record read before a change is not cached after it.
  std::uint64_t generation_ = 0;
};

}  // namespace corvith
