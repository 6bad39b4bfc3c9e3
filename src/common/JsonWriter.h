// Writes JSON text in one of the system's three forms (key store, web API, directory payload).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvith {

struct JsonStyle {
  bool Indented;        // two spaces per level, one member per line, CR LF line ends
  bool CamelCaseNames;  // first letter of each member name in lower case
  bool EscapeNonAscii;  // non-ASCII characters as \u escapes
};

namespace JsonStyles {
inline constexpr JsonStyle KeyStore{true, false, true};
inline constexpr JsonStyle Api{false, true, false};
inline constexpr JsonStyle Directory{true, false, true};
}  // namespace JsonStyles

class JsonWriter {
 public:
  explicit JsonWriter(JsonStyle style, std::size_t expectedSize = 0) : style_(style) { out_.reserve(expectedSize); }

  void BeginObject() { Begin('{'); }
  void EndObject() { End('}'); }
  void BeginArray() { Begin('['); }
  void EndArray() { End(']'); }

  // A member name given in its PascalCase field form; the style decides how it is written.
  void FieldName(std::string_view fieldName);
  // A member name written exactly (map keys such as shard ids).
  void KeyName(std::string_view key);

  void String(std::string_view value);
  void Null() { Raw("null"); }
  void Bool(bool value) { Raw(value ? "true" : "false"); }
  void Integer(std::int64_t value);

  const std::string& Text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  void Begin(char bracket);
  void End(char bracket);
  void Raw(std::string_view token);
  void NewLine();
  void AppendEscaped(std::string_view value);

  JsonStyle style_;
  std::string out_;
  // Per open container: whether it holds an element yet.
  std::vector<bool> hasElements_;
  bool afterName_ = false;
};

}  // namespace corvith
