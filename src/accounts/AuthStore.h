// The console's users in a SQLite file. Every operation opens its own connection and closes it before
// returning; nothing is cached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/AuthUser.h"
#include "accounts/UserStore.h"
#include "common/UtcTime.h"

namespace corvith {

class SqliteConnection;

class AuthStore : public UserStore {
 public:
  explicit AuthStore(std::filesystem::path databasePath, const Clock& clock = Clock::System());

  // "Data Source=" and the absolute database path, resolved against the current working directory.
  std::string ConnectionString() const;
  // Opens a connection of its own (the file is created when missing); the file is kept owner-only.
  SqliteConnection Open() const;

  // Creates the Users table when missing and adds the Enabled and SessionsValidFromUtc columns to a
  // table made without them.
  void Initialize();
  bool HasUsers() const override;
  bool CreateUser(const OptionalText& username, const OptionalText& password, std::string_view role) override;
  bool CreateFirstUser(const OptionalText& username, const OptionalText& password) override;
  std::optional<AuthUser> GetUser(const OptionalText& username) const override;
  std::optional<AuthUser> ValidateCredentials(const OptionalText& username,
                                              const OptionalText& password) const override;
  void UpdateLastLogin(std::int64_t id) override;
  void EndSessions(const std::string& username) override;

  static std::int32_t GetEnabledSuperAdminCount(SqliteConnection& connection);
  static bool IsLastEnabledSuperAdmin(SqliteConnection& connection, std::int64_t id);

  bool DisableUser(std::int64_t id) override;
  bool EnableUser(std::int64_t id) override;
  bool PromoteToSuperAdmin(std::int64_t id) override;
  bool DemoteToAdmin(std::int64_t id) override;
  bool ResetPassword(std::int64_t id, const OptionalText& newPassword) override;
  Removal DeleteUser(std::int64_t id) override;
  std::vector<AuthUser> GetUsers() const override;
  // The highest id handed out so far (0 before the first user), also when that user has been removed.
  std::int64_t HighestIdIssued() const;

  // The file is this appliance's own: users change only through it, so there is nothing to report.
  void SetChangedElsewhere(std::function<void()> /*changed*/) override {}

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
