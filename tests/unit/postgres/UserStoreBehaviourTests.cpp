// One behaviour table for every user store: the SQLite file of a single appliance and the shared
// PostgreSQL database.
#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "accounts/AuthStore.h"
#include "accounts/SessionUsers.h"
#include "common/StopSignal.h"
#include "common/TimeText.h"
#include "fixtures/ApplianceProcess.h"
#include "postgres/PgConnection.h"
#include "postgres/PgDatabase.h"
#include "postgres/PgUserStore.h"
#include "postgres/SchemaMigrations.h"
#include "SharedServer.h"

namespace corvith {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;
using testing::SharedServer;

// The text must be a valid store timestamp: the parsed result is used without a check.
UtcTime At(const char* storeText) { return *TimeText::ParseStoreTimestamp(storeText); }

// bcrypt at cost 12 takes a noticeable fraction of a second, so the users every test starts with are
// made once, in a template that each test copies. Each backend gives the test's store and, on the same
// data, the store of another appliance (or process).
class SqliteBackend {
 public:
  // The store is local, so it is closed before any test copies the file.
  static void MakeTemplate(const std::function<void(UserStore&)>& fill, const Clock& clock) {
    folder_ = new ScratchDirectory;
    AuthStore store(TemplatePath(), clock);
    store.Initialize();
    fill(store);
  }
  static void DropTemplate() { delete folder_; }

  // The store_ member is constructed before this body runs, so the file is put in place under an
  // existing store object. That works only while constructing an AuthStore creates no file, since
  // copy_file throws when the target exists. The copy brings schema and users along, so Initialize
  // is not called again.
  explicit SqliteBackend(const Clock& clock) : clock_(clock) { fs::copy_file(TemplatePath(), Path()); }
  UserStore& Store() { return store_; }
  // A list never moves its elements, so references handed out earlier stay valid when another
  // store is added.
  UserStore& Another() { return others_.emplace_back(Path(), clock_); }

 private:
  static fs::path TemplatePath() { return folder_->Path() / "template.db"; }
  fs::path Path() const { return scratch_.Path() / "auth.db"; }

  static inline ScratchDirectory* folder_ = nullptr;
  // Path() reads this while store_ is being initialised, so it must be declared before store_; it
  // is also destroyed after the stores that use the folder.
  ScratchDirectory scratch_;
  const Clock& clock_;
  AuthStore store_{Path(), clock_};
  std::list<AuthStore> others_;
};

// Gives each test a database cloned from a template database on the shared server. PostgreSQL
// refuses to clone a template while other sessions are connected to it, so whatever opens the
// template must be closed before the first test starts.
class PostgresBackend {
 public:
  static void MakeTemplate(const std::function<void(UserStore&)>& fill, const Clock& clock) {
    templateName_ = "users_template";
    PgConnection(SharedServer().ConnectionString("postgres")).Exec("CREATE DATABASE " + templateName_);
    const std::string connection = SharedServer().ConnectionString(templateName_);
    {
      // Migrates on a connection of its own that closes with this block; the instance below is
      // local too, so no session on the template remains after the return.
      PgConnection setup(connection);
      SchemaMigrations::Apply(setup);
    }
    Instance instance(connection, clock);
    fill(instance.Store);
  }
  // Nothing is done here: the template database stays on the shared server.
  static void DropTemplate() {}

  // The counter gives each copy its own name: users_1, then users_2. Members are initialised in
  // the order they are declared, so the database exists by the time first_ opens its pool on it.
  explicit PostgresBackend(const Clock& clock)
      : name_("users_" + std::to_string(++copies_)), clock_(clock), connection_(Create(name_)) {}
  // Members would be destroyed only after this body, with their pools still connected during the
  // DROP, so the stores are closed by hand first. FORCE ends sessions that still linger, which
  // would otherwise make the DROP fail.
  ~PostgresBackend() {
    others_.clear();
    first_.reset();
    PgConnection(SharedServer().ConnectionString("postgres")).Exec("DROP DATABASE " + name_ + " WITH (FORCE)");
  }
  UserStore& Store() { return first_->Store; }
  UserStore& Another() { return others_.emplace_back(connection_, clock_).Store; }

 private:
  // A store with a pool of its own, as another appliance has.
  struct Instance {
    Instance(const std::string& connection, const Clock& clock)
        : Database(connection, {}), Store(Database, connection, Stop, clock) {}
    // Store is handed both Database and Stop, so it is declared last: built after them and
    // destroyed before them.
    PgDatabase Database;
    StopSignal Stop;
    PgUserStore Store;
  };

  // Runs from the postgres database, because creating a copy needs a connection outside the
  // template.
  static std::string Create(const std::string& name) {
    PgConnection(SharedServer().ConnectionString("postgres"))
        .Exec("CREATE DATABASE " + name + " TEMPLATE " + templateName_);
    return SharedServer().ConnectionString(name);
  }

  static inline std::string templateName_;
  static inline int copies_ = 0;
  const std::string name_;
  const Clock& clock_;
  const std::string connection_;
  // Optional only so that the destructor can close it before the database is dropped.
  std::optional<Instance> first_{std::in_place, connection_, clock_};
  std::list<Instance> others_;
};

// Runs every test below once per backend. The users are made once per backend in SetUpTestSuite,
// while each test object gets a fresh copy, so changes in one test are not seen by the next.
template <class Backend>
class UserStoreTest : public ::testing::Test {
 protected:
  // The ids follow the order in which SetUpTestSuite creates the users, so reordering the calls
  // there breaks them. No user has the id of kNobody.
  static constexpr std::int64_t kAdmin = 1, kBob = 2, kAlice = 3, kNobody = 999;
  static constexpr const char* kAdminPassword = "correct horse";

  static void SetUpTestSuite() {
    // A month earlier than the clock of the tests, so a creation time cannot be mistaken for one
    // written during a test.
    ManualClock clock(At("2025-03-01 10:20:30.5"));
    Backend::MakeTemplate(
        [](UserStore& store) {
          store.CreateUser("admin", std::string(kAdminPassword), kRoleSuperAdmin);
          store.CreateUser("Bob", std::string("bob's password"), kRoleAdmin);
          store.CreateUser("alice", std::string("alice's password"), kRoleAdmin);
        },
        clock);
  }
  static void TearDownTestSuite() { Backend::DropTemplate(); }

  // Counts from the user list rather than asking the store for a number, so the rule is checked
  // apart from the code that enforces it. A disabled SuperAdmin adds nothing.
  std::int32_t EnabledSuperAdmins() const {
    std::int32_t count = 0;
    for (const auto& user : store.GetUsers()) count += user.Role == kRoleSuperAdmin && user.Enabled;
    return count;
  }
  // Reads the list anew on each call, so it shows the state after the latest action; an unknown id
  // throws and fails the test.
  AuthUser User(std::int64_t id) const {
    for (auto& user : store.GetUsers())
      if (user.Id == id) return user;
    throw std::out_of_range("no user " + std::to_string(id));
  }

  // Declared in order of use: the backend keeps a reference to the clock, and store refers into
  // the backend.
  ManualClock clock{At("2025-04-02 08:00:00")};
  Backend backend{clock};
  UserStore& store = backend.Store();
};

using Backends = ::testing::Types<SqliteBackend, PostgresBackend>;
class BackendNames {
 public:
  // Names the suites UserStoreTest/Sqlite and UserStoreTest/Postgres instead of by index.
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, SqliteBackend> ? "Sqlite" : "Postgres";
  }
};
TYPED_TEST_SUITE(UserStoreTest, Backends, BackendNames);

TYPED_TEST(UserStoreTest, CreatedUsersHaveTheirDefaultsAndNamesAreUnique) {
  // In a typed test the fixture is a dependent base class, so its members are reached through
  // this.
  auto& store = this->store;
  const auto admin = store.GetUser("admin");
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->Id, this->kAdmin);
  // A bcrypt text is 7 characters of prefix with the cost, 22 of salt and 31 of hash: 60 in all.
  EXPECT_EQ(admin->PasswordHash.size(), 60u);
  EXPECT_TRUE(admin->PasswordHash.starts_with("$2a$12$"));
  EXPECT_EQ(admin->Role, "SuperAdmin");
  EXPECT_TRUE(admin->Enabled);
  EXPECT_EQ(admin->CreatedUtc, At("2025-03-01 10:20:30.5"));
  EXPECT_FALSE(admin->LastLoginUtc);
  EXPECT_FALSE(admin->SessionsValidFromUtc);
  EXPECT_TRUE(store.HasUsers());

  // A name taken in any ASCII letter case is refused: "Bob" and "bob" would pass for one person.
  for (const char* taken : {"admin", "ADMIN", "bob", "ALICE"})
    EXPECT_FALSE(store.CreateUser(std::string(taken), std::string("another"), kRoleAdmin)) << taken;
  // Setting up again makes no second first user, whatever its name.
  EXPECT_FALSE(store.CreateFirstUser(std::string("carol"), std::string("carol's password")));
  // None of the refused creations left a row behind.
  EXPECT_EQ(store.GetUsers().size(), 3u);
  EXPECT_TRUE(store.ValidateCredentials("admin", std::string(this->kAdminPassword)));
}

TYPED_TEST(UserStoreTest, UsersAreListedInBinaryNameOrderWithTheirSignInTimes) {
  auto& store = this->store;
  store.UpdateLastLogin(this->kAlice);
  // An unknown id is passed over without an error and adds no row.
  store.UpdateLastLogin(this->kNobody);
  const auto users = store.GetUsers();
  ASSERT_EQ(users.size(), 3u);
  // By bytes, B (0x42) comes before a (0x61); an order that ignores case would put Bob last.
  EXPECT_EQ(users[0].Username, "Bob");
  EXPECT_EQ(users[1].Username, "admin");
  EXPECT_EQ(users[2].Username, "alice");
  EXPECT_EQ(users[0].Role, "Admin");
  EXPECT_FALSE(users[1].LastLoginUtc);
  EXPECT_EQ(users[2].LastLoginUtc, At("2025-04-02 08:00:00"));
  EXPECT_EQ(users[2].CreatedUtc, At("2025-03-01 10:20:30.5"));
}

TYPED_TEST(UserStoreTest, CredentialsMatchTheExactNameAndPasswordEvenForADisabledUser) {
  auto& store = this->store;
  // Disabled first, so that the alice row in the table shows her password still matching.
  ASSERT_TRUE(store.DisableUser(this->kAlice));
  using namespace std::string_literals;
  struct Case {
    std::string username;
    const char* password;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"admin", this->kAdminPassword, this->kAdmin},
      {"admin", "Correct horse", std::nullopt},
      {"Admin", this->kAdminPassword, std::nullopt},
      {"alice", "alice's password", this->kAlice},
      {"carol", "anything", std::nullopt},
      // A name is all of its bytes: one that a C string would cut short is another name.
      {"admin\0x"s, this->kAdminPassword, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto user = store.ValidateCredentials(c.username, std::string(c.password));
    EXPECT_EQ(user ? std::optional(user->Id) : std::nullopt, c.expected) << c.username << " / " << c.password;
  }
  // A match alone does not mean the user may sign in: the caller has to look at Enabled.
  EXPECT_FALSE(store.ValidateCredentials("alice", "alice's password")->Enabled);
}

TYPED_TEST(UserStoreTest, AbsentNamesAndPasswordsAreErrors) {
  auto& store = this->store;
  EXPECT_THROW(store.GetUser(std::nullopt), std::invalid_argument);
  EXPECT_THROW(store.ValidateCredentials(std::nullopt, std::string("x")), std::invalid_argument);
  EXPECT_THROW(store.ValidateCredentials(std::string("admin"), std::nullopt), std::invalid_argument);
  // An unknown user is simply not found, before any password is looked at.
  EXPECT_FALSE(store.ValidateCredentials(std::string("carol"), std::nullopt));
  EXPECT_THROW(store.CreateUser(std::nullopt, std::string("x"), kRoleAdmin), std::invalid_argument);
  EXPECT_THROW(store.CreateUser(std::string("carol"), std::nullopt, kRoleAdmin), std::invalid_argument);
  // Shows that the refused reset left the old hash in place.
  const auto hashBefore = this->User(this->kAdmin).PasswordHash;
  EXPECT_THROW(store.ResetPassword(this->kAdmin, std::nullopt), std::invalid_argument);
  EXPECT_EQ(this->User(this->kAdmin).PasswordHash, hashBefore);
  EXPECT_EQ(store.GetUsers().size(), 3u);
}

TYPED_TEST(UserStoreTest, ResetPasswordReplacesTheHash) {
  auto& store = this->store;
  EXPECT_FALSE(store.ResetPassword(this->kNobody, std::string("new")));
  // An empty password is a value like any other; only an absent one is an error.
  EXPECT_TRUE(store.ResetPassword(this->kBob, std::string("")));
  EXPECT_TRUE(store.ValidateCredentials("Bob", std::string("")));
  EXPECT_FALSE(store.ValidateCredentials("Bob", std::string("bob's password")));
}

// The steps build on each other, so their order matters. A step that changes nothing, such as
// disabling a disabled user, must leave the earlier time as it was.
TYPED_TEST(UserStoreTest, SignOutDisableRoleChangeAndNewPasswordEndTheUsersSessions) {
  auto& store = this->store;
  const std::int64_t kAdmin = this->kAdmin, kBob = this->kBob;
  enum Action { SignOut, Disable, Enable, Promote, Demote, Reset };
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
  // Indexed by Action, so the order must be that of the enum.
  const std::function<void(std::int64_t)> actions[] = {
      [&](std::int64_t id) { store.EndSessions(this->User(id).Username); },
      [&](std::int64_t id) { store.DisableUser(id); },
      [&](std::int64_t id) { store.EnableUser(id); },
      [&](std::int64_t id) { store.PromoteToSuperAdmin(id); },
      [&](std::int64_t id) { store.DemoteToAdmin(id); },
      [&](std::int64_t id) { store.ResetPassword(id, std::string("new")); },
  };
  EXPECT_FALSE(this->User(kBob).SessionsValidFromUtc);
  int index = 0;
  for (const auto& step : steps) {
    // Each step gets a time of its own, so a rewritten value can be told from a kept one. Bob's
    // disable comes at 08:00:02; the repeat at 08:00:03 must still show 08:00:02.
    this->clock.Advance(std::chrono::seconds(1));
    const auto before = this->User(step.id).SessionsValidFromUtc;
    actions[step.action](step.id);
    EXPECT_EQ(this->User(step.id).SessionsValidFromUtc, step.endsSessions ? std::optional(this->clock.UtcNow()) : before)
        << "step " << index++;
  }
  EXPECT_FALSE(this->User(this->kAlice).SessionsValidFromUtc);
}

// Times within one microsecond: a session signed in just before its user's sign-out, or before its
// user was created (a removed user of the same name), never stands; one signed in a microsecond after
// does.
TYPED_TEST(UserStoreTest, SessionsJustBeforeASignOutOrACreationDoNotStand) {
  auto& store = this->store;
  // The seventh digit is finer than the microseconds of a PostgreSQL timestamp. Were the sign-out
  // kept cut down to .123456, a session signed in at .1234566, just before it, would look later
  // and stand.
  const UtcTime signOut = At("2025-04-02 08:00:00.1234567"), creation = At("2025-04-02 09:00:00.7654321");
  this->clock.Set(signOut);
  store.EndSessions("Bob");
  // Carol has no sign-out, so only her creation time can turn an earlier session away.
  this->clock.Set(creation);
  ASSERT_TRUE(store.CreateUser("carol", std::string("carol's password"), kRoleAdmin));
  constexpr Ticks kTick{1};
  constexpr Ticks kMicrosecond = std::chrono::microseconds(1);
  // Sign-ins less than a microsecond after the event are left out, since a store that rounds its
  // time up may refuse them.
  const struct {
    const char* name;
    UtcTime signedIn;
    bool stands;
  } cases[] = {
      {"Bob", signOut - kTick, false},       {"Bob", signOut - kMicrosecond, false},
      {"Bob", signOut + kMicrosecond, true}, {"carol", creation - kTick, false},
      {"carol", creation + kMicrosecond, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SessionUsers::Accepts(store.GetUser(std::string(c.name)), c.signedIn), c.stands)
        << c.name << " at " << TimeText::FormatStoreTimestamp(c.signedIn);
}

TYPED_TEST(UserStoreTest, TheLastEnabledSuperAdminIsNeverTakenAway) {
  auto& store = this->store;
  const std::int64_t kAdmin = this->kAdmin, kBob = this->kBob, kNobody = this->kNobody;
  enum Action { Disable, Enable, Promote, Demote };
  struct Step {
    Action action;
    std::int64_t id;
    // True when the user ends up as asked, even if nothing had to change; false when there is no
    // such user or the change is refused.
    bool expected;
    // Counts enabled ones only: promoting the disabled Bob leaves it at 1, and enabling him makes
    // it 2, after which admin can be demoted.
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
  // As above, the order must be that of the enum.
  const std::function<bool(std::int64_t)> actions[] = {
      [&](std::int64_t id) { return store.DisableUser(id); },
      [&](std::int64_t id) { return store.EnableUser(id); },
      [&](std::int64_t id) { return store.PromoteToSuperAdmin(id); },
      [&](std::int64_t id) { return store.DemoteToAdmin(id); },
  };
  int index = 0;
  for (const auto& step : steps) {
    EXPECT_EQ(actions[step.action](step.id), step.expected) << "step " << index;
    EXPECT_EQ(this->EnabledSuperAdmins(), step.superAdminsAfter) << "step " << index;
    ++index;
  }
  // The refused steps at the end left Bob as the one enabled SuperAdmin, while admin was both
  // disabled and demoted.
  EXPECT_EQ(this->User(kAdmin).Role, "Admin");
  EXPECT_FALSE(this->User(kAdmin).Enabled);
  EXPECT_EQ(this->User(kBob).Role, "SuperAdmin");
  EXPECT_TRUE(this->User(kBob).Enabled);
}

TYPED_TEST(UserStoreTest, DeleteKeepsTheLastSuperAdminAndIdsAreNeverReused) {
  auto& store = this->store;
  using Removal = UserStore::Removal;
  EXPECT_EQ(store.DeleteUser(this->kAdmin), Removal::LastSuperAdmin);
  EXPECT_EQ(store.DeleteUser(this->kNobody), Removal::NoSuchUser);
  EXPECT_EQ(store.DeleteUser(this->kBob), Removal::Removed);
  EXPECT_EQ(store.DeleteUser(this->kBob), Removal::NoSuchUser);
  EXPECT_FALSE(store.GetUser("Bob"));
  // Deleting Bob frees his name, in any letter case, but not his id: with 1 to 3 already given
  // out, the new user gets 4.
  ASSERT_TRUE(store.CreateUser("bob", std::string("a new password"), kRoleAdmin));
  EXPECT_EQ(store.GetUser("bob")->Id, 4);
  // With a second enabled SuperAdmin either may go, the last one then stays.
  ASSERT_TRUE(store.PromoteToSuperAdmin(this->kAlice));
  EXPECT_EQ(store.DeleteUser(this->kAdmin), Removal::Removed);
  EXPECT_EQ(store.DeleteUser(this->kAlice), Removal::LastSuperAdmin);
  EXPECT_EQ(this->EnabledSuperAdmins(), 1);
}

// Two stores on one database, as two appliances (or processes) have them, take away the last two
// SuperAdmins at the same moment: one change passes, the other is refused.
TYPED_TEST(UserStoreTest, ConcurrentRequestsCannotBothRemoveTheLastTwoSuperAdmins) {
  auto& store = this->store;
  UserStore& other = this->backend.Another();
  const std::int64_t kAdmin = this->kAdmin, kBob = this->kBob;
  using Removal = UserStore::Removal;
  // Rounds race a disable against a demote or against another disable; the last one against a removal.
  constexpr int kRounds = 41;
  // Every round starts by restoring both users, whichever change won the last one. Promoting and
  // enabling also return true when there is nothing to do.
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(store.PromoteToSuperAdmin(kAdmin) && store.PromoteToSuperAdmin(kBob));
    ASSERT_TRUE(store.EnableUser(kAdmin) && store.EnableUser(kBob));
    // Even rounds demote and odd rounds disable, up to round 39; round 40 deletes. The removal
    // comes last because a deleted Bob could not be promoted again in a further round.
    const int kind = round == kRounds - 1 ? 2 : round % 2;
    // Holds both threads until each is ready, so that the two changes overlap as closely as
    // possible.
    std::barrier start(2);
    // Written by the racer and read only after the join, so it needs no lock.
    bool second = false;
    std::thread racer([&] {
      start.arrive_and_wait();
      second = kind == 0   ? other.DemoteToAdmin(kBob)
               : kind == 1 ? other.DisableUser(kBob)
                           : other.DeleteUser(kBob) == Removal::Removed;
    });
    start.arrive_and_wait();
    const bool first = store.DisableUser(kAdmin);
    // Joined before the assertions: an ASSERT that fails returns at once, and destroying a thread
    // not yet joined would end the process.
    racer.join();
    // Exactly one of the two must succeed; both refused is as wrong as both accepted.
    EXPECT_NE(first, second) << "round " << round;
    ASSERT_EQ(this->EnabledSuperAdmins(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace corvith
