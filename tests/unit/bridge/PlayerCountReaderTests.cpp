/*
 * Checks how PlayerCountReader turns plain text, the output of a shell command and the content of
 * a file into a Result, which holds either a count or a sentence saying what went wrong. The
 * commands really run, so these tests need a shell with echo and sleep.
 */
#include <gtest/gtest.h>

#include "bridge/PlayerCountReader.h"
#include "common/Files.h"
#include "fixtures/ApplianceProcess.h"

namespace corvith {
namespace {

using Result = PlayerCountReader::Result;

// Gives an empty string when the result is a count, so that a wrong success shows up as a failed
// comparison and not as an exception from std::get.
std::string Problem(const Result& result) {
  const auto* problem = std::get_if<std::string>(&result);
  return problem ? *problem : std::string();
}

TEST(PlayerCountReaderTest, TakesOneWholeNumber) {
  // Zero is a valid count, unlike empty text. 99999999999 is all digits but exceeds 4294967295,
  // the largest 32-bit value, and must be refused, not wrapped.
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"42", 42}, {" 42\n", 42}, {"0", 0}, {"", std::nullopt}, {"-1", std::nullopt},
      {"12 players", std::nullopt}, {"3.5", std::nullopt}, {"99999999999", std::nullopt},
  };
  for (const auto& [text, count] : cases) {
    const Result result = PlayerCountReader::Parse(text, "x");
    if (count) {
      EXPECT_EQ(std::get<std::uint32_t>(result), *count) << text;
    } else {
      EXPECT_EQ(Problem(result), "x did not give a whole number of players") << text;
    }
  }
}

TEST(PlayerCountReaderTest, RunsTheCommandAndReportsItsFailures) {
  EXPECT_EQ(std::get<std::uint32_t>(PlayerCountReader::FromCommand("echo 17")), 17u);
  // The exit status outweighs the output: the 3 is a valid count but is not used.
  EXPECT_EQ(Problem(PlayerCountReader::FromCommand("echo 3; exit 4")), "players-command failed (exit status 4)");
  EXPECT_EQ(Problem(PlayerCountReader::FromCommand("echo many")),
            "players-command did not give a whole number of players");
}

TEST(PlayerCountReaderTest, KillsACommandThatDoesNotFinish) {
  const auto start = std::chrono::steady_clock::now();
  // exec turns the shell itself into sleep, so there is one process to kill. The 1 already printed
  // does not count, since the command never finished.
  EXPECT_EQ(Problem(PlayerCountReader::FromCommand("echo 1; exec sleep 60")),
            "players-command did not finish within 5 s");
  // Lies well above the 5 s limit, to allow for a slow machine, and well below the 60 s sleep, so
  // passing means that the command was not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(PlayerCountReaderTest, ReadsTheFile) {
  testing::ScratchDirectory scratch;
  const auto file = scratch.Path() / "online";
  EXPECT_EQ(Problem(PlayerCountReader::FromFile(file)), "players-file " + file.string() + " does not exist");
  Files::ReplaceAtomically(file, "8\n");
  EXPECT_EQ(std::get<std::uint32_t>(PlayerCountReader::FromFile(file)), 8u);
}

}  // namespace
}  // namespace corvith
