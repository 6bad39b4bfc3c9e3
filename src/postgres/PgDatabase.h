// The shared database: its connection string, a small pool of idle sessions, and whether it can be
// reached. Work runs on blocking-work threads (never on I/O threads) through Run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/StoreUnavailable.h"
#include "postgres/PgConnection.h"
#include "postgres/PgError.h"

namespace corvith {

class PgDatabase {
 public:
  struct Options {
    // Idle sessions kept for the next Run; more are closed when their work ends.
    std::size_t MaxIdleConnections = 4;
    // After a failed attempt to connect, Run fails at once until this delay has passed; it doubles with
    // every further failure, up to the maximum.
    std::chrono::milliseconds FirstRetryDelay{500};
    std::chrono::milliseconds MaxRetryDelay{30000};
    // Called once when the database is lost (an attempt to connect failed, with why) and once when it
    // is back (the next attempt that succeeds). They run under this object's lock: they must be quick
    // and must not call back into it.
    std::function<void(const std::string& reason)> Lost;
    std::function<void()> Back;
  };

  PgDatabase(std::string connectionString, Options options);
  ~PgDatabase();
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;

  // Whether the last attempt to connect succeeded (true before the first).
  bool Reachable() const { return reachable_.load(std::memory_order_acquire); }
  // Hosts, ports and database name, for messages.
  const std::string& Description() const { return description_; }

  // Runs `work` once with a session and returns what it returns. The session is an idle one that is
  // still quiet (one the server has ended meanwhile, as at a restart, is dropped unused) or a new one,
  // so `work` never meets a session that broke before its first statement; a session that breaks
  // under `work` is dropped and the failure reaches the caller: the work is never repeated here, since
  // its statements may have been applied. Throws DatabaseUnavailable when no session can be had.
  template <class Work>
  std::invoke_result_t<Work&, PgConnection&> Run(Work&& work) {
    Lease lease(*this);
    return work(lease.Connection());
  }

  // Run, for a store of shared state: a database that cannot be reached, or a session lost under the
  // work, is thrown as StoreUnavailable (nothing was done, or nothing is known to be: the caller may
  // try again later); any other failure passes as it is.
  template <class Work>
  std::invoke_result_t<Work&, PgConnection&> RunForStore(Work&& work) {
    try {
      return Run(std::forward<Work>(work));
    } catch (const PgError& error) {
      if (error.ConnectionBroken()) throw StoreUnavailable(error.what());
      throw;
    }
  }

 private:
  // A session taken for one Run, back to the pool at its end when it is still sound and idle.
  class Lease {
   public:
    explicit Lease(PgDatabase& owner) : owner_(owner), connection_(owner.Acquire()) {}
    ~Lease() { owner_.Release(std::move(connection_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    PgConnection& Connection() { return *connection_; }

   private:
    PgDatabase& owner_;
    std::unique_ptr<PgConnection> connection_;
  };

  std::unique_ptr<PgConnection> Acquire();
  void Release(std::unique_ptr<PgConnection> connection);
  std::unique_ptr<PgConnection> TakeQuietIdle();
  // The attempt to connect failed: lost (once), and the next attempt waits out a longer delay.
  void NoteFailure(const std::string& reason);
  std::string UnavailableMessage() const;

  const std::string connectionString_;
  const std::string description_;
  const Options options_;
  std::atomic<bool> reachable_{true};

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<PgConnection>> idle_;
  int failures_ = 0;  // attempts to connect that failed in a row
  std::chrono::steady_clock::time_point nextAttempt_{};
  bool attempting_ = false;  // an attempt after a failure is under way; the others fail at once
  std::string lastFailure_;
};

}  // namespace corvith
