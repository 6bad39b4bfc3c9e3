#include "postgres/PgError.h"

namespace corvith {

bool PgError::IsConnectionLossCode(const std::string& sqlState) {
  return sqlState.starts_with("08") || sqlState == "57P01" || sqlState == "57P02" || sqlState == "57P03";
}

}  // namespace corvith
