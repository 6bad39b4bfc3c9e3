#include "http/ContentDisposition.h"

#include "http/HttpMessage.h"

namespace corvith::ContentDisposition {
namespace {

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

}  // namespace

std::string Attachment(std::string_view fileName) {
  return "attachment; filename=\"" + AsciiStandIn(fileName) + "\"; filename*=UTF-8''" +
         Url::EscapeDataString(fileName);
}

}  // namespace corvith::ContentDisposition
