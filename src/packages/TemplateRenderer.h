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

// The empty text for a blank template. Otherwise every "{{key}}" (exact, case-sensitive, left to right,
// not overlapping) is replaced entry by entry, each step working on the previous step's result, so a
// value holding a later entry's marker is replaced in turn; markers of other keys stay as they are.
std::string Render(std::string_view templateText, const TemplateValues& values);

}  // namespace corvith::TemplateRenderer
