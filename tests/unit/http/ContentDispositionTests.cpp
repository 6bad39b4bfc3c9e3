/*
 * Checks the download header and the file name cleaner with names that hold quotes, separators,
 * control characters and non-ASCII text.
 */
#include <gtest/gtest.h>

#include "http/ContentDisposition.h"

namespace corvith {
namespace {

// The plain name gets one '_' per replaced character, while the exact name is percent-encoded byte
// by byte: a two-byte U+00FC becomes '_' in the first and %C3%BC in the second.
TEST(ContentDispositionTest, OffersAnAsciiStandInAndTheExactName) {
  const struct {
    // A std::string and not a C string, because one name contains a zero byte and is built with an
    // explicit length.
    std::string FileName;
    std::string Expected;
  } cases[] = {
      {"alpha-FederationPackage.zip",
       "attachment; filename=\"alpha-FederationPackage.zip\"; filename*=UTF-8''alpha-FederationPackage.zip"},
      {"my shard.zip", "attachment; filename=\"my shard.zip\"; filename*=UTF-8''my%20shard.zip"},
      // Quotes, backslashes and line breaks can neither end the quoted name nor start a header.
      {"a\"b\\c\r\nSet-Cookie: x=1.zip",
       "attachment; filename=\"a_b_c__Set-Cookie: x=1.zip\"; "
       "filename*=UTF-8''a%22b%5Cc%0D%0ASet-Cookie%3A%20x%3D1.zip"},
      {"M\xC3\xBCnster\xF0\x9F\x98\x80%/.zip",
       "attachment; filename=\"M_nster_%/.zip\"; filename*=UTF-8''M%C3%BCnster%F0%9F%98%80%25%2F.zip"},
      {std::string("t\0\x7F", 3), "attachment; filename=\"t__\"; filename*=UTF-8''t%00%7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentDisposition::Attachment(c.FileName), c.Expected);
}

// A dot becomes '_' at the start or right after a dot that was kept, so "..." inside a name turns
// into "._." and no two dots stay side by side.
TEST(ContentDispositionTest, SafeFileNameKeepsNoPathPartsOrDotRuns) {
  const struct {
    std::string Name;
    std::string Expected;
  } cases[] = {
      {"alpha-Federation_Package.zip", "alpha-Federation_Package.zip"},
      {"../../etc/cron.d/x", "_._.__etc_cron.d_x"},
      {"..\\a..b...c", "_._a._b._.c"},
      {".hidden", "_hidden"},
      {"we\"ird id%/\xC3\xA9\r\n", "we_ird_id_____"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentDisposition::SafeFileName(c.Name), c.Expected) << c.Name;
}

}  // namespace
}  // namespace corvith
