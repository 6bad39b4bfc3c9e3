// The database's schema, brought up to date at start-up by versioned migrations kept in
// src/postgres/migrations/NNNN_name.sql and built into the binary.
#pragma once

#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "postgres/PgConnection.h"

namespace corvith {

struct SchemaMigration {
  int Version = 0;
  std::string_view Name;
  std::string_view Sql;
};

// The database holds migrations this binary does not know: a newer appliance has upgraded it.
class SchemaTooNew : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace SchemaMigrations {

// The migrations built into this binary, by ascending version.
std::span<const SchemaMigration> Embedded();

// Applies each of `migrations` (ascending versions) that the database has not recorded, each in its
// own transaction, under an advisory lock, so that appliances starting at once on one database apply
// each migration once. Returns the versions this call applied. Throws SchemaTooNew when the database
// records a version above the last of `migrations`, and PgError when a migration fails (that one is
// rolled back; those before it stay).
std::vector<int> Apply(PgConnection& connection, std::span<const SchemaMigration> migrations = Embedded());

}  // namespace SchemaMigrations
}  // namespace corvith
