/*
 * Filters UTF-8 file names byte by byte for two uses: Attachment pairs a quoted ASCII fallback
 * with an escaped exact form, while SafeFileName works alone and rewrites the name itself.
 */
#include "http/ContentDisposition.h"

#include "http/HttpMessage.h"

namespace corvith::ContentDisposition {
namespace {

// A two-byte é yields one underscore, from its lead byte.
std::string AsciiStandIn(std::string_view fileName) {
  std::string text;
  text.reserve(fileName.size());
  for (const char c : fileName) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation of a character already replaced
    const bool plain = byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
    text += plain ? c : '_';
  }
  return text;
}

bool IsAsciiAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string SafeFileName(std::string_view name) {
  std::string safe;
  safe.reserve(name.size());
  for (const char c : name) {
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // continuation of a character already replaced
    // Looks at the output, not the input: a leading dot turns into an underscore, after which a
    // second dot is accepted, so ../x becomes _._x and a..b becomes a._b.
    const bool dot = c == '.' && !safe.empty() && safe.back() != '.';
    safe += IsAsciiAlphanumeric(c) || c == '-' || c == '_' || dot ? c : '_';
  }
  return safe;
}

std::string Attachment(std::string_view fileName) {
  return "attachment; filename=\"" + AsciiStandIn(fileName) + "\"; filename*=UTF-8''" +
         Url::EscapeDataString(fileName);
}

}  // namespace corvith::ContentDisposition
