// The console's users in a SQLite file: schema, creation, sign-in checks, roles, enabled state and
// passwords. Every operation opens its own connection and closes it before returning; nothing is cached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/AuthUser.h"
#include "common/UtcTime.h"

namespace corvith {

class SqliteConnection;

class AuthStore {
 public:
  // User names and passwords arrive from JSON and may be null (absent); an absent value where the store
  // needs one fails with std::invalid_argument, as it cannot be bound or hashed.
  using OptionalText = std::optional<std::string>;

  explicit AuthStore(std::filesystem::path databasePath, const Clock& clock = Clock::System());

  // "Data Source=" and the absolute database path, resolved against the current working directory.
  std::string ConnectionString() const;
  // Opens a connection of its own (the file is created when missing); the file is kept owner-only.
  SqliteConnection Open() const;

  // Creates the Users table when missing and adds the Enabled and SessionsValidFromUtc columns to a
  // table made without them.
  void Initialize();
  bool HasUsers() const;
  // False, adding nothing, when the user name exists already, also in other ASCII letter case: "Bob"
  // and "bob" would look like one person in every list.
  bool CreateUser(const OptionalText& username, const OptionalText& password, std::string_view role);
  // The user whose name equals `username` byte for byte.
  std::optional<AuthUser> GetUser(const OptionalText& username) const;
  // The user when the password matches, whether or not the user is enabled. An unknown user name costs
  // the same bcrypt time as a known one.
  std::optional<AuthUser> ValidateCredentials(const OptionalText& username, const OptionalText& password) const;
  void UpdateLastLogin(std::int64_t id);
  // Ends every session of the user issued until now (sign-out).
  void EndSessions(const std::string& username);

  static std::int32_t GetEnabledSuperAdminCount(SqliteConnection& connection);
  static bool IsLastEnabledSuperAdmin(SqliteConnection& connection, std::int64_t id);

  // These return whether a row with the id was changed. DisableUser and DemoteToAdmin also return false,
  // changing nothing, for the last enabled SuperAdmin. Disabling, a change of role and a new password
  // end the user's sessions issued until now.
  bool DisableUser(std::int64_t id);
  bool EnableUser(std::int64_t id);
  bool PromoteToSuperAdmin(std::int64_t id);
  bool DemoteToAdmin(std::int64_t id);
  bool ResetPassword(std::int64_t id, const OptionalText& newPassword);

  enum class Removal { Removed, NoSuchUser, LastSuperAdmin };
  // Removes the user, unless it is the last enabled SuperAdmin. Ids are never reused, and a session of
  // the removed user does not pass to a later user of the same name (see SessionUsers).
  Removal DeleteUser(std::int64_t id);

  // Every user, by user name in binary order ("Bob" before "alice").
  std::vector<AuthUser> GetUsers() const;

 private:
  // Runs `update` (with $id bound) unless the id is the last enabled SuperAdmin, check and update in
  // one transaction so that two concurrent requests cannot both pass the check.
  bool UpdateUnlessLastSuperAdmin(std::int64_t id, std::string_view update);
  bool UpdateById(std::int64_t id, std::string_view update);
  // Runs `update` with $id, and $timestamp (now) when it uses one; whether a row matched.
  bool RunById(SqliteConnection& connection, std::int64_t id, std::string_view update) const;
  // The current time in the store's text form.
  std::string Now() const;

  std::filesystem::path databasePath_;
  const Clock& clock_;
};

}  // namespace corvith
