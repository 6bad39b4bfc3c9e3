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
  // Opens a connection of its own (the file is created when missing).
  SqliteConnection Open() const;

  // Creates the Users table when missing and adds the Enabled column to a table made without it.
  void Initialize();
  bool HasUsers() const;
  // Throws the database's unique-constraint error when the user name exists already.
  void CreateUser(const OptionalText& username, const OptionalText& password, std::string_view role);
  // The user whose name equals `username` byte for byte.
  std::optional<AuthUser> GetUser(const OptionalText& username) const;
  // The user when the password matches, whether or not the user is enabled.
  std::optional<AuthUser> ValidateCredentials(const OptionalText& username, const OptionalText& password) const;
  void UpdateLastLogin(std::int64_t id);

  static std::int32_t GetEnabledSuperAdminCount(SqliteConnection& connection);
  static bool IsLastEnabledSuperAdmin(SqliteConnection& connection, std::int64_t id);

  // These return whether a row with the id was changed. DisableUser and DemoteToAdmin also return false,
  // changing nothing, for the last enabled SuperAdmin.
  bool DisableUser(std::int64_t id);
  bool EnableUser(std::int64_t id);
  bool PromoteToSuperAdmin(std::int64_t id);
  bool DemoteToAdmin(std::int64_t id);
  bool ResetPassword(std::int64_t id, const OptionalText& newPassword);

  // Every user, by user name in binary order ("Bob" before "alice").
  std::vector<AuthUser> GetUsers() const;

 private:
  // Runs `update` (with $id bound) unless the id is the last enabled SuperAdmin, check and update in
  // one transaction so that two concurrent requests cannot both pass the check.
  bool UpdateUnlessLastSuperAdmin(std::int64_t id, std::string_view update);
  bool UpdateById(std::int64_t id, std::string_view update);

  std::filesystem::path databasePath_;
  const Clock& clock_;
};

}  // namespace corvith
