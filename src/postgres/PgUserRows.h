// The users table's rows as the user store and the import read and write them.
#pragma once

#include <string>

#include "accounts/AuthUser.h"
#include "common/UtcTime.h"
#include "postgres/PgResult.h"

namespace corvith::PgUserRows {

// The columns Read expects, in its order; a statement appends its condition.
inline constexpr const char* kSelect =
    "SELECT id, username, password_hash, role, enabled, created_utc, last_login_utc, sessions_valid_from_utc "
    "FROM users";

AuthUser Read(const PgResult& result, int row);

// A user's time as a timestamptz parameter, rounded up to the server's microsecond: a session signed in
// during the microsecond in which its user was created or had its sessions ended must not stand.
std::string Time(UtcTime time);

}  // namespace corvith::PgUserRows
