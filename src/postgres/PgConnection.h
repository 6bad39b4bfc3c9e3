// One session with the database server, opened from a libpq connection string or URI: parameterised
// statements, and what the server sends unasked (notifications). Used on blocking-work threads only.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "postgres/PgError.h"
#include "postgres/PgResult.h"

struct pg_conn;

namespace corvith {

// A statement's parameter in text form; empty for NULL.
using PgParam = std::optional<std::string>;

struct PgNotification {
  std::string Channel;
  std::string Payload;
};

class PgConnection {
 public:
  // Applied when the connection string sets none, so that an unreachable host fails in bounded time.
  static constexpr std::chrono::seconds kDefaultConnectTimeout{10};

  // Opens the session; throws PgError (connection broken) when it cannot. The string goes to libpq as
  // given (multi-host lists, target_session_attrs, sslmode and the rest are libpq's own); only defaults
  // it leaves unset are added, and the session is set to UTC, ISO dates, hex byte strings and UTF-8.
  explicit PgConnection(const std::string& connectionString);
  ~PgConnection();
  PgConnection(PgConnection&& other) noexcept;
  PgConnection& operator=(PgConnection&& other) noexcept;
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs one statement with text parameters ($1, $2, ...). Without parameters the text may hold several
  // statements (a migration). Throws PgError when the server refuses it or the connection breaks.
  PgResult Exec(std::string_view sql, std::span<const PgParam> params = {});
  PgResult Exec(std::string_view sql, std::initializer_list<PgParam> params) {
    return Exec(sql, std::span<const PgParam>(params.begin(), params.size()));
  }

  // Whether the session has ended (lost, closed by the server, or never opened).
  bool IsBroken() const;
  // Whether the session is outside any transaction.
  bool IsIdle() const;
  // Whether the session is open and nothing has arrived from the server since the last statement: a
  // server that ends an idle session (shutdown, restart, pg_terminate_backend) sends its farewell or
  // closes the socket, so an idle session that is not quiet is on its way out. Does not wait.
  bool IsQuiet() const;
  // Reads whatever the server has sent, without waiting; false when the session has ended.
  bool ReadPending();
  // The next notification read so far, if any.
  std::optional<PgNotification> TakeNotification();
  // The socket to wait on for the server's messages.
  int Socket() const;

  // An identifier quoted for the text of a statement (LISTEN takes no parameters).
  std::string QuoteIdentifier(std::string_view identifier) const;

  // The connection string without anything secret: its hosts, ports and database name only, for
  // messages ("host=db1,db2 port=5432 dbname=corvith"). A connection string must never be logged whole.
  static std::string Describe(const std::string& connectionString);

 private:
  PgError LastError(const char* fallback) const;

  pg_conn* connection_ = nullptr;
};

}  // namespace corvith
