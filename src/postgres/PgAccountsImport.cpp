#include "postgres/PgAccountsImport.h"

#include <optional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "postgres/PgTransaction.h"
#include "postgres/PgUserRows.h"
#include "postgres/PgValues.h"

namespace corvith::PgAccountsImport {
namespace {

PgParam OptionalTime(const std::optional<UtcTime>& time) {
  if (!time) return std::nullopt;
  return PgUserRows::Time(*time);
}

}  // namespace

void Import(PgDatabase& database, const AuthStore& users, const SessionKey& sessionKey,
            SetupTokenStore& setupToken) {
  const std::vector<AuthUser> copied = users.GetUsers();
  const std::int64_t highestId = users.HighestIdIssued();
  std::optional<std::string> token;
  if (copied.empty()) {
    std::string text = setupToken.GetOrCreateToken();
    if (!Text::IsBlank(text)) token = std::move(text);
  }

  database.RunForStore([&](PgConnection& connection) {
    PgTransaction transaction(connection);
    // Holds off users created meanwhile (and a second import) until this one has committed.
    connection.Exec("LOCK TABLE users IN SHARE ROW EXCLUSIVE MODE");
    if (connection.Exec("SELECT EXISTS (SELECT 1 FROM users)").Bool(0, 0))
      throw UsersPresent("The database holds users already; accounts are copied only into a database without any.");
    for (const AuthUser& user : copied) {
      connection.Exec(
          "INSERT INTO users (id, username, password_hash, role, enabled, created_utc, last_login_utc, "
          "sessions_valid_from_utc) OVERRIDING SYSTEM VALUE "
          "VALUES ($1, $2, $3, $4, $5, $6::timestamptz, $7::timestamptz, $8::timestamptz)",
          {std::to_string(user.Id), user.Username, user.PasswordHash, user.Role,
           std::string(user.Enabled ? "true" : "false"), PgUserRows::Time(user.CreatedUtc),
           OptionalTime(user.LastLoginUtc), OptionalTime(user.SessionsValidFromUtc)});
    }
    // The sequence moves past every id handed out on either side, never back.
    connection.Exec(
        "SELECT setval(sequence, next) FROM (SELECT sequence, greatest($1::bigint, "
        "coalesce(pg_sequence_last_value(sequence), 0)) AS next "
        "FROM (SELECT pg_get_serial_sequence('users', 'id')::regclass AS sequence) AS named) AS chosen "
        "WHERE next > 0",
        {std::to_string(highestId)});
    connection.Exec(
        "INSERT INTO appliance (last_updated_utc, session_key, setup_token) VALUES (now(), $1::bytea, $2) "
        "ON CONFLICT (singleton) DO UPDATE SET session_key = excluded.session_key, setup_token = excluded.setup_token",
        {PgValues::Bytea(sessionKey), token});
    transaction.Commit();
  });
}

}  // namespace corvith::PgAccountsImport
