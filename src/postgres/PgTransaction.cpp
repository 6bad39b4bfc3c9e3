#include "postgres/PgTransaction.h"

namespace corvith {

PgTransaction::PgTransaction(PgConnection& connection, std::string_view begin) : connection_(connection) {
  connection_.Exec(begin);
}

PgTransaction::~PgTransaction() {
  if (!open_ || connection_.IsBroken()) return;
  try {
    connection_.Exec("ROLLBACK");
  } catch (const PgError&) {
    // The connection stays inside the transaction or broke; its owner drops it.
  }
}

void PgTransaction::Commit() {
  open_ = false;
  // The server answers COMMIT of a transaction that an earlier statement failed with ROLLBACK, and no
  // error: a caller that went on after a caught failure must not take that for success.
  if (connection_.Exec("COMMIT").Command() != "COMMIT")
    throw PgError("The transaction was rolled back: one of its statements had failed.", "25P02", false);
}

}  // namespace corvith
