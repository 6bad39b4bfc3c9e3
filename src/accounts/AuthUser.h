// One console user as the user store returns it, and the two roles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/UtcTime.h"

namespace corvith {

// Roles are compared exactly, case included.
inline constexpr const char* kRoleSuperAdmin = "SuperAdmin";
inline constexpr const char* kRoleAdmin = "Admin";

struct AuthUser {
  std::int64_t Id = 0;
  std::string Username;
  std::string PasswordHash;
  std::string Role = kRoleAdmin;
  bool Enabled = true;
  UtcTime CreatedUtc{};
  std::optional<UtcTime> LastLoginUtc;
  // Sessions issued before this time have ended (sign-out, disable, role change, password reset).
  std::optional<UtcTime> SessionsValidFromUtc;
};

}  // namespace corvith
