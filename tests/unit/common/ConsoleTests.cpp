/*
 * Captures stdout, writes through Console and compares the text taken back, so these tests see
 * what a reader of the console would see. The first sends lines from several threads in both forms
 * of WriteLine, the second turns trace lines off and on again. The trace switch outlives a call,
 * which is why that test ends with it on.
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

// Half the threads give their lines in pieces, which must arrive joined and just as whole.
TEST(ConsoleTest, LinesFromManyThreadsArriveWholeAndEachThreadsInOrder) {
  constexpr int kThreads = 8, kLines = 2000;
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        if (t % 2 == 0) {
          Console::WriteLine("thread " + std::to_string(t) + " line " + std::to_string(i));
        } else {
          Console::WriteLine({"thread ", std::to_string(t), " line ", std::to_string(i)});
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream output(testing::TakeCapturedConsole());
  // Holds the next line number due from each thread. Threads may interleave freely, but a lost,
  // repeated or swapped line breaks its own thread's count.
  std::vector<int> next(kThreads, 0);
  int lines = 0;
  for (std::string line; std::getline(output, line); ++lines) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
    ASSERT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(i));
    ASSERT_EQ(i, next[t]++) << line;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST(ConsoleTest, TraceLinesInEitherFormAreLeftOutWhileTraceLinesAreOff) {
  ::testing::internal::CaptureStdout();
  Console::SetTraceLines(false);
  Console::WriteTraceLine("left out");
  Console::WriteTraceLine({"left ", "out"});
  Console::SetTraceLines(true);
  Console::WriteTraceLine({"kept ", "in pieces"});
  Console::WriteTraceLine("kept whole");
  EXPECT_EQ(testing::TakeCapturedConsole(), "kept in pieces\nkept whole\n");
}

}  // namespace
}  // namespace corvith
