// The rows of one statement's result, in text form, with typed reads of its cells.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/UtcTime.h"

struct pg_result;

namespace corvith {

class PgResult {
 public:
  explicit PgResult(pg_result* result);

  int Rows() const;
  int Columns() const;
  // The server's name for what the statement did ("INSERT 0 1", "COMMIT", "ROLLBACK").
  std::string_view Command() const;
  // Rows the statement inserted, updated or deleted (0 for other statements).
  std::int64_t AffectedRows() const;

  bool IsNull(int row, int column) const;
  // The cell's text (empty for NULL); valid while this result lives.
  std::string_view Text(int row, int column) const;
  std::optional<std::string> OptionalText(int row, int column) const;
  // Typed reads of a cell that is not NULL; each throws PgError when the text is not of its type.
  std::int64_t Int64(int row, int column) const;
  bool Bool(int row, int column) const;
  UtcTime Time(int row, int column) const;
  std::vector<std::uint8_t> Bytes(int row, int column) const;

 private:
  struct Clear {
    void operator()(pg_result* result) const;
  };
  std::unique_ptr<pg_result, Clear> result_;
};

}  // namespace corvith
