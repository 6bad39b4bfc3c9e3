/*
 * Pins how Text reads integers, compares without case, trims and decodes bytes to UTF-8. The tests
 * share no state: literals go in and the result is compared directly. Bad numbers come back as
 * nullopt while a broken UTF-16 input throws, so callers meet two styles of failure.
 */
#include <gtest/gtest.h>

#include "common/Text.h"

namespace corvith {
namespace {

TEST(TextTests, ParseInt32FollowsTheDecimalRules) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> expected;
  } cases[] = {
      {"2600", 2600},      {" 2600 ", 2600},    {"+2600", 2600},        {"-5", -5},
      {"\t42\n", 42},      {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}, {"2147483648", std::nullopt},
      {"", std::nullopt},  {" ", std::nullopt}, {"+", std::nullopt},    {"+-1", std::nullopt},
      {"26a0", std::nullopt}, {"2 600", std::nullopt}, {"0x10", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  // Surrounding white space and one sign are allowed, nothing else; "2147483648" is INT32_MAX + 1
  // and must be refused, not wrapped. The quotes in the message make blank inputs visible.
  for (const auto& c : cases) EXPECT_EQ(Text::ParseInt32(c.text), c.expected) << "'" << c.text << "'";
}

TEST(TextTests, CaseInsensitiveRulesCoverNonAsciiLetters) {
  EXPECT_TRUE(Text::EqualsIgnoreCase("alpha", "ALPHA"));
  EXPECT_TRUE(Text::EqualsIgnoreCase("Élan", "éLAN"));
  EXPECT_TRUE(Text::ContainsIgnoreCase("my europa shard", "Europa"));
  EXPECT_FALSE(Text::ContainsIgnoreCase("Euro", "Europa"));
  EXPECT_LT(Text::CompareIgnoreCase("alpha", "Beta"), 0);
  EXPECT_EQ(Text::ToLowerInvariant("--LIST-SHARDS"), "--list-shards");
}

TEST(TextTests, TrimRemovesAsciiAndUnicodeSpaces) {
  EXPECT_EQ(Text::Trim("  a b \t\r\n"), "a b");
  // C2 A0 is U+00A0 and E3 80 80 is U+3000, so trimming has to work on whole UTF-8 sequences, not
  // single bytes.
  EXPECT_EQ(Text::Trim("\xC2\xA0x\xE3\x80\x80"), "x");
  EXPECT_TRUE(Text::IsBlank(" \t "));
  EXPECT_FALSE(Text::IsBlank(" . "));
}

TEST(TextTests, ByteOrderMarksAreHonoured) {
  using namespace std::string_view_literals;
  EXPECT_EQ(Text::DecodeWithByteOrderMark("\xEF\xBB\xBF{}"sv), "{}");
  // The sv suffix keeps the embedded zero bytes, where a plain C string would end at the first
  // one. E9 00 is U+00E9 in little-endian UTF-16.
  EXPECT_EQ(Text::DecodeWithByteOrderMark("\xFF\xFE{\0\xE9\0}\0"sv), "{\xC3\xA9}");
  // D83D DE00 is a surrogate pair that must join into U+1F600, four bytes in UTF-8.
  EXPECT_EQ(Text::DecodeWithByteOrderMark("\xFE\xFF\0{\xD8\x3D\xDE\x00\0}"sv), "{\xF0\x9F\x98\x80}");
  // The UTF-32 mark FF FE 00 00 starts with the UTF-16 mark FF FE, so the longer one has to be
  // tried first.
  EXPECT_EQ(Text::DecodeWithByteOrderMark("\xFF\xFE\0\0{\0\0\0"sv), "{");
  // One byte after the mark is half a UTF-16 unit.
  EXPECT_THROW(Text::DecodeWithByteOrderMark("\xFF\xFE{"sv), std::runtime_error);
}

}  // namespace
}  // namespace corvith
