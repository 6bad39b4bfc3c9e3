/*
 * Checks the user store against real SQLite files in scratch folders, and the bcrypt hashing
 * behind its stored passwords. The store is driven from two sides: through its own methods, and
 * through raw SQL on a connection it opens, which builds an older table, holds a transaction open
 * or reads a row's stored text. Raw connections and statements live in inner blocks, so that they
 * are gone before the store is used again. The hasher tests need no database.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>


#include "accounts/AuthStore.h"
#include "accounts/PasswordHasher.h"
#include "accounts/SqliteConnection.h"
#include "common/TimeText.h"
#include "fixtures/ApplianceProcess.h"

namespace corvith {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

// The text must parse: the result is dereferenced unchecked, so this suits only literals known to
// be valid.
UtcTime At(const char* storeText) {
  return *TimeText::ParseStoreTimestamp(storeText);
}

TEST(AuthStoreSchemaTests, NewDatabaseIsEmptyAndInitializeIsRepeatable) {
  ScratchDirectory scratch;
  AuthStore store(scratch.Path() / "auth.db");
  store.Initialize();
  // The second call meets the tables made by the first and must neither fail nor add anything.
  store.Initialize();
  EXPECT_FALSE(store.HasUsers());
  EXPECT_TRUE(store.GetUsers().empty());
  EXPECT_EQ(store.HighestIdIssued(), 0);
  auto connection = store.Open();
  EXPECT_EQ(AuthStore::GetEnabledSuperAdminCount(connection), 0);

  // A relative path is resolved against the current directory. Building a store touches no file,
  // so no auth.db may appear there.
  EXPECT_EQ(AuthStore("auth.db").ConnectionString(), "Data Source=" + (fs::current_path() / "auth.db").string());
  EXPECT_FALSE(fs::exists("auth.db"));
}

TEST(AuthStoreSchemaTests, TableWithoutEnabledColumnGainsItAndItsUsersReadAsEnabled) {
  ScratchDirectory scratch;
  AuthStore store(scratch.Path() / "auth.db");
  {
    // Opening creates the file, so the old table is in place before Initialize first sees it.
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
  // The old row has no such value; empty means that no sessions have been ended.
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
  // Under 022 a file created with SQLite's default mode would be readable by everyone, so
  // owner-only must come from the store. The umask belongs to the whole process and is put back at
  // the end.
  const mode_t previous = ::umask(022);
  AuthStore store(path);
  store.Initialize();
  EXPECT_EQ(permissions(path), fs::perms::owner_read | fs::perms::owner_write);
  {
    auto connection = store.Open();
    // The journal exists only while a write is pending, so its mode is checked inside the open
    // transaction.
    SqliteTransaction transaction(connection);
    connection.Execute("INSERT INTO Users (Username, PasswordHash, Role, CreatedUtc) VALUES ('u', 'x', 'Admin', 'y')");
    EXPECT_EQ(permissions(scratch.Path() / "auth.db-journal"), fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // This call opens the database again, which tightens the file. It also shows that the
  // uncommitted insert was rolled back.
  EXPECT_FALSE(store.HasUsers());
  EXPECT_EQ(permissions(path), fs::perms::owner_read | fs::perms::owner_write);
  ::umask(previous);
}

TEST(AuthStoreSchemaTests, UnopenableDatabaseFails) {
  ScratchDirectory scratch;
  // SQLite creates a missing file but not a missing folder.
  AuthStore store(scratch.Path() / "missing-folder" / "auth.db");
  EXPECT_THROW(store.Initialize(), SqliteError);
}

// The rows in the file's own text forms, which older releases read too; the behaviour shared with the
// other user stores is held in one table over all of them (UserStoreBehaviourTests).
TEST(AuthStoreFileTests, RowsKeepTheirTextFormsAndTheHighestIdOutlivesItsUser) {
  ScratchDirectory scratch;
  ManualClock clock(At("2025-03-01 10:20:30.5"));
  AuthStore store(scratch.Path() / "auth.db", clock);
  store.Initialize();
  ASSERT_TRUE(store.CreateUser("admin", std::string("correct horse"), kRoleSuperAdmin));
  ASSERT_TRUE(store.CreateUser("gone", std::string("a password"), kRoleAdmin));
  {
    // The SELECT stays on its row and holds a read lock; the block ends it before DeleteUser has
    // to write.
    auto connection = store.Open();
    auto row = connection.Prepare(
        "SELECT Id, PasswordHash, Role, Enabled, CreatedUtc, LastLoginUtc FROM Users WHERE Username = 'admin'");
    ASSERT_TRUE(row.Step());
    EXPECT_EQ(row.ColumnInt64(0), 1);
    EXPECT_EQ(row.ColumnText(1).size(), 60u);
    EXPECT_TRUE(row.ColumnText(1).starts_with("$2a$12$"));
    EXPECT_EQ(row.ColumnText(2), "SuperAdmin");
    EXPECT_EQ(row.ColumnInt64(3), 1);
    EXPECT_EQ(row.ColumnText(4), "2025-03-01 10:20:30.5");
    EXPECT_TRUE(row.IsNull(5));
    EXPECT_EQ(AuthStore::GetEnabledSuperAdminCount(connection), 1);
  }

  EXPECT_EQ(store.HighestIdIssued(), 2);
  ASSERT_EQ(store.DeleteUser(2), UserStore::Removal::Removed);
  // The highest remaining Id is now 1, so the answer cannot come from the rows left in the table.
  EXPECT_EQ(store.HighestIdIssued(), 2);
}

TEST(PasswordHasherTests, HashesAreStandardBcryptAndOnlyTheFirst72BytesCount) {
  // A published bcrypt test vector; libxcrypt would refuse a phrase this long (over 512 bytes) whole.
  const std::string first72 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string vector = "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui";
  EXPECT_TRUE(PasswordHasher::Verify(first72, vector));
  EXPECT_TRUE(PasswordHasher::Verify(first72 + "chars after 72 are ignored" + std::string(600, 'x'), vector));
  // With 71 bytes the match fails, so the 72nd byte still counts.
  EXPECT_FALSE(PasswordHasher::Verify(first72.substr(0, 71), vector));
  EXPECT_TRUE(PasswordHasher::Verify("U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));

  // A zero byte cannot be part of a bcrypt key: refused when hashing, never matching when verifying.
  using namespace std::string_literals;
  // The s suffix keeps all seven bytes; a plain literal would end at "abc".
  EXPECT_THROW(PasswordHasher::Hash("abc\0def"s), std::invalid_argument);
  // Cut at the zero byte, this would be "U*U", which matches the same hash above.
  EXPECT_FALSE(PasswordHasher::Verify("U*U\0x"s, "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
  // Texts that are not bcrypt hashes (here a DES hash that crypt itself would accept) are errors.
  EXPECT_THROW(PasswordHasher::Verify("abc", "gaC7Qz.3Al3gI"), std::runtime_error);
}

TEST(PasswordHasherTests, EveryHashHasAFreshSalt) {
  const auto a = PasswordHasher::Hash("same"), b = PasswordHasher::Hash("same");
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with("$2a$12$"));
  EXPECT_EQ(a.size(), 60u);
}

}  // namespace
}  // namespace corvith
