#include "postgres/SchemaMigrations.h"

#include <set>
#include <string>

#include "postgres/PgNames.h"
#include "postgres/PgTransaction.h"

namespace corvith::SchemaMigrations {
namespace {

const std::string kLockKey = std::to_string(PgNames::kSchemaMigrationLock);

// Holds the migration lock for one session until the end of the scope. A session that broke has lost
// the lock with it.
class MigrationLock {
 public:
  explicit MigrationLock(PgConnection& connection) : connection_(connection) {
    connection_.Exec("SELECT pg_advisory_lock($1::bigint)", {kLockKey});
  }
  ~MigrationLock() {
    if (connection_.IsBroken()) return;
    try {
      connection_.Exec("SELECT pg_advisory_unlock($1::bigint)", {kLockKey});
    } catch (const PgError&) {
      // The session ends with its owner, and the lock with it.
    }
  }
  MigrationLock(const MigrationLock&) = delete;
  MigrationLock& operator=(const MigrationLock&) = delete;

 private:
  PgConnection& connection_;
};

std::string VersionText(int version) {
  std::string text = std::to_string(version);
  return std::string(text.size() < 4 ? 4 - text.size() : 0, '0') + text;
}

}  // namespace

std::vector<int> Apply(PgConnection& connection, std::span<const SchemaMigration> migrations) {
  for (std::size_t i = 1; i < migrations.size(); ++i)
    if (migrations[i].Version <= migrations[i - 1].Version)
      throw std::invalid_argument("Schema migrations must come by ascending version.");

  MigrationLock lock(connection);
  connection.Exec(
      "CREATE TABLE IF NOT EXISTS schema_migrations ("
      "version integer PRIMARY KEY, name text NOT NULL, applied_utc timestamptz NOT NULL DEFAULT now())");
  std::set<int> recorded;
  const PgResult rows = connection.Exec("SELECT version FROM schema_migrations");
  for (int row = 0; row < rows.Rows(); ++row) recorded.insert(static_cast<int>(rows.Int64(row, 0)));

  const int known = migrations.empty() ? 0 : migrations.back().Version;
  if (!recorded.empty() && *recorded.rbegin() > known)
    throw SchemaTooNew("The database's schema is at version " + VersionText(*recorded.rbegin()) +
                       ", newer than this appliance knows (" + VersionText(known) +
                       "): a newer appliance has upgraded it. Run that version here too, or give this one a "
                       "database of its own.");

  std::vector<int> applied;
  for (const SchemaMigration& migration : migrations) {
    if (recorded.contains(migration.Version)) continue;
    try {
      PgTransaction transaction(connection);
      connection.Exec(migration.Sql);
      connection.Exec("INSERT INTO schema_migrations (version, name) VALUES ($1::integer, $2)",
                      {std::to_string(migration.Version), std::string(migration.Name)});
      transaction.Commit();
    } catch (const PgError& error) {
      throw PgError("Schema migration " + VersionText(migration.Version) + " (" + std::string(migration.Name) +
                        ") failed: " + error.what(),
                    error.SqlState(), error.ConnectionBroken());
    }
    applied.push_back(migration.Version);
  }
  return applied;
}

}  // namespace corvith::SchemaMigrations
