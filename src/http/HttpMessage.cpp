/*
 * Gives handlers read access to a request's target and headers, and supplies the percent coding
 * used for queries and file names. Lookups scan in order and return the first match. Paths and
 * queries are views into Target and headers are pointers into the list, so changing either can
 * invalidate them.
 */
#include "http/HttpMessage.h"

#include "common/Text.h"

namespace corvith {
namespace {

// Returns -1 for a non-hex character, which PercentDecode uses to detect a malformed escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

const std::string* FindHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (Text::EqualsIgnoreCase(key, name)) return &value;
  return nullptr;
}

}  // namespace

std::string_view HttpRequest::Path() const {
  std::string_view target(Target);
  // Without a question mark find returns npos, and substr then takes the whole target.
  return target.substr(0, target.find('?'));
}

std::string_view HttpRequest::Query() const {
  std::string_view target(Target);
  const auto mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark);
}

const std::string* HttpRequest::Header(std::string_view name) const { return FindHeader(Headers, name); }
const std::string* HttpResponse::Header(std::string_view name) const { return FindHeader(Headers, name); }

std::optional<std::string> HttpRequest::QueryParameter(std::string_view name) const {
  std::string_view query = Query();
  if (!query.empty()) query.remove_prefix(1);
  while (!query.empty()) {
    // Pairs are split before decoding, so an escaped separator stays in its value: ?a=1%262 gives
    // 1&2 for a.
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto equals = pair.find('=');
    std::string_view key = pair.substr(0, equals);
    // A key without an equals sign counts as present with an empty value, unlike an absent key,
    // which gives nullopt.
    std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    if (Text::EqualsIgnoreCase(Url::PercentDecode(key), name)) return Url::PercentDecode(value);
  }
  return std::nullopt;
}

namespace Url {

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text. %41 becomes 4 * 16 + 1 = 65, the letter A, while a
    // trailing %4 is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      // Skips the digits, so output is not decoded again: %2541 gives %41.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string EscapeDataString(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Unsigned, so that bytes from 0x80 up give valid table indexes; é becomes %C3%A9.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

}  // namespace Url
}  // namespace corvith
