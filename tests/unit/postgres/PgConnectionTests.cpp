#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "SharedServer.h"
#include "common/UtcTime.h"
#include "postgres/PgConnection.h"
#include "postgres/PgTransaction.h"
#include "postgres/PgValues.h"

namespace corvith {
namespace {

using testing::SharedServer;

// Text that would break a statement built by pasting, through parameters into a table and back.
TEST(PgConnectionTests, HostileTextBytesAndTimesRoundTripThroughParameters) {
  PgConnection connection(SharedServer().CreateDatabase());
  connection.Exec("CREATE TABLE t (n integer, s text, b bytea, at timestamptz)");
  const std::vector<PgParam> texts = {
      std::string("it's"),
      std::string("'; DROP TABLE t; --"),
      std::string("back\\slash \\x00 \\\\"),
      std::string("\"double\" $1 $$ %s"),
      std::string("Ünïcödé ✓ 𝄞 日本語"),
      std::string(""),
      std::nullopt,
      std::string(100'000, 'x'),
  };
  std::vector<std::uint8_t> everyByte(256);
  std::iota(everyByte.begin(), everyByte.end(), 0);
  // 100 ns ticks: the server keeps microseconds, so the last digit is cut, never rounded up.
  const UtcTime time = UtcTime{Ticks{17'400'000'001'234'567}};
  for (std::size_t i = 0; i < texts.size(); ++i)
    connection.Exec("INSERT INTO t VALUES ($1::integer, $2, $3::bytea, $4::timestamptz)",
                    {std::to_string(i), texts[i], PgValues::Bytea(everyByte), PgValues::Timestamp(time)});

  const PgResult rows = connection.Exec("SELECT n, s, b, at FROM t ORDER BY n");
  ASSERT_EQ(rows.Rows(), static_cast<int>(texts.size()));
  for (int row = 0; row < rows.Rows(); ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(rows.Int64(row, 0), row);
    EXPECT_EQ(rows.OptionalText(row, 1), texts[row]);
    EXPECT_EQ(rows.Bytes(row, 2), everyByte);
    EXPECT_EQ(rows.Time(row, 3), UtcTime{Ticks{17'400'000'001'234'560}});
  }
  EXPECT_EQ(connection.Exec("SELECT count(*) FROM t").Int64(0, 0), static_cast<std::int64_t>(texts.size()));
}

TEST(PgConnectionTests, FailuresCarryTheirCodeAndWhetherTheSessionSurvived) {
  PgConnection connection(SharedServer().CreateDatabase());
  connection.Exec("CREATE TABLE t (k text PRIMARY KEY)");
  connection.Exec("INSERT INTO t VALUES ($1)", {std::string("secret-value")});
  struct Case {
    const char* Sql;
    const char* SqlState;  // null: whichever (libpq may report the loss without the server's code)
    bool Broken;
  } cases[] = {
      {"INSERT INTO t VALUES ('secret-value')", "23505", false},  // unique violation
      {"SELEKT 1", "42601", false},                               // syntax error
      {"SELECT pg_terminate_backend(pg_backend_pid())", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    try {
      connection.Exec(c.Sql);
      FAIL() << "no failure";
    } catch (const PgError& error) {
      if (c.SqlState != nullptr) {
        EXPECT_EQ(error.SqlState(), c.SqlState) << error.what();
      }
      EXPECT_EQ(error.ConnectionBroken(), c.Broken);
      EXPECT_EQ(connection.IsBroken(), c.Broken);
      // The server's DETAIL names the row's values; it stays out of the message.
      EXPECT_EQ(std::string(error.what()).find("secret-value"), std::string::npos) << error.what();
    }
  }
  EXPECT_THROW(connection.Exec("SELECT 1"), PgError);
}

TEST(PgConnectionTests, AConnectionStringPassesThroughAndIsDescribedWithoutSecrets) {
  const std::string database = SharedServer().CreateDatabase();
  EXPECT_EQ(PgConnection(database).Exec("SELECT current_setting('application_name')").Text(0, 0),
            "corvith-login-appliance");
  EXPECT_EQ(PgConnection(database + " application_name=mine").Exec("SELECT current_setting('application_name')").Text(0, 0),
            "mine");
  const std::string uri = "postgresql://corvith@127.0.0.1:" + std::to_string(SharedServer().Port()) +
                          "/corvith?target_session_attrs=read-write";
  EXPECT_EQ(PgConnection(uri).Exec("SELECT current_database()").Text(0, 0), "corvith");

  struct Case {
    std::string ConnectionString;
    std::string Described;
  } cases[] = {
      {"postgresql://corvith:hunter2@db1:5433,db2/federation?sslmode=require&target_session_attrs=read-write",
       "host=db1,db2 port=5433, dbname=federation"},
      {"host=/run/postgresql dbname=corvith password=hunter2", "host=/run/postgresql dbname=corvith"},
      {"corvith", "dbname=corvith"},
      {"password=hunter2", "libpq's default database"},
      {"host=db1 password='hunter2", "a connection string that cannot be read"},
  };
  for (const Case& c : cases) EXPECT_EQ(PgConnection::Describe(c.ConnectionString), c.Described);

  try {
    PgConnection("host=127.0.0.1 port=1 password=hunter2 dbname=corvith");
    FAIL() << "connected";
  } catch (const PgError& error) {
    EXPECT_TRUE(error.ConnectionBroken());
    EXPECT_NE(std::string(error.what()).find("host=127.0.0.1 port=1 dbname=corvith"), std::string::npos)
        << error.what();
    EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos) << error.what();
  }
}

TEST(PgConnectionTests, ATransactionCommitsOnlyWhenToldAndNeverAfterAFailedStatement) {
  PgConnection connection(SharedServer().CreateDatabase());
  connection.Exec("CREATE TABLE t (k integer PRIMARY KEY)");
  {
    PgTransaction transaction(connection);
    connection.Exec("INSERT INTO t VALUES (1)");
  }
  {
    PgTransaction transaction(connection);
    connection.Exec("INSERT INTO t VALUES (2)");
    transaction.Commit();
  }
  {
    PgTransaction transaction(connection);
    connection.Exec("INSERT INTO t VALUES (3)");
    EXPECT_THROW(connection.Exec("INSERT INTO t VALUES (2)"), PgError);
    try {
      transaction.Commit();
      FAIL() << "the server's ROLLBACK was taken for a commit";
    } catch (const PgError& error) {
      EXPECT_EQ(error.SqlState(), "25P02");
    }
  }
  EXPECT_TRUE(connection.IsIdle());
  const PgResult rows = connection.Exec("SELECT string_agg(k::text, ',' ORDER BY k) FROM t");
  EXPECT_EQ(rows.Text(0, 0), "2");
}

}  // namespace
}  // namespace corvith
