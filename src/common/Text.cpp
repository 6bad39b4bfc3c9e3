/*
 * Works on UTF-8 held in plain byte strings, one code point at a time. Trimming, case mapping and
 * comparison share a lenient decoder that accepts any bytes, while the validity check and the
 * repair of malformed bytes use a stricter one that also refuses overlong forms and surrogates.
 * Case rules are fixed arithmetic on code point ranges, independent of any locale. File bytes with
 * a UTF-16 or UTF-32 mark are converted through the same encoder that case mapping writes with.
 */
#include "common/Text.h"

#include <algorithm>
#include <stdexcept>

namespace corvith::Text {
namespace {

// Decodes one UTF-8 sequence at `at`; malformed bytes decode as themselves (one byte each).
char32_t Decode(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length <= 1 || at + length > text.size()) {
    ++at;
    return lead;
  }
  // The mask keeps the lead's payload bits: for C3 A9 it is 0x1F, giving 3, and the next byte
  // makes (3 << 6) | 0x29 = 0xE9.
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      // Step over the lead alone, so that the bytes after it are decoded afresh and a valid
      // character among them is not lost.
      ++at;
      return lead;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  at += length;
  return cp;
}

void Encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t ToUpper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c < 0x80) return c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // In these two ranges the capital is the odd code point and its small letter the next even one
    // (0x139, 0x13A); in the rest of the block capitals are even (0x100, 0x101).
    const bool oddLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // The neighbours of these letters are not their case partners, so the parity rule must not
    // reach them: 0x149 would become 0x148.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (oddLower) return (c % 2 == 0) ? c - 1 : c;
    return (c % 2 == 1) ? c - 1 : c;
  }
  // Final sigma 0x3C2 stays as it is: 32 below it lies 0x3A2, which is no letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

char32_t ToLower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0x80) return c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    const bool oddLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x130 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (oddLower) return (c % 2 == 1) ? c + 1 : c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

template <class Map>
std::string MapText(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) Encode(map(Decode(text, at)), out);
  return out;
}

}  // namespace

// Returns a view into the caller's bytes, valid only as long as they are.
std::string_view Trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!IsWhiteSpace(Decode(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  // The end moves past each non-blank character and so finishes after the last one. " a b " gives
  // begin 1 and end 4; all-blank text leaves both at the size, hence an empty view.
  for (std::size_t at = begin; at < text.size();) {
    if (!IsWhiteSpace(Decode(text, at))) end = at;
  }
  return text.substr(begin, end - begin);
}

bool IsBlank(std::string_view text) { return Trim(text).empty(); }

std::string ToUpperInvariant(std::string_view text) { return MapText(text, ToUpper); }
std::string ToLowerInvariant(std::string_view text) { return MapText(text, ToLower); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return CompareIgnoreCase(a, b) == 0; }

bool ContainsIgnoreCase(std::string_view text, std::string_view part) {
  return ToUpperInvariant(text).find(ToUpperInvariant(part)) != std::string::npos;
}

int CompareIgnoreCase(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = ToUpper(Decode(a, i)), y = ToUpper(Decode(b, j));
    if (x != y) return x < y ? -1 : 1;
  }
  // Everything compared so far matches, so the text with bytes left over is the greater: "ab"
  // comes before "ABC".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::optional<std::int64_t> ParseInteger(std::string_view text, std::int64_t min, std::int64_t max) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so that the most negative value fits.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Refuses a digit that would pass INT64_MIN, before the multiplication can overflow. The
    // division rounds toward zero: after 922337203685477580 a final 8 still fits, while a 9 does
    // not.
    if (value < (INT64_MIN + (c - '0')) / 10) return std::nullopt;
    value = value * 10 - (c - '0');
  }
  if (!negative) {
    // 9223372036854775808 without a minus sign has no positive counterpart in 64 bits.
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

namespace {

// Length of the well-formed UTF-8 sequence at `at`, or 0 when the byte there does not start one.
std::size_t WellFormedLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  const std::size_t length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  // Indexed by length: the smallest code point that needs that many bytes. C0 80 decodes to 0,
  // below 0x80, and is refused as overlong.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = WellFormedLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string ReplaceInvalidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    if (const std::size_t length = WellFormedLength(bytes, at)) {
      out.append(bytes.substr(at, length));
      at += length;
    } else {
      // Only one byte is skipped, so a cut-off E2 82 at the end yields two replacement characters.
      out.append("\xEF\xBF\xBD");
      ++at;
    }
  }
  return out;
}

}  // namespace corvith::Text

namespace corvith::Text {
namespace {

std::string DecodeUnits(std::string_view bytes, std::size_t unitSize, bool bigEndian) {
  if (bytes.size() % unitSize != 0) throw std::runtime_error("Truncated UTF-16/UTF-32 text.");
  std::string out;
  out.reserve(bytes.size());
  auto unitAt = [&](std::size_t index) {
    std::uint32_t unit = 0;
    for (std::size_t b = 0; b < unitSize; ++b) {
      // Takes the most significant byte first in either order: little-endian 41 00 is read from
      // the back and gives 0x41.
      const auto byte = static_cast<unsigned char>(bytes[index * unitSize + (bigEndian ? b : unitSize - 1 - b)]);
      unit = (unit << 8) | byte;
    }
    return unit;
  };
  const std::size_t count = bytes.size() / unitSize;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t cp = unitAt(i);
    if (unitSize == 2 && cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= count) throw std::runtime_error("Unpaired UTF-16 surrogate.");
      // ++i consumes the low half too, so that the loop does not meet it again. D83D DE00 gives
      // 0x10000 + 0xF400 + 0x200 = 0x1F600.
      const std::uint32_t low = unitAt(++i);
      if (low < 0xDC00 || low > 0xDFFF) throw std::runtime_error("Unpaired UTF-16 surrogate.");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      throw std::runtime_error("Invalid character in UTF-16/UTF-32 text.");
    }
    Encode(cp, out);
  }
  return out;
}

}  // namespace

std::string DecodeWithByteOrderMark(std::string_view bytes) {
  auto startsWith = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  using namespace std::string_view_literals;
  if (startsWith("\xEF\xBB\xBF"sv)) return std::string(bytes.substr(3));
  // UTF-32 must be tested before UTF-16, whose little-endian mark FF FE also begins this one. The
  // sv suffix keeps the zero bytes inside the marks, at which a plain literal would end.
  if (startsWith("\xFF\xFE\x00\x00"sv)) return DecodeUnits(bytes.substr(4), 4, false);
  if (startsWith("\x00\x00\xFE\xFF"sv)) return DecodeUnits(bytes.substr(4), 4, true);
  if (startsWith("\xFF\xFE"sv)) return DecodeUnits(bytes.substr(2), 2, false);
  if (startsWith("\xFE\xFF"sv)) return DecodeUnits(bytes.substr(2), 2, true);
  // Without a mark the bytes go back as they are, unchecked.
  return std::string(bytes);
}

}  // namespace corvith::Text
