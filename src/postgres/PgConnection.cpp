#include "postgres/PgConnection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <memory>
#include <utility>
#include <vector>

#include "postgres/PgError.h"

namespace corvith {
namespace {

// libpq's messages span several lines ("...failed: Connection refused\n\tIs the server running...").
std::string OneLine(std::string_view text) {
  std::string line;
  bool blank = false;
  for (char c : text) {
    const bool isBlank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    if (isBlank) {
      blank = !line.empty();
      continue;
    }
    if (blank) line.push_back(' ');
    blank = false;
    line.push_back(c);
  }
  return line;
}

// Notices (such as "relation already exists, skipping") and a closing server's farewell would
// otherwise go to standard error; the statements' own results say what matters.
void IgnoreNotice(void*, const PGresult*) {}

struct ConninfoFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

}  // namespace

PgConnection::PgConnection(const std::string& connectionString) {
  const std::string timeout = std::to_string(kDefaultConnectTimeout.count());
  // Keywords before dbname are defaults the connection string overrides; those after it are not.
  // The keepalives let a session to a vanished host fail within about a minute instead of hours.
  const char* const keywords[] = {"connect_timeout",  "fallback_application_name", "keepalives_idle",
                                  "keepalives_interval", "keepalives_count",       "dbname",
                                  "client_encoding",  nullptr};
  const char* const values[] = {timeout.c_str(), "corvith-login-appliance", "30", "10", "3",
                                connectionString.c_str(), "UTF8", nullptr};
  connection_ = PQconnectdbParams(keywords, values, 1);
  if (connection_ == nullptr) throw PgError("Cannot connect to the database: out of memory.", {}, true);
  if (PQstatus(connection_) != CONNECTION_OK) {
    const std::string reason = OneLine(PQerrorMessage(connection_));
    PQfinish(connection_);
    connection_ = nullptr;
    throw PgError("Cannot connect to the database (" + Describe(connectionString) + "): " + reason, {}, true);
  }
  PQsetNoticeReceiver(connection_, IgnoreNotice, nullptr);
  try {
    Exec(
        "SELECT set_config('TimeZone', 'UTC', false), set_config('DateStyle', 'ISO, YMD', false), "
        "set_config('bytea_output', 'hex', false)");
  } catch (...) {
    PQfinish(std::exchange(connection_, nullptr));
    throw;
  }
}

PgConnection::~PgConnection() {
  if (connection_ != nullptr) PQfinish(connection_);
}

PgConnection::PgConnection(PgConnection&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

PgConnection& PgConnection::operator=(PgConnection&& other) noexcept {
  if (this != &other) {
    if (connection_ != nullptr) PQfinish(connection_);
    connection_ = std::exchange(other.connection_, nullptr);
  }
  return *this;
}

PgResult PgConnection::Exec(std::string_view sql, std::span<const PgParam> params) {
  if (connection_ == nullptr) throw PgError("The database connection is closed.", {}, true);
  const std::string text(sql);
  PGresult* raw;
  if (params.empty()) {
    raw = PQexec(connection_, text.c_str());
  } else {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const PgParam& param : params) values.push_back(param ? param->c_str() : nullptr);
    raw = PQexecParams(connection_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                       nullptr, 0);
  }
  if (raw == nullptr) throw LastError("The database connection failed.");
  PgResult result(raw);
  const ExecStatusType status = PQresultStatus(raw);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) return result;

  // The primary message only: the server's DETAIL may quote a row's values.
  const char* primary = PQresultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY);
  const char* state = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
  const std::string sqlState = state != nullptr ? state : "";
  const std::string message = OneLine(primary != nullptr ? primary : PQerrorMessage(connection_));
  throw PgError(message.empty() ? "The database refused the statement." : message, sqlState,
                IsBroken() || PgError::IsConnectionLossCode(sqlState));
}

bool PgConnection::IsBroken() const { return connection_ == nullptr || PQstatus(connection_) != CONNECTION_OK; }

bool PgConnection::IsIdle() const { return !IsBroken() && PQtransactionStatus(connection_) == PQTRANS_IDLE; }

bool PgConnection::IsQuiet() const {
  if (IsBroken()) return false;
  pollfd socket{PQsocket(connection_), POLLIN, 0};
  return poll(&socket, 1, 0) == 0;
}

bool PgConnection::ReadPending() {
  if (IsBroken()) return false;
  // A server that ends the session sends its farewell and then closes: read until nothing is left, so
  // that the close is seen with the farewell.
  for (;;) {
    pollfd socket{PQsocket(connection_), POLLIN, 0};
    if (poll(&socket, 1, 0) <= 0) break;
    if (PQconsumeInput(connection_) == 0 || IsBroken()) return false;
  }
  return !IsBroken();
}

std::optional<PgNotification> PgConnection::TakeNotification() {
  if (connection_ == nullptr) return std::nullopt;
  std::unique_ptr<PGnotify, decltype(&PQfreemem)> notification(PQnotifies(connection_), &PQfreemem);
  if (!notification) return std::nullopt;
  return PgNotification{notification->relname, notification->extra};
}

int PgConnection::Socket() const { return connection_ == nullptr ? -1 : PQsocket(connection_); }

std::string PgConnection::QuoteIdentifier(std::string_view identifier) const {
  if (connection_ == nullptr) throw PgError("The database connection is closed.", {}, true);
  std::unique_ptr<char, decltype(&PQfreemem)> quoted(
      PQescapeIdentifier(connection_, identifier.data(), identifier.size()), &PQfreemem);
  if (!quoted) throw LastError("The identifier cannot be quoted.");
  return quoted.get();
}

std::string PgConnection::Describe(const std::string& connectionString) {
  // libpq takes a string that is neither key=value pairs nor a URI as a database name.
  if (connectionString.find('=') == std::string::npos && !connectionString.starts_with("postgresql://") &&
      !connectionString.starts_with("postgres://"))
    return connectionString.empty() ? "libpq's default database" : "dbname=" + connectionString;
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, ConninfoFree> options(PQconninfoParse(connectionString.c_str(), &error));
  // libpq's reason would quote the part it could not read, which may be a password.
  if (error != nullptr) PQfreemem(error);
  if (!options) return "a connection string that cannot be read";
  std::string description;
  for (const char* wanted : {"host", "hostaddr", "port", "dbname"}) {
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
      if (std::string_view(option->keyword) != wanted || option->val == nullptr || *option->val == '\0') continue;
      if (!description.empty()) description.push_back(' ');
      description.append(wanted).append("=").append(option->val);
    }
  }
  return description.empty() ? "libpq's default database" : description;
}

PgError PgConnection::LastError(const char* fallback) const {
  const std::string message = connection_ != nullptr ? OneLine(PQerrorMessage(connection_)) : "";
  return PgError(message.empty() ? fallback : message, {}, IsBroken());
}

}  // namespace corvith
