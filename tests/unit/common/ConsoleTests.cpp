/*
 * Writes from eight threads at once through Console::WriteLine, then reads the captured output
 * back to show that no line was torn, lost or moved ahead of an earlier one from its thread.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Console.h"
#include "unit/CapturedConsole.h"

namespace corvith {
namespace {

TEST(ConsoleTest, LinesFromManyThreadsArriveWholeAndEachThreadsInOrder) {
  constexpr int kThreads = 8, kLines = 2000;
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Console::WriteLine("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream output(testing::TakeCapturedConsole());
  std::vector<int> next(kThreads, 0);
  int lines = 0;
  for (std::string line; std::getline(output, line); ++lines) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
    // sscanf ignores what follows the second number, so two lines run together would pass it;
    // rebuilding the line catches that.
    ASSERT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(i));
    ASSERT_EQ(i, next[t]++) << line;
  }
  // Catches lines missing from the end of a thread's output, which the order check cannot notice.
  EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace corvith
