// Leadership among the appliances on one database: a session-level advisory lock held on a session of
// its own. The server frees the lock when that session ends (its process died, its connection was
// killed or closed), so another appliance's next TryAcquire wins. Blocking; for one owner at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "postgres/PgConnection.h"

namespace corvith {

class LeaderLock {
 public:
  LeaderLock(std::string connectionString, std::int64_t key);

  // Whether this holder has the lock now: it had it, or has just taken it. Throws PgError when the
  // database cannot be reached.
  bool TryAcquire();
  // Whether the lock was taken and its session is still there (one round trip to the server).
  bool IsHeld();
  // Gives the lock up, when held; the session stays open for the next TryAcquire.
  void Release();

 private:
  const std::string connectionString_;
  const std::string key_;
  std::optional<PgConnection> connection_;
  bool held_ = false;
};

}  // namespace corvith
