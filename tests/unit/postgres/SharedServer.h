// One PostgreSQL server for the tests of a process that leave it running; each test takes a database
// of its own from it.
#pragma once

#include "fixtures/PostgresServer.h"

namespace corvith::testing {

inline PostgresServer& SharedServer() {
  static PostgresServer server;
  return server;
}

}  // namespace corvith::testing
