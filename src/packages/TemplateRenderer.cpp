#include "packages/TemplateRenderer.h"

#include "common/Text.h"

namespace corvith::TemplateRenderer {
namespace {

std::string ReplaceAll(std::string_view text, std::string_view marker, std::string_view value) {
  std::string result;
  result.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, from)) {
    result.append(text, from, at - from).append(value);
    from = at + marker.size();
  }
  result.append(text, from);
  return result;
}

}  // namespace

std::string Render(std::string_view templateText, const TemplateValues& values) {
  if (Text::IsBlank(templateText)) return {};
  std::string text(templateText);
  for (const auto& [key, value] : values) {
    text = ReplaceAll(text, "{{" + key + "}}", value.value_or(std::string()));
  }
  return text;
}

}  // namespace corvith::TemplateRenderer
