#include "postgres/PgValues.h"

#include <chrono>

#include "common/Crypto.h"
#include "common/TimeText.h"
#include "postgres/PgError.h"

namespace corvith::PgValues {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

PgError Unreadable(std::string_view what, std::string_view text) {
  // The value itself is left out: a byte string may be a key.
  return PgError("The database returned a " + std::string(what) + " that cannot be read (" +
                     std::to_string(text.size()) + " characters).",
                 {}, false);
}

}  // namespace

std::string Timestamp(UtcTime time) {
  return TimeText::FormatIso8601(std::chrono::floor<std::chrono::microseconds>(time));
}

UtcTime ReadTimestamp(std::string_view text) {
  constexpr std::string_view kUtcOffset = "+00";
  if (!text.ends_with(kUtcOffset)) throw Unreadable("timestamp", text);
  const auto time = TimeText::ParseStoreTimestamp(text.substr(0, text.size() - kUtcOffset.size()));
  if (!time) throw Unreadable("timestamp", text);
  return *time;
}

std::string Bytea(std::span<const std::uint8_t> bytes) { return "\\x" + Crypto::HexUpper(bytes); }

std::vector<std::uint8_t> ReadBytea(std::string_view text) {
  if (!text.starts_with("\\x") || text.size() % 2 != 0) throw Unreadable("byte string", text);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2 - 1);
  for (std::size_t at = 2; at < text.size(); at += 2) {
    const int high = HexDigit(text[at]), low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0) throw Unreadable("byte string", text);
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

}  // namespace corvith::PgValues
