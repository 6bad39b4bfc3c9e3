/*
 * Follows the setup token through its file: made on first request, read back later, compared with
 * what a user offers, and deleted once used up. The file is the whole state, since the functions
 * are static and take its path, so tests steer them by writing, removing or blocking that file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "accounts/SetupTokenManager.h"
#include "common/Files.h"
#include "fixtures/ApplianceProcess.h"

namespace corvith {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

class SetupTokenManagerTest : public ::testing::Test {
 protected:
  fs::path TokenFile() const { return scratch.Path() / "setup.token"; }
  void WriteTokenFile(std::string_view content) const { Files::ReplaceAtomically(TokenFile(), content); }

  ScratchDirectory scratch;
};

TEST_F(SetupTokenManagerTest, CreatesAnOwnerOnlyTokenFileOnceAndReusesIt) {
  const auto token = SetupTokenManager::GetOrCreateToken(TokenFile());
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}"))) << token;
  EXPECT_EQ(Files::ReadAll(TokenFile()), token);
  struct stat status {};
  ASSERT_EQ(::stat(TokenFile().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // The second call must return the stored token; a new one would void the token already handed
  // out.
  EXPECT_EQ(SetupTokenManager::GetOrCreateToken(TokenFile()), token);
}

TEST_F(SetupTokenManagerTest, ExistingFileIsReadTrimmed) {
  // Byte order mark, blanks and line ending are what an editor may leave around a token typed by
  // hand.
  WriteTokenFile("\xEF\xBB\xBF  hand-made \r\n");
  EXPECT_EQ(SetupTokenManager::GetOrCreateToken(TokenFile()), "hand-made");
  WriteTokenFile("");
  // An empty file counts as existing, so no token is made; ValidateToken then refuses even an
  // empty offer.
  EXPECT_EQ(SetupTokenManager::GetOrCreateToken(TokenFile()), "");
}

TEST_F(SetupTokenManagerTest, ValidationTrimsTheFileButNotTheOfferedToken) {
  // Letter case is ignored, but a blank or a missing character in the offer is not forgiven.
  struct Case {
    const char* file;
    std::optional<std::string> offered;
    bool expected;
  } cases[] = {
      {"ABCD-1234-EF56", "ABCD-1234-EF56", true},
      {"ABCD-1234-EF56\n", "ABCD-1234-EF56", true},
      {"  ABCD-1234-EF56 \t", "ABCD-1234-EF56", true},
      {"\xEF\xBB\xBF"
       "ABCD-1234-EF56\r\n",
       "ABCD-1234-EF56", true},
      {"ABCD-1234-EF56", "abcd-1234-ef56", true},
      {"ABCD-1234-EF56", "ABCD-1234-EF56 ", false},
      {"ABCD-1234-EF56", "ABCD-1234-EF5", false},
      {"ABCD-1234-EF56", "", false},
      {"ABCD-1234-EF56", std::nullopt, false},
      // An emptied token file must not open setup to an empty token.
      {"", "", false},
      {" \n", "", false},
  };
  for (const auto& c : cases) {
    WriteTokenFile(c.file);
    EXPECT_EQ(SetupTokenManager::ValidateToken(c.offered, TokenFile()), c.expected)
        << "file '" << c.file << "', offered '" << c.offered.value_or("(absent)") << "'";
  }
}

TEST_F(SetupTokenManagerTest, InvalidatedTokenValidatesNothingAndANewOneIsMadeNextTime) {
  const auto token = SetupTokenManager::GetOrCreateToken(TokenFile());
  SetupTokenManager::InvalidateToken(TokenFile());
  EXPECT_FALSE(fs::exists(TokenFile()));
  for (const std::optional<std::string>& offered : {std::optional<std::string>(token), {""}, {std::nullopt}})
    EXPECT_FALSE(SetupTokenManager::ValidateToken(offered, TokenFile()));
  // Invalidating twice is harmless: the file is already gone.
  EXPECT_NO_THROW(SetupTokenManager::InvalidateToken(TokenFile()));
  EXPECT_NE(SetupTokenManager::GetOrCreateToken(TokenFile()), token);
}

TEST_F(SetupTokenManagerTest, UnreadableOrUnwritableFilesAreErrors) {
  // A folder in the token's place exists but cannot be read as a file. That must surface as an
  // error, not pass for a missing token or a wrong offer.
  fs::create_directory(TokenFile());
  EXPECT_ANY_THROW(SetupTokenManager::GetOrCreateToken(TokenFile()));
  EXPECT_ANY_THROW(SetupTokenManager::ValidateToken(std::string("x"), TokenFile()));
  EXPECT_ANY_THROW(SetupTokenManager::GetOrCreateToken(scratch.Path() / "missing-folder" / "setup.token"));
}

}  // namespace
}  // namespace corvith
