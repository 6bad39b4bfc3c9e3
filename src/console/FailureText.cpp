#include "console/FailureText.h"

#include <utility>

namespace corvith::FailureText {
namespace {

// The library's texts of the failures a probe meets, and what each means for the shard.
constexpr std::pair<std::string_view, std::string_view> kWords[] = {
    {"End of file", "the shard closed the connection without answering"},
    {"Connection reset by peer", "the shard reset the connection without answering"},
    {"Connection refused", "the shard refused the connection: nothing listens on its login port"},
    {"No route to host", "no route to the shard's address"},
    {"Network is unreachable", "the shard's network cannot be reached"},
    {"Host is unreachable", "the shard's address cannot be reached"},
    {"Broken pipe", "the shard closed the connection while the login was sent"},
    {"Connection timed out", "the shard's address did not answer the connection"},
};

// " [asio.misc:2]" at the end: the error's category and number.
std::string_view WithoutCode(std::string_view text) {
  if (text.empty() || text.back() != ']') return text;
  const auto open = text.rfind(" [");
  if (open == std::string_view::npos || text.find(':', open) == std::string_view::npos) return text;
  return text.substr(0, open);
}

}  // namespace

std::string Plain(std::string_view note) {
  const std::string_view text = WithoutCode(note);
  for (const auto& [library, words] : kWords) {
    if (text.ends_with(library)) return std::string(text.substr(0, text.size() - library.size())) + std::string(words);
  }
  return std::string(text);
}

}  // namespace corvith::FailureText
