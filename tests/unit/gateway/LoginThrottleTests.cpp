#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <string>
#include <vector>

#include "gateway/LoginThrottle.h"

namespace corvith {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using Clock = LoginThrottle::Clock;

const Clock::time_point kStart = Clock::now();

TEST(LoginThrottleTest, EachAddressHasItsBurstRefilledAtItsRate) {
  LoginThrottle throttle({.LoginsPerMinute = 30, .Burst = 10});
  const auto guesser = make_address("198.51.100.20");
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(throttle.TryAdmit(guesser, kStart)) << i;
  EXPECT_FALSE(throttle.TryAdmit(guesser, kStart));
  EXPECT_FALSE(throttle.TryAdmit(guesser, kStart + 1s));
  EXPECT_TRUE(throttle.TryAdmit(guesser, kStart + 2s));  // one more every 2 s
  EXPECT_FALSE(throttle.TryAdmit(guesser, kStart + 2s));
  // The same host however it is seen, but not its neighbours; an IPv6 host is its /64 network.
  EXPECT_FALSE(throttle.TryAdmit(make_address("::ffff:198.51.100.20"), kStart + 2s));
  EXPECT_TRUE(throttle.TryAdmit(make_address("198.51.100.21"), kStart + 2s));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(throttle.TryAdmit(make_address("2001:db8:0:1::" + std::to_string(i + 1)), kStart));
  EXPECT_FALSE(throttle.TryAdmit(make_address("2001:db8:0:1:ffff::1"), kStart));
  EXPECT_TRUE(throttle.TryAdmit(make_address("2001:db8:0:2::1"), kStart));
}

TEST(LoginThrottleTest, RepeatedFailuresWaitLongerAndLongerPerAddressAndPerAccountFromThere) {
  struct Failure {
    const char* Source;
    const char* Account;
    Clock::duration Delay;
  };
  const std::vector<std::vector<Failure>> cases = {
      // One account guessed from one address: three failures free, then doubling.
      {{"192.0.2.1", "victim", 0s},
       {"192.0.2.1", "victim", 0s},
       {"192.0.2.1", "victim", 0s},
       {"192.0.2.1", "victim", 1s},
       {"192.0.2.1", "victim", 2s},
       {"192.0.2.1", "victim", 4s},
       {"192.0.2.1", "victim", 8s},
       {"192.0.2.1", "victim", 16s},
       {"192.0.2.1", "victim", 30s},
       {"192.0.2.1", "victim", 30s}},
      // Many accounts from one address: five failures free for the address.
      {{"192.0.2.1", "a", 0s},
       {"192.0.2.1", "b", 0s},
       {"192.0.2.1", "c", 0s},
       {"192.0.2.1", "d", 0s},
       {"192.0.2.1", "e", 0s},
       {"192.0.2.1", "f", 1s},
       {"192.0.2.1", "g", 2s},
       // The player at the next address is not slowed down by any of this.
       {"192.0.2.2", "a", 0s}},
      // A stranger guessing a player's account does not slow down the player at their own address.
      {{"203.0.113.9", "victim", 0s},
       {"203.0.113.9", "victim", 0s},
       {"203.0.113.9", "victim", 0s},
       {"203.0.113.9", "victim", 1s},
       {"192.0.2.1", "victim", 0s}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    LoginThrottle throttle({});
    for (std::size_t i = 0; i < cases[c].size(); ++i) {
      const auto& failure = cases[c][i];
      EXPECT_EQ(throttle.CountFailure(make_address(failure.Source), failure.Account, kStart + i * 1ms), failure.Delay)
          << "case " << c << ", failure " << i;
    }
  }
}

TEST(LoginThrottleTest, AnAcceptedLoginOrTimeForgetsFailures) {
  LoginThrottle throttle({});
  const auto player = make_address("192.0.2.1");
  for (int i = 0; i < 3; ++i) throttle.CountFailure(player, "player", kStart);
  throttle.CountSuccess(player, "player");
  EXPECT_EQ(throttle.CountFailure(player, "player", kStart), 0s);
  // The address keeps its count: an accepted account of one's own does not clear guesses at others.
  EXPECT_EQ(throttle.CountFailure(player, "other", kStart), 0s);
  EXPECT_EQ(throttle.CountFailure(player, "third", kStart), 1s);
  // Ten quiet minutes forget them.
  EXPECT_EQ(throttle.CountFailure(player, "fourth", kStart + 10min + 1s), 0s);
}

TEST(LoginThrottleTest, AFloodOfSourcesCannotGrowItsMemoryBeyondItsBound) {
  LoginThrottle throttle({.MostEntries = 64});
  for (int i = 0; i < 5000; ++i) {
    const auto source = make_address("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                                     std::to_string(i % 256));
    throttle.TryAdmit(source, kStart);
    throttle.CountFailure(source, "account" + std::to_string(i), kStart);
  }
  EXPECT_LE(throttle.EntryCount(), 64u);
}

TEST(LoginThrottleTest, TheAccountNameIsTheRequestsNameFieldInLowerCase) {
  std::vector<std::uint8_t> request(62, 0);
  request[0] = 0x80;
  const std::string name = "Victim";
  std::copy(name.begin(), name.end(), request.begin() + 1);
  request[31] = 'X';  // the password field is not part of it
  EXPECT_EQ(LoginAccountName(request), "victim");
  std::fill(request.begin() + 1, request.begin() + 31, 'A');
  EXPECT_EQ(LoginAccountName(request), std::string(30, 'a'));
}

}  // namespace
}  // namespace corvith
