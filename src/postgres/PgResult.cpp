/*
 * Wraps a libpq result and turns its text cells into typed values. The unique_ptr owns the result
 * and frees it through Clear, so views from Text and Command must not outlive this object. The
 * typed reads go through Text, and Int64 and Bool refuse NULL themselves.
 */
#include "postgres/PgResult.h"

#include <libpq-fe.h>

#include <charconv>

#include "postgres/PgError.h"
#include "postgres/PgValues.h"

namespace corvith {

void PgResult::Clear::operator()(pg_result* result) const { PQclear(result); }

PgResult::PgResult(pg_result* result) : result_(result) {}

int PgResult::Rows() const { return PQntuples(result_.get()); }

int PgResult::Columns() const { return PQnfields(result_.get()); }

std::string_view PgResult::Command() const { return PQcmdStatus(result_.get()); }

// libpq gives an empty string for a statement that counts no rows; parsing it leaves count at 0.
std::int64_t PgResult::AffectedRows() const {
  const std::string_view text = PQcmdTuples(result_.get());
  std::int64_t count = 0;
  std::from_chars(text.data(), text.data() + text.size(), count);
  return count;
}

bool PgResult::IsNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }

std::string_view PgResult::Text(int row, int column) const {
  return {PQgetvalue(result_.get(), row, column),
          static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}

std::optional<std::string> PgResult::OptionalText(int row, int column) const {
  if (IsNull(row, column)) return std::nullopt;
  return std::string(Text(row, column));
}

std::int64_t PgResult::Int64(int row, int column) const {
  const std::string_view text = Text(row, column);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole cell must be the number: "12a" parses as 12 but stops before the end, so it throws.
  if (IsNull(row, column) || error != std::errc() || end != text.data() + text.size())
    throw PgError("The database returned '" + std::string(text) + "' where a whole number was expected.", {}, false);
  return value;
}

bool PgResult::Bool(int row, int column) const {
  const std::string_view text = Text(row, column);
  // The server's text form of a boolean is "t" or "f"; NULL throws instead of passing for false.
  if (IsNull(row, column) || (text != "t" && text != "f"))
    throw PgError("The database returned '" + std::string(text) + "' where true or false was expected.", {}, false);
  return text == "t";
}

UtcTime PgResult::Time(int row, int column) const { return PgValues::ReadTimestamp(Text(row, column)); }

std::vector<std::uint8_t> PgResult::Bytes(int row, int column) const { return PgValues::ReadBytea(Text(row, column)); }

}  // namespace corvith
