/*
 * Runs the user store against real SQLite files in scratch folders, and the bcrypt hasher against
 * known hashes. The fixture creates three users once in a template database and copies that file
 * for each test, so a test may change or delete users without touching the next one. Sign-in times
 * and session cut-offs come from a manual clock that tests advance by hand, which lets them be
 * compared exactly. The schema tests build their own databases instead, because they need an
 * empty, outdated or unopenable one. Much of the rest guards one rule: at least one enabled
 * SuperAdmin remains, even when two threads race.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <barrier>
#include <functional>
#include <thread>

#include "accounts/AuthStore.h"
#include "accounts/PasswordHasher.h"
#include "accounts/SqliteConnection.h"
#include "common/TimeText.h"
#include "fixtures/ApplianceProcess.h"

namespace corvith {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

// The parse result is dereferenced unchecked, so pass text in the store's own format: "2025-04-02
// 08:00:00", with an optional fraction such as ".5".
UtcTime At(const char* storeText) {
  return *TimeText::ParseStoreTimestamp(storeText);
}

// bcrypt at cost 12 takes a noticeable fraction of a second, so the users every test starts with are
// created once, in a template database that each test copies.
class AuthStoreTest : public ::testing::Test {
 protected:
  // Ids follow the order of the CreateUser calls in SetUpTestSuite, so reordering those calls
  // breaks these constants. 999 lies beyond the ids a test reaches.
  static constexpr std::int64_t kAdmin = 1, kBob = 2, kAlice = 3, kNobody = 999;
  static constexpr const char* kAdminPassword = "correct horse";

  static void SetUpTestSuite() {
    templateFolder_ = new ScratchDirectory;
    // The half second shows that fractions survive storage: the tests expect the text "2025-03-01
    // 10:20:30.5" in the row and the same time when read back.
    ManualClock clock(At("2025-03-01 10:20:30.5"));
    AuthStore store(TemplatePath(), clock);
    store.Initialize();
    // The one SuperAdmin among the three, so each fixture test starts with an enabled SuperAdmin
    // count of 1.
    store.CreateUser("admin", std::string(kAdminPassword), kRoleSuperAdmin);
    store.CreateUser("Bob", std::string("bob's password"), kRoleAdmin);
    store.CreateUser("alice", std::string("alice's password"), kRoleAdmin);
  }
  static void TearDownTestSuite() { delete templateFolder_; }
  static fs::path TemplatePath() { return templateFolder_->Path() / "template.db"; }

  // Runs after the members are constructed, so `store` already names this path while no file
  // exists there. That works because constructing an AuthStore creates no file; copy_file would
  // throw on an existing target.
  void SetUp() override { fs::copy_file(TemplatePath(), DatabasePath()); }

  fs::path DatabasePath() const { return scratch.Path() / "auth.db"; }
  // Opens a connection of its own for each call, so the count is what the database file holds and
  // not the view of a connection a test has open.
  std::int32_t EnabledSuperAdmins() const {
    auto connection = store.Open();
    return AuthStore::GetEnabledSuperAdminCount(connection);
  }
  // Throws for an unknown id, so a mistaken id fails the test at once instead of comparing against
  // a blank user.
  AuthUser User(std::int64_t id) const {
    for (auto& user : store.GetUsers())
      if (user.Id == id) return user;
    throw std::out_of_range("no user " + std::to_string(id));
  }

  // Members are constructed in this order: `scratch` must exist before DatabasePath() is called
  // for `store`, and `clock` before it is handed over. Destruction runs in reverse, so the store
  // goes before its folder.
  ScratchDirectory scratch;
  // A month after the template's creation time, so a sign-in time cannot be mistaken for a
  // creation time.
  ManualClock clock{At("2025-04-02 08:00:00")};
  AuthStore store{DatabasePath(), clock};

 private:
  static inline ScratchDirectory* templateFolder_ = nullptr;
};

TEST(AuthStoreSchemaTests, NewDatabaseIsEmptyAndInitializeIsRepeatable) {
  ScratchDirectory scratch;
  AuthStore store(scratch.Path() / "auth.db");
  store.Initialize();
  // The second call must accept the schema that the first one made.
  store.Initialize();
  EXPECT_FALSE(store.HasUsers());
  EXPECT_TRUE(store.GetUsers().empty());
  auto connection = store.Open();
  EXPECT_EQ(AuthStore::GetEnabledSuperAdminCount(connection), 0);

  // A relative path is resolved against the current directory. The store here is constructed but
  // not used, and the next check shows that this leaves no file behind.
  EXPECT_EQ(AuthStore("auth.db").ConnectionString(), "Data Source=" + (fs::current_path() / "auth.db").string());
  EXPECT_FALSE(fs::exists("auth.db"));
}

// The hand-made table lacks both Enabled and SessionsValidFromUtc. Initialize must add them in
// place and keep the row, with Enabled reading as true and no session cut-off; otherwise the only
// administrator would be locked out after an upgrade.
TEST(AuthStoreSchemaTests, TableWithoutEnabledColumnGainsItAndItsUsersReadAsEnabled) {
  ScratchDirectory scratch;
  AuthStore store(scratch.Path() / "auth.db");
  {
    // The block ends this connection before Initialize opens the database to change the table.
    auto connection = store.Open();
    connection.Execute(
        "CREATE TABLE Users (Id INTEGER PRIMARY KEY AUTOINCREMENT, Username TEXT NOT NULL UNIQUE, "
        "PasswordHash TEXT NOT NULL, Role TEXT NOT NULL, CreatedUtc TEXT NOT NULL, LastLoginUtc TEXT NULL);"
        "INSERT INTO Users (Username, PasswordHash, Role, CreatedUtc) VALUES ('old', 'x', 'SuperAdmin', "
        "'2024-01-02 03:04:05')");
  }
  store.Initialize();
  const auto user = store.GetUser("old");
  ASSERT_TRUE(user);
  EXPECT_TRUE(user->Enabled);
  EXPECT_FALSE(user->SessionsValidFromUtc);
  EXPECT_EQ(user->CreatedUtc, At("2024-01-02 03:04:05"));
  EXPECT_FALSE(user->LastLoginUtc);
  auto connection = store.Open();
  EXPECT_EQ(AuthStore::GetEnabledSuperAdminCount(connection), 1);
}

// The database and its journal hold password hashes: owner-only under the usual umask, and an older
// database readable by others is tightened.
TEST(AuthStoreSchemaTests, DatabaseAndJournalAreOwnerOnly) {
  ScratchDirectory scratch;
  const fs::path path = scratch.Path() / "auth.db";
  const auto permissions = [](const fs::path& file) { return fs::status(file).permissions(); };
  // Under umask 022 a file created with SQLite's usual mode would come out as 0644, so the 0600
  // expected below has to be the store's doing. The mask belongs to the whole process and is put
  // back at the end.
  const mode_t previous = ::umask(022);
  AuthStore store(path);
  store.Initialize();
  EXPECT_EQ(permissions(path), fs::perms::owner_read | fs::perms::owner_write);
  {
    auto connection = store.Open();
    // The rollback journal exists while a write is pending, so its mode must be read between the
    // INSERT and the end of this block. The row is not committed.
    SqliteTransaction transaction(connection);
    connection.Execute("INSERT INTO Users (Username, PasswordHash, Role, CreatedUtc) VALUES ('u', 'x', 'Admin', 'y')");
    EXPECT_EQ(permissions(scratch.Path() / "auth.db-journal"), fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // Any call that opens the database would do; this one tightens the mode from 0644 back to 0600.
  // Its false result also shows that the uncommitted row is gone.
  EXPECT_FALSE(store.HasUsers());
  EXPECT_EQ(permissions(path), fs::perms::owner_read | fs::perms::owner_write);
  ::umask(previous);
}

TEST(AuthStoreSchemaTests, UnopenableDatabaseFails) {
  ScratchDirectory scratch;
  AuthStore store(scratch.Path() / "missing-folder" / "auth.db");
  // SQLite creates a missing file but not a missing folder, so the open fails. The constructor
  // above stays outside the check because it does not touch the disk.
  EXPECT_THROW(store.Initialize(), SqliteError);
}

TEST_F(AuthStoreTest, CreatedRowsHaveTheirDefaultsAndNamesAreUnique) {
  auto connection = store.Open();
  auto row = connection.Prepare(
      "SELECT Id, PasswordHash, Role, Enabled, CreatedUtc, LastLoginUtc FROM Users WHERE Username = 'admin'");
  ASSERT_TRUE(row.Step());
  EXPECT_EQ(row.ColumnInt64(0), kAdmin);
  // 60 characters: 7 for the prefix "$2a$12$", 22 for the salt and 31 for the digest.
  EXPECT_EQ(row.ColumnText(1).size(), 60u);
  EXPECT_TRUE(row.ColumnText(1).starts_with("$2a$12$"));
  EXPECT_EQ(row.ColumnText(2), "SuperAdmin");
  EXPECT_EQ(row.ColumnInt64(3), 1);
  EXPECT_EQ(row.ColumnText(4), "2025-03-01 10:20:30.5");
  EXPECT_TRUE(row.IsNull(5));

  // A name taken in any ASCII letter case is refused: "Bob" and "bob" would pass for one person.
  for (const char* taken : {"admin", "ADMIN", "bob", "ALICE"})
    EXPECT_FALSE(store.CreateUser(std::string(taken), std::string("another"), kRoleAdmin)) << taken;
  // A refused name is reported by the return value, not by an exception, and adds no row. The next
  // check shows that the attempt as "ADMIN" did not overwrite admin's password.
  EXPECT_EQ(store.GetUsers().size(), 3u);
  EXPECT_TRUE(store.ValidateCredentials("admin", std::string(kAdminPassword)));
}

TEST_F(AuthStoreTest, UsersAreListedInBinaryNameOrderWithTheirSignInTimes) {
  store.UpdateLastLogin(kAlice);
  // An unknown id must pass quietly and leave the other rows alone.
  store.UpdateLastLogin(kNobody);
  const auto users = store.GetUsers();
  ASSERT_EQ(users.size(), 3u);
  // Byte order puts 'B' (0x42) before 'a' (0x61). An order that ignores case would give admin,
  // alice, Bob.
  EXPECT_EQ(users[0].Username, "Bob");
  EXPECT_EQ(users[1].Username, "admin");
  EXPECT_EQ(users[2].Username, "alice");
  EXPECT_EQ(users[0].Role, "Admin");
  EXPECT_FALSE(users[1].LastLoginUtc);
  EXPECT_EQ(users[2].LastLoginUtc, At("2025-04-02 08:00:00"));
  EXPECT_EQ(users[2].CreatedUtc, At("2025-03-01 10:20:30.5"));
}

// Sign-in compares names exactly, though creation refuses names that differ by case alone: "Admin"
// finds nobody here, while CreateUser would call it taken.
TEST_F(AuthStoreTest, CredentialsMatchTheExactNameAndPasswordEvenForADisabledUser) {
  ASSERT_TRUE(store.DisableUser(kAlice));
  struct Case {
    const char* username;
    const char* password;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"admin", kAdminPassword, kAdmin},       {"admin", "Correct horse", std::nullopt},
      {"Admin", kAdminPassword, std::nullopt}, {"alice", "alice's password", kAlice},
      {"carol", "anything", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto user = store.ValidateCredentials(std::string(c.username), std::string(c.password));
    EXPECT_EQ(user ? std::optional(user->Id) : std::nullopt, c.expected) << c.username << " / " << c.password;
  }
  // The right password still yields a disabled user, so a caller that must keep such users out has
  // to look at Enabled itself.
  EXPECT_FALSE(store.ValidateCredentials("alice", "alice's password")->Enabled);
}

TEST_F(AuthStoreTest, AbsentNamesAndPasswordsAreErrors) {
  EXPECT_THROW(store.GetUser(std::nullopt), std::invalid_argument);
  EXPECT_THROW(store.ValidateCredentials(std::nullopt, std::string("x")), std::invalid_argument);
  EXPECT_THROW(store.ValidateCredentials(std::string("admin"), std::nullopt), std::invalid_argument);
  // An unknown user is simply not found, before any password is looked at.
  EXPECT_FALSE(store.ValidateCredentials(std::string("carol"), std::nullopt));
  EXPECT_THROW(store.CreateUser(std::nullopt, std::string("x"), kRoleAdmin), std::invalid_argument);
  EXPECT_THROW(store.CreateUser(std::string("carol"), std::nullopt, kRoleAdmin), std::invalid_argument);
  // Taken before the refused reset, to show that the exception comes before any write to the row.
  const auto hashBefore = User(kAdmin).PasswordHash;
  EXPECT_THROW(store.ResetPassword(kAdmin, std::nullopt), std::invalid_argument);
  EXPECT_EQ(User(kAdmin).PasswordHash, hashBefore);
  EXPECT_EQ(store.GetUsers().size(), 3u);
}

TEST_F(AuthStoreTest, ResetPasswordReplacesTheHash) {
  EXPECT_FALSE(store.ResetPassword(kNobody, std::string("new")));
  // An empty password is a value like any other and gets hashed; an absent one is what the store
  // refuses.
  EXPECT_TRUE(store.ResetPassword(kBob, std::string("")));
  EXPECT_TRUE(store.ValidateCredentials("Bob", std::string("")));
  EXPECT_FALSE(store.ValidateCredentials("Bob", std::string("bob's password")));
}

TEST_F(AuthStoreTest, SignOutDisableRoleChangeAndNewPasswordEndTheUsersSessions) {
  // The enumerators index `actions` below, so both lists must keep the same order.
  enum Action { SignOut, Disable, Enable, Promote, Demote, Reset };
  // The steps share one database, so each row builds on the state left by the rows above it.
  // `endsSessions` is true when the call really changes the user: the first Disable moves Bob's
  // cut-off to start + 2 s, and the second, at start + 3 s, must leave it there.
  const struct {
    Action action;
    std::int64_t id;
    bool endsSessions;
  } steps[] = {
      {SignOut, kBob, true},  {Disable, kBob, true},   {Disable, kBob, false},  // already disabled
      {Enable, kBob, false},  {Promote, kBob, true},   {Promote, kBob, false},  // already SuperAdmin
      {Demote, kBob, true},   {Demote, kBob, false},   {Reset, kBob, true},
      {Disable, kAdmin, false},  // the last SuperAdmin: refused
  };
  const std::function<void(std::int64_t)> actions[] = {
      [&](std::int64_t id) { store.EndSessions(User(id).Username); },
      [&](std::int64_t id) { store.DisableUser(id); },
      [&](std::int64_t id) { store.EnableUser(id); },
      [&](std::int64_t id) { store.PromoteToSuperAdmin(id); },
      [&](std::int64_t id) { store.DemoteToAdmin(id); },
      [&](std::int64_t id) { store.ResetPassword(id, std::string("new")); },
  };
  EXPECT_FALSE(User(kBob).SessionsValidFromUtc);
  int index = 0;
  for (const auto& step : steps) {
    // Without this step two cut-offs could fall on the same instant, and an unwanted update would
    // go unnoticed.
    clock.Advance(std::chrono::seconds(1));
    const auto before = User(step.id).SessionsValidFromUtc;
    actions[step.action](step.id);
    EXPECT_EQ(User(step.id).SessionsValidFromUtc, step.endsSessions ? std::optional(clock.UtcNow()) : before)
        << "step " << index++;
  }
  // Alice was in no step, so the updates reached just the user they named.
  EXPECT_FALSE(User(kAlice).SessionsValidFromUtc);
}

TEST_F(AuthStoreTest, TheLastEnabledSuperAdminIsNeverTakenAway) {
  enum Action { Disable, Enable, Promote, Demote };
  // `expected` tells whether the user now is as asked, not whether anything changed: disabling a
  // disabled user gives true, while an unknown id or the last enabled SuperAdmin gives false. In
  // the count, Bob's promotion while disabled leaves 1, enabling him makes 2, and demoting admin
  // brings it back to 1.
  struct Step {
    Action action;
    std::int64_t id;
    bool expected;
    std::int32_t superAdminsAfter;
  } steps[] = {
      {Disable, kAdmin, false, 1},  {Demote, kAdmin, false, 1},  // the only enabled SuperAdmin
      {Disable, kNobody, false, 1}, {Demote, kNobody, false, 1}, {Enable, kNobody, false, 1},
      {Promote, kNobody, false, 1}, {Disable, kBob, true, 1},    {Disable, kBob, true, 1},  // already disabled
      {Promote, kBob, true, 1},  // a disabled SuperAdmin does not count
      {Disable, kAdmin, false, 1},  {Enable, kBob, true, 2},     {Demote, kAdmin, true, 1},
      {Promote, kAdmin, true, 2},   {Disable, kAdmin, true, 1},  {Demote, kAdmin, true, 1},  // disabled, not last
      {Disable, kBob, false, 1},    {Demote, kBob, false, 1},
  };
  const std::function<bool(std::int64_t)> actions[] = {
      [&](std::int64_t id) { return store.DisableUser(id); },
      [&](std::int64_t id) { return store.EnableUser(id); },
      [&](std::int64_t id) { return store.PromoteToSuperAdmin(id); },
      [&](std::int64_t id) { return store.DemoteToAdmin(id); },
  };
  int index = 0;
  for (const auto& step : steps) {
    EXPECT_EQ(actions[step.action](step.id), step.expected) << "step " << index;
    EXPECT_EQ(EnabledSuperAdmins(), step.superAdminsAfter) << "step " << index;
    ++index;
  }
  // The two have swapped places: admin ends disabled and demoted, and Bob is the one who cannot be
  // taken away.
  EXPECT_EQ(User(kAdmin).Role, "Admin");
  EXPECT_FALSE(User(kAdmin).Enabled);
  EXPECT_EQ(User(kBob).Role, "SuperAdmin");
  EXPECT_TRUE(User(kBob).Enabled);
}

TEST_F(AuthStoreTest, DeleteKeepsTheLastSuperAdminAndIdsAreNeverReused) {
  using Removal = AuthStore::Removal;
  EXPECT_EQ(store.DeleteUser(kAdmin), Removal::LastSuperAdmin);
  EXPECT_EQ(store.DeleteUser(kNobody), Removal::NoSuchUser);
  EXPECT_EQ(store.DeleteUser(kBob), Removal::Removed);
  EXPECT_EQ(store.DeleteUser(kBob), Removal::NoSuchUser);
  EXPECT_FALSE(store.GetUser("Bob"));
  ASSERT_TRUE(store.CreateUser("bob", std::string("a new password"), kRoleAdmin));
  // Ids 1 to 3 were given out, so the new bob gets 4 and not the deleted Bob's 2. A reference to
  // the old id cannot reach the new user.
  EXPECT_EQ(store.GetUser("bob")->Id, 4);
  // With a second enabled SuperAdmin either may go, the last one then stays.
  ASSERT_TRUE(store.PromoteToSuperAdmin(kAlice));
  EXPECT_EQ(store.DeleteUser(kAdmin), Removal::Removed);
  EXPECT_EQ(store.DeleteUser(kAlice), Removal::LastSuperAdmin);
  EXPECT_EQ(EnabledSuperAdmins(), 1);
}

TEST_F(AuthStoreTest, ConcurrentRequestsCannotBothRemoveTheLastTwoSuperAdmins) {
  // Whether the two calls overlap depends on scheduling, so one round would prove little.
  for (int round = 0; round < 40; ++round) {
    // Each round leaves one of the two disabled or demoted. Promoting and enabling both restores a
    // count of 2 whichever way the last round went.
    ASSERT_TRUE(store.PromoteToSuperAdmin(kAdmin) && store.PromoteToSuperAdmin(kBob));
    ASSERT_TRUE(store.EnableUser(kAdmin) && store.EnableUser(kBob));
    // Odd rounds race a disable against a demote, even rounds two disables.
    const bool mixed = round % 2 == 1;
    // Holds both threads until each has arrived, so that their calls start as close together as
    // possible.
    std::barrier start(2);
    bool second = false;
    std::thread other([&] {
      start.arrive_and_wait();
      second = mixed ? store.DemoteToAdmin(kBob) : store.DisableUser(kBob);
    });
    start.arrive_and_wait();
    const bool first = store.DisableUser(kAdmin);
    // `second` is written by the other thread and may be read only after this join.
    other.join();
    // Exactly one call must succeed. If the count were checked apart from the update, both could
    // see 2, both succeed and leave 0.
    EXPECT_NE(first, second) << "round " << round;
    ASSERT_EQ(EnabledSuperAdmins(), 1) << "round " << round;
  }
}

TEST(PasswordHasherTests, HashesAreStandardBcryptAndOnlyTheFirst72BytesCount) {
  // A published bcrypt test vector; libxcrypt would refuse a phrase this long (over 512 bytes) whole.
  const std::string first72 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // "$05$" means 2^5 rounds against 2^12 for "$12$". Verify takes the cost from the hash, so these
  // checks are quick.
  const std::string vector = "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui";
  EXPECT_TRUE(PasswordHasher::Verify(first72, vector));
  // 72 + 26 + 600 = 698 bytes, well over the 512 limit, yet it must match like the bare 72.
  EXPECT_TRUE(PasswordHasher::Verify(first72 + "chars after 72 are ignored" + std::string(600, 'x'), vector));
  // One byte short must fail, which shows that the 72nd byte still counts.
  EXPECT_FALSE(PasswordHasher::Verify(first72.substr(0, 71), vector));
  EXPECT_TRUE(PasswordHasher::Verify("U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));

  // A zero byte cannot be part of a bcrypt key: refused when hashing, never matching when verifying.
  using namespace std::string_literals;
  EXPECT_THROW(PasswordHasher::Hash("abc\0def"s), std::invalid_argument);
  // The `s` suffix keeps all five bytes. Cut at the zero byte, the phrase would be "U*U", which
  // matches this very hash, so it has to be refused and not shortened.
  EXPECT_FALSE(PasswordHasher::Verify("U*U\0x"s, "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
  // Texts that are not bcrypt hashes (here a DES hash that crypt itself would accept) are errors.
  EXPECT_THROW(PasswordHasher::Verify("abc", "gaC7Qz.3Al3gI"), std::runtime_error);
}

TEST(PasswordHasherTests, EveryHashHasAFreshSalt) {
  const auto a = PasswordHasher::Hash("same"), b = PasswordHasher::Hash("same");
  // Equal passwords must not be recognisable by equal hashes.
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with("$2a$12$"));
  EXPECT_EQ(a.size(), 60u);
}

}  // namespace
}  // namespace corvith
