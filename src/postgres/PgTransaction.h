// A transaction on one connection: begun when made, committed by Commit, rolled back otherwise.
#pragma once

#include <string_view>

#include "postgres/PgConnection.h"

namespace corvith {

class PgTransaction {
 public:
  // `begin` may choose the isolation level ("BEGIN ISOLATION LEVEL SERIALIZABLE").
  explicit PgTransaction(PgConnection& connection, std::string_view begin = "BEGIN");
  // Rolls back unless committed; a failure to do so is left to the connection's owner, who drops a
  // connection that is broken or still inside a transaction.
  ~PgTransaction();
  PgTransaction(const PgTransaction&) = delete;
  PgTransaction& operator=(const PgTransaction&) = delete;

  void Commit();

 private:
  PgConnection& connection_;
  bool open_ = true;
};

}  // namespace corvith
