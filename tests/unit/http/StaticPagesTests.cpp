/*
 * Builds a small page folder on disk and asks for files in it by URL path. Each request goes
 * through Resolve and, if that finds a page, through Read. The folder also holds files that must
 * not be served, and one lies beside it, so a refusal is tested against something that exists.
 * Content types are checked separately by file name alone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "http/StaticPages.h"

namespace corvith {
namespace {

namespace fs = std::filesystem;

class StaticPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: create_directories makes the missing parents too, while the ofstream in
    // Write creates no folders and would fail silently.
    fs::create_directories(pages_ / "css");
    Write(pages_ / "login.html", "<html>login</html>");
    Write(pages_ / "css" / "site.css", "body{}");
    Write(pages_ / ".env", "SECRET=1");
    Write(pages_ / "notes.unknownext", "x");
    // Lies outside the page folder but has a servable extension, so its type cannot be the reason
    // for a refusal.
    Write(base_ / "secret.html", "outside");
    fs::create_symlink(base_ / "secret.html", pages_ / "escape.html");
  }
  void TearDown() override { fs::remove_all(base_); }
  static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

  // The process id keeps test processes that run at the same time out of each other's folders.
  // Members are initialised in declaration order, so base_ must stay above pages_, which is built
  // from it.
  fs::path base_ = fs::temp_directory_path() / ("static-pages-" + std::to_string(::getpid()));
  fs::path pages_ = base_ / "Pages";
};

TEST_F(StaticPagesTest, ServesOnlyKnownFilesInsideTheFolder) {
  const StaticPages pages(pages_);
  const struct {
    const char* Path;
    const char* Content;      // nullptr: not served
    const char* ContentType;
  } cases[] = {
      {"/login.html", "<html>login</html>", "text/html"},
      {"/css/site.css", "body{}", "text/css"},
      {"/css/%73ite.css", "body{}", "text/css"},
      {"/LOGIN.HTML", nullptr, nullptr},  // file names keep their case
      {"/missing.html", nullptr, nullptr},
      {"/.env", nullptr, nullptr},
      {"/%2Eenv", nullptr, nullptr},
      {"/notes.unknownext", nullptr, nullptr},
      {"/css", nullptr, nullptr},
      {"/css/", nullptr, nullptr},
      {"/", nullptr, nullptr},
      {"/../secret.html", nullptr, nullptr},
      {"/css/../../secret.html", nullptr, nullptr},
      {"/%2E%2E/secret.html", nullptr, nullptr},
      {"/%2e%2e%2fsecret.html", nullptr, nullptr},
      {"/css%2F..%2F..%2Fsecret.html", nullptr, nullptr},
      {"/..%5Csecret.html", nullptr, nullptr},
      {"//etc/passwd.html", nullptr, nullptr},
      {"/escape.html", nullptr, nullptr},  // a link that leads out of the folder
      {"/login.html%00.txt", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    const auto page = pages.Resolve(c.Path);
    // Either step may turn a path down; the cases check just the combined result, not which of the
    // two refused.
    const auto content = page ? pages.Read(*page) : std::nullopt;
    if (!c.Content) {
      EXPECT_FALSE(content);
      continue;
    }
    // Content exists only if Resolve returned a page, so the page can be dereferenced below once
    // this holds.
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, c.Content);
    EXPECT_EQ(page->ContentType, c.ContentType);
  }
}

// An unlisted extension and a name without one both give no type, the same result that keeps
// notes.unknownext from being served above.
TEST(StaticPagesContentTypeTest, ByExtensionIgnoringCase) {
  EXPECT_EQ(StaticPages::ContentTypeFor("a.JS"), "text/javascript");
  EXPECT_EQ(StaticPages::ContentTypeFor("logo.svg"), "image/svg+xml");
  EXPECT_EQ(StaticPages::ContentTypeFor("archive.tar.gz"), std::nullopt);
  EXPECT_EQ(StaticPages::ContentTypeFor("README"), std::nullopt);
}

}  // namespace
}  // namespace corvith
