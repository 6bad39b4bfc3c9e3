#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "SharedServer.h"
#include "postgres/PgPublishingTurn.h"
#include "unit/CapturedConsole.h"

namespace corvith {
namespace {

using testing::SharedServer;

// One appliance has the turn; when it closes, the other has it at its next ask. Each beginning and end
// of an appliance's turn is one console line; a database out of reach gives no turn.
TEST(PgPublishingTurnTests, OneHasTheTurnAndAnotherTakesItWhenTheHolderCloses) {
  const std::string database = SharedServer().CreateDatabase();
  ::testing::internal::CaptureStdout();
  std::optional<PgPublishingTurn> a(std::in_place, database);
  std::optional<PgPublishingTurn> b(std::in_place, database);
  EXPECT_TRUE(a->IsOurs());
  EXPECT_TRUE(a->IsOurs());
  EXPECT_FALSE(b->IsOurs());
  a.reset();
  EXPECT_TRUE(b->IsOurs());
  EXPECT_FALSE(PgPublishingTurn("host=127.0.0.1 port=1 connect_timeout=5").IsOurs());
  b.reset();
  const std::string now = "[Directory] This appliance now publishes the federation to the directory.\n";
  const std::string noLonger = "[Directory] This appliance no longer publishes the federation to the directory.\n";
  const std::string console = testing::TakeCapturedConsole();
  EXPECT_EQ(console, now + noLonger + now + noLonger);
}

}  // namespace
}  // namespace corvith
