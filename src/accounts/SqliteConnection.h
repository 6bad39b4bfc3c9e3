// A small RAII layer over the SQLite C API: one open connection, prepared statements with named
// parameters, and an immediate-mode transaction.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace corvith {

// A failed SQLite call; the message carries SQLite's own description.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int Code() const { return code_; }  // the extended result code

 private:
  int code_;
};

class SqliteStatement;

class SqliteConnection {
 public:
  // Opens (and creates when missing) the database file; a writer that finds the database locked
  // waits up to busyTimeout before failing.
  SqliteConnection(const std::filesystem::path& path, std::chrono::milliseconds busyTimeout);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Runs SQL that takes no parameters and returns no rows.
  void Execute(const std::string& sql);
  SqliteStatement Prepare(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
  std::int64_t Changes() const;

 private:
  friend class SqliteStatement;
  [[noreturn]] void Fail(int code, std::string_view what) const;

  sqlite3* db_ = nullptr;
};

class SqliteStatement {
 public:
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&&) = delete;

  // Binds a named parameter ("$id"); throws when the statement has no parameter of that name.
  SqliteStatement& Bind(const char* name, std::string_view text);
  SqliteStatement& Bind(const char* name, std::int64_t number);

  // Advances to the next row; false once the statement has finished.
  bool Step();
  // Steps to the end and returns the number of rows changed.
  std::int64_t Run();

  bool IsNull(int column) const;
  std::int64_t ColumnInt64(int column) const;
  std::string ColumnText(int column) const;

 private:
  friend class SqliteConnection;
  SqliteStatement(SqliteConnection& connection, sqlite3_stmt* statement)
      : connection_(&connection), statement_(statement) {}
  int ParameterIndex(const char* name) const;

  SqliteConnection* connection_;
  sqlite3_stmt* statement_;
};

// BEGIN IMMEDIATE on construction: takes the write lock at once, so a check and the update that
// depends on it cannot interleave with another writer. Rolls back unless committed.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteConnection& connection);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  void Commit();

 private:
  SqliteConnection& connection_;
  bool open_ = true;
};

}  // namespace corvith
