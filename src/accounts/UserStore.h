// The console's users: creation, sign-in checks, roles, enabled state, passwords and session validity.
// Blocking: called on a BlockingWork pool or before the services start, never on an I/O thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/AuthUser.h"

namespace corvith {

class UserStore {
 public:
  // User names and passwords arrive from JSON and may be null (absent); an absent value where the store
  // needs one fails with std::invalid_argument, as it cannot be bound or hashed.
  using OptionalText = std::optional<std::string>;

  virtual ~UserStore() = default;

  virtual bool HasUsers() const = 0;
  // False, adding nothing, when the user name exists already, also in other ASCII letter case: "Bob"
  // and "bob" would look like one person in every list.
  virtual bool CreateUser(const OptionalText& username, const OptionalText& password, std::string_view role) = 0;
  // The first user, a SuperAdmin, created only while the store holds no user at all: the check and the
  // creation are one step, so two appliances on one store set up at once make one. False when a user
  // exists.
  virtual bool CreateFirstUser(const OptionalText& username, const OptionalText& password) = 0;
  // The user whose name equals `username` byte for byte.
  virtual std::optional<AuthUser> GetUser(const OptionalText& username) const = 0;
  // The user when the password matches, whether or not the user is enabled. An unknown user name costs
  // the same bcrypt time as a known one.
  virtual std::optional<AuthUser> ValidateCredentials(const OptionalText& username,
                                                      const OptionalText& password) const = 0;
  virtual void UpdateLastLogin(std::int64_t id) = 0;
  // Ends every session of the user issued until now (sign-out).
  virtual void EndSessions(const std::string& username) = 0;

  // These return whether a row with the id was changed. DisableUser and DemoteToAdmin also return false,
  // changing nothing, for the last enabled SuperAdmin. Disabling, a change of role and a new password
  // end the user's sessions issued until now.
  virtual bool DisableUser(std::int64_t id) = 0;
  virtual bool EnableUser(std::int64_t id) = 0;
  virtual bool PromoteToSuperAdmin(std::int64_t id) = 0;
  virtual bool DemoteToAdmin(std::int64_t id) = 0;
  virtual bool ResetPassword(std::int64_t id, const OptionalText& newPassword) = 0;

  enum class Removal { Removed, NoSuchUser, LastSuperAdmin };
  // Removes the user, unless it is the last enabled SuperAdmin. Ids are never reused, and a session of
  // the removed user does not pass to a later user of the same name (see SessionUsers).
  virtual Removal DeleteUser(std::int64_t id) = 0;

  // Every user, by user name in binary order ("Bob" before "alice").
  virtual std::vector<AuthUser> GetUsers() const = 0;

  // `changed` runs, on a thread of the store's own, whenever users are changed by another appliance
  // sharing the store, so that cached records are dropped at once. An empty function stops the calls;
  // none is under way once this returns.
  virtual void SetChangedElsewhere(std::function<void()> changed) = 0;

 protected:
  // The value, or std::invalid_argument naming `what` when it is absent.
  static const std::string& Required(const OptionalText& value, const char* what);
  // `user` when `password` matches its hash (ValidateCredentials' rule): an unknown user costs the same
  // bcrypt run, and an absent password is an error only for a known user.
  static std::optional<AuthUser> CheckPassword(std::optional<AuthUser> user, const OptionalText& password);
};

}  // namespace corvith
