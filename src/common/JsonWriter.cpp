/*
 * Builds JSON by appending to one string, while a stack with one entry per open container decides
 * where commas and line breaks go. Names and values alike pass through BeforeValue first; a name
 * then sets a flag so that its value follows it directly. Callers must pair each Begin with an End
 * and give each name one value, as nothing here checks it.
 */
#include "common/JsonWriter.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace corvith {
namespace {

// Per byte: 1 when it is written as it is in every style, 2 when only non-ASCII escaping changes it.
constexpr auto kPlainBytes = [] {
  // 0 marks the bytes escaped in every style; 'A' gets 1 and 0xC3 gets 2.
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = (c < 0x20 || c == '"' || c == '\\' || c == 0x7F) ? 0 : c < 0x80 ? 1 : 2;
  return table;
}();

bool NeedsNoEscape(unsigned char c, bool escapeNonAscii) {
  const unsigned char kind = kPlainBytes[c];
  return kind == 1 || (kind == 2 && !escapeNonAscii);
}

}  // namespace

// Indents by the current stack depth, so End pops before calling it to align the bracket with the
// parent's members.
void JsonWriter::NewLine() {
  out_.append("\r\n");
  out_.append(hasElements_.size() * 2, ' ');
}

// In {"A":1,"B":2} the name A only marks the object as non-empty, 1 consumes the flag, and B finds
// the mark and adds the comma.
void JsonWriter::BeforeValue() {
  if (afterName_) {
    afterName_ = false;
    return;
  }
  if (hasElements_.empty()) return;
  if (hasElements_.back()) out_.push_back(',');
  hasElements_.back() = true;
  if (style_.Indented) NewLine();
}

void JsonWriter::Begin(char bracket) {
  // Must precede the push: the separator belongs to the enclosing container.
  BeforeValue();
  out_.push_back(bracket);
  hasElements_.push_back(false);
}

void JsonWriter::End(char bracket) {
  const bool hadElements = hasElements_.back();
  hasElements_.pop_back();
  // An empty container stays on one line, as [] or {}, even when indented.
  if (hadElements && style_.Indented) NewLine();
  out_.push_back(bracket);
}

void JsonWriter::Integer(std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  Raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void JsonWriter::Raw(std::string_view token) {
  BeforeValue();
  out_.append(token);
}

void JsonWriter::FieldName(std::string_view fieldName) {
  if (!style_.CamelCaseNames || fieldName.empty()) return KeyName(fieldName);
  std::string name(fieldName);
  // Only the first letter changes: ShardId becomes shardId.
  if (name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
  KeyName(name);
}

void JsonWriter::KeyName(std::string_view key) {
  BeforeValue();
  out_.push_back('"');
  AppendEscaped(key);
  out_.append(style_.Indented ? "\": " : "\":");
  afterName_ = true;
}

void JsonWriter::String(std::string_view value) {
  BeforeValue();
  out_.push_back('"');
  AppendEscaped(value);
  out_.push_back('"');
}

void JsonWriter::AppendEscaped(std::string_view value) {
  auto appendUnit = [this](unsigned unit) {
    char escape[16];
    // `unit` must fit 16 bits, which makes the escape exactly the six characters appended.
    std::snprintf(escape, sizeof escape, "\\u%04X", unit);
    out_.append(escape, 6);
  };
  for (std::size_t at = 0; at < value.size(); ++at) {
    // Copy runs of characters that need no escape in one step.
    std::size_t plain = at;
    while (plain < value.size() && NeedsNoEscape(static_cast<unsigned char>(value[plain]), style_.EscapeNonAscii))
      ++plain;
    if (plain != at) {
      out_.append(value.substr(at, plain - at));
      at = plain;
      if (at == value.size()) break;
    }
    const auto c = static_cast<unsigned char>(value[at]);
    switch (c) {
      case '"': out_.append("\\\""); continue;
      case '\\': out_.append("\\\\"); continue;
      case '\n': out_.append("\\n"); continue;
      case '\r': out_.append("\\r"); continue;
      case '\t': out_.append("\\t"); continue;
      case '\b': out_.append("\\b"); continue;
      case '\f': out_.append("\\f"); continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      appendUnit(c);
    } else if (c < 0x80 || !style_.EscapeNonAscii) {
      out_.push_back(static_cast<char>(c));
    } else {
      // Strings are valid UTF-8 here (the parser and the text sources guarantee it).
      const std::size_t length = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
      char32_t cp = c & (0x7F >> length);
      for (std::size_t i = 1; i < length && at + i < value.size(); ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(value[at + i]) & 0x3F);
      // The loop's own increment steps over the last byte.
      at += length - 1;
      if (cp >= 0x10000) {
        cp -= 0x10000;
        appendUnit(0xD800 + (cp >> 10));
        appendUnit(0xDC00 + (cp & 0x3FF));
      } else {
        appendUnit(cp);
      }
    }
  }
}

}  // namespace corvith
