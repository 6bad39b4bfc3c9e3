// Reads and writes described records (BOOST_DESCRIBE_STRUCT) as JSON: one description per record
// drives every form. Writing takes a JsonStyle; reading matches member names ignoring case, ignores
// unknown members and leaves missing ones at their defaults.
#pragma once

#include <boost/describe.hpp>
#include <boost/json.hpp>
#include <boost/mp11/algorithm.hpp>

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/JsonWriter.h"
#include "common/OrderedIdMap.h"
#include "common/TimeText.h"
#include "common/UtcTime.h"

namespace corvith {

// Text that may be absent (JSON null).
using NullableText = std::optional<std::string>;

// A UTC time known without its zone (the user store's form): written without the Z suffix.
struct ZonelessTime {
  UtcTime Value;
  friend bool operator==(const ZonelessTime&, const ZonelessTime&) = default;
};

// A document that does not fit its contract: wrong type, number out of range, bad date-time.
class JsonContractError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct JsonReadRules {
  bool NumbersFromStrings = false;  // the web API also takes "2593" for 2593
};

// The type name that request-binding messages use for a body record; contracts specialise it.
template <class T>
inline constexpr const char* kContractName = "object";

namespace Json {

template <class T>
concept Described = boost::describe::has_describe_members<T>::value;

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

// ---- writing ----
void Write(JsonWriter& writer, const std::string& value);
void Write(JsonWriter& writer, bool value);
void Write(JsonWriter& writer, UtcTime value);
void Write(JsonWriter& writer, ZonelessTime value);
template <Integer T>
void Write(JsonWriter& writer, T value);
template <class T>
void Write(JsonWriter& writer, const std::optional<T>& value);
template <class T>
void Write(JsonWriter& writer, const std::vector<T>& list);
template <class T>
void Write(JsonWriter& writer, const OrderedIdMap<T>& map);
template <Described T>
void Write(JsonWriter& writer, const T& record);

template <Integer T>
void Write(JsonWriter& writer, T value) {
  writer.Integer(static_cast<std::int64_t>(value));
}

template <class T>
void Write(JsonWriter& writer, const std::optional<T>& value) {
  if (value) {
    Write(writer, *value);
  } else {
    writer.Null();
  }
}

template <class T>
void Write(JsonWriter& writer, const std::vector<T>& list) {
  writer.BeginArray();
  for (const auto& element : list) Write(writer, element);
  writer.EndArray();
}

template <class T>
void Write(JsonWriter& writer, const OrderedIdMap<T>& map) {
  writer.BeginObject();
  for (const auto& [id, value] : map) {
    writer.KeyName(id);
    Write(writer, value);
  }
  writer.EndObject();
}

template <Described T>
void Write(JsonWriter& writer, const T& record) {
  writer.BeginObject();
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_any_access>>([&](auto member) {
    writer.FieldName(member.name);
    Write(writer, record.*member.pointer);
  });
  writer.EndObject();
}

template <class T>
std::string ToText(const T& value, JsonStyle style, std::size_t expectedSize = 0) {
  JsonWriter writer(style, expectedSize);
  Write(writer, value);
  return writer.Take();
}

// ---- reading ----
void Read(const boost::json::value& json, std::string& out, const JsonReadRules& rules);
void Read(const boost::json::value& json, bool& out, const JsonReadRules& rules);
void Read(const boost::json::value& json, UtcTime& out, const JsonReadRules& rules);
void Read(const boost::json::value& json, ZonelessTime& out, const JsonReadRules& rules);
std::int64_t ReadInteger(const boost::json::value& json, std::int64_t min, std::int64_t max, const JsonReadRules& rules);
template <Integer T>
void Read(const boost::json::value& json, T& out, const JsonReadRules& rules);
template <class T>
void Read(const boost::json::value& json, std::optional<T>& out, const JsonReadRules& rules);
template <class T>
void Read(const boost::json::value& json, std::vector<T>& out, const JsonReadRules& rules);
template <class T>
void Read(const boost::json::value& json, OrderedIdMap<T>& out, const JsonReadRules& rules);
template <Described T>
void Read(const boost::json::value& json, T& out, const JsonReadRules& rules);

// The member whose name equals the field name ignoring ASCII case (field names are ASCII); when
// several do, the last one. Null when there is none.
const boost::json::value* FindMember(const boost::json::object& object, std::string_view fieldName);

template <Integer T>
void Read(const boost::json::value& json, T& out, const JsonReadRules& rules) {
  static_assert(sizeof(T) <= 4 || std::is_signed_v<T>, "64-bit unsigned fields are not used");
  out = static_cast<T>(ReadInteger(json, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), rules));
}

template <class T>
void Read(const boost::json::value& json, std::optional<T>& out, const JsonReadRules& rules) {
  if (json.is_null()) {
    out.reset();
    return;
  }
  T value{};
  Read(json, value, rules);
  out = std::move(value);
}

template <class T>
void Read(const boost::json::value& json, std::vector<T>& out, const JsonReadRules& rules) {
  if (!json.is_array()) throw JsonContractError("Expected a JSON array.");
  out.clear();
  for (const auto& element : json.get_array()) Read(element, out.emplace_back(), rules);
}

template <class T>
void Read(const boost::json::value& json, OrderedIdMap<T>& out, const JsonReadRules& rules) {
  out = {};
  if (json.is_null()) return;
  if (!json.is_object()) throw JsonContractError("Expected a JSON object.");
  out.Reserve(json.get_object().size());
  for (const auto& member : json.get_object()) {
    T value{};
    Read(member.value(), value, rules);
    out.Set(std::string(member.key()), std::move(value));
  }
}

template <Described T>
void Read(const boost::json::value& json, T& out, const JsonReadRules& rules) {
  if (json.is_null()) return;
  if (!json.is_object()) throw JsonContractError("Expected a JSON object.");
  const auto& object = json.get_object();
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_any_access>>([&](auto field) {
    const boost::json::value* value = FindMember(object, field.name);
    if (value == nullptr) return;
    try {
      Read(*value, out.*field.pointer, rules);
    } catch (const JsonContractError& error) {
      throw JsonContractError(std::string("Member '") + field.name + "': " + error.what());
    }
  });
}

// Parses strict JSON (no comments, no trailing commas, valid UTF-8); throws JsonContractError.
// A monotonic `storage` makes large documents that are read once much cheaper to parse.
boost::json::value Parse(std::string_view text, boost::json::storage_ptr storage = {});

}  // namespace Json
}  // namespace corvith
