// The accounts shared by the appliances on one database: changes seen elsewhere at once, one session
// key and one setup token however many start together, 503-class failures while the database is out of
// reach, and the move of one appliance's accounts into the database.
#include <gtest/gtest.h>

#include <barrier>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "accounts/AuthStore.h"
#include "accounts/SessionTickets.h"
#include "accounts/SetupTokenFile.h"
#include "common/StopSignal.h"
#include "common/StoreUnavailable.h"
#include "common/TimeText.h"
#include "fixtures/ApplianceProcess.h"
#include "postgres/PgAccountsImport.h"
#include "postgres/PgConnection.h"
#include "postgres/PgDatabase.h"
#include "postgres/PgSessionKey.h"
#include "postgres/PgSetupTokenStore.h"
#include "postgres/PgUserStore.h"
#include "postgres/SchemaMigrations.h"
#include "SharedServer.h"

namespace corvith {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDirectory;
using testing::MigratedDatabase;
using testing::SharedServer;

UtcTime At(const char* storeText) { return *TimeText::ParseStoreTimestamp(storeText); }

// One appliance's view of the database: its pool and its stores.
struct Appliance {
  explicit Appliance(const std::string& connectionString, const Clock& clock = Clock::System())
      : Database(connectionString, {}),
        Users(Database, connectionString, Stop, clock, {.FirstRetryDelay = 100ms, .MaxRetryDelay = 500ms}),
        SetupToken(Database) {}
  PgDatabase Database;
  StopSignal Stop;
  PgUserStore Users;
  PgSetupTokenStore SetupToken;
};

// Counts the changed-elsewhere calls, for a test to wait on.
class Changes {
 public:
  std::function<void()> Counter() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  int Count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Whether a call beyond `seen` came within `limit`.
  bool WaitBeyond(int seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ > seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Sign-out, disable, a role change, a new password and the rest on appliance A reach appliance B within
// a second (which then drops its cached sessions), with the sessions ended in the shared row; so does a
// reconnection of B's listener, since notifications may have been missed meanwhile.
TEST(PgAccountsTests, ChangesOnOneApplianceAreReportedOnTheOtherWithinASecond) {
  const std::string connectionString = MigratedDatabase();
  Appliance a(connectionString), b(connectionString);
  ASSERT_TRUE(a.Users.CreateUser("admin", std::string("correct horse"), kRoleSuperAdmin));
  ASSERT_TRUE(a.Users.CreateUser("bob", std::string("bob's password"), kRoleAdmin));
  const std::int64_t bob = b.Users.GetUser("bob")->Id;
  Changes changes;
  b.Users.SetChangedElsewhere(changes.Counter());
  ASSERT_TRUE(changes.WaitBeyond(0, 30s));  // the first connection

  const struct {
    const char* what;
    std::function<void()> change;
    bool endsSessions;
  } cases[] = {
      {"sign-out", [&] { a.Users.EndSessions("bob"); }, true},
      {"disable", [&] { a.Users.DisableUser(bob); }, true},
      {"enable", [&] { a.Users.EnableUser(bob); }, false},
      {"promotion", [&] { a.Users.PromoteToSuperAdmin(bob); }, true},
      {"demotion", [&] { a.Users.DemoteToAdmin(bob); }, true},
      {"new password", [&] { a.Users.ResetPassword(bob, std::string("another password")); }, true},
      {"sign-in", [&] { a.Users.UpdateLastLogin(bob); }, false},
      {"removal", [&] { a.Users.DeleteUser(bob); }, false},
  };
  for (const auto& c : cases) {
    const auto before = b.Users.GetUser("bob");
    std::this_thread::sleep_for(2ms);  // sessions ended later than the last time
    const int seen = changes.Count();
    c.change();
    EXPECT_TRUE(changes.WaitBeyond(seen, 1s)) << c.what;
    if (c.endsSessions) {
      const auto after = b.Users.GetUser("bob");
      ASSERT_TRUE(after && after->SessionsValidFromUtc) << c.what;
      EXPECT_GT(after->SessionsValidFromUtc, before->SessionsValidFromUtc.value_or(UtcTime{})) << c.what;
    }
  }
  EXPECT_FALSE(b.Users.GetUser("bob"));

  const int seen = changes.Count();
  PgConnection(connectionString).Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE 'LISTEN%'");
  EXPECT_TRUE(changes.WaitBeyond(seen, 30s)) << "after a reconnection";

  // Once the function is taken away, the listener is gone with it (the server notes the session's end
  // a moment after the listener has closed it).
  b.Users.SetChangedElsewhere({});
  PgConnection observer(connectionString);
  const auto listening = [&] {
    return observer.Exec("SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'LISTEN%'").Int64(0, 0);
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (listening() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(listening(), 0);
}

// Appliances starting at once on an empty database agree on one session key (a cookie sealed by one is
// opened by the other) and on one setup token, which no appliance accepts once a user exists.
TEST(PgAccountsTests, AppliancesStartingTogetherAgreeOnTheSessionKeyAndTheSetupToken) {
  for (int round = 0; round < 6; ++round) {
    const std::string connectionString = MigratedDatabase();
    Appliance a(connectionString), b(connectionString);
    SessionKey keyA{}, keyB{};
    std::string tokenA, tokenB;
    std::barrier start(2);
    // Even rounds start with the key (as the host does), odd rounds with the token.
    const auto startUp = [&](Appliance& appliance, SessionKey& key, std::string& token) {
      start.arrive_and_wait();
      if (round % 2 == 0) key = PgSessionKey::LoadOrCreate(appliance.Database);
      token = appliance.SetupToken.GetOrCreateToken();
      if (round % 2 == 1) key = PgSessionKey::LoadOrCreate(appliance.Database);
    };
    std::thread other([&] { startUp(b, keyB, tokenB); });
    startUp(a, keyA, tokenA);
    other.join();
    ASSERT_EQ(keyA, keyB) << "round " << round;
    ASSERT_EQ(tokenA, tokenB) << "round " << round;
    EXPECT_EQ(PgSessionKey::LoadOrCreate(b.Database), keyA);
    EXPECT_EQ(b.SetupToken.GetOrCreateToken(), tokenA);

    const ManualClock clock(At("2025-04-02 08:00:00"));
    const SessionTickets issuer(keyA, clock);
    const auto ticket = SessionTickets(keyB, clock).Unseal(issuer.Seal(issuer.Issue("admin", "SuperAdmin")));
    ASSERT_TRUE(ticket) << "round " << round;
    EXPECT_EQ(ticket->Name, "admin");
  }

  const std::string connectionString = MigratedDatabase();
  Appliance a(connectionString), b(connectionString);
  const std::string token = a.SetupToken.GetOrCreateToken();
  ASSERT_EQ(token.size(), 14u);
  std::string lower = token;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const struct {
    std::optional<std::string> token;
    bool valid;
  } cases[] = {{token, true}, {lower, true}, {std::nullopt, false}, {"", false}, {"0000-0000-0000", false}};
  for (const auto& c : cases) EXPECT_EQ(b.SetupToken.ValidateToken(c.token), c.valid) << c.token.value_or("(absent)");

  // A first user made on A closes the setup everywhere, even before the token is forgotten.
  PgConnection(connectionString)
      .Exec("INSERT INTO users (username, password_hash, role, created_utc) VALUES ('admin', 'x', 'SuperAdmin', now())");
  EXPECT_FALSE(b.SetupToken.ValidateToken(token));
  a.SetupToken.InvalidateToken();
  EXPECT_TRUE(PgConnection(connectionString).Exec("SELECT setup_token FROM appliance").IsNull(0, 0));
}

TEST(PgAccountsTests, AppliancesSettingUpTogetherMakeOneFirstUser) {
  for (int round = 0; round < 4; ++round) {
    const std::string connectionString = MigratedDatabase();
    Appliance a(connectionString), b(connectionString);
    bool createdA = false, createdB = false;
    std::barrier start(2);
    std::thread other([&] {
      start.arrive_and_wait();
      createdB = b.Users.CreateFirstUser(std::string("bob"), std::string("bob's password"));
    });
    start.arrive_and_wait();
    createdA = a.Users.CreateFirstUser(std::string("alice"), std::string("alice's password"));
    other.join();
    EXPECT_NE(createdA, createdB) << "round " << round;
    const auto users = a.Users.GetUsers();
    ASSERT_EQ(users.size(), 1u) << "round " << round;
    EXPECT_EQ(users[0].Role, kRoleSuperAdmin);
    EXPECT_EQ(users[0].Username, createdA ? "alice" : "bob");
  }
}

// While the database cannot be reached, every operation fails as "try again later" (the console's 503).
TEST(PgAccountsTests, EveryOperationFailsAsUnavailableWhileTheDatabaseIsOutOfReach) {
  Appliance appliance(SharedServer().ConnectionString("no_such_database"));
  UserStore& users = appliance.Users;
  const std::function<void()> operations[] = {
      [&] { users.HasUsers(); },
      [&] { users.GetUser("admin"); },
      [&] { users.ValidateCredentials("admin", std::string("x")); },
      [&] { users.UpdateLastLogin(1); },
      [&] { users.EndSessions("admin"); },
      [&] { users.DisableUser(1); },
      [&] { users.EnableUser(1); },
      [&] { users.PromoteToSuperAdmin(1); },
      [&] { users.DemoteToAdmin(1); },
      [&] { users.DeleteUser(1); },
      [&] { users.GetUsers(); },
      [&] { users.CreateUser("carol", std::string("carol's password"), kRoleAdmin); },
      [&] { appliance.SetupToken.GetOrCreateToken(); },
      [&] { appliance.SetupToken.ValidateToken(std::string("0000-0000-0000")); },
      [&] { appliance.SetupToken.InvalidateToken(); },
      [&] { PgSessionKey::LoadOrCreate(appliance.Database); },
  };
  int index = 0;
  for (const auto& operation : operations) EXPECT_THROW(operation(), StoreUnavailable) << "operation " << index++;
}

// One appliance's accounts move into the database as they are: nobody's password changes, ids and
// times stay (times to the microsecond, rounded up), and ids handed out later follow every id the
// appliance ever handed out. A database that holds users is refused, changing nothing.
TEST(PgAccountsTests, ImportKeepsUsersPasswordsIdsTimesAndTheSessionKey) {
  ScratchDirectory scratch;
  ManualClock clock(At("2025-03-01 10:20:30.1234567"));
  AuthStore files(scratch.Path() / "auth.db", clock);
  files.Initialize();
  ASSERT_TRUE(files.CreateUser("admin", std::string("correct horse"), kRoleSuperAdmin));
  ASSERT_TRUE(files.CreateUser("Bob", std::string("bob's password"), kRoleAdmin));
  ASSERT_TRUE(files.CreateUser("gone", std::string("a password"), kRoleAdmin));
  ASSERT_EQ(files.DeleteUser(3), UserStore::Removal::Removed);
  clock.Set(At("2025-03-02 11:00:00.0000001"));
  files.UpdateLastLogin(1);
  files.EndSessions("admin");
  ASSERT_TRUE(files.DisableUser(2));
  SessionKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  SetupTokenFile setupFile(scratch.Path() / "setup.token");

  const std::string connectionString = MigratedDatabase();
  Appliance shared(connectionString, clock);
  PgSessionKey::LoadOrCreate(shared.Database);  // an appliance ran here before, with a key of its own
  PgAccountsImport::Import(shared.Database, files, key, setupFile);

  const auto before = files.GetUsers(), after = shared.Users.GetUsers();
  ASSERT_EQ(after.size(), before.size());
  const auto microsecondUp = [](std::optional<UtcTime> time) -> std::optional<UtcTime> {
    if (!time) return time;
    return std::chrono::ceil<std::chrono::microseconds>(*time);
  };
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].Id, before[i].Id);
    EXPECT_EQ(after[i].Username, before[i].Username);
    EXPECT_EQ(after[i].PasswordHash, before[i].PasswordHash);
    EXPECT_EQ(after[i].Role, before[i].Role);
    EXPECT_EQ(after[i].Enabled, before[i].Enabled);
    EXPECT_EQ(after[i].CreatedUtc, microsecondUp(before[i].CreatedUtc));
    EXPECT_EQ(after[i].LastLoginUtc, microsecondUp(before[i].LastLoginUtc));
    EXPECT_EQ(after[i].SessionsValidFromUtc, microsecondUp(before[i].SessionsValidFromUtc));
  }
  EXPECT_TRUE(shared.Users.ValidateCredentials("admin", std::string("correct horse")));
  EXPECT_EQ(PgSessionKey::LoadOrCreate(shared.Database), key);
  ASSERT_TRUE(shared.Users.CreateUser("carol", std::string("carol's password"), kRoleAdmin));
  EXPECT_EQ(shared.Users.GetUser("carol")->Id, 4);

  SessionKey otherKey{};
  EXPECT_THROW(PgAccountsImport::Import(shared.Database, files, otherKey, setupFile), UsersPresent);
  EXPECT_EQ(PgSessionKey::LoadOrCreate(shared.Database), key);
  EXPECT_EQ(shared.Users.GetUsers().size(), 3u);

  // An appliance still waiting for its first user brings its setup token along.
  ScratchDirectory fresh;
  AuthStore noUsers(fresh.Path() / "auth.db");
  noUsers.Initialize();
  SetupTokenFile freshToken(fresh.Path() / "setup.token");
  const std::string token = freshToken.GetOrCreateToken();
  Appliance waiting(MigratedDatabase());
  PgAccountsImport::Import(waiting.Database, noUsers, key, freshToken);
  EXPECT_EQ(waiting.SetupToken.GetOrCreateToken(), token);
  EXPECT_TRUE(waiting.SetupToken.ValidateToken(token));
  EXPECT_EQ(PgSessionKey::LoadOrCreate(waiting.Database), key);
}

}  // namespace
}  // namespace corvith
