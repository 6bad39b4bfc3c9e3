#include <gtest/gtest.h>

#include "accounts/SessionUsers.h"
#include "accounts/SignInThrottle.h"
#include "common/TimeText.h"

#include <vector>

namespace corvith {
namespace {

using std::chrono::seconds;
const std::optional<std::string> kUser = std::string("admin");

class SignInThrottleTest : public ::testing::Test {
 protected:
  // The wait of an admitted attempt, left unrecorded; empty when refused (Busy or not).
  std::optional<Ticks> Admit(std::string_view address, const std::optional<std::string>& user = kUser) {
    auto admission = throttle.Admit(address, user);
    if (!admission.Admitted) return std::nullopt;
    const Ticks wait = admission.Admitted->Wait();
    held.push_back(std::move(*admission.Admitted));
    return wait;
  }
  void Fail(int times, std::string_view address = "10.0.0.1", const std::optional<std::string>& user = kUser) {
    for (int i = 0; i < times; ++i) {
      auto admission = throttle.Admit(address, user);
      ASSERT_TRUE(admission.Admitted) << "failure " << i;
      admission.Admitted->Failed();
    }
  }
  void Succeed(std::string_view address = "10.0.0.1", const std::optional<std::string>& user = kUser) {
    auto admission = throttle.Admit(address, user);
    ASSERT_TRUE(admission.Admitted);
    admission.Admitted->Succeeded();
  }
  void Settle() {
    for (auto& attempt : held) attempt.Succeeded();
    held.clear();
  }

  ManualClock clock{*TimeText::ParseIso8601("2025-03-01T10:00:00Z")};
  SignInThrottle throttle{clock, 6};
  std::vector<SignInThrottle::Attempt> held;
};

TEST_F(SignInThrottleTest, DelaysDoubleAfterTheFreeFailuresUpToTheCeiling) {
  const std::pair<int, int> table[] = {{0, 0}, {4, 0}, {5, 1}, {6, 2}, {7, 4}, {9, 16}, {10, 30}, {40, 30}};
  for (const auto& [failures, delay] : table)
    EXPECT_EQ(SignInThrottle::DelayAfter(failures), seconds(delay)) << failures << " failures";
  EXPECT_EQ(SignInThrottle::DelayAfter(9, 10), Ticks::zero());
  EXPECT_EQ(SignInThrottle::DelayAfter(11, 10), seconds(2));
}

// Guesses at one user name from one address slow that name there and, past more failures, the address;
// they never slow the same name from an address that has not failed.
TEST_F(SignInThrottleTest, FailuresSlowTheirAddressNotTheUserNameElsewhere) {
  Fail(5);
  EXPECT_EQ(Admit("10.0.0.1"), seconds(1));
  Settle();
  EXPECT_EQ(Admit("10.0.0.2"), Ticks::zero());
  EXPECT_EQ(Admit("10.0.0.1", std::string("bob")), Ticks::zero());  // under the address's own limit
  Settle();
  Fail(10, "10.0.0.3");  // the turns are now more than 30 s away: refused
  EXPECT_EQ(Admit("10.0.0.3"), std::nullopt);
  EXPECT_EQ(Admit("10.0.0.4"), Ticks::zero());
  Settle();
  // Ten failures over any names slow every name from the address.
  for (int i = 0; i < 10; ++i) Fail(1, "10.0.0.5", "user" + std::to_string(i));
  EXPECT_EQ(Admit("10.0.0.5", std::string("carol")), seconds(1));
  EXPECT_EQ(Admit("10.0.0.5", std::nullopt), seconds(2));  // the next turn, a delay after the first
}

// Twenty people behind one NAT signing in at once: none is refused unchecked, and none waits for a
// failure that never happened. No more than a few are checked at once, so that parallel guesses
// cannot all pass before the first answers.
TEST_F(SignInThrottleTest, SignInsInProgressAreNotFailuresButTakeTurns) {
  for (int i = 0; i < SignInThrottle::kMostChecking; ++i)
    EXPECT_EQ(Admit("10.0.0.1", "user" + std::to_string(i)), Ticks::zero());
  const auto busy = throttle.Admit("10.0.0.1", std::string("late"));
  EXPECT_FALSE(busy.Admitted);
  EXPECT_TRUE(busy.Busy);
  EXPECT_EQ(Admit("10.0.0.2"), Ticks::zero());  // other addresses are not held up
  Settle();
  EXPECT_EQ(Admit("10.0.0.1", std::string("late")), Ticks::zero());
  Settle();
  EXPECT_EQ(throttle.Size(), 0u);  // successes leave nothing behind
}

TEST_F(SignInThrottleTest, SuccessClearsItsNameAndAbandonedAttemptsCountAsFailures) {
  Fail(8);
  Succeed();
  EXPECT_EQ(Admit("10.0.0.1"), Ticks::zero());
  Settle();
  // The address keeps its own count: two more failures on other names reach its limit.
  Fail(1, "10.0.0.1", std::string("x"));
  Fail(1, "10.0.0.1", std::string("y"));
  EXPECT_EQ(Admit("10.0.0.1", std::string("z")), seconds(1));
  Settle();

  for (int i = 0; i < 5; ++i) (void)throttle.Admit("10.0.0.2", kUser);  // each dropped unrecorded
  EXPECT_EQ(Admit("10.0.0.2"), seconds(1));
  Settle();
}

TEST_F(SignInThrottleTest, OldFailuresAreForgottenAndTheTableIsBounded) {
  Fail(11, "10.0.0.2", std::nullopt);
  clock.Advance(SignInThrottle::kForgetAfter - seconds(1));
  Succeed("10.0.0.2", std::nullopt);  // sign-ins in between do not keep old failures alive
  clock.Advance(seconds(2));
  Fail(1, "10.0.0.2", std::nullopt);  // the first of a new count
  EXPECT_EQ(Admit("10.0.0.2", std::nullopt), Ticks::zero());
  Settle();

  for (int i = 0; i < 10; ++i) {
    clock.Advance(seconds(1));
    Fail(11, "10.1.0." + std::to_string(i), std::nullopt);
  }
  EXPECT_LE(throttle.Size(), 6u);
  EXPECT_EQ(Admit("10.1.0.0", std::nullopt), Ticks::zero());  // the stalest went first
  EXPECT_GT(*Admit("10.1.0.9", std::nullopt), Ticks::zero());
  Settle();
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
  // A user created after the session's sign-in took the name of a removed user: not theirs.
  user.Enabled = true;
  user.CreatedUtc = issued + Ticks(1);
  EXPECT_FALSE(SessionUsers::Accepts(user, issued));
}

}  // namespace
}  // namespace corvith
