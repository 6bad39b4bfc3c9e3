/*
 * Holds the non-template end points of JSON reading and writing: the header's templates walk
 * records, lists and maps and finish in these overloads for text, booleans, times and integers. A
 * read checks the JSON kind before it takes the value and throws JsonContractError on a mismatch,
 * which the record reader catches to put the member's name in front. The target is assigned only
 * after the checks pass, so a failed scalar read leaves it unchanged.
 */
#include "common/JsonContract.h"

#include <algorithm>

#include "common/Text.h"

namespace corvith::Json {

void Write(JsonWriter& writer, const std::string& value) { writer.String(value); }
void Write(JsonWriter& writer, bool value) { writer.Bool(value); }
void Write(JsonWriter& writer, UtcTime value) { writer.String(TimeText::FormatIso8601(value, true)); }
void Write(JsonWriter& writer, ZonelessTime value) { writer.String(TimeText::FormatIso8601(value.Value, false)); }

void Read(const boost::json::value& json, std::string& out, const JsonReadRules&) {
  if (!json.is_string()) throw JsonContractError("Expected a JSON string.");
  out = json.get_string();
}

void Read(const boost::json::value& json, bool& out, const JsonReadRules&) {
  if (!json.is_bool()) throw JsonContractError("Expected true or false.");
  out = json.get_bool();
}

void Read(const boost::json::value& json, UtcTime& out, const JsonReadRules&) {
  if (!json.is_string()) throw JsonContractError("Expected a date-time string.");
  auto time = TimeText::ParseIso8601(json.get_string());
  if (!time) throw JsonContractError("Expected an ISO 8601 date-time.");
  out = *time;
}

void Read(const boost::json::value& json, ZonelessTime& out, const JsonReadRules& rules) {
  Read(json, out.Value, rules);
}

// `value` stays empty for a number that cannot be used, so all such cases share the range error at
// the end. A number parsed as a double is refused even when whole: 5.0 fails where 5 passes.
std::int64_t ReadInteger(const boost::json::value& json, std::int64_t min, std::int64_t max,
                         const JsonReadRules& rules) {
  std::optional<std::int64_t> value;
  if (json.is_int64()) {
    value = json.get_int64();
  } else if (json.is_uint64()) {
    // Above INT64_MAX the cast would wrap, turning 18446744073709551615 into -1, which could pass
    // the range check.
    if (json.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) value = static_cast<std::int64_t>(json.get_uint64());
  } else if (json.is_string() && rules.NumbersFromStrings) {
    // A JSON number inside the string: optional minus, digits, nothing else.
    std::string_view text = json.get_string();
    // "-5" passes; "5-3", "--5", "+5" and " 5" do not.
    const bool wellFormed = !text.empty() && text.find_first_not_of("-0123456789") == std::string_view::npos &&
                            text.find('-', 1) == std::string_view::npos && text != "-";
    if (wellFormed) value = Text::ParseInteger(text, min, max);
  } else if (!json.is_double()) {
    throw JsonContractError("Expected a JSON number.");
  }
  if (!value || *value < min || *value > max) throw JsonContractError("The number is not an integer within range.");
  return *value;
}

const boost::json::value* FindMember(const boost::json::object& object, std::string_view fieldName) {
  // Names written exactly as the field are the common case; other spellings need a scan.
  if (auto exact = object.find(fieldName); exact != object.end()) return &exact->value();
  // Folds A to Z only, whatever the locale, and leaves non-ASCII bytes alone.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  const boost::json::value* found = nullptr;
  // The scan does not stop at a match, so for the field Name, "name" followed by "NAME" gives the
  // second.
  for (const auto& member : object) {
    const std::string_view name = member.key();
    if (name.size() == fieldName.size() &&
        std::equal(name.begin(), name.end(), fieldName.begin(), [&](char a, char b) { return lower(a) == lower(b); }))
      found = &member.value();
  }
  return found;
}

boost::json::value Parse(std::string_view text, boost::json::storage_ptr storage) {
  boost::json::error_code error;
  boost::json::parse_options options;
  // Replaces the library's default limit of 32; deeper nesting is reported as a parse error.
  options.max_depth = 64;
  auto value = boost::json::parse(text, error, std::move(storage), options);
  if (error) throw JsonContractError("Invalid JSON: " + error.message());
  return value;
}

}  // namespace corvith::Json
