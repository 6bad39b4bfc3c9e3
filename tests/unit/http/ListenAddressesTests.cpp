#include <gtest/gtest.h>

#include "http/ListenAddresses.h"

namespace corvith {
namespace {

TEST(ListenAddressesTest, ReadsEveryFormOfHttpUrl) {
  const struct {
    const char* Text;
    std::vector<std::pair<std::string, std::uint16_t>> Expected;
  } cases[] = {
      {"http://0.0.0.0:8080", {{"0.0.0.0", 8080}}},
      {"http://*:5000", {{"0.0.0.0", 5000}}},
      {"http://+:5000/", {{"0.0.0.0", 5000}}},
      {"http://localhost:5001", {{"127.0.0.1", 5001}}},
      {"HTTP://127.0.0.1:9", {{"127.0.0.1", 9}}},
      {"http://[::1]:8081", {{"::1", 8081}}},
      {"http://console.example:8082", {{"0.0.0.0", 8082}}},
      {"http://localhost", {{"127.0.0.1", 80}}},
      {"http://localhost:5000;http://*:5002", {{"127.0.0.1", 5000}, {"0.0.0.0", 5002}}},
      {" http://localhost:5000 ; ", {{"127.0.0.1", 5000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const auto addresses = ListenAddresses::Parse(c.Text);
    ASSERT_EQ(addresses.size(), c.Expected.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      EXPECT_EQ(addresses[i].Address, c.Expected[i].first);
      EXPECT_EQ(addresses[i].Port, c.Expected[i].second);
    }
  }
}

TEST(ListenAddressesTest, RefusesWhatCannotBeServed) {
  for (const char* text : {"https://localhost:5001", "http://localhost:5000;https://*:5001", "ftp://x:1", "localhost:80",
                           "http://:80", "http://localhost:99999", "http://localhost:80x", "http://localhost:80/app",
                           "http://localhost:", "", ";"}) {
    EXPECT_THROW(ListenAddresses::Parse(text), std::invalid_argument) << text;
  }
}

}  // namespace
}  // namespace corvith
