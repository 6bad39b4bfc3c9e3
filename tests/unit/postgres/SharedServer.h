// One PostgreSQL server for the tests of a process that leave it running; each test takes a database
// of its own from it.
#pragma once

#include <string>

#include "fixtures/PostgresServer.h"
#include "postgres/PgConnection.h"
#include "postgres/SchemaMigrations.h"

namespace corvith::testing {

inline PostgresServer& SharedServer() {
  static PostgresServer server;
  return server;
}

// A new database of the shared server with the schema in place; its connection string.
inline std::string MigratedDatabase() {
  const std::string database = SharedServer().CreateDatabase();
  PgConnection connection(database);
  SchemaMigrations::Apply(connection);
  return database;
}

}  // namespace corvith::testing
