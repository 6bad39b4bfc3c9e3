// Failures of the database: a statement the server refused, or a connection that broke or never came up.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace corvith {

class PgError : public std::runtime_error {
 public:
  // `message` never holds the connection string or a row's values (the server's DETAIL is left out).
  PgError(const std::string& message, std::string sqlState, bool connectionBroken)
      : std::runtime_error(message), sqlState_(std::move(sqlState)), connectionBroken_(connectionBroken) {}

  // The server's five-character code ("23505"), empty when the failure came from the connection itself.
  const std::string& SqlState() const { return sqlState_; }
  // Whether the connection is unusable afterwards (closed, lost, or the server is shutting down).
  bool ConnectionBroken() const { return connectionBroken_; }

  // Whether a failure with this code means the server has ended or is ending the session: class 08
  // (connection exception) and 57P01..57P03 (admin shutdown, crash shutdown, cannot connect now).
  static bool IsConnectionLossCode(const std::string& sqlState);

 private:
  std::string sqlState_;
  bool connectionBroken_;
};

// The database cannot be reached now: a connection could not be opened, or the last attempt failed a
// moment ago and the next one waits out its back-off (so this is thrown at once, without a wait).
class DatabaseUnavailable : public PgError {
 public:
  explicit DatabaseUnavailable(const std::string& message) : PgError(message, {}, true) {}
};

}  // namespace corvith
