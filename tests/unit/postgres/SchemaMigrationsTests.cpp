/*
 * Runs SchemaMigrations::Apply against fresh databases and checks what it leaves behind: the
 * versions it returns, the rows in schema_migrations, the tables and the advisory lock. The cases
 * cover a plain first run, several connections migrating at once, a migration that fails halfway
 * and a database newer than the built-in list. Some pass their own small migration list so that
 * timing and failure can be controlled. The last test leaves migrating aside and checks the
 * constraints and triggers of the finished schema through plain SQL.
 */
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "SharedServer.h"
#include "postgres/PgConnection.h"
#include "postgres/PgNames.h"
#include "postgres/SchemaMigrations.h"

namespace corvith {
namespace {

using testing::SharedServer;

// Gives the recorded migrations as one line in version order, such as "1:first,2:second"; coalesce
// turns the NULL that string_agg gives for an empty table into an empty text.
std::string RecordedMigrations(PgConnection& connection) {
  return std::string(
      connection.Exec("SELECT coalesce(string_agg(version || ':' || name, ',' ORDER BY version), '') FROM schema_migrations")
          .Text(0, 0));
}

// An advisory lock can be taken again by the session that already holds it, so this must be asked
// on another connection than the one that migrated. A lock taken by the probe is given back at
// once, so that it does not block a later Apply.
bool MigrationLockIsFree(PgConnection& other) {
  const bool taken = other.Exec("SELECT pg_try_advisory_lock($1::bigint)", {std::to_string(PgNames::kSchemaMigrationLock)})
                         .Bool(0, 0);
  if (taken) other.Exec("SELECT pg_advisory_unlock($1::bigint)", {std::to_string(PgNames::kSchemaMigrationLock)});
  return taken;
}

TEST(SchemaMigrationsTests, TheBuiltInMigrationsApplyOnceAndAreRecorded) {
  PgConnection connection(SharedServer().CreateDatabase());
  const auto embedded = SchemaMigrations::Embedded();
  ASSERT_FALSE(embedded.empty());
  EXPECT_EQ(embedded.front().Version, 1);
  EXPECT_EQ(embedded.front().Name, "initial");

  const std::vector<int> first = SchemaMigrations::Apply(connection);
  EXPECT_EQ(first.size(), embedded.size());
  // The second run finds every version recorded and so applies nothing.
  EXPECT_TRUE(SchemaMigrations::Apply(connection).empty());
  std::string expected;
  for (const SchemaMigration& migration : embedded)
    expected += (expected.empty() ? "" : ",") + std::to_string(migration.Version) + ":" + std::string(migration.Name);
  EXPECT_EQ(RecordedMigrations(connection), expected);
  // The whole list of tables is compared, so a migration that adds or drops a table needs a change
  // here too.
  const PgResult tables = connection.Exec(
      "SELECT string_agg(table_name, ',' ORDER BY table_name) FROM information_schema.tables "
      "WHERE table_schema = 'public'");
  EXPECT_EQ(tables.Text(0, 0), "appliance,live_shards,player_samples,schema_migrations,shards,users");
}

// Appliances starting at once on an empty database: without the lock the slow first migration would
// run twice, and the second CREATE TABLE fail.
TEST(SchemaMigrationsTests, AppliancesMigratingAtOnceApplyEachMigrationOnce) {
  const std::string database = SharedServer().CreateDatabase();
  // The sleep keeps the first migration running while the other connections arrive. The second
  // puts one row into a, so the row count at the end tells how often it ran.
  const SchemaMigration migrations[] = {
      {1, "slow", "SELECT pg_sleep(0.3); CREATE TABLE a (n integer)"},
      {2, "second", "CREATE TABLE b (n integer); INSERT INTO a VALUES (2)"},
  };
  constexpr int kAppliances = 4;
  // The connections are opened before the threads start, so the race is between the Apply calls
  // and not between sign-ins to the server.
  std::vector<PgConnection> connections;
  for (int i = 0; i < kAppliances; ++i) connections.emplace_back(database);
  std::latch start(kAppliances);
  // Each thread writes only the element of its own index, so these need no lock.
  std::vector<std::vector<int>> applied(kAppliances);
  std::vector<std::string> failures(kAppliances);
  {
    // The jthreads join at the end of this block; the results may be read only after it.
    std::vector<std::jthread> appliances;
    for (int i = 0; i < kAppliances; ++i)
      appliances.emplace_back([&, i] {
        start.arrive_and_wait();
        // An exception leaving a thread would end the whole process, so its text is kept and
        // checked after the join.
        try {
          applied[i] = SchemaMigrations::Apply(connections[i], migrations);
        } catch (const std::exception& error) {
          failures[i] = error.what();
        }
      });
  }
  std::vector<int> all;
  for (int i = 0; i < kAppliances; ++i) {
    EXPECT_EQ(failures[i], "") << "appliance " << i;
    all.insert(all.end(), applied[i].begin(), applied[i].end());
  }
  // Which appliance applied which migration is left open: one may return {1, 2} and the rest
  // nothing, or two may share them. Only the sum must be each version once.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<int>{1, 2}));
  EXPECT_EQ(RecordedMigrations(connections[0]), "1:slow,2:second");
  EXPECT_EQ(connections[0].Exec("SELECT count(*) FROM a").Int64(0, 0), 1);
}

// The broken migration creates table b before its INSERT fails on text that is no integer (22P02),
// so a missing b proves that the earlier statement was rolled back with it. Migration 1 has been
// committed by then and stays.
TEST(SchemaMigrationsTests, AFailedMigrationIsRolledBackAndTheLockFreed) {
  const std::string database = SharedServer().CreateDatabase();
  PgConnection connection(database), other(database);
  const SchemaMigration migrations[] = {
      {1, "first", "CREATE TABLE a (n integer)"},
      {2, "broken", "CREATE TABLE b (n integer); INSERT INTO a VALUES ('not a number')"},
  };
  try {
    SchemaMigrations::Apply(connection, migrations);
    FAIL() << "the broken migration applied";
  } catch (const PgError& error) {
    EXPECT_NE(std::string(error.what()).find("Schema migration 0002 (broken) failed"), std::string::npos) << error.what();
    EXPECT_EQ(error.SqlState(), "22P02");
  }
  // Asked on the other connection, which sees committed data only and does not share the lock of
  // the first.
  EXPECT_EQ(RecordedMigrations(other), "1:first");
  EXPECT_EQ(other.Exec("SELECT to_regclass('b') IS NULL").Bool(0, 0), true);
  EXPECT_TRUE(MigrationLockIsFree(other));

  // Version 2 was never recorded, so a corrected migration under the same number still runs, while
  // version 1 is skipped. Its CREATE TABLE would fail if b had been left behind.
  const SchemaMigration fixed[] = {migrations[0], {2, "fixed", "CREATE TABLE b (n integer)"}};
  EXPECT_EQ(SchemaMigrations::Apply(connection, fixed), (std::vector<int>{2}));
}

TEST(SchemaMigrationsTests, ASchemaNewerThanTheBinaryIsRefused) {
  const std::string database = SharedServer().CreateDatabase();
  PgConnection connection(database);
  SchemaMigrations::Apply(connection);
  // Stands for a database that a later release has already migrated.
  connection.Exec("INSERT INTO schema_migrations (version, name) VALUES (9999, 'future')");
  try {
    SchemaMigrations::Apply(connection);
    FAIL() << "a newer schema was taken";
  } catch (const SchemaTooNew& error) {
    EXPECT_NE(std::string(error.what()).find("at version 9999, newer than this appliance knows"), std::string::npos)
        << error.what();
  }
  // The refused connection is still open, so a free lock means that Apply released it, not that
  // the end of the session did.
  PgConnection other(database);
  EXPECT_TRUE(MigrationLockIsFree(other));
}

// The rules the schema itself keeps, whichever appliance writes.
TEST(SchemaMigrationsTests, TheSchemaKeepsItsRules) {
  PgConnection connection(SharedServer().CreateDatabase());
  SchemaMigrations::Apply(connection);
  connection.Exec(
      "INSERT INTO users (username, password_hash, role, created_utc) VALUES ('Admin', 'h', 'SuperAdmin', now())");
  // The UPDATE case below needs this row: on an empty table it would change nothing and no check
  // would run.
  connection.Exec(
      "INSERT INTO appliance (appliance_id, last_updated_utc, session_key) "
      "VALUES ('a', now(), decode(repeat('00', 32), 'hex'))");
  struct Case {
    const char* What;
    const char* Sql;
    const char* SqlState;  // empty: accepted
  } cases[] = {
      {"a user name differing in ASCII case",
       "INSERT INTO users (username, password_hash, role, created_utc) VALUES ('aDMIN', 'h', 'Admin', now())", "23505"},
      {"a user name differing in non-ASCII case",
       "INSERT INTO users (username, password_hash, role, created_utc) VALUES ('ÄDMIN', 'h', 'Admin', now())", ""},
      {"a chosen user id", "INSERT INTO users (id, username, password_hash, role, created_utc) "
                           "VALUES (7, 'x', 'h', 'Admin', now())", "428C9"},
      {"a second appliance row",
       "INSERT INTO appliance (singleton, last_updated_utc, session_key) VALUES (false, now(), "
       "decode(repeat('00', 32), 'hex'))", "23514"},
      {"a short session key", "UPDATE appliance SET session_key = decode('00', 'hex')", "23514"},
      {"a frame form of no kind",
       "INSERT INTO live_shards VALUES ('s', 'S', 'n', '127.0.0.1', 1, 2, 0, 0, 0, true, 'other', now(), 'a')", "23514"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Stays empty when the statement is accepted, which is how the table marks that outcome.
    std::string state;
    try {
      connection.Exec(c.Sql);
    } catch (const PgError& error) {
      state = error.SqlState();
    }
    EXPECT_EQ(state, c.SqlState);
  }

  // The upsert meets the key B of the first row and changes only its name: the id stays b, not B,
  // and the revision goes from 1 to 2. Ordering by position puts b before a, as they were
  // inserted, where ordering by id would not.
  connection.Exec("INSERT INTO shards (id, id_key) VALUES ('b', 'B'), ('a', 'A')");
  connection.Exec("INSERT INTO shards (id, id_key, shard_name) VALUES ('B', 'B', 'again') "
                  "ON CONFLICT (id_key) DO UPDATE SET shard_name = excluded.shard_name");
  EXPECT_EQ(connection.Exec("SELECT string_agg(id || '/' || revision, ',' ORDER BY position) FROM shards").Text(0, 0),
            "b/2,a/1");
}

}  // namespace
}  // namespace corvith
