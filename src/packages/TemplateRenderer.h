// Fills "{{Key}}" placeholders of a text template from an ordered list of values.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/JsonContract.h"

namespace corvith::TemplateRenderer {

// Keys in the order in which they are replaced; an absent value counts as the empty text.
using TemplateValues = std::vector<std::pair<std::string, NullableText>>;

// The empty text for a blank template. Otherwise every "{{key}}" of the template (exact, case-sensitive,
// left to right, not overlapping) is replaced by its value in one pass: markers inside inserted values
// stay as they are, and so do markers of other keys.
std::string Render(std::string_view templateText, const TemplateValues& values);

}  // namespace corvith::TemplateRenderer
