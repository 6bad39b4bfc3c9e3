/*
 * Owns a SQLite handle, its prepared statements and a write transaction, releasing them in
 * destructors and turning failed opens, binds and steps into SqliteError. A caller opens a
 * connection, prepares a statement, binds its parameters, then steps through the rows or runs it
 * to the end. Statements and transactions point back at their connection for errors, change counts
 * and SQL, so it must outlive them and stay at one address. SQLite's own mutex is turned off, so
 * two threads must not use one connection at once.
 */
#include "accounts/SqliteConnection.h"

#include <sqlite3.h>

#include <utility>

namespace corvith {

SqliteConnection::SqliteConnection(const std::filesystem::path& path, std::chrono::milliseconds busyTimeout) {
  const int code =
      sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    // SQLite hands out a handle even when opening fails; it carries the message and must be closed.
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    // The message was copied first because its memory belongs to the handle. A constructor that
    // throws gets no destructor call, so the handle is closed here; closing null does nothing.
    sqlite3_close(db_);
    throw SqliteError(code, "Cannot open the database '" + path.string() + "': " + message);
  }
  // Later calls then return extended codes: a duplicate key gives SQLITE_CONSTRAINT_UNIQUE (2067)
  // instead of plain SQLITE_CONSTRAINT (19).
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(busyTimeout.count()));
}

SqliteConnection::~SqliteConnection() {
  sqlite3_close(db_);
}

void SqliteConnection::Fail(int code, std::string_view what) const {
  throw SqliteError(sqlite3_extended_errcode(db_),
                    std::string(what) + ": " + sqlite3_errmsg(db_) + " (" + std::to_string(code) + ")");
}

void SqliteConnection::Execute(const std::string& sql) {
  const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) Fail(code, "SQL failed");
}

SqliteStatement SqliteConnection::Prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  const int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (code != SQLITE_OK) Fail(code, "Cannot prepare SQL");
  return SqliteStatement(*this, statement);
}

std::int64_t SqliteConnection::Changes() const {
  return sqlite3_changes64(db_);
}

SqliteStatement::~SqliteStatement() {
  sqlite3_finalize(statement_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : connection_(other.connection_), statement_(std::exchange(other.statement_, nullptr)) {}

int SqliteStatement::ParameterIndex(const char* name) const {
  const int index = sqlite3_bind_parameter_index(statement_, name);
  if (index == 0) throw SqliteError(SQLITE_RANGE, std::string("The statement has no parameter ") + name);
  return index;
}

// Bind before the first Step: SQLite rejects a bind on a statement already stepped, and this class
// offers no reset.
SqliteStatement& SqliteStatement::Bind(const char* name, std::string_view text) {
  // A null pointer would bind SQL NULL; the empty text must stay a text.
  const char* bytes = text.data() != nullptr ? text.data() : "";
  const int code =
      sqlite3_bind_text64(statement_, ParameterIndex(name), bytes, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (code != SQLITE_OK) connection_->Fail(code, "Cannot bind a parameter");
  return *this;
}

SqliteStatement& SqliteStatement::Bind(const char* name, std::int64_t number) {
  const int code = sqlite3_bind_int64(statement_, ParameterIndex(name), number);
  if (code != SQLITE_OK) connection_->Fail(code, "Cannot bind a parameter");
  return *this;
}

bool SqliteStatement::Step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  connection_->Fail(code, "SQL failed");
}

std::int64_t SqliteStatement::Run() {
  while (Step()) {
  }
  // An UPDATE that matches no row gives 0, but after a SELECT this is still the count of the
  // connection's previous INSERT, UPDATE or DELETE.
  return connection_->Changes();
}

bool SqliteStatement::IsNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::ColumnInt64(int column) const {
  return sqlite3_column_int64(statement_, column);
}

// NULL comes back as an empty string; only IsNull tells the two apart. The text is fetched before
// its length because fetching may convert the value, and the length keeps embedded zero bytes.
std::string SqliteStatement::ColumnText(int column) const {
  const auto* text = sqlite3_column_text(statement_, column);
  return text == nullptr ? std::string()
                         : std::string(reinterpret_cast<const char*>(text),
                                       static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

SqliteTransaction::SqliteTransaction(SqliteConnection& connection) : connection_(connection) {
  connection_.Execute("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
  if (!open_) return;
  try {
    connection_.Execute("ROLLBACK");
  } catch (const SqliteError&) {
    // SQLite has already rolled back a transaction whose statement failed fatally.
  }
}

void SqliteTransaction::Commit() {
  connection_.Execute("COMMIT");
  // Reached only when COMMIT succeeded; if it throws, the transaction still counts as open and the
  // destructor rolls it back.
  open_ = false;
}

}  // namespace corvith
