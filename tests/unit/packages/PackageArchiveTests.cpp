/*
 * Pins the bytes of the package README and the structure of the zip archive around it. The README
 * tests compare text built from fixed times. The archive tests build an archive in memory and read
 * it back, checking order, content, compression and Unix modes of the entries.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include "fixtures/ZipContents.h"
#include "packages/PackageArchive.h"
#include "packages/PackageReadme.h"

namespace corvith {
namespace {

// The time of day is given as seconds after midnight UTC: 37230 is 10 * 3600 + 20 * 60 + 30, or
// 10:20:30. Ticks add a fraction of a second on top.
UtcTime At(int year, unsigned month, unsigned day, int seconds, int ticks = 0) {
  return UtcTime{std::chrono::sys_days{std::chrono::year{year} / month / day}} + std::chrono::seconds(seconds) +
         Ticks(ticks);
}

TEST(PackageReadmeTest, WritesTheExactBytes) {
  const std::string expected =
      "# Corvith Federation Package\r\n\r\n"
      "Shard Name:\r\nM\xC3\xBCnster <Test>\r\n\r\n"
      "Shard Id:\r\nALPHA\r\n\r\n"
      "Emulator:\r\nmodernuo\r\n\r\n"
      "Installation\r\n\r\n"
      "1. Copy FederationBridge.cs into your emulator's script directory.\r\n\r\n"
      "2. Recompile the shard.\r\n\r\n"
      "3. Start the shard.\r\n\r\n"
      "4. Verify that federation heartbeats begin appearing in the Login Appliance dashboard.\r\n\r\n"
      "Generated:\r\n"
      "2025-03-01 10:20:30Z";
  // Lines end in CRLF, but the last has no line end. The name goes in as its UTF-8 bytes with its
  // angle brackets unescaped, and the 9999999 ticks leave the second at 30.
  EXPECT_EQ(PackageReadme::Build("M\xC3\xBCnster <Test>", "ALPHA", "modernuo", At(2025, 3, 1, 37230, 9999999)),
            expected);
}

TEST(PackageReadmeTest, FormatsTheGenerationTime) {
  EXPECT_EQ(PackageReadme::FormatGenerated(At(2025, 3, 1, 0)), "2025-03-01 00:00:00Z");
  // The fraction is cut, not rounded: rounding up would carry this time into the next year.
  EXPECT_EQ(PackageReadme::FormatGenerated(At(2024, 12, 31, 86399, 9999999)), "2024-12-31 23:59:59Z");
  // Years below 1000 are padded to four digits; 3723 seconds are 01:02:03.
  EXPECT_EQ(PackageReadme::FormatGenerated(At(999, 1, 2, 3723)), "0999-01-02 01:02:03Z");
}

TEST(PackageArchiveTest, HoldsExactlyTheEntriesInOrderDeflated) {
  // CRLF line ends and bytes outside ASCII would show any text conversion on the way into the
  // archive.
  const std::string script = "// bridge\r\nclass FederationBridge { const string N = @\"M\xC3\xBCnster\"; }\r\n";
  const std::string readme = PackageReadme::Build("Alpha", "alpha", "RunUO", At(2025, 3, 1, 1));
  const std::string bytes =
      PackageArchive::Build({{"FederationBridge.cs", script}, {"README.md", readme}}, At(2025, 3, 1, 1));

  const auto entries = testing::ReadZip(bytes);
  // An ASSERT, since the indexing below would run past the end of a shorter list.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Name, "FederationBridge.cs");
  EXPECT_EQ(entries[0].Content, script);
  EXPECT_EQ(entries[0].CompressionMethod, ZIP_CM_DEFLATE);
  EXPECT_EQ(entries[1].Name, "README.md");
  EXPECT_EQ(entries[1].Content, readme);
  EXPECT_EQ(entries[1].CompressionMethod, ZIP_CM_DEFLATE);
  EXPECT_NE(entries[1].Content.substr(0, 3), "\xEF\xBB\xBF");
  // Local header first, end-of-central-directory record last: a complete archive.
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_NE(bytes.rfind(std::string("PK\x05\x06", 4)), std::string::npos);
}

// Without Unix modes unzip extracts files as 0666 less the umask: world-writable under umask 0.
TEST(PackageArchiveTest, GivesEveryEntryItsUnixMode) {
  // The first entry brings its own octal mode; the second gives none and must come out as 0644.
  // The expected values include S_IFREG because the stored mode holds the file type as well as the
  // permissions.
  const auto entries = testing::ReadZip(PackageArchive::Build(
      {{"secret.cs", "k", 0600}, {"README.md", "r"}}, At(2025, 3, 1, 0)));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].MadeBy, ZIP_OPSYS_UNIX);
  EXPECT_EQ(entries[0].Mode, S_IFREG | 0600u);
  EXPECT_EQ(entries[1].MadeBy, ZIP_OPSYS_UNIX);
  EXPECT_EQ(entries[1].Mode, S_IFREG | 0644u);
}

TEST(PackageArchiveTest, KeepsAnEmptyEntry) {
  // An entry without content must still be listed, or the README would move up to index 0.
  const auto entries = testing::ReadZip(PackageArchive::Build({{"FederationBridge.cs", ""}, {"README.md", "r"}},
                                                              At(2025, 3, 1, 0)));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Name, "FederationBridge.cs");
  EXPECT_EQ(entries[0].Content, "");
  EXPECT_EQ(entries[1].Content, "r");
}

}  // namespace
}  // namespace corvith
