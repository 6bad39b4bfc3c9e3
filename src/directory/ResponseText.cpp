/*
 * Converts a received body to UTF-8 and makes text fit for a terminal, in two independent steps.
 * Decode asks Charset for the declared encoding and picks one of three conversions, with UTF-8 as
 * the fallback. ForConsole expects text that is already UTF-8, so it belongs after Decode.
 */
#include "directory/ResponseText.h"

#include "common/Text.h"

namespace corvith::ResponseText {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// ISO-8859-1 maps each byte to the code point of the same value.
void AppendLatin1(std::string& out, unsigned char byte) {
  if (byte < 0x80) {
    out.push_back(static_cast<char>(byte));
  } else {
    // Two bytes hold the upper 2 and lower 6 bits: 0xE9 becomes 0xC3 0xA9.
    out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
}

}  // namespace

std::string Charset(std::string_view contentType) {
  std::size_t at = contentType.find(';');
  while (at != std::string_view::npos) {
    std::string_view parameter = contentType.substr(at + 1);
    const std::size_t next = parameter.find(';');
    parameter = Text::Trim(parameter.substr(0, next));
    // `next` counts from just after the current semicolon, hence the added 1: in "text/html; a=b;
    // charset=x" at goes from 9 to 9 + 1 + 4 = 14. It moves on before the `continue` below, which
    // would otherwise loop forever.
    at = next == std::string_view::npos ? next : at + 1 + next;
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos || !Text::EqualsIgnoreCase(Text::Trim(parameter.substr(0, equals)), "charset"))
      continue;
    std::string_view value = Text::Trim(parameter.substr(equals + 1));
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return Text::ToLowerInvariant(value);
  }
  return {};
}

std::string Decode(std::string_view body, std::string_view contentType) {
  const std::string charset = Charset(contentType);
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "iso_8859-1" || charset == "l1") {
    std::string out;
    for (char c : body) AppendLatin1(out, static_cast<unsigned char>(c));
    return out;
  }
  if (charset == "us-ascii" || charset == "ascii") {
    std::string out;
    for (char c : body) {
      if (static_cast<unsigned char>(c) < 0x80) {
        out.push_back(c);
      } else {
        out.append(kReplacement);
      }
    }
    return out;
  }
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  return Text::ReplaceInvalidUtf8(body);
}

std::string ForConsole(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // A CR counts as a line break only right before LF; alone it would send the cursor back to
    // overwrite the line.
    const bool lineBreak = byte == '\n' || (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    const bool c0 = (byte < 0x20 && byte != '\t' && !lineBreak) || byte == 0x7F;
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    // In UTF-8 the C1 controls are the pairs C2 80 to C2 9F. At the end of the text `next` is 0,
    // so the test fails without reading past it.
    const bool c1 = byte == 0xC2 && next >= 0x80 && next <= 0x9F;
    if (c0 || c1) {
      out.append(kReplacement);
      // Skips the pair's second byte, so one control character gives one replacement.
      i += c1 ? 1 : 0;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace corvith::ResponseText
