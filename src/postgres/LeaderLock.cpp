#include "postgres/LeaderLock.h"

#include <utility>

namespace corvith {

LeaderLock::LeaderLock(std::string connectionString, std::int64_t key)
    : connectionString_(std::move(connectionString)), key_(std::to_string(key)) {}

bool LeaderLock::TryAcquire() {
  // Taking a session lock twice would stack it, and one unlock would then not free it.
  if (IsHeld()) return true;
  if (!connection_ || connection_->IsBroken()) connection_.emplace(connectionString_);
  try {
    held_ = connection_->Exec("SELECT pg_try_advisory_lock($1::bigint)", {key_}).Bool(0, 0);
  } catch (const PgError&) {
    connection_.reset();
    throw;
  }
  return held_;
}

bool LeaderLock::IsHeld() {
  if (!held_ || !connection_) return false;
  try {
    connection_->Exec("SELECT 1");
  } catch (const PgError&) {
    // The session has gone, and the lock with it.
    connection_.reset();
    held_ = false;
  }
  return held_;
}

void LeaderLock::Release() {
  if (!held_ || !connection_) return;
  held_ = false;
  try {
    connection_->Exec("SELECT pg_advisory_unlock($1::bigint)", {key_});
  } catch (const PgError&) {
    connection_.reset();  // a session that ends frees the lock all the same
  }
}

}  // namespace corvith
