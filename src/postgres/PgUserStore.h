// The console's users in the shared database, for every appliance on it. Each operation runs on a
// pooled session; while the database cannot be reached it throws StoreUnavailable. Changes made by any
// appliance raise a notification, which a listener of its own turns into the changed-elsewhere call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/UserStore.h"
#include "common/StopSignal.h"
#include "common/UtcTime.h"
#include "postgres/NotificationListener.h"
#include "postgres/PgDatabase.h"

namespace corvith {

class PgUserStore : public UserStore {
 public:
  // `connectionString` opens the listener's own session (the one `database` was made with); the
  // listener runs while a changed-elsewhere function is set, and ends when `stop` fires.
  PgUserStore(PgDatabase& database, std::string connectionString, StopSignal& stop,
              const Clock& clock = Clock::System(), NotificationListener::Options listening = {});
  ~PgUserStore() override;

  bool HasUsers() const override;
  bool CreateUser(const OptionalText& username, const OptionalText& password, std::string_view role) override;
  bool CreateFirstUser(const OptionalText& username, const OptionalText& password) override;
  std::optional<AuthUser> GetUser(const OptionalText& username) const override;
  std::optional<AuthUser> ValidateCredentials(const OptionalText& username,
                                              const OptionalText& password) const override;
  void UpdateLastLogin(std::int64_t id) override;
  void EndSessions(const std::string& username) override;
  bool DisableUser(std::int64_t id) override;
  bool EnableUser(std::int64_t id) override;
  bool PromoteToSuperAdmin(std::int64_t id) override;
  bool DemoteToAdmin(std::int64_t id) override;
  bool ResetPassword(std::int64_t id, const OptionalText& newPassword) override;
  Removal DeleteUser(std::int64_t id) override;
  std::vector<AuthUser> GetUsers() const override;

  // Called on the listener's thread for every change to the users (this appliance's own included,
  // which only costs a cache refill) and after every reconnection, when changes may have been missed.
  void SetChangedElsewhere(std::function<void()> changed) override;

 private:
  enum class Guarded { Changed, NoSuchUser, LastSuperAdmin };
  // Runs `update` with `params` unless `id` is the last enabled SuperAdmin. The enabled SuperAdmins'
  // rows stay locked from the check to the commit, so that appliances taking away two of them at once
  // are served one after the other and the second sees the first's change.
  Guarded ChangeUnlessLastSuperAdmin(std::int64_t id, std::string_view update, const std::vector<PgParam>& params);
  // Runs `update` with `params`; whether a row matched.
  bool Update(std::string_view update, const std::vector<PgParam>& params);
  std::string Now() const;
  void ReportChange();

  PgDatabase& database_;
  const std::string connectionString_;
  StopSignal& stop_;
  const Clock& clock_;
  const NotificationListener::Options listening_;

  std::mutex changedMutex_;  // held while `changed_` runs
  std::function<void()> changed_;
  std::mutex listenerMutex_;
  std::unique_ptr<NotificationListener> listener_;
};

}  // namespace corvith
