#include <gtest/gtest.h>

#include "accounts/SessionUsers.h"
#include "accounts/SignInThrottle.h"
#include "common/TimeText.h"

namespace corvith {
namespace {

using std::chrono::seconds;
const std::optional<std::string> kUser = std::string("admin");

class SignInThrottleTest : public ::testing::Test {
 protected:
  void Fail(int times, std::string_view address = "10.0.0.1", const std::optional<std::string>& user = kUser) {
    for (int i = 0; i < times; ++i) throttle.RecordFailure(address, user);
  }

  ManualClock clock{*TimeText::ParseIso8601("2025-03-01T10:00:00Z")};
  SignInThrottle throttle{clock, 4};
};

TEST_F(SignInThrottleTest, DelaysDoubleAfterTheFreeFailuresUpToTheCeiling) {
  const std::pair<int, int> table[] = {{0, 0}, {4, 0}, {5, 1}, {6, 2}, {7, 4}, {9, 16}, {10, 30}, {40, 30}};
  for (const auto& [failures, delay] : table)
    EXPECT_EQ(SignInThrottle::DelayAfter(failures), seconds(delay)) << failures << " failures";
}

TEST_F(SignInThrottleTest, ParallelAttemptsTakeTurnsAndTooLongAWaitIsRefused) {
  // Attempts count before their answers: of a burst, five go at once and the rest take turns.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(throttle.Admit("10.0.0.1", kUser), Ticks::zero()) << i;
  EXPECT_EQ(throttle.Admit("10.0.0.1", kUser), seconds(1));
  EXPECT_EQ(throttle.Admit("10.0.0.1", kUser), seconds(3));
  Fail(10);  // the seven answered, and three more: attempts are now 30 s apart
  EXPECT_EQ(throttle.Admit("10.0.0.1", kUser), seconds(30));
  EXPECT_EQ(throttle.Admit("10.0.0.1", kUser), std::nullopt);
  // The user name is throttled from any address, and the address for any user name.
  EXPECT_EQ(throttle.Admit("10.9.9.9", kUser), std::nullopt);
  EXPECT_EQ(throttle.Admit("10.0.0.1", std::string("other")), std::nullopt);
  EXPECT_EQ(throttle.Admit("10.9.9.9", std::string("other")), Ticks::zero());
}

TEST_F(SignInThrottleTest, SuccessClearsAndOldEntriesAreForgottenWithinTheBound) {
  Fail(6);
  throttle.RecordSuccess("10.0.0.1", kUser);
  EXPECT_EQ(throttle.Size(), 0u);
  EXPECT_EQ(throttle.Admit("10.0.0.1", kUser), Ticks::zero());

  Fail(6, "10.0.0.2", std::nullopt);
  clock.Advance(SignInThrottle::kForgetAfter + seconds(1));
  EXPECT_EQ(throttle.Admit("10.0.0.2", std::nullopt), Ticks::zero());

  for (int i = 0; i < 10; ++i) {
    clock.Advance(seconds(1));
    Fail(6, "10.1.0." + std::to_string(i), std::nullopt);
  }
  EXPECT_EQ(throttle.Size(), 4u);
  EXPECT_EQ(throttle.Admit("10.1.0.0", std::nullopt), Ticks::zero());  // the stalest went first
  EXPECT_GT(*throttle.Admit("10.1.0.9", std::nullopt), Ticks::zero());
}

TEST(SessionUsersTest, ASessionStandsForAnEnabledUserWhoseSessionsHaveNotEndedSinceItsIssue) {
  const UtcTime issued = *TimeText::ParseIso8601("2025-03-01T10:00:00Z");
  AuthUser user;
  EXPECT_TRUE(SessionUsers::Accepts(user, issued));
  user.SessionsValidFromUtc = issued;
  EXPECT_TRUE(SessionUsers::Accepts(user, issued));
  user.SessionsValidFromUtc = issued + Ticks(1);
  EXPECT_FALSE(SessionUsers::Accepts(user, issued));
  user.SessionsValidFromUtc.reset();
  user.Enabled = false;
  EXPECT_FALSE(SessionUsers::Accepts(user, issued));
  EXPECT_FALSE(SessionUsers::Accepts(std::nullopt, issued));
}

}  // namespace
}  // namespace corvith
