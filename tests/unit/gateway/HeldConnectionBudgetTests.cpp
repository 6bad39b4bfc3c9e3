#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <optional>
#include <vector>

#include "gateway/HeldConnectionBudget.h"
#include "unit/CapturedConsole.h"

namespace corvith {
namespace {

TEST(HeldConnectionBudgetTest, PastTheBudgetTheOldestHoldsAreLetGoOnTheirOwnExecutor) {
  boost::asio::io_context context;
  HeldConnectionBudget budget(3, "CLIENT_MAX_HELD_CONNECTIONS");
  std::vector<int> letGo;
  std::vector<std::optional<HeldConnectionBudget::Hold>> holds;
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 4; ++i) holds.emplace_back(budget.Take(context.get_executor(), [&letGo, i] { letGo.push_back(i); }));
  holds[1].reset();  // released before the budget ran over: never let go
  for (int i = 4; i < 6; ++i) holds.emplace_back(budget.Take(context.get_executor(), [&letGo, i] { letGo.push_back(i); }));
  // Nothing is let go on the caller's thread: the owner does it, on its executor.
  EXPECT_TRUE(letGo.empty());
  context.run();
  EXPECT_EQ(letGo, (std::vector<int>{0, 2}));
  EXPECT_EQ(budget.HeldCount(), 3u);
  // Holds that were let go count no more when they end; the others do.
  holds.clear();
  EXPECT_EQ(budget.HeldCount(), 0u);
  const std::string console = testing::TakeCapturedConsole();
  EXPECT_NE(console.find("[Gateway] Let go of the oldest held login connection: 3 are held, the most that "
                         "CLIENT_MAX_HELD_CONNECTIONS allows"),
            std::string::npos)
      << console;
}

}  // namespace
}  // namespace corvith
