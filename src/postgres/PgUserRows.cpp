/*
 * Converts between users rows and AuthUser values, reading columns by their position in kSelect.
 */
#include "postgres/PgUserRows.h"

#include <chrono>

#include "postgres/PgValues.h"

namespace corvith::PgUserRows {

AuthUser Read(const PgResult& result, int row) {
  AuthUser user;
  user.Id = result.Int64(row, 0);
  user.Username = result.Text(row, 1);
  user.PasswordHash = result.Text(row, 2);
  user.Role = result.Text(row, 3);
  user.Enabled = result.Bool(row, 4);
  user.CreatedUtc = result.Time(row, 5);
  // NULL leaves the field at its default.
  if (!result.IsNull(row, 6)) user.LastLoginUtc = result.Time(row, 6);
  if (!result.IsNull(row, 7)) user.SessionsValidFromUtc = result.Time(row, 7);
  return user;
}

// For example, a time ending in .1234561 seconds becomes .123457, never .123456.
std::string Time(UtcTime time) { return PgValues::Timestamp(std::chrono::ceil<std::chrono::microseconds>(time)); }

}  // namespace corvith::PgUserRows
