#include "postgres/PgDatabase.h"

#include <algorithm>
#include <cstdio>

namespace corvith {

PgDatabase::PgDatabase(std::string connectionString, Options options)
    : connectionString_(std::move(connectionString)),
      description_(PgConnection::Describe(connectionString_)),
      options_(std::move(options)) {}

PgDatabase::~PgDatabase() = default;

std::unique_ptr<PgConnection> PgDatabase::Acquire() {
  {
    std::lock_guard lock(mutex_);
    if (auto connection = TakeQuietIdle()) return connection;
    if (!reachable_.load(std::memory_order_relaxed)) {
      if (attempting_ || std::chrono::steady_clock::now() < nextAttempt_)
        throw DatabaseUnavailable(UnavailableMessage());
      attempting_ = true;
    }
  }
  try {
    auto connection = std::make_unique<PgConnection>(connectionString_);
    std::lock_guard lock(mutex_);
    attempting_ = false;
    failures_ = 0;
    if (!reachable_.exchange(true, std::memory_order_acq_rel) && options_.Back) options_.Back();
    return connection;
  } catch (const PgError& error) {
    std::lock_guard lock(mutex_);
    attempting_ = false;
    NoteFailure(error.what());
    throw DatabaseUnavailable(error.what());
  }
}

void PgDatabase::Release(std::unique_ptr<PgConnection> connection) {
  if (!connection || !connection->IsIdle()) return;
  std::lock_guard lock(mutex_);
  if (idle_.size() < options_.MaxIdleConnections) idle_.push_back(std::move(connection));
}

std::unique_ptr<PgConnection> PgDatabase::TakeQuietIdle() {
  while (!idle_.empty()) {
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    if (connection->IsQuiet()) return connection;
  }
  return nullptr;
}

void PgDatabase::NoteFailure(const std::string& reason) {
  ++failures_;
  const auto doubled = options_.FirstRetryDelay * (1LL << std::min(failures_ - 1, 20));
  nextAttempt_ = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(doubled, options_.MaxRetryDelay);
  lastFailure_ = reason;
  if (reachable_.exchange(false, std::memory_order_acq_rel) && options_.Lost) options_.Lost(reason);
}

std::string PgDatabase::UnavailableMessage() const {
  const auto wait = std::max(nextAttempt_ - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{});
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(wait).count());
  return "The database (" + description_ + ") is unreachable; the next attempt is in " + seconds +
         " s. Last failure: " + lastFailure_;
}

}  // namespace corvith
