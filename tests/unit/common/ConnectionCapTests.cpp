#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "common/ConnectionCap.h"
#include "unit/CapturedConsole.h"

namespace corvith {
namespace {

using boost::asio::ip::make_address;

ConnectionCap ClientCap(std::size_t total, std::size_t perAddress) {
  return ConnectionCap("[Gateway]", "client sessions",
                       {.Total = total,
                        .TotalSetting = "CLIENT_MAX_CONNECTIONS",
                        .PerAddress = perAddress,
                        .PerAddressSetting = "CLIENT_MAX_SESSIONS_PER_ADDRESS"});
}

TEST(ConnectionCapTest, AdmitsUpToEachCapAndGivesPlacesBackWhenPermitsGo) {
  ConnectionCap cap = ClientCap(3, 2);
  const auto home = make_address("198.51.100.20");
  const auto mapped = make_address("::ffff:198.51.100.20");  // the same peer through an IPv6 socket
  const auto other = make_address("203.0.113.5");

  ::testing::internal::CaptureStdout();
  std::vector<ConnectionCap::Permit> held;
  auto admit = [&](const boost::asio::ip::address& source) {
    auto permit = cap.TryAdmit(source);
    if (permit) held.push_back(std::move(*permit));
    return permit.has_value();
  };
  EXPECT_TRUE(admit(home));
  EXPECT_TRUE(admit(mapped));
  EXPECT_FALSE(admit(home));  // two from this address already
  EXPECT_TRUE(admit(other));
  EXPECT_FALSE(admit(make_address("192.0.2.1")));  // three in all
  EXPECT_EQ(cap.OpenCount(), 3u);
  // Refusals in one burst make one line, and the next line counts those left out.
  EXPECT_EQ(corvith::testing::TakeCapturedConsole(),
            "[Gateway] Refused a connection from 198.51.100.20: it has 2 client sessions open, the most that "
            "CLIENT_MAX_SESSIONS_PER_ADDRESS allows per address\n");

  held.erase(held.begin());  // one of home's sessions ends
  EXPECT_EQ(cap.OpenCount(), 2u);
  EXPECT_TRUE(admit(home));
  EXPECT_FALSE(admit(home));
}

TEST(ConnectionCapTest, APermitMayOutliveItsCap) {
  std::optional<ConnectionCap::Permit> permit;
  {
    ConnectionCap cap = ClientCap(1, 0);
    permit = cap.TryAdmit(make_address("192.0.2.1"));
    ASSERT_TRUE(permit);
  }
  permit.reset();  // gives its place back to state the permit keeps alive
}

}  // namespace
}  // namespace corvith
