/*
 * Keeps the console's users in one SQLite table and guards the rule that at least one enabled
 * SuperAdmin remains. Initialize has to run before the other operations, since it makes the table
 * and columns their statements name. Reads go through kUserColumns and ReadUser, which turn a row
 * into an AuthUser. Updates that could take away the last SuperAdmin run check and change in one
 * transaction, while the others are single statements. Changes that must sign a user out move
 * SessionsValidFromUtc forward, and SessionUsers::Accepts compares that time with the session's
 * sign-in.
 */
#include "accounts/AuthStore.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include <sqlite3.h>

#include "accounts/PasswordHasher.h"
#include "accounts/SqliteConnection.h"
#include "common/Files.h"
#include "common/TimeText.h"

namespace corvith {
namespace {

// How long a writer waits for another writer's lock before failing.
constexpr std::chrono::milliseconds kBusyTimeout{5000};

// AUTOINCREMENT keeps the id of a removed user from being given out again and maintains the
// sqlite_sequence row that HighestIdIssued reads. UNIQUE compares names case by case, so "Admin"
// and "admin" would both pass it; CreateUser's NOCASE check is what keeps them apart.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS Users ("
    "Id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "Username TEXT NOT NULL UNIQUE, "
    "PasswordHash TEXT NOT NULL, "
    "Role TEXT NOT NULL, "
    "Enabled INTEGER NOT NULL DEFAULT 1, "
    "CreatedUtc TEXT NOT NULL, "
    "LastLoginUtc TEXT NULL)";
// Columns added after the first release, each to tables made without it. A statement fails (and is
// ignored) on a table that has its column already.
constexpr const char* kAddedColumns[] = {
    "ALTER TABLE Users ADD COLUMN Enabled INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE Users ADD COLUMN SessionsValidFromUtc TEXT NULL",
};
// ReadUser takes these columns by position, from Id at 0 to SessionsValidFromUtc at 7, so a change
// of order here needs the same change there.
constexpr const char* kUserColumns =
    "SELECT Id, Username, PasswordHash, Role, Enabled, CreatedUtc, LastLoginUtc, SessionsValidFromUtc FROM Users";
// Ends the row's sessions when `changed` (an SQL condition on the row before the update) holds.
std::string EndSessionsWhen(std::string_view changed) {
  // SQLite evaluates every right-hand side of SET against the old row, so the condition still sees
  // the former role or Enabled value although the same statement overwrites it. RunById binds
  // $timestamp.
  return "SessionsValidFromUtc = CASE WHEN " + std::string(changed) +
         " THEN $timestamp ELSE SessionsValidFromUtc END";
}

// The condition must begin with a space, because kUserColumns ends directly after the table name.
std::string SelectUsers(std::string_view condition) {
  std::string sql(kUserColumns);
  sql.append(condition);
  return sql;
}

UtcTime ReadTimestamp(const SqliteStatement& row, int column) {
  const std::string text = row.ColumnText(column);
  const auto time = TimeText::ParseStoreTimestamp(text);
  // The exception leaves through ReadUser, so one such row makes the whole of GetUsers fail.
  if (!time) throw std::runtime_error("The user store holds an unreadable timestamp '" + text + "'.");
  return *time;
}

AuthUser ReadUser(const SqliteStatement& row) {
  AuthUser user;
  user.Id = row.ColumnInt64(0);
  user.Username = row.ColumnText(1);
  user.PasswordHash = row.ColumnText(2);
  user.Role = row.ColumnText(3);
  // Any stored value other than 1 reads as disabled, matching the Enabled = 1 test of the
  // SuperAdmin count.
  user.Enabled = row.ColumnInt64(4) == 1;
  user.CreatedUtc = ReadTimestamp(row, 5);
  if (!row.IsNull(6)) user.LastLoginUtc = ReadTimestamp(row, 6);
  // NULL leaves the optional empty, which SessionUsers::Accepts takes as no cut-off.
  if (!row.IsNull(7)) user.SessionsValidFromUtc = ReadTimestamp(row, 7);
  return user;
}

}  // namespace

// The clock is held by reference and must outlive the store.
AuthStore::AuthStore(std::filesystem::path databasePath, const Clock& clock)
    : databasePath_(std::move(databasePath)), clock_(clock) {}

std::string AuthStore::ConnectionString() const {
  return "Data Source=" + std::filesystem::absolute(databasePath_).string();
}

SqliteConnection AuthStore::Open() const {
  // A relative path is resolved anew on each call, so changing the working directory later would
  // lead to another file.
  const auto path = std::filesystem::absolute(databasePath_);
  // The file holds the password hashes: created owner-only before SQLite would create it under the
  // umask, and SQLite gives its journal files the database file's mode. A missing folder is left for
  // SQLite to report.
  if (std::filesystem::is_directory(path.parent_path())) Files::KeepOwnerOnly(path);
  return SqliteConnection(path, kBusyTimeout);
}

void AuthStore::Initialize() {
  auto connection = Open();
  connection.Execute(kCreateTable);
  // On a table just created above, the Enabled statement fails and the SessionsValidFromUtc one
  // succeeds, so new tables get that column here too.
  for (const char* addColumn : kAddedColumns) {
    try {
      connection.Execute(addColumn);
    } catch (const SqliteError&) {
      // The column exists already.
    }
  }
}

bool AuthStore::HasUsers() const {
  auto connection = Open();
  auto query = connection.Prepare("SELECT EXISTS (SELECT 1 FROM Users)");
  return query.Step() && query.ColumnInt64(0) != 0;
}

bool AuthStore::CreateUser(const OptionalText& username, const OptionalText& password, std::string_view role) {
  const std::string& name = Required(username, "user name");
  // bcrypt is slow by design, so the hash is made before the connection is opened. A password with
  // a zero byte throws here, before the database is touched.
  const std::string hash = PasswordHasher::Hash(Required(password, "password"));
  auto connection = Open();
  if (connection.Prepare("SELECT 1 FROM Users WHERE Username = $username COLLATE NOCASE").Bind("$username", name).Step())
    return false;  // refused without taking the write lock
  try {
    // Enabled is left to its default of 1. When the name has been taken meanwhile, the SELECT
    // yields no row, nothing is inserted and the result is false.
    return connection
        // The check again, in the insert itself, so that another writer cannot slip in between.
        .Prepare(
            "INSERT INTO Users (Username, PasswordHash, Role, CreatedUtc) "
            "SELECT $username, $passwordHash, $role, $createdUtc "
            "WHERE NOT EXISTS (SELECT 1 FROM Users WHERE Username = $username COLLATE NOCASE)")
        .Bind("$username", name)
        .Bind("$passwordHash", hash)
        .Bind("$role", role)
        .Bind("$createdUtc", TimeText::FormatStoreTimestamp(clock_.UtcNow()))
        .Run() > 0;
  } catch (const SqliteError& error) {
    // A name clash reported by the UNIQUE constraint counts as an ordinary refusal; other SQLite
    // errors go to the caller.
    if (error.Code() == SQLITE_CONSTRAINT_UNIQUE) return false;
    throw;
  }
}

// Returns false as soon as the table holds any user, whatever the name.
bool AuthStore::CreateFirstUser(const OptionalText& username, const OptionalText& password) {
  const std::string& name = Required(username, "user name");
  const std::string hash = PasswordHasher::Hash(Required(password, "password"));
  auto connection = Open();
  // One statement: SQLite's write lock keeps another writer out between the check and the insert.
  return connection
             .Prepare(
                 "INSERT INTO Users (Username, PasswordHash, Role, CreatedUtc) "
                 "SELECT $username, $passwordHash, $role, $createdUtc WHERE NOT EXISTS (SELECT 1 FROM Users)")
             .Bind("$username", name)
             .Bind("$passwordHash", hash)
             .Bind("$role", kRoleSuperAdmin)
             .Bind("$createdUtc", TimeText::FormatStoreTimestamp(clock_.UtcNow()))
             .Run() > 0;
}

std::optional<AuthUser> AuthStore::GetUser(const OptionalText& username) const {
  const std::string& name = Required(username, "user name");
  auto connection = Open();
  // The match is exact in case: "admin" does not find "Admin", even though CreateUser refuses to
  // add one beside the other.
  auto query = connection.Prepare(SelectUsers(" WHERE Username = $username"));
  query.Bind("$username", name);
  if (!query.Step()) return std::nullopt;
  return ReadUser(query);
}

std::optional<AuthUser> AuthStore::ValidateCredentials(const OptionalText& username,
                                                       const OptionalText& password) const {
  // An unknown name is passed on as an empty user, so CheckPassword settles that case too.
  return CheckPassword(GetUser(username), password);
}

void AuthStore::UpdateLastLogin(std::int64_t id) {
  auto connection = Open();
  connection.Prepare("UPDATE Users SET LastLoginUtc = $timestamp WHERE Id = $id")
      .Bind("$timestamp", TimeText::FormatStoreTimestamp(clock_.UtcNow()))
      .Bind("$id", id)
      .Run();
}

void AuthStore::EndSessions(const std::string& username) {
  auto connection = Open();
  // Sessions signed in before this time end; one signed in at exactly this time or later stands,
  // as Accepts tests with >=.
  connection.Prepare("UPDATE Users SET SessionsValidFromUtc = $timestamp WHERE Username = $username")
      .Bind("$timestamp", Now())
      .Bind("$username", username)
      .Run();
}

// Works on the caller's connection so that the count belongs to the caller's transaction. COUNT(*)
// yields a row even for an empty table.
std::int32_t AuthStore::GetEnabledSuperAdminCount(SqliteConnection& connection) {
  auto query = connection.Prepare("SELECT COUNT(*) FROM Users WHERE Role = 'SuperAdmin' AND Enabled = 1");
  query.Step();
  return static_cast<std::int32_t>(query.ColumnInt64(0));
}

bool AuthStore::IsLastEnabledSuperAdmin(SqliteConnection& connection, std::int64_t id) {
  auto query = connection.Prepare("SELECT Role, Enabled FROM Users WHERE Id = $id");
  query.Bind("$id", id);
  // An unknown id is not the last SuperAdmin; the caller's own statement then finds no row to
  // change.
  if (!query.Step()) return false;
  // The user is part of the count, so 1 means nobody else is left, while with 2 the change may go
  // ahead.
  return query.ColumnText(0) == kRoleSuperAdmin && query.ColumnInt64(1) == 1 &&
         GetEnabledSuperAdminCount(connection) <= 1;
}

// False means either an unknown id or the last enabled SuperAdmin. Disabling a user twice keeps
// the first cut-off time.
bool AuthStore::DisableUser(std::int64_t id) {
  return UpdateUnlessLastSuperAdmin(id, "UPDATE Users SET Enabled = 0, " + EndSessionsWhen("Enabled <> 0") +
                                            " WHERE Id = $id");
}

// Enabling can only raise the number of enabled SuperAdmins, so no check is needed. The cut-off
// stays, so sessions ended by disabling do not come back.
bool AuthStore::EnableUser(std::int64_t id) {
  return UpdateById(id, "UPDATE Users SET Enabled = 1 WHERE Id = $id");
}

bool AuthStore::PromoteToSuperAdmin(std::int64_t id) {
  return UpdateById(id, "UPDATE Users SET Role = 'SuperAdmin', " + EndSessionsWhen("Role <> 'SuperAdmin'") +
                            " WHERE Id = $id");
}

bool AuthStore::DemoteToAdmin(std::int64_t id) {
  return UpdateUnlessLastSuperAdmin(id, "UPDATE Users SET Role = 'Admin', " + EndSessionsWhen("Role <> 'Admin'") +
                                            " WHERE Id = $id");
}

bool AuthStore::ResetPassword(std::int64_t id, const OptionalText& newPassword) {
  const std::string hash = PasswordHasher::Hash(Required(newPassword, "password"));
  auto connection = Open();
  // Hash and cut-off change in one statement, so the new password never stands beside sessions of
  // the old one.
  return connection
             .Prepare("UPDATE Users SET PasswordHash = $passwordHash, SessionsValidFromUtc = $timestamp WHERE Id = $id")
             .Bind("$passwordHash", hash)
             .Bind("$timestamp", Now())
             .Bind("$id", id)
             .Run() > 0;
}

AuthStore::Removal AuthStore::DeleteUser(std::int64_t id) {
  auto connection = Open();
  SqliteTransaction transaction(connection);
  // Both refusals return without a commit, having changed nothing.
  if (IsLastEnabledSuperAdmin(connection, id)) return Removal::LastSuperAdmin;
  if (connection.Prepare("DELETE FROM Users WHERE Id = $id").Bind("$id", id).Run() == 0) return Removal::NoSuchUser;
  transaction.Commit();
  return Removal::Removed;
}

std::int64_t AuthStore::HighestIdIssued() const {
  auto connection = Open();
  // The sequence row appears with the first user and keeps the id of a removed last user.
  auto query = connection.Prepare(
      "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'Users'), 0), "
      "coalesce((SELECT max(Id) FROM Users), 0))");
  // With users 1 to 3 and 3 removed, seq is 3 and max(Id) is 2, giving 3. Two-argument max is NULL
  // if either side is, hence the coalesce calls.
  query.Step();
  return query.ColumnInt64(0);
}

std::vector<AuthUser> AuthStore::GetUsers() const {
  auto connection = Open();
  // Names sort by byte value, so "Zoe" comes before "adam".
  auto query = connection.Prepare(SelectUsers(" ORDER BY Username"));
  std::vector<AuthUser> users;
  while (query.Step()) users.push_back(ReadUser(query));
  return users;
}

bool AuthStore::UpdateUnlessLastSuperAdmin(std::int64_t id, std::string_view update) {
  auto connection = Open();
  SqliteTransaction transaction(connection);
  if (IsLastEnabledSuperAdmin(connection, id)) return false;
  const bool changed = RunById(connection, id, update);
  transaction.Commit();
  return changed;
}

bool AuthStore::UpdateById(std::int64_t id, std::string_view update) {
  auto connection = Open();
  return RunById(connection, id, update);
}

bool AuthStore::RunById(SqliteConnection& connection, std::int64_t id, std::string_view update) const {
  auto statement = connection.Prepare(update);
  statement.Bind("$id", id);
  // EnableUser's statement has no $timestamp, whereas those built with EndSessionsWhen do.
  if (update.find("$timestamp") != std::string_view::npos) statement.Bind("$timestamp", Now());
  // Matching rows count even when their values stay the same, so enabling an enabled user gives
  // true.
  return statement.Run() > 0;
}

std::string AuthStore::Now() const { return TimeText::FormatStoreTimestamp(clock_.UtcNow()); }

}  // namespace corvith
