/*
 * Checks the path from a raw response body to text that can be shown on a console. The charset is
 * read from the content type, the body is decoded by it into UTF-8, and control characters are
 * then replaced.
 */
#include <gtest/gtest.h>

#include "directory/ResponseText.h"

namespace corvith {
namespace {

TEST(ResponseTextTest, ReadsTheCharsetParameter) {
  struct Case {
    const char* ContentType;
    const char* Charset;
  };
  // The value comes back in lower case, without quotes or surrounding spaces. The parameter name
  // must match as a whole, so "charsetx" does not count.
  const Case cases[] = {
      {"text/plain; charset=utf-8", "utf-8"},
      {"text/plain;CHARSET=\"ISO-8859-1\"", "iso-8859-1"},
      {"text/plain; format=flowed; charset = us-ascii ", "us-ascii"},
      {"text/plain", ""},
      {"", ""},
      {"text/plain; charsetx=latin1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResponseText::Charset(c.ContentType), c.Charset) << c.ContentType;
}

TEST(ResponseTextTest, DecodesByTheDeclaredCharsetAndNeverFails) {
  struct Case {
    const char* Name;
    std::string Body;
    const char* ContentType;
    std::string Text;
  };
  // Bytes that cannot be decoded become U+FFFD (EF BF BD). A sequence cut short gives one for each
  // stray byte, so E2 82 gives two, while "(" after a lone C3 survives.
  const Case cases[] = {
      {"utf-8", "caf\xC3\xA9", "text/plain; charset=utf-8", "caf\xC3\xA9"},
      {"no charset reads as utf-8", "caf\xC3\xA9", "application/json", "caf\xC3\xA9"},
      {"latin1", "caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"latin1 alias", "\xFF", "text/plain; charset=latin1", "\xC3\xBF"},
      {"us-ascii replaces high bytes", "a\xE9z", "text/plain; charset=us-ascii", "a\xEF\xBF\xBDz"},
      {"invalid utf-8 replaced", "a\xC3(b\xFF", "text/plain; charset=utf-8", "a\xEF\xBF\xBD(b\xEF\xBF\xBD"},
      {"truncated sequence", "ok\xE2\x82", "text/plain", "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"byte-order mark dropped", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8", "hi"},
      {"unknown charset reads as utf-8", "\xC3\xA9", "text/plain; charset=x-unknown", "\xC3\xA9"},
      {"embedded NUL kept for the console filter", std::string("a\0b", 3), "text/plain", std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(ResponseText::Decode(c.Body, c.ContentType), c.Text) << c.Name;
}

TEST(ResponseTextTest, ConsoleTextKeepsLineBreaksAndDropsTerminalControls) {
  struct Case {
    const char* Name;
    std::string Text;
    std::string Shown;
  };
  // A carriage return stays only before a line feed, since alone it would let later text overwrite
  // the line. U+009B is the one-character form of ESC [. Some literals are split because a hex
  // escape would otherwise swallow a following digit or "b".
  const Case cases[] = {
      {"plain", "bad key", "bad key"},
      {"tab and line breaks", "a\tb\nc\r\nd", "a\tb\nc\r\nd"},
      {"escape sequence", "\x1B[2Jx", "\xEF\xBF\xBD[2Jx"},
      {"lone carriage return", "fake\rline", "fake\xEF\xBF\xBDline"},
      {"NUL and DEL", std::string("a\0b\x7F", 4), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"C1 control", "\xC2\x9B" "31m", "\xEF\xBF\xBD" "31m"},
      {"non-control Latin-1 letters kept", "\xC2\xA9\xC3\xA9", "\xC2\xA9\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResponseText::ForConsole(c.Text), c.Shown) << c.Name;
}

}  // namespace
}  // namespace corvith
