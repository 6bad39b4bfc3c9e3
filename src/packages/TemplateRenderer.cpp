#include "packages/TemplateRenderer.h"

#include "common/Text.h"

namespace corvith::TemplateRenderer {
namespace {

// The value of the entry whose key `text` starts with as "{{key}}" (the first such entry), and the
// marker's length; nullptr when none does.
const TemplateValues::value_type* MarkerAt(std::string_view text, const TemplateValues& values, std::size_t& length) {
  for (const auto& entry : values) {
    const std::string_view key = entry.first;
    length = key.size() + 4;
    if (text.size() >= length && text.substr(2, key.size()) == key && text.substr(2 + key.size(), 2) == "}}")
      return &entry;
  }
  return nullptr;
}

}  // namespace

std::string Render(std::string_view templateText, const TemplateValues& values) {
  if (Text::IsBlank(templateText)) return {};
  std::string result;
  result.reserve(templateText.size());
  std::size_t from = 0;
  // One pass over the template: inserted values are never scanned again, so a value (a shard name, say)
  // that holds a marker cannot pull another value, such as the secret, into its place.
  for (std::size_t at = templateText.find("{{"); at != std::string_view::npos; at = templateText.find("{{", from)) {
    std::size_t length = 0;
    const auto* entry = MarkerAt(templateText.substr(at), values, length);
    if (!entry) {
      result.append(templateText, from, at + 1 - from);
      from = at + 1;
      continue;
    }
    result.append(templateText, from, at - from).append(entry->second.value_or(std::string()));
    from = at + length;
  }
  result.append(templateText, from);
  return result;
}

}  // namespace corvith::TemplateRenderer
