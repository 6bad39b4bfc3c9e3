#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/PostgresServer.h"
#include "postgres/PgDatabase.h"

namespace corvith {
namespace {

using namespace std::chrono_literals;
using testing::PostgresServer;

// Counts the database's lost and back reports.
struct Reachability {
  std::atomic<int> Lost = 0, Back = 0;
  std::mutex Mutex;
  std::string LostReason;

  PgDatabase::Options Options() {
    PgDatabase::Options options;
    options.FirstRetryDelay = 200ms;
    options.MaxRetryDelay = 1s;
    options.Lost = [this](const std::string& reason) {
      std::lock_guard lock(Mutex);
      LostReason = reason;
      ++Lost;
    };
    options.Back = [this] { ++Back; };
    return options;
  }
};

std::int64_t Select(PgDatabase& database, int value) {
  return database.Run([&](PgConnection& connection) {
    return connection.Exec("SELECT $1::integer", {std::to_string(value)}).Int64(0, 0);
  });
}

// Runs until one succeeds; false when none did in time.
bool RunsAgain(PgDatabase& database) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      return Select(database, 1) == 1;
    } catch (const DatabaseUnavailable&) {
      std::this_thread::sleep_for(50ms);
    }
  }
  return false;
}

// The server goes away (shut down or killed) while sessions sit idle in the pool: Run fails with
// DatabaseUnavailable, fast while backing off, the reports come once each, and Runs succeed once the
// server is back.
TEST(PgDatabaseTests, AnOutageIsReportedOnceEachWayAndRunsFailFastMeanwhile) {
  PostgresServer server;
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed" : "shut down");
    Reachability reachability;
    PgDatabase database(server.ConnectionString(), reachability.Options());
    std::vector<std::jthread> parallel;
    for (int i = 0; i < 3; ++i) parallel.emplace_back([&, i] { EXPECT_EQ(Select(database, i), i); });
    parallel.clear();

    kill ? server.Kill() : server.Stop();
    EXPECT_THROW(Select(database, 1), DatabaseUnavailable);
    EXPECT_FALSE(database.Reachable());
    for (int i = 0; i < 20; ++i) {
      const auto began = std::chrono::steady_clock::now();
      try {
        Select(database, 1);
        ADD_FAILURE() << "ran without a server";
      } catch (const DatabaseUnavailable& error) {
        EXPECT_TRUE(error.ConnectionBroken());
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
      }
    }
    EXPECT_EQ(reachability.Lost, 1);
    EXPECT_EQ(reachability.Back, 0);
    {
      std::lock_guard lock(reachability.Mutex);
      EXPECT_NE(reachability.LostReason.find("host=127.0.0.1 port=" + std::to_string(server.Port())), std::string::npos)
          << reachability.LostReason;
    }

    server.Start();
    EXPECT_TRUE(RunsAgain(database));
    EXPECT_TRUE(database.Reachable());
    EXPECT_EQ(Select(database, 7), 7);
    EXPECT_EQ(reachability.Lost, 1);
    EXPECT_EQ(reachability.Back, 1);
  }
}

// A restart between two Runs: the pooled session the server ended is dropped unused, the work runs on a
// new one, and nothing is reported.
TEST(PgDatabaseTests, ASessionEndedWhileIdleIsReplacedBeforeTheWorkRuns) {
  PostgresServer server;
  Reachability reachability;
  PgDatabase database(server.ConnectionString(), reachability.Options());
  database.Run([](PgConnection& connection) { connection.Exec("CREATE TABLE t (n integer)"); });
  server.Stop();
  server.Start();
  int calls = 0;
  database.Run([&](PgConnection& connection) {
    ++calls;
    connection.Exec("INSERT INTO t VALUES (1)");
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(reachability.Lost + reachability.Back, 0);

  // A session that breaks under the work is not retried (its insert may have been applied) and is not
  // handed out again.
  calls = 0;
  try {
    database.Run([&](PgConnection& connection) {
      ++calls;
      connection.Exec("INSERT INTO t VALUES (2)");
      connection.Exec("SELECT pg_terminate_backend(pg_backend_pid())");
    });
    FAIL() << "no failure";
  } catch (const PgError& error) {
    EXPECT_TRUE(error.ConnectionBroken());
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(database.Run([](PgConnection& connection) { return connection.Exec("SELECT count(*) FROM t").Int64(0, 0); }),
            2);
}

}  // namespace
}  // namespace corvith
