/*
 * Checks the console lines written for refused registrations by capturing standard output around
 * the calls. A hand-set clock decides which window a refusal falls in, so a whole window can pass
 * in one step. The log carries its counts from one write to the next, so the order of the writes
 * within a test matters.
 */
#include <gtest/gtest.h>

#include <functional>

#include "federation/RefusalLog.h"
#include "unit/CapturedConsole.h"

namespace corvith {
namespace {

using boost::asio::ip::make_address;

const UtcTime kStart = UtcTime{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}};

std::string Logged(const std::function<void()>& write) {
  ::testing::internal::CaptureStdout();
  write();
  return corvith::testing::TakeCapturedConsole();
}

TEST(RefusalLogTest, LongNamesAndReasonsAreCutAtACharacterBoundary) {
  ManualClock clock(kStart);
  RefusalLog log(clock);
  // 63 letters, then two-byte characters: the cut falls after the first of them, never inside one.
  std::string name(63, 'a');
  // The name now has 66 characters in 69 bytes; 64 characters are kept, which take 65 bytes.
  for (int i = 0; i < 3; ++i) name += "\xC3\xA9";
  EXPECT_EQ(Logged([&] { log.Write(make_address("192.0.2.1"), name, std::string(400, 'r')); }),
            "[Registry] Rejected '" + std::string(63, 'a') + "\xC3\xA9\u2026': " + std::string(320, 'r') + "\u2026\n");
  // Exactly 64 characters fit, so no ellipsis is added.
  EXPECT_EQ(Logged([&] { log.Write(make_address("192.0.2.1"), std::string(64, 'b'), ""); }),
            "[Registry] Rejected '" + std::string(64, 'b') + "': \n");
}

TEST(RefusalLogTest, EachSenderGetsAFewLinesPerWindowAndASummaryOfTheRest) {
  ManualClock clock(kStart);
  RefusalLog log(clock);
  const auto flooder = make_address("::ffff:192.0.2.1");  // counted as 192.0.2.1
  const std::string output = Logged([&] {
    for (int i = 0; i < 8; ++i) log.Write(make_address("192.0.2.1"), "Flood", "reason");
    for (int i = 0; i < 4; ++i) log.Write(flooder, "Flood", "reason");
    log.Write(make_address("192.0.2.2"), "Other", "reason");
  });
  // Five of the first eight lines are shown; the other 3 and the 4 from the mapped address make up
  // the 7 held back.
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += "[Registry] Rejected 'Flood': reason\n";
  EXPECT_EQ(output, expected + "[Registry] Rejected 'Other': reason\n");

  // Once the window has passed, the next refusal (of anyone) reports what was held back.
  clock.Advance(RefusalLog::kWindow);
  EXPECT_EQ(Logged([&] { log.Write(make_address("192.0.2.3"), "Third", "reason"); }),
            "[Registry] 7 more refusals from 192.0.2.1 not shown\n[Registry] Rejected 'Third': reason\n");
  // The count was reported once and is not repeated here.
  EXPECT_EQ(Logged([&] { log.Write(make_address("192.0.2.1"), "Flood", "again"); }),
            "[Registry] Rejected 'Flood': again\n");
}

}  // namespace
}  // namespace corvith
