/*
 * Reduces typed text to a bare host by narrowing a view of it from both ends and copying what
 * remains.
 */
#include "console/HostNormalization.h"

#include <string_view>

#include "common/Text.h"

namespace corvith {
namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `prefix` is lower-case ASCII; only ASCII letters of `text` are folded.
void RemovePrefixIgnoringCase(std::string_view& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[i]) != prefix[i]) return;
  }
  text.remove_prefix(prefix.size());
}

}  // namespace

std::string NormalizeHostOrIp(const std::optional<std::string>& text) {
  if (!text) return {};
  std::string_view host = Text::Trim(*text);
  RemovePrefixIgnoringCase(host, "https://");
  RemovePrefixIgnoringCase(host, "http://");
  while (!host.empty() && host.back() == '/') host.remove_suffix(1);
  return std::string(host);
}

}  // namespace corvith
